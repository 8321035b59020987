// Effect kernels switched off as the instrument switches them off: the stereo delay at a mix of 1
// (all input), the flanger at a mix of 0, the chorus stopped, the auto-panner at depth 0; and the
// reverb, the stereo delay, the chorus, the flanger and the DC blocker fed silence (they rest once
// their tails have gone). Off, each renders its off state exactly and leaves its state alone; back on,
// the delay lines start empty and fade in without a step larger than the signal's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "DelayKernelTestSupport.hpp"
#include "Platform/Audio/DenormalMode.hpp"
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"
#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace idle_effect_kernel_test {

using delay_kernel_support::KernelRig;
using delay_kernel_support::Signals;

constexpr double kRate = 44100;

std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

std::vector<float> sine(std::size_t n, double hz, float amplitude) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return x;
}

Signals stereo(const std::vector<float>& x) { return {x, x}; }

float peak(const Signals& s) {
    float p = 0;
    for (const auto& channel : s)
        for (float x : channel) p = std::max(p, std::fabs(x));
    return p;
}

/// A kernel the way the instrument runs it, with its off and on switches.
struct Effect {
    std::string name;
    std::function<TWDSPBase*()> make;
    std::function<void(TWDSPBase&)> setUp;
    std::function<void(TWDSPBase&)> switchOff;
    std::function<void(TWDSPBase&)> switchOn;
    std::function<std::uint64_t(TWDSPBase&)> idleRuns;
    /// How long it stays off before its lines are left alone.
    double idleAfterSeconds;
};

TWStereoDelayDSP& delayOf(TWDSPBase& k) { return static_cast<TWStereoDelayDSP&>(k); }
TWModulatedDelayDSP& modulatedOf(TWDSPBase& k) { return static_cast<TWModulatedDelayDSP&>(k); }

TWDSPBase* initialised(TWDSPBase* kernel) {
    kernel->init(2, kRate);
    return kernel;
}

/// The auto-panner on a sine table, sweeping at 5 Hz.
TWDSPBase* sinePanner() {
    TWDSPBase* k = createAutoPannerDSP(2, kRate);
    k->setupWaveform(4096);
    for (std::uint32_t i = 0; i < 4096; ++i)
        k->setWaveformValue(i, static_cast<float>(0.5 + 0.5 * std::sin(2 * std::numbers::pi * i / 4096.0)));
    k->init(2, kRate);
    k->setParameter(TWAutoPannerParameterFrequency, 5, true);
    return k;
}

std::vector<Effect> effects() {
    return {
        {"stereo delay", [] { return createStereoDelayDSP(2, kRate); },
         [](TWDSPBase& k) {
             k.setParameter(TWStereoDelayParameterTime, 0.25f, true);
             k.setParameter(TWStereoDelayParameterFeedback, 0.5f, true);
             k.setParameter(TWStereoDelayParameterPingPong, 1, true);
         },
         [](TWDSPBase& k) { k.setParameter(TWStereoDelayParameterDryWetMix, 1, true); },
         [](TWDSPBase& k) { k.setParameter(TWStereoDelayParameterDryWetMix, 0.5f, true); },
         [](TWDSPBase& k) { return delayOf(k).idleRuns(); }, 2.0},
        {"flanger", [] { return initialised(createFlangerDSP(2, kRate)); },
         [](TWDSPBase& k) {
             k.setParameter(TWModulatedDelayParameterDepth, 0.5f, true);
             k.setParameter(TWModulatedDelayParameterFeedback, 0.5f, true);
         },
         [](TWDSPBase& k) { k.setParameter(TWModulatedDelayParameterDryWetMix, 0, true); },
         [](TWDSPBase& k) { k.setParameter(TWModulatedDelayParameterDryWetMix, 0.5f, true); },
         [](TWDSPBase& k) { return modulatedOf(k).idleRuns(); }, 0.1},
        {"chorus", [] { return initialised(createChorusDSP(2, kRate)); },
         [](TWDSPBase& k) {
             k.setParameter(TWModulatedDelayParameterDepth, 0.5f, true);
             k.setParameter(TWModulatedDelayParameterFeedback, 0.5f, true);
         },
         [](TWDSPBase& k) { k.stop(); }, [](TWDSPBase& k) { k.start(); }, nullptr, 0.0},
    };
}

