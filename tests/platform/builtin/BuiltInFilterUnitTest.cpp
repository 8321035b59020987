#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/builtin/BuiltInUnitTestSupport.hpp"
#include "tests/support/Spectrum.hpp"

namespace builtin_filter_unit_test {

using namespace builtin_unit_test_support;
namespace BuiltIn = platform::BuiltInEffects;

enum class Shape { HighPass, LowPass, HighShelf, LowShelf };

// The analogue prototypes the units are designed from, at the bilinear transform's warped
// frequency: second-order pass filters with Q = 10^(resonance/20)/√2, shelves of slope 1
// (Q = 1/√2) with A = 10^(gain/40).
double expectedDecibels(Shape shape, double corner, double level, double frequency, double sampleRate = 44100) {
    const double omega = std::tan(std::numbers::pi * frequency / sampleRate) / std::tan(std::numbers::pi * corner / sampleRate);
    const std::complex<double> s(0, omega);
    std::complex<double> h;
    switch (shape) {
    case Shape::HighPass:
    case Shape::LowPass: {
        const double q = std::pow(10.0, level / 20) / std::numbers::sqrt2;
        const std::complex<double> denominator = s * s + s / q + 1.0;
        h = (shape == Shape::HighPass ? s * s : std::complex<double>(1)) / denominator;
        break;
    }
    case Shape::HighShelf:
    case Shape::LowShelf: {
        const double a = std::pow(10.0, level / 40);
        const double k = std::sqrt(a) * std::numbers::sqrt2;  // √A / Q
        h = shape == Shape::LowShelf ? a * (s * s + k * s + a) / (a * s * s + k * s + 1.0)
                                     : a * (a * s * s + k * s + 1.0) / (s * s + k * s + a);
        break;
    }
    }
    return 20 * std::log10(std::abs(h));
}

std::uint32_t subTypeOf(Shape shape) {
    switch (shape) {
    case Shape::HighPass: return BuiltIn::HighPassFilter;
    case Shape::LowPass: return BuiltIn::LowPassFilter;
    case Shape::HighShelf: return BuiltIn::HighShelfFilter;
    case Shape::LowShelf: return BuiltIn::LowShelfFilter;
    }
    return 0;
}

/// The gain in dB the unit gives a sine of that frequency, measured on both channels over the
/// second half of a one-second render.
double measuredDecibels(platform::AudioUnit& unit, double frequency) {
    const double amplitude = 0.5;
    const Channels output = renderThrough(unit, sine(frequency, amplitude, 1.0));
    const double left = kxtest::toneAmplitude(output[0], 44100, frequency, 22050);
    const double right = kxtest::toneAmplitude(output[1], 44100, frequency, 22050);
    EXPECT_NEAR(left, right, 1e-6 + left * 1e-6) << "both channels alike";
    return kxtest::decibels(left, amplitude);
}

TEST(BuiltInFilterUnitTest, RegisteredUnderTheirDescriptionsWithTheirRangesAndDefaults) {
    struct Case {
        std::uint32_t subType;
        float frequencyMinimum, frequencyMaximum, frequencyDefault;
        float levelMinimum, levelMaximum;
    };
    const Case cases[] = {
        {BuiltIn::HighPassFilter, 0, 22050, 6900, -20, 40},
        {BuiltIn::LowPassFilter, 10, 22050, 6900, -20, 40},
        {BuiltIn::HighShelfFilter, 10000, 22050, 10000, -40, 40},
        {BuiltIn::LowShelfFilter, 10, 200, 80, -40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::fourCCText(c.subType));
        const auto unit = platform::ComponentRegistry::shared().instantiate(BuiltIn::description(c.subType), 0);
        EXPECT_EQ(unit->componentDescription(), BuiltIn::description(c.subType));
        EXPECT_FALSE(unit->audioUnitName().empty());
        EXPECT_EQ(parameter(*unit, 0), c.frequencyDefault);
        EXPECT_EQ(parameter(*unit, 1), 0);
        // What the wrappers' initializers send unclamped lands on the range's edges.
        for (const float sent : {-5.0f, 0.0f, 5000.0f, 1e30f}) {
            setParameter(*unit, 0, sent);
            EXPECT_EQ(parameter(*unit, 0), std::clamp(sent, c.frequencyMinimum, c.frequencyMaximum)) << sent;
        }
        for (const float sent : {-100.0f, 100.0f, 12.0f}) {
            setParameter(*unit, 1, sent);
            EXPECT_EQ(parameter(*unit, 1), std::clamp(sent, c.levelMinimum, c.levelMaximum)) << sent;
        }
        float none = 0;
        EXPECT_EQ(platform::AudioUnitParameters::get(*unit, 2, platform::AudioUnitScopeID::Global, 0, none),
                  platform::AudioUnitStatus::InvalidParameter);
    }

    // A unit of another manufacturer with the same subtype is a second component.
    platform::ComponentRegistry registry;
    BuiltIn::registerAll(registry);
    const platform::ComponentDescription ours{platform::ComponentType::Effect, BuiltIn::HighPassFilter,
                                              platform::fourCC("TnWr"), 2, 0};
    registry.registerSubclass(platform::RecordingUnit::factory({.inputChannels = 2}), ours, "Local Other", 0);
    EXPECT_EQ(registry.components({platform::ComponentType::Effect, BuiltIn::HighPassFilter, 0, 0, 0}).size(), 2u);
    EXPECT_NE(dynamic_cast<platform::BuiltInEffectUnit*>(registry.instantiate(BuiltIn::description(BuiltIn::HighPassFilter), 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<platform::RecordingUnit*>(registry.instantiate(ours, 0).get()), nullptr);
}

TEST(BuiltInFilterUnitTest, ResponsesFollowTheirPrototypes) {
    struct Case {
        Shape shape;
        float corner;
        float level;
        double frequency;
        double atLeastDb;  // bounds the response must keep besides the prototype's value
        double atMostDb;
    };
    const double any = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // The instrument's high-pass: 200 Hz at least 24 dB down, 15 kHz within 1 dB.
        {Shape::HighPass, 6900, 0, 200, -any, -24},
        {Shape::HighPass, 6900, 0, 15000, -1, 1},
        {Shape::HighPass, 6900, 0, 6900, -3.5, -2.5},
        {Shape::HighPass, 1000, 12, 1000, 8, 10},  // resonance lifts the corner by Q
        {Shape::HighPass, 0, 0, 50, -0.5, 0.5},    // 0 Hz: everything passes
        {Shape::LowPass, 1000, 0, 100, -0.5, 0.5},
        {Shape::LowPass, 1000, 0, 8000, -any, -30},
        {Shape::LowPass, 1000, -20, 1000, -any, -15},
        {Shape::LowPass, 22050, 0, 10000, -1, 1},  // the top corner is kept below half the rate
        // Low shelf 80 Hz +12 dB: 20 Hz lifted by 12 ± 1 dB, 2 kHz within 0.5 dB.
        {Shape::LowShelf, 80, 12, 20, 11, 13},
        {Shape::LowShelf, 80, 12, 2000, -0.5, 0.5},
        {Shape::LowShelf, 80, 12, 80, 5.5, 6.5},
        {Shape::LowShelf, 200, -40, 20, -any, -30},
        {Shape::HighShelf, 10000, -12, 1000, -0.5, 0.5},
        {Shape::HighShelf, 10000, -12, 10000, -6.5, -5.5},
        {Shape::HighShelf, 10000, 12, 18000, 9, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << " corner " << c.corner
                                        << " level " << c.level << " at " << c.frequency << " Hz");
        const auto unit = allocatedUnit(subTypeOf(c.shape));
        setParameter(*unit, 0, c.corner);
        setParameter(*unit, 1, c.level);
        const double measured = measuredDecibels(*unit, c.frequency);
        const double corner = std::clamp<double>(c.corner, 1, 0.49 * 44100);
        EXPECT_NEAR(measured, expectedDecibels(c.shape, corner, c.level, c.frequency), 0.1);
        EXPECT_GE(measured, c.atLeastDb);
        EXPECT_LE(measured, c.atMostDb);
    }
}

// Each channel is filtered on its own, to the bit: a channel rendered beside another that sounds
// (both recursions in one loop) comes out as it does beside silence (its recursion alone), for
// every kind, through a change of setting and a stretch of silence at rest.
TEST(BuiltInFilterUnitTest, EachChannelIsFilteredAsIfAlone) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-1, 1);
    Channels both(2, std::vector<float>(4000));
    for (auto& channel : both)
        for (float& x : channel) x = noise(generator);
    for (std::size_t i = 1500; i < 2600; ++i) both[0][i] = 0;
    for (const std::uint32_t kind :
         {BuiltIn::HighPassFilter, BuiltIn::LowPassFilter, BuiltIn::HighShelfFilter, BuiltIn::LowShelfFilter}) {
        Channels outputs[3];
        for (int side = 0; side < 3; ++side) {
            Channels input = both;
            if (side < 2) std::fill(input[1 - side].begin(), input[1 - side].end(), 0.0f);
            const auto unit = allocatedUnit(kind);
            outputs[side] = renderThrough(*unit, {std::vector<float>(input[0].begin(), input[0].begin() + 2000),
                                                  std::vector<float>(input[1].begin(), input[1].begin() + 2000)}, 250);
            setParameter(*unit, 1, 6);
            const Channels rest = renderThrough(*unit, {std::vector<float>(input[0].begin() + 2000, input[0].end()),
                                                        std::vector<float>(input[1].begin() + 2000, input[1].end())}, 250);
            for (std::size_t c = 0; c < 2; ++c) outputs[side][c].insert(outputs[side][c].end(), rest[c].begin(), rest[c].end());
        }
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < both[c].size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(outputs[2][c][i]), std::bit_cast<std::uint32_t>(outputs[c][c][i]))
                    << "kind " << kind << ", channel " << c << ", frame " << i;
            }
        }
    }
}

TEST(BuiltInFilterUnitTest, ANewSettingTakesEffectAtTheNextCycle) {
    const auto unit = allocatedUnit(BuiltIn::HighPassFilter);
    EXPECT_LT(measuredDecibels(*unit, 200), -24);  // the default corner, 6900 Hz
    setParameter(*unit, 0, 50);
    EXPECT_NEAR(measuredDecibels(*unit, 200), expectedDecibels(Shape::HighPass, 50, 0, 200), 0.1);
    setParameter(*unit, 1, 20);
    EXPECT_NEAR(measuredDecibels(*unit, 200), expectedDecibels(Shape::HighPass, 50, 20, 200), 0.1);
    setParameter(*unit, 0, std::numeric_limits<float>::quiet_NaN());  // kept
    EXPECT_NEAR(measuredDecibels(*unit, 200), expectedDecibels(Shape::HighPass, 50, 20, 200), 0.1);
}

} // namespace builtin_filter_unit_test
