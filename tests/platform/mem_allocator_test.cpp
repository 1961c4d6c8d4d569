// The layer's allocator: its properties and buffers, waiting for a buffer and being released from
// that wait, samples that outlive their allocator's owner, the sample's properties, and many
// threads taking and giving back a few buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/streams.h"
#include "tests/support/com_ptr.h"

using nz::test::ComPtr;

namespace {

ComPtr<IMemAllocator> NewAllocator(long buffers, long size, long align = 1, long prefix = 0)
{
    ComPtr<IMemAllocator> allocator;
    EXPECT_EQ(S_OK, CMemAllocator::Create(allocator.Put()));
    ALLOCATOR_PROPERTIES request{buffers, size, align, prefix}, actual{};
    EXPECT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    EXPECT_EQ(S_OK, allocator->Commit());
    return allocator;
}

// GetBuffer on a thread of its own; the result once it returns.
class PendingGet {
public:
    explicit PendingGet(IMemAllocator* allocator)
        : m_thread([this, allocator] {
              m_hr = allocator->GetBuffer(&m_sample, nullptr, nullptr, 0);
              m_done = true;
          })
    {
    }
    ~PendingGet()
    {
        m_thread.join();
        if (m_sample)
            m_sample->Release();
    }
    bool Done(DWORD withinMs)
    {
        for (DWORD waited = 0; !m_done && waited < withinMs; waited += 5)
            Sleep(5);
        return m_done;
    }
    HRESULT Result() const { return m_hr; }

private:
    std::atomic<bool> m_done{false};
    HRESULT m_hr = E_FAIL;
    IMediaSample* m_sample = nullptr;
    std::thread m_thread;
};

TEST(MemAllocator, PropertiesAndBuffers)
{
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, CMemAllocator::Create(allocator.Put()));
    ALLOCATOR_PROPERTIES props{};
    EXPECT_EQ(VFW_E_SIZENOTSET, allocator->GetProperties(&props));
    EXPECT_EQ(VFW_E_SIZENOTSET, allocator->Commit());

    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT hr;
        long grantedSize;
    } const cases[] = {
        {{3, 100, 16, 5}, S_OK, 107}, // 5 + 107 = 112 = 7 x 16
        {{1, 64, 64, 0}, S_OK, 64},
        {{2, 0, 1, 0}, S_OK, 0},
        {{2, 100, 0, 0}, VFW_E_BADALIGN, 0},
        {{2, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{-1, 100, 1, 0}, E_INVALIDARG, 0},
        {{2, -5, 1, 0}, E_INVALIDARG, 0},
        {{2, 100, 1, -1}, E_INVALIDARG, 0},
        {{2, 0x7FFFFFF0, 64, 0}, E_INVALIDARG, 0}, // rounded up past a long
    };
    for (const Case& c : cases) {
        ALLOCATOR_PROPERTIES request = c.request, actual{};
        EXPECT_EQ(c.hr, allocator->SetProperties(&request, &actual)) << c.request.cbBuffer << " " << c.request.cbAlign;
        if (c.hr == S_OK) {
            EXPECT_EQ(c.request.cBuffers, actual.cBuffers);
            EXPECT_EQ(c.grantedSize, actual.cbBuffer);
            EXPECT_EQ(c.request.cbAlign, actual.cbAlign);
            EXPECT_EQ(c.request.cbPrefix, actual.cbPrefix);
        }
    }

    // Buffers of no bytes are buffers too.
    ALLOCATOR_PROPERTIES request{2, 0, 1, 0}, actual{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, allocator->Commit());
    IMediaSample* empty[2] = {};
    for (IMediaSample*& s : empty) {
        ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
        EXPECT_EQ(0, s->GetSize());
    }
    for (IMediaSample* s : empty)
        s->Release();
    ASSERT_EQ(S_OK, allocator->Decommit());

    request = {3, 100, 16, 5};
    ASSERT_EQ(S_OK, allocator->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, allocator->Commit());
    EXPECT_EQ(S_OK, allocator->Commit());
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, allocator->SetProperties(&request, &actual));
    IMediaSample* samples[3] = {};
    for (IMediaSample*& s : samples) {
        ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
        EXPECT_EQ(actual.cbBuffer, s->GetSize());
        BYTE* p = nullptr;
        ASSERT_EQ(S_OK, s->GetPointer(&p));
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 64);
        std::fill(p - actual.cbPrefix, p + actual.cbBuffer, BYTE(0xA5)); // prefix and buffer are ours
    }
    // No two buffers (with their prefixes) overlap.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            BYTE *a = nullptr, *b = nullptr;
            samples[i]->GetPointer(&a);
            samples[j]->GetPointer(&b);
            if (i != j) {
                EXPECT_TRUE(a + actual.cbBuffer <= b - actual.cbPrefix || b + actual.cbBuffer <= a - actual.cbPrefix);
            }
        }
    IMediaSample* none = nullptr;
    EXPECT_EQ(VFW_E_TIMEOUT, allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_INVALIDARG, allocator->ReleaseBuffer(samples[0])); // samples go back by Release
    for (IMediaSample* s : samples)
        s->Release();
    EXPECT_EQ(S_OK, allocator->Decommit());
    EXPECT_EQ(S_OK, allocator->Decommit());
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator->GetBuffer(&none, nullptr, nullptr, 0));
}

