// Property page of the converter filter: one check box for "invert".
#pragma once

#include "framework/filter_properties.h"

class RGB2YUVProperties : public FilterPropertiesBase {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Unchecked when the value text starts with '0', 'f' or 'F'; checked otherwise.
    HRESULT LoadSettings() override;
    // Writes "true" or "false"; returns SetParameter's result.
    HRESULT OnApplyChanges() override;

private:
    explicit RGB2YUVProperties(LPUNKNOWN pUnk);
};
