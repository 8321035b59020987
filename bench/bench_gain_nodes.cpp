// The gain and mixing nodes offline in the engine at 44.1 kHz stereo, 64- and 512-frame cycles,
// and the balancer's kernel beside Csound's `balance`.
//
// "<node>_<cycle>/ours": an offline engine rendering source(s) → node → output, timed alternately
// with a second engine rendering source → output (runPaired); net_ns_per_sample is the median
// difference per stereo frame. Nodes with a second input (balancer comparator, dry/wet mixer's
// wet side) have a second source on their side; the baseline copies the same cycle of it, which
// is what that source costs. Sources play precomputed stereo noise a cycle at a time.
// "fader_points_<cycle>/ours": the fader with an automation point every 32 frames (a left and a
// right gain ramp of 32 frames each), added on the control side each cycle before it renders
// (adding included), against "fader_<cycle>/ours" without points: the cost of splitting the
// cycle at events.
// "balance_<cycle>/ours" and "/csound": the balancer's kernel alone on a two-channel signal and
// comparator, and Csound's `balance` once per channel through `inq`, each net of copying its input
// through (an instance that only passes its input on).
// realtime_factor: seconds of stereo audio per second of the net time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "NodeBench.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"
#include "Tonewright/Common/Nodes/Mixing/Balancer/TWBalancer.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Native/Kernels/TWBalancerDSPKernel.hpp"

