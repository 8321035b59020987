// The filter, equaliser, resonator, balance, clipper and Hilbert modules beside Csound's opcodes
// of the same published algorithms: 48 kHz, 64-frame blocks, one instance and kMany instances.
//
// Both sides filter the same precomputed noise, a block at a time: ours through the module's
// block function, Csound through `in`, its host-filled input buffer. Each instance's output is
// added into one mix on both sides (Csound: `out`). Every iteration also runs the same loop
// without the filters (ours: the mix adds the input; Csound: a second instance of Csound whose
// instrument is `out` of the input), timed alternately with the filtered loop, so that the load
// of a shared machine falls on both alike; "net_ns_per_sample" is the median over the iterations
// of the difference, per sample per instance, and the report's table pairs those figures
// (PeerRatio.cpp; its "gross" columns are CPU time per sample of both loops together).
// realtime_factor: seconds of audio per second of the filters' net time, all instances together.
//
// KX_FILTER_BENCH_PER_SAMPLE=1 in the environment makes our side call the one-sample computes
// instead of the block functions (the figures before the block path).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_bal.h"
#include "Tonewright/Native/DSP/sp_butter.h"
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_dcblock.h"
#include "Tonewright/Native/DSP/sp_diode.h"
#include "Tonewright/Native/DSP/sp_eqfil.h"
#include "Tonewright/Native/DSP/sp_fofilt.h"
#include "Tonewright/Native/DSP/sp_hilbert.h"
#include "Tonewright/Native/DSP/sp_lpf18.h"
#include "Tonewright/Native/DSP/sp_mode.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_pareq.h"
#include "Tonewright/Native/DSP/sp_reson.h"
#include "Tonewright/Native/DSP/sp_streson.h"
#include "Tonewright/Native/DSP/sp_tbvcf.h"
#include "Tonewright/Native/DSP/sp_tone.h"
#include "Tonewright/Native/DSP/sp_wpkorg35.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kMany = 32;
constexpr int kNoiseBlocks = 750; // one second

/// One second of white noise in ±0.5, shared by both sides.
const std::vector<float>& noise() {
    static const std::vector<float> samples = kxbench::whiteNoise(std::size_t(kNoiseBlocks) * kBlock);
    return samples;
}

/// The next block of the noise, round and round.
class NoiseBlocks : public kxbench::BlockCycler {
public:
    NoiseBlocks() : BlockCycler(noise(), kBlock) {}
};

bool perSample() {
    const char* value = std::getenv("KX_FILTER_BENCH_PER_SAMPLE");
    return value != nullptr && std::string(value) == "1";
}

/// Runs `filtered` and `baseline` alternately and reports their net time per sample per instance.
template <class Filtered, class Baseline>
void runPaired(benchmark::State& state, int instances, Filtered filtered, Baseline baseline, const std::string& note) {
    const double netPerBlock = kxbench::runPaired(state, double(kBlock) * instances, filtered, baseline);
    state.counters["realtime_factor"] = netPerBlock > 0 ? (double(kBlock) / kRate) / (netPerBlock * 1e-9) : 0.0;
    kxbench::reportFrames(state, double(kBlock) * instances);
    if (!note.empty()) state.SetLabel(note);
}

/// Our loop without filters: the input added into the mix once per instance.
struct OursBaseline {
    int instances;
    const float* const* in;
    std::vector<float>* mix;
    void operator()() const {
        for (float& v : *mix) v = 0;
        for (int k = 0; k < instances; ++k) {
            benchmark::DoNotOptimize(*in);
            for (int i = 0; i < kBlock; ++i) (*mix)[std::size_t(i)] += (*in)[i];
        }
        benchmark::DoNotOptimize(mix->data());
        benchmark::ClobberMemory();
    }
};

