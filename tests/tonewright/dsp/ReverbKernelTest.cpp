// The module reverb kernels at 44100 Hz: the comb and all-pass loops against their decay formula,
// the loop duration taken at the next init, limits and hostile values, one module instance per
// channel, the stopped copy and the Zita reverb on a single buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DelayKernelTestSupport.hpp"
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"
#include "Tonewright/Native/Kernels/TWVariableDelayDSP.hpp"

namespace reverb_kernel_test {

using namespace delay_kernel_support;

constexpr double kRate = 44100;
constexpr std::size_t zitaParameterCount = 10;

/// The loop gain for a fall of 60 dB over the reverb duration: 0.001^(loop / duration).
double combLoopGain(double loop, double duration) { return std::pow(0.001, loop / duration); }

TEST(ReverbKernelComb, ImpulseReturnsEachLoopScaledByTheDecayFormula) {
    // Without initializeConstant the loop is 0.1 s (4410 samples); a loop set later is used from
    // the next init on.
    struct Case {
        float loop;   // 0: never set
        float reverb; // seconds
        std::size_t length;
    };
    for (const Case c : {Case{0, 1, 4410}, Case{0.25f, 1, 11025}, Case{0.05f, 0.5f, 2205}}) {
        SCOPED_TRACE(c.loop);
        KernelRig rig(createCombFilterReverbDSP(2, kRate));
        if (c.loop > 0) {
            rig.dsp->initializeConstant(c.loop);
            rig.dsp->init(2, kRate);
        }
        rig.dsp->setParameter(TWCombFilterReverbParameterReverbDuration, c.reverb, true);
        const auto out = rig.render({dkImpulse(3 * c.length + 10, 0), dkImpulse(3 * c.length + 10, 0)});
        const double gain = combLoopGain(c.length / kRate, c.reverb);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(dkFirstAbove(out[ch]), c.length);
            EXPECT_FLOAT_EQ(out[ch][c.length], 1.0f);
            EXPECT_NEAR(out[ch][2 * c.length], gain, 1e-4);
            EXPECT_NEAR(out[ch][3 * c.length], gain * gain, 1e-4);
        }
    }
}

