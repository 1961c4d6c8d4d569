/*
 * Holds one counted reference to the filter's settings interface from connect until disconnect or
 * destruction. OnConnect obtains it through QueryInterface and OnDisconnect gives it back, so the
 * two must stay paired.
 */
#include "framework/filter_properties.h"

#include <commctrl.h>

FilterPropertiesBase::FilterPropertiesBase(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CBasePropertyPage(pName, pUnk, DialogId, TitleId)
{
}

FilterPropertiesBase::~FilterPropertiesBase() { OnDisconnect(); }

HRESULT FilterPropertiesBase::OnConnect(IUnknown* pUnknown)
{
    if (!pUnknown)
        return E_POINTER;
    if (m_pSettings) // a second SetObjects replaces the filter
        OnDisconnect();
    return pUnknown->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&m_pSettings));
}

HRESULT FilterPropertiesBase::OnDisconnect()
{
    // The pointer is null after the first release, so the destructor's later call releases nothing
    // twice.
    if (m_pSettings) {
        m_pSettings->Release();
        m_pSettings = nullptr;
    }
    return S_OK;
}

HRESULT FilterPropertiesBase::OnActivate()
{
    INITCOMMONCONTROLSEX icc = {sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    // Registers the bar control classes, trackbars among them, before LoadSettings fills the page.
    if (!InitCommonControlsEx(&icc))
        return E_FAIL;
    return LoadSettings();
}

INT_PTR FilterPropertiesBase::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    m_bDirty = TRUE;
    if (m_pPageSite)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}
