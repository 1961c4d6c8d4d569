// Helpers of the property-page tests: the two pages and their filters, a settings object whose
// answers the test scripts, a page site and a parent window of the test's own, window captures
// saved as PNG.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/settings_interface.h"

namespace pagetest {

// One of the built filter DLLs, loaded for the whole test program.
class FilterDll {
public:
    explicit FilterDll(const wchar_t* path);
    HMODULE Module() const { return m_module; }
    // The DLL's class object for clsid (null when the DLL does not serve it).
    IClassFactory* ClassObject(REFCLSID clsid) const;
    // A new object of the DLL, asked for IID_IUnknown; null on failure.
    IUnknown* Create(REFCLSID clsid) const;
    HRESULT CanUnloadNow() const;

private:
    HMODULE m_module = nullptr;
    HRESULT(STDAPICALLTYPE* m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* m_canUnloadNow)() = nullptr;
};

// A filter and its page, both served by the filter's DLL.
struct PageKind {
    const char* name;
    const FilterDll* dll;
    CLSID filterClsid;
    CLSID pageClsid;
};

const PageKind& ComparePage();
const PageKind& ConverterPage();

// A new page through the DLL's class object (IID_IPropertyPage); null on failure.
IPropertyPage* CreatePage(const PageKind& kind);

// The reference count of an object, read through an AddRef/Release pair.
ULONG RefCount(IUnknown* object);

// ISettingsInterface with a text per parameter name and scriptable results.
class FakeSettings : public ISettingsInterface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; } // owned by the test
    STDMETHODIMP GetParameter(const char* name, int bufferSize, char* buffer, int* length) override;
    STDMETHODIMP SetParameter(const char* name, const char* value) override;
    STDMETHODIMP GetParameterSettings(char* buffer, int bufferSize) override;

    ULONG refs = 1;
    std::map<std::string, std::string> values;
    HRESULT getResult = S_OK;
    HRESULT setResult = S_OK;
    std::string refused; // a parameter whose writes fail with E_FAIL whatever setResult says
    int getCalls = 0;
    std::vector<std::string> writes; // "name=value" of every SetParameter call
};

// An object that answers IUnknown only.
class PlainObject : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

// A page site that counts the status changes it is told of.
class CountingSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* lcid) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    ULONG refs = 1;
    int dirtyCalls = 0;
    int otherCalls = 0;
};

// A visible top-level window for the page to live in.
class ParentWindow {
public:
    ParentWindow();
    ~ParentWindow();
    HWND Get() const { return m_hwnd; }
    // The page's dialog: the window's first child.
    HWND Page() const { return GetWindow(m_hwnd, GW_CHILD); }

private:
    HWND m_hwnd = nullptr;
};

void PumpMessages();

// 32-bit BGRA pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    int DistinctColours() const;
};

// The screen area of a window, read from the screen.
Picture CaptureWindow(HWND hwnd);
HRESULT SavePng(const Picture& picture, const std::wstring& path);

} // namespace pagetest
