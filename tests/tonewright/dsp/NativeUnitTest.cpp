// The older native unit base: format and bus from the settings, tree changes reaching the
// kernel as ramp events of rampDuration seconds.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"

namespace {

// The defaulted equality compares the float exactly, so expected ramps need values such as -0.5 or
// 0.25 that come through unrounded.
struct Ramp {
    std::uint64_t address;
    float value;
    std::uint32_t duration;
    friend bool operator==(const Ramp&, const Ramp&) = default;
};

/// Writes silence and records every ramp it is asked for (at most 16).
class RampRecordingKernel : public TWDSPKernel, public TWOutputBuffered {
public:
    // Writing starts at bufferOffset, so when events split a render into several calls, each call
    // fills its own stretch of the output.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        for (std::uint32_t c = 0; c < outBufferList->numberBuffers; ++c) {
            for (std::uint32_t i = 0; i < frameCount; ++i) outBufferList->channel(c)[bufferOffset + i] = 0;
        }
    }
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override {
        // Once 16 ramps are stored, further ones are dropped, and the last entry then no longer
        // shows the latest ramp. A test that reads the last entry must stay within that limit.
        if (count < ramps.size()) ramps[count++] = {address, value, duration};
    }
    std::array<Ramp, 16> ramps{};
    std::size_t count = 0;
};

class TestUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;

    // Counts the call and still forwards to the base, so tests can tell whether a duration change
    // repeated the setup without losing its effect.
    void setUpParameterRamp() override {
        ++setUps;
        TWAudioUnit::setUpParameterRamp();
    }
    platform::InternalRenderBlock internalRenderBlock() const override {
        // The block holds a plain pointer to the kernel member, so it must not run after the unit
        // is gone. The member is mutable because this const method needs a pointer it can write
        // through. The buffer is set before the events are processed, since process writes through
        // outBufferList.
        return [kernel = &kernel_](platform::RenderActionFlags&, const platform::AudioTimeStamp& timestamp,
                                   std::uint32_t frameCount, platform::AudioNodeBus, platform::AudioBufferList& output,
                                   const platform::RenderEvent* events, const platform::RenderPullInputBlock&) {
            kernel->setBuffer(&output);
            kernel->processWithEvents(&timestamp, frameCount, events);
            return platform::OSStatus{0};
        };
    }
    // Copies just the filled part of the array, so default entries never show up as ramps and the
    // last element is the latest one recorded.
    std::vector<Ramp> ramps() const { return {kernel_.ramps.begin(), kernel_.ramps.begin() + kernel_.count}; }

    int setUps = 0;

protected:
    // Gain sits at address 0 and pan at address 1; the tests look the parameters up by these
    // numbers.
    void createParameters() override {
        setParameterTree(tw::treeWithChildren(
            {tw::parameterWithIdentifier("gain", "Gain", 0, 0, 1, platform::ParameterUnit::LinearGain),
             tw::parameterWithIdentifier("pan", "Pan", 1, -1, 1, platform::ParameterUnit::Pan)}));
    }

private:
    mutable RampRecordingKernel kernel_;
};

class NativeUnit : public testing::Test {
protected:
    // The format must be in place before a test makes its unit. The expected ramp lengths depend
    // on the 44100 rate.
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    // Renders one block of 64 frames, so callers move sampleTime on by 64 between calls. A failed
    // assertion leaves this helper but does not end the calling test.
    static void render(platform::AudioUnit& unit, double sampleTime) {
        kxtest::Channels out(2, 64);
        platform::RenderActionFlags flags = 0;
        const auto stamp = kxtest::stampAt(sampleTime);
        ASSERT_EQ(unit.render(flags, stamp, 64, 0, out.list, {}), 0);
    }

    platform::ComponentDescription description{};
};

