// Property page of the compare filter: three radio buttons for "synchronisation" 0, 1 and 2.
#pragma once

#include "framework/filter_properties.h"

class VideoCompareProperties : public FilterPropertiesBase {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // The button of the filter's value; E_INVALIDARG (nothing checked) outside 0..2.
    HRESULT LoadSettings() override;
    // Writes the value of the first checked button; nothing when none is checked.
    HRESULT OnApplyChanges() override;

private:
    explicit VideoCompareProperties(LPUNKNOWN pUnk);
};
