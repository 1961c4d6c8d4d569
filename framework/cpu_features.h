// The processor features that every pixel kernel chooses its SIMD variant by, read once, and the
// switch that caps the choice so that one test or benchmark program runs every variant. No Windows
// dependency: built natively too.
#pragma once

enum CpuFeature : unsigned {
    kCpuSSE2 = 1u << 0,
    kCpuAVX2 = 1u << 1, // AVX2 instructions and the OS saving YMM state
};

// Runs CPUID (after checking that the processor has it) and returns the kCpu* bits.
unsigned DetectCpuFeatures();
// The bits of the first call, detected once and kept; every kernel choice reads them.
unsigned CpuFeatures();

enum class SimdLevel { Plain, SSE2, AVX2 };
// `wanted` lowered to what the processor allows.
SimdLevel UsableSimdLevel(SimdLevel wanted);
// The best variant the processor allows, capped by the switch below: what a new kernel picks.
SimdLevel KernelSimdLevel();
// Test switches: cap KernelSimdLevel(). The default is no cap; force plain sets the cap to
// SimdLevel::Plain, and false lifts it.
void SetKernelSimdLimit(SimdLevel limit);
void SetKernelsForcePlain(bool force);
