// The spectral and grain modules beside Csound's opcodes of the same published algorithms
// (mincer, paulstretch, fof, fog), at 48 kHz in 256-frame blocks.
//
// The modules read tables, not an input: both sides get the same tables (65536 entries of a
// harmonic tone for the vocoder, the stretch and fog; a 4096-entry sine and a 1024-entry rise for
// the grains) and the same fields. Every iteration also runs the same block loop without the
// module (ours: a block of zeros written; Csound: a second instance whose instrument plays
// silence), timed alternately with the module's loop; "net_ns_per_sample" is the mean over the
// iterations of the difference, per sample (PeerRatio.cpp pairs those): a mean, because the
// vocoder's and the stretch's cost lies in one block per hop, which a median would leave out.
// Those two also give the costliest block: "worst_block_us" (the largest block time, preemptions
// included) and "p99_block_us", gross of the baseline; a block at 48 kHz lasts 5333 us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ModuleContext.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_fof.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_mincer.h"
#include "Tonewright/Native/DSP/sp_paulstretch.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
/// The sound table: a power of two, as Csound's fog requires (about 1.4 s at 48 kHz).
constexpr int kSoundLength = 65536;
constexpr double kTwoPi = 6.283185307179586;

/// Runs `work` and `baseline` alternately; reports the mean difference per sample and, with
/// `bursts`, the largest and the 99th-percentile time of `work` alone.
void runPaired(benchmark::State& state, const std::function<void()>& work, const std::function<void()>& baseline,
               bool bursts) {
    kxbench::runPaired(state, kBlock, work, baseline, {true, bursts});
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    kxbench::reportFrames(state, kBlock);
}

struct Context : kxbench::ModuleContext {
    Context() : ModuleContext(kRate) {}
};

/// 220 Hz with partials 1, 1/2, 1/3 over the sound table's length.
std::vector<float> tone() {
    std::vector<float> v(kSoundLength);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / kRate;
        v[i] = float(0.5 * std::sin(kTwoPi * 220 * t) + 0.25 * std::sin(kTwoPi * 440 * t) +
                     0.166 * std::sin(kTwoPi * 660 * t));
    }
    return v;
}

std::vector<float> sigmoidRise(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(0.5 - 0.5 * std::cos(kTwoPi * 0.5 * double(i) / double(n)));
    return v;
}

/// Our tables: the tone, a 4096-entry sine and a 1024-entry rise, each with its guard entry.
struct Tables {
    sp_ftbl* sound = nullptr;
    sp_ftbl* sine = nullptr;
    sp_ftbl* rise = nullptr;
    explicit Tables(sp_data* sp) {
        const std::vector<float> t = tone();
        sp_ftbl_create(sp, &sound, t.size());
        std::copy(t.begin(), t.end(), sound->table);
        sound->table[t.size()] = t[0];
        sp_ftbl_create(sp, &sine, 4096);
        sp_gen_sine(sp, sine);
        sine->table[4096] = 0;
        const std::vector<float> r = sigmoidRise(1024);
        sp_ftbl_create(sp, &rise, 1024);
        std::copy(r.begin(), r.end(), rise->table);
        rise->table[1024] = 1;
    }
    ~Tables() {
        sp_ftbl_destroy(&sound);
        sp_ftbl_destroy(&sine);
        sp_ftbl_destroy(&rise);
    }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
};

/// Csound's tables: the sine through GEN10; the tone and the rise written by the instrument's
/// init pass (kFill) from the same formulas, so both sides read the same numbers.
std::string csoundTables() {
    return "gisound ftgen 0, 0, " + std::to_string(kSoundLength) + ", 10, 0\n"
           "gisine ftgen 0, 0, 4096, 10, 1\n"
           "girise ftgen 0, 0, 1024, 10, 0\n";
}

const std::string kFill = "ii = 0\n"
                    "fill:\n"
                    "it = ii / sr\n"
                    "tablew 0.5 * sin(2 * $M_PI * 220 * it) + 0.25 * sin(2 * $M_PI * 440 * it) + "
                    "0.166 * sin(2 * $M_PI * 660 * it), ii, gisound\n"
                    "ii += 1\n"
                    "if ii < " + std::to_string(kSoundLength) + " igoto fill\n"
                    "ir = 0\n"
                    "rise:\n"
                    "tablew 0.5 - 0.5 * cos($M_PI * ir / 1024), ir, girise\n"
                    "ir += 1\n"
                    "if ir < 1024 igoto rise\n";

