// Registration of one filter's setup data with the filter mapper.
#include "platform/class_factory.h"

namespace {

// Tells whether hr is one of the two codes for a missing registry entry. Both unregister paths
// turn that into S_OK, so unregistering a filter twice succeeds both times.
bool IsNotRegistered(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// IFilterMapper takes a filter piecemeal: the filter first, then each pin, then the types of that
// pin. Both loops test hr, so the first failure ends them. Two pins with two types each make one
// RegisterFilter, two RegisterPin and four RegisterPinType calls.
HRESULT RegisterWithMapper(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL bRegister)
{
    if (!bRegister) {
        const HRESULT hr = mapper->UnregisterFilter(*setup->clsID);
        return IsNotRegistered(hr) ? S_OK : hr;
    }
    HRESULT hr = mapper->RegisterFilter(*setup->clsID, setup->strName, setup->dwMerit);
    for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; p++) {
        const AMOVIESETUP_PIN& pin = setup->lpPin[p];
        hr = mapper->RegisterPin(*setup->clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                 pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL,
                                 pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; t++) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = mapper->RegisterPinType(*setup->clsID, pin.strName, type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL);
        }
    }
    // Takes back a partly written filter. The result of this call is dropped so that the caller
    // gets the error that caused it.
    if (FAILED(hr))
        mapper->UnregisterFilter(*setup->clsID);
    return hr;
}

} // namespace

// Uses the mapper passed in, else creates an IFilterMapper2, else falls back to IFilterMapper.
// Setup data that is null or has no CLSID gives S_FALSE, a success code, so a caller testing
// FAILED carries on.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2, BOOL bRegister)
{
    if (!psetupdata || !psetupdata->clsID)
        return S_FALSE;

    IFilterMapper2* mapper2 = pIFM2;
    if (mapper2) {
        // Balances the Release below, which runs for a borrowed mapper and a created one alike;
        // the caller keeps its own reference.
        mapper2->AddRef();
    } else if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                       reinterpret_cast<void**>(&mapper2)))) {
        mapper2 = nullptr;
    }

    HRESULT hr;
    if (mapper2) {
        if (bRegister) {
            // Here the whole pin table goes over in one call, so no pin loop is needed.
            REGFILTER2 rf2;
            ZeroMemory(&rf2, sizeof(rf2));
            rf2.dwVersion = 1;
            rf2.dwMerit = psetupdata->dwMerit;
            rf2.cPins = psetupdata->nPins;
            rf2.rgPins = psetupdata->lpPin;
            hr = mapper2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr,
                                         &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
        } else {
            hr = mapper2->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *psetupdata->clsID);
            if (IsNotRegistered(hr))
                hr = S_OK;
        }
        mapper2->Release();
        return hr;
    }

    IFilterMapper* mapper = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&mapper));
    if (FAILED(hr) || !mapper)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = RegisterWithMapper(psetupdata, mapper, bRegister);
    mapper->Release();
    return hr;
}
