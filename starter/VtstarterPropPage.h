// CVtstarterPropPage: the starter control's property page, built on dialog
// 200. The control has no properties, so the page exchanges nothing.
#pragma once

#include <afxctl.h>

class CVtstarterPropPage : public COlePropertyPage {
    DECLARE_DYNCREATE(CVtstarterPropPage)
    DECLARE_OLECREATE_EX(CVtstarterPropPage)

public:
    CVtstarterPropPage();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