TEST(MemAllocator, WaitersWakeOnReleaseAndOnDecommit)
{
    ComPtr<IMemAllocator> allocator = NewAllocator(1, 1000);
    IMediaSample* held = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&held, nullptr, nullptr, 0));
    BYTE* first = nullptr;
    held->GetPointer(&first);
    {
        PendingGet waiting(allocator.Get());
        EXPECT_FALSE(waiting.Done(100));
        held->Release();
        ASSERT_TRUE(waiting.Done(5000));
        EXPECT_EQ(S_OK, waiting.Result());
    }
    ASSERT_EQ(S_OK, allocator->GetBuffer(&held, nullptr, nullptr, 0));
    {
        PendingGet waiting(allocator.Get());
        EXPECT_FALSE(waiting.Done(100));
        EXPECT_EQ(S_OK, allocator->Decommit());
        ASSERT_TRUE(waiting.Done(5000));
        EXPECT_EQ(VFW_E_NOT_COMMITTED, waiting.Result());
    }
    // Decommitted with a buffer out: no new properties, no buffer, until it is back; committing
    // again keeps the buffer it holds.
    ALLOCATOR_PROPERTIES request{2, 10, 1, 0}, actual{};
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, allocator->SetProperties(&request, &actual));
    EXPECT_EQ(S_OK, allocator->Commit());
    held->Release();
    IMediaSample* again = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&again, nullptr, nullptr, 0));
    BYTE* p = nullptr;
    again->GetPointer(&p);
    EXPECT_EQ(first, p);
    again->Release();
    EXPECT_EQ(S_OK, allocator->Decommit());
    EXPECT_EQ(S_OK, allocator->SetProperties(&request, &actual));
}

TEST(MemAllocator, SamplesOutliveTheOwnersReference)
{
    const LONG before = CBaseObject::ObjectsActive();
    IMediaSample* sample = nullptr;
    {
        ComPtr<IMemAllocator> allocator = NewAllocator(2, 4096);
        ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
        allocator->Decommit();
    }
    EXPECT_EQ(before + 1, CBaseObject::ObjectsActive()); // the sample keeps its allocator
    BYTE* p = nullptr;
    ASSERT_EQ(S_OK, sample->GetPointer(&p));
    std::fill(p, p + 4096, BYTE(1));
    sample->Release();
    EXPECT_EQ(before, CBaseObject::ObjectsActive());
}

