// The platform wrappers over the built-in units, rendered offline through the engine at
// 44.1 kHz stereo: the instrument's high-pass, the low shelf's lift, the limiter's ceiling, a
// fully dry mix that passes the input untouched, and finite output from hostile initializer
// values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "PlatformWrapperTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace platform_wrapper_sound_test {

using SoundChannels = std::vector<std::vector<float>>;
using MakeSoundWrapper = std::function<std::shared_ptr<TWPlatformEffectWrapper>(const std::shared_ptr<TWNode>& input)>;

constexpr double kSoundRate = 44100;
constexpr double kSoundInf = std::numeric_limits<double>::infinity();

// For amplitude ratios: 0.5 gives about -6.02 dB, 1 gives 0, and a ratio of 0 gives minus
// infinity.
double soundDecibels(double ratio) { return 20 * std::log10(ratio); }

class PlatformWrapperSound : public platformwrappers::RegistryKeepingTest {
protected:
    /// source → wrapper → output on a fresh offline engine; returns the wrapper.
    std::shared_ptr<TWPlatformEffectWrapper> wire(const MakeSoundWrapper& make, double frequency, double amplitude) {
        // The engine is replaced before the source and wrapper are made, so a test can wire
        // several chains in turn and no state carries over from the previous one.
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(filternodes::testSource(frequency, amplitude));
        auto node = make(source);
        TWManager::setOutput(node);
        TWManager::start();
        return node;
    }

    /// Output level over input level, in dB, of a sine after `settle` frames.
    double gainThrough(const MakeSoundWrapper& make, double frequency, std::uint32_t frames, std::uint32_t settle) {
        constexpr double amplitude = 0.25;
        wire(make, frequency, amplitude);
        const auto out = filternodes::renderEngine(frames);
        TWManager::stop();
        // A sine's RMS is its amplitude over √2, here 0.25 / 1.414 ≈ 0.177, so an unchanged signal
        // reads 0 dB. The level is taken from the first channel, past the `settle` frames.
        return soundDecibels(filternodes::rms(out[0], settle) / (amplitude / std::numbers::sqrt2));
    }

    static bool allFinite(const SoundChannels& channels) {
        for (const auto& channel : channels) {
            for (const float x : channel) {
                if (!std::isfinite(x)) return false;
            }
        }
        return true;
    }
};

} // namespace platform_wrapper_sound_test

using namespace platform_wrapper_sound_test;

TEST_F(PlatformWrapperSound, TheInstrumentsHighPassRemovesLowsAndKeepsHighs) {
    const MakeSoundWrapper highPass = [](const std::shared_ptr<TWNode>& input) {
        return TWHighPassFilter::make(input, 6900, 0);
    };
    // 200 Hz lies about five octaves below the 6900 Hz cutoff. Half a second is rendered and the
    // first quarter skipped, which leaves 50 whole periods for the RMS. -24 dB allows about 6% of
    // the input amplitude through.
    EXPECT_LE(gainThrough(highPass, 200, 22050, 11025), -24.0);
    EXPECT_NEAR(gainThrough(highPass, 15000, 22050, 11025), 0.0, 1.0);
}

TEST_F(PlatformWrapperSound, TheLowShelfLiftsBelowItsCornerOnly) {
    const MakeSoundWrapper lowShelf = [](const std::shared_ptr<TWNode>& input) {
        return TWLowShelfFilter::make(input, 80, 12);
    };
    // 20 Hz needs a longer run than the other tones: 88,200 frames with 44,100 skipped leave one
    // second, or 20 whole periods, to measure. A quarter second would hold just five.
    EXPECT_NEAR(gainThrough(lowShelf, 20, 88200, 44100), 12.0, 1.0);
    EXPECT_NEAR(gainThrough(lowShelf, 2000, 22050, 11025), 0.0, 0.5);
}

TEST_F(PlatformWrapperSound, TheLimiterHoldsALoudSineUnderItsCeiling) {
    // 0.9 lifted by 12 dB is about 3.6; the unit's ceiling is −0.1 dBFS.
    constexpr double ceiling = 0.98855;
    wire([](const std::shared_ptr<TWNode>& input) { return TWPeakLimiter::make(input, 0.012, 0.024, 12); }, 1000,
         0.9);
    const auto out = filternodes::renderEngine(44100);
    TWManager::stop();
    for (const auto& channel : out) {
        const auto settled = std::vector<float>(channel.begin() + 2205, channel.end());  // after 50 ms
        float peak = 0;
        for (const float x : settled) peak = std::max(peak, std::fabs(x));
        // The ceiling is 10^(-0.1/20) ≈ 0.98855 as a linear sample value. The small margin absorbs
        // float rounding, not overshoot, which is why the opening 50 ms are left out.
        EXPECT_LE(peak, ceiling + 1e-4);
        EXPECT_GE(peak, 0.5 * ceiling);  // limited, not silenced
    }
}

