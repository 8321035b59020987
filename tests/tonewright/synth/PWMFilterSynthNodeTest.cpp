// The pulse-width filter-synth node: registration, the values it sends its unit, and notes.

#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"
#include "SynthTestSupport.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace {

// Checks a node against its unit from both sides, comparing the node's stored doubles with the
// unit's floats, and then measures pitch and level in rendered audio. The node forwards a value
// only when it differs from its own stored one, so the tests change the unit behind the node's
// back to see whether a call was sent. The engine is rendered offline in blocks, each test taking
// as many frames as it needs to measure.
class PWMFilterSynthNode : public kxtest::ManagerTest {
protected:
    /// Renders the shared engine offline: left channel.
    static std::vector<float> renderEngine(std::uint32_t frames) {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        std::vector<float> left;
        // Renders in blocks no larger than the buffer, the last one cut to what remains. Zero
        // frames give an empty vector without touching the engine.
        for (std::uint32_t done = 0; done < frames;) {
            const auto n = std::min(kxtest::kMaximumFrames, frames - done);
            EXPECT_EQ(engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
            // The buffer is reused for each block, so its samples are copied out before the next
            // render overwrites them.
            left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + n);
            done += n;
        }
        return left;
    }

    // The manager's state drops its output under its own lock, and a polyphonic node's
    // destructor asks the manager for the engine: a node the manager holds must outlive TearDown.
    std::shared_ptr<TWPWMOscillatorFilterSynth> output_;
};

} // namespace

TEST_F(PWMFilterSynthNode, RegistersItsUnitUnderThePulseWidthInstrumentDescription) {
    const auto& d = TWPWMOscillatorFilterSynth::ComponentDescription;
    EXPECT_EQ(d.componentType, 0x61756D75u);
    EXPECT_EQ(d.componentSubType, 0x70776D62u);
    EXPECT_EQ(d.componentManufacturer, 0x546E5772u);
    EXPECT_EQ(d.componentFlags, 2u);
    EXPECT_EQ(d.componentFlagsMask, 0u);

    const auto node = TWPWMOscillatorFilterSynth::make();
    // Looked up after make(), so the entry that constructing the node registers is there to be
    // found.
    const auto found = platform::ComponentRegistry::shared().components(d);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWPWMOscillatorFilterSynth");
    EXPECT_EQ(found.back().version, 0xFFFFFFFFu);
    ASSERT_NE(node->internalAU(), nullptr);
    // The node, its audio unit wrapper and internalAU() must lead to the same unit object;
    // otherwise values would go to one unit and sound would come from another.
    EXPECT_EQ(node->avAudioUnit()->auAudioUnit(), node->internalAU());
    EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
    EXPECT_NE(node->midiInstrument(), nullptr);
    EXPECT_TRUE(isAttached(node->avAudioUnit()));
    EXPECT_EQ(node->rampDuration(), TWSettings::rampDuration());
}

TEST_F(PWMFilterSynthNode, ConstructionSendsTheNineteenArgumentsOnly) {
    // Each argument differs from zero and from its default, so a value left out of the hand-over
    // shows up as a mismatch.
    const auto node = TWPWMOscillatorFilterSynth::make({.pulseWidth = 0.25, .attackDuration = 0.2, .decayDuration = 0.3,
                                                        .sustainLevel = 0.4, .releaseDuration = 0.5, .pitchBend = 2,
                                                        .vibratoDepth = 1, .vibratoRate = 6,
                                                        .filterCutoffFrequency = 3000, .filterResonance = 0.5,
                                                        .filterAttackDuration = 0.6, .filterDecayDuration = 0.7,
                                                        .filterSustainLevel = 0.8, .filterReleaseDuration = 0.9,
                                                        .filterEnvelopeStrength = 0.35, .filterKeyTracking = 0.45,
                                                        .filterVelocity = 1.5, .filterLFODepth = 0.55,
                                                        .filterLFORate = 7});
    const auto& unit = *node->internalAU();
    // Pairs the node's double with the unit's float. They are compared after narrowing, because
    // 0.2 as a double is not equal to 0.2f.
    const std::pair<double, float> sent[] = {
        {node->pulseWidth(), unit.pulseWidth()},
        {node->attackDuration(), unit.attackDuration()},
        {node->decayDuration(), unit.decayDuration()},
        {node->sustainLevel(), unit.sustainLevel()},
        {node->releaseDuration(), unit.releaseDuration()},
        {node->pitchBend(), unit.pitchBend()},
        {node->vibratoDepth(), unit.vibratoDepth()},
        {node->vibratoRate(), unit.vibratoRate()},
        {node->filterCutoffFrequency(), unit.filterCutoffFrequency()},
        {node->filterResonance(), unit.filterResonance()},
        {node->filterAttackDuration(), unit.filterAttackDuration()},
        {node->filterDecayDuration(), unit.filterDecayDuration()},
        {node->filterSustainLevel(), unit.filterSustainLevel()},
        {node->filterReleaseDuration(), unit.filterReleaseDuration()},
        {node->filterEnvelopeStrength(), unit.filterEnvelopeStrength()},
        {node->filterKeyTracking(), unit.filterKeyTracking()},
        {node->filterVelocity(), unit.filterVelocity()},
        {node->filterLFODepth(), unit.filterLFODepth()},
        {node->filterLFORate(), unit.filterLFORate()},
    };
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        SCOPED_TRACE(i);
        // Guards against an empty match, where both sides would agree only because neither was
        // ever set.
        EXPECT_NE(sent[i].first, 0.0);
        EXPECT_EQ(static_cast<float>(sent[i].first), sent[i].second);
    }
    EXPECT_EQ(node->filterVelocityParameter(), unit.filterVelocityAUParameter());
    EXPECT_EQ(node->pulseWidthParameter()->identifier(), "pulseWidth");

    // The pitch envelope is the node's own until written: nothing was sent, no reference kept.
    const double nodeValues[] = {node->pitchADSRSemitones(), node->pitchAttackDuration(), node->pitchDecayDuration(),
                                 node->pitchSustainLevel(), node->pitchReleaseDuration()};
    const float unitValues[] = {unit.pitchADSRSemitonesAUParameter()->value(), unit.pitchAttackDurationAUParameter()->value(),
                                unit.pitchDecayDurationAUParameter()->value(), unit.pitchSustainLevelAUParameter()->value(),
                                unit.pitchReleaseDurationAUParameter()->value()};
    // The two sides start apart: the node says 0.1 for the pitch durations while the unit's tree
    // says 0.002. That gap is how a value sent by mistake would be noticed.
    const double expectedNode[] = {0, 0.1, 0.1, 0, 0.1};
    const float expectedUnit[] = {0, 0.002f, 0.002f, 0, 0.002f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(nodeValues[i], expectedNode[i]);
        EXPECT_FLOAT_EQ(unitValues[i], expectedUnit[i]);
    }
    // The unit's property still reads 0 although its parameter shows 0.002, since no setter has
    // been called for it.
    EXPECT_EQ(unit.pitchAttackDuration(), 0.0f);
    EXPECT_EQ(node->pitchAttackDurationParameter(), nullptr);
}

