// The dynamic-range compressor, clipper and stereo-field limiter kernels: limits and defaults,
// hostile values, every channel through its own module instance, the compression amount, the
// clipper's curve and the limiter's mix, and pass-through while stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "KernelEventSupport.hpp"
#include "KernelRigSupport.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_clip.h"
#include "Tonewright/Native/DSP/sp_compressor.h"
#include "Tonewright/Native/Kernels/TWDynamicsDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace dynamics_kernel_test {

// Renders known buffers through the compressor, clipper and stereo limiter kernels and compares
// the result with a model worked out in the test: a separate sp_compressor per channel, the
// clipper's sine formula, or a linear mix of two sides. A test builds a Kernel from a factory,
// fills its input, sets parameters with the immediate flag, then renders ranges given as frame
// count and offset. State carries over between renders of one Kernel, so the order of sets,
// renders, stop, start and init matters. Comparison is bit for bit where both sides run the same
// module, and within a tolerance where the formula is evaluated in double.
constexpr double kRate = 44100;
// Ordered comparisons with NaN are false, so a limit check built from < and > can let it through.
// It is therefore tried apart from the infinities, which do have a nearest limit.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using kernel_rig_support::Factory;
using kernel_rig_support::Kernel;
using kernel_rig_support::KernelCase;
using kernel_rig_support::noise;
using kernel_rig_support::sine;
using kernel_rig_support::Spec;
using Signals = std::vector<std::vector<float>>;

