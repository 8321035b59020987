// The amplitude tracker's unit and kernel: the input passes unchanged, levels per mode against
// the follower's formula, threshold crossings with hysteresis, stop, one channel and hostile
// values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWAmplitudeTrackerAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace amplitude_tracker_test {

constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 256;

/// The follower's pole for a half-power point, computed here from its formula.
double pole(double hertz) {
    // The cosine is at most 1, so b is at least 1 and the root is real. 10 Hz gives a pole of
    // about 0.998576, and 0 Hz gives exactly 1.
    const double b = 2.0 - std::cos(2.0 * std::numbers::pi * hertz / kRate);
    return b - std::sqrt(b * b - 1.0);
}

/// Fills each channel with its own constant.
struct ConstantPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            // Channels beyond the list repeat its last value, so one value feeds them all. The
            // list must not be empty.
            const float value = c < values.size() ? values[c] : values.back();
            for (std::uint32_t f = 0; f < frames; ++f) data.channel(c)[f] = value;
        }
        return 0;
    }
    std::vector<float> values{0.0f};
};

class AmplitudeTracker : public testing::Test {
protected:
    // The audio format is shared by the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    // May be called again within a test: it replaces the unit and forgets earlier crossings, while
    // the render time runs on. The channel count reaches the unit through the shared format, which
    // is therefore set before the unit is made.
    void make(std::uint32_t channels) {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, channels));
        unit = platform::AudioUnit::make<TWAmplitudeTrackerAudioUnit>(platform::ComponentDescription{}, 0);
        crossings.clear();
        // Room is reserved up front so that recording a crossing during a render does not have to
        // grow the vector.
        crossings.reserve(64);
        unit->setThresholdCallback([this](bool above) { crossings.push_back(above); });
        unit->allocateRenderResources();
        out = std::make_unique<kxtest::Channels>(channels, kBlock);
    }

    /// One block of constants per channel; the output list receives the unit's output.
    void render(std::vector<float> values, std::uint32_t frames = kBlock) {
        pull.values = std::move(values);
        platform::RenderActionFlags flags = 0;
        const kxtest::RenderThread rendering;
        const platform::RenderPullInputBlock pullBlock(pull);
        ASSERT_EQ(unit->render(flags, kxtest::stampAt(time), frames, 0, out->list, pullBlock), 0);
        // Successive blocks get adjoining time stamps; a block of zero frames leaves the time
        // where it was.
        time += frames;
    }

    std::shared_ptr<TWAmplitudeTrackerAudioUnit> unit;
    std::unique_ptr<kxtest::Channels> out;
    ConstantPull pull;
    std::vector<bool> crossings;
    double time = 0;
};

TEST_F(AmplitudeTracker, PeakModeOfAConstantHalfAfterOneBlock) {
    make(2);
    unit->setMode(2);
    render({0.5f});
    EXPECT_EQ(unit->leftAmplitude(), 0.5f);
    EXPECT_EQ(unit->rightAmplitude(), 0.5f);
    EXPECT_EQ(out->samples[0][kBlock - 1], 0.5f);
    EXPECT_EQ(out->samples[1][0], 0.5f);
}

TEST_F(AmplitudeTracker, RmsModeClimbsAsTheTenHertzFollower) {
    make(2);
    EXPECT_TRUE(unit->isPlaying()) << "measures without a start";
    render({0.5f});
    render({0.5f});
    // For a constant input a, the follower's mean square after n frames is a² · (1 − pole^n). The
    // two blocks make n = 512, so the state has to carry over from one render to the next:
    // pole^512 is about 0.4822, which gives 0.5 · √0.5178.
    const double expected = 0.5 * std::sqrt(1.0 - std::pow(pole(10), 512));
    // Pins the formula itself to a fixed number, so a mistake in the pole helper cannot pass
    // unnoticed.
    EXPECT_NEAR(expected, 0.359805, 1e-6);
    EXPECT_NEAR(unit->leftAmplitude(), expected, 1e-5);
    EXPECT_NEAR(unit->rightAmplitude(), expected, 1e-5);
}

