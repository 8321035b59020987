// Ramped parameters step at the sample times that are multiples of 8, so a kernel whose ramp moves
// renders the same in host buffers of 1, 3, 64, 100, 512 and 2048 frames, from a start before
// sample time 0 that is off the step grid. One kernel per render loop that steps ramps: the ramp's
// values against the formula where the output shows them, the renders against each other
// everywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Kernels/TWAmplitudeEnvelopeDSP.hpp"
#include "Tonewright/Native/Kernels/TWBoosterDSP.hpp"
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWNoiseDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace ramp_cycle_test {

constexpr double kRate = 44100;
constexpr std::uint32_t kCycleSizes[] = {2048, 1, 3, 64, 100, 512};
/// The first frame's sample time: negative and 3 frames past a step time; the ramps begin at the
/// first step time after it.
constexpr std::int64_t kStart = -37;
constexpr std::int64_t kFirstStep = -32;
constexpr std::int64_t kFrames = 6144;
/// 0.05 s: the ramps end inside the render.
constexpr float kRampSeconds = 0.05F;

/// A kernel and the ramp it is given before the first buffer.
struct Case {
    const char* name;
    TWDSPBase* (*factory)(int, double);
    std::uint64_t address;
    float target;
    std::uint64_t rampDurationAddress;
    bool generator = false;
    /// Values set at once before the ramp (address, value).
    std::vector<std::pair<std::uint64_t, float>> immediate = {};
};

/// Deterministic input, different on the two channels.
float inputAt(std::uint32_t channel, std::int64_t frame) {
    std::uint32_t x = static_cast<std::uint32_t>(frame * 2654435761LL) ^ (channel * 0x9E3779B9U);
    x ^= x >> 15;
    x *= 0x2C1B3C6DU;
    x ^= x >> 12;
    return static_cast<float>(x % 2001U) / 1000.0F - 1.0F;
}

/// Channel 0 of the kernel's output, rendered `cycle` frames at a time from kStart; `input` gives
/// both channels' input at a frame (counted from the render's start).
template <typename Input>
std::vector<float> render(const Case& c, std::uint32_t cycle, Input&& input) {
    std::unique_ptr<TWDSPBase> kernel(c.factory(2, kRate));
    kernel->init(2, kRate);
    kernel->reset();
    kernel->start();
    for (const auto& [address, value] : c.immediate) kernel->setParameter(address, value, true);
    kernel->setParameter(c.rampDurationAddress, kRampSeconds, false);
    kernel->setParameter(c.address, c.target, false);
    std::vector<float> left;
    left.reserve(kFrames);
    kxtest::Channels in(2, cycle);
    kxtest::Channels out(2, cycle);
    kernel->setBuffers(c.generator ? nullptr : &in.list, &out.list);
    for (std::int64_t first = 0; first < kFrames; first += cycle) {
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            for (std::uint32_t i = 0; i < cycle; ++i) in.samples[ch][i] = input(ch, first + i);
        }
        const platform::AudioTimeStamp stamp = kxtest::stampAt(static_cast<double>(kStart + first));
        {
            const kxtest::RenderThread rendering;
            kernel->processWithEvents(&stamp, cycle, nullptr);
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(cycle, kFrames - first));
        left.insert(left.end(), out.samples[0].begin(), out.samples[0].begin() + static_cast<long>(n));
    }
    kernel->deinit();
    return left;
}

std::string firstDifference(const std::vector<float>& got, const std::vector<float>& expected) {
    if (got.size() != expected.size()) return "lengths differ";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            std::ostringstream text;
            text << "frame " << i << " (sample time " << kStart + static_cast<std::int64_t>(i) << "): " << got[i]
                 << " instead of " << expected[i];
            return text.str();
        }
    }
    return {};
}

/// The step time at or before t: the multiple of 8 (floor, negative times too).
std::int64_t stepBefore(std::int64_t t) { return t - ((t % 8) + 8) % 8; }