// An empty list counts as finite, so a true result says something only after a render into
// existing channels.
bool allFinite(const Signals& channels) {
    for (const auto& channel : channels) {
        for (float v : channel) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

/// The mean |input − output| over every channel and frame of [from, from + frames).
double meanDifference(const Signals& in, const Signals& out, std::size_t from, std::size_t frames) {
    // Summing in double keeps the rounding of thousands of small terms far below the relative 1e-5
    // that the callers allow.
    double sum = 0;
    for (std::size_t c = 0; c < in.size(); ++c) {
        // There is no bounds check: out needs at least as many channels as in, and each channel at
        // least from + frames samples.
        for (std::size_t k = from; k < from + frames; ++k) sum += std::abs(double(in[c][k]) - double(out[c][k]));
    }
    // Two channels of 1024 frames divide by 2048. With no channel or no frame this would be 0/0, a
    // NaN.
    return sum / double(frames * in.size());
}

/// One channel through an sp_compressor of its own, in a context of its own, sample by sample.
std::vector<float> compressed(const std::vector<float>& in, float ratio, float threshold, float attack, float release) {
    sp_data* sp = nullptr;
    sp_create(&sp);
    // The rate goes into the context before sp_compressor_init receives it, so that the module is
    // set up for 44100 Hz.
    sp->sampleRate = static_cast<int>(kRate);
    sp_compressor* m = nullptr;
    sp_compressor_create(&m);
    // The four values are written after init, so that init cannot replace them, and before the
    // first sample, so that no sample is computed with the defaults.
    sp_compressor_init(sp, m);
    *m->ratio = ratio;
    *m->threshold = threshold;
    *m->attack = attack;
    *m->release = release;
    std::vector<float> out(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        // The module takes a non-const pointer and in is const, so each sample is handed over as a
        // copy.
        float x = in[k];
        sp_compressor_compute(sp, m, &x, &out[k]);
    }
    // The module goes before the context it was set up with.
    sp_compressor_destroy(&m);
    sp_destroy(&sp);
    return out;
}

/// The clipper's curve: ±limit at or beyond it, sin(x·π / (2·limit))·limit inside.
float clipped(float x, float limit) {
    // With limit 0 every number meets this test or the next one, so the division by 2·limit is not
    // reached.
    if (x >= limit) return limit;
    if (x <= -limit) return -limit;
    // Evaluated in double and narrowed once. At x = limit the angle is π/2 and the result is
    // limit, so the curve joins the flat parts without a step; with limit 1 an input of 0.5 gives
    // sin(π/4) = 0.7071, louder than it came in.
    return static_cast<float>(std::sin(double(x) * std::numbers::pi / (2.0 * limit)) * limit);
}


TEST(DynamicsKernel, DefaultsLimitsAndTheRampDurationAddress) {
    // Each row lists default, lower and upper limit by address. The number of rows is then the
    // address of the ramp duration: 4 for the compressor, 1 for the clipper.
    const KernelCase cases[] = {
        {"compressor", createDynamicRangeCompressorDSP, {{1, 0.01f, 100}, {0, -100, 0}, {0.1f, 0, 1}, {0.1f, 0, 1}}},
        {"clipper", createClipperDSP, {{1, 0, 1}}},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Kernel k(c.factory, 2, 8);
        const std::uint64_t count = c.specs.size();
        for (std::uint64_t a = 0; a < count; ++a) {
            const Spec& s = c.specs[a];
            EXPECT_EQ(k.dsp->getParameter(a), s.defaultValue) << a;
            // Seven beyond a limit is out of range in every row: the threshold is set to -107 and
            // reads -100, then to 7 and reads 0.
            k.dsp->setParameter(a, s.lower - 7, true);
            EXPECT_EQ(k.dsp->getParameter(a), s.lower) << a;
            k.dsp->setParameter(a, s.upper + 7, true);
            EXPECT_EQ(k.dsp->getParameter(a), s.upper) << a;
            // The value stands at its upper limit here. For ratio, attack and release that differs
            // from the default, so a kernel answering NaN with the default would be caught.
            k.dsp->setParameter(a, kNaN, true);
            EXPECT_EQ(k.dsp->getParameter(a), s.upper) << a << ": NaN keeps the value";
            k.dsp->setParameter(a, -kInf, true);
            EXPECT_EQ(k.dsp->getParameter(a), s.lower) << a;
        }
        k.dsp->setParameter(count, 2.5f, false);
        EXPECT_EQ(k.dsp->getParameter(count), 2) << "ramp duration in whole seconds";
    }

    // The compressor's address 5 is read only; the limiter stores its amount as given.
    Kernel compressor(createDynamicRangeCompressorDSP, 2, 8);
    compressor.dsp->setParameter(TWDynamicRangeCompressorParameterCompressionAmount, 3, true);
    EXPECT_EQ(compressor.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), 0);
    // 6 is one past the last compressor address, and an unknown address reads 0.
    EXPECT_EQ(compressor.dsp->getParameter(6), 0);

    Kernel limiter(createStereoFieldLimiterDSP, 2, 8);
    EXPECT_EQ(limiter.dsp->getParameter(TWStereoFieldLimiterParameterAmount), 1);
    EXPECT_TRUE(limiter.dsp->isSetUp());
    // 5 and -3 read back unchanged, so no range is applied to the amount. 0.25 comes last because
    // the loop below expects to find it kept.
    for (const float amount : {5.0f, -3.0f, 0.25f}) {
        limiter.dsp->setParameter(TWStereoFieldLimiterParameterAmount, amount, true);
        EXPECT_EQ(limiter.dsp->getParameter(TWStereoFieldLimiterParameterAmount), amount);
    }
    for (const float hostile : {kNaN, kInf, -kInf}) {
        limiter.dsp->setParameter(TWStereoFieldLimiterParameterAmount, hostile, true);
        EXPECT_EQ(limiter.dsp->getParameter(TWStereoFieldLimiterParameterAmount), 0.25f) << hostile;
    }
    // 3.5 reading as 3 shows that the fraction is cut off; rounding to nearest would give 4.
    limiter.dsp->setParameter(TWStereoFieldLimiterParameterRampDuration, 3.5f, false);
    EXPECT_EQ(limiter.dsp->getParameter(TWStereoFieldLimiterParameterRampDuration), 3) << "in whole seconds";
}

TEST(DynamicsKernel, CompressorRunsEveryChannelThroughItsOwnInstance) {
    // Three different channels at fixed values (no ramp): each must match a module of its own fed
    // with that channel alone. A kernel sharing one instance among channels 1 and 2 mixes their
    // envelope followers and differs.
    constexpr std::uint32_t frames = 4000;
    // These must lie inside the kernel's limits (ratio 0.01 to 100, threshold -100 to 0, durations
    // 0 to 1). The kernel limits what it is given and compressed() does not, so a value outside
    // would make the two differ.
    const float ratio = 6, threshold = -24, attack = 0.002f, release = 0.05f;
    const Signals input = {noise(frames, 1), noise(frames, 2, 0.2f), sine(300, frames, 0.8)};
    Kernel k(createDynamicRangeCompressorDSP, 3, frames);
    for (std::uint32_t c = 0; c < 3; ++c) k.fill(c, input[c]);
    k.dsp->setParameter(TWDynamicRangeCompressorParameterRatio, ratio, true);
    k.dsp->setParameter(TWDynamicRangeCompressorParameterThreshold, threshold, true);
    k.dsp->setParameter(TWDynamicRangeCompressorParameterAttackDuration, attack, true);
    k.dsp->setParameter(TWDynamicRangeCompressorParameterReleaseDuration, release, true);
    // The buffer is cut at frame 1000 while the reference runs straight through, so an envelope
    // that restarted with each call would break the equality below.
    k.render(1000);
    k.render(frames - 1000, 1000);
    for (std::uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NE(k.out.samples[c], input[c]) << "it compresses";
        // Exact equality is possible because the kernel and the reference run the same
        // single-precision module with the same values.
        EXPECT_EQ(k.out.samples[c], compressed(input[c], ratio, threshold, attack, release));
    }
}

TEST(DynamicsKernel, CompressionAmountIsTheMeanDifferenceOfTheLastCall) {
    constexpr std::uint32_t frames = 2048;
    Kernel k(createDynamicRangeCompressorDSP, 2, frames);
    EXPECT_EQ(k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), 0) << "after init";
    k.fill(0, sine(440, frames, 0.95));
    k.fill(1, noise(frames, 5));
    k.dsp->setParameter(TWDynamicRangeCompressorParameterRatio, 4, true);
    k.dsp->setParameter(TWDynamicRangeCompressorParameterThreshold, -20, true);
    k.dsp->setParameter(TWDynamicRangeCompressorParameterAttackDuration, 0.001f, true);

    // Two calls over halves of the buffer: each reports its own half only.
    k.render(1024);
    const double first = meanDifference(k.in.samples, k.out.samples, 0, 1024);
    // Makes sure there is something to measure. The tolerance of the next check is relative, so it
    // would shrink to nothing if the compressor passed its input.
    EXPECT_GT(first, 0.01);
    EXPECT_NEAR(k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), first, first * 1e-5);
    k.render(1024, 1024);
    const double second = meanDifference(k.in.samples, k.out.samples, 1024, 1024);
    // The halves must differ, or an amount left over from the first call would pass the check of
    // the second.
    EXPECT_NE(first, second);
    EXPECT_NEAR(k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), second, second * 1e-5);

    // In place (the output list is the input's memory) the amount is the same as apart.
    Kernel apart(createDynamicRangeCompressorDSP, 2, frames);
    Kernel inPlace(createDynamicRangeCompressorDSP, 2, frames);
    for (Kernel* each : {&apart, &inPlace}) {
        each->fill(0, noise(frames, 8));
        each->fill(1, noise(frames, 9));
        each->dsp->setParameter(TWDynamicRangeCompressorParameterRatio, 4, true);
        each->dsp->setParameter(TWDynamicRangeCompressorParameterThreshold, -20, true);
    }
    // Input and output now share memory, so the kernel has to take each difference before it
    // overwrites the sample; measured afterwards, the amount would be 0.
    inPlace.dsp->setBuffers(&inPlace.in.list, &inPlace.in.list);
    apart.render(frames);
    inPlace.render(frames);
    // The in-place result lands in the input's samples, hence the comparison of in with the other
    // kernel's out.
    EXPECT_EQ(inPlace.in.samples, apart.out.samples);
    EXPECT_GT(apart.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), 0);
    EXPECT_EQ(inPlace.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount),
              apart.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount));

    // Stopped: the input is copied and the amount is 0; started again it measures again.
    k.dsp->stop();
    k.render(frames);
    EXPECT_EQ(k.out.samples, k.in.samples);
    EXPECT_EQ(k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), 0);
    k.dsp->start();
    // A short render is enough to replace the 0 left by the stopped call, and its non-zero amount
    // is what the following init has to clear.
    k.render(256);
    EXPECT_GT(k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), 0);
    // A new init starts from 0.
    k.dsp->init(2, kRate);
    EXPECT_EQ(k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount), 0);
}

