// A small self-registering filter DLL on our layer: a pass-through transform with setup data and a
// plain COM object without, served by the platform's DllMain, class factory and registration.
#include <cstring>
#include <new>

#include "platform/streams.h"
#include "tests/platform/test_filter_dll.h"

namespace {

// Supplies the two classes this DLL can create and the table through which the class factory
// reaches them. A request for a CLSID leads through g_Templates to the matching CreateInstance,
// which returns the new object and reports the outcome through phr. When the filter is connected,
// the output type and the buffer size are both derived from the media type of the input pin, so
// the input has to be connected first. After that, each sample's bytes are copied unchanged from
// the input buffer to the output buffer.
class PlatformTestFilter : public CTransformFilter {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN, HRESULT* phr)
    {
        auto* filter = new (std::nothrow) PlatformTestFilter();
        if (phr)
            *phr = filter ? S_OK : E_OUTOFMEMORY;
        return filter;
    }

    DECLARE_IUNKNOWN

    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    // The types must be equal because Transform copies bytes without converting them.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override
    {
        if (props->cBuffers < 1)
            props->cBuffers = 1;
        if (props->cbBuffer < LONG(m_pInput->CurrentMediaType().GetSampleSize()))
            props->cbBuffer = LONG(m_pInput->CurrentMediaType().GetSampleSize());
        // A type whose sample size is 0 would leave a request of 0 bytes at 0, so it is raised to
        // 1.
        if (props->cbBuffer < 1)
            props->cbBuffer = 1;
        ALLOCATOR_PROPERTIES actual{};
        return alloc->SetProperties(props, &actual);
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override
    {
        // Position 0 is the one type offered; a negative position is an error, a higher one ends
        // the list.
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return mt->Set(m_pInput->CurrentMediaType());
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst)))
            return E_FAIL;
        const long length = in->GetActualDataLength();
        // The used length must fit the whole output buffer, or memcpy would write past its end.
        if (length > out->GetSize())
            return E_FAIL;
        std::memcpy(dst, src, size_t(length));
        // Tells the receiver how many bytes are valid; the buffer may be larger than the data.
        out->SetActualDataLength(length);
        return S_OK;
    }

private:
    PlatformTestFilter() : CTransformFilter(NAME("PlatformTestFilter"), nullptr, kClsidPlatformTestFilter) {}
};

class PlatformTestObject : public CUnknown {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr)
    {
        auto* object = new (std::nothrow) PlatformTestObject(outer);
        if (phr)
            *phr = object ? S_OK : E_OUTOFMEMORY;
        return object;
    }

private:
    explicit PlatformTestObject(LPUNKNOWN outer) : CUnknown(NAME("PlatformTestObject"), outer) {}
};

LONG g_initCalls = 0;

// The flag is ignored, so a call counts the same whatever its value.
void CALLBACK InitRoutine(BOOL, const CLSID*)
{
    InterlockedIncrement(&g_initCalls);
}

const AMOVIESETUP_FILTER kFilterSetup = {&kClsidPlatformTestFilter, kPlatformTestFilterName,
                                         kPlatformTestFilterMerit, 0, nullptr};

} // namespace

CFactoryTemplate g_Templates[] = {
    {kPlatformTestFilterName, &kClsidPlatformTestFilter, PlatformTestFilter::CreateInstance, InitRoutine,
     &kFilterSetup},
    {kPlatformTestObjectName, &kClsidPlatformTestObject, PlatformTestObject::CreateInstance, nullptr, nullptr},
};
// Computed from the table, so a new entry is counted without a change here.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