/// A module's block function, or its one-sample compute run over the block.
template <class M>
struct Ops {
    int (*create)(M**);
    int (*init)(sp_data*, M*);
    int (*compute)(sp_data*, M*, float*, float*);
    int (*block)(sp_data*, M*, const float*, float*, int);
    int (*destroy)(M**);
};

template <class M>
void runOurs(benchmark::State& state, int instances, const Ops<M>& ops, void (*setup)(M*), const std::string& note) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = kRate;
    std::vector<M*> modules(std::size_t(instances), nullptr);
    for (M*& m : modules) {
        ops.create(&m);
        ops.init(sp, m);
        if (setup) setup(m);
    }
    const bool oneSample = perSample();
    NoiseBlocks blocks;
    const float* in = blocks.next();
    std::vector<float> out(kBlock), mix(kBlock);
    const auto filtered = [&] {
        in = blocks.next();
        for (float& v : mix) v = 0;
        for (M* m : modules) {
            if (oneSample) {
                for (int i = 0; i < kBlock; ++i) {
                    float x = in[i];
                    ops.compute(sp, m, &x, &out[std::size_t(i)]);
                }
            } else {
                ops.block(sp, m, in, out.data(), kBlock);
            }
            for (int i = 0; i < kBlock; ++i) mix[std::size_t(i)] += out[std::size_t(i)];
        }
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    };
    runPaired(state, instances, filtered, OursBaseline{instances, &in, &mix}, note);
    for (M*& m : modules) ops.destroy(&m);
    sp_destroy(&sp);
}

/// An instrument of `instances` copies of `opcode` (the line after "a<k> ", reading a1), each
/// added into the mix; with an empty opcode, the input added once per instance. An opcode of two
/// outputs (`twoOutputs`) adds both.
std::string instrument(int instances, const std::string& opcode, bool twoOutputs = false) {
    std::string body = "a1 in\n";
    for (int k = 0; k < instances; ++k) {
        const std::string out = "ay" + std::to_string(k);
        const std::string second = "az" + std::to_string(k);
        if (opcode.empty())
            body += "out a1\n";
        else if (twoOutputs)
            body += out + ", " + second + " " + opcode + "\nout " + out + " + " + second + "\n";
        else
            body += out + " " + opcode + "\nout " + out + "\n";
    }
    body.pop_back();
    return body;
}

/// Feeds the block to the peer and renders it.
void render(benchmark::State& state, kxbench::CsoundPeer& peer, const float* in) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) spin[i] = MYFLT(in[i]);
    if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
    benchmark::DoNotOptimize(peer.output());
}

void runCsound(benchmark::State& state, int instances, const std::string& opcode, const std::string& note,
               bool twoOutputs = false) {
    kxbench::CsoundPeer peer(instrument(instances, opcode, twoOutputs), kRate, kBlock);
    kxbench::CsoundPeer inputOnly(instrument(instances, ""), kRate, kBlock);
    NoiseBlocks blocks;
    const float* in = blocks.next();
    runPaired(
        state, instances,
        [&] {
            in = blocks.next();
            render(state, peer, in);
        },
        [&] { render(state, inputOnly, in); }, note);
}

const char* const kBalanceNote = "Csound's balance: gain once per block, interpolated; ours: every sample";

const char* const kPerBlockNote =
    "not in mean: coefficients every sample in the one-sample path, once per block in Csound's opcode "
    "(and in our block path, as the parameters are fixed within a block)";

#define FILTER_OPS(name) Ops<sp_##name>{sp_##name##_create, sp_##name##_init, sp_##name##_compute, \
                                         sp_##name##_compute_block, sp_##name##_destroy}

int allpassInit(sp_data* sp, sp_allpass* p) { return sp_allpass_init(sp, p, 0.1f); }
int combInit(sp_data* sp, sp_comb* p) { return sp_comb_init(sp, p, 0.1f); }

