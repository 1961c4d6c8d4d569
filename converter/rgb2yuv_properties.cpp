/*
 * Carries two filter parameters between their text form in the settings interface and the controls
 * of a dialog. LoadSettings reads the texts and sets the controls; OnApplyChanges turns the
 * controls back into text. A position in the list is itself the value of "colour", so reordering
 * kColourNames would change what is written.
 */
#include "converter/rgb2yuv_properties.h"

#include "converter/rgb2yuv_resources.h"
#include "framework/parameters.h"

#include <new>

namespace {
const char kInvert[] = "invert";
const char kColour[] = "colour";
// In the order of the values of "colour".
const wchar_t* const kColourNames[] = {L"Analog YUV, full range", L"BT.601, limited range", L"BT.709, limited range",
                                       L"BT.601, full range", L"BT.709, full range"};
const int kColourCount = sizeof kColourNames / sizeof kColourNames[0];
} // namespace

RGB2YUVProperties::RGB2YUVProperties(LPUNKNOWN pUnk)
    : FilterPropertiesBase(TEXT("RGB2YUV Properties"), pUnk, IDD_RGB2YUV_PROPPAGE, IDS_RGB2YUV_TITLE)
{
}

CUnknown* WINAPI RGB2YUVProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    // With nothrow a failed allocation comes back as null, so no exception leaves the factory.
    CUnknown* page = new (std::nothrow) RGB2YUVProperties(pUnk);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT RGB2YUVProperties::LoadSettings()
{
    if (!m_pSettings)
        return E_UNEXPECTED;
    char text[256] = {};
    int length = 0;
    if (FAILED(m_pSettings->GetParameter(kInvert, sizeof text, text, &length)))
        return E_FAIL;
    // Empty text counts as checked.
    bool checked = !(text[0] == '0' || text[0] == 'f' || text[0] == 'F');
    SendDlgItemMessageW(m_Dlg, IDC_INVERT, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);

    HWND list = GetDlgItem(m_Dlg, IDC_COLOUR);
    // Filled only while empty, so loading again adds no duplicate names.
    if (SendMessageW(list, CB_GETCOUNT, 0, 0) == 0) {
        for (const wchar_t* name : kColourNames)
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    char colour[257] = {}; // colour[256] stays NUL even when the value fills the buffer
    const bool known = SUCCEEDED(m_pSettings->GetParameter(kColour, 256, colour, &length));
    const int value = known ? nz::ParseDecimal(colour) : -1;
    // An index of -1 clears the selection: 2 selects "BT.709, limited range", 5 selects nothing.
    SendMessageW(list, CB_SETCURSEL, value >= 0 && value < kColourCount ? value : -1, 0);
    // OnApplyChanges reads this enabled state to decide whether to write "colour".
    EnableWindow(list, known);
    return S_OK;
}

HRESULT RGB2YUVProperties::OnApplyChanges()
{
    if (!m_pSettings)
        return E_UNEXPECTED;
    LRESULT state = SendDlgItemMessageW(m_Dlg, IDC_INVERT, BM_GETCHECK, 0, 0);
    HRESULT hr = m_pSettings->SetParameter(kInvert, state != 0 ? "true" : "false");
    if (FAILED(hr))
        return hr;
    HWND list = GetDlgItem(m_Dlg, IDC_COLOUR);
    const LRESULT selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
    // CB_ERR is negative, so a list without a selection ends here with the result of writing
    // "invert".
    if (!IsWindowEnabled(list) || selected < 0 || selected >= kColourCount)
        return hr;
    // One digit is enough while kColourCount is at most 10.
    const char value[2] = {static_cast<char>('0' + selected), '\0'};
    return m_pSettings->SetParameter(kColour, value);
}
