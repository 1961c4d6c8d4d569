// CSettingsInterface: a filter's named parameters, exposed through ISettingsInterface,
// IPersistStream, IPersistPropertyBag and IPropertyBag. Not a COM object of its own: the deriving
// filter implements IUnknown for all four interfaces and GetClassID.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <ocidl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/parameters.h"
#include "framework/settings_interface.h"

class CSettingsInterface : public ISettingsInterface,
                           public IPersistStream,
                           public IPersistPropertyBag,
                           public IPropertyBag {
public:
    CSettingsInterface() = default;
    CSettingsInterface(const CSettingsInterface&) = delete;
    CSettingsInterface& operator=(const CSettingsInterface&) = delete;

    // ISettingsInterface. A filter that must act on a change at once overrides SetParameter,
    // calls this version first and applies the value only when it answered S_OK.
    HRESULT STDMETHODCALLTYPE GetParameter(const char* name, int bufferSize, char* buffer,
                                           int* length) override;
    HRESULT STDMETHODCALLTYPE SetParameter(const char* name, const char* value) override;
    HRESULT STDMETHODCALLTYPE GetParameterSettings(char* buffer, int bufferSize) override;

    virtual ~CSettingsInterface();
    // Undoes the latest SetParameter of `name`; false when no parameter matches (or name is null).
    virtual bool RevertParameter(const char* name);

    // IPersistStream (GetClassID is the filter's). IsDirty: S_OK while any value differs from what
    // the last Load, InitNew or Save with clearDirty left (a Save without it changes nothing).
    // Both Loads check every value before they store any: a failed Load changes nothing.
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

    // IPersistPropertyBag
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* errorLog) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) override;

    // IPropertyBag
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

protected:
    // Whether stream images saved before the parameter existed lack it. Appended parameters come
    // after all original ones: IPersistStream::Load of an image that ends cleanly before one of
    // them gives it and every later parameter its default and succeeds.
    enum class StreamImage { Original, Appended };

    // Only the deriving filter's constructor calls these. A null variable registers nothing;
    // otherwise the default is written into the variable and the parameter appended. An int
    // parameter refuses values outside minimum..maximum.
    void AddParameter(const char* name, const char* propertyName, int* variable, int defaultValue,
                      StreamImage image = StreamImage::Original, int minimum = INT32_MIN, int maximum = INT32_MAX);
    void AddParameter(const char* name, const char* propertyName, bool* variable, bool defaultValue,
                      StreamImage image = StreamImage::Original);

    ParameterBase* FindParameter(const char* name) const;
    ParameterBase* FindProperty(LPCOLESTR propertyName) const;

    // After any call that may have stored a value (every path: the settings, the property bag,
    // both Loads, InitNew, RevertParameter), on the caller's thread, with no lock taken.
    virtual void SettingsChanged() {}

    std::vector<ParameterBase*> m_Parameters; // registration order, owned
    std::size_t m_FirstAppended = SIZE_MAX;    // index of the first StreamImage::Appended parameter

private:
    void MarkAllSaved();

    template <class Parameter, class T, class... Range>
    void Append(StreamImage image, const char* name, const char* propertyName, T* variable, T defaultValue,
                Range... range);
};