void oursVersusSilence(benchmark::State& state, const std::function<void(float*)>& renderBlock, bool bursts) {
    std::vector<float> out(kBlock), zeros(kBlock);
    runPaired(
        state,
        [&] {
            renderBlock(out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        },
        [&] {
            for (int i = 0; i < kBlock; ++i) zeros[std::size_t(i)] = 0.0f;
            benchmark::DoNotOptimize(zeros.data());
            benchmark::ClobberMemory();
        },
        bursts);
}

void csoundVersusSilence(benchmark::State& state, const std::string& body, bool bursts) {
    kxbench::CsoundPeer peer(csoundTables() + kFill + body, kRate, kBlock);
    kxbench::CsoundPeer silence("a1 = 0\nout a1", kRate, kBlock);
    runPaired(
        state, [&] { benchmark::DoNotOptimize(peer.renderBlock()); },
        [&] { benchmark::DoNotOptimize(silence.renderBlock()); }, bursts);
}

// ---- sp_mincer: N = 2048, time moving at half speed through the second of tone ----

void BM_MincerOurs(benchmark::State& state) {
    Context c;
    Tables t(c.sp);
    sp_mincer* m = nullptr;
    sp_mincer_create(&m);
    sp_mincer_init(c.sp, m, t.sound, 2048);
    m->pitch = 1.25f;
    double time = 0;
    oursVersusSilence(state, [&](float* out) {
        m->time = float(time);
        time = std::fmod(time + 0.5 * kBlock / kRate, 1.0);
        for (int i = 0; i < kBlock; ++i) sp_mincer_compute(c.sp, m, nullptr, &out[i]);
    }, true);
    sp_mincer_destroy(&m);
}
void BM_MincerCsound(benchmark::State& state) {
    csoundVersusSilence(state, "atime phasor 0.5\na1 mincer atime, 1, 1.25, gisound, 1, 2048, 4\nout a1",
                        true);
}

// ---- sp_paulstretch: a 0.2 s window, stretch 4 ----

void BM_PaulstretchOurs(benchmark::State& state) {
    Context c;
    Tables t(c.sp);
    sp_paulstretch* p = nullptr;
    sp_paulstretch_create(&p);
    sp_paulstretch_init(c.sp, p, t.sound, 0.2f, 4.0f);
    oursVersusSilence(state, [&](float* out) {
        for (int i = 0; i < kBlock; ++i) sp_paulstretch_compute(c.sp, p, nullptr, &out[i]);
    }, true);
    sp_paulstretch_destroy(&p);
}
void BM_PaulstretchCsound(benchmark::State& state) {
    csoundVersusSilence(state, "a1 paulstretch 4, 0.2, gisound\nout a1", true);
}

// ---- sp_fof: 200 Hz fundamental, formant 600 Hz, grains of 0.02 s (four at a time) ----

/// Through the block function, or (oneSample) the one-sample compute.
void BM_FofOurs(benchmark::State& state, bool oneSample) {
    Context c;
    Tables t(c.sp);
    sp_fof* f = nullptr;
    sp_fof_create(&f);
    sp_fof_init(c.sp, f, t.sine, t.rise, 100, 0.0f);
    f->fundamental = 200;
    f->formant = 600;
    oursVersusSilence(state, [&](float* out) {
        if (oneSample) {
            for (int i = 0; i < kBlock; ++i) sp_fof_compute(c.sp, f, nullptr, &out[i]);
        } else {
            sp_fof_compute_block(c.sp, f, nullptr, out, kBlock);
        }
    }, false);
    if (oneSample) state.SetLabel("one-sample compute; not in mean");
    sp_fof_destroy(&f);
}
void BM_FofCsound(benchmark::State& state) {
    csoundVersusSilence(state, "a1 fof 0.5, 200, 600, 0, 50, 0.003, 0.02, 0.0007, 100, gisine, girise, 1000000\nout a1",
                        false);
}

// ---- sp_fog: 80 grains per second of 0.1 s from the tone's middle (eight at a time) ----

/// Through the block function, or (oneSample) the one-sample compute.
void BM_FogOurs(benchmark::State& state, bool oneSample) {
    Context c;
    Tables t(c.sp);
    sp_fog* f = nullptr;
    sp_fog_create(&f);
    sp_fog_init(c.sp, f, t.sound, t.rise, 100, 0.0f);
    f->start_fraction = 0.5f;
    oursVersusSilence(state, [&](float* out) {
        if (oneSample) {
            for (int i = 0; i < kBlock; ++i) sp_fog_compute(c.sp, f, nullptr, &out[i]);
        } else {
            sp_fog_compute_block(c.sp, f, nullptr, out, kBlock);
        }
    }, false);
    if (oneSample) state.SetLabel("one-sample compute; not in mean");
    sp_fog_destroy(&f);
}
void BM_FogCsound(benchmark::State& state) {
    csoundVersusSilence(state,
                        "aspd init 0.5\na1 fog 0.5, 80, 1, aspd, 0, 50, 0.01, 0.1, 0.07, 100, gisound, girise, "
                        "1000000\nout a1",
                        false);
}

} // namespace

BENCHMARK(BM_MincerOurs)->Name("mincer_2048/ours");
BENCHMARK(BM_MincerCsound)->Name("mincer_2048/csound");
BENCHMARK(BM_PaulstretchOurs)->Name("paulstretch_0.2s/ours");
BENCHMARK(BM_PaulstretchCsound)->Name("paulstretch_0.2s/csound");
BENCHMARK_CAPTURE(BM_FofOurs, block, false)->Name("fof/ours");
BENCHMARK_CAPTURE(BM_FofOurs, one, true)->Name("fof/ours_one_sample");
BENCHMARK(BM_FofCsound)->Name("fof/csound");
BENCHMARK_CAPTURE(BM_FogOurs, block, false)->Name("fog/ours");
BENCHMARK_CAPTURE(BM_FogOurs, one, true)->Name("fog/ours_one_sample");
BENCHMARK(BM_FogCsound)->Name("fog/csound");
