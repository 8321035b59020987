// The oscillator and envelope modules the instrument plays, 512 frames per iteration at
// 44100 Hz, beside Csound's matching opcodes (vco2, oscili, madsr) at the same rate and block
// size; the morphing oscillator on its own.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"

namespace {

constexpr int kFrames = 512;
constexpr int kSampleRate = 44100;

/// A context at the benchmark's rate, freed with the scope.
struct Context {
    sp_data* sp = nullptr;
    Context() {
        sp_create(&sp);
        sp->sampleRate = kSampleRate;
    }
    ~Context() { sp_destroy(&sp); }
};

void report(benchmark::State& state) {
    kxbench::reportRealtimeFactor(state, kFrames, kSampleRate);
    kxbench::reportFrames(state, kFrames);
}

/// Runs `compute(out)` for every frame of each iteration.
template <class Compute>
void runOurs(benchmark::State& state, Compute compute) {
    std::vector<float> out(kFrames);
    for (auto _ : state) {
        for (float& v : out) compute(&v);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void runCsound(benchmark::State& state, const char* body) {
    kxbench::CsoundPeer peer(body, kSampleRate, kFrames);
    for (auto _ : state) {
        if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
        benchmark::DoNotOptimize(peer.output());
    }
    report(state);
}

void BM_BlSquareOurs(benchmark::State& state) {
    Context c;
    sp_blsquare* square = nullptr;
    sp_blsquare_create(&square);
    sp_blsquare_init(c.sp, square);
    *square->amp = 0.5f;
    runOurs(state, [&](float* out) { sp_blsquare_compute(c.sp, square, nullptr, out); });
    sp_blsquare_destroy(&square);
}

void BM_BlSquareCsound(benchmark::State& state) { runCsound(state, "a1 vco2 0.5, 440, 2, 0.5\nout a1"); }

void BM_OscOurs(benchmark::State& state) {
    Context c;
    sp_ftbl* sine = nullptr;
    sp_ftbl_create(c.sp, &sine, 4096);
    sp_gen_sine(c.sp, sine);
    sp_osc* osc = nullptr;
    sp_osc_create(&osc);
    sp_osc_init(c.sp, osc, sine, 0);
    osc->amp = 0.5f;
    runOurs(state, [&](float* out) { sp_osc_compute(c.sp, osc, nullptr, out); });
    sp_osc_destroy(&osc);
    sp_ftbl_destroy(&sine);
}

void BM_OscCsound(benchmark::State& state) {
    runCsound(state, "itab ftgen 0, 0, 4096, 10, 1\na1 oscili 0.5, 440, itab\nout a1");
}

void BM_AdsrOurs(benchmark::State& state) {
    Context c;
    sp_adsr* adsr = nullptr;
    sp_adsr_create(&adsr);
    sp_adsr_init(c.sp, adsr);
    float gate = 1;
    runOurs(state, [&](float* out) { sp_adsr_compute(c.sp, adsr, &gate, out); });
    sp_adsr_destroy(&adsr);
}

void BM_AdsrCsound(benchmark::State& state) { runCsound(state, "a1 madsr 0.1, 0.1, 0.5, 0.3\nout a1"); }

void BM_OscMorph(benchmark::State& state) {
    Context c;
    std::array<sp_ftbl*, 4> tables{};
    const char* shapes[] = {"1", "1 0.5", "1 0.5 0.33", "1 0.5 0.33 0.25"};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        sp_ftbl_create(c.sp, &tables[i], 4096);
        sp_gen_sinesum(c.sp, tables[i], shapes[i]);
    }
    sp_oscmorph* morph = nullptr;
    sp_oscmorph_create(&morph);
    sp_oscmorph_init(c.sp, morph, tables.data(), static_cast<int>(tables.size()), 0);
    morph->position = 0.37f;
    runOurs(state, [&](float* out) { sp_oscmorph_compute(c.sp, morph, nullptr, out); });
    sp_oscmorph_destroy(&morph);
    for (sp_ftbl*& t : tables) sp_ftbl_destroy(&t);
}

} // namespace

BENCHMARK(BM_BlSquareOurs)->Name("blsquare/ours");
BENCHMARK(BM_BlSquareCsound)->Name("blsquare/csound");
BENCHMARK(BM_OscOurs)->Name("osc/ours");
BENCHMARK(BM_OscCsound)->Name("osc/csound");
BENCHMARK(BM_AdsrOurs)->Name("adsr/ours");
BENCHMARK(BM_AdsrCsound)->Name("adsr/csound");
BENCHMARK(BM_OscMorph)->Name("oscmorph/ours");
