// The pitch shifter node: its table (window and crossfade in the hertz unit, shift in relative
// semitones) and log lines, values kept on the node and clamped by the kernel, hostile values,
// pass-through while stopped, and the pitch of a sine measured from its spectrum after shifting,
// rendered offline at 44.1 kHz stereo.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "DynamicsNodeTestSupport.hpp"
#include "TimePitchNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"
#include "tests/support/Spectrum.hpp"

namespace pitch_shifter_node_test {

using namespace dynamics_node_test_support;
using Unit = platform::ParameterUnit;

class PitchShifterNode : public kxtest::ManagerTest {};

TEST_F(PitchShifterNode, AgainstItsTable) {
    checkRecipeTable<TWPitchShifter>({"pshf",
                                      "init(_:shift:windowSize:crossfade:)",
                                      128,
                                      {{"shift", "Pitch shift (in semitones)", -24, 24, Unit::RelativeSemiTones, 0.0},
                                       {"windowSize", "Window size (in samples)", 0, 10000, Unit::Hertz, 1024.0},
                                       {"crossfade", "Crossfade (in samples)", 0, 10000, Unit::Hertz, 512.0}}},
                                     capture);
    EXPECT_EQ(TWPitchShifter::ComponentDescription.componentSubType, 0x70736866u);
    EXPECT_EQ(TWPitchShifterTraits::logSite.selfNilLine, 118);
    EXPECT_EQ(TWPitchShifter::defaultShift, 0.0);
    EXPECT_EQ(TWPitchShifter::defaultWindowSize, 1024.0);
    EXPECT_EQ(TWPitchShifter::defaultCrossfade, 512.0);
    EXPECT_EQ(TWPitchShifter::shiftRange.lowerBound, -24.0);
    EXPECT_EQ(TWPitchShifter::windowSizeRange.upperBound, 10000.0);
    EXPECT_EQ(TWPitchShifter::crossfadeRange.lowerBound, 0.0);

    const auto node = TWPitchShifter::make(nullptr, 7, 2048, 256);
    EXPECT_EQ(node->shift(), 7.0);
    EXPECT_EQ(node->windowSize(), 2048.0);
    EXPECT_EQ(node->crossfade(), 256.0);
    for (std::uint64_t address = 0; address < 3; ++address) {
        EXPECT_EQ(node->internalAU()->parameterWithAddress(address), static_cast<float>(node->value(address)));
    }
}

TEST_F(PitchShifterNode, TheNodeKeepsWhatWasSetAndTheKernelClampsIt) {
    struct Case {
        const char* name;
        std::function<void(TWPitchShifter&)> set;
        std::size_t address;
        double stored;
        float inKernel;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"shift 30", [](TWPitchShifter& n) { n.setShift(30); }, 0, 30, 24},
        {"shift -30", [](TWPitchShifter& n) { n.setShift(-30); }, 0, -30, -24},
        {"shift 1e30", [](TWPitchShifter& n) { n.setShift(1e30); }, 0, 1e30, 24},
        {"window 0", [](TWPitchShifter& n) { n.setWindowSize(0); }, 1, 0, 0},
        {"window 20000", [](TWPitchShifter& n) { n.setWindowSize(20000); }, 1, 20000, 10000},
        {"crossfade -5", [](TWPitchShifter& n) { n.setCrossfade(-5); }, 2, -5, 0},
        {"window NaN", [&](TWPitchShifter& n) { n.setWindowSize(nan); }, 1, 1024, 1024},
        {"shift NaN", [&](TWPitchShifter& n) { n.setShift(nan); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = wire<TWPitchShifter>(offlineEngine(), StereoSignal{},
                                               [](const std::shared_ptr<TWNode>& source) {
                                                   return TWPitchShifter::make(source);
                                               });
        c.set(*node);
        // A tree write is a ramp the kernel runs while it renders.
        filternodes::renderEngine(1024);
        TWManager::stop();
        EXPECT_EQ(node->value(c.address), c.stored);
        EXPECT_EQ(node->internalAU()->parameterWithAddress(c.address), c.inKernel);
    }
    const auto built = TWPitchShifter::make(nullptr, 30, 0, 20000);
    EXPECT_EQ(built->shift(), 30.0);
    EXPECT_EQ(built->internalAU()->parameterWithAddress(0), 24.0F);
    EXPECT_EQ(built->internalAU()->parameterWithAddress(1), 0.0F);
    EXPECT_EQ(built->internalAU()->parameterWithAddress(2), 10000.0F);
}

using time_pitch_node_test_support::dominantFrequency;

TEST_F(PitchShifterNode, ShiftsASineByTheSemitonesGiven) {
    // Each delay tap reads the input faster or slower (ratio r = 2^(shift / 12)) and jumps back by
    // the window every window ÷ |1 − r| samples, so a sine of f comes out as lines at
    // f + m × 44100 × |1 − r| ÷ window. A window of whole input cycles (1002 ≈ 10 × 44100 ÷ 440)
    // puts a line on r × f itself; the default window (1024) leaves the strongest line within half
    // a line spacing of it.
    constexpr std::size_t n = 16384;
    constexpr std::size_t skip = 4096;
    constexpr double rate = StereoSignal::rate;
    StereoSignal signal;
    signal.leftFrequency = 440;
    signal.rightFrequency = 440;
    struct Case {
        double shift, windowSize;
    };
    for (const Case c : {Case{12, 1002}, Case{-12, 1002}, Case{7, 1002}, Case{12, 1024}, Case{-5, 1024}, Case{0, 1024}}) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << " window " << c.windowSize);
        const auto node = wire<TWPitchShifter>(offlineEngine(), signal, [&](const std::shared_ptr<TWNode>& source) {
            return TWPitchShifter::make(source, c.shift, c.windowSize);
        });
        const auto out = filternodes::renderEngine(skip + n);
        TWManager::stop();
        const double ratio = std::pow(2.0, c.shift / 12);
        const double expected = 440 * ratio;
        const double tolerance = c.windowSize == 1002 ? expected * 0.01 : rate * std::abs(1 - ratio) / c.windowSize / 2;
        for (const auto& channel : out) {
            EXPECT_NEAR(dominantFrequency(channel, skip, n, rate), expected, std::max(tolerance, 0.5));
            if (c.shift != 0) {
                // The input's own pitch is gone, not merely outweighed.
                EXPECT_LT(kxtest::toneAmplitude(channel, rate, 440, skip), 0.1 * kxtest::toneAmplitude(channel, rate, expected, skip));
            }
        }
    }
}

