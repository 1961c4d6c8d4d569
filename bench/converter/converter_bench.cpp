// Each converter at 640x480 and 1920x1080 in pixels per second (items_per_second), followed by
// memcpy of its output bytes and, where it has one, the matching libyuv conversion on the same
// source bytes: <pair>/ours, <pair>/libyuv, <pair>/memcpy.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "converter/video_converter.h"

namespace {

enum class Out { YUYV, I420 };

struct Pair {
    const char* name;
    int bpp;
    Out out;
    std::function<std::unique_ptr<CVideoConverter>(int, int)> make;
    // libyuv's conversion of the same layout (src, dst, w, h), or empty.
    std::function<void(const std::uint8_t*, std::uint8_t*, int, int)> libyuv;
};

template <class C>
std::unique_ptr<CVideoConverter> MakeConv(int w, int h)
{
    return std::make_unique<C>(w, h);
}

using I420Fn = int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, int, int);

template <I420Fn F, int kBpp>
void LibyuvI420(const std::uint8_t* src, std::uint8_t* dst, int w, int h)
{
    const int n = w * h;
    F(src, w * kBpp, dst, w, dst + n, w / 2, dst + n + n / 4, w / 2, w, h);
}

void LibyuvYUY2(const std::uint8_t* src, std::uint8_t* dst, int w, int h)
{
    libyuv::ARGBToYUY2(src, w * 4, dst, w * 2, w, h);
}

const std::vector<Pair>& Pairs()
{
    static const std::vector<Pair> pairs = {
        {"RGB24toYUYV", 3, Out::YUYV, MakeConv<ConvRGB24toYUYV_FixP>, {}},
        {"RGB32toYUYV", 4, Out::YUYV, MakeConv<ConvRGB32toYUYV_FixP>, LibyuvYUY2},
        {"RGB555toYUYV", 2, Out::YUYV, MakeConv<ConvRGB555toYUYV_FixP>, {}},
        {"RGB565toYUYV", 2, Out::YUYV, MakeConv<ConvRGB565toYUYV_FixP>, {}},
        {"RGB24toI420", 3, Out::I420, MakeConv<ConvRGB24toYUV420FixP>, LibyuvI420<libyuv::RGB24ToI420, 3>},
        {"RGB32toI420", 4, Out::I420, MakeConv<ConvRGB32toYUV420FixP>, LibyuvI420<libyuv::ARGBToI420, 4>},
        {"RGB555toI420", 2, Out::I420, MakeConv<ConvRGB555toYUV420FixP>, LibyuvI420<libyuv::ARGB1555ToI420, 2>},
        {"RGB565toI420", 2, Out::I420, MakeConv<ConvRGB565toYUV420FixP>, LibyuvI420<libyuv::RGB565ToI420, 2>},
    };
    return pairs;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v)
        b = std::uint8_t(rng());
    return v;
}

std::size_t OutBytes(Out out, int w, int h)
{
    return out == Out::YUYV ? std::size_t(2) * w * h : std::size_t(w) * h * 3 / 2;
}

void Finish(benchmark::State& state, int w, int h)
{
    state.SetItemsProcessed(state.iterations() * std::int64_t(w) * h);
}

void Ours(benchmark::State& state, const Pair& p, int w, int h)
{
    const auto src = RandomBytes(std::size_t(w) * h * p.bpp);
    std::vector<std::uint8_t> dst(OutBytes(p.out, w, h));
    auto conv = p.make(w, h);
    for (auto _ : state) {
        conv->Convert(src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, w, h);
}

void Libyuv(benchmark::State& state, const Pair& p, int w, int h)
{
    const auto src = RandomBytes(std::size_t(w) * h * p.bpp);
    std::vector<std::uint8_t> dst(OutBytes(p.out, w, h));
    for (auto _ : state) {
        p.libyuv(src.data(), dst.data(), w, h);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, w, h);
}

void Memcpy(benchmark::State& state, const Pair& p, int w, int h)
{
    const auto src = RandomBytes(OutBytes(p.out, w, h));
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, w, h);
}

} // namespace

int main(int argc, char** argv)
{
    const int sizes[][2] = {{640, 480}, {1920, 1080}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        const std::string size = "/" + std::to_string(w) + "x" + std::to_string(h);
        for (const Pair& p : Pairs()) {
            benchmark::RegisterBenchmark((std::string(p.name) + "/ours" + size).c_str(), Ours, p, w, h);
            if (p.libyuv)
                benchmark::RegisterBenchmark((std::string(p.name) + "/libyuv" + size).c_str(), Libyuv, p, w, h);
            benchmark::RegisterBenchmark((std::string(p.name) + "/memcpy" + size).c_str(), Memcpy, p, w, h);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
