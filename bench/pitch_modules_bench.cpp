// The pitch modules: sp_pshift (nanoseconds per sample) and sp_ptrack beside Csound's ptrack, the
// same published algorithm, at 48 kHz in 256-frame blocks.
//
// Both sides read the same precomputed second of input a block at a time (ours straight from
// the buffer, Csound through `in`, its host-filled input buffer). Every iteration also runs the
// same loop without the module (ours: a copy of the input into the mix; Csound: a second Csound
// instance whose instrument is `out` of the input), timed alternately with the module's loop;
// "net_ns_per_sample" is the difference per sample, the median over the iterations for the shifter
// and the mean for the tracker, whose cost comes in bursts (one analysis per hop; PeerRatio.cpp
// pairs those). The tracker's cases also give the costliest block: "worst_block_us" (the largest block time, preemptions
// included) and "p99_block_us" (the 99th percentile, which holds the analysis blocks at both
// hops), gross of the baseline.
//
// "err_hz" on both tracker sides: the largest distance from 440 Hz of the reported frequency,
// from 0.05 s to 1 s of a 440 Hz sine of amplitude 0.5 at 44100 Hz (hop 512, 20 peaks), read at
// the end of every block; "err48_hz" the same at 48000 Hz.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ModuleContext.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_pshift.h"
#include "Tonewright/Native/DSP/sp_ptrack.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kBlocks = kRate / kBlock; // 187 blocks, about a second
constexpr int kPeaks = 20;

const std::vector<float>& noise() {
    static const std::vector<float> samples = kxbench::whiteNoise(std::size_t(kBlocks) * kBlock);
    return samples;
}

class Blocks : public kxbench::BlockCycler {
public:
    Blocks() : BlockCycler(noise(), kBlock) {}
};

/// Runs `work` and `baseline` alternately; reports the median difference per sample or, with
/// `bursts`, the mean and the largest and 99th-percentile time of `work` alone.
void runPaired(benchmark::State& state, const std::function<void()>& work, const std::function<void()>& baseline,
               bool bursts) {
    kxbench::runPaired(state, kBlock, work, baseline, {bursts, bursts});
    kxbench::reportFrames(state, kBlock);
}

void render(kxbench::CsoundPeer& peer, const float* in) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) spin[i] = MYFLT(in[i]);
    peer.renderBlock();
}

struct Context : kxbench::ModuleContext {
    Context() : ModuleContext(kRate) {}
};

/// Our side's loop without a module: the input copied into the mix.
std::function<void()> copyBaseline(const float*& in, std::vector<float>& mix) {
    return [&in, &mix] {
        benchmark::DoNotOptimize(in);
        for (int i = 0; i < kBlock; ++i) mix[std::size_t(i)] = in[i];
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    };
}

void pshiftOurs(benchmark::State& state, float shift, bool oneSample) {
    Context c;
    sp_pshift* p = nullptr;
    sp_pshift_create(&p);
    sp_pshift_init(c.sp, p);
    *p->shift = shift;
    Blocks blocks;
    const float* in = blocks.next();
    std::vector<float> mix(kBlock);
    runPaired(
        state,
        [&] {
            in = blocks.next();
            if (oneSample) {
                for (int i = 0; i < kBlock; ++i) {
                    float x = in[i];
                    sp_pshift_compute(c.sp, p, &x, &mix[std::size_t(i)]);
                }
            } else {
                sp_pshift_compute_block(c.sp, p, in, mix.data(), kBlock);
            }
            benchmark::DoNotOptimize(mix.data());
            benchmark::ClobberMemory();
        },
        copyBaseline(in, mix), false);
    sp_pshift_destroy(&p);
}

/// 0.5 sin(2 pi 440 t) for a second at `rate`.
std::vector<float> sine440(int rate) {
    std::vector<float> v(std::size_t(rate / kBlock) * kBlock);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(0.5 * std::sin(6.283185307179586 * 440.0 * double(i) / rate));
    return v;
}