TEST_F(NativeUnit, HasAnOutputBusInTheSettingsFormatAndNoInput) {
    auto unit = platform::AudioUnit::make<TestUnit>(description, 0);
    EXPECT_EQ(unit->defaultFormat(), platform::AudioFormat::standard(44100, 2));
    ASSERT_NE(unit->outputBusses(), nullptr);
    EXPECT_EQ(unit->outputBusses()->count(), 1u);
    // Compares addresses: the array must hold the same bus object, not an equal copy.
    EXPECT_EQ(&(*unit->outputBusses())[0], unit->outputBus().get());
    EXPECT_EQ(unit->inputBusses(), nullptr);
    EXPECT_FALSE(unit->isPlaying());
    EXPECT_FALSE(unit->isSetUp());
    EXPECT_EQ(unit->rampDuration(), 0.0);
}

TEST_F(NativeUnit, TreeChangesReachTheKernelAsRampsOfTheRampDuration) {
    auto unit = platform::AudioUnit::make<TestUnit>(description, 0);
    unit->allocateRenderResources();
    EXPECT_EQ(unit->setUps, 1);
    unit->setRampDuration(0.02);
    EXPECT_EQ(unit->setUps, 2);
    // Setting the duration it already has must not run the setup again, so the count stays at 2.
    unit->setRampDuration(0.02);
    EXPECT_EQ(unit->setUps, 2);
    EXPECT_TRUE(static_cast<bool>(unit->setter()));

    // Pan is set before gain to show that ramps arrive in the order of the changes, not of the
    // addresses. Each lasts 0.02 × 44100 = 882 frames.
    unit->parameterTree()->parameterWithAddress(1)->setValue(-0.5f);
    unit->parameterTree()->parameterWithAddress(0)->setValue(0.25f);
    render(*unit, 0);
    EXPECT_EQ(unit->ramps(), (std::vector<Ramp>{{1, -0.5f, 882}, {0, 0.25f, 882}}));

    // With a zero duration the change must still reach the kernel, as a ramp of 0 frames.
    unit->setRampDuration(0);
    unit->parameterTree()->parameterWithAddress(0)->setValue(1);
    render(*unit, 64);
    EXPECT_EQ(unit->ramps().back(), (Ramp{0, 1, 0}));
    unit->deallocateRenderResources();
}

TEST_F(NativeUnit, HostileRampDurationsKeepOrSaturateTheRampFrames) {
    auto unit = platform::AudioUnit::make<TestUnit>(description, 0);
    unit->allocateRenderResources();
    unit->setRampDuration(0.02);
    const int setUps = unit->setUps;
    unit->setRampDuration(std::nan(""));
    EXPECT_EQ(unit->rampDuration(), 0.02) << "NaN keeps the duration";
    EXPECT_EQ(unit->setUps, setUps) << "and installs nothing";

    constexpr std::uint32_t longest = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        double seconds;
        std::uint32_t frames;
    };
    // The NaN case has to come first, because it expects the 0.02 s set above. The finite case
    // built from longest lies one second, or 44100 frames, past the largest 32-bit count, so it
    // must saturate instead of wrapping. Negative durations give 0.
    const Case cases[] = {
        {std::nan(""), 882}, // the 0.02 s kept: 0.02 × 44100
        {1e30, longest},
        {std::numeric_limits<double>::infinity(), longest},
        {longest / 44100.0 + 1, longest},
        {-1, 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1, 44100},
    };
    double sampleTime = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        unit->setRampDuration(c.seconds);
        // Gives each pass a new value, from 0 in steps of 0.064 up to 0.384, within the gain's
        // range of 0 to 1.
        unit->parameterTree()->parameterWithAddress(0)->setValue(static_cast<float>(sampleTime / 1000));
        render(*unit, sampleTime);
        sampleTime += 64;
        // Stops the test before back() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(unit->ramps().empty());
        EXPECT_EQ(unit->ramps().back().duration, c.frames);
    }
    unit->deallocateRenderResources();
}

} // namespace
