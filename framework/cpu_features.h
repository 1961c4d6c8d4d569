// The processor features that every pixel kernel chooses its SIMD variant by, read once, and the
// switch that caps the choice so that one test or benchmark program runs every variant. No Windows
// dependency: built natively too.
#pragma once

enum CpuFeature : unsigned {
    kCpuSSE2 = 1u << 0,
    kCpuAVX2 = 1u << 1,   // AVX2 instructions and the OS saving YMM state
    kCpuAVX512 = 1u << 2, // AVX-512 F, BW and VL and the OS saving opmask and ZMM state
};

// Runs CPUID (after checking that the processor has it) and returns the kCpu* bits.
unsigned DetectCpuFeatures();
// The bits of the first call, detected once and kept; every kernel choice reads them.
unsigned CpuFeatures();

enum class SimdLevel { Plain, SSE2, AVX2, AVX512 };
constexpr int kSimdLevels = 4;
constexpr SimdLevel kTopSimdLevel = SimdLevel::AVX512;
// "plain", "SSE2", "AVX2", "AVX512".
const char* SimdLevelName(SimdLevel level);
// `wanted` lowered to what the processor allows.
SimdLevel UsableSimdLevel(SimdLevel wanted);
// Null when the processor runs `level`, else why not (for the tests that skip it).
const char* SimdLevelMissing(SimdLevel level);
// The best variant the processor allows, capped by the switch below: what a new kernel picks.
SimdLevel KernelSimdLevel();
// Test switches: cap KernelSimdLevel(). The default is no cap; force plain sets the cap to
// SimdLevel::Plain, and false lifts it.
void SetKernelSimdLimit(SimdLevel limit);
void SetKernelsForcePlain(bool force);
