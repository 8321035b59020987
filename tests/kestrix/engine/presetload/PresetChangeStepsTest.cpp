// Keys held through a preset load and through the panic: the rendered output never moves from one
// sample to the next by more than the held sound itself does, and it goes silent (the load's
// voices fade out, the panic's release). The new preset's volume arrives 0.4 s after the call,
// again without a step. Audio and virtual time advance together, 256 frames at a time, so the
// load's main-queue steps fall between the cycles they would fall between in the app.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"

namespace preset_change_steps_test {

using P = BaseParameter;
using Table = kxtest::SoundTable;
constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 256;
const std::vector<MIDIByte> kChord{48, 55, 60, 64};

std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

/// The largest |x[i] − x[i − 1]| for i in [from, to).
float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float largest = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i)
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    return largest;
}

float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float largest = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) largest = std::max(largest, std::abs(x[i]));
    return largest;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Both layers on one sampled sound, the filter at `cutoff`, the shortest attack and releases, no
/// noise, sequencer or arpeggiator; the master volume `volume` (0…1 of the knob, 0…1.5 applied).
InstrumentPreset sampledPreset(const std::string& name, std::int64_t sound, float cutoff, float volume) {
    InstrumentPreset preset(name);
    preset.parameterValues = {pair(P::layer1Sound, static_cast<float>(sound)),
                              pair(P::layer2Sound, static_cast<float>(sound)),
                              pair(P::layer1OscMode, 1),
                              pair(P::layer2OscMode, 1),
                              pair(P::layerMix, 0.5f),
                              pair(P::noiseVolume, 0),
                              pair(P::mainVolume, volume),
                              pair(P::cutoff, cutoff),
                              pair(P::attack, 0),
                              pair(P::attack2, 0),
                              pair(P::release, 0),
                              pair(P::release2, 0),
                              pair(P::seqEnable, 0),
                              pair(P::arpEnable, 0)};
    return preset;
}

/// One conductor for the suite on the offline engine, finalDCBlock the output, its sound table in
/// place before the initial sound sets load, five seconds old.
class PresetChangeSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new kxtest::ConductorEnvironment();
        const Table table;
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        env->advance(5.0);
    }
    static void TearDownTestSuite() {
        buffer.reset();
        engine.reset();
        delete env;
        env = nullptr;
    }
    void TearDown() override {
        conductor().setSustainPedal(false);
        for (const MIDIByte note : kChord) conductor().stopNote(note, 0);
        std::vector<float> tail;
        render(0.5, tail);
    }

    static Conductor& conductor() { return *env->conductor; }

    /// Loads the preset and lets the whole load run, rendering meanwhile.
    static void loadAndFinish(const InstrumentPreset& preset) {
        conductor().loadPreset(preset);
        std::vector<float> during;
        render(1.2, during);
        ASSERT_TRUE(conductor().isPresetLoaded.load());
    }

    /// Renders `seconds` in 256-frame cycles onto `out` (the left channel), moving virtual time by
    /// each cycle's length after it, so the main-queue steps due run between cycles.
    static void render(double seconds, std::vector<float>& out) {
        const auto cycles = static_cast<int>(std::ceil(seconds * kRate / kCycle));
        for (int i = 0; i < cycles; ++i) {
            ASSERT_EQ(engine->renderOffline(kCycle, *buffer), platform::ManualRenderingStatus::Success);
            const float* left = buffer->floatChannelData()[0];
            out.insert(out.end(), left, left + kCycle);
            env->advance(kCycle / kRate);
        }
    }

    /// Holds the chord for 0.3 s onto `out`; the held sound's largest step and its peak, measured
    /// after its attack.
    static std::pair<float, float> holdChord(std::vector<float>& out) {
        for (const MIDIByte note : kChord) conductor().keyboardNoteOn(note, 100, 0, 0);
        render(0.3, out);
        return {largestStep(out, frames(0.1), out.size()), peak(out, frames(0.1), out.size())};
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    static inline std::shared_ptr<platform::AudioEngine> engine;
    static inline std::shared_ptr<platform::PCMBuffer> buffer;
};

// A load under a held chord mutes at the first main-queue turn (after the cycle that follows the
// call): the layer samplers' voices and the master attenuator (to 0.01) both glide down within
// 5 ms, so the output never steps by more than the chord does, and it is silent from 20 ms on,
// the new preset's volume included (no voice is left to bring back). A bright, filtered square
// and a pure sine (the smallest steps).
TEST_F(PresetChangeSteps, ALoadUnderHeldKeysFadesOutWithoutAStep) {
    struct Case {
        const char* name;
        std::int64_t sound;
        float cutoff;
    };
    for (const Case& c : {Case{"square", Table::kSquareID, 0.6f}, Case{"sine", Table::kSineID, 1.0f}}) {
        SCOPED_TRACE(c.name);
        loadAndFinish(sampledPreset("Held", c.sound, c.cutoff, 0.6f));
        std::vector<float> out;
        const auto [ownStep, level] = holdChord(out);
        ASSERT_GT(level, 0.1f) << "the chord is not heard";

        const std::size_t change = out.size();
        conductor().loadPreset(sampledPreset("Next", c.sound, c.cutoff, 0.4f));
        render(0.6, out);
        EXPECT_LE(largestStep(out, change, out.size()), ownStep);
        EXPECT_LT(peak(out, change + frames(0.02), out.size()), 1e-3f * level);
        for (const MIDIByte note : kChord) conductor().stopNote(note, 0);
    }
}