TEST_F(AmplitudeTracker, MaxRmsModeTakesTheLargestFollowerOutputOfTheBlock) {
    // A block of ones, then a block of zeros: the follower falls through the second block, so
    // mode 1 reports its first frame and mode 0 its last.
    const double c2 = pole(10);
    // The mean square left by the block of ones, about 0.3056. The first zero frame multiplies it
    // by the pole once and the last frame has done so 256 times, so mode 1 expects about 0.552 and
    // mode 0 about 0.461.
    const double q = 1.0 - std::pow(c2, kBlock);
    for (const std::int32_t mode : {0, 1}) {
        make(2);
        unit->setMode(mode);
        render({1.0f});
        render({0.0f});
        const double expected = mode == 1 ? std::sqrt(c2 * q) : std::sqrt(std::pow(c2, kBlock) * q);
        EXPECT_NEAR(unit->leftAmplitude(), expected, 1e-5) << mode;
    }
    // Makes sure the two expectations differ, or the loop could not tell the modes apart.
    EXPECT_GT(std::sqrt(c2 * q), std::sqrt(std::pow(c2, kBlock) * q));
}

TEST_F(AmplitudeTracker, ModesOutsideTheRangeMeasureNothingAndPassTheInput) {
    for (const std::int32_t mode : {3, -1, std::numeric_limits<std::int32_t>::max()}) {
        make(2);
        unit->setMode(2);
        // Leaves non-zero levels behind, so the zeros expected below show that the invalid mode
        // clears them.
        render({0.7f, 0.3f});
        unit->setMode(mode);
        render({0.5f, -0.25f});
        EXPECT_EQ(unit->leftAmplitude(), 0.0f) << mode;
        EXPECT_EQ(unit->rightAmplitude(), 0.0f) << mode;
        EXPECT_EQ(out->samples[0][7], 0.5f);
        EXPECT_EQ(out->samples[1][7], -0.25f);
    }
}

TEST_F(AmplitudeTracker, ChannelsFromTheThirdOnPassUnmeasured) {
    make(3);
    unit->setMode(2);
    render({0.25f, 0.5f, 0.75f});
    EXPECT_EQ(unit->leftAmplitude(), 0.25f);
    EXPECT_EQ(unit->rightAmplitude(), 0.5f);
    EXPECT_EQ(out->samples[2][kBlock - 1], 0.75f);
}

TEST_F(AmplitudeTracker, ThresholdCrossingsHaveHysteresis) {
    make(2);
    unit->setMode(2);
    // The threshold is left at its default of 1, and the crossings listed in each step are
    // cumulative. 1.06 lies above the upper limit of 1.05 and reports a rise; 1.0 lies inside the
    // band and reports nothing; 0.94 reports the fall, and 0.9 does not repeat it.
    const struct {
        float level;
        std::vector<bool> crossings;
    } steps[] = {{0.9f, {}}, {1.06f, {true}}, {1.0f, {true}}, {0.94f, {true, false}}, {0.9f, {true, false}}};
    for (const auto& step : steps) {
        render({step.level});
        EXPECT_EQ(crossings, step.crossings) << step.level;
    }
}

TEST_F(AmplitudeTracker, StopPassesTheInputAndFallsOnceFromAbove) {
    make(2);
    unit->setMode(2);
    render({2.0f});
    ASSERT_EQ(crossings, std::vector<bool>{true});
    unit->stop();
    EXPECT_FALSE(unit->isPlaying());
    // The input is still loud, but a stopped unit measures 0, which counts as a fall below the
    // threshold. The next block checks that this fall is not reported again.
    render({2.0f, -2.0f});
    EXPECT_EQ(unit->leftAmplitude(), 0.0f);
    EXPECT_EQ(unit->rightAmplitude(), 0.0f);
    EXPECT_EQ(out->samples[1][kBlock - 1], -2.0f);
    render({2.0f});
    EXPECT_EQ(crossings, (std::vector<bool>{true, false}));

    // Bypass and playing are opposites here: lifting the bypass restarts the stopped unit.
    unit->setShouldBypassEffect(false);
    EXPECT_TRUE(unit->isPlaying());
    unit->setShouldBypassEffect(true);
    EXPECT_FALSE(unit->isPlaying());
}

TEST_F(AmplitudeTracker, OneChannelComparesHalfTheLeftLevel) {
    make(1);
    unit->setMode(2);
    // The compared level is the mean of left and right, and right stays 0 with one channel. So 1.5
    // counts as 0.75, and 2.2 below counts as 1.1, just over the limit.
    render({1.5f});
    EXPECT_EQ(unit->rightAmplitude(), 0.0f);
    EXPECT_TRUE(crossings.empty()) << "0.75 is not above 1.05";
    render({2.2f});
    EXPECT_EQ(crossings, std::vector<bool>{true});
}

