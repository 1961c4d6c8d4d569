/*
 * Gives the property-page tests real pages from the filter DLLs and fake partners whose state a
 * test can set and inspect. ComparePage and ConverterPage load their DLL on first use, and
 * CreatePage then gets the page from that DLL's own class object, so no registration is needed.
 * The fakes keep plain counters and never delete themselves, so whoever declares one must keep it
 * alive while others hold pointers to it. CaptureWindow reads pixels from the screen, which
 * requires the window to be visible and painted, and SavePng writes the result through WIC.
 */
#include "page_test_util.h"

#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace pagetest {

namespace {
const CLSID kDuoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
const CLSID kVideoCompareProperties = {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}};
const CLSID kChromafold = {0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}};
const CLSID kRGB2YUVProperties = {0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}};
} // namespace

FilterDll::FilterDll(const wchar_t* path)
{
    // When the load fails, the module and both function pointers stay null, and the methods below
    // answer with null or E_FAIL. No FreeLibrary matches this call, so the pointers stay valid
    // until the process ends.
    m_module = LoadLibraryW(path);
    if (m_module) {
        m_getClassObject = reinterpret_cast<decltype(m_getClassObject)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
        m_canUnloadNow = reinterpret_cast<decltype(m_canUnloadNow)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
    }
}

// The caller owns the returned reference and must release it.
IClassFactory* FilterDll::ClassObject(REFCLSID clsid) const
{
    IClassFactory* factory = nullptr;
    if (!m_getClassObject || FAILED(m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    return factory;
}

IUnknown* FilterDll::Create(REFCLSID clsid) const
{
    IClassFactory* factory = ClassObject(clsid);
    if (!factory)
        return nullptr;
    IUnknown* object = nullptr;
    // The result is not examined: object starts as null, and that null is what the caller gets
    // when creation fails. The factory is released either way.
    factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    factory->Release();
    return object;
}

HRESULT FilterDll::CanUnloadNow() const { return m_canUnloadNow ? m_canUnloadNow() : E_FAIL; }

namespace {

const FilterDll& DuoscopeDll()
{
    // Being local, the static loads the DLL on the first call only. The empty wide literal in
    // front makes the joined path a wide string.
    static FilterDll dll(L"" DUOSCOPE_DLL);
    return dll;
}

const FilterDll& ChromafoldDll()
{
    static FilterDll dll(L"" CHROMAFOLD_DLL);
    return dll;
}

} // namespace

const PageKind& ComparePage()
{
    static const PageKind kind = {"compare", &DuoscopeDll(), kDuoscope, kVideoCompareProperties};
    return kind;
}

const PageKind& ConverterPage()
{
    static const PageKind kind = {"converter", &ChromafoldDll(), kChromafold, kRGB2YUVProperties};
    return kind;
}

IPropertyPage* CreatePage(const PageKind& kind)
{
    IClassFactory* factory = kind.dll->ClassObject(kind.pageClsid);
    if (!factory)
        return nullptr;
    IPropertyPage* page = nullptr;
    // Asks for IPropertyPage at once, so a class that does not offer this interface gives null
    // here, where Create would still return an object.
    factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page));
    factory->Release();
    return page;
}

ULONG RefCount(IUnknown* object)
{
    // An object holding one reference goes to 2 and back to 1, and the 1 from Release is the
    // answer. The count ends as it began.
    object->AddRef();
    return object->Release();
}