TEST(DynamicsKernel, ClipperFollowsItsCurveOnEveryChannel) {
    constexpr std::uint32_t frames = 512;
    struct Case {
        float set;
        float limit; // the limit in force
    };
    // 1.5 is above the upper limit of 1, so the curve in force is the one for 1.
    const Case cases[] = {{1, 1}, {0.5f, 0.5f}, {1.5f, 1}, {0.2f, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        Kernel k(createClipperDSP, 3, frames);
        const Signals input = {sine(200, frames, 2), sine(331, frames, 0.3), noise(frames, 4, 1.2f)};
        for (std::uint32_t ch = 0; ch < 3; ++ch) k.fill(ch, input[ch]);
        k.dsp->setParameter(TWClipperParameterLimit, c.set, true);
        k.render(frames);
        for (std::uint32_t ch = 0; ch < 3; ++ch) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                ASSERT_NEAR(k.out.samples[ch][i], clipped(input[ch][i], c.limit), 1e-6) << ch << " " << i;
                // The check above would accept an output up to 1e-6 beyond the limit; this one
                // accepts none.
                ASSERT_LE(std::abs(k.out.samples[ch][i]), c.limit);
            }
        }
    }
    // A worked value: limit 0.5 takes 0.25 to sin(π/4)·0.5.
    Kernel k(createClipperDSP, 1, 8);
    // Assigning as many values as the vector holds keeps its storage, so the kernel's buffer list
    // still points at it.
    k.in.samples[0].assign(8, 0.25f);
    k.dsp->setParameter(TWClipperParameterLimit, 0.5f, true);
    k.render(8);
    EXPECT_NEAR(k.out.samples[0][7], 0.35355339f, 1e-6);
    // Limit 0 silences without dividing by zero.
    k.dsp->setParameter(TWClipperParameterLimit, 0, true);
    // Zero and 1e-30 lie on and right beside the limit of 0, where a quotient of x and the limit
    // would be 0/0 or infinite.
    k.in.samples[0] = {0.5f, -0.5f, 0, 1e-30f, -1, 3, 0.1f, 0};
    k.render(8);
    // A negative zero also compares equal to 0, so the sign of the silent output is left open.
    for (float v : k.out.samples[0]) EXPECT_EQ(v, 0);
}

