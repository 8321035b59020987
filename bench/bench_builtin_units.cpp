// The built-in platform effect units: 44.1 kHz stereo, 64- and 512-frame cycles, each unit at
// the setting named in its case; Csound's opcodes of the same settings beside them (rbjeq for
// the biquad filters, compress2 as a cost reference for the dynamics processor).
//
// Both sides process the same precomputed stereo noise a cycle at a time: ours through the unit's
// render() with a pull-input block that copies the cycle into the unit's input buffers, Csound
// through `ins`, one opcode per channel. Every iteration also runs the same cycle without the
// effect (ours: a second unit of the same kind, bypassed, so pull, copy and render overhead are
// alike; Csound: an instance whose instrument is `outs` of its input), timed alternately;
// "net_ns_per_sample" is the median of the difference per stereo frame, and the report's table
// pairs those figures (PeerRatio.cpp). realtime_factor: seconds of stereo audio per second of the
// unit's net time.
//
// Each unit is one entry of kCases: its subtype, the parameters set before the run and the
// peer, if any.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundStereoFilter.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"

namespace {

constexpr int kRate = 44100;

using kxbench::StereoNoise;

using Settings = std::vector<std::pair<platform::AudioUnitParameterID, float>>;

struct Case {
    const char* name;
    std::uint32_t subType;
    Settings settings;
    const char* opcode;     // Csound's opcode, or nullptr without a peer
    const char* arguments;  // after the input, at the same setting
};

std::shared_ptr<platform::AudioUnit> allocatedUnit(const Case& c, int block, bool bypassed) {
    auto unit = platform::ComponentRegistry::shared().instantiate(platform::BuiltInEffects::description(c.subType), 0);
    for (const auto& [id, value] : c.settings) {
        platform::AudioUnitParameters::set(*unit, id, platform::AudioUnitScopeID::Global, 0, value, 0);
    }
    unit->setMaximumFramesToRender(std::uint32_t(block));
    unit->setShouldBypassEffect(bypassed);
    unit->allocateRenderResources();
    return unit;
}

/// The pull-input block: copies the current cycle into the unit's buffers.
struct CyclePull {
    const float* left = nullptr;
    const float* right = nullptr;
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) const {
        std::copy_n(left, frames, static_cast<float*>(data.buffers[0].data));
        std::copy_n(right, frames, static_cast<float*>(data.buffers[1].data));
        return 0;
    }
};

void runOurs(benchmark::State& state, const Case& c, int block) {
    const auto unit = allocatedUnit(c, block, false);
    const auto bypassed = allocatedUnit(c, block, true);
    const StereoNoise& source = kxbench::stereoNoise();
    kxbench::BlockCycler left(source.left, block);
    kxbench::BlockCycler right(source.right, block);
    std::vector<float> outLeft(static_cast<std::size_t>(block)), outRight(static_cast<std::size_t>(block));
    platform::AudioBufferList out;
    out.numberBuffers = 2;
    const std::uint32_t bytes = std::uint32_t(block) * 4;
    CyclePull pull{left.next(), right.next()};
    platform::AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    const auto renderWith = [&](platform::AudioUnit& through) {
        out.buffers[0] = {1, bytes, outLeft.data()};
        out.buffers[1] = {1, bytes, outRight.data()};
        platform::RenderActionFlags flags = 0;
        through.render(flags, stamp, std::uint32_t(block), 0, out, pull);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        benchmark::ClobberMemory();
    };
    const auto processed = [&] {
        pull.left = left.next();
        pull.right = right.next();
        stamp.sampleTime += block;
        renderWith(*unit);
    };
    const auto baseline = [&] { renderWith(*bypassed); };
    kxbench::reportCycle(state, block, kRate, kxbench::runPaired(state, double(block), processed, baseline));
}

void runCsound(benchmark::State& state, const Case& c, int block) {
    const StereoNoise& source = kxbench::stereoNoise();
    kxbench::reportCycle(state, block, kRate, kxbench::runStereoOpcode(state, c.opcode, c.arguments, kRate, block, source.left, source.right));
}

namespace BuiltIn = platform::BuiltInEffects;

const Case kCases[] = {
    // Filters: parameter 0 corner (Hz), 1 resonance or shelf gain (dB). rbjeq: modes 2 high-pass,
    // 0 low-pass (Q 0.7071 at 0 dB resonance), 12 high shelf, 10 low shelf (level as a ratio, slope 1).
    {"highpass_6900", BuiltIn::HighPassFilter, {{0, 6900}, {1, 0}}, "rbjeq", ", 6900, 1, 0.7071, 1, 2"},
    {"lowpass_6900", BuiltIn::LowPassFilter, {{0, 6900}, {1, 0}}, "rbjeq", ", 6900, 1, 0.7071, 1, 0"},
    {"highshelf_10000_+6", BuiltIn::HighShelfFilter, {{0, 10000}, {1, 6}}, "rbjeq", ", 10000, 1.9953, 0.7071, 1, 12"},
    {"lowshelf_80_+12", BuiltIn::LowShelfFilter, {{0, 80}, {1, 12}}, "rbjeq", ", 80, 3.9811, 0.7071, 1, 10"},
    // Dynamics processor at its defaults (threshold −20 dB, head room 5 dB, attack 1 ms, release
    // 50 ms); compress2 at a like setting is a cost reference, not the same law.
    {"dynamics_processor", BuiltIn::DynamicsProcessor, {}, "compress2",
     ", a1, -90, -20, -15, 4, 0.001, 0.05, 0.02"},
    // Peak limiter with pre-gain +12 dB, so that it limits throughout (no peer).
    {"peak_limiter_+12", BuiltIn::PeakLimiter, {{2, 12}}, nullptr, nullptr},
};

void registerCases() {
    for (const int block : {64, 512}) {
        for (const Case& c : kCases) {
            const std::string tag = std::string(c.name) + "_" + std::to_string(block);
            benchmark::RegisterBenchmark((tag + "/ours").c_str(),
                                         [&c, block](benchmark::State& state) { runOurs(state, c, block); });
            if (c.opcode == nullptr) continue;
            benchmark::RegisterBenchmark((tag + "/csound").c_str(),
                                         [&c, block](benchmark::State& state) { runCsound(state, c, block); });
        }
    }
}

const int registered = (registerCases(), 0);

} // namespace
