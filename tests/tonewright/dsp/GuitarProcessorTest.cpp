// The guitar processor: the cookbook equaliser's nine types against their frequency responses,
// the kernel's worked direct-current value, the tone stack's ramp range, the one-buffer list and
// init's rate, coefficients recomputed only on change against the per-frame algorithm, hostile
// values, and the unit's tree and its two paths into the kernel.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "DynamicsTestSupport.hpp"
#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Kernels/TWKolvexGuitarProcessorDSPKernel.hpp"
#include "Tonewright/Native/Kernels/TWRageProcessing.hpp"
#include "Tonewright/Native/Units/TWKolvexGuitarProcessorAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace guitar_processor_test {

using dynamics_test_support::constant;
using dynamics_test_support::noise;
using dynamics_test_support::renderKernel;

constexpr double kRate = 48000;
// A quiet NaN in float, the type that the kernel's setters take; the hostile-rate test widens it
// to double.
const float kNaN = std::nanf("");

/// |H| of the biquad at `hertz`.
double magnitude(const Equalisator& eq, double hertz, double rate = kRate) {
    // This is z⁻¹ on the unit circle. It is 1 at 0 Hz and −1 at half the rate, so there the
    // response reduces to (b0 ± b1 + b2) / (1 ± a1 + a2).
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hertz / rate);
    const std::complex<double> z2 = z1 * z1;
    // The leading 1 in the denominator takes the coefficients as already divided by a0. Widening
    // them to double leaves the rounding of the float coefficients themselves as the main error.
    return std::abs((double(eq.b0) + double(eq.b1) * z1 + double(eq.b2) * z2) /
                    (1.0 + double(eq.a1) * z1 + double(eq.a2) * z2));
}

TEST(GuitarEqualisator, NineCookbookTypesHaveTheirResponsesAndOthersGiveZeros) {
    // With dB = 6, g is about 1.995. It differs only slightly from q = 2, but by far more than the
    // 1e-4 tolerance, so a type that mixed the two up would still fail.
    const double f0 = 1000, q = 2, dB = 6, g = std::pow(10.0, dB / 20), nyquist = kRate / 2;
    struct Case {
        int type;
        bool bandwidth;
        double atDC, atCentre, atNyquist; // NaN: not checked
    };
    const double skip = std::nan("");
    // The three gains identify each type: 0 is a low-pass and 1 a high-pass, both with gain q at
    // the corner; 2 is a band-pass peaking at q, 3 one peaking at 1, 4 a notch, 5 an all-pass, 6 a
    // peak, 7 a low shelf and 8 a high shelf.
    const Case cases[] = {
        {0, false, 1, q, 0},       {1, false, 0, q, 1},    {2, false, 0, q, 0},   {3, false, 0, 1, 0},
        {3, true, 0, 1, 0},        {4, false, 1, 0, 1},    {5, false, 1, 1, 1},   {6, false, 1, g, 1},
        {6, true, 1, g, 1},        {7, false, g, skip, 1}, {8, false, 1, skip, g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.bandwidth ? " bandwidth" : ""));
        Equalisator eq;
        // With the flag set, the fourth argument is a bandwidth (1.5) instead of a Q. Types 3 and
        // 6 are run both ways because their gains at these three frequencies do not depend on the
        // width, so both rows expect the same numbers.
        eq.calc_filter_coeffs(c.type, f0, kRate, c.bandwidth ? 1.5 : q, dB, c.bandwidth);
        EXPECT_NEAR(magnitude(eq, 0), c.atDC, 1e-4);
        if (!std::isnan(c.atCentre)) {
            EXPECT_NEAR(magnitude(eq, f0), c.atCentre, 1e-4);
        }
        EXPECT_NEAR(magnitude(eq, nyquist), c.atNyquist, 1e-4);
    }
    // The all-pass keeps every magnitude; the shelves sit halfway (in dB) at their frequency.
    Equalisator allPass;
    allPass.calc_filter_coeffs(5, f0, kRate, q, 0, false);
    for (double f : {50.0, 3000.0, 17000.0}) EXPECT_NEAR(magnitude(allPass, f), 1, 1e-4) << f;
    for (int type : {7, 8}) {
        Equalisator shelf;
        // A 6 dB shelf must therefore read 3 dB at 1000 Hz. The tolerance here is in decibels,
        // unlike the linear ones above.
        shelf.calc_filter_coeffs(type, f0, kRate, 0.7071, dB, false);
        EXPECT_NEAR(20 * std::log10(magnitude(shelf, f0)), dB / 2, 1e-3) << type;
    }
    for (int type : {-1, 9, 1000}) {
        Equalisator eq;
        eq.calc_filter_coeffs(type, f0, kRate, q, dB, false);
        EXPECT_EQ(eq.b0, 0.0f) << type;
        // Three non-zero samples are needed: b1 and b2 act on earlier inputs, so a leftover b2
        // would first show in the third output.
        for (float x : {1.0f, -0.5f, 0.25f}) EXPECT_EQ(eq.filter(x), 0.0f) << type;
    }
}

