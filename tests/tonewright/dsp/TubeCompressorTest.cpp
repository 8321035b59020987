// The tube compressor: its gain computer and envelope detector, the rage stage, the kernel's
// calling order and clamps, coefficients recomputed only on change against the per-frame
// algorithm, hostile values, and the unit's tree and its two paths into the kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "DynamicsTestSupport.hpp"
#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Kernels/TWRageProcessing.hpp"
#include "Tonewright/Native/Kernels/TWTempestorCompressorDSPKernel.hpp"
#include "Tonewright/Native/Units/TWTempestorCompressorAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace tube_compressor_test {

using dynamics_test_support::constant;
using dynamics_test_support::noise;
using dynamics_test_support::renderKernel;

// Tests the compressor from the inside out: the gain curve, detector, delay and rage stage against
// closed formulas, then the whole kernel, then the unit that drives it. Kernel tests either render
// a constant until the filters and the envelope settle, and compare the last sample with a worked
// value, or demand exact equality between two renders. Both need the same call order: values given
// through `setParameter` reach the processors at the next `init`, and `reset` follows before
// rendering. The unit tests reach the same kernel through property setters and the parameter tree.
constexpr double kRate = 48000;
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// Gain in dB is −slope × (level − threshold), with slope 1 − 1/ratio. The knee of 1 dB spans half
// a dB to either side of the threshold, and the slope grows across it from 0 to its full value. At
// −19.75 dB, three quarters of the way through, the slope is 0.75 × 0.75 = 0.5625 and the excess
// 0.25 dB, giving −0.1406 dB or 0.98394.
TEST(TubeCompressorGain, FollowsTheKneeAndTheHardKneeAtItsEdges) {
    struct Case {
        float level, threshold, ratio, expected;
    };
    const Case cases[] = {
        {-10, -20, 4, 0.421697f},     // 0.75 × −10 dB
        {-19.75f, -20, 4, 0.983940f}, // inside the knee: slope 0.75 × 0.75
        {-19.5f, -20, 4, 0.957745f},  // the knee's upper edge: hard knee
        {-20.5f, -20, 4, 1.0f},       // the knee's lower edge: below threshold
        {-60, -20, 4, 1.0f},
        {0, -20, 1, 1.0f}, // ratio 1 never compresses
        {-20, -20, 1, 1.0f},
        {-100, -100, 1, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " dB, T " << c.threshold << ", R " << c.ratio);
        EXPECT_NEAR(Compressor::calcCompressorGain(c.level, c.threshold, c.ratio, 1, false), c.expected, 1e-6);
    }
    // The limiter's slope is 1 whatever the ratio: the whole excess, and 0.75 of it in the knee.
    EXPECT_NEAR(Compressor::calcCompressorGain(-10, -20, 4, 1, true), 0.316228f, 1e-6);
    // Ratio 1 would give a compressor no slope at all; the limiter still takes 0.75 × 0.25 =
    // 0.1875 dB here.
    EXPECT_NEAR(Compressor::calcCompressorGain(-19.75f, -20, 1, 1, true), 0.978645f, 1e-6);
    // In the lower half of the knee the level is under the threshold while the slope is already
    // above 0, so the plain formula would amplify. The sweep holds the gain to at most 1 there:
    // steps of 0.125 are exact in float and land on both knee edges, −30.5 and −29.5, and between
    // them.
    for (float ratio : {1.0f, 1.5f, 4.0f, 20.0f}) {
        for (float level = -120; level <= 10; level += 0.125f) {
            ASSERT_LE(Compressor::calcCompressorGain(level, -30, ratio, 1, false), 1.0f) << level << ", " << ratio;
        }
    }
}

