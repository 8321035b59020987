// Built-in units with nothing to do: the distortion at a final mix of 0 (the crusher and ring
// modulator switched off) renders its input exactly without its sections and returns without a
// step; the peak limiter and the filters, at rest under silence, skip their work without
// changing a bit of what follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "tests/platform/builtin/EffectUnitRenderSupport.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace idle_builtin_unit_test {

using namespace platform;
using namespace effect_unit_render;
namespace P = DistortionParameter;

std::shared_ptr<DistortionUnit> makeDistortion() {
    return AudioUnit::make<DistortionUnit>(BuiltInEffects::description(BuiltInEffects::Distortion), 0);
}

std::shared_ptr<AudioUnit> makeBuiltIn(std::uint32_t subType) {
    return ComponentRegistry::shared().instantiate(BuiltInEffects::description(subType), 0);
}

Signal joined(const Signal& a, const Signal& b) {
    Signal s = a;
    for (std::size_t c = 0; c < s.size(); ++c) s[c].insert(s[c].end(), b[c].begin(), b[c].end());
    return s;
}

/// The crusher as the instrument sets it (decimation, rounding, soft clip; the delay, polynomial
/// and ring-modulator sections silenced) and the ring modulator as the generator bank sets it.
struct Setting {
    const char* name;
    std::vector<std::pair<AudioUnitParameterID, float>> values;
};

const Setting kSettings[] = {
    {"crusher", {{P::DelayMix, 0}, {P::PolynomialMix, 0}, {P::RingModMix, 0}, {P::Decimation, 3}, {P::Rounding, 80},
                 {P::DecimationMix, 100}}},
    {"ring modulator", {{P::DelayMix, 0}, {P::PolynomialMix, 0}, {P::DecimationMix, 0}, {P::RingModMix, 100},
                        {P::RingModFreq1, 300}, {P::RingModFreq2, 300}}},
};

// Off (final mix 0) the output is the input, the sections are skipped (counted), and on again
// they sound.
TEST(IdleDistortionUnit, AFinalMixOfZeroRendersTheInputWithoutTheSections) {
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        const auto unit = makeDistortion();
        for (const auto& [id, value] : setting.values) set(*unit, id, value);
        set(*unit, P::FinalMix, 0);
        const Signal in = {noise(44100, 0.8, 1), noise(44100, 0.8, 2)};
        EXPECT_EQ(render(*unit, in), in);
        const std::uint64_t idle = unit->idleCycles();
        EXPECT_GE(idle, 44100u / 512);

        set(*unit, P::FinalMix, 100);
        const Signal on = render(*unit, in);
        EXPECT_EQ(unit->idleCycles(), idle);
        EXPECT_NE(on[0], in[0]);
    }
}

// Back on under a held tone, the final mix ramps up over a cycle from fresh sections: no step
// larger than the larger of the dry tone's own and the effect's own.
TEST(IdleDistortionUnit, ReturnsWithoutAStep) {
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        const auto unit = makeDistortion();
        for (const auto& [id, value] : setting.values) set(*unit, id, value);
        set(*unit, P::FinalMix, 100);
        // One continuous tone, in three parts: on, off, on again.
        const std::vector<float> tone = sine(220, 0.5, 4096 + 2 * 8192);
        const auto part = [&](std::size_t from, std::size_t n) {
            return stereo(std::vector<float>(tone.begin() + std::ptrdiff_t(from), tone.begin() + std::ptrdiff_t(from + n)));
        };
        render(*unit, part(0, 4096));
        set(*unit, P::FinalMix, 0);
        const Signal off = render(*unit, part(4096, 8192));
        set(*unit, P::FinalMix, 100);
        const Signal on = render(*unit, part(4096 + 8192, 8192));
        const float own = std::max(kxtest::largestStep(off, 0, 8192), kxtest::largestStep(on, 4096, 8192));
        EXPECT_LE(kxtest::largestStep(joined(off, on), 8191, 8192 + 4096), own);
    }
}

// Under silence the limiter and a filter come to rest and skip their work: the silence comes out
// as exact zeros, and what follows is what the unit renders without the skip (for the filter,
// whose state then is exactly a fresh one's: bit for bit a fresh unit's output).
TEST(IdleBuiltInUnit, SilenceBringsTheUnitBackToRest) {
    const DenormalScope flush; // as the engine renders
    for (const std::uint32_t subType : {BuiltInEffects::PeakLimiter, BuiltInEffects::HighPassFilter}) {
        SCOPED_TRACE(subType);
        const auto used = makeBuiltIn(subType);
        const auto fresh = makeBuiltIn(subType);
        render(*used, stereo(sine(200, 3.0, 4096)));
        const Signal quiet = render(*used, stereo(std::vector<float>(44100 * 4, 0.0f)));
        for (const auto& channel : quiet)
            EXPECT_TRUE(std::all_of(channel.end() - 44100, channel.end(), [](float x) { return x == 0.0f; }));
        const Signal later = stereo(sine(200, 0.5, 8192));
        const Signal expected = render(*fresh, later);
        const Signal got = render(*used, later);
        if (subType == BuiltInEffects::HighPassFilter) {
            EXPECT_EQ(got, expected);
        } else {
            // A limiter that has limited keeps its release's last rounding step below unity.
            for (std::size_t c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < later[c].size(); ++i) EXPECT_NEAR(got[c][i], expected[c][i], 1e-5);
        }
    }
}

// A high-pass at its lowest corner (1 Hz) takes minutes to decay to 0: its state is dropped at
// rest once below −200 dBFS, so its output under silence ends in exact zeros within seconds, the
// last sample dropped far below −120 dBFS.
TEST(IdleBuiltInUnit, ALowCornerFilterComesToRestUnderSilence) {
    const DenormalScope flush;
    const auto filter = makeBuiltIn(BuiltInEffects::HighPassFilter);
    set(*filter, 0, 0);
    render(*filter, stereo(sine(200, 0.8, 4096)));
    const Signal out = render(*filter, stereo(std::vector<float>(44100 * 8, 0.0f)));
    const auto& left = out[0];
    std::size_t firstZeroRun = left.size();
    for (std::size_t i = left.size(); i-- > 0 && left[i] == 0.0f;) firstZeroRun = i;
    ASSERT_LT(firstZeroRun, left.size() - 44100) << "silent for the last second";
    ASSERT_GT(firstZeroRun, 0u);
    EXPECT_LT(std::fabs(left[firstZeroRun - 1]), 1e-6f);
}

} // namespace idle_builtin_unit_test
