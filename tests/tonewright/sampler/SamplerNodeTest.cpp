// The sampler node: construction, its forty properties and their routes, notes and voice control.

#include <gtest/gtest.h>

#include <memory>

#include "NodeRender.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/core/SamplerTestSupport.hpp"

namespace {

using samplertest::kernelOf;

// Drives a sampler node through its public setters and note calls and checks the outcome in the
// kernel behind its audio unit. A test gets its node from loadedNode, acts on it, renders a block
// and then reads the kernel's parameters, ramps or voices. The fixture owns node, sample and
// renderer for the length of a test. A subclass further down throws its unit away to show what a
// node does without one.
class SamplerNode : public testing::Test {
protected:
    // The format is a shared setting, so it is set before each test; the frame counts below, such
    // as 44100 for a one-second ramp, rely on this rate.
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }

    /// A node with one looping sine at note 69 over every key, its unit allocated.
    std::shared_ptr<TWSampler> loadedNode(TWSampler::Parameters parameters = {}) {
        auto node = TWSampler::make(parameters);
        // Kept in the fixture so that the node outlives the renderer even when the test's own
        // pointer goes first.
        loaded = node;
        sample = std::make_unique<coretest::SineSample>(coretest::mapping(69));
        node->loadRawSampleData(sample->descriptor);
        node->buildKeyMap();
        renderer = std::make_unique<samplertest::UnitRenderer>(*node->internalAU());
        return node;
    }
    // Reads the voice straight from the kernel's engine; a voice with no note reads -1.
    int voiceNote(const TWSampler& node, int voice) const { return kernelOf(node).data->voice[voice].noteNumber; }

    // The renderer goes first: it deallocates the unit, which the node owns.
    std::shared_ptr<TWSampler> loaded;
    std::unique_ptr<coretest::SineSample> sample;
    std::unique_ptr<samplertest::UnitRenderer> renderer;
};

TEST_F(SamplerNode, ConstructionRegistersInstantiatesAndSendsEveryValueWithoutARamp) {
    // Set before the node is made: it takes its ramp duration from this setting at construction.
    TWSettings::setRampDuration(0.5);
    auto node = TWSampler::make({.filterStrength = 35, .pitchSustainLevel = 0.25, .isGlideOn = false,
                                 .keyATuning = 432.5, .keyTracking = 0.5});
    // The finished node must still report 0.5 below, and the half second must not stay behind for
    // later tests.
    TWSettings::setRampDuration(0.0002);
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->avAudioUnit()->auAudioUnit(), node->internalAU());
    EXPECT_EQ(node->avAudioNode(), node->avAudioUnit());
    EXPECT_EQ(node->internalAU()->audioUnitName(), "Local TWSampler");
    EXPECT_EQ(node->internalAU()->componentVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(TWSampler::ComponentDescription.componentSubType, platform::fourCC("TWss"));
    EXPECT_EQ(node->avAudioUnit()->engine(), nullptr);

    // Defaults every sampler of the instrument starts with.
    EXPECT_TRUE(node->loopThruRelease());
    EXPECT_EQ(node->userCutoff(), 0);
    EXPECT_EQ(node->pitchSustainLevel(), 0.25);
    EXPECT_EQ(node->rampDuration(), 0.5);
    EXPECT_EQ(node->keyTrackingFraction(), 0.5);

    const TWSamplerDSP& kernel = kernelOf(*node);
    auto& k = const_cast<TWSamplerDSP&>(kernel);
    EXPECT_EQ(k.getParameter(TWSamplerParameterFilterStrength), 35.0f);
    // The ramp's current value, not only its target, is 35 before anything is rendered. A ramped
    // set would still show the old value here.
    EXPECT_EQ(k.filterStrengthRamp.value.load(), 35.0f);
    EXPECT_EQ(k.getParameter(TWSamplerParameterLoopThruRelease), 1.0f);
    EXPECT_EQ(k.getParameter(TWSamplerParameterIsGlideOn), 0.0f);
    EXPECT_EQ(k.getParameter(TWSamplerParameterUserCutoff), 0.0f);
    // 432.5 went in; the kernel holds a whole number, so the half is gone.
    EXPECT_EQ(k.getParameter(TWSamplerParameterKeyATuning), 432.0f);
    EXPECT_EQ(k.getParameter(TWSamplerParameterPitchSustainLevel), 0.25f);
    EXPECT_EQ(k.getParameter(TWSamplerParameterKeyTrackingFraction), 0.5f);
    EXPECT_EQ(k.getParameter(TWSamplerParameterOscWidth), 0.0f);
    // The ramp duration is not sent.
    EXPECT_EQ(k.masterVolumeRamp.duration.load(), 0);
}