TEST(TubeCompressorGain, EnvelopeStaysAtMostOneSoAThresholdOfZeroNeverCompresses) {
    CEnvelopeDetector detector(kRate);
    detector.init(static_cast<float>(kRate), 1, 1, false, 2, true);
    // An input of 50 is far above full scale, yet the reported level must not pass 0 dB, because
    // the envelope is held at 1.
    for (int i = 0; i < 4800; ++i) ASSERT_LE(detector.detect(50.0f), 0.0f);
    EXPECT_EQ(detector.envelope, 1.0f);

    // Since the level tops out at 0 dB, a threshold of 0 never sees an excess, and even ratio 20
    // must return samples of ±8 bit for bit.
    Compressor compressor(0, 20, 20, 20, 48000);
    for (int i = 0; i < 4800; ++i) {
        const float x = i % 2 == 0 ? 8.0f : -8.0f;
        ASSERT_EQ(compressor.Process(x, false, 1), x) << i;
    }
    EXPECT_EQ(compressor.gain, 1.0f);
}

// One attack step from silence and one release step back, against e = v + c·(e − v) with
// c = exp(TC / (rate · ms · 0.001)), for each detection mode and both time constants (a
// coefficient near 1 rounded to float leaves 1 − c good to about 1e-4).
TEST(TubeCompressorDetector, FollowsItsAttackAndReleaseCoefficientsInEachMode) {
    // Modes 0 and 2 detect the magnitude of x, mode 1 its square: −0.6 gives 0.6 or 0.36. With
    // `log` set the detector smooths the linear envelope and converts only what it returns to dB.
    struct Case {
        unsigned mode;
        bool analog, log;
        float x, level; // level: what the mode detects of x
    };
    const Case cases[] = {{0, false, false, -0.6f, 0.6f}, {1, false, false, -0.6f, 0.36f},
                          {2, false, false, -0.6f, 0.6f}, {2, true, false, 0.6f, 0.6f},
                          {2, false, true, 0.6f, 0.6f},   {1, true, true, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.analog ? " analog" : "") << (c.log ? " dB" : ""));
        CEnvelopeDetector detector(kRate);
        detector.init(static_cast<float>(kRate), 10, 100, c.analog, c.mode, c.log);
        // The constant nearer 0 puts the coefficient nearer 1, so an analog envelope moves more
        // slowly. For the digital one, a 10 ms attack at 48 kHz gives exp(−2/480) = 0.995842, and
        // a level of 0.6 reaches 0.6 × 0.004158 = 0.002495 after one step, about −52.06 dB.
        const double tc = c.analog ? -0.43533394 : -2.0;
        const double attack = std::exp(tc / (kRate * 10 * 0.001));
        const double release = std::exp(tc / (kRate * 100 * 0.001));
        const double attacked = c.level * (1 - attack);
        const double released = attacked * release;
        const auto shown = [&](double e) { return c.log ? 20 * std::log10(e) : e; };
        // The tolerance is relative, since the rounding error of 1 − c scales with the result. The
        // second call feeds 0, for which the step reduces to e·c, here with the release
        // coefficient.
        EXPECT_NEAR(detector.detect(c.x), shown(attacked), 2e-4 * std::fabs(shown(attacked)));
        EXPECT_NEAR(detector.detect(0), shown(released), 2e-4 * std::fabs(shown(released)));
    }
    // The logarithm of 0 is minus infinity, which would spread through the gain computation;
    // silence reports a floor of −96 dB instead.
    CEnvelopeDetector silent(kRate);
    silent.init(static_cast<float>(kRate), 10, 100, false, 2, true);
    EXPECT_EQ(silent.detect(0), -96.0f);
    EXPECT_EQ(silent.detect(1e-30f), -96.0f) << "below the smallest normal float: 0";
}

