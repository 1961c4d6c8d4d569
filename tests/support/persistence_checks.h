// One check of a filter's persistence, for every filter: IsDirty through a change, a Save with and
// without fClearDirty, a failed Load and a Load, through IPersistStream and IPersistPropertyBag.
// Header only: it needs GoogleTest, which the test programs link.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/settings_interface.h"

namespace nz::test {

// A property bag over a map of VARIANT copies, names compared exactly.
class MapPropertyBag : public IPropertyBag {
public:
    ~MapPropertyBag()
    {
        for (auto& entry : m_values)
            VariantClear(&entry.second);
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? E_INVALIDARG : VariantCopy(value, &it->second);
    }
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override
    {
        VARIANT& slot = m_values[name];
        VariantClear(&slot);
        return VariantCopy(&slot, value);
    }

private:
    std::map<std::wstring, VARIANT> m_values;
};

struct PersistenceCase {
    // SetParameter calls that take the settings from their defaults, then somewhere else.
    std::vector<std::pair<const char*, const char*>> first, second;
    // A stream image that fails to load, with the failure it gives.
    std::vector<BYTE> badImage;
    HRESULT badImageResult;
    // A property that fails a bag Load when it replaces its value in a bag saved after `first`.
    const wchar_t* badProperty;
    VARIANT badValue;
};

inline std::string SettingsText(ISettingsInterface* settings)
{
    char text[512] = {};
    return settings->GetParameterSettings(text, sizeof(text)) == S_OK ? text : "<failed>";
}

inline IStream* StreamHolding(const std::vector<BYTE>& bytes)
{
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return nullptr;
    if (!bytes.empty())
        stream->Write(bytes.data(), ULONG(bytes.size()), nullptr);
    const LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

inline void ExpectTruthfulPersistence(IUnknown* filter, const PersistenceCase& c)
{
    ISettingsInterface* settings = nullptr;
    IPersistStream* stream = nullptr;
    IPersistPropertyBag* bag = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&settings)), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&stream)), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    const auto set = [&](const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& v : values)
            EXPECT_EQ(settings->SetParameter(v.first, v.second), S_OK) << v.first;
    };

    for (bool useBag : {false, true}) {
        SCOPED_TRACE(useBag ? "IPersistPropertyBag" : "IPersistStream");
        ASSERT_EQ(bag->InitNew(), S_OK);
        EXPECT_EQ(stream->IsDirty(), S_FALSE) << "after InitNew";
        set(c.first);
        EXPECT_EQ(stream->IsDirty(), S_OK) << "after a change";
        const std::string saved = SettingsText(settings);

        IStream* image = StreamHolding({});
        MapPropertyBag savedBag, badBag;
        ASSERT_EQ(bag->Save(&badBag, FALSE, TRUE), S_OK);
        VARIANT badValue = c.badValue;
        badBag.Write(c.badProperty, &badValue);
        for (BOOL clearDirty : {FALSE, TRUE}) {
            if (useBag)
                ASSERT_EQ(bag->Save(&savedBag, clearDirty, TRUE), S_OK);
            else
                ASSERT_EQ(stream->Save(image, clearDirty), S_OK);
            EXPECT_EQ(stream->IsDirty(), clearDirty ? S_FALSE : S_OK) << "after Save, fClearDirty " << clearDirty;
        }

        set(c.second);
        EXPECT_EQ(stream->IsDirty(), S_OK) << "after another change";
        const std::string changed = SettingsText(settings);
        if (useBag) {
            EXPECT_EQ(bag->Load(&badBag, nullptr), E_INVALIDARG);
        } else {
            IStream* bad = StreamHolding(c.badImage);
            EXPECT_EQ(stream->Load(bad), c.badImageResult);
            bad->Release();
        }
        EXPECT_EQ(SettingsText(settings), changed) << "a failed Load changes nothing";
        EXPECT_EQ(stream->IsDirty(), S_OK) << "after a failed Load";

        if (useBag) {
            EXPECT_EQ(bag->Load(&savedBag, nullptr), S_OK);
        } else {
            // Both saves wrote the image: the second one follows the first.
            const LARGE_INTEGER start = {};
            image->Seek(start, STREAM_SEEK_SET, nullptr);
            EXPECT_EQ(stream->Load(image), S_OK);
        }
        EXPECT_EQ(SettingsText(settings), saved);
        EXPECT_EQ(stream->IsDirty(), S_FALSE) << "after Load";
        image->Release();
    }
    bag->Release();
    stream->Release();
    settings->Release();
}

} // namespace nz::test
