// The sampler's audio unit: its parameter tree, its kernel and its rendering as a generator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "NodeRender.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"
#include "tests/tonewright/core/SamplerTestSupport.hpp"

namespace {

// Drives the sampler's audio unit along three routes: values set through the parameter tree,
// values set by address, and notes rendered to buffers. The fixture builds a new stereo unit at
// 44.1 kHz for each test, and the tests compare what the unit reports with the state of the kernel
// behind it. Tests that sound a note load a sample, build the key map, create the renderer and
// then play, in that order. The audio format is a shared setting, so it is put back after each
// test.
class SamplerAudioUnit : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<TWSamplerAudioUnit>(TWSampler::ComponentDescription, 0);
    }
    // The mono test changes the shared format; restoring it here keeps that change from reaching
    // tests that run later in the same process.
    void TearDown() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }
    // The cast is unchecked and the reference belongs to the current unit, so take it again after
    // `unit` is replaced.
    TWSamplerDSP& kernel() const { return *static_cast<TWSamplerDSP*>(unit->dsp()); }
    // A null result means the key has no entry or the entry is not a parameter; the oscWidth check
    // relies on this.
    std::shared_ptr<platform::Parameter> parameter(std::string_view key) const {
        return std::dynamic_pointer_cast<platform::Parameter>(unit->parameterTree()->valueForKey(key));
    }
    std::shared_ptr<TWSamplerAudioUnit> unit;
};

TEST_F(SamplerAudioUnit, TreeHoldsThirtyNineParametersInOrder) {
    const auto parameters = unit->parameterTree()->allParameters();
    // Must stop the test on a mismatch, because the loop below indexes the 39 expected addresses
    // by the tree's size.
    ASSERT_EQ(parameters.size(), 39u);
    // Position equals address up to 30; after that the order departs from the numbering, so
    // position 31 holds address 38. Addresses 31 and 40 do not appear.
    const std::vector<std::uint64_t> addresses = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                  26, 27, 28, 29, 30, 38, 39, 32, 33, 34, 36, 37, 35};
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        SCOPED_TRACE(parameters[i]->identifier());
        EXPECT_EQ(parameters[i]->address(), addresses[i]);
        const bool ramps = (parameters[i]->flags() & platform::ParameterFlag::CanRamp) != 0;
        // Exactly the addresses 0 to 9 may carry the ramp flag.
        EXPECT_EQ(ramps, addresses[i] <= 9);
    }
    EXPECT_EQ(parameters[28]->identifier(), "monophonic");
    EXPECT_EQ(parameters[31]->identifier(), "keyTracking");
    EXPECT_EQ(parameters[8]->displayName(), "Filter resonance (dB))");
    EXPECT_EQ(parameters[8]->unit(), platform::ParameterUnit::Decibels);
    EXPECT_EQ(parameters[8]->minValue(), -20.0f);

    EXPECT_EQ(parameter("numberOfVoices")->value(), 64.0f);
    EXPECT_EQ(parameter("keyATuning")->value(), 440.0f);
    EXPECT_EQ(parameter("userCutoff")->value(), 22050.0f);
    EXPECT_EQ(parameter("oscWidth"), nullptr);
    EXPECT_EQ(kernel().polyphony, 64u);
    EXPECT_EQ(kernel().keyATuning, 440u);
    // Not in the tree: the kernel keeps its own until set by address.
    EXPECT_EQ(kernel().oscWidth, 10u);
    unit->setParameterWithAddress(TWSamplerParameterOscWidth, 20);
    EXPECT_EQ(kernel().oscWidth, 20u);
}

TEST_F(SamplerAudioUnit, TreeValuesReachTheKernelAtTheirAddress) {
    // The switch turns on strictly above one half: 0.6 gives true, 0.5 gives false.
    parameter("monophonic")->setValue(0.6f);
    EXPECT_TRUE(kernel().isMonophonic);
    parameter("monophonic")->setValue(0.5f);
    EXPECT_FALSE(kernel().isMonophonic);

    // A snapshot of addresses 0 to 40, including those the tree leaves out, shows up a write that
    // lands on a neighbour as well as one that misses 38.
    std::vector<float> before;
    for (std::uint64_t a = 0; a <= 40; ++a) before.push_back(kernel().getParameter(a));
    parameter("keyTracking")->setValue(0.5f);
    for (std::uint64_t a = 0; a <= 40; ++a) {
        EXPECT_EQ(kernel().getParameter(a), a == 38 ? 0.5f : before[a]) << "address " << a;
    }
    // Ramped: the tree's set is not immediate.
    unit->setParameterImmediatelyWithAddress(TWSamplerParameterRampDuration, 1);
    // Nothing renders after this set, so the ramp takes no step: the target is 0.25 while the
    // running value stays at 1. The tree reads back the running value, not the target.
    parameter("masterVolume")->setValue(0.25f);
    EXPECT_EQ(kernel().masterVolumeRamp.target.load(), 0.25f);
    EXPECT_EQ(kernel().masterVolumeRamp.value.load(), 1.0f);
    EXPECT_EQ(parameter("masterVolume")->value(), 1.0f);
}