TEST(DynamicsKernel, LimiterMixesTheTwoSidesByTheAmount) {
    constexpr std::uint32_t frames = 64;
    const std::vector<float> left = noise(frames, 11);
    const std::vector<float> right = noise(frames, 12);
    // Amount 0 keeps the sides, 1 gives both their mean and 2 swaps them. As the amount has no
    // limits, -1 is valid too and gives 1.5·l − 0.5·r, which pushes the sides apart.
    for (const double a : {0.0, 1.0, 0.5, 0.2, 2.0, -1.0}) {
        SCOPED_TRACE(a);
        Kernel k(createStereoFieldLimiterDSP, 2, frames);
        k.fill(0, left);
        k.fill(1, right);
        k.dsp->setParameter(TWStereoFieldLimiterParameterAmount, static_cast<float>(a), true);
        k.render(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double l = left[i], r = right[i];
            ASSERT_NEAR(k.out.samples[0][i], l * (1 - a / 2) + r * a / 2, 1e-6) << i;
            ASSERT_NEAR(k.out.samples[1][i], r * (1 - a / 2) + l * a / 2, 1e-6) << i;
        }
        if (a == 0) {
            EXPECT_EQ(k.out.samples[0], left);
            EXPECT_EQ(k.out.samples[1], right);
        }
        if (a == 1) {
            // At amount 1 both sides are the same half-and-half sum, so they are compared without
            // a tolerance.
            EXPECT_EQ(k.out.samples[0], k.out.samples[1]);
        }
        if (a == 0.5) {
            // Written with plain numbers, so the weights at 0.5 are also checked apart from the
            // formula in the loop.
            EXPECT_NEAR(k.out.samples[0][3], 0.75 * left[3] + 0.25 * right[3], 1e-6);
        }
    }
}