// 1 ms is 44.1 samples at any rate: an impulse comes out 0.9 at 44 samples and 0.1 at 45,
// scaled by the output attenuation.
TEST(TubeCompressorDelay, DelaysByWholeAndFractionalSamples) {
    CDelay delay;
    delay.init(96000);
    delay.outputAttenuationDb = -6;
    delay.setDelay_mSec(1);
    delay.resetDelay();
    const double attenuation = std::pow(10.0, -6.0 / 20);
    for (int n = 0; n < 100; ++n) {
        const float x = n == 0 ? 1.0f : 0.0f;
        // Starting from −1 makes a call that writes no output fail, as the expected values are 0
        // or more.
        float y = -1;
        delay.processAudio(&x, &y);
        // A delay of 44.1 samples falls between two whole ones, so the impulse is shared by linear
        // interpolation: 0.9 to the nearer sample, 0.1 to the next. With −6 dB, a factor of
        // 0.501187, that is 0.45107 and 0.05012.
        const double expected = n == 44 ? 0.9 * attenuation : (n == 45 ? 0.1 * attenuation : 0.0);
        ASSERT_NEAR(y, expected, 1e-6) << n;
    }
    // Zero delay must return the sample written in the same call, not the oldest one in the
    // buffer.
    CDelay none;
    none.init(8);
    none.setDelay_mSec(0);
    none.resetDelay();
    const float x = 0.25f;
    float y = 0;
    none.processAudio(&x, &y);
    EXPECT_EQ(y, 0.25f);
}

TEST(TubeCompressorRage, IsTheInvertingDoubleArctangentWithUnitGainAtDC) {
    RageProcessor rage(48000);
    const float k = 3;
    float y = 0;
    // The stage contains a filter, so the formula holds only once a constant input has settled.
    // With k = 3, 0.4 becomes atan(1.2)/atan(3) = 0.7014 after the first arctangent and about
    // −0.902 at the output.
    for (int i = 0; i < 2000; ++i) y = rage.doRage(0.4f, k, k);
    const double expected = -std::atan(k * std::atan(k * 0.4) / std::atan(k)) / std::atan(k);
    EXPECT_NEAR(y, expected, 1e-5);
}

class TubeCompressorKernel : public testing::Test {
protected:
    // The kernels below are given `kRate` directly, so they run at 48 kHz whatever rate this
    // format names.
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// The unit's order: init, the values through setParameter, init again, reset.
    static void prepare(TWTempestorCompressorDSPKernel& kernel, float ratio, float threshold, float rage) {
        kernel.init(2, kRate);
        kernel.setParameter(TWTempestorCompressorDSPKernel::ratioAddress, ratio);
        kernel.setParameter(TWTempestorCompressorDSPKernel::thresholdAddress, threshold);
        kernel.setParameter(TWTempestorCompressorDSPKernel::rageAddress, rage);
        // Without this second `init` the processors would go on with the values they had before
        // the setters ran. `reset` comes last, so rendering starts from the new values with
        // cleared state.
        kernel.init(2, kRate);
        kernel.reset();
    }
};

// DC 0.5 through the rage stage (0.1) settles at −atan(0.1·atan(0.05)/atan(0.1))/atan(0.1) …
// the stage inverts polarity; with ratio 4 and −20 dB the compressor then takes 0.75 × the
// excess over the threshold.
TEST_F(TubeCompressorKernel, DirectCurrentSettlesAtTheWorkedValues) {
    struct Case {
        float ratio, threshold, expected;
    };
    // Ratio 1 has slope 0, so the first case shows the rage stage alone. In the second its
    // 0.502491 is −5.977 dB, 14.023 dB over the threshold; 0.75 of that is 10.517 dB, a gain of
    // 0.297957, and the product is 0.149721.
    for (const Case& c : {Case{1, 0, -0.502491f}, Case{4, -20, -0.149721f}}) {
        SCOPED_TRACE(c.ratio);
        TWTempestorCompressorDSPKernel kernel;
        prepare(kernel, c.ratio, c.threshold, 0.1f);
        EXPECT_TRUE(kernel.initialized());
        // Half a second at 48 kHz, long enough for the rage filter and the envelope to settle to
        // within the tolerance.
        const auto out = renderKernel(kernel, constant(2, 24000, 0.5f));
        EXPECT_NEAR(out[0].back(), c.expected, 2e-6);
        EXPECT_NEAR(out[1].back(), c.expected, 2e-6);
    }
}