class GuitarKernel : public testing::Test {
protected:
    // The settings rate is deliberately not kRate, so a kernel that took its rate from the
    // settings would be tuned differently from one that follows init.
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }
    // The audio format is shared static state, so it is put back for whatever test runs next in
    // the process.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// The unit's order with its defaults: init, setParameter, init again, reset.
    static void prepare(TWKolvexGuitarProcessorDSPKernel& kernel, int channels = 2, double rate = kRate) {
        // The index is the parameter address: pre-gain, post-gain, low, mid and high gain,
        // distortion.
        const float defaults[] = {5, 0.7f, 0, 0, 0, 1};
        kernel.init(channels, rate);
        for (std::uint64_t a = 0; a < 6; ++a) kernel.setParameter(a, defaults[a]);
        // The second init and the reset must keep the six values just set; the worked value below
        // depends on them.
        kernel.init(channels, rate);
        kernel.reset();
    }

    /// DC 0.1, pre-gain 5, amount 2 (distortion 1): the inverted double arctangent, times
    /// post-gain / (0.8 × distortion).
    static double workedValue(double toneGain = 1) {
        // k is 2 × distortion and x is 0.1 × 5. Then atan(k·x) = atan(1) ≈ 0.7854, divided by
        // atan(2) ≈ 1.1071 and doubled ≈ 1.4188; its arctangent over atan(2) is ≈ 0.8642, and 0.7
        // / 0.8 brings it to ≈ 0.7562, negated. The tone gain is a plain factor because the
        // equalisers come after the shaper.
        const double k = 2, x = 0.5;
        return toneGain * 0.7 / 0.8 * -std::atan(k * std::atan(k * x) / std::atan(k)) / std::atan(k);
    }
};

TEST_F(GuitarKernel, FlatToneStackSettlesDirectCurrentAtTheWorkedValue) {
    TWKolvexGuitarProcessorDSPKernel kernel;
    prepare(kernel);
    EXPECT_TRUE(kernel.initialized());
    EXPECT_NEAR(workedValue(), -0.756204, 1e-6);
    // 9600 frames are 0.2 s at kRate. Only the last sample is compared, once the filters' start
    // from rest has died away.
    const auto out = renderKernel(kernel, constant(2, 9600, 0.1f));
    EXPECT_NEAR(out[0].back(), workedValue(), 2e-6);
    EXPECT_NEAR(out[1].back(), workedValue(), 2e-6);
}

TEST_F(GuitarKernel, StoppedPassesTheInputWithoutThePreGain) {
    TWKolvexGuitarProcessorDSPKernel kernel;
    prepare(kernel);
    kernel.stop();
    const std::vector<std::vector<float>> input{noise(600, 1), noise(600, 2)};
    // The comparison is exact, so neither a gain nor a flat equaliser may touch the samples while
    // stopped.
    EXPECT_EQ(renderKernel(kernel, input), input);
    kernel.start();
    // Starting again must change the output, which shows that the equality above came from stop
    // and not from settings that do nothing.
    EXPECT_NE(renderKernel(kernel, input), input);
}

