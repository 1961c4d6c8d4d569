// Base of the filters' dialog property pages: connects the page to the filter's settings
// interface, prepares the common controls, and marks the page dirty on every dialog message.
#pragma once

#include "framework/settings_interface.h"
#include "platform/property_page.h"

class FilterPropertiesBase : public CBasePropertyPage {
public:
    FilterPropertiesBase(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    // Releases the settings interface if the frame never disconnected the page.
    ~FilterPropertiesBase() override;

    // E_POINTER for a null object; else QueryInterface's answer for IID_ISettingsInterface.
    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    // E_FAIL when the common controls cannot be initialised; else LoadSettings' result.
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Shows the filter's current values in the controls (E_UNEXPECTED without a settings interface).
    virtual HRESULT LoadSettings() = 0;

protected:
    ISettingsInterface* m_pSettings = nullptr;
};
