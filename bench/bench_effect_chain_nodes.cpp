// The instrument's effect chain as nodes on the shared engine, offline, stereo, 48 kHz, 256-frame
// cycles, wired as the instrument wires it: decimator → booster → tanh distortion mixed with the
// booster's signal by a dry/wet mixer → auto-panner → chorus → flanger → stereo delay, whose
// output goes both straight to the joining mixer and through the reverb path (high-pass filter →
// Costello reverb → reverb limiter) into it → master limiter → amplitude tracker → DC block →
// output. (bench/effect_chain_bench.cpp runs the bare kernels; this one adds the units, the
// platform effects and the engine's graph.)
//
// Settings as the instrument uses them where it fixes them, else each node's own benchmark's,
// with every effect engaged: decimator 0.05 decimation, rounding 0, mix 1 (the crusher on),
// booster 2; tanh distortion at its defaults, balance 0.5; auto-panner 2 Hz, depth 1, on a
// 4096-entry positive sine; chorus 1 Hz, depth 0.5, feedback 0.3, mix 0.5; flanger 0.5 Hz, depth
// 0.5, feedback 0.5, mix 0.5; stereo delay 0.25 s, feedback 0.5, mix 0.5, ping-pong; high-pass
// 6900 Hz, resonance 0; Costello reverb at its defaults; reverb limiter at attack 0.001 s, decay
// 0.01 s, pre-gain 3 dB; master limiter at 0.001 s, 0.002 s, −10 dB; amplitude tracker at its
// defaults.
//
// The source plays precomputed stereo noise (NodeBench.hpp). Every iteration renders one cycle of
// source → chain → output and one of source → output on a second engine, timed alternately:
// "realtime_factor" is seconds of audio per second of the chain's net time on one core
// (net_ns_per_sample the same per stereo frame); "gross_realtime_factor" counts the whole cycle,
// source and engine included (its median cycle). Before timing, a second of audio is rendered
// and checked: a sample that is not finite fails the run, and so does a largest magnitude
// ("chain_peak") below 0.03.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "NodeBench.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/TanhDistortion/TWTanhDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AutoPanner/TWAutoPanner.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

namespace {

using namespace kxbench::nodes;

constexpr double kChainRate = 48000;
constexpr int kChainBlock = 256;

// Every node of the chain, kept alive while it renders.
struct Chain {
    std::vector<std::shared_ptr<TWNode>> nodes;
    std::shared_ptr<TWNode> last;

    template <typename Node>
    std::shared_ptr<Node> add(std::shared_ptr<Node> node) {
        nodes.push_back(node);
        last = node;
        return node;
    }
};

Chain buildChain() {
    Chain chain;
    const auto source = chain.add(TWNode::make(noiseSource(), true));
    const auto decimator = chain.add(TWDecimator::make(source, 0.05, 0, 1));
    const auto booster = chain.add(TWBooster::make(decimator, 2));
    const auto distortion = chain.add(TWTanhDistortion::make(booster));
    chain.add(TWDryWetMixer::make(booster, distortion, 0.5));
    const auto table = std::make_shared<TWTable>(TWTableType::positiveSine, 0.0f, 4096);
    chain.add(TWAutoPanner::make(chain.last, 2, 1, table));
    chain.add(TWChorus::make(chain.last, 1, 0.5, 0.3, 0.5));
    chain.add(TWFlanger::make(chain.last, 0.5, 0.5, 0.5, 0.5));
    const auto delay = chain.add(TWStereoDelay::make(chain.last, 2, 0.25, 0.5, 0.5, true));
    // The reverb path beside the delay's own output, as in the instrument.
    chain.add(TWHighPassFilter::make(delay, 6900, 0));
    chain.add(TWCostelloReverb::make(chain.last));
    const auto reverbLimiter = chain.add(TWPeakLimiter::make(chain.last, 0.001, 0.01, 3));
    chain.add(TWMixer::make({delay, reverbLimiter}));
    chain.add(TWPeakLimiter::make(chain.last, 0.001, 0.002, -10));
    chain.add(TWAmplitudeTracker::make(chain.last));
    chain.add(TWDCBlock::make(chain.last));
    for (const auto& node : chain.nodes) {
        if (auto* toggle = dynamic_cast<TWToggleable*>(node.get())) toggle->start();
    }
    return chain;
}

void runChain(benchmark::State& state) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kChainRate, 2));
    const auto format = TWSettings::audioFormat();
    const auto cycle = std::uint32_t(kChainBlock);

    const auto plain = offlineEngine();
    const auto plainSource = noiseSource();
    plain->attach(plainSource);
    plain->connect(plainSource, plain->outputNode(), format);
    plain->start();

    const auto engine = offlineEngine();
    TWManager::setEngine(engine);
    Chain chain = buildChain();
    engine->connect(chain.last->outputNode(), engine->outputNode(), format);
    engine->start();

    auto measured = platform::PCMBuffer::make(format, kMaximumFrames);
    auto baseline = platform::PCMBuffer::make(format, kMaximumFrames);

    // A second of audio first: finite throughout.
    float peak = 0;
    for (int i = 0; i < int(kChainRate) / kChainBlock; ++i) {
        if (engine->renderOffline(cycle, *measured) != platform::ManualRenderingStatus::Success) {
            state.SkipWithError("render failed");
            return;
        }
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t n = 0; n < cycle; ++n) {
                const float sample = measured->floatChannelData()[c][n];
                if (!std::isfinite(sample)) {
                    state.SkipWithError("a sample is not finite");
                    return;
                }
                peak = std::max(peak, std::fabs(sample));
            }
        }
    }

    // The master limiter's −10 dB leaves about 0.09 of the noise's 0.5; far less means a stage
    // silences the chain and the timing would measure idle nodes.
    if (peak < 0.03f) {
        state.SkipWithError("the chain's output is nearly silent");
        return;
    }

    std::vector<double> gross;
    gross.reserve(1 << 20);
    const double net = kxbench::runPaired(
        state, double(kChainBlock),
        [&] {
            const auto start = std::chrono::steady_clock::now();
            if (engine->renderOffline(cycle, *measured) != platform::ManualRenderingStatus::Success)
                state.SkipWithError("render failed");
            benchmark::DoNotOptimize(measured->floatChannelData()[0]);
            if (gross.size() < gross.capacity()) {
                gross.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
            }
        },
        [&] {
            plain->renderOffline(cycle, *baseline);
            benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
        });
    kxbench::reportCycle(state, kChainBlock, kChainRate, net);
    if (!gross.empty()) {
        std::nth_element(gross.begin(), gross.begin() + std::ptrdiff_t(gross.size() / 2), gross.end());
        state.counters["gross_realtime_factor"] = (kChainBlock / kChainRate) / (gross[gross.size() / 2] * 1e-9);
    }
    state.counters["chain_peak"] = peak;
    engine->stop();
    plain->stop();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

BENCHMARK(runChain)->Name("effect_chain_nodes_48k_256");

} // namespace