// A host ramp reaches ±10 on a band gain (setParameter stops at ±1): the low shelf then lifts or
// cuts direct current by 20 dB.
TEST_F(GuitarKernel, HostRampsDriveABandGainToTen) {
    for (float target : {25.0f, -25.0f}) {
        SCOPED_TRACE(target);
        TWKolvexGuitarProcessorDSPKernel kernel;
        prepare(kernel);
        // The same target goes through both entry points: 25 is cut to 1 here and to 10 by the
        // ramp below.
        kernel.setParameter(TWKolvexGuitarProcessorDSPKernel::lowGainAddress, target);
        EXPECT_EQ(kernel.getParameter(TWKolvexGuitarProcessorDSPKernel::lowGainAddress), target > 0 ? 1.0f : -1.0f);
        kernel.startRamp(TWKolvexGuitarProcessorDSPKernel::lowGainAddress, target, 256);
        // The getter already reports the ramp's clamped end although no frame has been rendered
        // yet.
        EXPECT_EQ(kernel.getParameter(TWKolvexGuitarProcessorDSPKernel::lowGainAddress), target > 0 ? 10.0f : -10.0f);
        // One second of signal leaves the 256-frame ramp far behind and lets the 120 Hz shelf
        // settle.
        const auto out = renderKernel(kernel, constant(2, 48000, 0.1f));
        // Float coefficients put the 120 Hz shelf's DC gain within about 0.15 % of ±20 dB.
        EXPECT_NEAR(out[0].back() / workedValue(target > 0 ? 10 : 0.1), 1, 3e-3);
    }
}

