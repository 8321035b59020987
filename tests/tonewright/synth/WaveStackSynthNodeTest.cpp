// The wave-stack synth's audio unit and node: the unit's tree, construction without ramps, the
// setters' routes, notes, and a node without a unit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWSynth.hpp"
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"

namespace {

// The node must have a unit, as internalAU() is dereferenced without a check; a UnitlessWaveSynth
// cannot be passed here.
TWSynthDSP& waveSynthKernel(const TWSynth& node) { return *static_cast<TWSynthDSP*>(node.internalAU()->dsp()); }

/// Renders an allocated unit offline, as the engine's node drives it.
class WaveSynthUnitRenderer {
public:
    // The limit is set before the resources are allocated, and render() never asks for more than
    // these 512 frames at once. The unit is held by reference, so it must outlive the renderer;
    // the tests declare the node first for that reason.
    explicit WaveSynthUnitRenderer(TWSynthAudioUnit& unit) : unit_(unit) {
        unit_.setMaximumFramesToRender(512);
        unit_.allocateRenderResources();
    }
    ~WaveSynthUnitRenderer() { unit_.deallocateRenderResources(); }

    std::vector<std::vector<float>> render(std::size_t frames) {
        std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.0f));
        for (std::size_t offset = 0; offset < frames; offset += 512) {
            // The last block takes the remainder: 22050 frames are 43 blocks of 512 and one of 34.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(512, frames - offset));
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            for (std::uint32_t c = 0; c < 2; ++c) {
                list.buffers[c] = {1, n * static_cast<std::uint32_t>(sizeof(float)), out[c].data() + offset};
            }
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp time;
            // The sample time is a member, so a second call to render() carries on where the first
            // ended and the unit sees one unbroken timeline.
            time.sampleTime = sampleTime_;
            time.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit_.render(flags, time, n, 0, list, {}), 0);
            sampleTime_ += n;
        }
        return out;
    }

private:
    TWSynthAudioUnit& unit_;
    double sampleTime_ = 0;
};

class WaveSynthNode : public testing::Test {
protected:
    // The settings are shared by the whole process. A test may change the ramp duration, so it is
    // saved here and put back in TearDown; the 44100 Hz set here is the rate behind the sample
    // counts below.
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        savedRamp = TWSettings::rampDuration();
    }
    void TearDown() override { TWSettings::setRampDuration(savedRamp); }
    double savedRamp = 0;
};

/// A node whose unit never arrives.
class UnitlessWaveSynth : public TWSynth {
public:
    // setUp() runs once the object is complete, so virtual calls made from it reach the override
    // below; from the base constructor they would not. The private constructor rules out
    // make_shared, hence the plain new.
    static std::shared_ptr<UnitlessWaveSynth> make() {
        std::shared_ptr<UnitlessWaveSynth> node(new UnitlessWaveSynth());
        node->setUp();
        return node;
    }
    // Dropping the argument leaves internalAU() null, which is the state the last test needs.
    void setInternalAU(std::shared_ptr<TWSynthAudioUnit>) override {}

private:
    UnitlessWaveSynth() : TWSynth(Parameters{}) {}
};

} // namespace

