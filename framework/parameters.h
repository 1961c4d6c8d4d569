// Named parameters bound to a filter's variable, with the text, stream and VARIANT conversions the
// settings and persistence interfaces need. A parameter never owns its variable.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>

#include <cstdint>
#include <string>

namespace nz {
// Decimal text as atoi/_wtoi read it: leading white space, optional sign, digits up to the first
// other character; no digits give 0; values beyond the 32-bit range saturate. Null gives 0.
std::int32_t ParseDecimal(const char* text);
std::int32_t ParseDecimal(const wchar_t* text);

// A parameter's variable as a streaming thread reads it while the settings may write it at any
// time: one untorn load (ParameterInt stores its variable the same way).
inline int LoadParameterValue(const int& variable) { return __atomic_load_n(&variable, __ATOMIC_RELAXED); }
inline void StoreParameterValue(int* variable, int value) { __atomic_store_n(variable, value, __ATOMIC_RELAXED); }
} // namespace nz

class ParameterBase {
public:
    // A value read from a stream or converted from a VARIANT but not stored yet, so that a load
    // can check every value before it stores any. Both kinds fit 32 bits.
    using Staged = std::int32_t;

    // name: narrow, matched case-sensitively. propertyName: matched case-insensitively by the
    // property bags; empty or null leaves m_PropertyName null (invisible to the property bags).
    ParameterBase(const char* name, const char* propertyName);
    ParameterBase(const ParameterBase&) = delete;
    ParameterBase& operator=(const ParameterBase&) = delete;

    virtual bool IsValid() const { return true; }
    virtual void ResetToDefault() = 0;
    virtual void Revert() = 0;
    virtual std::string GetValueString() const = 0;
    // Null text: false, nothing changes. Otherwise the current value becomes the previous one.
    virtual bool SetValueString(const char* text) = 0;
    virtual int GetValueSize() const = 0;
    virtual int GetValueType() const = 0;
    virtual HRESULT SaveToStream(IStream* stream) const = 0;
    // Reads the value's image without storing it. A failed or short read answers a failure:
    // kStreamEnded when the stream held no byte of the value, STG_E_READFAULT when it ended inside
    // it, E_INVALIDARG for a value the parameter refuses.
    virtual HRESULT ReadFromStream(IStream* stream, Staged* value) const = 0;
    // Converts a VARIANT without storing it; false when its type or value is refused.
    virtual bool ConvertVariant(const VARIANT* in, Staged* value) const = 0;
    // Stores what ReadFromStream or ConvertVariant gave.
    virtual void Store(Staged value) = 0;
    // The current value, as Store takes it.
    virtual Staged Current() const = 0;
    // Fills the type and value of an empty VARIANT.
    virtual void GetVariant(VARIANT* out) const = 0;
    virtual ~ParameterBase();

    // ReadFromStream, then Store on success; a failure keeps the value.
    HRESULT LoadFromStream(IStream* stream);
    // ConvertVariant, then Store; false (value unchanged) when refused.
    bool SetVariant(const VARIANT* in);

    // The value persistence last saved or loaded (the default until then), for IsDirty.
    void MarkSaved() { __atomic_store_n(&m_Saved, Current(), __ATOMIC_RELAXED); }
    bool ChangedSinceSaved() const { return Current() != __atomic_load_n(&m_Saved, __ATOMIC_RELAXED); }

    // The failure LoadFromStream answers for a stream that ended before the value's first byte.
    static constexpr HRESULT kStreamEnded = static_cast<HRESULT>(0x80070026); // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)

    const std::string& Name() const { return m_Name; }
    // CoTaskMemAlloc'ed wide copy owned by the parameter, or null.
    const wchar_t* PropertyName() const { return m_PropertyName; }

protected:
    std::string m_Name;
    wchar_t* m_PropertyName = nullptr;
    Staged m_Saved = 0; // the derived constructor sets it to the default
};

class ParameterInt : public ParameterBase {
public:
    // Writes defaultValue into *value; value must not be null. Values outside minimum..maximum are
    // refused by every setter (text, VARIANT, stream) with the value unchanged.
    ParameterInt(const char* name, const char* propertyName, int* value, int defaultValue,
                 int minimum = INT32_MIN, int maximum = INT32_MAX);

    void ResetToDefault() override;
    void Revert() override;
    std::string GetValueString() const override;
    bool SetValueString(const char* text) override;
    int GetValueSize() const override { return 4; }
    int GetValueType() const override { return 1; }
    HRESULT SaveToStream(IStream* stream) const override;
    HRESULT ReadFromStream(IStream* stream, Staged* value) const override;
    bool ConvertVariant(const VARIANT* in, Staged* value) const override;
    void Store(Staged value) override;
    Staged Current() const override;
    void GetVariant(VARIANT* out) const override;

    int Previous() const { return m_Previous; }

private:
    bool InRange(int value) const { return value >= m_Minimum && value <= m_Maximum; }

    int* m_pValue;
    int m_Default;
    int m_Previous;
    int m_Minimum;
    int m_Maximum;
};

class ParameterBool : public ParameterBase {
public:
    // Writes defaultValue into *value; value must not be null.
    ParameterBool(const char* name, const char* propertyName, bool* value, bool defaultValue);

    void ResetToDefault() override;
    void Revert() override;
    std::string GetValueString() const override;
    bool SetValueString(const char* text) override;
    int GetValueSize() const override { return 1; }
    int GetValueType() const override { return 3; }
    HRESULT SaveToStream(IStream* stream) const override;
    HRESULT ReadFromStream(IStream* stream, Staged* value) const override;
    bool ConvertVariant(const VARIANT* in, Staged* value) const override;
    void Store(Staged value) override;
    Staged Current() const override;
    void GetVariant(VARIANT* out) const override;

    bool Previous() const { return m_Previous; }

private:
    bool* m_pValue;
    bool m_Default;
    bool m_Previous;
};