TEST_F(GuitarKernel, EachEntryPointClampsToItsOwnRangeAndIgnoresNaN) {
    using K = TWKolvexGuitarProcessorDSPKernel;
    struct Case {
        const char* what;
        void (*apply)(K&, float);
        std::uint64_t address;
        float value, expected;
    };
    // Setters and setParameter hold the band gains to ±1, while startRamp allows ±10: 5 through
    // setMidGain gives 1, but 7 through a ramp stays 7. Post-gain and distortion show no wider
    // range for ramps. Infinity is clamped like any large value; only NaN is ignored.
    const Case cases[] = {
        {"setPreGain", [](K& k, float v) { k.setPreGain(v); }, K::preGainAddress, 1e30f, 10},
        {"setPostGain", [](K& k, float v) { k.setPostGain(v); }, K::postGainAddress, -3, 0},
        {"setLowGain", [](K& k, float v) { k.setLowGain(v); }, K::lowGainAddress, -2, -1},
        {"setMidGain", [](K& k, float v) { k.setMidGain(v); }, K::midGainAddress, 5, 1},
        {"setHighGain", [](K& k, float v) { k.setHighGain(v); }, K::highGainAddress, 0.5f, 0.5f},
        {"setDistortion", [](K& k, float v) { k.setDistortion(v); }, K::distortionAddress, 0, 1},
        {"setParameter high", [](K& k, float v) { k.setParameter(K::highGainAddress, v); }, K::highGainAddress, -7, -1},
        {"startRamp mid", [](K& k, float v) { k.startRamp(K::midGainAddress, v, 10); }, K::midGainAddress, 7, 7},
        {"startRamp high", [](K& k, float v) { k.startRamp(K::highGainAddress, v, 0); }, K::highGainAddress, -11, -10},
        {"startRamp post", [](K& k, float v) { k.startRamp(K::postGainAddress, v, 0); }, K::postGainAddress, 2, 1},
        {"startRamp distortion", [](K& k, float v) { k.startRamp(K::distortionAddress, v, 0); }, K::distortionAddress,
         -std::numeric_limits<float>::infinity(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new kernel for each row keeps one row's value from passing for the next one's result.
        K kernel;
        kernel.init(2, kRate);
        c.apply(kernel, c.value);
        EXPECT_EQ(kernel.getParameter(c.address), c.expected);
        // NaN goes through the same entry point after a valid value, so keeping that value can be
        // told from falling back to a default in the rows where the two differ.
        c.apply(kernel, kNaN);
        EXPECT_EQ(kernel.getParameter(c.address), c.expected) << "NaN keeps the value";
    }
    K kernel;
    // Address 6 is one past the last parameter. Writes and ramps to it are dropped and reading it
    // gives 0.
    kernel.setParameter(6, 3);
    kernel.startRamp(6, 3, 0);
    EXPECT_EQ(kernel.getParameter(6), 0.0f);
}

// A one-buffer list processes channel 0 only; channels past the first two are copied through.
TEST_F(GuitarKernel, ProcessesTheChannelsTheListsHave) {
    TWKolvexGuitarProcessorDSPKernel stereo;
    prepare(stereo);
    const std::vector<std::vector<float>> input{noise(1024, 3), noise(1024, 4), noise(1024, 5)};
    const auto reference = renderKernel(stereo, {input[0], input[1]});

    TWKolvexGuitarProcessorDSPKernel mono;
    prepare(mono);
    // This kernel is prepared for two channels but gets a single buffer. Equality with the stereo
    // run shows that channel 0 does not depend on channel 1.
    EXPECT_EQ(renderKernel(mono, {input[0]})[0], reference[0]);

    TWKolvexGuitarProcessorDSPKernel three;
    prepare(three, 3);
    const auto out = renderKernel(three, input);
    EXPECT_EQ(out[0], reference[0]);
    EXPECT_EQ(out[1], reference[1]);
    // The third channel is the raw input, without even the pre-gain.
    EXPECT_EQ(out[2], input[2]);
}

// The equalisers follow init's rate, not the settings' rate at construction.
TEST_F(GuitarKernel, EqualisersRunAtInitsRate) {
    const std::vector<std::vector<float>> input{noise(2048, 6), noise(2048, 7)};
    std::vector<std::vector<std::vector<float>>> outputs;
    for (double constructionRate : {44100.0, 48000.0}) {
        // The format has to be set before the kernel is constructed, since construction is the
        // moment under test; both kernels are then initialised at 48000.
        TWSettings::setAudioFormat(platform::AudioFormat::standard(constructionRate, 2));
        TWKolvexGuitarProcessorDSPKernel kernel;
        prepare(kernel, 2, 48000);
        // The gains must not be zero: at 0 dB the three equalisers are flat at any rate, and a
        // wrong rate would go unnoticed.
        kernel.setLowGain(1);
        kernel.setMidGain(-1);
        kernel.setHighGain(1);
        outputs.push_back(renderKernel(kernel, input));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

/// The reference algorithm: every frame, all six equalisers recomputed from the ramped gains.
struct PerFrameGuitar {
    PerFrameGuitar() : rage{RageProcessor(48000), RageProcessor(48000)} {}
    // The starting values equal the defaults that prepare gives the kernel, so both sides begin
    // from the same state.
    ParameterRamper pre{5}, post{0.7f}, low{0}, mid{0}, high{0}, distortion{1};
    RageProcessor rage[2];
    Equalisator lowShelf[2], midPeak[2], highShelf[2];

    // Rampers, shapers and filters carry their state from call to call, so successive spans must
    // follow one another without gap or overlap.
    void render(const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, std::size_t begin,
                std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            // Each ramper steps once per frame, outside the channel loops. Stepping it per channel
            // would halve the ramps' length and give the two channels different gains.
            const float p = pre.getAndStep(), q = post.getAndStep(), l = low.getAndStep(), m = mid.getAndStep(),
                        h = high.getAndStep(), d = distortion.getAndStep();
            for (int c = 0; c < 2; ++c) {
                // The gains become decibels at 2, 2.5 and 15 dB per unit for low, mid and high, so
                // a high gain of 0.4 is 6 dB. The mid peak's 1.7 is a bandwidth, the shelves' 0.75
                // and 1.6 are Q values.
                lowShelf[c].calc_filter_coeffs(7, 120, 48000, 0.75, 2.0 * l, false);
                midPeak[c].calc_filter_coeffs(6, 2450, 48000, 1.7, 2.5 * m, true);
                highShelf[c].calc_filter_coeffs(8, 6100, 48000, 1.6, 15.0 * h, false);
            }
            for (int c = 0; c < 2; ++c) {
                const float r = rage[c].doRage(in[c][k] * p, 2 * d, 2 * d);
                // The high shelf runs first, then the mid peak, then the low shelf. The comparison
                // is exact, and float rounding depends on this order.
                const float y = lowShelf[c].filter(midPeak[c].filter(highShelf[c].filter(r)));
                // Dividing by 0.8 × distortion makes up for the shaper's drive: at distortion 1
                // and post-gain 0.7 the factor is 0.875. It is worked out in double and narrowed
                // once, which matters for an exact match.
                out[c][k] = static_cast<float>(double(q) * (1 / (double(d) * 0.8)) * double(y));
            }
        }
    }
};

TEST_F(GuitarKernel, RecomputingOnlyOnChangeMatchesThePerFrameAlgorithmExactly) {
    using K = TWKolvexGuitarProcessorDSPKernel;
    K kernel;
    prepare(kernel);
    PerFrameGuitar reference;
    constexpr std::uint32_t kFrames = 2048;
    const std::vector<std::vector<float>> input{noise(kFrames, 8), noise(kFrames, 9)};
    // The ramps overlap (the mid and high ramps start at 256, while the low one runs to 300), and
    // two of length 0 jump at once. Between them lie stretches where nothing moves, such as frames
    // 762 to 1024, where the kernel may keep its coefficients. The low gain's −4 is within reach
    // of a ramp only.
    const std::vector<dynamics_test_support::ScheduledRamp> ramps{
        {0, K::lowGainAddress, 0.8f, 300}, {0, K::preGainAddress, 2, 200},
        {256, K::midGainAddress, -0.6f, 100}, {256, K::highGainAddress, 0.4f, 50},
        {512, K::distortionAddress, 6, 250}, {1024, K::postGainAddress, 0.3f, 0},
        {1280, K::lowGainAddress, -4, 700}, {1536, K::highGainAddress, -0.2f, 0}};
    // The pointers stand in the order of the parameter addresses, 0 to 5.
    ParameterRamper* referenceRampers[] = {&reference.pre, &reference.post, &reference.low,
                                           &reference.mid, &reference.high, &reference.distortion};
    dynamics_test_support::expectRampedRenderMatches(kernel, reference, referenceRampers, ramps, input);
}

TEST_F(GuitarKernel, HostileSamplesAndRatesNeverReachTheOutputAsNaN) {
    TWKolvexGuitarProcessorDSPKernel kernel;
    prepare(kernel);
    auto input = constant(2, 512, 0.1f);
    // The bad samples sit near the start because the filters are recursive: a NaN that got into
    // their memories would spoil all the frames after it.
    input[0][3] = kNaN;
    input[1][4] = std::numeric_limits<float>::infinity();
    input[0][5] = -1e30f;
    for (const auto& channel : renderKernel(kernel, input)) {
        for (float y : channel) ASSERT_TRUE(std::isfinite(y));
    }
    // The same kernel goes on without a reset, so the channel that took NaN and −1e30 must find
    // its way back to the worked value by itself.
    EXPECT_NEAR(renderKernel(kernel, constant(2, 9600, 0.1f))[0].back(), workedValue(), 2e-6);

    // The first three rates are unusable. 8000 and 11025 are usable, but half of each (4000 and
    // 5512.5 Hz) lies below the high shelf's 6100 Hz, which setHighGain(1) then puts to work.
    for (double rate : {0.0, static_cast<double>(kNaN), 1e30, 8000.0, 11025.0}) {
        SCOPED_TRACE(rate);
        TWKolvexGuitarProcessorDSPKernel k;
        prepare(k, 2, rate);
        k.setHighGain(1);
        const std::vector<std::vector<float>> noisy{noise(4096, 10), noise(4096, 11)};
        const auto rendered = renderKernel(k, noisy);
        for (const auto& channel : rendered) {
            for (float y : channel) ASSERT_TRUE(std::isfinite(y));
        }
        // The range test is negated rather than turned round because comparisons with NaN are
        // false: this way a NaN rate counts as unusable, and the input must come through
        // unchanged.
        if (!(rate >= 1 && rate <= 1e7)) {
            EXPECT_EQ(rendered, noisy);
        }
    }
}

class GuitarUnit : public dynamics_test_support::UnitFixture<TWKolvexGuitarProcessorAudioUnit> {};

TEST_F(GuitarUnit, PublishesTheTabledTreeAndItsDefaults) {
    struct Row {
        const char* identifier;
        const char* name;
        float min, max, initial;
    };
    // The row index is the parameter address. The band gains publish ±1, the setters' range, not
    // the ±10 that a ramp can reach.
    const Row rows[] = {{"preGain", "Pregain", 0, 10, 5},
                        {"postGain", "Postgain", 0, 1, 0.7f},
                        {"lowGain", "Low frequencies.", -1, 1, 0},
                        {"midGain", "Mid frequencies.", -1, 1, 0},
                        {"highGain", "High frequencies.", -1, 1, 0},
                        {"distortion", "Distortion Amount", 1, 20, 1}};
    auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    for (std::uint64_t address = 0; address < 6; ++address) {
        const Row& row = rows[address];
        SCOPED_TRACE(row.identifier);
        auto parameter = tree->parameterWithAddress(address);
        ASSERT_TRUE(parameter);
        EXPECT_EQ(parameter->identifier(), row.identifier);
        EXPECT_EQ(parameter->displayName(), row.name);
        EXPECT_EQ(parameter->minValue(), row.min);
        EXPECT_EQ(parameter->maxValue(), row.max);
        EXPECT_EQ(parameter->unit(), platform::ParameterUnit::Generic);
        EXPECT_EQ(parameter->flags(), 0u);
        EXPECT_EQ(parameter->value(), row.initial);
    }
}

TEST_F(GuitarUnit, RendersTheDefaultsAndIsSetUpFromTheFirstAllocationOn) {
    EXPECT_FALSE(unit->isSetUp());
    unit->allocateRenderResources();
    EXPECT_TRUE(unit->isSetUp());
    const double k = 2, x = 0.5;
    const double expected = 0.7 / 0.8 * -std::atan(k * std::atan(k * x) / std::atan(k)) / std::atan(k);
    // The unit must reach the kernel's worked value from its own defaults, as no parameter is set
    // here.
    EXPECT_NEAR(render(0.1f, 9216).back(), expected, 2e-6);
    unit->setShouldBypassEffect(true);
    EXPECT_FALSE(unit->isPlaying());
    EXPECT_EQ(render(0.1f, 512).back(), 0.1f) << "bypassed: the input, not pre-gained";
    unit->setShouldBypassEffect(false);
    EXPECT_TRUE(unit->isPlaying());
    unit->deallocateRenderResources();
    // Deallocation does not undo the set-up: the flag stays true once the first allocation has set
    // it.
    EXPECT_TRUE(unit->isSetUp());
}

TEST_F(GuitarUnit, UnequalChannelCountsAreRefused) {
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 1));
    // A try block is used so that the error's code can be checked as well as its type. FAIL
    // records the failure and returns if the allocation goes through.
    try {
        unit->allocateRenderResources();
        FAIL() << "allocation must be refused";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.code(), -10875);
    }
}