TEST(DynamicsKernel, LimiterPassesWhatItCannotMix) {
    constexpr std::uint32_t frames = 32;
    const std::vector<float> a = noise(frames, 21), b = noise(frames, 22), c = noise(frames, 23);

    // Stopped: output equals input.
    {
        Kernel k(createStereoFieldLimiterDSP, 2, frames);
        k.fill(0, a);
        k.fill(1, b);
        // The amount is still the default 1, which would mix the sides, so equal output shows that
        // the kernel is not mixing.
        k.dsp->stop();
        k.render(frames);
        EXPECT_EQ(k.out.samples[0], a);
        EXPECT_EQ(k.out.samples[1], b);
    }
    // A one-buffer list rendered in place: the channel passes and the memory after it (where a
    // second buffer would be) is not touched.
    {
        // The 7s mark the second half of the block, so that a write past the first 32 frames shows
        // up.
        std::vector<float> memory(2 * frames, 7.0f);
        std::copy(a.begin(), a.end(), memory.begin());
        platform::AudioBufferList list;
        list.numberBuffers = 1;
        list.buffers[0] = {1, frames * 4, memory.data()};
        // The entry beyond numberBuffers still points at real memory. A kernel that ignored the
        // count would change the 7s there and fail the check, not write to an arbitrary address.
        list.buffers[1] = {1, frames * 4, memory.data() + frames};
        const std::unique_ptr<TWDSPBase> dsp(createStereoFieldLimiterDSP(1, kRate));
        dsp->setBuffers(&list, &list);
        dsp->setParameter(TWStereoFieldLimiterParameterAmount, 1, true);
        {
            // The braces end the guard right after process, before the checks run.
            const kxtest::RenderThread rendering;
            dsp->process(frames, 0);
        }
        EXPECT_TRUE(std::equal(a.begin(), a.end(), memory.begin()));
        EXPECT_TRUE(std::all_of(memory.begin() + frames, memory.end(), [](float v) { return v == 7.0f; }));
    }
    // Three channels: the third passes unchanged while the first two are mixed.
    {
        Kernel k(createStereoFieldLimiterDSP, 3, frames);
        k.fill(0, a);
        k.fill(1, b);
        k.fill(2, c);
        // No amount is set, so the default 1 applies and both of the first two channels become (a
        // + b) / 2.
        k.render(frames);
        EXPECT_EQ(k.out.samples[2], c);
        EXPECT_NEAR(k.out.samples[0][5], (a[5] + b[5]) / 2, 1e-6);
    }
}