TEST_F(SamplerNode, SettersPassOnlyChangedValuesAlongTheirRoute) {
    auto node = loadedNode();
    TWSamplerDSP& kernel = kernelOf(*node);
    TWSamplerAudioUnit& unit = *node->internalAU();

    // The same value again sends nothing: the kernel keeps what it was given behind the node's back.
    kernel.setParameter(TWSamplerParameterMasterVolume, 0.3f, true);
    kernel.setParameter(TWSamplerParameterAttackDuration, 5, true);
    kernel.setParameter(TWSamplerParameterMonophonic, 1, true);
    // These are the values the node already holds. Had any been sent, it would have replaced the
    // kernel's 0.3, 5 or 1.
    node->setMasterVolume(1);
    node->setAttackDuration(0);
    node->setIsMonophonic(false);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterMasterVolume), 0.3f);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterAttackDuration), 5.0f);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterMonophonic), 1.0f);

    // Tree route: a ramped set through the unit's tree.
    node->setRampDuration(1);
    EXPECT_EQ(unit.properties.rampDuration, 1.0);
    EXPECT_EQ(kernel.masterVolumeRamp.duration.load(), 44100);
    node->setFilterStrength(35);
    EXPECT_EQ(node->filterStrength(), 35);
    EXPECT_EQ(kernel.filterStrengthRamp.target.load(), 35.0f);
    // The setter moves only the target; the value leaves 20 once frames are rendered.
    EXPECT_EQ(kernel.filterStrengthRamp.value.load(), 20.0f);
    // Half of the ramp: between 20 and 35 it stands near 20 + 15 × 22050 / 44100 = 27.5, inside
    // the 25 to 30 allowed.
    renderer->render(22050);
    EXPECT_GT(kernel.filterStrengthRamp.value.load(), 25.0f);
    EXPECT_LT(kernel.filterStrengthRamp.value.load(), 30.0f);

    // Direct and switch routes: the unit's property follows, the kernel gets the address.
    node->setIsGlideOn(false);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterIsGlideOn), 0.0f);
    EXPECT_EQ(unit.properties.isGlideOn, 0.0);
    node->setIsGlideOn(true);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterIsGlideOn), 1.0f);
    EXPECT_EQ(unit.properties.isGlideOn, 1.0);
    node->setKeyTrackingFraction(-0.75);
    EXPECT_EQ(kernel.keyTracking, -0.75f);
    EXPECT_EQ(unit.properties.keyTrackingFraction, -0.75);
    // The unit keeps the 33.7 it was given, while the kernel's unsigned field cuts it to 33.
    node->setOscWidth(33.7);
    EXPECT_EQ(kernel.oscWidth, 33u);
    EXPECT_EQ(unit.properties.oscWidth, 33.7);

    // setLoop changes the kernel's setting, not the property.
    node->setLoop(false);
    EXPECT_FALSE(kernel.loopThruRelease);
    EXPECT_TRUE(node->loopThruRelease());
}