/// The linear ramp's value at sample time t, from `from` to `to` over `duration` samples begun at
/// kFirstStep (single precision).
float linearRampAt(std::int64_t t, float from, float to, std::int64_t duration) {
    const std::int64_t elapsed = stepBefore(t) - kFirstStep;
    if (elapsed < 0) return from;
    if (elapsed >= duration) return to;
    return from + (to - from) * (static_cast<float>(elapsed) / static_cast<float>(duration));
}

TEST(RampCycle, RampsStepOnTheSampleTimeWhateverTheBufferSize) {
    const Case cases[] = {
        // tw::renderStereo without a module: out = l · (1 − a/2) + r · a/2.
        {"stereo field limiter", createStereoFieldLimiterDSP, TWStereoFieldLimiterParameterAmount, 0,
         TWStereoFieldLimiterParameterRampDuration},
        // Its own step loop: out = in · gain.
        {"booster", createBoosterDSP, TWBoosterParameterLeftGain, 0.25F, TWBoosterParameterRampDuration},
        {"Moog ladder (one module per channel)", createMoogLadderDSP, TWMoogLadderParameterCutoffFrequency, 5000,
         TWMoogLadderParameterRampDuration},
        {"phaser (a stereo module)", createPhaserDSP, TWPhaserParameterNotchMinimumFrequency, 2000,
         TWPhaserParameterRampDuration},
        {"white noise (the generator loop)", createWhiteNoiseDSP, TWNoiseParameterAmplitude, 0.1F,
         TWNoiseParameterRampDuration, true},
        {"amplitude envelope", createAmplitudeEnvelopeDSP, TWAmplitudeEnvelopeParameterSustainLevel, 0.2F,
         TWAmplitudeEnvelopeParameterRampDuration, false,
         {{TWAmplitudeEnvelopeParameterAttackDuration, 0.001F}, {TWAmplitudeEnvelopeParameterDecayDuration, 0.001F}}},
        {"stereo delay", createStereoDelayDSP, TWStereoDelayParameterTime, 0.01F, TWStereoDelayParameterRampDuration},
        {"chorus", createChorusDSP, TWModulatedDelayParameterDepth, 0.8F, TWModulatedDelayParameterRampDuration},
    };
    const auto duration = static_cast<std::int64_t>(kRate * kRampSeconds);
    for (const Case& c : cases) {
        std::vector<float> first;
        for (const std::uint32_t cycle : kCycleSizes) {
            SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(cycle));
            const std::vector<float> got = render(c, cycle, inputAt);
            if (cycle == kCycleSizes[0]) first = got;
            else EXPECT_EQ(firstDifference(got, first), "");
        }
    }

    // Where the output is the ramp's value, the value follows the step grid. Input 1 on the left,
    // 0 on the right.
    const auto unitLeft = [](std::uint32_t channel, std::int64_t) { return channel == 0 ? 1.0F : 0.0F; };
    for (const std::uint32_t cycle : kCycleSizes) {
        SCOPED_TRACE("buffers of " + std::to_string(cycle));
        const std::vector<float> limited = render(cases[0], cycle, unitLeft);
        const std::vector<float> boosted = render(cases[1], cycle, unitLeft);
        std::vector<float> expectedLimited(kFrames);
        std::vector<float> expectedBoosted(kFrames);
        for (std::int64_t i = 0; i < kFrames; ++i) {
            const std::int64_t t = kStart + i;
            expectedLimited[static_cast<std::size_t>(i)] = 1.0F - linearRampAt(t, 1, 0, duration) * 0.5F;
            // The booster's linear curve is computed in double and rounded once.
            const std::int64_t elapsed = stepBefore(t) - kFirstStep;
            expectedBoosted[static_cast<std::size_t>(i)] =
                elapsed < 0 ? 1.0F
                : elapsed >= duration
                    ? 0.25F
                    : static_cast<float>(1.0 + (0.25 - 1.0) * (static_cast<double>(elapsed) / double(duration)));
        }
        EXPECT_EQ(firstDifference(limited, expectedLimited), "");
        EXPECT_EQ(firstDifference(boosted, expectedBoosted), "");
    }
}

} // namespace ramp_cycle_test
