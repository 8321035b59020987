// The delay modules beside Csound's opcodes of the same published algorithms: sp_vdelay and
// vdelay3 (cubic interpolation), sp_delay and delay, at 48 kHz in 64-frame blocks with one
// instance and with kMany.
//
// Both sides delay the same precomputed second of noise, a block at a time: ours through the
// module's block function, Csound through `in`, its host-filled input buffer, and add every
// instance's output into one mix (Csound: `out`). Every iteration also runs the same loop without
// the delays (ours: the mix adds the input; Csound: a second Csound instance whose instrument is
// `out` of the input), timed alternately with the delayed loop; "net_ns_per_sample" is the median
// over the iterations of the difference, per sample per instance (PeerRatio.cpp pairs those).
// "max_diff" on our side: the largest difference between one instance's output and Csound's over
// the first second of the same input.
//
// Cases "<module>_one_sample" run our one-sample compute instead of the block function.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Tonewright/Native/DSP/sp_delay.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kMany = 16;
constexpr int kNoiseBlocks = 750; // one second
constexpr float kDelaySeconds = 0.0123f;
constexpr float kMaxDelaySeconds = 0.1f;

const std::vector<float>& noise() {
    static const std::vector<float> samples = kxbench::whiteNoise(std::size_t(kNoiseBlocks) * kBlock);
    return samples;
}

class NoiseBlocks : public kxbench::BlockCycler {
public:
    NoiseBlocks() : BlockCycler(noise(), kBlock) {}
};

/// Runs `work` and `baseline` alternately and reports the median of their difference per sample
/// per instance.
template <class Work, class Baseline>
void runPaired(benchmark::State& state, int instances, Work work, Baseline baseline) {
    kxbench::runPaired(state, double(kBlock) * instances, work, baseline);
    kxbench::reportFrames(state, double(kBlock) * instances);
}

/// One of our delays: create, init, one-sample and block computes, destroy.
template <class M>
struct Ops {
    int (*create)(M**);
    int (*init)(sp_data*, M*);
    int (*compute)(sp_data*, M*, float*, float*);
    int (*block)(sp_data*, M*, const float*, float*, int);
    int (*destroy)(M**);
};

int vdelayInit(sp_data* sp, sp_vdelay* p) {
    sp_vdelay_init(sp, p, kMaxDelaySeconds);
    p->delay = kDelaySeconds;
    return 1;
}
int delayInit(sp_data* sp, sp_delay* p) { return sp_delay_init(sp, p, kDelaySeconds); }

const Ops<sp_vdelay> kVdelay{sp_vdelay_create, vdelayInit, sp_vdelay_compute, sp_vdelay_compute_block,
                             sp_vdelay_destroy};
const Ops<sp_delay> kDelay{sp_delay_create, delayInit, sp_delay_compute, sp_delay_compute_block, sp_delay_destroy};

/// An instrument of `instances` copies of `opcode` (reading a1), each added into the output; with
/// an empty opcode, the input added once per instance.
std::string instrument(int instances, const std::string& opcode) {
    std::string body = "a1 in\nadl = " + std::to_string(kDelaySeconds * 1000.0f) + "\n";
    for (int k = 0; k < instances; ++k) {
        const std::string out = "ay" + std::to_string(k);
        body += opcode.empty() ? "out a1\n" : out + " " + opcode + "\nout " + out + "\n";
    }
    body.pop_back();
    return body;
}

void render(kxbench::CsoundPeer& peer, const float* in) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < kBlock; ++i) spin[i] = MYFLT(in[i]);
    peer.renderBlock();
}

/// The largest difference between one of our instances and the opcode over the first second.
template <class M>
double maxDifference(const Ops<M>& ops, const std::string& opcode) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = kRate;
    M* m = nullptr;
    ops.create(&m);
    ops.init(sp, m);
    kxbench::CsoundPeer peer(instrument(1, opcode), kRate, kBlock);
    NoiseBlocks blocks;
    std::vector<float> out(kBlock);
    double worst = 0;
    for (int b = 0; b < kNoiseBlocks; ++b) {
        const float* in = blocks.next();
        ops.block(sp, m, in, out.data(), kBlock);
        render(peer, in);
        for (int i = 0; i < kBlock; ++i) worst = std::max(worst, std::fabs(double(out[std::size_t(i)]) - peer.output()[i]));
    }
    ops.destroy(&m);
    sp_destroy(&sp);
    return worst;
}

template <class M>
void runOurs(benchmark::State& state, int instances, const Ops<M>& ops, bool oneSample, const std::string& opcode) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    sp->sampleRate = kRate;
    std::vector<M*> modules(std::size_t(instances), nullptr);
    for (M*& m : modules) {
        ops.create(&m);
        ops.init(sp, m);
    }
    NoiseBlocks blocks;
    const float* in = blocks.next();
    std::vector<float> out(kBlock), mix(kBlock);
    const auto delayed = [&] {
        in = blocks.next();
        std::fill(mix.begin(), mix.end(), 0.0f);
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
    const auto baseline = [&] {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (int k = 0; k < instances; ++k) {
            benchmark::DoNotOptimize(in);
            for (int i = 0; i < kBlock; ++i) mix[std::size_t(i)] += in[i];
        }
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    };
    runPaired(state, instances, delayed, baseline);
    if (!oneSample) state.counters["max_diff"] = maxDifference(ops, opcode);
    if (oneSample) state.SetLabel("one-sample compute; not in mean");
    for (M*& m : modules) ops.destroy(&m);
    sp_destroy(&sp);
}

void runCsound(benchmark::State& state, int instances, const std::string& opcode) {
    kxbench::CsoundPeer peer(instrument(instances, opcode), kRate, kBlock);
    kxbench::CsoundPeer inputOnly(instrument(instances, ""), kRate, kBlock);
    NoiseBlocks blocks;
    const float* in = blocks.next();
    runPaired(
        state, instances,
        [&] {
            in = blocks.next();
            render(peer, in);
            benchmark::DoNotOptimize(peer.output());
        },
        [&] {
            render(inputOnly, in);
            benchmark::DoNotOptimize(inputOnly.output());
        });
}

template <class M>
void addCase(const std::string& name, const Ops<M>& ops, const std::string& opcode) {
    for (int n : {1, kMany}) {
        const std::string tag = name + "_x" + std::to_string(n);
        benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                     [=](benchmark::State& s) { runOurs(s, n, ops, false, opcode); });
        benchmark::RegisterBenchmark((tag + "/csound").c_str(), [=](benchmark::State& s) { runCsound(s, n, opcode); });
        const std::string one = name + "_one_sample_x" + std::to_string(n);
        benchmark::RegisterBenchmark((one + "/ours").c_str(),
                                     [=](benchmark::State& s) { runOurs(s, n, ops, true, opcode); });
        benchmark::RegisterBenchmark((one + "/csound").c_str(), [=](benchmark::State& s) { runCsound(s, n, opcode); });
    }
}

void registerCases() {
    // vdelay3's delay and its maximum in milliseconds.
    addCase("vdelay", kVdelay, "vdelay3 a1, adl, " + std::to_string(kMaxDelaySeconds * 1000.0f));
    addCase("delay", kDelay, "delay a1, " + std::to_string(kDelaySeconds));
}

const int registered = (registerCases(), 0);

} // namespace
