/*
 * Drives the built-in units with settings far outside their ranges and requires every output
 * sample to be finite. One test gives all writable parameters the same value at several sample
 * rates and channel counts; the other walks through each mix of lowest and highest settings at the
 * support code's default format. Both feed the same kind of rough signal and take a newly
 * allocated unit for each case, so no filter or gain state carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/platform/builtin/BuiltInUnitTestSupport.hpp"

namespace builtin_unit_hostile_values_test {

using namespace builtin_unit_test_support;
namespace BuiltIn = platform::BuiltInEffects;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// Noise of amplitude 1 with a few loud spikes and a stretch of DC.
Channels roughInput(std::uint32_t channels, std::size_t frames) {
    Channels input(channels, std::vector<float>(frames));
    std::uint32_t seed = 12345;
    for (auto& channel : input) {
        // The seed runs on from channel to channel, so their noise differs, and its unsigned
        // wrap-around keeps the noise within -1 to 1. The constant stretch is written last and
        // replaces spikes inside it: with 8192 frames it covers 4097 to 6095, which removes those
        // at 4985 and 5982.
        for (std::size_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            channel[i] = static_cast<float>(seed) / 2147483648.0f - 1.0f;
            if (i % 997 == 0) channel[i] = 1e4f;
            if (i > frames / 2 && i < frames / 2 + 2000) channel[i] = 0.8f;
        }
    }
    return input;
}

// Every writable parameter set to the same hostile value, then the unit renders: nothing may
// come out that is not finite, at odd rates and channel counts too.
TEST(BuiltInUnitHostileValuesTest, EveryUnitRendersFiniteOutputForOutOfRangeSettings) {
    const std::uint32_t subTypes[] = {BuiltIn::HighPassFilter, BuiltIn::LowPassFilter,   BuiltIn::HighShelfFilter,
                                      BuiltIn::LowShelfFilter, BuiltIn::DynamicsProcessor, BuiltIn::PeakLimiter};
    // One value can be in range for one parameter and beyond it for another: 5000 is a valid
    // high-pass corner, while the same unit's resonance is clamped to 40.
    const float settings[] = {-1e30f, 1e30f, -kInf, kInf, kNaN, 0, -5, 130, 5000, 25};
    struct Format {
        double rate;
        std::uint32_t channels;
    };
    // At 8000 Hz and at 1 Hz the high shelf's whole corner range, from 10000 Hz up, lies above
    // half the sample rate.
    const Format formats[] = {{44100, 2}, {8000, 1}, {192000, 3}, {1, 2}};
    for (const std::uint32_t subType : subTypes) {
        for (const Format& format : formats) {
            for (const float setting : settings) {
                SCOPED_TRACE(testing::Message() << platform::fourCCText(subType) << " at " << format.rate << " Hz, "
                                                << format.channels << " channels, every parameter " << setting);
                const auto unit = allocatedUnit(subType, format.rate, format.channels);
                auto* builtIn = dynamic_cast<platform::BuiltInEffectUnit*>(unit.get());
                ASSERT_NE(builtIn, nullptr);
                for (const platform::BuiltInParameter& p : builtIn->parameters()) {
                    if (!p.readOnly) setParameter(*unit, p.id, setting);
                }
                const Channels output = renderThrough(*unit, roughInput(format.channels, 8192));
                for (const auto& channel : output) {
                    for (const float sample : channel) ASSERT_TRUE(std::isfinite(sample));
                }
                // Read-outs are checked here too, and a NaN or infinity stored by a setter would
                // show up even if the output had stayed finite.
                for (const platform::BuiltInParameter& p : builtIn->parameters()) {
                    ASSERT_TRUE(std::isfinite(parameter(*unit, p.id))) << "parameter " << p.id;
                }
            }
        }
    }
}

// Every combination of range ends across the parameters (a 0 Hz high-pass at 40 dB resonance, a
// 0.1 dB head room under a +20 dB threshold with the fastest attack, …), each sent far past the
// end as the initializers may: the output stays finite.
TEST(BuiltInUnitHostileValuesTest, EveryCombinationOfRangeEndsRendersFiniteOutput) {
    const std::uint32_t subTypes[] = {BuiltIn::HighPassFilter, BuiltIn::LowPassFilter,   BuiltIn::HighShelfFilter,
                                      BuiltIn::LowShelfFilter, BuiltIn::DynamicsProcessor, BuiltIn::PeakLimiter};
    const Channels input = roughInput(2, 4096);
    for (const std::uint32_t subType : subTypes) {
        // This instance only supplies the parameter list and never renders.
        const auto probe = platform::ComponentRegistry::shared().instantiate(BuiltIn::description(subType), 0);
        std::vector<platform::AudioUnitParameterID> writable;
        for (const platform::BuiltInParameter& p :
             dynamic_cast<platform::BuiltInEffectUnit&>(*probe).parameters()) {
            if (!p.readOnly) writable.push_back(p.id);
        }
        // Bounds the loop below, which doubles with each parameter: eight would already mean 256
        // renders.
        ASSERT_LE(writable.size(), 8u);
        for (std::uint32_t combination = 0; combination < (1u << writable.size()); ++combination) {
            SCOPED_TRACE(testing::Message() << platform::fourCCText(subType) << " combination " << combination
                                            << " (bit set: the parameter's top end)");
            const auto unit = allocatedUnit(subType);
            for (std::size_t k = 0; k < writable.size(); ++k) {
                // Bit k picks the end for writable[k]. With two parameters, combination 1 sends
                // the first to its top and the second to its bottom, and combination 3 sends both
                // to the top.
                setParameter(*unit, writable[k], (combination >> k) & 1u ? 1e30f : -1e30f);
            }
            const Channels output = renderThrough(*unit, input);
            for (const auto& channel : output) {
                for (const float sample : channel) ASSERT_TRUE(std::isfinite(sample));
            }
        }
    }
}

} // namespace builtin_unit_hostile_values_test
