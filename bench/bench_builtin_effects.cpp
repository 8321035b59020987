// The built-in distortion, second reverb, delay and reverb units: nanoseconds per stereo frame at
// 44.1 kHz in 64- and 512-frame cycles, each unit rendered through its own render call with a
// pull block that copies the next cycle of precomputed noise. Csound's freeverb on the same noise
// (block size = cycle) is the cost reference for the two reverbs.
//
// Baselines: "input_b<cycle>/ours" is the same render call with the unit bypassed (pull, copy of
// the input to the output); "input_b<cycle>/csound" copies `ins` to `outs`. Every other case is
// reported net of its side's baseline (PeerRatio.cpp); "<unit>_b<cycle>/csound" appears only for
// the reverbs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"
#include "Platform/AudioUnit/BuiltIn/Reverb2Unit.hpp"

namespace {

using namespace platform;

constexpr int kRate = 44100;
constexpr std::size_t kNoiseFrames = 44032; // whole cycles of 64 and 512, just under a second

const std::vector<float>& noise(int channel) {
    static const std::vector<std::vector<float>> samples = [] {
        auto left = kxbench::whiteNoise(2 * kNoiseFrames);
        return std::vector<std::vector<float>>{std::vector<float>(left.begin(), left.begin() + kNoiseFrames),
                                               std::vector<float>(left.begin() + kNoiseFrames, left.end())};
    }();
    return samples[static_cast<std::size_t>(channel)];
}

// The pull block: the next cycle of the noise, copied into the unit's input buffers.
struct NoisePull {
    std::size_t at = 0;
    OSStatus operator()(RenderActionFlags&, const AudioTimeStamp&, std::uint32_t frames, AudioNodeBus,
                        AudioBufferList& data) {
        for (std::uint32_t c = 0; c < data.numberBuffers && c < 2; ++c) {
            const float* source = noise(static_cast<int>(c)).data() + at;
            auto* target = static_cast<float*>(data.buffers[c].data);
            std::copy(source, source + frames, target);
        }
        at = (at + frames) % kNoiseFrames;
        return 0;
    }
};

const char* netLabel(int cycle) {
    static const std::string labels[] = {"net of input_b64", "net of input_b512"};
    return labels[cycle == 64 ? 0 : 1].c_str();
}

void renderUnit(benchmark::State& state, AudioUnit& unit, int cycle, bool net) {
    unit.setMaximumFramesToRender(static_cast<std::uint32_t>(cycle));
    unit.allocateRenderResources();
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(cycle)));
    AudioBufferList list;
    NoisePull pull;
    const RenderPullInputBlock block(pull);
    AudioTimeStamp stamp;
    stamp.flags = TimeStampFlag::SampleTimeValid;
    for (auto _ : state) {
        list.numberBuffers = 2;
        for (std::size_t c = 0; c < 2; ++c) {
            list.buffers[c] = {1, static_cast<std::uint32_t>(cycle * sizeof(float)), out[c].data()};
        }
        RenderActionFlags flags = 0;
        unit.render(flags, stamp, static_cast<std::uint32_t>(cycle), 0, list, block);
        stamp.sampleTime += cycle;
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
    }
    kxbench::reportFrames(state, cycle);
    kxbench::reportRealtimeFactor(state, cycle, kRate);
    if (net) state.SetLabel(netLabel(cycle));
    unit.deallocateRenderResources();
}

void setAll(AudioUnit& unit, std::initializer_list<std::pair<AudioUnitParameterID, float>> values) {
    for (const auto& [id, value] : values) AudioUnitParameters::set(unit, id, AudioUnitScopeID::Global, 0, value, 0);
}

void csoundSide(benchmark::State& state, const std::string& body, int cycle, bool net) {
    kxbench::CsoundPeer peer(body, kRate, cycle, 2);
    std::size_t at = 0;
    for (auto _ : state) {
        MYFLT* spin = peer.input();
        for (int i = 0; i < cycle; ++i) {
            spin[2 * i] = noise(0)[at + static_cast<std::size_t>(i)];
            spin[2 * i + 1] = noise(1)[at + static_cast<std::size_t>(i)];
        }
        at = (at + static_cast<std::size_t>(cycle)) % kNoiseFrames;
        peer.renderBlock();
        benchmark::DoNotOptimize(peer.output());
    }
    kxbench::reportFrames(state, cycle);
    kxbench::reportRealtimeFactor(state, cycle, kRate);
    if (net) state.SetLabel(netLabel(cycle));
}

const char* const kFreeverb = "aL, aR ins\nao1, ao2 freeverb aL, aR, 0.8, 0.5\nouts ao1, ao2";

void registerCases() {
    for (const int cycle : {64, 512}) {
        const std::string suffix = "_b" + std::to_string(cycle);
        benchmark::RegisterBenchmark(("input" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            auto unit = AudioUnit::make<DistortionUnit>(BuiltInEffects::description(BuiltInEffects::Distortion), 0);
            unit->setShouldBypassEffect(true);
            renderUnit(s, *unit, cycle, false);
        });
        benchmark::RegisterBenchmark(("input" + suffix + "/csound").c_str(), [cycle](benchmark::State& s) {
            csoundSide(s, "aL, aR ins\nouts aL, aR", cycle, false);
        });
        // The distortion with its defaults (ring modulator out), then with every section in.
        benchmark::RegisterBenchmark(("dist" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            auto unit = AudioUnit::make<DistortionUnit>(BuiltInEffects::description(BuiltInEffects::Distortion), 0);
            renderUnit(s, *unit, cycle, true);
        });
        benchmark::RegisterBenchmark(("dist_all" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            auto unit = AudioUnit::make<DistortionUnit>(BuiltInEffects::description(BuiltInEffects::Distortion), 0);
            setAll(*unit, {{DistortionParameter::Delay, 12}, {DistortionParameter::Decay, 10},
                           {DistortionParameter::Rounding, 40}, {DistortionParameter::RingModMix, 60},
                           {DistortionParameter::RingModFreq2, 330}});
            renderUnit(s, *unit, cycle, true);
        });
        benchmark::RegisterBenchmark(("rvb2" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            auto unit = AudioUnit::make<Reverb2Unit>(BuiltInEffects::description(BuiltInEffects::Reverb2), 0);
            renderUnit(s, *unit, cycle, true);
        });
        benchmark::RegisterBenchmark(("rvb2" + suffix + "/csound").c_str(),
                                     [cycle](benchmark::State& s) { csoundSide(s, kFreeverb, cycle, true); });
        benchmark::RegisterBenchmark(("delay" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            auto delay = AudioUnitDelay::make();
            delay->setDelayTime(0.3f);
            renderUnit(s, delay->audioUnit(), cycle, true);
        });
        benchmark::RegisterBenchmark(("reverb" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            auto reverb = AudioUnitReverb::make();
            renderUnit(s, reverb->audioUnit(), cycle, true);
        });
        benchmark::RegisterBenchmark(("reverb" + suffix + "/csound").c_str(),
                                     [cycle](benchmark::State& s) { csoundSide(s, kFreeverb, cycle, true); });
    }
}

const int registered = (registerCases(), 0);

} // namespace
