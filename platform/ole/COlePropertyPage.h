// COlePropertyPage: a control's property page, built on a dialog template
// with a caption string. Created by its class factory like a control; the
// platform has no property frame, so a page is only created and
// registered, and DoDataExchange runs when its dialog is initialised.
#pragma once

#include "afx/ModuleState.h"
#include "ole/CDataExchange.h"
#include "ole/ComObject.h"
#include "user/CDialog.h"

class COlePropertyPage : public CDialog, public vt::ole::ComObject {
    DECLARE_DYNAMIC(COlePropertyPage)

public:
    COlePropertyPage(UINT idDlg, UINT idCaption);
    ~COlePropertyPage() override;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
    ULONG InternalAddRef() override;
    ULONG InternalRelease() override;

    UINT GetCaptionID() const { return m_idCaption; }
    BOOL OnInitDialog() override;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // The class ID the page's factory registers (DECLARE_OLECREATE_EX).
    virtual HRESULT GetClassID(LPCLSID pclsid) = 0;

private:
    class Unknown;
    UINT m_idCaption;
    ULONG refs_ = 1;
    AFX_MODULE_STATE* moduleState_;
    Unknown* unknown_;
};

// The class library's post-processing of a page's exchange; pages call it
// last in DoDataExchange. Nothing is pending on this platform.
void DDP_PostProcessing(CDataExchange* pDX);