TEST_F(WaveSynthNode, UnitTreeHoldsFourteenParametersWithTheirNamesRangesAndFlags) {
    using U = platform::ParameterUnit;
    struct Row {
        const char* identifier;
        const char* name;
        float min, max;
        U unit;
        float initial;
    };
    // Rows stand in address order, because the loop uses the row index as the expected address. A
    // new parameter needs its row at the matching place.
    const Row rows[] = {
        {"masterVolume", "Master Volume", 0, 1, U::Generic, 1},
        {"pitchBend", "Pitch Offset (semitones)", -1000, 1000, U::RelativeSemiTones, 0},
        {"vibratoDepth", "Vibrato amount (semitones)", 0, 24, U::RelativeSemiTones, 0},
        {"filterCutoff", "Filter cutoff (harmonic))", 1, 1000, U::Ratio, 4},
        {"filterStrength", "Filter EG strength", 0, 1000, U::Ratio, 20},
        {"filterResonance", "Filter resonance (dB))", -20, 20, U::Decibels, 0},
        {"attackDuration", "Amplitude Attack duration (seconds)", 0, 1000, U::Seconds, 0},
        {"decayDuration", "Amplitude Decay duration (seconds)", 0, 1000, U::Seconds, 0},
        {"sustainLevel", "Amplitude Sustain level (fraction)", 0, 1, U::Generic, 1},
        {"releaseDuration", "Amplitude Release duration (seconds)", 0, 1000, U::Seconds, 0},
        {"filterAttackDuration", "Filter Attack duration (seconds)", 0, 1000, U::Seconds, 0},
        {"filterDecayDuration", "Filter Decay duration (seconds)", 0, 1000, U::Seconds, 0},
        {"filterSustainLevel", "Filter Sustain level (fraction)", 0, 1, U::Generic, 1},
        {"filterReleaseDuration", "Filter Release duration (seconds)", 0, 1000, U::Seconds, 0},
    };
    auto unit = platform::AudioUnit::make<TWSynthAudioUnit>(TWSynth::ComponentDescription, 0);
    TWSynthDSP& kernel = *static_cast<TWSynthDSP*>(unit->dsp());
    // The initial values reach the kernel through the tree, as ordinary (ramped) sets.
    const TWLinearParameterRamp* ramps[] = {&kernel.masterVolumeRamp,   &kernel.pitchBendRamp,
                                            &kernel.vibratoDepthRamp,   &kernel.filterCutoffRamp,
                                            &kernel.filterStrengthRamp, &kernel.filterResonanceRamp};
    const auto parameters = unit->parameterTree()->allParameters();
    // This one has to be an ASSERT: the loop indexes the parameters by row and would run past the
    // end of a shorter list.
    ASSERT_EQ(parameters.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(parameters[i]->identifier(), row.identifier);
        EXPECT_EQ(parameters[i]->displayName(), row.name);
        EXPECT_EQ(parameters[i]->address(), i);
        EXPECT_EQ(parameters[i]->minValue(), row.min);
        EXPECT_EQ(parameters[i]->maxValue(), row.max);
        EXPECT_EQ(parameters[i]->unit(), row.unit);
        // The first six are ramped and nothing has been rendered yet, so the check looks at the
        // target the ramp is heading for. Resonance is held as a linear value, where 0 dB is 1.
        // The other eight have no ramp and are read through getParameter.
        if (i < 5) EXPECT_EQ(ramps[i]->target.load(), row.initial);
        else if (i == 5) EXPECT_EQ(ramps[i]->target.load(), 1.0f); // 0 dB
        else EXPECT_EQ(kernel.getParameter(i), row.initial);
        const std::uint32_t readWrite = platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable;
        EXPECT_EQ(parameters[i]->flags(), i < 6 ? readWrite | platform::ParameterFlag::CanRamp : readWrite);
    }
    EXPECT_TRUE(unit->canProcessInPlace());
    EXPECT_TRUE(unit->shouldClearOutputBuffer());
}

TEST_F(WaveSynthNode, ConstructionSendsItsValuesWithoutARamp) {
    // The node takes its ramp duration from the settings when it is made, so this has to come
    // first.
    TWSettings::setRampDuration(0.5);
    auto node = TWSynth::make({.filterStrength = 35, .releaseDuration = 0.25, .filterSustainLevel = 0.5});
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->internalAU()->audioUnitName(), "Local TWSynth");
    EXPECT_EQ(node->internalAU()->componentVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(node->avAudioUnit()->auAudioUnit(), node->internalAU());
    EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
    EXPECT_EQ(TWSynth::ComponentDescription.componentType, platform::fourCC("aumu"));
    EXPECT_EQ(TWSynth::ComponentDescription.componentSubType, platform::fourCC("TWsy"));
    EXPECT_EQ(node->rampDuration(), 0.5);

    TWSynthDSP& kernel = waveSynthKernel(*node);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterFilterStrength), 35.0f);
    // The value already equals the target although nothing was rendered; a ramped set would have
    // left it behind until the next render.
    EXPECT_EQ(kernel.filterStrengthRamp.value.load(), 35.0f); // no ramp ran to reach it
    EXPECT_EQ(kernel.getParameter(TWSynthParameterFilterCutoff), 4.0f);
    EXPECT_EQ(kernel.filterCutoffRamp.value.load(), 4.0f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterReleaseDuration), 0.25f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterFilterSustainLevel), 0.5f);
    // The ramp duration is not sent.
    EXPECT_EQ(kernel.pitchBendRamp.duration.load(), 0);
}

TEST_F(WaveSynthNode, SettersSendOnlyChangedValuesRampedThroughTheTreeOrByAddress) {
    auto node = TWSynth::make();
    WaveSynthUnitRenderer renderer(*node->internalAU());
    TWSynthDSP& kernel = waveSynthKernel(*node);

    // An equal value sends nothing: the kernel keeps what it was given behind the node's back.
    kernel.setParameter(TWSynthParameterFilterCutoff, 7.0f, true);
    kernel.setParameter(TWSynthParameterAttackDuration, 3.0f, false);
    // The node still stores 4 and 0, its defaults, so these two calls change nothing on its side.
    // Were they passed on, the kernel would lose the 7 and the 3.
    node->setFilterCutoff(4);
    node->setAttackDuration(0);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterFilterCutoff), 7.0f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterAttackDuration), 3.0f);

    // The ramp duration by address; a tree parameter glides to its new value.
    node->setRampDuration(1);
    EXPECT_EQ(kernel.filterStrengthRamp.duration.load(), 44100);
    node->setFilterStrength(40);
    EXPECT_EQ(node->filterStrength(), 40);
    EXPECT_EQ(kernel.filterStrengthRamp.target.load(), 40.0f);
    // A ramp moves only while rendering, so the target is 40 at once and the value is still the
    // old 20.
    EXPECT_EQ(kernel.filterStrengthRamp.value.load(), 20.0f);
    // Half of the 44100-sample ramp brings the value from 20 to about 30, the middle of the window
    // checked below.
    renderer.render(22050);
    EXPECT_GT(kernel.filterStrengthRamp.value.load(), 25.0f);
    EXPECT_LT(kernel.filterStrengthRamp.value.load(), 35.0f);

    // Envelope values by address, reaching the engine at the next render.
    node->setReleaseDuration(0.75);
    node->setFilterSustainLevel(0.125);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterReleaseDuration), 0.75f);
    renderer.render(512);
    EXPECT_NEAR(kernel.getAmpReleaseDurationSeconds(), 0.75f, 1e-5f);
    EXPECT_EQ(kernel.getFilterSustainFraction(), 0.125f);

    // A value that is no finite float is refused.
    node->setMasterVolume(std::numeric_limits<double>::quiet_NaN());
    // 1e300 is a finite double but lies far outside the range of float, so it is refused like NaN
    // and the node keeps its old value.
    node->setPitchBend(1e300);
    EXPECT_EQ(node->masterVolume(), 1);
    EXPECT_EQ(node->pitchBend(), 0);
}

