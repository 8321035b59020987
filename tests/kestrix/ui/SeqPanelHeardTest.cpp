// The sequencer panel driving a real conductor rendered offline through the clock's render block,
// as the engine tests drive it: four steps with offsets 0, +7 and +12 and the fourth off, middle C
// held; each step's window sounds its pitch (read from an FFT) and the fourth is silent, and each
// sounding step's switch lights as its beat is delivered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace seq_panel_heard_test {

using P = BaseParameter;
constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 256;
constexpr double kTempo = 120;
constexpr std::size_t kStepFrames = 24000; // a quarter note at 120 BPM

ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Layer 2 alone on the sine oscillator, no effects, no envelope tails; the sequencer off.
InstrumentPreset sinePreset() {
    InstrumentPreset preset("Sequenced sine");
    preset.seqTempo = kTempo;
    preset.parameterValues = {
        pair(P::layer2OscMode, 0), pair(P::layer2Waveform, 0), pair(P::layerMix, 1),  pair(P::layer2Volume, 0.8f),
        pair(P::noiseVolume, 0),   pair(P::mainVolume, 0.5f),  pair(P::seqEnable, 0), pair(P::arpEnable, 0),
        pair(P::attack, 0),        pair(P::release, 0),        pair(P::attack2, 0),   pair(P::release2, 0),
        pair(P::delayEnable, 0),   pair(P::verbEnable, 0),     pair(P::chorusEnable, 0), pair(P::flangerEnable, 0),
        pair(P::autopanDepth, 0),  pair(P::limiterAmount, 0),  pair(P::seqGate, 0.8f),
        pair(P::seqDivision, 0.5f), // a quarter note
    };
    return preset;
}

class SeqPanelHeard : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool guarded = (kxtest::RenderGuard::install(), true);
        (void)guarded;
        const kxtest::SoundTable table; // before the initial sound sets load at 2.0 s
        TWManager::setOutput(env.conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        env.advance(5.0);
        env.conductor->loadPreset(sinePreset());
        env.advance(1.2);
        env.conductor->instrument->seq->setTempo(kTempo);
        kxtest::RenderGuard::take();
    }
    void TearDown() override {
        kxtest::RenderGuard::expectClean();
        panel.reset();
        buffer.reset();
        engine.reset();
        platform::MainLoop::install();
    }

    /// Renders `frames` as the clock's device would (the render block first, then the instrument),
    /// delivering the clock's posts after every cycle and noting which step is lit then.
    std::vector<float> render(std::size_t frames, std::vector<int>* litSteps) {
        std::vector<float> out;
        out.reserve(frames);
        for (std::size_t done = 0; done < frames; done += kCycle) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCycle, frames - done));
            {
                const kxtest::RenderThread clockThread;
                env.conductor->renderSequencer(count, beat);
            }
            beat += count / kRate * kTempo / 60.0;
            EXPECT_EQ(engine->renderOffline(count, *buffer), platform::ManualRenderingStatus::Success);
            const float* const* channels = buffer->floatChannelData();
            for (std::uint32_t i = 0; i < count; ++i) out.push_back(channels[0][i] + channels[1][i]);
            env.advance(count / kRate);
            if (litSteps != nullptr) {
                int lit = 0;
                for (int n = 1; n <= 16; ++n) {
                    if (auto* t = dynamic_cast<SeqToggleSwitch*>(panel->viewWithTag(200 + n)); t && t->borderWidth == 2) lit = n;
                }
                if (litSteps->empty() || litSteps->back() != lit) litSteps->push_back(lit);
            }
        }
        return out;
    }
    static double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
        double energy = 0;
        for (std::size_t i = begin; i < end; ++i) energy += double(samples[i]) * samples[i];
        return std::sqrt(energy / double(end - begin));
    }

    kxtest::ConductorEnvironment env;
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<platform::PCMBuffer> buffer;
    std::unique_ptr<SeqController> panel;
    double beat = 0;
};

TEST_F(SeqPanelHeard, EachStepSoundsItsOffsetAndItsSwitchLights) {
    panel = std::make_unique<SeqController>();
    panel->setConductor(env.conductor);
    panel->didShowTips = true;
    panel->loadViewIfNeeded();
    panel->show();
    panel->beginAppearance();
    panel->endAppearance();
    env.pump();

    // Everything through the panel's own controls: four steps, offsets 0, +7, +12, the fourth off.
    panel->resetTapped();
    env.pump();
    // The reset sets 1/16 dotted and a full gate: a quarter note and 0.8 by the knobs.
    panel->seqDivisionKnob->callback()(0.5);
    panel->seqGateKnob->callback()(0.8);
    env.pump();
    for (int i = 0; i < 12; ++i) {
        panel->minusTotalStepsTouchDown();
        env.pump(); // the stepper shows the change before the next press reads it
    }
    ASSERT_EQ(panel->seqStepsStepper->text(), "4");
    const auto press = [this](int tag, int times) {
        auto* button = dynamic_cast<PresetUIButton*>(panel->viewWithTag(tag));
        ASSERT_NE(button, nullptr);
        for (int i = 0; i < times; ++i) {
            kxtest::touches::tap(*button, QPointF(10, 10));
            env.pump();
        }
    };
    press(302, 7);
    press(303, 12);
    kxtest::touches::tap(*dynamic_cast<SeqToggleSwitch*>(panel->viewWithTag(204)), QPointF(10, 10));
    kxtest::touches::tap(*panel->seqEnableToggle, QPointF(10, 10));
    env.pump();
    PirrowSequencer& seq = *env.conductor->instrument->seq;
    ASSERT_EQ(seq.steps(), 4);
    ASSERT_EQ(seq.stepOffset(1), 7);
    ASSERT_EQ(seq.stepOffset(2), 12);
    ASSERT_EQ(seq.isStepOn(3), 0);
    ASSERT_EQ(seq.isRunning(), 1);

    env.conductor->keyboardNoteOn(60, 100, 0, 0);
    std::vector<int> lit;
    const std::vector<float> out = render(5 * kStepFrames, &lit);
    env.conductor->stopNote(60, 0);

    // The first step starts at the first beat; each window skips the onset.
    const double expected[] = {261.63, 392.00, 523.25};
    for (std::size_t step = 0; step < 3; ++step) {
        SCOPED_TRACE(step + 1);
        const std::size_t begin = step * kStepFrames + 2400;
        ASSERT_GT(rms(out, begin, begin + 16384), 0.01) << "the step is not heard";
        EXPECT_NEAR(kxtest::peakFrequency(out, begin, 16384, kRate), expected[step], 1.0);
    }
    // The next round's first note starts with the cycle its step falls in, up to a cycle early.
    EXPECT_LT(rms(out, 3 * kStepFrames + 2400, 4 * kStepFrames - kCycle), 1e-4) << "the fourth step is off";
    EXPECT_GT(rms(out, 4 * kStepFrames + 2400, 4 * kStepFrames + 18000), 0.01) << "the pattern starts again";

    // Lit in turn as the beats arrive (the first with the first cycle); the silent fourth step
    // posts no beat, so the third stays lit until the pattern starts again.
    EXPECT_EQ(lit, (std::vector<int>{1, 2, 3, 1}));
}

} // namespace seq_panel_heard_test