TEST_F(PitchShifterNode, AtItsDefaultWindowTheStrongestLineIsTheOneNearestTheShiftedPitch) {
    // Each tap's delay falls (or rises) by r − 1 samples a sample, r = 2^(shift / 12), and comes
    // back by the window w every w ÷ |r − 1| samples, so a sine of f comes out as
    // e^(iω(n − D(n))) with D periodic: lines at f + m × 44100 × (r − 1) ÷ w, around
    // m = f × w ÷ 44100 (10.22 for 440 Hz at 1024, whatever the shift). The strongest is m = 10:
    // for +12 that is 870.66 Hz, 1.06 % below 880. Between crossfades the output runs at r × f, so
    // a period measure reads in between (the autocorrelation about 872 Hz, 1.8 % off for −12):
    // within 1 % at this window would test the measure, not the shifter. The whole-cycle window of
    // the test above puts a line on r × f itself.
    constexpr std::size_t n = 16384;
    constexpr std::size_t skip = 4096;
    constexpr double rate = StereoSignal::rate;
    constexpr double window = 1024;
    StereoSignal signal;
    signal.leftFrequency = 440;
    signal.rightFrequency = 440;
    const double m = std::round(440 * window / rate);
    for (const double shift : {12.0, -12.0, 7.0, -5.0, 19.0}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        const auto node = wire<TWPitchShifter>(offlineEngine(), signal, [&](const std::shared_ptr<TWNode>& source) {
            return TWPitchShifter::make(source, shift);
        });
        EXPECT_EQ(node->windowSize(), window);
        const auto out = filternodes::renderEngine(skip + n);
        TWManager::stop();
        const double line = 440 + m * rate * (std::pow(2.0, shift / 12) - 1) / window;
        for (const auto& channel : out) EXPECT_NEAR(dominantFrequency(channel, skip, n, rate), line, 1.0);
    }
}

TEST_F(PitchShifterNode, StoppedItPassesItsInputAndHostileSizesRenderFinite) {
    const StereoSignal signal;
    constexpr std::uint32_t frames = 4096;
    const auto in = expectedInput(signal, frames);
    const auto stopped = wire<TWPitchShifter>(offlineEngine(), signal, [](const std::shared_ptr<TWNode>& source) {
        auto node = TWPitchShifter::make(source, 12);
        node->stop();
        return node;
    });
    EXPECT_FALSE(stopped->isStarted());
    const auto passed = filternodes::renderEngine(frames);
    TWManager::stop();
    for (std::uint32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(passed[0][i], in[0][i]) << i;
        ASSERT_EQ(passed[1][i], in[1][i]) << i;
    }

    struct Case {
        double shift, windowSize, crossfade;
    };
    for (const Case c : {Case{12, 0, 0}, Case{-24, 1, 10000}, Case{1e30, -1e30, 1e30}, Case{24, 10000, 0}}) {
        SCOPED_TRACE(testing::Message() << c.shift << " " << c.windowSize << " " << c.crossfade);
        const auto node = wire<TWPitchShifter>(offlineEngine(), signal, [&](const std::shared_ptr<TWNode>& source) {
            return TWPitchShifter::make(source, c.shift, c.windowSize, c.crossfade);
        });
        const auto out = filternodes::renderEngine(frames);
        node->setWindowSize(std::numeric_limits<double>::infinity());
        node->setShift(-std::numeric_limits<double>::infinity());
        const auto after = filternodes::renderEngine(frames);
        TWManager::stop();
        EXPECT_TRUE(allFinite(out));
        EXPECT_TRUE(allFinite(after));
    }
}

} // namespace pitch_shifter_node_test
