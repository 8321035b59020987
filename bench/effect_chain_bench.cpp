// The instrument's effect chain: fourteen kernels made by their factories and rendered in series,
// in place, offline, stereo, 48 kHz, 256-frame buffers (phaser, distortion, bit crusher, tremolo,
// auto-panner, panner, pitch shifter, band-pass, Costello reverb, stereo delay, chorus, flanger,
// booster, DC block), and in the same run each kernel alone on the same input. Every case copies
// the next block of a precomputed second of stereo noise into its buffers and renders it there, as
// an audio unit that processes in place does; "input_copy" is that copy alone. realtime_factor is
// seconds of audio per CPU second; a kernel's chain_share is its CPU time per buffer over the
// chain's (the median of the chain's repetitions in this run). "chain_stages" renders the chain
// reading a clock after every kernel: each kernel's time within the chain, on the signal the
// kernels before it leave.
//
// Each kernel is set up as its unit's allocation does (factory, tables, init, reset) at the
// settings of its own benchmark: defaults, the tremolo and auto-panner reading a 4096-entry
// positive sine; stereo delay 0.25 s, feedback 0.5, half input, ping-pong; chorus 1 Hz, depth
// 0.5, feedback 0.3, half delayed; flanger 0.5 Hz, depth 0.5, feedback 0.5, half delayed; booster
// gains 0.8 and 1.2. Before timing, the chain renders the second once in place and once from
// separate input buffers: a sample that is not finite fails the case; inplace_max_diff is the
// largest difference between the two renderings, chain_peak the largest output magnitude.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWBoosterDSP.hpp"
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kBlocks = 187; // just under a second
constexpr std::uint32_t kTableSize = 4096;

struct Setting {
    std::uint64_t address;
    float value;
};

struct Stage {
    const char* name;
    TWDSPBase* (*factory)(int, double);
    bool table;
    std::vector<Setting> settings;
};

/// The chain in its order.
const std::vector<Stage>& stages() {
    static const std::vector<Stage> chain = {
        {"phaser", createPhaserDSP, false, {}},
        {"distortion", createTanhDistortionDSP, false, {}},
        {"bit_crusher", createBitCrusherDSP, false, {}},
        {"tremolo", createTremoloDSP, true, {}},
        {"auto_panner", createAutoPannerDSP, true, {}},
        {"panner", createPannerDSP, false, {}},
        {"pitch_shifter", createPitchShifterDSP, false, {}},
        {"band_pass", createBandPassButterworthFilterDSP, false, {}},
        {"costello_reverb", createCostelloReverbDSP, false, {}},
        {"stereo_delay",
         createStereoDelayDSP,
         false,
         {{TWStereoDelayParameterTime, 0.25F},
          {TWStereoDelayParameterFeedback, 0.5F},
          {TWStereoDelayParameterDryWetMix, 0.5F},
          {TWStereoDelayParameterPingPong, 1}}},
        {"chorus",
         createChorusDSP,
         false,
         {{TWModulatedDelayParameterFrequency, 1},
          {TWModulatedDelayParameterDepth, 0.5F},
          {TWModulatedDelayParameterFeedback, 0.3F},
          {TWModulatedDelayParameterDryWetMix, 0.5F}}},
        {"flanger",
         createFlangerDSP,
         false,
         {{TWModulatedDelayParameterFrequency, 0.5F},
          {TWModulatedDelayParameterDepth, 0.5F},
          {TWModulatedDelayParameterFeedback, 0.5F},
          {TWModulatedDelayParameterDryWetMix, 0.5F}}},
        {"booster", createBoosterDSP, false, {{TWBoosterParameterLeftGain, 0.8F}, {TWBoosterParameterRightGain, 1.2F}}},
        {"dc_block", createDCBlockDSP, false, {}},
    };
    return chain;
}

/// Just under a second of white noise in ±0.5, one sequence per channel.
const std::vector<float>& noise(std::uint32_t channel) {
    static const std::vector<std::vector<float>> samples = [] {
        const std::vector<float> both = kxbench::whiteNoise(std::size_t(2) * kBlocks * kBlock);
        const auto half = std::ptrdiff_t(both.size() / 2);
        return std::vector<std::vector<float>>{{both.begin(), both.begin() + half}, {both.begin() + half, both.end()}};
    }();
    return samples[channel];
}

/// The kernel as its unit's allocation leaves it: the table filled after the factory's init,
/// taken up by the allocation's init.
std::unique_ptr<TWDSPBase> makeKernel(const Stage& stage) {
    std::unique_ptr<TWDSPBase> kernel(stage.factory(2, kRate));
    if (stage.table) {
        const TWTable sine(TWTableType::positiveSine, 0, kTableSize);
        kernel->setupWaveform(kTableSize);
        for (std::uint32_t i = 0; i < kTableSize; ++i) kernel->setWaveformValue(i, sine[i]);
    }
    kernel->init(2, kRate);
    kernel->reset();
    for (const Setting& s : stage.settings) kernel->setParameter(s.address, s.value, true);
    return kernel;
}