TEST_F(TubeCompressorKernel, SetParameterTakesEffectAtTheNextInitNotBefore) {
    TWTempestorCompressorDSPKernel kernel;
    prepare(kernel, 1, 0, 0.1f);
    kernel.setParameter(TWTempestorCompressorDSPKernel::ratioAddress, 4);
    kernel.setParameter(TWTempestorCompressorDSPKernel::thresholdAddress, -20);
    // `getParameter` already reports the new value while rendering still uses the old one, so it
    // can't be read as proof of what is being heard.
    EXPECT_EQ(kernel.getParameter(TWTempestorCompressorDSPKernel::ratioAddress), 4.0f);
    auto out = renderKernel(kernel, constant(2, 24000, 0.5f));
    EXPECT_NEAR(out[0].back(), -0.502491f, 2e-6) << "still ratio 1";
    kernel.init(2, kRate);
    kernel.reset();
    out = renderKernel(kernel, constant(2, 24000, 0.5f));
    EXPECT_NEAR(out[0].back(), -0.149721f, 2e-6);
}

// Off, the dry sample reaches the compressor (ratio 1: the output is the input); the rage stage
// keeps running, so switching it back on continues exactly where an always-on stage would be.
TEST_F(TubeCompressorKernel, RageOffFeedsTheDrySampleWhileTheRageStageRuns) {
    TWTempestorCompressorDSPKernel switched;
    TWTempestorCompressorDSPKernel alwaysOn;
    prepare(switched, 1, 0, 6);
    prepare(alwaysOn, 1, 0, 6);
    const std::vector<std::vector<float>> input{noise(1024, 1), noise(1024, 2)};
    // The switch is thrown before any frame is rendered, so the first block must equal the input
    // exactly: ratio 1 leaves a gain of 1.
    switched.setRageIsOn(false);
    auto dry = renderKernel(switched, input);
    EXPECT_EQ(dry, input);
    (void)renderKernel(alwaysOn, input);

    // Both kernels have now seen the same 1024 frames. Had the rage stage paused while off, its
    // filter would hold older state and the first samples of the next block would differ.
    switched.setRageIsOn(true);
    const std::vector<std::vector<float>> next{noise(512, 3), noise(512, 4)};
    EXPECT_EQ(renderKernel(switched, next), renderKernel(alwaysOn, next));
}

TEST_F(TubeCompressorKernel, StoppedCopiesEveryChannelUnchanged) {
    TWTempestorCompressorDSPKernel kernel;
    kernel.init(3, kRate);
    kernel.reset();
    kernel.stop();
    EXPECT_FALSE(kernel.isStarted());
    // The empty third channel is only a place for the huge samples put in below. A stopped kernel
    // must pass even 3e9 on unclamped, and must treat the third channel like the first two.
    const std::vector<std::vector<float>> input{noise(300, 1), noise(300, 2), {}};
    auto withHuge = input;
    withHuge[2] = std::vector<float>(300, 3e9f);
    EXPECT_EQ(renderKernel(kernel, withHuge), withHuge);
    kernel.start();
    // Even at the defaults, where ratio 1 does not compress, the rage stage reshapes the noise, so
    // a running kernel can't return its input.
    EXPECT_NE(renderKernel(kernel, withHuge)[0], withHuge[0]);
}

