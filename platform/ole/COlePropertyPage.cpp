/*
 * Implements the reference counting, identity and dialog start-up of a property page. The count
 * starts at one, QueryInterface hands out the nested IUnknown, whose calls forward back to the
 * page, and the last release deletes the page. Each page holds a lock on its module from
 * construction to destruction.
 */
#include "ole/COlePropertyPage.h"

#include "afx/ModuleState.h"
#include "ole/OleRegistration.h"

// The page's IUnknown; its identity is the page's.
class COlePropertyPage::Unknown final : public IUnknown {
public:
    explicit Unknown(COlePropertyPage* page) : page_(page) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return page_->InternalQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return page_->InternalAddRef(); }
    ULONG Release() override { return page_->InternalRelease(); }

private:
    // Not owned: the page deletes this object in its destructor.
    COlePropertyPage* page_;
};

IMPLEMENT_DYNAMIC(COlePropertyPage, CDialog)

COlePropertyPage::COlePropertyPage(UINT idDlg, UINT idCaption)
    : CDialog(idDlg), m_idCaption(idCaption), moduleState_(AfxGetModuleState()), unknown_(new Unknown(this)) {
    AfxOleLockApp();
}

COlePropertyPage::~COlePropertyPage() {
    delete unknown_;
    // The lock belongs to the module the page was created in.
    AFX_MAINTAIN_STATE state(moduleState_);
    AfxOleUnlockApp();
}

HRESULT COlePropertyPage::InternalQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown) {
        unknown_->AddRef();
        *ppv = unknown_;
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG COlePropertyPage::InternalAddRef() {
    return ++refs_;
}

ULONG COlePropertyPage::InternalRelease() {
    // The count is copied because refs_ is gone once the page deletes itself.
    ULONG n = --refs_;
    if (n == 0)
        delete this;
    return n;
}

BOOL COlePropertyPage::OnInitDialog() {
    BOOL result = CDialog::OnInitDialog();
    // FALSE selects the direction from the page's members to its controls.
    CDataExchange dx(this, FALSE);
    DoDataExchange(&dx);
    return result;
}

void COlePropertyPage::DoDataExchange(CDataExchange* pDX) {
    DDP_PostProcessing(pDX);
}

void DDP_PostProcessing(CDataExchange*) {}
