/*
 * Keeps an ordered list of parameters and serves it by name, as a binary stream and as a property
 * bag. Registration order is the stream format, since values are saved there without names, while
 * property bags go by property name. Both Load methods read and check the values first and store
 * them afterwards, so a failed load changes no variable. After registration, paths that change
 * values end with SettingsChanged; the loads and InitNew call MarkAllSaved before it, so IsDirty
 * then compares against the new state.
 */
#include "framework/settings.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include <oleauto.h>

namespace {

// Case-insensitive comparison of wide names, as _wcsicmp does for the names used here.
bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b)
{
    // Only A to Z are folded; other characters must be identical. A shorter name differs at its
    // terminator, so neither pointer runs past its end.
    for (;; ++a, ++b) {
        const wchar_t ca = *a >= L'A' && *a <= L'Z' ? wchar_t(*a - L'A' + L'a') : *a;
        const wchar_t cb = *b >= L'A' && *b <= L'Z' ? wchar_t(*b - L'A' + L'a') : *b;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

} // namespace

// The list owns the parameter objects but not the variables they point to.
CSettingsInterface::~CSettingsInterface()
{
    for (ParameterBase* parameter : m_Parameters)
        delete parameter;
}

// Without memory the variable still gets its default.
template <class Parameter, class T, class... Range>
void CSettingsInterface::Append(StreamImage image, const char* name, const char* propertyName, T* variable,
                                T defaultValue, Range... range)
{
    if (!variable)
        return;
    try {
        // Reserving first means push_back cannot throw once the parameter exists, so a new object
        // is never lost between new and the list.
        m_Parameters.reserve(m_Parameters.size() + 1);
        m_Parameters.push_back(new Parameter(name, propertyName, variable, defaultValue, range...));
        // Only the first appended parameter sets the index; SIZE_MAX means none yet. Load lets an
        // image end at this index or at a later one, so parameters added afterwards should be
        // Appended too.
        if (image == StreamImage::Appended && m_FirstAppended == SIZE_MAX)
            m_FirstAppended = m_Parameters.size() - 1;
    } catch (const std::bad_alloc&) {
        *variable = defaultValue;
    }
}

void CSettingsInterface::AddParameter(const char* name, const char* propertyName, int* variable, int defaultValue,
                                      StreamImage image, int minimum, int maximum)
{
    Append<ParameterInt>(image, name, propertyName, variable, defaultValue, minimum, maximum);
}

void CSettingsInterface::AddParameter(const char* name, const char* propertyName, bool* variable, bool defaultValue,
                                      StreamImage image)
{
    Append<ParameterBool>(image, name, propertyName, variable, defaultValue);
}

// Linear search in registration order; with duplicate names the first one wins.
ParameterBase* CSettingsInterface::FindParameter(const char* name) const
{
    if (!name)
        return nullptr;
    for (ParameterBase* parameter : m_Parameters) {
        if (parameter->Name() == name)
            return parameter;
    }
    return nullptr;
}

ParameterBase* CSettingsInterface::FindProperty(LPCOLESTR propertyName) const
{
    if (!propertyName)
        return nullptr;
    for (ParameterBase* parameter : m_Parameters) {
        // The null test comes first because the comparison dereferences both names.
        if (parameter->PropertyName() && SameNameIgnoringCase(parameter->PropertyName(), propertyName))
            return parameter;
    }
    return nullptr;
}

// ISettingsInterface

HRESULT STDMETHODCALLTYPE CSettingsInterface::GetParameter(const char* name, int bufferSize, char* buffer, int* length)
{
    if (!name || !buffer || !length)
        return E_POINTER;
    if (bufferSize < 0)
        return E_INVALIDARG;
    ParameterBase* parameter = FindParameter(name);
    if (!parameter)
        return E_FAIL;
    // Building the text can allocate, and a C++ exception must not leave a COM method, so it
    // becomes E_OUTOFMEMORY.
    try {
        const std::string text = parameter->GetValueString();
        if (text.empty()) {
            if (bufferSize > 0)
                buffer[0] = '\0';
            *length = 0;
            return S_OK;
        }
        // With the value "720", a buffer of 8 gets the digits and five NULs and *length is 3; a
        // buffer of 2 gets "72" without a NUL and *length is 2. Callers must therefore go by
        // *length, not by a terminator.
        const int textLength = static_cast<int>(text.size());
        *length = textLength < bufferSize ? textLength : bufferSize;
        // strncpy semantics: NUL padding up to bufferSize, no NUL when the text fills the buffer.
        std::memset(buffer, 0, static_cast<std::size_t>(bufferSize));
        std::memcpy(buffer, text.data(), static_cast<std::size_t>(*length));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::SetParameter(const char* name, const char* value)
{
    if (!name || !value)
        return E_POINTER;
    ParameterBase* parameter = FindParameter(name);
    if (!parameter)
        return E_FAIL;
    // Refused text, such as an integer out of range, returns before SettingsChanged, so the hook
    // runs only after a value was accepted.
    if (!parameter->SetValueString(value))
        return E_FAIL;
    SettingsChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::GetParameterSettings(char* buffer, int bufferSize)
{
    if (!buffer)
        return E_POINTER;
    try {
        std::string text;
        for (ParameterBase* parameter : m_Parameters) {
            text += "Parameter name: ";
            text += parameter->Name();
            text += " Value: ";
            text += parameter->GetValueString();
            text += "\r\n";
        }
        // The size must exceed the text by at least one for the terminator. One parameter "a" with
        // value 5 makes 28 characters, so 29 bytes are the least that succeed; a smaller buffer is
        // left untouched.
        if (bufferSize < 0 || text.size() >= static_cast<std::size_t>(bufferSize))
            return E_FAIL;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Goes back to the value before the last accepted SetParameter, or to the default if there was
// none. The saved value stays as it was, so a revert can change the answer of IsDirty.
bool CSettingsInterface::RevertParameter(const char* name)
{
    ParameterBase* parameter = FindParameter(name);
    if (!parameter)
        return false;
    parameter->Revert();
    SettingsChanged();
    return true;
}

void CSettingsInterface::MarkAllSaved()
{
    for (ParameterBase* parameter : m_Parameters)
        parameter->MarkSaved();
}

// IPersistStream

HRESULT STDMETHODCALLTYPE CSettingsInterface::IsDirty()
{
    // Compares values rather than counting writes: after a save at 5, changing to 7 and back to 5
    // is clean again. S_OK means dirty and S_FALSE clean, so SUCCEEDED cannot tell them apart.
    for (ParameterBase* parameter : m_Parameters) {
        if (parameter->ChangedSinceSaved())
            return S_OK;
    }
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::Load(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    std::vector<ParameterBase::Staged> values;
    try {
        // With the room reserved here, the push_back calls below need no memory and cannot throw.
        values.reserve(m_Parameters.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < m_Parameters.size(); ++i) {
        ParameterBase::Staged value = 0;
        const HRESULT hr = m_Parameters[i]->ReadFromStream(stream, &value);
        // An image saved before this parameter existed: it and the later ones get their defaults.
        if (hr == ParameterBase::kStreamEnded && i >= m_FirstAppended)
            break;
        // The image ended before a parameter that every image must hold. Take two integers and an
        // appended bool: 8 bytes load with the bool at its default, 4 bytes fail here, and 6 bytes
        // fail inside the second integer with the same code.
        if (hr == ParameterBase::kStreamEnded)
            return STG_E_READFAULT;
        if (FAILED(hr))
            return hr;
        values.push_back(value);
    }
    // Nothing can fail from here on. Values were pushed in list order without gaps, so index i
    // belongs to parameter i, and indexes past the end are the appended ones the image lacks.
    for (std::size_t i = 0; i < m_Parameters.size(); ++i) {
        if (i < values.size())
            m_Parameters[i]->Store(values[i]);
        else
            m_Parameters[i]->ResetToDefault();
    }
    // Must follow the stores, since MarkSaved copies the current value.
    MarkAllSaved();
    SettingsChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_INVALIDARG;
    // The order and sizes written here are what Load expects, so reordering or removing a
    // registration breaks older images.
    for (ParameterBase* parameter : m_Parameters) {
        const HRESULT hr = parameter->SaveToStream(stream);
        if (FAILED(hr))
            return hr;
    }
    // Reached only when every parameter was written; after a failure the settings stay dirty.
    if (clearDirty)
        MarkAllSaved();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::GetSizeMax(ULARGE_INTEGER* size)
{
    if (!size)
        return E_POINTER;
    ULONGLONG total = 0;
    // The exact size of the image, not just a bound: one integer and one bool give 5.
    for (ParameterBase* parameter : m_Parameters)
        total += static_cast<ULONGLONG>(parameter->GetValueSize());
    size->QuadPart = total;
    return S_OK;
}

// IPersistPropertyBag

HRESULT STDMETHODCALLTYPE CSettingsInterface::InitNew()
{
    for (ParameterBase* parameter : m_Parameters)
        parameter->ResetToDefault();
    MarkAllSaved();
    SettingsChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::Load(IPropertyBag* bag, IErrorLog* /*errorLog*/)
{
    if (!bag)
        return E_POINTER;
    // Parameters can be skipped below, so each value is kept with its parameter instead of by
    // index as in the stream Load.
    struct Read {
        ParameterBase* parameter;
        ParameterBase::Staged value;
    };
    std::vector<Read> values;
    try {
        values.reserve(m_Parameters.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (ParameterBase* parameter : m_Parameters) {
        // Without a property name the parameter cannot be asked for, and it keeps its current
        // value. The same goes for a missing property; unlike the stream Load, nothing is reset to
        // a default.
        if (!parameter->PropertyName())
            continue;
        VARIANT value;
        VariantInit(&value); // VT_EMPTY: the bag chooses the type
        // A property the bag cannot read is taken as missing (bags written before it existed).
        if (FAILED(bag->Read(parameter->PropertyName(), &value, nullptr)))
            continue;
        ParameterBase::Staged staged = 0;
        const bool accepted = parameter->ConvertVariant(&value, &staged);
        // Cleared after the conversion, which may read a string the VARIANT owns, and before the
        // return, so a refused value does not leak.
        VariantClear(&value);
        if (!accepted)
            return E_INVALIDARG;
        values.push_back(Read{parameter, staged});
    }
    for (const Read& read : values)
        read.parameter->Store(read.value);
    MarkAllSaved();
    SettingsChanged();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::Save(IPropertyBag* bag, BOOL clearDirty, BOOL /*saveAllProperties*/)
{
    if (!bag)
        return E_POINTER;
    for (ParameterBase* parameter : m_Parameters) {
        if (!parameter->PropertyName())
            continue;
        VARIANT value;
        VariantInit(&value);
        parameter->GetVariant(&value);
        bag->Write(parameter->PropertyName(), &value);
        VariantClear(&value);
        // Marks just the parameters with a property name; the others were skipped above and stay
        // dirty if they were.
        if (clearDirty)
            parameter->MarkSaved();
    }
    return S_OK;
}

// IPropertyBag

HRESULT STDMETHODCALLTYPE CSettingsInterface::Read(LPCOLESTR name, VARIANT* value, IErrorLog* /*errorLog*/)
{
    if (!name || !value)
        return E_INVALIDARG;
    // The caller's variant is emptied first; a requested type is not honoured.
    const HRESULT hr = VariantClear(value);
    if (FAILED(hr))
        return hr;
    ParameterBase* parameter = FindProperty(name);
    if (!parameter)
        return E_INVALIDARG;
    // GetVariant overwrites the type and value without freeing anything, which is why the VARIANT
    // had to be cleared above.
    parameter->GetVariant(value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSettingsInterface::Write(LPCOLESTR name, VARIANT* value)
{
    if (!name || !value)
        return E_INVALIDARG;
    ParameterBase* parameter = FindProperty(name);
    if (!parameter)
        return E_INVALIDARG;
    // Converts and checks before storing, so a refused type or value leaves the variable
    // unchanged. The saved value is not updated, so an accepted change shows up in IsDirty.
    if (!parameter->SetVariant(value))
        return E_INVALIDARG;
    SettingsChanged();
    return S_OK;
}
