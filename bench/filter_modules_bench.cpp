// The filter, dynamics and distortion modules on 512-frame blocks at 44100 Hz, each fed a block of
// white noise. Pairs "<case>/ours" and "<case>/csound" render the same published algorithm
// through Csound's opcode at the same rate and block size; "input" is the noise source alone on
// both sides. The other cases give our nanoseconds per sample ("s_per_sample").

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_bitcrush.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_dist.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_tone.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

/// Noise in -0.5 ... 0.5 from a 32-bit linear congruential generator.
class Noise {
public:
    void fill(float* block) {
        for (int i = 0; i < kBlock; ++i) {
            state_ = state_ * 1664525u + 1013904223u;
            block[i] = float(state_ >> 8) * (1.0f / 16777216.0f) - 0.5f;
        }
    }

private:
    std::uint32_t state_ = 1;
};

void report(benchmark::State& state) {
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    kxbench::reportFrames(state, kBlock);
    state.counters["s_per_sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// Renders blocks of noise through `setup`'s module; Module is the record, the functions its
/// create, init, compute and destroy.
template <class Module, int (*Create)(Module**), int (*Init)(sp_data*, Module*),
          int (*Compute)(sp_data*, Module*, float*, float*), int (*Destroy)(Module**)>
void runModule(benchmark::State& state, void (*setup)(Module*)) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = kRate;
    Module* m = nullptr;
    Create(&m);
    Init(sp, m);
    if (setup) setup(m);
    Noise noise;
    std::vector<float> in(kBlock), out(kBlock);
    for (auto _ : state) {
        noise.fill(in.data());
        for (int i = 0; i < kBlock; ++i) Compute(sp, m, &in[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Destroy(&m);
    sp_destroy(&sp);
    report(state);
}

void runCsound(benchmark::State& state, const std::string& opcodeLine) {
    kxbench::CsoundPeer peer("a1 rand 0.5\n" + opcodeLine + "\nout a2", kRate, kBlock);
    for (auto _ : state) {
        if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
        benchmark::DoNotOptimize(peer.output());
    }
    report(state);
}

// Noise alone, on both sides.
void BM_InputOurs(benchmark::State& state) {
    Noise noise;
    std::vector<float> in(kBlock);
    for (auto _ : state) {
        noise.fill(in.data());
        benchmark::DoNotOptimize(in.data());
        benchmark::ClobberMemory();
    }
    report(state);
}
void BM_InputCsound(benchmark::State& state) { runCsound(state, "a2 = a1"); }

void moogSetup(sp_moogladder* m) {
    m->freq = 1000;
    m->res = 0.4f;
}
void bpSetup(sp_butbp* m) {
    m->freq = 2000;
    m->bw = 100;
}

void BM_MoogOurs(benchmark::State& state) {
    runModule<sp_moogladder, sp_moogladder_create, sp_moogladder_init, sp_moogladder_compute,
              sp_moogladder_destroy>(state, moogSetup);
}
void BM_MoogCsound(benchmark::State& state) { runCsound(state, "a2 moogladder a1, 1000, 0.4"); }

void BM_ButLpOurs(benchmark::State& state) {
    runModule<sp_butlp, sp_butlp_create, sp_butlp_init, sp_butlp_compute, sp_butlp_destroy>(state, nullptr);
}
void BM_ButLpCsound(benchmark::State& state) { runCsound(state, "a2 butterlp a1, 1000"); }

void BM_ButBpOurs(benchmark::State& state) {
    runModule<sp_butbp, sp_butbp_create, sp_butbp_init, sp_butbp_compute, sp_butbp_destroy>(state, bpSetup);
}
void BM_ButBpCsound(benchmark::State& state) { runCsound(state, "a2 butterbp a1, 2000, 100"); }

void BM_ToneOurs(benchmark::State& state) {
    runModule<sp_tone, sp_tone_create, sp_tone_init, sp_tone_compute, sp_tone_destroy>(state, nullptr);
}
void BM_ToneCsound(benchmark::State& state) { runCsound(state, "a2 tone a1, 1000"); }

void BM_DcBlockOurs(benchmark::State& state) {
    runModule<sp_dcblock, sp_dcblock_create, sp_dcblock_init, sp_dcblock_compute, sp_dcblock_destroy>(state,
                                                                                                        nullptr);
}
// dcblock2 is Csound's higher-order DC blocker; dcblock its first-order one, the same algorithm.
void BM_DcBlockCsound(benchmark::State& state) { runCsound(state, "a2 dcblock2 a1"); }
void BM_DcBlockCsoundFirstOrder(benchmark::State& state) { runCsound(state, "a2 dcblock a1, 0.99"); }

void BM_ButHp(benchmark::State& state) {
    runModule<sp_buthp, sp_buthp_create, sp_buthp_init, sp_buthp_compute, sp_buthp_destroy>(state, nullptr);
}
void BM_ButBr(benchmark::State& state) {
    runModule<sp_butbr, sp_butbr_create, sp_butbr_init, sp_butbr_compute, sp_butbr_destroy>(state, nullptr);
}
void BM_Dist(benchmark::State& state) {
    runModule<sp_dist, sp_dist_create, sp_dist_init, sp_dist_compute, sp_dist_destroy>(state, nullptr);
}
void BM_Bitcrush(benchmark::State& state) {
    runModule<sp_bitcrush, sp_bitcrush_create, sp_bitcrush_init, sp_bitcrush_compute, sp_bitcrush_destroy>(state,
                                                                                                             nullptr);
}

} // namespace

BENCHMARK(BM_InputOurs)->Name("input/ours");
BENCHMARK(BM_InputCsound)->Name("input/csound");
BENCHMARK(BM_MoogOurs)->Name("moogladder/ours");
BENCHMARK(BM_MoogCsound)->Name("moogladder/csound");
BENCHMARK(BM_ButLpOurs)->Name("butterworth_lowpass/ours");
BENCHMARK(BM_ButLpCsound)->Name("butterworth_lowpass/csound");
BENCHMARK(BM_ButBpOurs)->Name("butterworth_bandpass/ours");
BENCHMARK(BM_ButBpCsound)->Name("butterworth_bandpass/csound");
BENCHMARK(BM_ToneOurs)->Name("tone/ours");
BENCHMARK(BM_ToneCsound)->Name("tone/csound");
BENCHMARK(BM_DcBlockOurs)->Name("dcblock/ours");
BENCHMARK(BM_DcBlockCsound)->Name("dcblock/csound");
BENCHMARK(BM_DcBlockCsoundFirstOrder)->Name("dcblock/csound_first_order");
BENCHMARK(BM_ButHp)->Name("butterworth_highpass");
BENCHMARK(BM_ButBr)->Name("butterworth_bandreject");
BENCHMARK(BM_Dist)->Name("distortion");
BENCHMARK(BM_Bitcrush)->Name("bitcrush");
