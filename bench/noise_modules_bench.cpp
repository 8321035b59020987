// The noise and physical-model modules beside Csound's opcodes of the same published algorithms
// (noise, pinkish, barmodel, dripwater, pluck), at 48000 Hz in blocks of 64 frames with 16
// instances per block on each side (Csound: 16 opcode lines in one instrument). The modules take
// no input; every case is reported net of "silence" on its own side (the loop or instrument with
// no module). Modules with a block function render through it; the `ours_one_sample` cases through
// the one-sample compute. sp_brown and sp_dust have no peer here and are reported alone.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ModuleContext.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_bar.h"
#include "Tonewright/Native/DSP/sp_drip.h"
#include "Tonewright/Native/DSP/sp_noise.h"
#include "Tonewright/Native/DSP/sp_pluck.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kInstances = 16;

struct Context : kxbench::ModuleContext {
    Context() : ModuleContext(kRate) {}
};

void report(benchmark::State& state, bool inMean = true) {
    kxbench::reportRealtimeFactor(state, kBlock * kInstances, kRate);
    kxbench::reportFrames(state, kBlock * kInstances);
    state.SetLabel(std::string("net of silence") + (inMean ? "" : "; not in mean"));
}

/// One instance's block of kBlock samples.
using Render = std::function<void(float* out)>;

void runOurs(benchmark::State& state, const std::function<Render(sp_data*, int)>& make, bool inMean = true) {
    Context c;
    std::vector<Render> renders;
    for (int k = 0; k < kInstances; ++k) renders.push_back(make(c.sp, k));
    std::vector<float> out(static_cast<std::size_t>(kBlock * kInstances));
    for (auto _ : state) {
        for (int k = 0; k < kInstances; ++k) renders[static_cast<std::size_t>(k)](&out[static_cast<std::size_t>(k * kBlock)]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, inMean);
}

/// Csound: the opcode line `line` once per instance with "#" replaced by the instance number.
void runCsound(benchmark::State& state, const std::string& line) {
    std::string body;
    if (line.empty()) {
        body = "a1 = 0\nout a1";
    } else {
        for (int k = 1; k <= kInstances; ++k) {
            std::string l = line;
            for (auto at = l.find('#'); at != std::string::npos; at = l.find('#')) l.replace(at, 1, std::to_string(k));
            body += l + "\n";
        }
        body += "out a1";
    }
    kxbench::CsoundPeer peer(body, kRate, kBlock);
    for (auto _ : state) {
        if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
        benchmark::DoNotOptimize(peer.output());
    }
    report(state);
}

template <class M>
std::shared_ptr<M> owned(int (*create)(M**), int (*destroy)(M**)) {
    M* p = nullptr;
    create(&p);
    return std::shared_ptr<M>(p, [destroy](M* q) { destroy(&q); });
}
#define KX_OWN(name) owned<sp_##name>(sp_##name##_create, sp_##name##_destroy)

/// A one-sample module rendered over the block with a zero input.
template <class M>
Render loop(sp_data* sp, std::shared_ptr<M> m, int (*compute)(sp_data*, M*, float*, float*)) {
    return [sp, m, compute](float* out) {
        float in = 0.0f;
        for (int i = 0; i < kBlock; ++i) compute(sp, m.get(), &in, &out[i]);
    };
}

/// A module rendered through its block function, without a trigger.
template <class M>
Render block(sp_data* sp, std::shared_ptr<M> m, int (*compute)(sp_data*, M*, const float*, float*, int)) {
    return [sp, m, compute](float* out) { compute(sp, m.get(), nullptr, out, kBlock); };
}

void BM_SilenceOurs(benchmark::State& state) {
    runOurs(state, [](sp_data*, int) { return Render([](float*) {}); });
}
void BM_SilenceCsound(benchmark::State& state) { runCsound(state, ""); }

void BM_NoiseOurs(benchmark::State& state) {
    runOurs(state, [](sp_data* sp, int) {
        auto m = KX_OWN(noise);
        sp_noise_init(sp, m.get());
        return loop(sp, m, sp_noise_compute);
    });
}
void BM_NoiseCsound(benchmark::State& state) { runCsound(state, "a# noise 1, 0"); }

void BM_PinkOurs(benchmark::State& state, bool oneSample) {
    runOurs(state, [oneSample](sp_data* sp, int) {
        auto m = KX_OWN(pinknoise);
        sp_pinknoise_init(sp, m.get());
        return oneSample ? loop(sp, m, sp_pinknoise_compute) : block(sp, m, sp_pinknoise_compute_block);
    }, !oneSample);
}
void BM_PinkCsound(benchmark::State& state) { runCsound(state, "a# pinkish 1, 0"); }

void BM_BrownOurs(benchmark::State& state) {
    runOurs(state, [](sp_data* sp, int) {
        auto m = KX_OWN(brown);
        sp_brown_init(sp, m.get());
        return loop(sp, m, sp_brown_compute);
    }, false);
}

void BM_DustOurs(benchmark::State& state) {
    runOurs(state, [](sp_data* sp, int) {
        auto m = KX_OWN(dust);
        sp_dust_init(sp, m.get());
        return loop(sp, m, sp_dust_compute);
    }, false);
}

void BM_BarOurs(benchmark::State& state) {
    runOurs(state, [](sp_data* sp, int) {
        auto m = KX_OWN(bar);
        sp_bar_init(sp, m.get(), 3.0f, 0.0001f);
        m->scan_freq = 0.25f;
        return loop(sp, m, sp_bar_compute);
    });
}
void BM_BarCsound(benchmark::State& state) {
    runCsound(state, "a# barmodel 1, 1, 3, 0.0001, 0.25, 3, 0.2, 500, 0.05");
}

/// The decay time is long enough for the energy to last the whole run on both sides.
void BM_DripOurs(benchmark::State& state, bool oneSample) {
    runOurs(state, [oneSample](sp_data* sp, int) {
        auto m = KX_OWN(drip);
        sp_drip_init(sp, m.get(), 10000.0f);
        return oneSample ? loop(sp, m, sp_drip_compute) : block(sp, m, sp_drip_compute_block);
    }, !oneSample);
}
void BM_DripCsound(benchmark::State& state) { runCsound(state, "a# dripwater 0.3, 10000, 10, 0.2, 0, 450, 600, 720"); }

/// Plucked once at the start (the string computes whether or not it still sounds); Csound's
/// pluck with a random initial table and simple averaging.
void BM_PluckOurs(benchmark::State& state, bool oneSample) {
    runOurs(state, [oneSample](sp_data* sp, int k) {
        auto m = KX_OWN(pluck);
        sp_pluck_init(sp, m.get(), 110.0f + float(k));
        float one = 1.0f, y = 0.0f;
        sp_pluck_compute(sp, m.get(), &one, &y);
        return oneSample ? loop(sp, m, sp_pluck_compute) : block(sp, m, sp_pluck_compute_block);
    }, !oneSample);
}
void BM_PluckCsound(benchmark::State& state) { runCsound(state, "a# pluck 0.5, 110 + #, 110 + #, 0, 1"); }

} // namespace