TEST_F(PWMFilterSynthNode, OnlyChangedValuesAreSent) {
    const auto node = TWPWMOscillatorFilterSynth::make();
    auto& unit = *node->internalAU();
    EXPECT_EQ(unit.filterCutoffFrequency(), 22050.0f);
    EXPECT_EQ(unit.filterReleaseDuration(), 1.0f);

    // Changes the unit alone, so it holds 0.7 while the node still stores its default. Writing the
    // node's own value back is then no change, and 0.7 survives.
    unit.setAttackDuration(0.7f);
    node->setAttackDuration(node->attackDuration());
    EXPECT_FLOAT_EQ(unit.attackDuration(), 0.7f);
    node->setAttackDuration(0.3);
    EXPECT_FLOAT_EQ(unit.attackDuration(), 0.3f);
    EXPECT_EQ(node->attackDuration(), 0.3);

    // 0.1 equals what the node already stores, so nothing is sent even though the unit holds a
    // different value. The first real change, to 0.3, reaches both the property and the parameter.
    node->setPitchAttackDuration(0.1);
    EXPECT_EQ(unit.pitchAttackDuration(), 0.0f);
    EXPECT_FLOAT_EQ(unit.pitchAttackDurationAUParameter()->value(), 0.002f);
    node->setPitchAttackDuration(0.3);
    EXPECT_FLOAT_EQ(unit.pitchAttackDuration(), 0.3f);
    EXPECT_FLOAT_EQ(unit.pitchAttackDurationAUParameter()->value(), 0.3f);

    // Beyond the tree's range: the kernel's range decides.
    node->setAttackDuration(5);
    EXPECT_EQ(unit.attackDuration(), 5.0f);

    node->setRampDuration(0.01);
    EXPECT_EQ(unit.rampDuration(), 0.01);
    // The ramp duration does not follow the changed-values rule. The node already stores 0.01, yet
    // setting it again moves the unit back from 0.5.
    unit.setRampDuration(0.5);
    node->setRampDuration(0.01);
    EXPECT_EQ(unit.rampDuration(), 0.01);
}

TEST_F(PWMFilterSynthNode, PlaysThroughTheEngine) {
    // The cutoff of 500 lies above both pitches measured below, 220 and 440.
    const auto node = TWPWMOscillatorFilterSynth::make({.attackDuration = 0.001, .filterCutoffFrequency = 500});
    output_ = node;
    TWManager::setOutput(node);
    TWManager::start();
    // This unit has its render resources but is not set up, unlike the bank units, which
    // allocation sets up. Property writes therefore keep going through the setters while the
    // engine runs.
    ASSERT_TRUE(node->internalAU()->renderResourcesAllocated());
    EXPECT_FALSE(node->internalAU()->isSetUp());

    node->play(200, 100, 440.0, 0);
    EXPECT_EQ(kxtest::rms(renderEngine(4096)), 0.0) << "note 200 is ignored";

    node->play(57, 127, 220.0, 0);
    // A long stretch of 44100 frames is needed to pin the frequency down to within 0.05 Hz.
    const auto note = renderEngine(44100);
    EXPECT_NEAR(kxtest::measureSine(note, TWSettings::sampleRate()).frequency, 220.0, 0.05);
    EXPECT_GT(kxtest::rms(note), 0.02);

    // A property written while the engine runs is heard from the next segment, without a ramp.
    node->setPitchBend(12);
    EXPECT_NEAR(kxtest::measureSine(renderEngine(44100), TWSettings::sampleRate()).frequency, 440.0, 0.1);

    // Velocity 0 releases the note. The 88200 frames that follow last far longer than the default
    // release of 0.1 s, so the note must have gone past its release stage to off.
    node->play(57, 0, 220.0, 0);
    renderEngine(2 * 44100);
    EXPECT_EQ(node->internalAU()->kernel().noteState(57)->stage, TWFilterSynthDSPKernel::NoteState::stageOff);
    TWManager::stop();
}