TEST_F(AmplitudeTracker, OneChannelFollowsAsTheTenHertzFollower) {
    make(1);
    render({0.5f});
    render({0.5f});
    EXPECT_NEAR(unit->leftAmplitude(), 0.359805, 1e-5);
    EXPECT_EQ(unit->rightAmplitude(), 0.0f);
}

TEST_F(AmplitudeTracker, HalfPowerPointTakesEffectAtTheNextAllocation) {
    make(2);
    unit->setHalfPowerPoint(100);
    render({0.5f});
    // Still the 10 Hz result, about 0.276, although 100 Hz has been set.
    EXPECT_NEAR(unit->leftAmplitude(), 0.5 * std::sqrt(1.0 - std::pow(pole(10), kBlock)), 1e-5);
    unit->allocateRenderResources();
    render({0.5f});
    // About 0.493. The formula starts from silence, so this also checks that allocating again
    // clears the follower; a remainder of the first block would raise the level beyond the
    // tolerance.
    EXPECT_NEAR(unit->leftAmplitude(), 0.5 * std::sqrt(1.0 - std::pow(pole(100), kBlock)), 1e-5);
}

TEST_F(AmplitudeTracker, ZeroFramesKeepTheLevelsAndThresholdState) {
    make(2);
    unit->setMode(2);
    render({2.0f});
    // The pull would deliver zeros, so measuring this empty block would drop the levels to 0 and
    // add a falling crossing.
    render({0.0f}, 0);
    EXPECT_EQ(unit->leftAmplitude(), 2.0f);
    EXPECT_EQ(crossings, std::vector<bool>{true});
}

TEST_F(AmplitudeTracker, HostileSettingsAreIgnored) {
    make(2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float hostile : {nan, inf, -inf}) {
        unit->setHalfPowerPoint(hostile);
        unit->setThreshold(hostile);
    }
    // A new half-power point only counts after an allocation; without this call the level check
    // would pass even if a hostile value had been stored.
    unit->allocateRenderResources();
    render({0.5f});
    EXPECT_NEAR(unit->leftAmplitude(), 0.5 * std::sqrt(1.0 - std::pow(pole(10), kBlock)), 1e-5);
    unit->setMode(2);
    render({1.06f});
    EXPECT_EQ(crossings, std::vector<bool>{true}) << "the threshold is still 1";
}

TEST_F(AmplitudeTracker, ExtremeHalfPowerPointsGiveFiniteLevels) {
    make(2);
    for (const float hertz : {1e30f, -1e30f, 0.0f, -10.0f, 1e-30f}) {
        unit->setHalfPowerPoint(hertz);
        unit->allocateRenderResources();
        render({0.5f});
        EXPECT_TRUE(std::isfinite(unit->leftAmplitude())) << hertz;
        // A follower of a constant 0.5 starting from silence cannot pass 0.5. Zero itself is
        // allowed, because at 0 Hz the pole is 1 and the level never climbs.
        EXPECT_GE(unit->leftAmplitude(), 0.0f) << hertz;
        EXPECT_LE(unit->leftAmplitude(), 0.5f) << hertz;
    }
    unit->setHalfPowerPoint(-10);
    unit->allocateRenderResources();
    render({0.5f});
    EXPECT_NEAR(unit->leftAmplitude(), 0.5 * std::sqrt(1.0 - std::pow(pole(10), kBlock)), 1e-5)
        << "the follower's cosine is even in the frequency";
}

TEST_F(AmplitudeTracker, HostileSamplesPassButNeverStickInTheLevels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::int32_t mode : {0, 1, 2}) {
        make(2);
        unit->setMode(mode);
        // A NaN that entered the follower's feedback would stay there for good, and the square of
        // 1e30 exceeds the range of a float.
        render({nan, 1e30f});
        EXPECT_TRUE(std::isnan(out->samples[0][0])) << "the input passes unchanged";
        EXPECT_EQ(out->samples[1][0], 1e30f);
        EXPECT_TRUE(std::isfinite(unit->leftAmplitude())) << mode;
        EXPECT_TRUE(std::isfinite(unit->rightAmplitude())) << mode;
        // 200 blocks are 51200 frames, over which the 10 Hz follower's level shrinks by a factor
        // of about 1e-16. A level near 1e30 would still be enormous after that, so the bound on
        // the right channel requires that the huge sample is not followed at full size.
        for (int i = 0; i < 200; ++i) render({0.0f});
        EXPECT_EQ(unit->leftAmplitude(), 0.0f) << mode;
        EXPECT_LT(unit->rightAmplitude(), 1e-3f) << mode;
    }
}

} // namespace amplitude_tracker_test