BENCHMARK(BM_SilenceOurs)->Name("silence/ours");
BENCHMARK(BM_SilenceCsound)->Name("silence/csound");
BENCHMARK(BM_NoiseOurs)->Name("noise/ours");
BENCHMARK(BM_NoiseCsound)->Name("noise/csound");
BENCHMARK_CAPTURE(BM_PinkOurs, block, false)->Name("pinknoise/ours");
BENCHMARK_CAPTURE(BM_PinkOurs, one, true)->Name("pinknoise/ours_one_sample");
BENCHMARK(BM_PinkCsound)->Name("pinknoise/csound");
BENCHMARK(BM_BrownOurs)->Name("brown/ours");
BENCHMARK(BM_DustOurs)->Name("dust/ours");
BENCHMARK(BM_BarOurs)->Name("bar/ours");
BENCHMARK(BM_BarCsound)->Name("bar/csound");
BENCHMARK_CAPTURE(BM_DripOurs, block, false)->Name("drip/ours");
BENCHMARK_CAPTURE(BM_DripOurs, one, true)->Name("drip/ours_one_sample");
BENCHMARK(BM_DripCsound)->Name("drip/csound");
BENCHMARK_CAPTURE(BM_PluckOurs, block, false)->Name("pluck/ours");
BENCHMARK_CAPTURE(BM_PluckOurs, one, true)->Name("pluck/ours_one_sample");
BENCHMARK(BM_PluckCsound)->Name("pluck/csound");