TEST(DynamicsKernel, LimiterRampsTheAmountSteppedEveryEightFrames) {
    // Left 1, right 0: the left output is 1 − a/2, so it shows the ramp's value frame by frame.
    constexpr std::uint32_t frames = 256;
    Kernel k(createStereoFieldLimiterDSP, 2, frames);
    k.in.samples[0].assign(frames, 1.0f);
    // The default amount is 1, the target of the ramp, so it is first put to 0 at once. The
    // duration must also be set before the ramp starts. 128 frames in steps of 8 make about 16
    // steps, each lowering the left output by 1/32.
    k.dsp->setParameter(TWStereoFieldLimiterParameterAmount, 0, true);
    k.dsp->setParameter(TWStereoFieldLimiterParameterRampDuration, static_cast<float>(128 / kRate), false);
    k.dsp->setParameter(TWStereoFieldLimiterParameterAmount, 1, false);
    k.render(frames);
    const auto& out = k.out.samples[0];
    // The tolerance is smaller than one step of 1/32, so the first frame must still have amount 0.
    EXPECT_NEAR(out[0], 1.0f, 0.02f) << "starts at amount 0";
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (i % 8 != 0) {
            ASSERT_EQ(out[i], out[i - 1]) << i << ": no change between steps";
        }
        if (i > 0) {
            ASSERT_LE(out[i], out[i - 1]) << i;
        }
    }
    // Halfway through the 128 frames the amount is near 0.5 and the output near 0.75; the bounds
    // leave room for a few steps either way.
    EXPECT_LT(out[64], 0.9f);
    EXPECT_GT(out[64], 0.6f);
    EXPECT_FLOAT_EQ(out[frames - 1], 0.5f) << "ends at amount 1";
}

TEST(DynamicsKernel, HostileValuesNeverReachTheAudio) {
    constexpr std::uint32_t frames = 2048;
    const Factory factories[] = {createDynamicRangeCompressorDSP, createClipperDSP, createStereoFieldLimiterDSP};
    for (const Factory factory : factories) {
        for (const float extreme : {-1e30f, 1e30f}) {
            SCOPED_TRACE(extreme);
            Kernel k(factory, 2, frames);
            k.fill(0, noise(frames, 31));
            k.fill(1, noise(frames, 32));
            k.in.samples[0][100] = kNaN;
            k.in.samples[1][200] = 1e30f;
            k.in.samples[0][300] = -kInf;
            k.in.samples[1][400] = std::numeric_limits<float>::max();
            k.dsp->setParameter(4, kNaN, false);
            // Addresses 0 to 3 are the compressor's four values. For the clipper and the limiter,
            // address 1 is the ramp duration, so that receives the extreme as well.
            for (std::uint64_t a = 0; a < 4; ++a) k.dsp->setParameter(a, extreme, true);
            k.render(frames);
            EXPECT_TRUE(allFinite(k.out.samples));
            k.dsp->setParameter(1, 1e30f, false); // the limiter's ramp duration
            k.dsp->setParameter(4, 1e30f, false); // the compressor's
            // Address 0 is set first, while the duration at address 1 is still 1e30 for the
            // clipper and the limiter; the next pass replaces that duration with -extreme.
            for (std::uint64_t a = 0; a < 4; ++a) k.dsp->setParameter(a, -extreme, false);
            k.render(frames);
            EXPECT_TRUE(allFinite(k.out.samples));
            // The input still holds NaN and an infinity, so a plain mean of |input − output| would
            // not be finite. The other two kernels have no such address and must return a finite
            // number too.
            const float amount = k.dsp->getParameter(TWDynamicRangeCompressorParameterCompressionAmount);
            EXPECT_TRUE(std::isfinite(amount));
        }
    }
    // Odd formats: no channel, a rate of 0 or NaN, no buffers at all.
    for (const Factory factory : factories) {
        // Besides zero, negative and NaN rates, 1e12 is tried because it does not fit a 32-bit
        // int.
        for (const double rate : {0.0, -1.0, double(kNaN), 1e12}) {
            const std::unique_ptr<TWDSPBase> dsp(factory(2, rate));
            kxtest::Channels in(2, 64, 0.5f), out(2, 64);
            dsp->setBuffers(&in.list, &out.list);
            // Declared after the kernel and the buffers, so it is destroyed first and they are
            // freed outside the guard.
            const kxtest::RenderThread rendering;
            dsp->process(64, 0);
            for (const auto& channel : out.samples)
                for (float v : channel) ASSERT_TRUE(std::isfinite(v));
        }
        // With no channels and null lists there is no output to look at; the test is that process
        // returns.
        const std::unique_ptr<TWDSPBase> dsp(factory(0, kRate));
        dsp->setBuffers(nullptr, nullptr);
        const kxtest::RenderThread rendering;
        dsp->process(64, 0);
    }
}

} // namespace dynamics_kernel_test
