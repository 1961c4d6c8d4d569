/*
 * Turns text, stream images and VARIANTs into 32-bit staged values and moves them in and out of
 * the variable a parameter points to. Text goes through ParseDecimalText, VARIANTs through
 * ReadVariant and streams through ReadExactly. LoadFromStream and SetVariant run the derived
 * class's conversion first and call Store only when it succeeds, so refused input leaves the
 * variable alone. SetValueString writes directly and is, after construction, the one path that
 * updates m_Previous, which Revert puts back.
 */
#include "framework/parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace nz {
namespace {

// A fixed set of six characters, so the result does not depend on the locale as isspace does.
template <typename Char>
bool IsSpace(Char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Char>
std::int32_t ParseDecimalText(const Char* text)
{
    if (!text)
        return 0;
    while (IsSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulate the magnitude up to 2^31 and stop growing there: saturation needs nothing more.
    const std::int64_t limit = std::int64_t(1) << 31;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Clamping after each digit keeps the next product near 2^31 * 10, far inside 64 bits,
        // however long the text is.
        if (magnitude > limit)
            magnitude = limit;
    }
    if (negative)
        return static_cast<std::int32_t>(-magnitude); // -2^31 is in range
    // The magnitude 2^31 fits only as a negative number: "2147483648" gives 2147483647 here, while
    // "-2147483648" has already returned unchanged.
    return magnitude >= limit ? std::numeric_limits<std::int32_t>::max()
                              : static_cast<std::int32_t>(magnitude);
}

// The low 32 bits of a value, as two's complement.
std::int32_t Low32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// Truncation toward zero; NaN and values outside the 32-bit range give INT32_MIN.
std::int32_t TruncateDouble(double value)
{
    // Written as a negated range test because comparisons with NaN are false. The bounds are
    // exclusive: -2147483648.9 still truncates to -2147483648, while 2147483648.0 is already too
    // large.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A VARIANT as the two parameter kinds see it: an integer and, separately, a truth value (they
// differ for 64-bit and floating-point values, whose low bits or truncation may be 0).
struct VariantNumber {
    std::int32_t asInt;
    bool asBool;
};

// Switches on the exact type tag; a type not listed, such as VT_EMPTY, returns false with *out
// untouched. ParameterInt takes asInt and ParameterBool asBool, so a VT_R8 of 0.5 is 0 to the
// first and true to the second.
bool ReadVariant(const VARIANT* in, VariantNumber* out)
{
    if (!in)
        return false;
    switch (in->vt) {
    case VT_I2:
    case VT_BOOL:
        *out = {in->iVal, in->iVal != 0};
        return true;
    case VT_UI2:
        *out = {in->uiVal, in->uiVal != 0};
        return true;
    // The 32 bits are reinterpreted, so a VT_UI4 of 4294967295 becomes -1.
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        *out = {static_cast<std::int32_t>(in->ulVal), in->ulVal != 0};
        return true;
    // 4294967296 has low bits of 0, which gives asInt 0 but asBool true.
    case VT_I8:
    case VT_UI8:
        *out = {Low32(in->ullVal), in->ullVal != 0};
        return true;
    case VT_R4:
        *out = {TruncateDouble(in->fltVal), in->fltVal != 0.0f};
        return true;
    case VT_R8:
        *out = {TruncateDouble(in->dblVal), in->dblVal != 0.0};
        return true;
    // The cast fixes the sign whether or not plain char is signed: byte 0xFF gives -1 here and 255
    // as VT_UI1.
    case VT_I1:
        *out = {static_cast<signed char>(in->cVal), in->cVal != 0};
        return true;
    case VT_UI1:
        *out = {in->bVal, in->bVal != 0};
        return true;
    case VT_BSTR:
    case VT_LPWSTR: {
        const wchar_t* text = in->bstrVal; // both keep the string pointer in the same place
        // A null pointer is refused, while text without digits is accepted as 0.
        if (!text)
            return false;
        const std::int32_t value = ParseDecimal(text);
        *out = {value, value != 0};
        return true;
    }
    case VT_LPSTR: {
        const char* text = static_cast<const char*>(in->byref);
        if (!text)
            return false;
        const std::int32_t value = ParseDecimal(text);
        *out = {value, value != 0};
        return true;
    }
    case VT_INT_PTR:
    case VT_UINT_PTR: {
        // Pointer-sized: the whole value decides acceptance, its low 32 bits are the number.
        const std::uint64_t value = sizeof(void*) == 8 ? in->ullVal : in->ulVal;
        if (value == 0)
            return false;
        *out = {Low32(value), true};
        return true;
    }
    default:
        return false;
    }
}

// Reads exactly size bytes; end of stream before that is a failure (kStreamEnded when no byte came).
HRESULT ReadExactly(IStream* stream, void* data, ULONG size)
{
    if (!stream)
        return E_POINTER;
    ULONG read = 0;
    const HRESULT hr = stream->Read(data, size, &read);
    if (FAILED(hr))
        return hr;
    // Tested before the short read, because a stream at its end may answer a success code with
    // zero bytes. Of a 4-byte value, 0 bytes give kStreamEnded and 2 bytes STG_E_READFAULT; the
    // stream Load in the settings relies on the difference.
    if (read == 0 && size != 0)
        return ParameterBase::kStreamEnded;
    if (hr != S_OK || read != size)
        return STG_E_READFAULT;
    return S_OK;
}

} // namespace

std::int32_t ParseDecimal(const char* text) { return ParseDecimalText(text); }
std::int32_t ParseDecimal(const wchar_t* text) { return ParseDecimalText(text); }

} // namespace nz

ParameterBase::ParameterBase(const char* name, const char* propertyName) : m_Name(name ? name : "")
{
    const std::size_t length = propertyName ? std::strlen(propertyName) : 0;
    if (length == 0)
        return;
    // One extra element holds the terminator. If the allocation fails the pointer stays null: the
    // parameter still works by name and in streams, but the property bags skip it.
    m_PropertyName = static_cast<wchar_t*>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
    if (!m_PropertyName)
        return;
    // The bound includes the terminator. Going through unsigned char widens byte 0xE9 to 0x00E9
    // instead of a sign-extended value.
    for (std::size_t i = 0; i <= length; ++i)
        m_PropertyName[i] = static_cast<unsigned char>(propertyName[i]);
}

ParameterBase::~ParameterBase() { CoTaskMemFree(m_PropertyName); }

HRESULT ParameterBase::LoadFromStream(IStream* stream)
{
    Staged value = 0;
    const HRESULT hr = ReadFromStream(stream, &value);
    if (hr == S_OK)
        Store(value);
    return hr;
}

bool ParameterBase::SetVariant(const VARIANT* in)
{
    Staged value = 0;
    if (!ConvertVariant(in, &value))
        return false;
    Store(value);
    return true;
}

// ParameterInt

ParameterInt::ParameterInt(const char* name, const char* propertyName, int* value, int defaultValue, int minimum,
                           int maximum)
    : ParameterBase(name, propertyName), m_pValue(value), m_Default(defaultValue), m_Previous(defaultValue),
      m_Minimum(minimum), m_Maximum(maximum)
{
    // Saved and current value start equal, so a new parameter does not count as changed.
    m_Saved = defaultValue;
    nz::StoreParameterValue(m_pValue, defaultValue);
}

// Leaves m_Previous and m_Saved alone, so ChangedSinceSaved can turn true until MarkSaved is
// called.
void ParameterInt::ResetToDefault() { nz::StoreParameterValue(m_pValue, m_Default); }

void ParameterInt::Revert() { nz::StoreParameterValue(m_pValue, m_Previous); }

std::string ParameterInt::GetValueString() const
{
    // The longest text, "-2147483648", takes 11 characters and a terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", *m_pValue);
    return text;
}

bool ParameterInt::SetValueString(const char* text)
{
    if (!text)
        return false;
    const int value = nz::ParseDecimal(text);
    if (!InRange(value))
        return false;
    // Recorded after the range check, so refused text also leaves the value for Revert intact.
    // With 5 stored, setting "7" and reverting gives 5, and a second Revert gives 5 again.
    m_Previous = *m_pValue;
    nz::StoreParameterValue(m_pValue, value);
    return true;
}

HRESULT ParameterInt::SaveToStream(IStream* stream) const
{
    if (!stream)
        return E_POINTER;
    // Raw bytes in the machine's byte order, without name or length; ReadFromStream and
    // GetValueSize must keep the same size.
    return stream->Write(m_pValue, sizeof(*m_pValue), nullptr);
}

HRESULT ParameterInt::ReadFromStream(IStream* stream, Staged* value) const
{
    int image = 0;
    const HRESULT hr = nz::ReadExactly(stream, &image, sizeof(image));
    if (hr != S_OK)
        return hr;
    if (!InRange(image))
        return E_INVALIDARG;
    *value = image;
    return S_OK;
}

void ParameterInt::Store(Staged value) { nz::StoreParameterValue(m_pValue, value); }

ParameterBase::Staged ParameterInt::Current() const { return nz::LoadParameterValue(*m_pValue); }

void ParameterInt::GetVariant(VARIANT* out) const
{
    if (!out)
        return;
    // Overwrites the fields without freeing earlier contents, hence the need for an empty VARIANT.
    out->vt = VT_INT;
    out->intVal = *m_pValue;
}

bool ParameterInt::ConvertVariant(const VARIANT* in, Staged* value) const
{
    nz::VariantNumber number;
    // The range applies to the converted number: with limits 0 to 10, a VT_R8 of 10.9 truncates to
    // 10 and passes, while the string "11" is refused.
    if (!nz::ReadVariant(in, &number) || !InRange(number.asInt))
        return false;
    *value = number.asInt;
    return true;
}

// ParameterBool

ParameterBool::ParameterBool(const char* name, const char* propertyName, bool* value, bool defaultValue)
    : ParameterBase(name, propertyName), m_pValue(value), m_Default(defaultValue), m_Previous(defaultValue)
{
    m_Saved = defaultValue ? 1 : 0;
    *m_pValue = defaultValue;
}

void ParameterBool::ResetToDefault() { *m_pValue = m_Default; }

void ParameterBool::Revert() { *m_pValue = m_Previous; }

std::string ParameterBool::GetValueString() const { return *m_pValue ? "1" : "0"; }

bool ParameterBool::SetValueString(const char* text)
{
    if (!text)
        return false;
    m_Previous = *m_pValue;
    // The two words match case-sensitively; other text is read as a number, so "2" is true and
    // "yes" is false.
    if (std::strcmp(text, "true") == 0)
        *m_pValue = true;
    else if (std::strcmp(text, "false") == 0)
        *m_pValue = false;
    else
        *m_pValue = nz::ParseDecimal(text) != 0;
    return true;
}

HRESULT ParameterBool::SaveToStream(IStream* stream) const
{
    if (!stream)
        return E_POINTER;
    // The size of bool is up to the compiler, so a BYTE fixes the image at the one byte
    // GetValueSize reports.
    const BYTE image = *m_pValue ? 1 : 0;
    return stream->Write(&image, 1, nullptr);
}

HRESULT ParameterBool::ReadFromStream(IStream* stream, Staged* value) const
{
    BYTE image = 0;
    const HRESULT hr = nz::ReadExactly(stream, &image, 1);
    // Any non-zero byte becomes 1, the form Current returns, so ChangedSinceSaved compares like
    // with like.
    if (hr == S_OK)
        *value = image != 0 ? 1 : 0;
    return hr;
}

void ParameterBool::Store(Staged value) { *m_pValue = value != 0; }

ParameterBase::Staged ParameterBool::Current() const { return *m_pValue ? 1 : 0; }

void ParameterBool::GetVariant(VARIANT* out) const
{
    if (!out)
        return;
    out->vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1; ReadVariant takes either, since it tests for non-zero.
    out->boolVal = *m_pValue ? VARIANT_TRUE : VARIANT_FALSE;
}

bool ParameterBool::ConvertVariant(const VARIANT* in, Staged* value) const
{
    nz::VariantNumber number;
    if (!nz::ReadVariant(in, &number))
        return false;
    *value = number.asBool ? 1 : 0;
    return true;
}