/// Kernels rendering one after another into the same two buffers.
class Chain {
public:
    explicit Chain(const std::vector<const Stage*>& chosen) : work_(2, std::vector<float>(kBlock)) {
        for (const Stage* stage : chosen) kernels_.push_back(makeKernel(*stage));
        list_.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c) list_.buffers[c] = {1, kBlock * 4, work_[c].data()};
    }

    /// The next block of noise copied into the buffers.
    void load() {
        for (std::uint32_t c = 0; c < 2; ++c) std::copy_n(noise(c).data() + at_, kBlock, work_[c].data());
        at_ = (at_ + kBlock) % (std::size_t(kBlocks) * kBlock);
    }

    /// Every kernel in place over the buffers.
    void render() {
        for (const auto& kernel : kernels_) {
            kernel->setBuffers(&list_, &list_);
            kernel->processWithEvents(&stamp_, kBlock, nullptr);
        }
        stamp_.sampleTime += kBlock;
    }

    /// As render, adding each kernel's wall-clock nanoseconds to its entry of spent.
    void renderTimed(std::vector<double>& spent) {
        using Clock = std::chrono::steady_clock;
        auto before = Clock::now();
        for (std::size_t k = 0; k < kernels_.size(); ++k) {
            kernels_[k]->setBuffers(&list_, &list_);
            kernels_[k]->processWithEvents(&stamp_, kBlock, nullptr);
            const auto after = Clock::now();
            spent[k] += std::chrono::duration<double, std::nano>(after - before).count();
            before = after;
        }
        stamp_.sampleTime += kBlock;
    }

    /// The first kernel reads the noise where it lies and writes the buffers; the others in place.
    void renderFromInput() {
        platform::AudioBufferList input;
        input.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c)
            input.buffers[c] = {1, kBlock * 4, const_cast<float*>(noise(c).data()) + at_};
        at_ = (at_ + kBlock) % (std::size_t(kBlocks) * kBlock);
        for (std::size_t k = 0; k < kernels_.size(); ++k) {
            kernels_[k]->setBuffers(k == 0 ? &input : &list_, &list_);
            kernels_[k]->processWithEvents(&stamp_, kBlock, nullptr);
        }
        stamp_.sampleTime += kBlock;
    }

    const std::vector<float>& channel(std::uint32_t c) const { return work_[c]; }

    void touch() {
        benchmark::DoNotOptimize(work_[0].data());
        benchmark::DoNotOptimize(work_[1].data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<std::unique_ptr<TWDSPBase>> kernels_;
    std::vector<std::vector<float>> work_;
    platform::AudioBufferList list_;
    platform::AudioTimeStamp stamp_;
    std::size_t at_ = 0;
};

std::vector<const Stage*> wholeChain() {
    std::vector<const Stage*> chosen;
    for (const Stage& stage : stages()) chosen.push_back(&stage);
    return chosen;
}

struct Check {
    bool finite = true;
    double peak = 0;
    double inPlaceDifference = 0;
};

/// The chain over the whole second, in place and from separate input buffers (fresh kernels each).
Check checkChain() {
    Chain inPlace(wholeChain());
    Chain fromInput(wholeChain());
    Check check;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        inPlace.load();
        inPlace.render();
        fromInput.renderFromInput();
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                const double a = inPlace.channel(c)[i];
                const double separate = fromInput.channel(c)[i];
                if (!std::isfinite(a) || !std::isfinite(separate)) check.finite = false;
                check.peak = std::max(check.peak, std::fabs(a));
                check.inPlaceDifference = std::max(check.inPlaceDifference, std::fabs(a - separate));
            }
        }
    }
    return check;
}

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

/// CPU nanoseconds per buffer of the chain's runs at the largest iteration count (its reported
/// repetitions; the runs that sized the count did fewer).
struct ChainRun {
    benchmark::IterationCount iterations;
    double nsPerBuffer;
};
std::vector<ChainRun> chainRuns;

double chainMedianNs() {
    benchmark::IterationCount most = 0;
    for (const ChainRun& run : chainRuns) most = std::max(most, run.iterations);
    std::vector<double> times;
    for (const ChainRun& run : chainRuns)
        if (run.iterations == most) times.push_back(run.nsPerBuffer);
    if (times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
    return times[times.size() / 2];
}

void renderChain(benchmark::State& state) {
    const Check check = checkChain();
    if (!check.finite) {
        state.SkipWithError("chain output not finite");
        return;
    }
    Chain chain(wholeChain());
    const double start = threadCpuNs();
    for (auto _ : state) {
        chain.load();
        chain.render();
        chain.touch();
    }
    if (state.iterations() > 0)
        chainRuns.push_back({state.iterations(), (threadCpuNs() - start) / double(state.iterations())});
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    state.counters["chain_peak"] = check.peak;
    state.counters["inplace_max_diff"] = check.inPlaceDifference;
}

/// The chain with a clock read after every kernel: each kernel's nanoseconds per buffer within
/// the chain ("<name>_ns"), wall clock, beside the total of the same runs.
void renderChainStages(benchmark::State& state) {
    Chain chain(wholeChain());
    std::vector<double> spent(stages().size());
    for (auto _ : state) {
        chain.load();
        chain.renderTimed(spent);
        chain.touch();
    }
    if (state.iterations() == 0) return;
    for (std::size_t k = 0; k < spent.size(); ++k)
        state.counters[std::string(stages()[k].name) + "_ns"] = spent[k] / double(state.iterations());
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
}

void renderAlone(benchmark::State& state, const Stage* stage) {
    Chain chain(stage != nullptr ? std::vector<const Stage*>{stage} : std::vector<const Stage*>{});
    const double start = threadCpuNs();
    for (auto _ : state) {
        chain.load();
        chain.render();
        chain.touch();
    }
    kxbench::reportRealtimeFactor(state, kBlock, kRate);
    const double chainNs = chainMedianNs();
    if (state.iterations() > 0 && chainNs > 0)
        state.counters["chain_share"] = (threadCpuNs() - start) / double(state.iterations()) / chainNs;
}

void registerCases() {
    benchmark::RegisterBenchmark("chain", renderChain);
    benchmark::RegisterBenchmark("chain_stages", renderChainStages);
    for (const Stage& stage : stages()) benchmark::RegisterBenchmark(stage.name, renderAlone, &stage);
    benchmark::RegisterBenchmark("input_copy", renderAlone, nullptr);
}

const int registered = (registerCases(), 0);

} // namespace
