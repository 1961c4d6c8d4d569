// Processor feature test for the kernel choice: CPUID presence, SSE2, and AVX2 and AVX-512 with OS
// support.
#include "framework/cpu_features.h"

#include <atomic>

#include <cpuid.h>

namespace {

// The processor has CPUID when bit 21 (ID) of the flags register can be toggled. Every x86-64
// processor has it.
bool HasCpuid()
{
#if defined(__x86_64__)
    return true;
#elif defined(__i386__)
    unsigned long changed = 0, original = 0;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %0\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "popfl\n\t"
                     : "=&r"(changed), "=&r"(original)
                     :
                     : "cc");
    return ((changed ^ original) & 0x200000u) != 0;
#else
    return false;
#endif
}

// XCR0, the state components the OS saves; only read when CPUID says OSXSAVE.
unsigned long long ReadXcr0()
{
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

std::atomic<int> g_limit{int(kTopSimdLevel)};

} // namespace

unsigned DetectCpuFeatures()
{
    if (!HasCpuid())
        return 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned maxLeaf = eax;
    if (maxLeaf < 1)
        return 0;
    __cpuid(1, eax, ebx, ecx, edx);
    unsigned features = 0;
    if (edx & (1u << 26))
        features |= kCpuSSE2;
    const bool osxsave = (ecx & (1u << 27)) != 0, avx = (ecx & (1u << 28)) != 0;
    // AVX2 needs CPUID.7.0:EBX bit 5 and the OS saving XMM and YMM state (XCR0 bits 1 and 2).
    // AVX-512 F, BW and VL are EBX bits 16, 30 and 31, and need the opmask, the upper halves of
    // ZMM0-15 and ZMM16-31 saved too (XCR0 bits 5, 6 and 7).
    if ((features & kCpuSSE2) && osxsave && avx && maxLeaf >= 7) {
        const unsigned long long xcr0 = ReadXcr0();
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if ((xcr0 & 0x6) == 0x6 && (ebx & (1u << 5))) {
            features |= kCpuAVX2;
            const unsigned avx512 = 1u << 16 | 1u << 30 | 1u << 31;
            if ((xcr0 & 0xE6) == 0xE6 && (ebx & avx512) == avx512)
                features |= kCpuAVX512;
        }
    }
    return features;
}

unsigned CpuFeatures()
{
    static const unsigned features = DetectCpuFeatures();
    return features;
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Plain: return "plain";
    case SimdLevel::SSE2: return "SSE2";
    case SimdLevel::AVX2: return "AVX2";
    case SimdLevel::AVX512: return "AVX512";
    }
    return "?";
}

SimdLevel UsableSimdLevel(SimdLevel wanted)
{
    const unsigned features = CpuFeatures();
    if (wanted >= SimdLevel::AVX512 && (features & kCpuAVX512))
        return SimdLevel::AVX512;
    if (wanted >= SimdLevel::AVX2 && (features & kCpuAVX2))
        return SimdLevel::AVX2;
    if (wanted >= SimdLevel::SSE2 && (features & kCpuSSE2))
        return SimdLevel::SSE2;
    return SimdLevel::Plain;
}

const char* SimdLevelMissing(SimdLevel level)
{
    const unsigned features = CpuFeatures();
    switch (level) {
    case SimdLevel::Plain: return nullptr;
    case SimdLevel::SSE2: return features & kCpuSSE2 ? nullptr : "CPUID reports no SSE2";
    case SimdLevel::AVX2:
        return features & kCpuAVX2 ? nullptr : "CPUID reports no AVX2, or XGETBV no YMM state saved by the OS";
    case SimdLevel::AVX512:
        return features & kCpuAVX512 ? nullptr
                                     : "CPUID reports no AVX-512 F, BW and VL, or XGETBV no opmask and ZMM state "
                                       "saved by the OS";
    }
    return "unknown level";
}

SimdLevel KernelSimdLevel()
{
    return UsableSimdLevel(SimdLevel(g_limit.load(std::memory_order_relaxed)));
}

void SetKernelSimdLimit(SimdLevel limit)
{
    g_limit.store(int(limit), std::memory_order_relaxed);
}

void SetKernelsForcePlain(bool force)
{
    SetKernelSimdLimit(force ? SimdLevel::Plain : kTopSimdLevel);
}