TEST_F(SamplerAudioUnit, GeneratorRendersItsVoicesIntoClearedBuffers) {
    // Either form of having no input is accepted: no bus array, or an empty one.
    EXPECT_TRUE(unit->inputBusses() == nullptr || unit->inputBusses()->count() == 0);
    coretest::SineSample sample(coretest::mapping(69));
    unit->loadSampleData(sample.descriptor);
    unit->buildKeyMap();
    samplertest::UnitRenderer renderer(*unit);
    EXPECT_EQ(kernel().TWDSPBase::sampleRate, 44100.0);

    // Silence before any note: the leftovers were cleared.
    auto out = renderer.render(512);
    EXPECT_EQ(renderer.status(), 0);
    EXPECT_EQ(coretest::peak(out[0]), 0.0f);
    unit->playNote(69, 127, 0);
    out = renderer.render(4096);
    EXPECT_NEAR(coretest::peak(out[0]), 0.5f, 0.01f);
    EXPECT_EQ(out[0], out[1]);
    // With true the note ends without a release tail: the peak covers all 512 frames of the next
    // render, so even its first frame must be zero.
    unit->stopNote(69, true);
    out = renderer.render(512);
    EXPECT_EQ(coretest::peak(out[0]), 0.0f);
}

// With no voice sounding a cycle leaves the cleared buffers and is flagged as silence, so a mixer
// skips it; a cycle in which a voice sounds, from any frame, is not.
TEST_F(SamplerAudioUnit, ACycleWithoutAVoiceIsFlaggedSilent) {
    coretest::SineSample sample(coretest::mapping(69));
    unit->loadSampleData(sample.descriptor);
    unit->buildKeyMap();
    samplertest::UnitRenderer renderer(*unit);
    renderer.render(256);
    const auto peak = [](const std::vector<std::vector<float>>& out) {
        return std::max(coretest::peak(out[0]), coretest::peak(out[1]));
    };
    // One frame is less than the kernel's chunk of 16, while 64 and 512 span several chunks.
    for (const std::uint32_t frames : {1u, 64u, 512u}) {
        const auto out = renderer.render(frames);
        EXPECT_TRUE(renderer.everyCycleSilent()) << frames;
        EXPECT_EQ(peak(out), 0.0f) << frames;
    }
    unit->playNote(69, 127, 0);
    const auto playing = renderer.render(512);
    EXPECT_FALSE(renderer.everyCycleSilent());
    EXPECT_GT(peak(playing), 0.1f);
    unit->stopNote(69, true);
    // This render takes in the stop and its flag is not checked; the silence is required of the
    // next one.
    renderer.render(512);
    const auto after = renderer.render(256);
    // The flag was false after the playing render, so a true here shows that it does not
    // accumulate over the renderer's life.
    EXPECT_TRUE(renderer.everyCycleSilent());
    EXPECT_EQ(peak(after), 0.0f);
}

TEST_F(SamplerAudioUnit, HostListOfEighteenBuffersGetsVoicesOnTwoAndSilenceElsewhere) {
    coretest::SineSample sample(coretest::mapping(69));
    unit->loadSampleData(sample.descriptor);
    unit->buildKeyMap();
    samplertest::UnitRenderer renderer(*unit);
    unit->playNote(69, 127, 0);
    renderer.render(512);
    // The filler of 9 makes an untouched buffer visible: it would show a peak of 9 instead of 0 or
    // the voice's level.
    std::vector<std::vector<float>> out(18, std::vector<float>(256, 9.0f));
    platform::AudioBufferList list;
    list.numberBuffers = 18;
    for (std::uint32_t c = 0; c < 18; ++c) list.buffers[c] = {1, 256 * sizeof(float), out[c].data()};
    platform::RenderActionFlags flags = 0;
    platform::AudioTimeStamp time;
    // Continues the timeline after the 512 frames already rendered.
    time.sampleTime = 512;
    ASSERT_EQ(unit->render(flags, time, 256, 0, list, {}), 0);
    EXPECT_GT(coretest::peak(out[0]), 0.4f);
    EXPECT_EQ(out[1], out[0]);
    for (std::uint32_t c = 2; c < 18; ++c) EXPECT_EQ(coretest::peak(out[c]), 0.0f) << "buffer " << c;
}

TEST_F(SamplerAudioUnit, MonoOutputTakesTheLeftSide) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 1));
    // Replaces the stereo unit from SetUp; the mono format has to be set before this one is made.
    unit = platform::AudioUnit::make<TWSamplerAudioUnit>(TWSampler::ComponentDescription, 0);
    coretest::SineSample sample(coretest::mapping(69));
    unit->loadSampleData(sample.descriptor);
    unit->buildKeyMap();
    samplertest::UnitRenderer renderer(*unit);
    unit->playNote(69, 127, 0);
    const auto out = renderer.render(2048);
    ASSERT_EQ(out.size(), 1u);
    // The level matches the stereo test's left side. Since both sides are equal there, adding them
    // would give a peak near 1.0, so 0.5 rules out a plain sum.
    EXPECT_NEAR(coretest::peak(out[0]), 0.5f, 0.01f);
}

} // namespace