// Off, the output is the input bit for bit, and past the hold the lines are skipped (the kernel
// counts the runs it copied).
TEST(IdleEffectKernel, OffRendersTheInputExactlyAndSkipsTheLines) {
    for (const Effect& effect : effects()) {
        SCOPED_TRACE(effect.name);
        KernelRig rig(effect.make());
        effect.setUp(*rig.dsp);
        rig.render(stereo(delay_kernel_support::dkNoise(frames(0.5), 3)));
        effect.switchOff(*rig.dsp);
        const Signals in = {delay_kernel_support::dkNoise(frames(effect.idleAfterSeconds + 1), 4),
                            delay_kernel_support::dkNoise(frames(effect.idleAfterSeconds + 1), 5)};
        EXPECT_EQ(rig.render(in), in);
        if (effect.idleRuns) {
            EXPECT_GT(effect.idleRuns(*rig.dsp), 0u);
        }
    }
}

// What sounded while the effect was off does not come back when it returns: its lines start
// empty. (Lines that kept running, or stood still, would play the burst back.)
TEST(IdleEffectKernel, ABurstPlayedWhileOffIsNotHeardWhenTheEffectReturns) {
    for (const Effect& effect : effects()) {
        SCOPED_TRACE(effect.name);
        KernelRig rig(effect.make());
        effect.setUp(*rig.dsp);
        effect.switchOff(*rig.dsp);
        rig.render(stereo(std::vector<float>(frames(effect.idleAfterSeconds + 0.5), 0.0f)));
        rig.render(stereo(sine(frames(0.3), 330, 0.8f)));
        effect.switchOn(*rig.dsp);
        const Signals after = rig.render(stereo(std::vector<float>(frames(1.0), 0.0f)));
        EXPECT_EQ(peak(after), 0.0f);
    }
}

// Switched on under a held tone, the output moves from the dry tone to the effect's (the fade
// and the lines' length: 0.1 s) without a step larger than the larger of the two signals' own.
TEST(IdleEffectKernel, ReturnsWithoutAStep) {
    for (const Effect& effect : effects()) {
        SCOPED_TRACE(effect.name);
        KernelRig rig(effect.make());
        effect.setUp(*rig.dsp);
        // One continuous tone: on, off for a span that is no whole number of its cycles (lines
        // that stood still would then meet the tone at another phase), on again.
        const std::size_t first = frames(0.5);
        const std::size_t off = frames(effect.idleAfterSeconds + 0.5037);
        const std::vector<float> tone = sine(first + off + frames(2.0), 220, 0.5f);
        const auto part = [&](std::size_t from, std::size_t n) {
            return stereo(std::vector<float>(tone.begin() + std::ptrdiff_t(from), tone.begin() + std::ptrdiff_t(from + n)));
        };
        rig.render(part(0, first));
        effect.switchOff(*rig.dsp);
        const Signals dry = rig.render(part(first, off));
        effect.switchOn(*rig.dsp);
        const Signals on = rig.render(part(first + off, frames(2.0)));
        // The effect's own: a whole sweep of the modulated delays, once the return is over.
        const float own = std::max(kxtest::largestStep(dry, 0, off), kxtest::largestStep(on, frames(0.5), frames(2.0)));
        Signals joined = dry;
        for (std::size_t c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), on[c].begin(), on[c].end());
        EXPECT_LE(kxtest::largestStep(joined, off - 1, off + frames(0.1)), own);
    }
}