TEST_F(PlatformWrapperSound, AFullyDryMixPassesTheInputUntouchedThroughEveryWrapper) {
    struct Case {
        std::string name;
        MakeSoundWrapper make;
    };
    // Several settings would change a 300 Hz sine strongly if the wet path were heard, such as a
    // low-pass at 100 Hz or a limiter with 40 dB of gain, so a leak shows up as differing samples.
    const Case cases[] = {
        {"high-pass", [](const auto& input) { return TWHighPassFilter::make(input); }},
        {"low-pass", [](const auto& input) { return TWLowPassFilter::make(input, 100, 20); }},
        {"high shelf", [](const auto& input) { return TWHighShelfFilter::make(input, 12000, 30); }},
        {"low shelf", [](const auto& input) { return TWLowShelfFilter::make(input, 150, -30); }},
        {"compressor", [](const auto& input) { return TWCompressor::make(input, -40, 0.1); }},
        {"expander", [](const auto& input) { return TWExpander::make(input); }},
        {"dynamics processor", [](const auto& input) { return TWDynamicsProcessor::make(input, -60); }},
        {"peak limiter", [](const auto& input) { return TWPeakLimiter::make(input, 0.001, 0.002, 40); }},
    };
    constexpr double frequency = 300;
    constexpr double amplitude = 0.7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = wire(c.make, frequency, amplitude);
        // Wrappers are built fully wet, so the mix is set before the first frame is rendered. The
        // comparison below starts at frame 0 and leaves no time for a change of mix to settle.
        node->setDryWetMix(0);
        const auto out = filternodes::renderEngine(4096);
        TWManager::stop();
        // Mismatches are counted and checked once per wrapper, so a broken mix reports one number
        // instead of thousands of failures.
        std::size_t differing = 0;
        for (const auto& channel : out) {
            for (std::size_t i = 0; i < channel.size(); ++i) {
                // The expected sample is computed from its frame index, so a delay of even one
                // frame in the dry path would show as well as a change of level.
                const float expected = filternodes::testSample(frequency, amplitude, 0, std::int64_t(i), kSoundRate);
                if (std::fabs(channel[i] - expected) > 1e-6f) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(PlatformWrapperSound, HostileInitializerValuesStillRenderFiniteSound) {
    struct Case {
        std::string name;
        MakeSoundWrapper make;
    };
    // The values include negative and zero durations, infinities and magnitudes far past Nyquist,
    // but no NaN. The -5 Hz cutoff is named "at 0 Hz" because the built-in unit limits it to 0.
    const Case cases[] = {
        {"high-pass at 0 Hz", [](const auto& input) { return TWHighPassFilter::make(input, -5, 1e30); }},
        {"high-pass beyond Nyquist", [](const auto& input) { return TWHighPassFilter::make(input, 1e30, -kSoundInf); }},
        {"low-pass", [](const auto& input) { return TWLowPassFilter::make(input, -kSoundInf, kSoundInf); }},
        {"high shelf", [](const auto& input) { return TWHighShelfFilter::make(input, 0, 1e30); }},
        {"low shelf", [](const auto& input) { return TWLowShelfFilter::make(input, 1e30, -1e30); }},
        {"compressor", [](const auto& input) { return TWCompressor::make(input, -1e30, 0, 0, 0, 1e30); }},
        {"expander", [](const auto& input) {
             return TWExpander::make(input, 0, 0, kSoundInf, -kSoundInf, -1, -1, kSoundInf);
         }},
        {"dynamics processor", [](const auto& input) {
             return TWDynamicsProcessor::make(input, kSoundInf, -kSoundInf, 0, 1e30, 0, 1e30, -1e30);
         }},
        {"peak limiter", [](const auto& input) { return TWPeakLimiter::make(input, 0, -1, 1e30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wire(c.make, 1000, 0.9);
        // No settling time is skipped here: the samples have to be finite from the first frame, on
        // each channel.
        const auto out = filternodes::renderEngine(8192);
        TWManager::stop();
        EXPECT_TRUE(allFinite(out));
    }
}

TEST_F(PlatformWrapperSound, TheCompressorsReadOutsFollowTheUnitsCurve) {
    // A steady 0.5 sine (−6.02 dBFS peak) into threshold −20 dB, head room 5 dB: the output
    // level is T + H·(1 − e^(−(L − T)/H)), about −15.3 dBFS, a reduction of about 9.3 dB.
    constexpr double amplitude = 0.5;
    constexpr double threshold = -20;
    constexpr double headRoom = 5;
    // The lambda can read the threshold and head room without capturing them because they are
    // constexpr; as plain doubles they would need a capture.
    const auto node = wire([](const auto& input) { return TWCompressor::make(input, threshold, headRoom); }, 1000,
                           amplitude);
    // The cast is unchecked and relies on the lambda above having made a TWCompressor.
    const auto compressor = std::static_pointer_cast<TWCompressor>(node);
    const auto out = filternodes::renderEngine(44100);
    // The read-outs are taken after the stop, so this test also needs them to keep the values of
    // the last render.
    TWManager::stop();

    const double level = soundDecibels(amplitude);
    // With L - T = 13.98 and H = 5, the exponential is e^-2.796 ≈ 0.061, so the output rises 5 ·
    // 0.939 ≈ 4.69 dB above the threshold.
    const double curve = threshold + headRoom * (1 - std::exp(-(level - threshold) / headRoom));
    // The detector falls with the release time between peaks, a fraction of a dB at 1 kHz.
    EXPECT_NEAR(compressor->inputAmplitude(), level, 0.75);
    EXPECT_NEAR(compressor->compressionAmount(), level - curve, 1.0);
    EXPECT_NEAR(compressor->outputAmplitude(), curve, 1.0);
    // This margin is tighter than those above because it compares the read-outs with each other,
    // not with the ideal curve: the detector's own error largely cancels out.
    EXPECT_NEAR(compressor->outputAmplitude(), compressor->inputAmplitude() - compressor->compressionAmount(), 0.1);

    // What is heard agrees with the read-out: the last quarter second's peak.
    float peak = 0;
    // The last 11,025 frames hold 250 periods of the tone, long after the compressor's attack, so
    // the peak reflects its steady gain.
    for (std::size_t i = out[0].size() - 11025; i < out[0].size(); ++i) peak = std::max(peak, std::fabs(out[0][i]));
    EXPECT_NEAR(soundDecibels(peak), curve, 1.0);
}