TEST_F(SamplerNode, NotesReleasesPedalAndVoiceControl) {
    auto node = loadedNode({.releaseDuration = 0.5});
    // One past the highest note: it takes no voice, while 127 itself plays.
    node->playWithAdjustment(128, 100, 0, 0);
    renderer->render(512);
    EXPECT_EQ(voiceNote(*node, 0), -1);
    node->playWithAdjustment(127, 100, 0, 0);
    renderer->render(512);
    EXPECT_EQ(voiceNote(*node, 0), 127);
    node->silence(127);
    renderer->render(512);
    EXPECT_EQ(voiceNote(*node, 0), -1);

    // stop releases over the release time; silence ends at once.
    node->playWithAdjustment(60, 100, 0, 0);
    renderer->render(512);
    node->stop(60);
    // The 0.5 s release lasts 22050 frames. After 4096 the voice still holds its note and is
    // heard; after 4096 + 22050 it is free.
    auto out = renderer->render(4096);
    EXPECT_EQ(voiceNote(*node, 0), 60);
    EXPECT_GT(coretest::peak(out[0]), 0.05f);
    renderer->render(22050);
    EXPECT_EQ(voiceNote(*node, 0), -1);

    // Under the pedal, stop leaves the note sounding until the pedal goes up.
    node->sustainPedal(true);
    node->playWithAdjustment(62, 100, 0, 0);
    node->stop(62);
    // 30000 frames are more than the whole 22050-frame release, so a voice still holding 62 shows
    // that the release has not begun.
    renderer->render(30000);
    EXPECT_EQ(voiceNote(*node, 0), 62);
    node->sustainPedal(false);
    renderer->render(30000);
    EXPECT_EQ(voiceNote(*node, 0), -1);

    // Between stopAllVoices and restartVoices no note starts.
    node->stopAllVoices();
    node->playWithAdjustment(64, 100, 0, 0);
    renderer->render(512);
    EXPECT_EQ(voiceNote(*node, 0), -1);
    node->restartVoices();
    node->playWithAdjustment(64, 100, 0, 0);
    renderer->render(512);
    EXPECT_EQ(voiceNote(*node, 0), 64);

    // The adjustment is in semitones: +12 plays the 440 Hz sample an octave up at note 57.
    node->silence(64);
    node->playWithAdjustment(57, 127, 0, 12);
    out = renderer->render(8192);
    // Of the 8192 frames, about 0.186 s, the slice leaves out the start and the last few
    // milliseconds. 57 + 12 is 69, the sample's own key, hence 440 Hz.
    const auto measured = kxtest::measureSine(coretest::slice(out[0], 0.05, 0.18), coretest::kRate);
    EXPECT_NEAR(measured.frequency, 440.0, 0.5);
}

TEST_F(SamplerNode, ExplicitFrequencyOnlyLogs) {
    auto node = loadedNode();
    platform::LogCapture log;
    node->play(60, 100, 261.6, 0);
    renderer->render(512);
    EXPECT_TRUE(log.contains("override in subclass"));
    EXPECT_EQ(voiceNote(*node, 0), -1);
}

/// A node whose unit never arrives.
class UnitlessSampler : public TWSampler {
public:
    // setUp runs after construction, not from a constructor, where a virtual call would not reach
    // the override below. The constructor is private, so callers cannot skip that step.
    static std::shared_ptr<UnitlessSampler> make() {
        std::shared_ptr<UnitlessSampler> node(new UnitlessSampler());
        node->setUp();
        return node;
    }
    // Drops the unit it is given, so internalAU stays null.
    void setInternalAU(std::shared_ptr<TWSamplerAudioUnit>) override {}

private:
    UnitlessSampler() : TWSampler(Parameters{}) {}
};

TEST_F(SamplerNode, WithoutAUnitItLogsAndOnlyKeepsProperties) {
    platform::LogCapture log;
    auto node = UnitlessSampler::make();
    EXPECT_TRUE(log.contains("Parameter Tree Failed"));
    EXPECT_EQ(node->internalAU(), nullptr);
    node->setMasterVolume(0.5);
    node->setIsLegato(true);
    EXPECT_EQ(node->masterVolume(), 0.5);
    EXPECT_TRUE(node->isLegato());
    // Nothing can be read back from here on; the check is that each call returns with no unit
    // behind the node.
    coretest::SineSample sine(coretest::mapping(60));
    node->loadRawSampleData(sine.descriptor);
    node->buildKeyMap();
    node->playWithAdjustment(60, 100, 0, 0);
    node->stop(60);
    node->sustainPedal(true);
    node->stopAllVoices();
    node->restartVoices();
    node->unloadAllSamples();
}

} // namespace