// Every channel has a rage stage and compressor of its own: a third channel leaves the second
// exactly as in a stereo kernel, and is itself processed as a stereo kernel's second channel.
TEST_F(TubeCompressorKernel, ChannelsPastTheSecondDoNotDisturbTheOthers) {
    // If the third channel borrowed the second one's processors, their filter and envelope would
    // advance twice a frame, and the second channel would no longer equal its stereo render. The
    // third is compared with channel 1 of a stereo kernel fed the same noise.
    const std::vector<std::vector<float>> input{noise(2048, 11), noise(2048, 12), noise(2048, 13)};
    TWTempestorCompressorDSPKernel stereo;
    prepare(stereo, 4, -20, 3);
    const auto reference = renderKernel(stereo, {input[0], input[1]});
    TWTempestorCompressorDSPKernel secondAsThird;
    prepare(secondAsThird, 4, -20, 3);
    const auto thirdReference = renderKernel(secondAsThird, {input[0], input[2]});

    TWTempestorCompressorDSPKernel three;
    // The same order as `prepare`, written out because that helper is fixed at two channels.
    three.init(3, kRate);
    three.setParameter(TWTempestorCompressorDSPKernel::ratioAddress, 4);
    three.setParameter(TWTempestorCompressorDSPKernel::thresholdAddress, -20);
    three.setParameter(TWTempestorCompressorDSPKernel::rageAddress, 3);
    three.init(3, kRate);
    three.reset();
    const auto out = renderKernel(three, input);
    EXPECT_EQ(out[0], reference[0]);
    EXPECT_EQ(out[1], reference[1]);
    EXPECT_EQ(out[2], thirdReference[1]);
}

TEST_F(TubeCompressorKernel, EachEntryPointClampsToItsOwnRangeAndIgnoresNaN) {
    using K = TWTempestorCompressorDSPKernel;
    // `apply` is a plain function pointer, which works because the lambdas capture nothing. The
    // entry points differ in their lower bound for durations: `setAttackDuration` raises 0.1 to
    // 20, while `setParameter` and `startRamp` go down to 0.1. Infinity is clamped to the upper
    // bound like any large number.
    struct Case {
        const char* what;
        void (*apply)(K&, float);
        std::uint64_t address;
        float value, expected;
    };
    const Case cases[] = {
        {"setRatio", [](K& k, float v) { k.setRatio(v); }, K::ratioAddress, 30, 20},
        {"setThreshold", [](K& k, float v) { k.setThreshold(v); }, K::thresholdAddress, -1e30f, -100},
        {"setAttackDuration", [](K& k, float v) { k.setAttackDuration(v); }, K::attackDurationAddress, 0.1f, 20},
        {"setReleaseDuration", [](K& k, float v) { k.setReleaseDuration(v); }, K::releaseDurationAddress, kInf, 500},
        {"setRage", [](K& k, float v) { k.setRage(v); }, K::rageAddress, 0, 0.1f},
        {"setParameter attack", [](K& k, float v) { k.setParameter(K::attackDurationAddress, v); },
         K::attackDurationAddress, 0.05f, 0.1f},
        {"setParameter ratio", [](K& k, float v) { k.setParameter(K::ratioAddress, v); }, K::ratioAddress, 30, 20},
        {"setParameter threshold", [](K& k, float v) { k.setParameter(K::thresholdAddress, v); }, K::thresholdAddress,
         5, 0},
        {"startRamp release", [](K& k, float v) { k.startRamp(K::releaseDurationAddress, v, 0); },
         K::releaseDurationAddress, 0.01f, 0.1f},
        {"startRamp rage", [](K& k, float v) { k.startRamp(K::rageAddress, v, 64); }, K::rageAddress, 1e30f, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        K kernel;
        kernel.init(2, kRate);
        c.apply(kernel, c.value);
        // For the 64-frame ramp no frame has been rendered yet, so the value read back is the
        // ramp's clamped target, not a point on the way.
        EXPECT_EQ(kernel.getParameter(c.address), c.expected);
        // NaN fails every ordered comparison, so it needs handling apart from the clamp; the value
        // from the first call must survive it.
        c.apply(kernel, kNaN);
        EXPECT_EQ(kernel.getParameter(c.address), c.expected) << "NaN keeps the value";
    }
    // Unknown addresses are ignored on writing and read as 0, and neither write may disturb a
    // known parameter: ratio keeps its default of 1.
    K kernel;
    kernel.setParameter(5, 3);
    kernel.startRamp(99, 3, 0);
    EXPECT_EQ(kernel.getParameter(5), 0.0f);
    EXPECT_EQ(kernel.getParameter(K::ratioAddress), 1.0f);
}

/// The reference algorithm: every frame, the ramped values reach both compressors'
/// setParameters before the channels are processed.
struct PerFrameCompressor {
    // These start values must equal the kernel's defaults, or the exact comparison would fail from
    // the first frame. `Compressor` takes threshold before ratio, while the rampers below are
    // declared ratio first.
    PerFrameCompressor()
        : left(0, 1, 0.1f, 0.1f, 48000), right(0, 1, 0.1f, 0.1f, 48000), rageLeft(48000), rageRight(48000) {}
    ParameterRamper ratio{1}, threshold{0}, attack{0.1f}, release{0.1f}, rage{0.1f};
    Compressor left, right;
    RageProcessor rageLeft, rageRight;

    void render(const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            // Each ramper steps once a frame, before either channel is processed. Stepping per
            // channel would run the ramps at twice their speed and give the two sides different
            // values.
            const float r = ratio.getAndStep(), t = threshold.getAndStep(), a = attack.getAndStep(),
                        rl = release.getAndStep(), g = rage.getAndStep();
            left.setParameters(t, r, a, rl);
            right.setParameters(t, r, a, rl);
            // The order matters because the detector has to measure the shaped signal: the rage
            // stage runs first and its output goes to the compressor.
            out[0][k] = left.Process(rageLeft.doRage(in[0][k], g, g), false, 1);
            out[1][k] = right.Process(rageRight.doRage(in[1][k], g, g), false, 1);
        }
    }
};