TEST_F(GuitarUnit, LowGainBeforeAllocationIsClampedToOneAndAfterItRampsToMinusTwo) {
    auto lowGain = unit->parameterTree()->parameterWithAddress(2);
    // Without render resources the value takes the path that clamps to ±1.
    lowGain->setValue(-2);
    EXPECT_EQ(lowGain->value(), -1.0f);
    // Back to 0, so that the −2 after allocation starts from a neutral gain and not from the
    // clamped one.
    lowGain->setValue(0);
    // One millisecond is about 44 frames at 44.1 kHz, so the 512 frames rendered below cover the
    // whole ramp.
    unit->setRampDuration(0.001);
    unit->allocateRenderResources();
    // Now the value goes through a ramp, whose range is ±10, so −2 stands although the published
    // minimum is −1.
    lowGain->setValue(-2);
    (void)render(0.1f, 512);
    EXPECT_EQ(lowGain->value(), -2.0f);
    // NaN must leave the ramped −2 alone; falling back to the setter's limit would show as −1.
    unit->setLowGain(kNaN);
    EXPECT_EQ(lowGain->value(), -2.0f);
    unit->setLowGain(-2);
    EXPECT_EQ(lowGain->value(), -1.0f) << "the setter's own clamp";
    unit->deallocateRenderResources();
}

} // namespace guitar_processor_test
