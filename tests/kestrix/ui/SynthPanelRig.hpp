#pragma once
// Panel test suites over one conductor, and a conductor that plays: the test sound table, the sets loaded, a preset with layer 2 alone on
// the saw oscillator and no effects, rendered offline through finalDCBlock at 48 kHz. For the
// panels' tests that listen to what a control does, and for their gallery pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"

namespace kxtest {

/// A suite of panel tests over one conductor made for the suite; the main queue's wake-up goes
/// back to the Qt loop afterwards.
class PanelConductorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = new ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }
    static Conductor& conductor() { return *env->conductor; }

    static inline ConductorEnvironment* env = nullptr;
};

class SynthPanelRig {
public:
    static constexpr double kRate = 48000;
    static constexpr std::uint32_t kCycle = 256;

    static ParameterValuePair pair(BaseParameter parameter, float value) {
        return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
    }
    /// Layer 2 alone on the saw, full sustain, no release, no effects, filter open.
    static InstrumentPreset sawPreset() {
        using P = BaseParameter;
        InstrumentPreset preset("Panel saw");
        preset.parameterValues = {
            pair(P::layer2OscMode, 0),    pair(P::layer2Waveform, 0.75f), pair(P::layerMix, 1),
            pair(P::layer2Volume, 0.8f),  pair(P::noiseVolume, 0),        pair(P::mainVolume, 0.5f),
            pair(P::seqEnable, 0),        pair(P::arpEnable, 0),          pair(P::attack, 0),
            pair(P::release, 0),          pair(P::attack2, 0),            pair(P::release2, 0),
            pair(P::sustain, 1),          pair(P::sustain2, 1),           pair(P::delayEnable, 0),
            pair(P::verbEnable, 0),       pair(P::chorusEnable, 0),       pair(P::flangerEnable, 0),
            pair(P::autopanDepth, 0),     pair(P::limiterAmount, 0),      pair(P::cutoff, 1),
            pair(P::resonance, 0),        pair(P::tremoloDepth, 0),       pair(P::filterStrength, 0),
            pair(P::unisonEnable, 0),     pair(P::ringModEnable, 0),      pair(P::fmModeEnable, 0),
            pair(P::crushEnable, 0),      pair(P::distortionEnable, 0),   pair(P::voiceVibratoDepth, 0),
            pair(P::lfo1Enable, 0),       pair(P::lfo2Enable, 0),         pair(P::lfo3Enable, 0),
        };
        return preset;
    }

    /// A conductor playing `preset` (none: the sound of the start-up).
    explicit SynthPanelRig(const std::optional<InstrumentPreset>& preset = sawPreset()) {
        env = std::make_unique<ConductorEnvironment>();
        const SoundTable table; // before the initial sound sets load at 2.0 s
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kMaximumFrames);
        env->advance(5.0);
        if (preset) {
            env->conductor->loadPreset(*preset);
            env->advance(1.2);
        }
    }
    ~SynthPanelRig() {
        buffer.reset();
        engine.reset();
        env.reset();
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }
    SynthPanelRig(const SynthPanelRig&) = delete;
    SynthPanelRig& operator=(const SynthPanelRig&) = delete;

    Conductor& conductor() const { return *env->conductor; }

    /// `frames` frames of the left and right channels summed.
    std::vector<float> render(std::size_t frames) {
        std::vector<float> out;
        out.reserve(frames);
        for (std::size_t done = 0; done < frames; done += kCycle) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCycle, frames - done));
            const auto status = engine->renderOffline(count, *buffer);
            EXPECT_EQ(status, platform::ManualRenderingStatus::Success);
            if (status != platform::ManualRenderingStatus::Success) break;
            const float* const* channels = buffer->floatChannelData();
            for (std::uint32_t i = 0; i < count; ++i) out.push_back(channels[0][i] + channels[1][i]);
        }
        return out;
    }
    static double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
        double energy = 0;
        for (std::size_t i = begin; i < end; ++i) energy += double(samples[i]) * samples[i];
        return end > begin ? std::sqrt(energy / double(end - begin)) : 0.0;
    }

    std::unique_ptr<ConductorEnvironment> env;
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<platform::PCMBuffer> buffer;
};

} // namespace kxtest