TEST(ReverbKernelComb, LoopDurationWaitsForInitAndRefusesUnusableValues) {
    KernelRig rig(createCombFilterReverbDSP(2, kRate));
    rig.dsp->initializeConstant(0.25f);
    // Not yet: the modules were built with 0.1 s.
    auto out = rig.render({dkImpulse(5000, 0), dkImpulse(5000, 0)});
    EXPECT_EQ(dkFirstAbove(out[0]), 4410u);
    for (float hostile : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        rig.dsp->initializeConstant(hostile);
    rig.dsp->init(2, kRate);
    out = rig.render({dkImpulse(12000, 0), dkImpulse(12000, 0)});
    EXPECT_EQ(dkFirstAbove(out[0]), 11025u);
}

TEST(ReverbKernelFlat, AllPassImpulseResponseFollowsTheDecayFormula) {
    // A Schroeder all-pass with gain g over L samples: -g at 0, 1 - g² at L, then × g each loop.
    KernelRig rig(createFlatFrequencyResponseReverbDSP(2, kRate));
    const double g = combLoopGain(0.1, 0.5);
    const auto out = rig.render({dkImpulse(9000, 0), dkImpulse(9000, 0)});
    EXPECT_NEAR(out[0][0], -g, 1e-5);
    EXPECT_NEAR(out[0][4410], 1 - g * g, 1e-5);
    EXPECT_NEAR(out[0][8820], (1 - g * g) * g, 1e-5);
    EXPECT_EQ(out[0][1], 0.0f);
    EXPECT_EQ(out[0][4409], 0.0f);
}

TEST(ReverbKernel, ReverbDurationLimits) {
    struct Case {
        const char* kernel;
        std::function<TWDSPBase*()> make;
        float set;
        float kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto flat = [] { return createFlatFrequencyResponseReverbDSP(2, kRate); };
    const auto comb = [] { return createCombFilterReverbDSP(2, kRate); };
    const std::vector<Case> cases{
        {"flat", flat, 12, 10},   {"flat", flat, -2, 0},     {"flat", flat, 3, 3},   {"flat", flat, nan, 0.5f},
        {"flat", flat, inf, 10},  {"comb", comb, -2, -2},    {"comb", comb, 50, 50}, {"comb", comb, nan, 1},
        {"comb", comb, inf, 1},   {"comb", comb, 1e30f, 1e30f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kernel) + " " + std::to_string(c.set));
        std::unique_ptr<TWDSPBase> dsp(c.make());
        dsp->setParameter(0, c.set, true);
        EXPECT_EQ(dsp->getParameter(0), c.kept);
    }
}

TEST(ReverbKernelComb, NegativeOrHugeDurationStaysFiniteAndBounded) {
    // A negative duration is kept but feeds nothing back: the loop must not grow without end.
    for (float duration : {-0.5f, -1e30f, 1e30f}) {
        SCOPED_TRACE(duration);
        KernelRig rig(createCombFilterReverbDSP(2, kRate));
        rig.dsp->setParameter(TWCombFilterReverbParameterReverbDuration, duration, true);
        const auto in = dkNoise(44100, 3, 0.5f);
        const auto out = rig.render({in, in});
        ASSERT_TRUE(dkAllFinite(out));
        float peak = 0;
        for (float x : out[0]) peak = std::max(peak, std::abs(x));
        EXPECT_LT(peak, duration < 0 ? 0.51f : 20.0f);
    }
}

/// Kernels that run one instance per channel, with a setting that makes them audible.
struct PerChannelCase {
    const char* name;
    std::function<TWDSPBase*(int)> make;
};

std::vector<PerChannelCase> perChannelCases() {
    return {
        {"chowning", [](int ch) { return createChowningReverbDSP(ch, kRate); }},
        {"flat", [](int ch) { return createFlatFrequencyResponseReverbDSP(ch, kRate); }},
        {"comb", [](int ch) { return createCombFilterReverbDSP(ch, kRate); }},
        {"variable delay",
         [](int ch) {
             TWDSPBase* d = createVariableDelayDSP(ch, kRate);
             d->setParameter(TWVariableDelayParameterTime, 0.01f, true);
             d->setParameter(TWVariableDelayParameterFeedback, 0.6f, true);
             return d;
         }},
    };
}

TEST(ReverbKernel, EveryChannelHasItsOwnInstance) {
    // Channels 0 and 3 get the same signal, 1 and 2 others: with an instance of their own, 0 and 3
    // come out alike, and channel 3 equals channel 0 of a two-channel kernel fed that signal.
    for (const PerChannelCase& c : perChannelCases()) {
        SCOPED_TRACE(c.name);
        const auto a = dkNoise(6000, 11);
        KernelRig four(c.make(4));
        const auto out = four.render({a, dkNoise(6000, 12), dkImpulse(6000, 5), a});
        KernelRig two(c.make(2));
        const auto reference = two.render({a, a});
        EXPECT_EQ(out[3], out[0]);
        EXPECT_EQ(out[3], reference[0]);
        EXPECT_NE(out[1], out[0]);
        ASSERT_TRUE(dkAllFinite(out));
    }
}

TEST(ReverbKernel, StoppedKernelsCopyTheirInput) {
    for (const PerChannelCase& c : perChannelCases()) {
        SCOPED_TRACE(c.name);
        KernelRig rig(c.make(3));
        rig.dsp->stop();
        const Signals in{dkNoise(700, 1), dkNoise(700, 2), dkNoise(700, 3)};
        EXPECT_EQ(rig.render(in), in);
        rig.dsp->start();
        EXPECT_NE(rig.render(in)[0], in[0]);
    }
}

TEST(ReverbKernel, HostileInputNeverReachesTheOutputAsNaN) {
    auto cases = perChannelCases();
    cases.push_back({"zita", [](int ch) { return createZitaReverbDSP(ch, kRate); }});
    for (const PerChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRig rig(c.make(2));
        auto in = dkNoise(3000, 5);
        in[10] = std::numeric_limits<float>::quiet_NaN();
        in[20] = std::numeric_limits<float>::infinity();
        in[30] = 1e30f;
        const auto out = rig.render({in, in});
        EXPECT_TRUE(dkAllFinite(out));
    }
}

TEST(ReverbKernel, HostileRatesAndChannelCountsRenderFinite) {
    // Made at a rate of 0, NaN, a negative or an absurd one, or with no or a negative channel
    // count, each kernel renders two channels of noise without crashing and without NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Setting {
        int channels;
        double rate;
    };
    const std::vector<std::function<TWDSPBase*(int, double)>> makers{
        createChowningReverbDSP, createFlatFrequencyResponseReverbDSP, createCombFilterReverbDSP,
        createZitaReverbDSP, createVariableDelayDSP};
    for (const Setting setting : {Setting{2, 0}, Setting{2, nan}, Setting{2, -44100}, Setting{2, 1e12},
                                  Setting{0, kRate}, Setting{-3, kRate}}) {
        for (std::size_t k = 0; k < makers.size(); ++k) {
            SCOPED_TRACE(std::to_string(k) + " " + std::to_string(setting.channels) + " " + std::to_string(setting.rate));
            KernelRig rig(makers[k](setting.channels, setting.rate));
            rig.dsp->setParameter(0, 0.5f, true);
            EXPECT_TRUE(dkAllFinite(rig.render({dkNoise(2048, 1), dkNoise(2048, 2)})));
        }
    }
}