// The reverb keeps its tail while its input is silent; only once the tail has stayed below
// −140 dBFS for a second does silence skip the lines (what is dropped is below −120 dBFS); new
// input then sounds again.
TEST(IdleEffectKernel, TheReverbKeepsItsTailAndSkipsOnlyAfterIt) {
    const platform::DenormalScope flush; // as the engine renders
    for (const std::uint32_t block : {1u, 64u, 512u, 2048u}) {
        SCOPED_TRACE(block);
        KernelRig rig(createCostelloReverbDSP(2, kRate), block);
        auto& reverb = static_cast<TWCostelloReverbDSP&>(*rig.dsp);
        rig.dsp->setParameter(TWCostelloReverbParameterFeedback, 0.5f, true);
        rig.render(stereo(sine(frames(0.2), 440, 0.5f)));
        const Signals tail = rig.render(stereo(std::vector<float>(frames(0.5), 0.0f)));
        EXPECT_GT(peak(tail), 1e-3f);
        EXPECT_EQ(reverb.idleRuns(), 0u);

        Signals before;
        for (int second = 0; second < 60 && reverb.idleRuns() == 0; ++second)
            before = rig.render(stereo(std::vector<float>(frames(1.0), 0.0f)));
        ASSERT_GT(reverb.idleRuns(), 0u);
        EXPECT_LT(peak(before), 1e-6f);
        // Resting, every frame is silence and counts as rested (the unit flags it).
        const std::uint32_t restedBefore = rig.dsp->restedFrames;
        EXPECT_EQ(peak(rig.render(stereo(std::vector<float>(frames(1.0), 0.0f)))), 0.0f);
        EXPECT_EQ(rig.dsp->restedFrames - restedBefore, frames(1.0));

        const std::uint64_t idle = reverb.idleRuns();
        const std::uint32_t restedAfter = rig.dsp->restedFrames;
        std::vector<float> tone = sine(frames(0.2) + 1, 440, 0.5f);
        tone.erase(tone.begin()); // from its first frame on, not silence
        const Signals again = rig.render(stereo(tone));
        EXPECT_EQ(reverb.idleRuns(), idle);
        EXPECT_EQ(rig.dsp->restedFrames, restedAfter);
        EXPECT_GT(peak(again), 1e-3f);
        EXPECT_TRUE(delay_kernel_support::dkAllFinite(again));
    }
}

// At depth 0 the auto-panner pans every frame to the centre without its oscillator, which then
// starts where it stood: after 0.37 s at depth 0, depth 1 pans as a kernel that never waited.
TEST(IdleEffectKernel, TheAutoPannerAtDepthZeroHoldsItsOscillator) {
    KernelRig waited(sinePanner());
    KernelRig fresh(sinePanner());
    waited.dsp->setParameter(TWAutoPannerParameterDepth, 0, true);
    waited.render(stereo(std::vector<float>(frames(0.37), 0.25f)));
    waited.dsp->setParameter(TWAutoPannerParameterDepth, 1, true);
    fresh.dsp->setParameter(TWAutoPannerParameterDepth, 1, true);
    const Signals in = {delay_kernel_support::dkNoise(frames(0.5), 6), delay_kernel_support::dkNoise(frames(0.5), 7)};
    EXPECT_EQ(waited.render(in), fresh.render(in));
}

// Fed silence, the stereo delay plays its echoes out and then rests (silence out, the lines left
// alone); a new impulse then echoes again. Against the echo formula in double precision,
// y[n] = x[n − D] + g · y[n − D], out = (1 − m) · y + m · x: within −110 dB of full scale
// throughout, and exactly 0 while resting.
TEST(IdleEffectKernel, TheStereoDelayPlaysItsEchoesOutThenRests) {
    constexpr double g = 0.5, m = 0.5;
    constexpr std::size_t D = 11025; // 0.25 s
    for (const std::uint32_t block : {1u, 64u, 512u, 2048u}) {
        SCOPED_TRACE(block);
        KernelRig rig(createStereoDelayDSP(2, kRate), block);
        auto& delay = delayOf(*rig.dsp);
        rig.dsp->setParameter(TWStereoDelayParameterTime, 0.25f, true);
        rig.dsp->setParameter(TWStereoDelayParameterFeedback, float(g), true);
        rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, float(m), true);
        const std::size_t second = frames(12.0) + 123;
        std::vector<float> x(second + frames(1.5), 0.0f);
        x[0] = 0.8f;
        x[second] = -0.6f;
        const Signals out = rig.render({x, x});
        EXPECT_GT(delay.restRuns(), 0u);
        std::vector<double> y(x.size(), 0.0);
        double largest = 0;
        std::size_t zeros = 0;
        for (std::size_t n = 0; n < x.size(); ++n) {
            if (n >= D) y[n] = double(x[n - D]) + g * y[n - D];
            const double expected = (1 - m) * y[n] + m * double(x[n]);
            for (std::size_t c = 0; c < 2; ++c) largest = std::max(largest, std::fabs(double(out[c][n]) - expected));
            if (n > frames(8.0) && n < second && out[0][n] == 0.0f && out[1][n] == 0.0f) ++zeros;
        }
        EXPECT_LT(largest, std::pow(10.0, -110.0 / 20));
        // The echoes fall below −140 dB of full scale after about 6 s; the rest follows 2 s later.
        EXPECT_GT(zeros, frames(3.5));
        // The second impulse's first echo sounds.
        EXPECT_NEAR(out[0][second + D], (1 - m) * -0.6, 1e-6);
    }
}

