#include "converter/rgb2yuv_properties.h"

#include "converter/rgb2yuv_resources.h"

#include <new>

namespace {
const char kParameter[] = "invert";
} // namespace

RGB2YUVProperties::RGB2YUVProperties(LPUNKNOWN pUnk)
    : FilterPropertiesBase(TEXT("RGB2YUV Properties"), pUnk, IDD_RGB2YUV_PROPPAGE, IDS_RGB2YUV_TITLE)
{
}

CUnknown* WINAPI RGB2YUVProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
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
    if (FAILED(m_pSettings->GetParameter(kParameter, sizeof text, text, &length)))
        return E_FAIL;
    bool checked = !(text[0] == '0' || text[0] == 'f' || text[0] == 'F');
    SendDlgItemMessageW(m_Dlg, IDC_INVERT, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    return S_OK;
}

HRESULT RGB2YUVProperties::OnApplyChanges()
{
    if (!m_pSettings)
        return E_UNEXPECTED;
    LRESULT state = SendDlgItemMessageW(m_Dlg, IDC_INVERT, BM_GETCHECK, 0, 0);
    return m_pSettings->SetParameter(kParameter, state != 0 ? "true" : "false");
}