TEST_F(WaveSynthNode, SilenceEndsANoteAtOnceWhileStopLetsItRelease) {
    auto node = TWSynth::make({.releaseDuration = 0.5});
    WaveSynthUnitRenderer renderer(*node->internalAU());
    const TWSynthDSP& kernel = waveSynthKernel(*node);
    node->play(60, 100, 261.63, 0);
    renderer.render(512);
    ASSERT_EQ(kernel.data->voice[0].noteNumber, 60);
    node->stop(60);
    // The release lasts 0.5 s, or 22050 samples, so after 4096 frames the voice is still taken.
    // The tail is measured over the last 512 of them, which shows that the note is audible well
    // after the stop.
    const auto releasing = renderer.render(4096);
    EXPECT_EQ(kernel.data->voice[0].noteNumber, 60);
    EXPECT_TRUE(kernel.data->voice[0].ampEnvelope.isReleasing());
    float tail = 0;
    for (std::size_t i = 3584; i < 4096; ++i) tail = std::max(tail, std::fabs(releasing[0][i]));
    EXPECT_GT(tail, 0.001f);

    node->play(62, 100, 293.66, 0);
    renderer.render(512);
    // Voice 0 is still releasing note 60, so note 62 gets voice 1.
    ASSERT_EQ(kernel.data->voice[1].noteNumber, 62);
    node->silence(62);
    renderer.render(16);
    EXPECT_EQ(kernel.data->voice[1].noteNumber, -1);

    node->sustainPedal(true);
    // Silencing note 62 freed voice 1 and voice 0 is still in its release, so note 64 takes voice
    // 1. Its start and stop are both handled in the next render, with the pedal already down.
    node->play(64, 100, 329.63, 0);
    node->stop(64);
    renderer.render(4096);
    EXPECT_FALSE(kernel.data->voice[1].ampEnvelope.isReleasing());
    node->sustainPedal(false);
    renderer.render(16);
    EXPECT_TRUE(kernel.data->voice[1].ampEnvelope.isReleasing());
}

TEST_F(WaveSynthNode, FilterEnableChangesNothing) {
    auto on = TWSynth::make({.filterEnable = true});
    auto off = TWSynth::make({.filterEnable = false});
    // Addresses 0 to 14 take in the parameter tree and the ramp duration, so a difference in any
    // value sent at construction would show.
    for (std::uint64_t a = 0; a <= 14; ++a) {
        EXPECT_EQ(waveSynthKernel(*on).getParameter(a), waveSynthKernel(*off).getParameter(a)) << a;
    }
    WaveSynthUnitRenderer renderOn(*on->internalAU());
    WaveSynthUnitRenderer renderOff(*off->internalAU());
    // The stage count is not among the parameters, so it is compared in the engine itself, after
    // both units have allocated their resources.
    EXPECT_EQ(waveSynthKernel(*on).data->voiceParameters.filterStages,
              waveSynthKernel(*off).data->voiceParameters.filterStages);
}

TEST_F(WaveSynthNode, WithoutAUnitItLogsAndSettersOnlyStore) {
    // The capture must exist before the node is made, because the message is logged during make().
    platform::LogCapture log;
    auto node = UnitlessWaveSynth::make();
    EXPECT_TRUE(log.contains("Parameter Tree Failed"));
    EXPECT_EQ(node->internalAU(), nullptr);
    node->setAttackDuration(2);
    node->setFilterCutoff(9);
    node->setRampDuration(3);
    EXPECT_EQ(node->attackDuration(), 2);
    EXPECT_EQ(node->filterCutoff(), 9);
    EXPECT_EQ(node->rampDuration(), 3);
    // With no unit to receive them, these four calls have nothing to check afterwards; they only
    // have to return.
    node->play(60, 100, 261.63, 0);
    node->stop(60);
    node->silence(60);
    node->sustainPedal(true);
}