TEST_F(TubeCompressorKernel, RecomputingOnlyOnChangeMatchesThePerFrameAlgorithmExactly) {
    using K = TWTempestorCompressorDSPKernel;
    K kernel;
    kernel.init(2, kRate);
    kernel.reset();
    PerFrameCompressor reference;
    constexpr std::uint32_t kFrames = 2048;
    const std::vector<std::vector<float>> input{noise(kFrames, 5), noise(kFrames, 6)};
    // Each row gives start frame, address, target and length in frames. The first ratio ramp runs
    // to frame 300 and so overlaps the attack and release ramps begun at 256; the threshold jumps
    // at 1024, with length 0; the last ramp ends at 1980, leaving 68 steady frames. Changing and
    // constant coefficients are thus both compared.
    const std::vector<dynamics_test_support::ScheduledRamp> ramps{
        {0, K::ratioAddress, 8, 300}, {0, K::thresholdAddress, -30, 200},
        {256, K::attackDurationAddress, 40, 100}, {256, K::releaseDurationAddress, 200, 50},
        {512, K::rageAddress, 5, 250}, {1024, K::thresholdAddress, -12, 0},
        {1280, K::ratioAddress, 2, 700}};
    // Listed in address order, from ratio at 0 to rage at 4; swapping two entries would ramp the
    // wrong value in the reference.
    ParameterRamper* referenceRampers[] = {&reference.ratio, &reference.threshold, &reference.attack,
                                           &reference.release, &reference.rage};
    dynamics_test_support::expectRampedRenderMatches(kernel, reference, referenceRampers, ramps, input);
}