// A note played after the load's apply step sounds at the mute level until 0.4 s after the call,
// then at the preset's volume (0.4 × 1.5 = 0.6, sixty times the mute level), reached within 5 ms
// of the cycle the step falls in, and without a step larger than the note's own. Levels are
// measured over whole periods of the 440 Hz sine (1200 frames, eleven periods).
TEST_F(PresetChangeSteps, TheNewVolumeArrivesAt0_4sWithoutAStep) {
    loadAndFinish(sampledPreset("Before", Table::kSineID, 1.0f, 0.8f));
    conductor().loadPreset(sampledPreset("After", Table::kSineID, 1.0f, 0.4f));
    std::vector<float> out;
    render(0.2, out);
    const std::size_t noteStart = out.size();
    conductor().keyboardNoteOn(69, 100, 0, 0);
    render(0.5, out);

    constexpr std::size_t periods = 1200;
    const double muted = rms(out, frames(0.3), frames(0.3) + 3 * periods);
    const double full = rms(out, frames(0.45), frames(0.45) + 6 * periods);
    ASSERT_GT(full, 0.05) << "the note is not heard";
    EXPECT_NEAR(full / muted, 0.6 / 0.01, 0.02 * 60);
    const std::size_t arrived = frames(0.4 + 0.005) + kCycle;
    EXPECT_NEAR(rms(out, arrived, arrived + periods), full, 0.01 * full);
    // The note's own steps once at the new level (it settles by a few parts in a thousand there).
    const float ownStep = largestStep(out, arrived, out.size());
    EXPECT_LE(largestStep(out, noteStart + frames(0.1), arrived), 1.01f * ownStep);
    conductor().stopNote(69, 0);
}

// The panic (the bank's stopAllNotes) under a held chord releases every note, also with the
// damper pedal down, without a step: silent once the shortest release (10 ms) has run.
TEST_F(PresetChangeSteps, ThePanicReleasesHeldKeysWithoutAStep) {
    loadAndFinish(sampledPreset("Panic", Table::kSineID, 1.0f, 0.6f));
    for (const bool pedal : {false, true}) {
        SCOPED_TRACE(pedal ? "pedal down" : "pedal up");
        conductor().setSustainPedal(pedal);
        std::vector<float> out;
        const auto [ownStep, level] = holdChord(out);
        ASSERT_GT(level, 0.1f) << "the chord is not heard";

        const std::size_t panic = out.size();
        conductor().instrument->core->stopAllNotes();
        render(0.3, out);
        EXPECT_LE(largestStep(out, panic, out.size()), ownStep);
        EXPECT_LT(peak(out, panic + frames(0.1), out.size()), 1e-3f * level);
        conductor().setSustainPedal(false);
    }
}

// Switching the distortion on under a held low note: its dry and wet sides glide to the new balance
// within 5 ms, so the output steps by hardly more than the note does before or after (the glide
// adds its own slope, about 2 % here); a balance set at once jumps by half the distortion's change
// (0.32, sixteen times the note's own step).
TEST_F(PresetChangeSteps, SwitchingTheDistortionOnMakesNoStep) {
    loadAndFinish(sampledPreset("Distorted", Table::kSineID, 1.0f, 0.6f));
    conductor().applyDistortionAmount(P::distortionAmount, 1.0f);
    conductor().applyDistortionMix(P::distortionMix, 0.5f);
    constexpr MIDIByte note = 45; // 110 Hz: small steps of its own
    conductor().keyboardNoteOn(note, 100, 0, 0);
    std::vector<float> out;
    render(0.3, out);
    const float cleanStep = largestStep(out, frames(0.1), out.size());
    ASSERT_GT(peak(out, frames(0.1), out.size()), 0.1f) << "the note is not heard";

    const std::size_t change = out.size();
    conductor().applyDistortionEnable(P::distortionEnable, 1.0f);
    render(0.3, out);
    const float distortedStep = largestStep(out, change + frames(0.1), out.size());
    EXPECT_LE(largestStep(out, change, change + frames(0.1)), 1.1f * std::max(cleanStep, distortedStep));

    conductor().applyDistortionEnable(P::distortionEnable, 0.0f);
    conductor().applyDistortionAmount(P::distortionAmount, 0.0f);
    conductor().stopNote(note, 0);
}

// Switching the distortion off under the same note: the wet side glides out within 5 ms before
// the distortion stops, so the output steps by hardly more than the note does; stopping it at
// once swaps the distorted wet side for the clean one in a frame (a step of 0.33, fifteen times
// the note's own). Once the glide is over the distortion is stopped.
TEST_F(PresetChangeSteps, SwitchingTheDistortionOffMakesNoStepAndThenStopsIt) {
    loadAndFinish(sampledPreset("Distorted", Table::kSineID, 1.0f, 0.6f));
    conductor().applyDistortionAmount(P::distortionAmount, 1.0f);
    conductor().applyDistortionMix(P::distortionMix, 0.5f);
    conductor().applyDistortionEnable(P::distortionEnable, 1.0f);
    constexpr MIDIByte note = 45;
    conductor().keyboardNoteOn(note, 100, 0, 0);
    std::vector<float> out;
    render(0.3, out);
    const float distortedStep = largestStep(out, frames(0.1), out.size());
    ASSERT_GT(peak(out, frames(0.1), out.size()), 0.1f) << "the note is not heard";
    ASSERT_TRUE(conductor().instrument->distortion->isStarted());

    const std::size_t change = out.size();
    conductor().applyDistortionEnable(P::distortionEnable, 0.0f);
    render(0.3, out);
    const float cleanStep = largestStep(out, change + frames(0.1), out.size());
    EXPECT_LE(largestStep(out, change, change + frames(0.1)), 1.1f * std::max(cleanStep, distortedStep));
    EXPECT_FALSE(conductor().instrument->distortion->isStarted());

    conductor().applyDistortionAmount(P::distortionAmount, 0.0f);
    conductor().stopNote(note, 0);
}

} // namespace preset_change_steps_test
