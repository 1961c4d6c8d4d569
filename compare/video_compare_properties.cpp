/*
 * Presents one filter setting as three buttons and writes the chosen one back. The setting travels
 * as decimal text, and a button's position in a shared array is its value, so loading and applying
 * must keep the same order. Both return E_UNEXPECTED while m_pSettings is null.
 */
#include "compare/video_compare_properties.h"

#include "compare/video_compare_resources.h"
#include "framework/parameters.h"

#include <new>

namespace {
const int kButtons[] = {IDC_SYNC_INPUT1, IDC_SYNC_INPUT2, IDC_SYNC_MIXED}; // values 0, 1, 2
const char kParameter[] = "synchronisation";
} // namespace

VideoCompareProperties::VideoCompareProperties(LPUNKNOWN pUnk)
    : FilterPropertiesBase(TEXT("Video Compare Properties"), pUnk, IDD_VIDEOCOMPARE_PROPPAGE,
                           IDS_VIDEOCOMPARE_TITLE)
{
}

CUnknown* WINAPI VideoCompareProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    CUnknown* page = new (std::nothrow) VideoCompareProperties(pUnk);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT VideoCompareProperties::LoadSettings()
{
    if (!m_pSettings)
        return E_UNEXPECTED;
    char text[257] = {};
    int length = 0;
    HRESULT hr = m_pSettings->GetParameter(kParameter, 256, text, &length);
    if (FAILED(hr))
        return hr;
    int value = nz::ParseDecimal(text); // text[256] stays NUL even when the value fills the buffer
    // The value indexes kButtons next, so anything outside 0 to 2 is rejected before a button is
    // touched.
    if (value < 0 || value > 2)
        return E_INVALIDARG;
    SendDlgItemMessageW(m_Dlg, kButtons[value], BM_SETCHECK, BST_CHECKED, 0);
    return S_OK;
}

HRESULT VideoCompareProperties::OnApplyChanges()
{
    if (!m_pSettings)
        return E_UNEXPECTED;
    static const char* const values[] = {"0", "1", "2"};
    for (int i = 0; i < 3; ++i) {
        // The first checked button wins and ends the search; with none checked, nothing is written
        // and the page still reports success.
        if (SendDlgItemMessageW(m_Dlg, kButtons[i], BM_GETCHECK, 0, 0) != 0) {
            m_pSettings->SetParameter(kParameter, values[i]); // a refused write still applies the page
            return S_OK;
        }
    }
    return S_OK;
}