// The chorus and the flanger keep their tails under silent input, then rest: silence out, their
// sweep moving on. Throughout, and for a burst after the rest, the output is that of a kernel
// that never rested (its silence carried a value of 1e-30 every 2048 frames, so its input was
// never silent) within −110 dB of full scale, at several block sizes.
TEST(IdleEffectKernel, TheModulatedDelaysRestAfterTheirTailsAndReturnAsBefore) {
    const platform::DenormalScope flush; // as the engine renders
    struct Case {
        const char* name;
        TWDSPBase* (*make)(int, double);
    };
    for (const Case& kind : {Case{"chorus", createChorusDSP}, Case{"flanger", createFlangerDSP}}) {
        for (const std::uint32_t block : {1u, 64u, 512u, 2048u}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(block));
            const auto make = [&] {
                TWDSPBase* k = initialised(kind.make(2, kRate));
                k->setParameter(TWModulatedDelayParameterDepth, 0.7f, true);
                k->setParameter(TWModulatedDelayParameterFeedback, 0.6f, true);
                k->setParameter(TWModulatedDelayParameterFrequency, 0.37f, true);
                k->setParameter(TWModulatedDelayParameterDryWetMix, 0.5f, true);
                return k;
            };
            KernelRig resting(make(), block);
            KernelRig awake(make(), block);
            const std::size_t burst = frames(0.3), silence = frames(3.0) + 77, total = burst + silence + frames(0.6);
            Signals in = {delay_kernel_support::dkNoise(total, 11), delay_kernel_support::dkNoise(total, 12)};
            for (auto& channel : in)
                std::fill(channel.begin() + std::ptrdiff_t(burst), channel.begin() + std::ptrdiff_t(burst + silence), 0.0f);
            Signals kept = in;
            for (std::size_t n = burst; n < burst + silence; n += 2048) kept[0][n] = kept[1][n] = 1e-30f;
            const Signals out = resting.render(in);
            const Signals reference = awake.render(kept);
            const auto& kernel = modulatedOf(*resting.dsp);
            EXPECT_GT(kernel.restRuns(), 0u);
            EXPECT_EQ(modulatedOf(*awake.dsp).restRuns(), 0u);
            double largest = 0, tail = 0;
            std::size_t zeros = 0;
            for (std::size_t c = 0; c < 2; ++c) {
                for (std::size_t n = 0; n < total; ++n) {
                    largest = std::max(largest, std::fabs(double(out[c][n]) - double(reference[c][n])));
                    if (n >= burst && n < burst + frames(0.02)) tail = std::max(tail, std::fabs(double(out[c][n])));
                    if (n >= burst && n < burst + silence && out[c][n] == 0.0f) ++zeros;
                }
            }
            EXPECT_LT(largest, std::pow(10.0, -110.0 / 20));
            EXPECT_GT(tail, 1e-2); // the tail plays out
            EXPECT_GT(zeros, 2 * frames(1.5));
            EXPECT_GT(peak({std::vector<float>(out[0].end() - std::ptrdiff_t(frames(0.5)), out[0].end())}), 1e-2f);
        }
    }
}

// Fed silence, the auto-panner gives silence without its panner (flagged as rested) while its
// oscillator moves on: a burst after 0.37 s of silence pans as in a kernel fed 1e-30 instead of
// the silence (never silent, never resting), within −110 dB of full scale.
TEST(IdleEffectKernel, TheAutoPannerRestsOnSilenceAndItsSweepMovesOn) {
    const auto makePanner = [] {
        TWDSPBase* k = sinePanner();
        k->setParameter(TWAutoPannerParameterDepth, 1, true);
        return k;
    };
    for (const std::uint32_t block : {1u, 64u, 512u, 2048u}) {
        SCOPED_TRACE(block);
        KernelRig resting(makePanner(), block);
        KernelRig awake(makePanner(), block);
        const std::size_t silence = frames(0.37), total = silence + frames(0.5);
        Signals in = {delay_kernel_support::dkNoise(total, 6), delay_kernel_support::dkNoise(total, 7)};
        for (auto& channel : in) std::fill_n(channel.begin(), silence, 0.0f);
        Signals kept = in;
        for (auto& channel : kept) std::fill_n(channel.begin(), silence, 1e-30f);
        const Signals out = resting.render(in);
        const Signals reference = awake.render(kept);
        EXPECT_GE(resting.dsp->restedFrames, silence - block);
        EXPECT_EQ(awake.dsp->restedFrames, 0u);
        double largest = 0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < total; ++n)
                largest = std::max(largest, std::fabs(double(out[c][n]) - double(reference[c][n])));
        EXPECT_LT(largest, std::pow(10.0, -110.0 / 20));
        EXPECT_EQ(peak({std::vector<float>(out[0].begin(), out[0].begin() + std::ptrdiff_t(silence))}), 0.0f);
    }
}

