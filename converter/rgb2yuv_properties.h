// Property page of the converter filter: a check box for "invert" and a drop-down list for
// "colour" (its values 0 to 4 in list order).
#pragma once

#include "framework/filter_properties.h"

class RGB2YUVProperties : public FilterPropertiesBase {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // The box is unchecked when the "invert" text starts with '0', 'f' or 'F', checked otherwise
    // (E_FAIL when it cannot be read). The list selects "colour"'s value; nothing for a value out
    // of the list; disabled when the filter has no "colour".
    HRESULT LoadSettings() override;
    // Writes "invert" as "true" or "false", then, when the list is enabled and has a selection,
    // "colour" as its number. Returns the first failure of SetParameter.
    HRESULT OnApplyChanges() override;

private:
    explicit RGB2YUVProperties(LPUNKNOWN pUnk);
};