/// Our side for a module whose functions do not fit Ops: `render(sp, module, in, oneSample)` adds
/// the instance's block into the mix.
template <class M, class Render>
void runOursWith(benchmark::State& state, int instances, int (*create)(M**), int (*init)(sp_data*, M*),
                 int (*destroy)(M**), Render render, const std::string& note) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = kRate;
    std::vector<M*> modules(std::size_t(instances), nullptr);
    for (M*& m : modules) {
        create(&m);
        init(sp, m);
    }
    const bool oneSample = perSample();
    NoiseBlocks blocks;
    const float* in = blocks.next();
    std::vector<float> mix(kBlock);
    const auto filtered = [&] {
        in = blocks.next();
        for (float& v : mix) v = 0;
        for (M* m : modules) render(sp, m, in, oneSample, mix.data());
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    };
    runPaired(state, instances, filtered, OursBaseline{instances, &in, &mix}, note);
    for (M*& m : modules) destroy(&m);
    sp_destroy(&sp);
}

// sp_bal against Csound's balance, the signal compared with itself (the same input on both
// sides); Csound forms the gain once per block and interpolates it, ours every sample.
void balOurs(benchmark::State& state, int instances) {
    float out[kBlock];
    const auto render = [&out](sp_data* sp, sp_bal* m, const float* in, bool oneSample, float* mix) {
        if (oneSample) {
            for (int i = 0; i < kBlock; ++i) {
                float x = in[i];
                float c = in[i];
                sp_bal_compute(sp, m, &x, &c, &out[i]);
            }
        } else {
            sp_bal_compute_block(sp, m, in, in, out, kBlock);
        }
        for (int i = 0; i < kBlock; ++i) mix[i] += out[i];
    };
    runOursWith(state, instances, sp_bal_create, sp_bal_init, sp_bal_destroy, render, kBalanceNote);
}

// sp_hilbert against Csound's hilbert, both outputs added into the mix on both sides.
void hilbertOurs(benchmark::State& state, int instances) {
    float out1[kBlock];
    float out2[kBlock];
    const auto render = [&out1, &out2](sp_data* sp, sp_hilbert* m, const float* in, bool oneSample, float* mix) {
        if (oneSample) {
            for (int i = 0; i < kBlock; ++i) {
                float x = in[i];
                sp_hilbert_compute(sp, m, &x, &out1[i], &out2[i]);
            }
        } else {
            sp_hilbert_compute_block(sp, m, in, out1, out2, kBlock);
        }
        for (int i = 0; i < kBlock; ++i) mix[i] += out1[i] + out2[i];
    };
    runOursWith(state, instances, sp_hilbert_create, sp_hilbert_init, sp_hilbert_destroy, render, "");
}

template <class M>
void addCase(const std::string& name, int instances, const Ops<M>& ops, std::type_identity_t<void (*)(M*)> setup,
             const std::string& opcode,
             const std::string& note = "") {
    const std::string tag = name + "_x" + std::to_string(instances);
    benchmark::RegisterBenchmark((tag + "/ours").c_str(), [=](benchmark::State& state) {
        runOurs(state, instances, ops, setup, note);
    });
    benchmark::RegisterBenchmark((tag + "/csound").c_str(), [=](benchmark::State& state) {
        runCsound(state, instances, opcode, note);
    });
}

void moogSetup(sp_moogladder* m) { m->freq = 1000, m->res = 0.4f; }
void resonSetup(sp_reson* m) { m->freq = 2000, m->bw = 100; }
void pareqSetup(sp_pareq* m) { m->gain = 2; }
void butbpSetup(sp_butbp* m) { m->freq = 2000, m->bw = 100; }
void diodeSetup(sp_diode* m) { m->res = 0.5f; }
void clipSetup(sp_clip* m) { m->limit = 0.4f; }