TEST_F(TubeCompressorKernel, HostileSamplesAndRatesNeverReachTheOutputAsNaN) {
    TWTempestorCompressorDSPKernel kernel;
    prepare(kernel, 4, -20, 3);
    // The bad samples sit in the middle of ordinary ones because the danger lies in what follows:
    // a NaN or infinity that entered a recursive filter or the envelope would stay there and spoil
    // each later frame.
    auto input = constant(2, 512, 0.5f);
    input[0][10] = kNaN;
    input[0][11] = kInf;
    input[1][12] = -kInf;
    input[1][13] = 1e30f;
    auto out = renderKernel(kernel, input);
    for (const auto& channel : out) {
        for (float y : channel) ASSERT_TRUE(std::isfinite(y));
    }
    // The detector recovers: the same DC later settles where a fresh kernel does.
    out = renderKernel(kernel, constant(2, 24000, 0.5f));
    // The used kernel must settle to the same value as one that never saw a bad sample, which
    // shows nothing of them is left in its state.
    TWTempestorCompressorDSPKernel fresh;
    prepare(fresh, 4, -20, 3);
    EXPECT_NEAR(out[0].back(), renderKernel(fresh, constant(2, 24000, 0.5f))[0].back(), 1e-6);

    // Rates that make no processors copy the input; a low rate keeps the rage low-pass stable.
    for (double rate : {0.0, -1.0, static_cast<double>(kNaN), 1e30, 8000.0, 5867.0}) {
        SCOPED_TRACE(rate);
        TWTempestorCompressorDSPKernel k;
        k.init(2, rate);
        k.reset();
        const std::vector<std::vector<float>> noisy{noise(4096, 8), noise(4096, 9)};
        const auto rendered = renderKernel(k, noisy);
        for (const auto& channel : rendered) {
            for (float y : channel) ASSERT_TRUE(std::isfinite(y));
        }
        // Written as a negated range so that NaN, for which both comparisons are false, counts
        // among the rates that copy. The rates 8000 and 5867 do make processors and are held to
        // finite output only.
        if (!(rate >= 1 && rate <= 1e7)) {
            EXPECT_EQ(rendered, noisy);
        }
    }
}

class TubeCompressorUnit : public dynamics_test_support::UnitFixture<TWTempestorCompressorAudioUnit> {};

TEST_F(TubeCompressorUnit, PublishesTheTabledTree) {
    struct Row {
        const char* identifier;
        const char* name;
        float min, max;
        platform::ParameterUnit unit;
        float initial;
    };
    const Row rows[] = {
        {"ratio", "Ratio to compress with, a value > 1 will compress", 1, 20, platform::ParameterUnit::Hertz, 1},
        {"threshold", "Threshold (in dB) 0 = max", -100, 0, platform::ParameterUnit::Generic, 0},
        {"attackDuration", "Attack duration", 0.1f, 500, platform::ParameterUnit::Seconds, 0.1f},
        {"releaseDuration", "Release duration", 0.1f, 500, platform::ParameterUnit::Seconds, 0.1f},
        {"rage", "Rage Amount", 0.1f, 20, platform::ParameterUnit::Generic, 0.1f},
    };
    auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    // The row index is the address, so the order of the table is part of what is tested; hosts and
    // the kernel both identify a parameter by that number.
    for (std::uint64_t address = 0; address < 5; ++address) {
        const Row& row = rows[address];
        SCOPED_TRACE(row.identifier);
        auto parameter = tree->parameterWithAddress(address);
        ASSERT_TRUE(parameter);
        EXPECT_EQ(parameter->identifier(), row.identifier);
        EXPECT_EQ(parameter->displayName(), row.name);
        EXPECT_EQ(parameter->minValue(), row.min);
        EXPECT_EQ(parameter->maxValue(), row.max);
        EXPECT_EQ(parameter->unit(), row.unit);
        EXPECT_EQ(parameter->flags(), 0u);
        EXPECT_EQ(parameter->value(), row.initial);
    }
    EXPECT_FALSE(tree->parameterWithAddress(5));
}