namespace {

using namespace kxbench::nodes;

/// A quieter second stereo noise for comparators and wet sides (the main one is the shared
/// stereoNoise()).
struct OtherNoise {
    std::vector<float> left = kxbench::whiteNoise(kNoiseFrames);
    std::vector<float> right;
    OtherNoise() {
        for (float& x : left) x *= 0.25f;
        right = left;
        std::rotate(right.begin(), right.begin() + kNoiseFrames / 3, right.end());
    }
};

const OtherNoise& otherNoise() {
    static const OtherNoise samples;
    return samples;
}

/// Plays the second noise, `frames` at a time from where the last call ended.
struct OtherNoisePlayer {
    std::size_t at = 0;
    void play(std::uint32_t frames, float* left, float* right) {
        const OtherNoise& n = otherNoise();
        if (at + frames > kNoiseFrames) at = 0;
        std::memcpy(left, n.left.data() + at, frames * sizeof(float));
        std::memcpy(right, n.right.data() + at, frames * sizeof(float));
        at += frames;
    }
};

std::shared_ptr<platform::AudioNode> otherNoiseSource() {
    return platform::SourceNode::make(
        [player = OtherNoisePlayer{}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                      platform::AudioBufferList& output) mutable -> platform::OSStatus {
            player.play(frames, output.channel(0), output.channel(output.numberBuffers > 1 ? 1 : 0));
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

/// Builds the node between the main source and (when it takes one) the second source.
using MakeNode = std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>& input,
                                                       const std::shared_ptr<TWNode>& second)>;
/// Runs on the control side before each cycle (node, frames of the cycle).
using BeforeCycle = std::function<void(TWNode&, std::uint32_t)>;

void runNode(benchmark::State& state, const MakeNode& make, bool secondSource, int block,
             const BeforeCycle& before = {}) {
    std::shared_ptr<TWNode> source;
    std::shared_ptr<TWNode> second;
    std::shared_ptr<TWNode> node;
    std::vector<float> copyLeft(kMaximumFrames), copyRight(kMaximumFrames);
    OtherNoisePlayer secondCopy;
    CycleHooks hooks;
    if (before) hooks.beforeMeasured = [&](std::uint32_t frames) { before(*node, frames); };
    if (secondSource) {
        hooks.withBaseline = [&](std::uint32_t frames) {
            secondCopy.play(frames, copyLeft.data(), copyRight.data());
            benchmark::DoNotOptimize(copyLeft.data());
        };
    }
    runAgainstSourceOnly(
        state,
        [&](const std::shared_ptr<platform::AudioEngine>&) {
            source = TWNode::make(noiseSource(), true);
            second = secondSource ? TWNode::make(otherNoiseSource(), true) : nullptr;
            node = make(source, second);
            return node->outputNode();
        },
        block, hooks);
}

/// A left and a right gain point every 32 frames of the coming cycle, ramping 32 frames between
/// 0.5 and 1; the timeline is restarted before its table would fill.
BeforeCycle faderPoints() {
    struct Schedule {
        std::int64_t time = 0;
        std::size_t points = 0;
        bool started = false;
        bool high = false;
    };
    auto schedule = std::make_shared<Schedule>();
    return [schedule](TWNode& node, std::uint32_t frames) {
        auto& fader = static_cast<TWFader&>(node);
        Schedule& s = *schedule;
        const std::size_t needed = 2 * (frames / 32);
        if (!s.started || s.points + needed > TWParameterAutomation::kMaximumPoints) {
            fader.stopAutomation();
            fader.startAutomation(std::nullopt, std::nullopt);
            s = Schedule{.started = true, .high = s.high};
        }
        for (std::uint32_t at = 0; at < frames; at += 32) {
            fader.addAutomationPoint(s.high ? 1.0 : 0.5, s.time + at, 0, 32);
            s.high = !s.high;
        }
        s.points += needed;
        s.time += frames;
    };
}

void runBalancerKernel(benchmark::State& state, int block) {
    TWBalancerDSPKernel kernel;
    kernel.init(2, kRate);
    const OtherNoise& n = otherNoise();
    kxbench::BlockCycler cl(n.left, block), cr(n.right, block);
    platform::AudioBufferList comparator;
    comparator.numberBuffers = 2;
    const std::uint32_t bytes = std::uint32_t(block) * 4;
    kernel.setComparatorBuffer(&comparator);
    runStereoKernel(state, kernel, block, {}, [&] {
        comparator.buffers[0] = {1, bytes, const_cast<float*>(cl.next())};
        comparator.buffers[1] = {1, bytes, const_cast<float*>(cr.next())};
    });
}

/// Feeds one cycle of signal and comparator (four interleaved input channels) and renders it.
void renderBalanceCycle(benchmark::State& state, kxbench::CsoundPeer& peer, const float* const (&in)[4], int block) {
    MYFLT* spin = peer.input();
    for (int i = 0; i < block; ++i) {
        for (int c = 0; c < 4; ++c) spin[4 * i + c] = MYFLT(in[c][i]);
    }
    if (!peer.renderBlock()) state.SkipWithError("csound: score ended");
    benchmark::DoNotOptimize(peer.output());
}

void runCsoundBalance(benchmark::State& state, int block) {
    const std::string fourIn = "nchnls_i=4";
    kxbench::CsoundPeer peer("a1, a2, a3, a4 inq\nay1 balance a1, a3\nay2 balance a2, a4\nouts ay1, ay2", kRate,
                             block, 2, fourIn);
    kxbench::CsoundPeer inputOnly("a1, a2, a3, a4 inq\nouts a1, a2", kRate, block, 2, fourIn);
    const StereoNoise& s = noise();
    const OtherNoise& n = otherNoise();
    kxbench::BlockCycler sl(s.left, block), sr(s.right, block), cl(n.left, block), cr(n.right, block);
    const float* cycle[4] = {sl.next(), sr.next(), cl.next(), cr.next()};
    const double net = kxbench::runPaired(
        state, double(block),
        [&] {
            cycle[0] = sl.next();
            cycle[1] = sr.next();
            cycle[2] = cl.next();
            cycle[3] = cr.next();
            renderBalanceCycle(state, peer, cycle, block);
        },
        [&] { renderBalanceCycle(state, inputOnly, cycle, block); });
    report(state, block, net);
}

struct GainCase {
    const char* name;
    MakeNode make;
    bool secondSource;
    bool points;
};

const std::vector<GainCase>& gainCases() {
    static const std::vector<GainCase> all{
        {"booster",
         [](const std::shared_ptr<TWNode>& input, const std::shared_ptr<TWNode>&) -> std::shared_ptr<TWNode> {
             return TWBooster::make(input, 0.8);
         },
         false, false},
        {"fader",
         [](const std::shared_ptr<TWNode>& input, const std::shared_ptr<TWNode>&) -> std::shared_ptr<TWNode> {
             return TWFader::make(input, 0.8);
         },
         false, false},
        {"fader_points",
         [](const std::shared_ptr<TWNode>& input, const std::shared_ptr<TWNode>&) -> std::shared_ptr<TWNode> {
             return TWFader::make(input, 0.8, 2, 0.3);
         },
         false, true},
        {"balancer",
         [](const std::shared_ptr<TWNode>& input, const std::shared_ptr<TWNode>& second) -> std::shared_ptr<TWNode> {
             return TWBalancer::make(input, second);
         },
         true, false},
        {"drywetmixer",
         [](const std::shared_ptr<TWNode>& input, const std::shared_ptr<TWNode>& second) -> std::shared_ptr<TWNode> {
             return TWDryWetMixer::make(input, second, 0.3);
         },
         true, false},
    };
    return all;
}

void registerGainCases() {
    TWSettings::setEnableLogging(false);
    for (const int block : {64, 512}) {
        const std::string cycle = "_" + std::to_string(block);
        for (const GainCase& c : gainCases()) {
            benchmark::RegisterBenchmark((std::string(c.name) + cycle + "/ours").c_str(),
                                         [&c, block](benchmark::State& state) {
                                             runNode(state, c.make, c.secondSource, block,
                                                     c.points ? faderPoints() : BeforeCycle{});
                                         });
        }
        benchmark::RegisterBenchmark(("balance" + cycle + "/ours").c_str(),
                                     [block](benchmark::State& state) { runBalancerKernel(state, block); });
        benchmark::RegisterBenchmark(("balance" + cycle + "/csound").c_str(),
                                     [block](benchmark::State& state) { runCsoundBalance(state, block); });
    }
}

const int registered = (registerGainCases(), 0);

} // namespace