/// The largest distance from 440 Hz of our tracker's reading from 0.05 s to 1 s of the sine.
double oursError(int rate) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = rate;
    sp_ptrack* p = nullptr;
    sp_ptrack_create(&p);
    sp_ptrack_init(sp, p, 512, kPeaks);
    const std::vector<float> sine = sine440(rate);
    double worst = 0;
    for (std::size_t n = 0; n < sine.size(); ++n) {
        float x = sine[n], f = 0, a = 0;
        sp_ptrack_compute(sp, p, &x, &f, &a);
        if ((n + 1) % kBlock == 0 && double(n + 1) >= 0.05 * rate) worst = std::max(worst, std::fabs(double(f) - 440.0));
    }
    sp_ptrack_destroy(&p);
    sp_destroy(&sp);
    return worst;
}

std::string ptrackInstrument(int hop) {
    return "a1 in\nkc, ka ptrack a1, " + std::to_string(hop) + ", " + std::to_string(kPeaks) + "\nout a(kc)";
}

double csoundError(int rate) {
    kxbench::CsoundPeer peer(ptrackInstrument(512), rate, kBlock);
    const std::vector<float> sine = sine440(rate);
    double worst = 0;
    for (std::size_t b = 0; b < sine.size() / kBlock; ++b) {
        render(peer, &sine[b * kBlock]);
        if (double((b + 1) * kBlock) >= 0.05 * rate) worst = std::max(worst, std::fabs(double(peer.output()[kBlock - 1]) - 440.0));
    }
    return worst;
}

void ptrackOurs(benchmark::State& state, int hop) {
    Context c;
    sp_ptrack* p = nullptr;
    sp_ptrack_create(&p);
    sp_ptrack_init(c.sp, p, hop, kPeaks);
    Blocks blocks;
    const float* in = blocks.next();
    std::vector<float> freq(kBlock), mix(kBlock);
    runPaired(
        state,
        [&] {
            in = blocks.next();
            for (int i = 0; i < kBlock; ++i) {
                float x = in[i];
                sp_ptrack_compute(c.sp, p, &x, &freq[std::size_t(i)], &mix[std::size_t(i)]);
            }
            benchmark::DoNotOptimize(mix.data());
            benchmark::ClobberMemory();
        },
        copyBaseline(in, mix), true);
    if (hop == 512) {
        state.counters["err_hz"] = oursError(44100);
        state.counters["err48_hz"] = oursError(kRate);
    }
    sp_ptrack_destroy(&p);
}

void ptrackCsound(benchmark::State& state, int hop) {
    kxbench::CsoundPeer peer(ptrackInstrument(hop), kRate, kBlock);
    kxbench::CsoundPeer inputOnly("a1 in\nout a1", kRate, kBlock);
    Blocks blocks;
    const float* in = blocks.next();
    runPaired(
        state,
        [&] {
            in = blocks.next();
            render(peer, in);
            benchmark::DoNotOptimize(peer.output());
        },
        [&] {
            render(inputOnly, in);
            benchmark::DoNotOptimize(inputOnly.output());
        },
        true);
    if (hop == 512) {
        state.counters["err_hz"] = csoundError(44100);
        state.counters["err48_hz"] = csoundError(kRate);
    }
}

void registerCases() {
    for (const float shift : {0.0f, 7.0f}) {
        const std::string tag = "pshift_" + std::to_string(int(shift));
        benchmark::RegisterBenchmark((tag + "/ours").c_str(), [=](benchmark::State& s) { pshiftOurs(s, shift, false); });
        benchmark::RegisterBenchmark((tag + "_one_sample/ours").c_str(),
                                     [=](benchmark::State& s) { pshiftOurs(s, shift, true); });
    }
    for (const int hop : {512, 4096}) {
        const std::string tag = "ptrack_hop" + std::to_string(hop);
        benchmark::RegisterBenchmark((tag + "/ours").c_str(), [=](benchmark::State& s) { ptrackOurs(s, hop); });
        benchmark::RegisterBenchmark((tag + "/csound").c_str(), [=](benchmark::State& s) { ptrackCsound(s, hop); });
    }
}

const int registered = (registerCases(), 0);

} // namespace
