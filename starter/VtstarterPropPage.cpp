/*
 * Gives the control a property page with no fields, and registers or unregisters that page's
 * class.
 */
#include "VtstarterPropPage.h"

#include "VtstarterIds.h"
#include "VtstarterRes.h"

IMPLEMENT_DYNCREATE(CVtstarterPropPage, COlePropertyPage)
IMPLEMENT_OLECREATE_EX(CVtstarterPropPage, VTSTARTER_PAGE_PROGID, 0x3C2F8E55, 0x9A47, 0x4B6D, 0x8E, 0x13,
                       0x52, 0xA9, 0x0C, 0x7D, 0x44, 0xB1)

BOOL CVtstarterPropPage::CVtstarterPropPageFactory::UpdateRegistry(BOOL bRegister) {
    if (bRegister)
        return AfxOleRegisterPropertyPageClass(AfxGetInstanceHandle(), m_clsid, IDS_VTSTARTER_PPG);
    // The page is removed by its class id alone, so no program id is passed.
    return AfxOleUnregisterClass(m_clsid, NULL);
}

CVtstarterPropPage::CVtstarterPropPage()
    : COlePropertyPage(IDD_PROPPAGE_VTSTARTER, IDS_VTSTARTER_PPG_CAPTION) {}

// With no fields to move, only the page's closing DDP step is left to run.
void CVtstarterPropPage::DoDataExchange(CDataExchange* pDX) {
    DDP_PostProcessing(pDX);
}
