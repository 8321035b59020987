// The vocal tract module and its wrapper, in 256-frame blocks: net nanoseconds per sample, the
// real-time factor and the worst block (the module renders 512 samples at once, so every second
// block carries the whole cost).

#include <benchmark/benchmark.h>

#include <vector>

#include "BenchSupport.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_voc.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;

void BM_Voc(benchmark::State& state) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp_voc* voc = nullptr;
    sp_voc_create(&voc);
    sp_voc_init(sp, voc);
    std::vector<float> out(kBlock);
    const auto work = [&] {
        for (float& y : out) sp_voc_compute(sp, voc, &y);
        benchmark::DoNotOptimize(out.data());
    };
    const auto baseline = [&] {
        for (float& y : out) y = 0;
        benchmark::DoNotOptimize(out.data());
    };
    kxbench::runPaired(state, kBlock, work, baseline, {.meanNet = true, .blockTimes = true});
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    kxbench::reportFrames(state, kBlock);
    sp_voc_destroy(&voc);
    sp_destroy(&sp);
}
BENCHMARK(BM_Voc);

void BM_VocWrapper(benchmark::State& state) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp_vocwrapper* w = nullptr;
    sp_vocwrapper_create(&w);
    sp_vocwrapper_init(sp, w);
    w->nasality = 0.3f;
    w->tongue_position = 0.4f;
    std::vector<float> out(kBlock);
    float in = 0;
    const auto work = [&] {
        for (float& y : out) sp_vocwrapper_compute(sp, w, &in, &y);
        benchmark::DoNotOptimize(out.data());
    };
    const auto baseline = [&] {
        for (float& y : out) y = 0;
        benchmark::DoNotOptimize(out.data());
    };
    kxbench::runPaired(state, kBlock, work, baseline, {.meanNet = true, .blockTimes = true});
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    kxbench::reportFrames(state, kBlock);
    sp_vocwrapper_destroy(&w);
    sp_destroy(&sp);
}
BENCHMARK(BM_VocWrapper);

} // namespace