TEST_F(TubeCompressorUnit, IsSetUpFromTheFirstAllocationOnAndBypassStops) {
    EXPECT_FALSE(unit->isSetUp());
    EXPECT_TRUE(unit->isPlaying());
    unit->allocateRenderResources();
    EXPECT_TRUE(unit->isSetUp());
    unit->deallocateRenderResources();
    // Deallocation does not undo the set-up, so this flag can't tell whether resources are
    // currently allocated.
    EXPECT_TRUE(unit->isSetUp());
    // Bypass and `stop` show up in the same playing state, and clearing bypass starts the unit
    // again.
    unit->setShouldBypassEffect(true);
    EXPECT_FALSE(unit->isPlaying());
    unit->setShouldBypassEffect(false);
    EXPECT_TRUE(unit->isPlaying());
    unit->stop();
    EXPECT_FALSE(unit->isPlaying());
    unit->start();
    EXPECT_TRUE(unit->isPlaying());
}

TEST_F(TubeCompressorUnit, UnequalChannelCountsAreRefused) {
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 1));
    // `FAIL` returns from the test without throwing, so an allocation that goes through can't be
    // mistaken for the expected error.
    try {
        unit->allocateRenderResources();
        FAIL() << "allocation must be refused";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), -10875);
    }
    // The refusal must leave no trace: a unit that failed to allocate still counts as never set
    // up.
    EXPECT_FALSE(unit->isSetUp());
}

TEST_F(TubeCompressorUnit, PropertySettersJumpTheKernelsValueWithTheirOwnClamp) {
    // 0.1 is valid in the tree, whose range starts there, but the property setter has a lower
    // bound of 20, and the tree reads back what the kernel holds.
    unit->setAttackDuration(0.1f);
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(2)->value(), 20.0f);
    unit->setRatio(kNaN);
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(0)->value(), 1.0f);
}

// Before allocation a tree value reaches the kernel at once (clamped); after it, the change
// ramps over rampDuration × rate frames: with the detector settled on DC 0.5 (rage off), the
// output falls frame by frame during the ramp and then holds the ratio-20 gain.
TEST_F(TubeCompressorUnit, TreeValuesReachTheKernelAtOnceBeforeAllocationAndAsRampsAfter) {
    auto ratio = unit->parameterTree()->parameterWithAddress(0);
    ratio->setValue(30);
    EXPECT_EQ(ratio->value(), 20.0f) << "clamped at once";
    ratio->setValue(1);
    EXPECT_EQ(ratio->value(), 1.0f);

    // With the rage stage off the compressor sees exactly 0.5, and a threshold of −100 dB leaves
    // an excess of about 94 dB, so even small changes of ratio show in the output.
    unit->setRageIsOn(false);
    unit->setThreshold(-100);
    unit->setAttackDuration(20);
    unit->setReleaseDuration(20);
    unit->setRampDuration(0.01); // 441 frames at 44.1 kHz
    unit->allocateRenderResources();
    // One second at ratio 1 settles the envelope first; from then on only the ratio can move the
    // gain.
    const std::vector<float> settled = render(0.5f, 44100);
    EXPECT_NEAR(settled.back(), 0.5f, 1e-6) << "ratio 1 does not compress";

    ratio->setValue(30);
    EXPECT_EQ(ratio->value(), 1.0f) << "not before the render thread takes the ramp";
    const std::vector<float> ramped = render(0.5f, 1024);
    EXPECT_EQ(ratio->value(), 20.0f);
    // The slope 1 − 1/ratio grows with each step from 1 towards 20, so each sample must be
    // strictly smaller than the one before; a ramp applied per block would show up as equal
    // neighbours.
    for (std::size_t k = 1; k < 441; ++k) ASSERT_LT(ramped[k], ramped[k - 1]) << k;
    const double level = 20 * std::log10(0.5);
    // The constant is at −6.02 dB, so the excess is 93.98 dB and 0.95 of it is 89.28 dB, leaving
    // about 1.72e-5. The tolerance is far tighter than elsewhere because the expected value itself
    // is so small.
    const double expected = 0.5 * std::pow(10.0, (1 - 1.0 / 20) * (-100 - level) / 20);
    for (std::size_t k = 441; k < ramped.size(); ++k) ASSERT_NEAR(ramped[k], expected, 1e-9) << k;
    unit->deallocateRenderResources();
}

} // namespace tube_compressor_test