void registerCases() {
    for (int n : {1, kMany}) {
        const std::string x = "_x" + std::to_string(n);
        addCase("tone", n, FILTER_OPS(tone), nullptr, "tone a1, 1000");
        addCase("atone", n, FILTER_OPS(atone), nullptr, "atone a1, 1000");
        addCase("dcblock", n, FILTER_OPS(dcblock), nullptr, "dcblock a1, 0.99");
        addCase("reson", n, FILTER_OPS(reson), resonSetup, "reson a1, 2000, 100");
        addCase("mode", n, FILTER_OPS(mode), nullptr, "mode a1, 500, 50");
        addCase("eqfil", n, FILTER_OPS(eqfil), nullptr, "eqfil a1, 1000, 125, 2");
        addCase("pareq", n, FILTER_OPS(pareq), pareqSetup, "pareq a1, 1000, 2, 0.707, 0");
        addCase("streson", n, FILTER_OPS(streson), nullptr, "streson a1, 440, 0.8");
        addCase("butterworth_lowpass", n, FILTER_OPS(butlp), nullptr, "butterlp a1, 1000");
        addCase("butterworth_highpass", n, FILTER_OPS(buthp), nullptr, "butterhp a1, 1000");
        addCase("butterworth_bandpass", n, FILTER_OPS(butbp), butbpSetup, "butterbp a1, 2000, 100");
        addCase("butterworth_bandreject", n, FILTER_OPS(butbr), nullptr, "butterbr a1, 1000, 1000");
        addCase("allpass", n, Ops<sp_allpass>{sp_allpass_create, allpassInit, sp_allpass_compute,
                                              sp_allpass_compute_block, sp_allpass_destroy},
                nullptr, "alpass a1, 3.5, 0.1");
        addCase("comb", n, Ops<sp_comb>{sp_comb_create, combInit, sp_comb_compute, sp_comb_compute_block,
                                        sp_comb_destroy},
                nullptr, "comb a1, 3.5, 0.1");
        addCase("moogladder", n, FILTER_OPS(moogladder), moogSetup, "moogladder a1, 1000, 0.4");
        // K35_lpf's Q 4.975 is res 1 (its output agrees with ours to 4e-6 on this input).
        addCase("korg35", n, FILTER_OPS(wpkorg35), nullptr, "K35_lpf a1, 1000, 4.975");
        addCase("lpf18", n, FILTER_OPS(lpf18), nullptr, "lpf18 a1, 1000, 0.8, 2",
                std::string(kPerBlockNote) + "; output differs from Csound's by up to 0.5 on this input");
        addCase("tbvcf", n, FILTER_OPS(tbvcf), nullptr, "tbvcf a1, 500, 0.8, 2, 0.5",
                std::string(kPerBlockNote) + "; output differs from Csound's by up to 0.7 on this input");
        addCase("diode_ladder", n, FILTER_OPS(diode), diodeSetup, "diode_ladder a1, 1000, 8.5", kPerBlockNote);
        addCase("fofilter", n, FILTER_OPS(fofilt), nullptr, "fofilter a1, 1000, 0.007, 0.04", kPerBlockNote);
        // Csound's clip method 1 is the sine knee; limit 0.4 clips a fifth of this noise.
        addCase("clip", n, FILTER_OPS(clip), clipSetup, "clip a1, 1, 0.4");
        benchmark::RegisterBenchmark(("hilbert" + x + "/ours").c_str(),
                                     [n](benchmark::State& state) { hilbertOurs(state, n); });
        benchmark::RegisterBenchmark(("hilbert" + x + "/csound").c_str(), [n](benchmark::State& state) {
            runCsound(state, n, "hilbert a1", "", true);
        });
        benchmark::RegisterBenchmark(("balance" + x + "/ours").c_str(),
                                     [n](benchmark::State& state) { balOurs(state, n); });
        benchmark::RegisterBenchmark(("balance" + x + "/csound").c_str(), [n](benchmark::State& state) {
            runCsound(state, n, "balance a1, a1", kBalanceNote);
        });
    }
}

const int registered = (registerCases(), 0);

} // namespace