TEST(ReverbKernelChowning, RampDurationAddressIsIgnored) {
    KernelRig rig(createChowningReverbDSP(2, kRate));
    rig.dsp->setParameter(TWChowningReverbParameterRampDuration, 0.5f, false);
    rig.dsp->setParameter(7, 3, true);
    EXPECT_EQ(rig.dsp->getParameter(TWChowningReverbParameterRampDuration), 0.0f);
    // Still reverberates: an impulse leaves a tail long after it.
    const auto out = rig.render({dkImpulse(20000, 0), dkImpulse(20000, 0)});
    EXPECT_LT(dkFirstAbove(out[0], 1e-4f), 20000u);
    float late = 0;
    for (std::size_t i = 10000; i < 20000; ++i) late = std::max(late, std::abs(out[0][i]));
    EXPECT_GT(late, 1e-4f);
}

TEST(ReverbKernelZita, DefaultsAndLimits) {
    std::unique_ptr<TWDSPBase> dsp(createZitaReverbDSP(2, kRate));
    const std::vector<float> defaults{60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1};
    for (std::size_t a = 0; a < defaults.size(); ++a) EXPECT_EQ(dsp->getParameter(a), defaults[a]) << a;
    struct Case {
        TWZitaReverbParameter address;
        float set;
        float kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {Case{TWZitaReverbParameterPredelay, 500, 200}, Case{TWZitaReverbParameterCrossoverFrequency, 1, 10},
                         Case{TWZitaReverbParameterDampingFrequency, 30000, 22050},
                         Case{TWZitaReverbParameterEqualizerLevel2, -300, -100},
                         Case{TWZitaReverbParameterEqualizerLevel1, 20, 10}, Case{TWZitaReverbParameterDryWetMix, 2, 1},
                         Case{TWZitaReverbParameterMidReleaseTime, nan, 2}}) {
        dsp->setParameter(c.address, c.set, true);
        EXPECT_EQ(dsp->getParameter(c.address), c.kept) << c.address;
    }
}

TEST(ReverbKernelZita, EveryParameterAtEitherEndOrFarBeyondStaysFinite) {
    // Each parameter alone at its lower or upper limit, or sent far past it (kept at the limit),
    // over a loud noise burst and the tail after it; the rest at their defaults.
    const std::vector<float> ends{-1e30f, 0.0f, 1.0f, 1e30f}; // 0 and 1: the lower and upper limit
    const float lower[zitaParameterCount] = {0, 10, 0, 0, 10, 10, -100, 10, -100, 0};
    const float upper[zitaParameterCount] = {200, 1000, 10, 10, 22050, 1000, 10, 22050, 10, 1};
    for (std::size_t a = 0; a < zitaParameterCount; ++a) {
        for (const float end : ends) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(end));
            KernelRig rig(createZitaReverbDSP(2, kRate), 512);
            const float value = end == 0.0f ? lower[a] : end == 1.0f ? upper[a] : end;
            rig.dsp->setParameter(a, value, true);
            auto in = dkNoise(44100, static_cast<unsigned>(a) + 1, 1.0f);
            std::fill(in.begin() + 4410, in.end(), 0.0f);
            const auto out = rig.render({in, in});
            ASSERT_TRUE(dkAllFinite(out));
            float peak = 0;
            for (const auto& channel : out)
                for (float x : channel) peak = std::max(peak, std::abs(x));
            EXPECT_LT(peak, 100.0f);
        }
    }
}

TEST(ReverbKernelZita, SingleBufferFeedsBothSidesAndTakesTheLeft) {
    const auto in = dkNoise(4000, 9);
    KernelRig mono(createZitaReverbDSP(1, kRate));
    KernelRig stereo(createZitaReverbDSP(2, kRate));
    const auto one = mono.render({in});
    const auto both = stereo.render({in, in});
    EXPECT_EQ(one[0], both[0]);
    EXPECT_NE(one[0], in);
}

TEST(ReverbKernelZita, DryMixPassesInputAndWetDoesNot) {
    KernelRig rig(createZitaReverbDSP(2, kRate));
    rig.dsp->setParameter(TWZitaReverbParameterDryWetMix, 0, true);
    // The module glides its controls from their init values (time constant of about 1000 samples).
    const Signals in{dkNoise(30000, 1), dkNoise(30000, 2)};
    const auto dry = rig.render(in);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 20000; i < in[c].size(); ++i) ASSERT_NEAR(dry[c][i], in[c][i], 1e-4) << i;
    // Fully wet once the mix has settled: an impulse at 30000 is held back by the 60 ms predelay.
    KernelRig fresh(createZitaReverbDSP(2, kRate));
    const auto wet = fresh.render({dkImpulse(36000, 30000), dkImpulse(36000, 30000)});
    // (The glided mix stays a hair below 1 in single precision: a trace of the dry impulse remains.)
    const std::size_t held = 30000 + static_cast<std::size_t>(0.06 * kRate);
    const auto peakOf = [&](std::size_t from, std::size_t to) {
        float p = 0;
        for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(wet[0][i]));
        return p;
    };
    EXPECT_LT(std::abs(wet[0][30000]), 1e-2f);
    EXPECT_LT(peakOf(30001, held - 1), 1e-9f);
    EXPECT_GT(peakOf(held - 1, wet[0].size()), 1e-3f);
}

} // namespace reverb_kernel_test