TEST(MemAllocator, SampleProperties)
{
    ComPtr<IMemAllocator> allocator = NewAllocator(1, 256);
    IMediaSample* s = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
    REFERENCE_TIME start = 0, stop = 0;
    LONGLONG mediaStart = 0, mediaStop = 0;
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    const auto expectBlank = [&](IMediaSample* sample) {
        EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&start, &stop));
        EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, sample->GetMediaTime(&mediaStart, &mediaStop));
        EXPECT_EQ(S_FALSE, sample->IsSyncPoint());
        EXPECT_EQ(S_FALSE, sample->IsPreroll());
        EXPECT_EQ(S_FALSE, sample->IsDiscontinuity());
        EXPECT_EQ(256, sample->GetActualDataLength());
        EXPECT_EQ(S_FALSE, sample->GetMediaType(&type));
        EXPECT_EQ(nullptr, type);
    };
    expectBlank(s);

    start = 10;
    EXPECT_EQ(S_OK, s->SetTime(&start, nullptr));
    EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&start, &stop));
    EXPECT_EQ(11, stop);
    start = 20, stop = 30;
    EXPECT_EQ(S_OK, s->SetTime(&start, &stop));
    start = stop = 0;
    EXPECT_EQ(S_OK, s->GetTime(&start, &stop));
    EXPECT_EQ(20, start);
    EXPECT_EQ(30, stop);
    EXPECT_EQ(S_OK, s->SetActualDataLength(0));
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(257));
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(-1));
    EXPECT_EQ(0, s->GetActualDataLength());
    mediaStart = 5, mediaStop = 6;
    EXPECT_EQ(E_POINTER, s->SetMediaTime(&mediaStart, nullptr));
    EXPECT_EQ(S_OK, s->SetMediaTime(&mediaStart, &mediaStop));
    mediaStart = mediaStop = 0;
    EXPECT_EQ(S_OK, s->GetMediaTime(&mediaStart, &mediaStop));
    EXPECT_EQ(6, mediaStop);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    CMediaType video(&MEDIATYPE_Video);
    video.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_EQ(S_OK, s->SetMediaType(&video));
    ASSERT_EQ(S_OK, s->GetMediaType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB24, type->subtype));
    DeleteMediaType(type);

    ComPtr<IMediaSample2> s2;
    ASSERT_EQ(S_OK, s->QueryInterface(IID_IMediaSample2, s2.PutVoid()));
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_EQ(S_OK, s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    EXPECT_EQ(DWORD(sizeof(props)), props.cbData);
    EXPECT_EQ(DWORD(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY |
                    AM_SAMPLE_TYPECHANGED),
              props.dwSampleFlags);
    EXPECT_EQ(256, props.cbBuffer);
    ASSERT_NE(nullptr, props.pMediaType);
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB24, props.pMediaType->subtype));

    // The leading part the transform filter stamps output samples with: the type stays, times change.
    AM_SAMPLE2_PROPERTIES part = props;
    part.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    part.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_TYPECHANGED;
    part.tStart = 40;
    part.lActual = 100;
    EXPECT_EQ(S_OK, s2->SetProperties(part.cbData, reinterpret_cast<BYTE*>(&part)));
    EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&start, &stop));
    EXPECT_EQ(40, start);
    EXPECT_EQ(100, s->GetActualDataLength());
    EXPECT_EQ(S_FALSE, s->IsSyncPoint());
    ASSERT_EQ(S_OK, s->GetMediaType(&type));
    DeleteMediaType(type);
    // Without the flag the type goes.
    part.dwSampleFlags = 0;
    EXPECT_EQ(S_OK, s2->SetProperties(part.cbData, reinterpret_cast<BYTE*>(&part)));
    EXPECT_EQ(S_FALSE, s->GetMediaType(&type));

    AM_SAMPLE2_PROPERTIES bad = props;
    bad.lActual = 257;
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s2->SetProperties(sizeof(bad), reinterpret_cast<BYTE*>(&bad)));
    bad = props;
    bad.pbBuffer += 1;
    EXPECT_EQ(E_INVALIDARG, s2->SetProperties(sizeof(bad), reinterpret_cast<BYTE*>(&bad)));
    bad = props;
    bad.cbData = sizeof(bad) + 4;
    EXPECT_EQ(E_INVALIDARG, s2->SetProperties(sizeof(bad), reinterpret_cast<BYTE*>(&bad)));
    EXPECT_EQ(100, s->GetActualDataLength()); // nothing of the refused ones applied (props has 0)
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&start, &stop));

    // Back in the allocator, the sample forgets everything.
    s2.Reset();
    s->Release();
    ASSERT_EQ(S_OK, allocator->GetBuffer(&s, nullptr, nullptr, 0));
    expectBlank(s);
    s->Release();
}

// Threads take and give back two buffers as fast as they can: each buffer is out to one thread at
// a time, and nobody is left waiting.
TEST(MemAllocator, ManyThreadsFewBuffers)
{
    ComPtr<IMemAllocator> allocator = NewAllocator(2, 64);
    std::atomic<int> overlaps{0}, failures{0};
    std::atomic<long> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                IMediaSample* s = nullptr;
                if (allocator->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
                    ++failures;
                    return;
                }
                BYTE* p = nullptr;
                s->GetPointer(&p);
                auto* owner = reinterpret_cast<std::atomic<int>*>(p);
                if (owner->fetch_add(1) != 0)
                    ++overlaps;
                owner->fetch_sub(1);
                s->Release();
                ++rounds;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(6 * 3000, rounds.load());
}

} // namespace