STDMETHODIMP FakeSettings::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISettingsInterface)) {
        *ppv = static_cast<ISettingsInterface*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FakeSettings::GetParameter(const char* name, int bufferSize, char* buffer, int* length)
{
    // Counted before any check, so calls that are told to fail are included.
    ++getCalls;
    if (FAILED(getResult))
        return getResult;
    auto it = values.find(name);
    if (it == values.end())
        return E_FAIL;
    // Copies at most bufferSize characters and reports the length cut to the same limit. With a
    // buffer of 3, "12345" gives "123", no terminating zero and length 3, so a reader must go by
    // the length.
    strncpy(buffer, it->second.c_str(), static_cast<size_t>(bufferSize));
    *length = std::min(static_cast<int>(it->second.size()), bufferSize);
    return S_OK;
}

STDMETHODIMP FakeSettings::SetParameter(const char* name, const char* value)
{
    // Recorded before the result is decided, so refused and failing writes show up in the list
    // too.
    writes.push_back(std::string(name) + "=" + value);
    if (name == refused)
        return E_FAIL;
    // Only a successful write changes the stored value; after a failure GetParameter still returns
    // the old text.
    if (SUCCEEDED(setResult))
        values[name] = value;
    return setResult;
}

STDMETHODIMP FakeSettings::GetParameterSettings(char*, int) { return E_NOTIMPL; }

STDMETHODIMP PlainObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CountingSite::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CountingSite::OnStatusChange(DWORD flags)
{
    // The comparison is exact, not a bit test: dirty combined with validate, 1 | 2 = 3, counts
    // under otherCalls.
    if (flags == PROPPAGESTATUS_DIRTY)
        ++dirtyCalls;
    else
        ++otherCalls;
    return S_OK;
}

STDMETHODIMP CountingSite::GetLocaleID(LCID* lcid)
{
    if (!lcid)
        return E_POINTER;
    *lcid = GetUserDefaultLCID();
    return S_OK;
}

STDMETHODIMP CountingSite::GetPageContainer(IUnknown** container)
{
    // The out pointer is cleared although the call fails, so a caller that ignores the result
    // finds null.
    if (container)
        *container = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CountingSite::TranslateAccelerator(MSG*) { return S_FALSE; }

namespace {
const wchar_t kParentClass[] = L"NzPageTestParent";
}

ParentWindow::ParentWindow()
{
    // The static's initialiser runs once per process. Registering the same class name a second
    // time would fail, while several ParentWindow objects may be made.
    static ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        // Windows takes a system colour as a class brush when it is given as its index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kParentClass;
        return RegisterClassW(&wc);
    }();
    (void)atom;
    // WS_VISIBLE matters for CaptureWindow, which copies from the screen. WS_CLIPCHILDREN keeps
    // the parent's background from being painted over the page.
    m_hwnd = CreateWindowExW(0, kParentClass, L"Page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                             40, 40, 640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

ParentWindow::~ParentWindow()
{
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    // Works off messages still queued for this thread, so they do not reach the next test.
    // Destroying the parent has already destroyed its child windows.
    PumpMessages();
}

void PumpMessages()
{
    MSG msg;
    // PeekMessageW returns at once when nothing is waiting, so the loop empties the queue and
    // never blocks.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int Picture::DistinctColours() const
{
    std::set<uint32_t> colours;
    // The top byte is masked off, so 0xFF112233 and 0x00112233 count as one colour.
    for (uint32_t p : pixels)
        colours.insert(p & 0xFFFFFFu);
    return static_cast<int>(colours.size());
}

// Any failure gives an empty Picture, which SavePng rejects with E_INVALIDARG. Whatever covers the
// window on the screen is captured with it.
Picture CaptureWindow(HWND hwnd)
{
    Picture picture;
    RECT rc;
    if (!GetWindowRect(hwnd, &rc))
        return picture;
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0)
        return picture;
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height; // top-down
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib && bits) {
        // The old bitmap is kept because the DIB must be selected out of the DC again before it
        // can be deleted.
        HGDIOBJ old = SelectObject(memory, dib);
        if (BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY)) {
            // GDI may batch drawing calls; the flush makes sure the blit has reached the memory
            // before bits is read directly.
            GdiFlush();
            picture.width = width;
            picture.height = height;
            const uint32_t* p = static_cast<const uint32_t*>(bits);
            // At 32 bits per pixel the rows carry no padding, so the whole image is one run of
            // width * height values.
            picture.pixels.assign(p, p + static_cast<size_t>(width) * height);
            // The screen copy gives no usable alpha, and the PNG is written with an alpha channel,
            // so unset bytes would show as transparent.
            for (uint32_t& px : picture.pixels)
                px |= 0xFF000000u; // opaque
        }
        SelectObject(memory, old);
    }
    if (dib)
        DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

HRESULT SavePng(const Picture& picture, const std::wstring& path)
{
    if (picture.pixels.empty())
        return E_INVALIDARG;
    IWICImagingFactory* factory = nullptr;
    // COM must already be initialised on the calling thread, or this fails and its error is
    // returned.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    // From here each step runs only if the ones before succeeded, so hr keeps the first error. The
    // pointers start as null, which lets the releases at the end handle a chain that stopped
    // anywhere.
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, nullptr);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(picture.width, picture.height);
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    // SetPixelFormat may replace the requested format with one the encoder supports. Our pixels
    // would be misread in any other, so that counts as failure.
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA))
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        // Four bytes per pixel: a 640 by 480 picture has a stride of 2560 and a buffer of
        // 1,228,800 bytes.
        const UINT stride = static_cast<UINT>(picture.width) * 4;
        hr = frame->WritePixels(picture.height, stride, stride * picture.height,
                                reinterpret_cast<BYTE*>(const_cast<uint32_t*>(picture.pixels.data())));
    }
    // The frame has to be committed before the encoder; the file is complete only after both.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    if (frame)
        frame->Release();
    if (encoder)
        encoder->Release();
    if (stream)
        stream->Release();
    factory->Release();
    return hr;
}

} // namespace pagetest