// The tanh distortion gives silence for silent input without its module (flagged as rested),
// and then, its pregain having glided meanwhile, shapes a tone as the module's curve does in
// double precision, (e^{x(G+P)} − e^{x(N−G)}) / cosh(xG) · H with G = 6.5536 · pregain,
// P and N = 4.096 · the shapes, H = 0.30517578 · postgain (within −110 dB of full scale).
TEST(IdleEffectKernel, TheTanhDistortionGivesSilenceForSilenceAndThenItsCurve) {
    constexpr double g = 3, h = 0.4, p = 0.5, n = -0.25;
    for (const std::uint32_t block : {1u, 64u, 512u, 2048u}) {
        SCOPED_TRACE(block);
        KernelRig rig(createTanhDistortionDSP(2, kRate), block);
        rig.dsp->setParameter(TWTanhDistortionParameterPostgain, float(h), true);
        rig.dsp->setParameter(TWTanhDistortionParameterPositiveShapeParameter, float(p), true);
        rig.dsp->setParameter(TWTanhDistortionParameterNegativeShapeParameter, float(n), true);
        rig.dsp->setParameter(TWTanhDistortionParameterRampDuration, 0.05f, true);
        rig.dsp->setParameter(TWTanhDistortionParameterPregain, float(g), false);
        const std::size_t silence = frames(0.3);
        const Signals quiet = rig.render(stereo(std::vector<float>(silence, 0.0f)));
        EXPECT_EQ(peak(quiet), 0.0f);
        EXPECT_GE(rig.dsp->restedFrames, silence - block);
        const std::vector<float> tone = sine(frames(0.2), 330, 0.7f);
        const Signals out = rig.render(stereo(tone));
        double largest = 0;
        for (std::size_t k = 0; k < tone.size(); ++k) {
            const double x = tone[k];
            const double G = 6.5536 * g, P = 4.096 * p, N = 4.096 * n, H = 0.61035156 * 0.5 * h;
            const double y = (std::exp(x * (G + P)) - std::exp(x * (N - G))) / std::cosh(x * G) * H;
            for (std::size_t c = 0; c < 2; ++c) largest = std::max(largest, std::fabs(double(out[c][k]) - y));
        }
        EXPECT_LT(largest, std::pow(10.0, -110.0 / 20));
    }
}

// The DC blocker fed a tone, silence and the tone again, beside its recursion y = x − x₁ + 0.99·y₁
// in float computed here (under flush-to-zero, as the engine renders): equal throughout (but for
// the sign of a zero), resting once its memories reached 0, the tone after the rest as before.
TEST(IdleEffectKernel, TheDCBlockerRestsOnceEmptyAndFollowsItsRecursion) {
    const platform::DenormalScope flush;
    const std::vector<float> tone = sine(frames(0.1), 220, 0.6f);
    std::vector<float> input = tone;
    input.resize(tone.size() + frames(1.0), 0.0f);
    input.insert(input.end(), tone.begin(), tone.end());
    for (std::size_t k = 0; k < input.size(); k += 97) input[k] += 0.25f; // a DC part to remove
    for (std::size_t k = tone.size(); k < tone.size() + frames(1.0); ++k) input[k] = 0.0f;
    std::vector<float> expected(input.size());
    float x1 = 0, y1 = 0;
    for (std::size_t k = 0; k < input.size(); ++k) {
        const float y = input[k] - x1 + 0.99f * y1;
        x1 = input[k];
        y1 = y;
        expected[k] = y;
    }
    for (const std::uint32_t block : {1u, 64u, 512u, 2048u}) {
        SCOPED_TRACE(block);
        KernelRig rig(createDCBlockDSP(2, kRate), block);
        const Signals out = rig.render(stereo(input));
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t k = 0; k < input.size(); ++k) ASSERT_EQ(out[c][k], expected[k]) << c << " " << k;
        }
        EXPECT_GT(rig.dsp->restedFrames, frames(0.5));
        EXPECT_LT(rig.dsp->restedFrames, frames(1.0));
    }
}

} // namespace idle_effect_kernel_test
