// The chorus and flanger kernels at 44100 Hz: initialised by the unit's allocation, not the
// factory; the delays held at depth 0 against the interpolation formula; the dry/wet sense;
// "chorusMode"; the feedback wobble; a mono output list; hostile parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace modulated_delay_kernel_test {

using Factory = TWDSPBase* (*)(int, double);
using Signals = std::vector<std::vector<float>>;

constexpr double kRate = 44100;

/// A kernel from its factory, initialised as the unit's allocation does, rendering whole signals
/// in host buffers of `block` frames, in sample-time order.
struct Rig {
    // Passing false leaves the kernel just as its factory made it, for tests of the uninitialised
    // state or of an init at another rate.
    explicit Rig(Factory factory, bool initialise = true) : dsp(factory(2, kRate)) {
        if (initialise) dsp->init(2, kRate);
    }
    // The cast relies on the factory being the chorus or the flanger one, as both make a
    // TWModulatedDelayDSP.
    TWModulatedDelayDSP& kernel() const { return *static_cast<TWModulatedDelayDSP*>(dsp.get()); }

    /// As many output buffers as `outputs` (every sample starts out as 7 so that writes show).
    Signals render(const Signals& input, std::uint32_t outputs = 2) {
        // The first channel sets the length, so every other input channel must be at least as
        // long.
        const std::size_t frames = input[0].size();
        Signals output(outputs, std::vector<float>(frames));
        kxtest::Channels in(static_cast<std::uint32_t>(input.size()), block);
        kxtest::Channels out(outputs, block, 7.0f);
        dsp->setBuffers(&in.list, &out.list);
        // The last block may be short: 600 frames in blocks of 256 are rendered as 256, 256 and
        // 88.
        for (std::size_t start = 0; start < frames; start += block) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - start));
            for (std::size_t c = 0; c < input.size(); ++c)
                std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(start), n, in.samples[c].begin());
            // Refilled before every block; otherwise a frame the kernel failed to write would show
            // the previous block's sample and could pass unnoticed.
            for (auto& channel : out.samples) std::fill(channel.begin(), channel.end(), 7.0f);
            const platform::AudioTimeStamp stamp = kxtest::stampAt(sampleTime);
            {
                // The guard lives for the kernel call alone, which keeps the copying and the
                // vectors of the test outside it.
                const kxtest::RenderThread rendering;
                dsp->processWithEvents(&stamp, n, nullptr);
            }
            // The time lives in the rig, not in this call, so a second render carries on where the
            // first ended, along with the kernel's lines and oscillator.
            sampleTime += n;
            for (std::size_t c = 0; c < outputs; ++c)
                std::copy_n(out.samples[c].begin(), n, output[c].begin() + static_cast<std::ptrdiff_t>(start));
        }
        return output;
    }

    std::unique_ptr<TWDSPBase> dsp;
    // Host block length; a test that inspects the kernel between chunks lowers it to 8.
    std::uint32_t block = 256;
    double sampleTime = 0;
};

std::vector<float> impulse(std::size_t frames) {
    // Needs at least one frame, as the first sample is written without a check.
    std::vector<float> v(frames, 0.0f);
    v[0] = 1;
    return v;
}

std::vector<float> noiseSignal(std::size_t frames, unsigned seed) {
    // The same seed gives the same samples in every run, so separate renders of one signal can be
    // compared for exact equality.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// The samples an impulse gives through a line read d samples behind (d > 1): 1 − δ at floor(d),
/// δ one later.
std::vector<double> impulseThroughDelay(std::size_t frames, double d) {
    // A delay of 606.77 puts about 0.23 at frame 606 and 0.77 at 607. The caller must ask for more
    // than floor(d) + 1 frames, because both places are written unchecked.
    std::vector<double> expected(frames, 0.0);
    const auto k = static_cast<std::size_t>(std::floor(d));
    expected[k] = 1 - (d - double(k));
    expected[k + 1] = d - double(k);
    return expected;
}

// Lets a whole audio unit run on a kernel from a given factory, so that allocation and rendering
// are tested through the unit's own path.
class FactoryUnit : public TWAudioUnitBase {
public:
    FactoryUnit(const platform::ComponentDescription& description, std::uint32_t options, Factory factory)
        : TWAudioUnitBase(description, options), factory_(factory) {}
    TWDSPBase* initDSP(double rate, std::uint32_t channels) override {
        // The two signatures take their arguments in opposite order: the unit gives rate then
        // channels, the factory wants channels then rate.
        return factory_(static_cast<int>(channels), rate);
    }

private:
    Factory factory_;
};

// The audio format is a setting shared by the whole program, so the fixture sets 44100 Hz stereo
// before each test and puts the default back afterwards, even when a test has failed.
class ModulatedDelayUnit : public testing::Test {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }
};


TEST(ModulatedDelayKernel, FactoriesLeaveTheKernelUninitialisedAndItPassesItsInput) {
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        Rig rig(factory, false);
        // The factory was given 44100, yet the kernel reports 0 until init runs; the table and the
        // delay lines are missing as well.
        EXPECT_EQ(rig.dsp->sampleRate, 0);
        EXPECT_EQ(rig.kernel().parts->modOscillator.waveTable.size, 0);
        EXPECT_EQ(rig.kernel().parts->delayLineL.buffer, nullptr);
        rig.dsp->setParameter(TWModulatedDelayParameterRampDuration, 1, false);
        EXPECT_EQ(rig.dsp->getParameter(TWModulatedDelayParameterRampDuration), 0) << "no whole seconds at rate 0";
        // A fully wet mix is chosen on purpose: with no delay lines to read, the output must still
        // equal the input sample for sample.
        rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 1, true);
        const Signals in = {noiseSignal(600, 1), noiseSignal(600, 2)};
        EXPECT_EQ(rig.render(in), in);
    }
}

TEST(ModulatedDelayKernel, InitSetsTheModeBoundsTableAndLines) {
    struct Case {
        Factory factory;
        TWModulatedDelayType type;
        float minMs, maxMs, tableLow, tableHigh;
        std::int32_t capacity;
        float mix;
    };
    // The capacity is the longest delay in whole samples: 24 ms at 44100 Hz is 1058.4, cut to
    // 1058, and 10 ms is 441.
    const Case cases[] = {{createChorusDSP, TWModulatedDelayTypeChorus, 3.518f, 24, -1, 1, 1058, 0.25f},
                          {createFlangerDSP, TWModulatedDelayTypeFlanger, 0.01f, 10, -0.5f, 0.5f, 441, 0.5f}};
    for (const Case& c : cases) {
        Rig rig(c.factory);
        TWModulatedDelayDSP& k = rig.kernel();
        EXPECT_EQ(k.effectType, c.type);
        EXPECT_EQ(k.minDelayMs, c.minMs);
        EXPECT_EQ(k.maxDelayMs, c.maxMs);
        // For the chorus this gives a centre of 13.759 ms and a range of 10.241 either side; for
        // the flanger 5.005 and 4.995.
        EXPECT_EQ(k.midDelayMs, (c.minMs + c.maxMs) / 2);
        EXPECT_EQ(k.delayRangeMs, (c.maxMs - c.minMs) / 2);
        const auto& table = k.parts->modOscillator.waveTable;
        ASSERT_EQ(table.size, 256);
        // The lowest entry has to match exactly, while the highest may be off by rounding.
        EXPECT_EQ(*std::min_element(table.pWaveTable, table.pWaveTable + 256), c.tableLow);
        EXPECT_NEAR(*std::max_element(table.pWaveTable, table.pWaveTable + 256), c.tableHigh, 1e-6);
        EXPECT_EQ(k.parts->delayLineL.capacity, c.capacity);
        EXPECT_EQ(k.parts->delayLineR.capacity, c.capacity);
        EXPECT_EQ(k.getParameter(TWModulatedDelayParameterFrequency), 1);
        EXPECT_EQ(k.getParameter(TWModulatedDelayParameterDepth), 0);
        EXPECT_EQ(k.getParameter(TWModulatedDelayParameterFeedback), 0);
        EXPECT_EQ(k.getParameter(TWModulatedDelayParameterDryWetMix), c.mix);
        EXPECT_EQ(k.getParameter(TWModulatedDelayParameterChorusMode), 0);
    }
}

// Depth 0: the chorus holds (3.518 + 24) / 2 = 13.759 ms, 606.77 samples; a wet-only impulse
// comes out split over the two samples around it, on both sides.
TEST(ModulatedDelayKernel, ChorusAtDepthZeroHoldsItsCentreDelay) {
    Rig rig(createChorusDSP);
    rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 1, true);
    // The oscillator runs at 3 Hz during this test, but at depth 0 its sweep is multiplied by zero
    // and the delay must stand still.
    rig.dsp->setParameter(TWModulatedDelayParameterFrequency, 3, true);
    const auto out = rig.render({impulse(2000), impulse(2000)});
    const std::vector<double> expected = impulseThroughDelay(2000, kRate * 13.759 / 1000);
    for (std::size_t n = 0; n < 2000; ++n) {
        ASSERT_NEAR(out[0][n], expected[n], 1e-4) << n;
        ASSERT_NEAR(out[1][n], expected[n], 1e-4) << n;
    }
}

// Depth 0: the flanger holds 0.01 ms, 0.441 samples, below one sample: the newest sample blends
// with the oldest of its 441, so the impulse comes out as 0.441 at frame 1 and 0.559 at 441.
TEST(ModulatedDelayKernel, FlangerAtDepthZeroBlendsTheNewestAndOldestSample) {
    Rig rig(createFlangerDSP);
    rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 1, true);
    const auto out = rig.render({impulse(1000), impulse(1000)});
    for (std::size_t n = 0; n < 1000; ++n) {
        const double expected = n == 1 ? 0.441 : n == 441 ? 0.559 : 0;
        ASSERT_NEAR(out[0][n], expected, 1e-4) << n;
        ASSERT_NEAR(out[1][n], expected, 1e-4) << n;
    }
}

// The delayed share is the parameter: 0 passes the input unchanged (the stereo delay's sense is
// the opposite).
TEST(ModulatedDelayKernel, DryWetMixZeroPassesTheInputUnchanged) {
    const Signals in = {noiseSignal(5000, 3), noiseSignal(5000, 4)};
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        Rig rig(factory);
        // Depth, feedback and frequency are all set to working values, so the lines carry a
        // moving, repeating signal. Exact equality then shows that a mix of 0 lets none of it into
        // the output.
        rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 0, true);
        rig.dsp->setParameter(TWModulatedDelayParameterDepth, 0.8f, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFeedback, 0.5f, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFrequency, 4, true);
        EXPECT_EQ(rig.render(in), in);
    }
}

// The sweep at depth d: chorus 13.759 + 10.241·d·m, flanger 0.01 + 4.995·d·(m + 1) ms, where
// m reads a 256-entry table (one sine cycle; one triangle cycle, −0.5 … 0.5) linearly at a float
// phase stepped by f / sr each frame, the right side a quarter cycle ahead. With feedback 0 and a
// wet-only output an input ramp x[n] = n reads back as n − delay: the delay is measured directly.
TEST(ModulatedDelayKernel, SweepFollowsTheTableAQuarterCycleApartOnTheRight) {
    constexpr std::size_t frames = 4000;
    constexpr int tableLength = 256;
    std::vector<float> ramp(frames);
    // Whole numbers up to 3999 are exact in a float, and linear interpolation on a straight line
    // adds no error of its own, so even a fractional delay can be read back.
    for (std::size_t n = 0; n < frames; ++n) ramp[n] = static_cast<float>(n);
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        const bool flanger = factory == createFlangerDSP;
        // The flanger's triangle starts at -0.5 for entry 0, peaks at 0.5 for entry 128 and falls
        // back; the chorus entry is a plain sine.
        const auto entry = [flanger](int i) {
            const double x = double(i) / tableLength;
            return flanger ? 0.5 - 2 * std::fabs(x - 0.5) : std::sin(2 * std::numbers::pi * x);
        };
        const auto shape = [&](double phase) {
            // Wraps the quarter-cycle lead as well: phase 0.9 on the left becomes 1.15 and then
            // 0.15 on the right.
            phase -= std::floor(phase);
            const double x = phase * tableLength;
            const int i = static_cast<int>(x);
            // The modulo joins entry 255 to entry 0, so the last stretch of the cycle is
            // interpolated instead of reading past the table.
            return (1 - (x - i)) * entry(i) + (x - i) * entry((i + 1) % tableLength);
        };
        Rig rig(factory);
        rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 1, true);
        rig.dsp->setParameter(TWModulatedDelayParameterDepth, 0.5f, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFrequency, 20, true);
        const auto out = rig.render({ramp, ramp});
        // Step and phase stay in float so that they gather the same rounding as a float phase in
        // the kernel; a double would slowly drift away from it.
        const auto step = static_cast<float>(20 / kRate);
        float phase = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            // The first 1100 frames are left out because the line must be filled first. At depth
            // 0.5 the chorus reaches 13.759 + 5.1205 = 18.88 ms, about 833 samples, and until then
            // the read would still find silence. The 2900 frames left hold more than one full
            // sweep, which takes 2205 frames at 20 Hz.
            for (int side = 0; side < 2 && n >= 1100; ++side) {
                const double m = shape(double(phase) + (side ? 0.25 : 0));
                const double ms = flanger ? 0.01 + 4.995 * 0.5 * (m + 1) : 13.759 + 10.241 * 0.5 * m;
                // The input at frame n is n itself, so an output of n - delay gives the delay by
                // subtraction, in samples.
                const double delay = double(n) - out[static_cast<std::size_t>(side)][n];
                ASSERT_NEAR(delay, kRate * ms / 1000, 0.01) << (flanger ? "flanger " : "chorus ") << side << " " << n;
            }
            // Advanced after both sides are checked: frame 0 uses phase 0, and both sides of a
            // frame use the same phase.
            phase += step;
            phase -= std::floor(phase);
        }
    }
}

TEST(ModulatedDelayKernel, ChorusModesOneToThreeAlikeAndAllOthersAlike) {
    const float nan = std::nanf("");
    const Signals in = {noiseSignal(6000, 5), noiseSignal(6000, 6)};
    // Each mode gets a new rig, so all renders start from the same empty lines and phase and can
    // be compared exactly.
    auto renderMode = [&](float mode) {
        Rig rig(createChorusDSP);
        // Feedback must not be 0 here: the mode acts through the wobble that multiplies the
        // feedback, and without feedback all modes would sound the same.
        rig.dsp->setParameter(TWModulatedDelayParameterFeedback, 0.7f, true);
        rig.dsp->setParameter(TWModulatedDelayParameterDepth, 0.5f, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFrequency, 30, true);
        rig.dsp->setParameter(TWModulatedDelayParameterChorusMode, mode, false);
        return rig.render(in);
    };
    const Signals offset = renderMode(1);
    const Signals plain = renderMode(0);
    EXPECT_EQ(offset[0], plain[0]) << "the offset moves only the right line's wobble";
    EXPECT_NE(offset[1], plain[1]);
    // Fractions are cut before the mode is judged: 1.5 counts as 1 and 3.99 as 3, whereas 0.99
    // below counts as 0 and falls outside the range.
    for (const float mode : {2.0f, 3.0f, 1.5f, 3.99f}) EXPECT_EQ(renderMode(mode), offset) << mode;
    for (const float mode : {4.0f, -1.0f, 0.99f, 7.0f, nan, 1e30f, -1e30f, 3e9f, -2147483648.0f})
        EXPECT_EQ(renderMode(mode), plain) << mode;

    struct Case {
        float value;
        float stored;
    };
    // Values are cut toward zero, so -1.5 is stored as -1. 2147483520 is the largest float below
    // 2^31 and -2147483648 is the lowest 32-bit integer, so both are kept; 2147483648 no longer
    // fits and is stored as 0, like NaN.
    const Case cases[] = {{2.7f, 2}, {-1.5f, -1}, {nan, 0}, {1e30f, 0}, {-1e30f, 0}, {2147483520.0f, 2147483520.0f},
                          {-2147483648.0f, -2147483648.0f}, {2147483648.0f, 0}};
    // One rig takes all the values in turn. NaN follows a stored -1, so reading 0 shows that it
    // replaces the mode instead of leaving the old one. The mode also reads back without a render
    // in between.
    Rig rig(createChorusDSP);
    for (const Case& c : cases) {
        rig.dsp->setParameter(TWModulatedDelayParameterChorusMode, c.value, false);
        EXPECT_EQ(rig.dsp->getParameter(TWModulatedDelayParameterChorusMode), c.stored) << c.value;
    }
}

// Each line's feedback is fb · (1 + 0.05 · sin(2π·f·t / sr)) at the chunk's first frame t, the
// right one at t + 0.2 in chorus modes 1 … 3: with feedback 1 the loop gain swings 0.95 … 1.05.
TEST(ModulatedDelayKernel, FeedbackOfOneSwingsTheLoopGainByFivePercent) {
    for (const float mode : {0.0f, 2.0f}) {
        Rig rig(createChorusDSP);
        // One render call is now one 8-frame chunk, so the feedback read from the lines afterwards
        // is the value used for exactly that chunk.
        rig.block = 8;
        rig.dsp->setParameter(TWModulatedDelayParameterFeedback, 1, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFrequency, 2, true);
        rig.dsp->setParameter(TWModulatedDelayParameterChorusMode, mode, true);
        const double offset = mode == 2 ? 0.2 : 0;
        // Both start outside the range the gain can reach, so the first reading replaces them.
        double lowest = 2;
        double highest = 0;
        const Signals silence = {std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f)};
        // 22050 frames are half a second, one whole cycle at 2 Hz, which takes the wobble through
        // both its highest and its lowest point.
        for (std::int64_t t = 0; t < 22050; t += 8) {
            rig.render(silence);
            const auto gain = [&](double time) {
                // The angle is narrowed to float before the sine, and the tolerance of 1e-6 leaves
                // room for the rounding that remains.
                return 1 + 0.05 * std::sin(static_cast<float>(2 * std::numbers::pi * 2 * time / kRate));
            };
            const float left = rig.kernel().parts->delayLineL.feedback;
            ASSERT_NEAR(left, gain(double(t)), 1e-6) << t;
            // The tolerance has to stay this small: at 2 Hz a lead of 0.2 frames changes the gain
            // by up to about 0.05 · 0.000057 = 0.0000028, which a looser bound would hide.
            ASSERT_NEAR(rig.kernel().parts->delayLineR.feedback, gain(double(t) + offset), 1e-6) << t;
            lowest = std::min(lowest, double(left));
            highest = std::max(highest, double(left));
        }
        EXPECT_NEAR(lowest, 0.95, 1e-5);
        EXPECT_NEAR(highest, 1.05, 1e-5);
    }
}

// Feedback is heard: at depth 0 each line holds its delay, and a wet-only impulse comes back
// again and again, each pass scaled by the loop gain fb · (1 + 0.05 · sin(2π·f·t / sr)) at the
// first frame t of the 8-frame chunk the pass is written in (t + 0.2 on the right in chorus modes
// 1 … 3). The line reads w[n − a] and w[n − b] weighted: the chorus's 606.77 samples fall between
// 606 and 607; the flanger's 0.441 samples blend the previous sample with the line's oldest (441).
// A negative feedback (the flanger's range reaches −0.95) comes back with each repeat inverted.
TEST(ModulatedDelayKernel, FeedbackRepeatsTheEchoScaledByTheLoopGain) {
    // Long enough for several repeats: the chorus impulse returns near frames 607, 1214, 1820 and
    // 2427, and the flanger's about every 441 frames.
    constexpr std::size_t frames = 2500;
    // The high rate makes the wobble matter. It turns by about 0.58 of a cycle from one 8-frame
    // chunk to the next, and a lead of 0.2 frames turns it by about 0.09 radians, so the right
    // side's gain can differ by about 0.002 at feedback 0.5, well above the tolerance below.
    constexpr float frequency = 3217; // the sweep does not move a delay at depth 0
    struct Case {
        Factory factory;
        float mode;
        // Two read distances with their weights, in no order of size: the flanger lists 441 first,
        // and the count of repeats further down starts from a.
        std::size_t a, b;
        double weightA, weightB;
        float feedback = 0.5f;
    };
    const double chorusDelay = kRate * 13.759 / 1000;
    const double chorusFraction = chorusDelay - 606;
    const Case cases[] = {
        {createChorusDSP, 0, 606, 607, 1 - chorusFraction, chorusFraction},
        {createChorusDSP, 2, 606, 607, 1 - chorusFraction, chorusFraction},
        {createFlangerDSP, 0, 441, 1, 0.559, 0.441},
        {createFlangerDSP, 3, 441, 1, 0.559, 0.441},
        {createFlangerDSP, 0, 441, 1, 0.559, 0.441, -0.5f},
        {createFlangerDSP, 0, 441, 1, 0.559, 0.441, -0.9f},
        {createChorusDSP, 0, 606, 607, 1 - chorusFraction, chorusFraction, -0.5f},
    };
    for (const Case& c : cases) {
        const bool chorus = c.factory == createChorusDSP;
        SCOPED_TRACE(testing::Message() << (chorus ? "chorus" : "flanger") << " mode " << c.mode << " feedback "
                                        << c.feedback);
        const float feedback = c.feedback;
        Rig rig(c.factory);
        rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 1, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFeedback, feedback, true);
        rig.dsp->setParameter(TWModulatedDelayParameterFrequency, frequency, true);
        rig.dsp->setParameter(TWModulatedDelayParameterChorusMode, c.mode, true);
        // Both sides get the same impulse, so whatever difference appears between them comes from
        // the mode's time shift.
        const auto out = rig.render({impulse(frames), impulse(frames)});
        const bool offset = c.mode >= 1 && c.mode <= 3;
        for (int side = 0; side < 2; ++side) {
            const double shift = side == 1 && offset ? 0.2 : 0;
            // A model of what enters the delay line: the input plus the scaled read. It is
            // computed apart from the kernel and keeps the whole history, so it needs no wrapping.
            std::vector<double> written(frames, 0.0);
            // Reads from before the first frame give 0, as the line starts out silent.
            const auto at = [&](std::size_t n, std::size_t back) { return n >= back ? written[n - back] : 0.0; };
            std::size_t echoes = 0;
            for (std::size_t n = 0; n < frames; ++n) {
                // Every frame of a chunk shares one gain: frame 1213 uses the time of frame 1208.
                const double t = double(n - n % 8) + shift;
                const float wobble = std::sin(static_cast<float>(2 * std::numbers::pi * frequency * t / kRate));
                const double gain = double(feedback * (1 + 0.05f * wobble));
                // Both distances are at least 1, so the read depends on earlier frames alone and
                // can be worked out before this frame is written.
                const double y = c.weightA * at(n, c.a) + c.weightB * at(n, c.b);
                written[n] = (n == 0 ? 1.0 : 0.0) + gain * y;
                ASSERT_NEAR(out[std::size_t(side)][n], y, 1e-4) << "side " << side << " frame " << n;
                // The first repeat carries the feedback's sign.
                if ((feedback < 0 ? -y : y) > 0.05 && n > c.a + 2) ++echoes;
            }
            // Guards against an empty success: if model and kernel were both silent, the
            // comparison in the loop would pass as well.
            EXPECT_GT(echoes, 0u) << "a repeat of the echo was heard";
        }
    }
}

TEST(ModulatedDelayKernel, MonoOutputListRunsOnlyTheLeftLine) {
    const std::vector<float> in = noiseSignal(5000, 7);
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        Rig mono(factory);
        Rig stereo(factory);
        for (Rig* rig : {&mono, &stereo}) {
            rig->dsp->setParameter(TWModulatedDelayParameterFeedback, 0.6f, true);
            rig->dsp->setParameter(TWModulatedDelayParameterDepth, 0.7f, true);
            rig->dsp->setParameter(TWModulatedDelayParameterDryWetMix, 0.5f, true);
        }
        // One input and one output buffer for the mono rig; the stereo rig gets the same left
        // signal and a different right one, so equality also shows that the left side takes
        // nothing from the right.
        const auto single = mono.render({in}, 1);
        const auto both = stereo.render({in, noiseSignal(5000, 8)});
        EXPECT_EQ(single[0], both[0]);
        const auto& right = mono.kernel().parts->delayLineR;
        EXPECT_EQ(right.writeIndex, 0) << "the right line was not written";
        EXPECT_EQ(right.output, 0) << "nor read";
        // Every sample of the right line has to be zero still, so a stray write is found even if
        // the index had come back to 0.
        for (std::int32_t i = 0; i < right.capacity; ++i) ASSERT_EQ(right.buffer[static_cast<std::size_t>(i)], 0);
    }
}

// A single input buffer that is also output buffer 0 feeds both lines: the right side hears the
// input, not the left side's output. Depth 0, mix 0.5: ½·x + ½·x delayed on both sides.
TEST(ModulatedDelayKernel, ASingleInputBufferThatIsOutputZeroFeedsBothSides) {
    constexpr std::uint32_t frames = 1024;
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        const bool chorus = factory == createChorusDSP;
        Rig rig(factory);
        rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 0.5f, true);
        kxtest::Channels out(2, frames, 7.0f);
        // Output buffer 0 starts out holding the impulse, because it serves as the input too and
        // is overwritten as rendering goes on.
        out.samples[0][0] = 1;
        std::fill(out.samples[0].begin() + 1, out.samples[0].end(), 0.0f);
        platform::AudioBufferList in;
        in.numberBuffers = 1;
        // The copied descriptor carries the data pointer with it, which is what makes both lists
        // share the same memory.
        in.buffers[0] = out.list.buffers[0];
        rig.dsp->setBuffers(&in, &out.list);
        const platform::AudioTimeStamp stamp = kxtest::stampAt(0);
        {
            const kxtest::RenderThread rendering;
            rig.dsp->processWithEvents(&stamp, frames, nullptr);
        }
        const std::vector<double> delayed =
            chorus ? impulseThroughDelay(frames, kRate * 13.759 / 1000) : std::vector<double>(frames, 0.0);
        for (std::size_t n = 0; n < frames; ++n) {
            const double wet = chorus ? delayed[n] : n == 1 ? 0.441 : n == 441 ? 0.559 : 0;
            // At frame 0 the dry half gives 0.5 on both sides. Had the right side read buffer 0
            // after the left side wrote it, it would get half of 0.5, that is 0.25.
            const double expected = 0.5 * (n == 0 ? 1 : 0) + 0.5 * wet;
            ASSERT_NEAR(out.samples[0][n], expected, 1e-4) << (chorus ? "chorus " : "flanger ") << n;
            ASSERT_NEAR(out.samples[1][n], expected, 1e-4) << (chorus ? "chorus " : "flanger ") << n;
        }
    }
}

TEST(ModulatedDelayKernel, StoppedCopiesTheFirstTwoChannels) {
    for (const std::uint32_t outputs : {1u, 2u}) {
        Rig rig(createFlangerDSP);
        // The kernel is initialised and has its default mix of 0.5, so an exact copy at the output
        // can come only from the stopped state.
        rig.dsp->stop();
        const Signals in = {noiseSignal(700, 9), noiseSignal(700, 10)};
        const auto out = rig.render(in, outputs);
        for (std::uint32_t c = 0; c < outputs; ++c) EXPECT_EQ(out[c], in[c]) << outputs;
    }
}

TEST(ModulatedDelayKernel, ParametersReadBackAfterTheNextChunkWithHostileValuesRefusedOrLimited) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint64_t address;
        float value;
        float stored;
    };
    // NaN falls back to the default at each of these addresses. Infinity does so at 0 and 1, which
    // otherwise accept values as large as 1e30, while addresses 2 and 3 limit it to their ends, -1
    // to 1 and 0 to 1.
    const Case cases[] = {
        {0, 5, 5},         {0, -2, -2},     {0, 1e30f, 1e30f}, {0, nan, 1},  {0, inf, 1},    {1, 0.3f, 0.3f},
        {1, 1e30f, 1e30f}, {1, -inf, 0},    {1, nan, 0},       {2, 0.9f, 0.9f}, {2, 1e30f, 1}, {2, -inf, -1},
        {2, nan, 0},       {2, -0.5f, -0.5f}, {3, 0.7f, 0.7f}, {3, inf, 1},   {3, -1e30f, 0}, {3, nan, 0.25f},
    };
    const float defaults[] = {1, 0, 0, 0.25f};
    for (const Case& c : cases) {
        Rig rig(createChorusDSP);
        rig.dsp->setParameter(c.address, c.value, false);
        // Before a render the old value is still reported, here the default; the new one is taken
        // up by the next chunk.
        EXPECT_EQ(rig.dsp->getParameter(c.address), defaults[c.address]) << c.address << " " << c.value;
        // A single frame is enough to make the kernel take up the waiting value.
        rig.render({std::vector<float>(1, 0.0f), std::vector<float>(1, 0.0f)});
        EXPECT_EQ(rig.dsp->getParameter(c.address), c.stored) << c.address << " " << c.value;
    }
    Rig rig(createFlangerDSP);
    // The duration counts in whole seconds and is cut, not rounded: 0.3 reads as 0 and 2.5 as 2.
    rig.dsp->setParameter(TWModulatedDelayParameterRampDuration, 0.3f, false);
    EXPECT_EQ(rig.dsp->getParameter(TWModulatedDelayParameterRampDuration), 0);
    rig.dsp->setParameter(TWModulatedDelayParameterRampDuration, 2.5f, false);
    EXPECT_EQ(rig.dsp->getParameter(TWModulatedDelayParameterRampDuration), 2);
    rig.dsp->setParameter(TWModulatedDelayParameterRampDuration, nan, false);
    EXPECT_EQ(rig.dsp->getParameter(TWModulatedDelayParameterRampDuration), 2) << "NaN keeps the duration";
    EXPECT_EQ(rig.dsp->getParameter(6), 0) << "unknown addresses read 0";
}

TEST(ModulatedDelayKernel, HostileParametersNeverReachTheAudioAsNaN) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // The finite values are as dangerous as the infinities: 3e38 is near the float limit of about
    // 3.4e38, so one multiplication or addition can overflow.
    const float hostile[] = {nan, inf, -inf, 1e30f, -1e30f, 3e38f, -3e38f};
    const Signals in = {noiseSignal(6000, 11), noiseSignal(6000, 12)};
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        for (std::uint64_t address = 0; address <= TWModulatedDelayParameterChorusMode; ++address) {
            for (const float value : hostile) {
                Rig rig(factory);
                // Feedback, depth and mix get working values first, so that a bad value at one
                // address acts on a sounding effect; the hostile set then overwrites one of them
                // or another parameter.
                rig.dsp->setParameter(TWModulatedDelayParameterFeedback, 0.5f, true);
                rig.dsp->setParameter(TWModulatedDelayParameterDepth, 0.5f, true);
                rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 0.5f, true);
                // The last argument changes with the address, true for even ones and false for odd
                // ones, so both ways of setting occur in the loop.
                rig.dsp->setParameter(address, value, address % 2 == 0);
                for (const auto& channel : rig.render(in)) {
                    for (float v : channel) ASSERT_TRUE(std::isfinite(v)) << address << " " << value;
                }
                const auto& oscillator = rig.kernel().parts->modOscillator;
                // Both comparisons are false for NaN, so this check also catches a phase that is
                // no longer a number.
                EXPECT_TRUE(oscillator.phase >= 0 && oscillator.phase < 1) << address << " " << value;
            }
        }
    }
}

// A rate at which no line can be held gives lines that pass their input, or no rendering at all:
// the input comes out, (1 − w)·x + w·x.
TEST(ModulatedDelayKernel, HostileSampleRatesNeverReachTheAudioAsNaN) {
    const double rates[] = {std::nan(""), -44100, 0, 1e30, std::numeric_limits<double>::infinity(), 1e-30};
    const Signals in = {noiseSignal(600, 13), noiseSignal(600, 14)};
    for (const Factory factory : {createChorusDSP, createFlangerDSP}) {
        for (const double rate : rates) {
            // Init is left out here because the next line runs it with the rate under test, the
            // first init this kernel sees.
            Rig rig(factory, false);
            rig.dsp->init(2, rate);
            // Full depth and feedback put the most strain on lines that may not exist at these
            // rates.
            rig.dsp->setParameter(TWModulatedDelayParameterDepth, 1, true);
            rig.dsp->setParameter(TWModulatedDelayParameterFeedback, 1, true);
            rig.dsp->setParameter(TWModulatedDelayParameterRampDuration, 1, false);
            // −44100 samples at −44100 Hz is one second; no other rate has a whole second.
            EXPECT_EQ(rig.dsp->getParameter(TWModulatedDelayParameterRampDuration), rate == -44100 ? 1 : 0) << rate;
            const Signals out = rig.render(in);
            for (std::size_t c = 0; c < 2; ++c) {
                // Compared within a tolerance, not exactly, because blending the input with
                // itself, (1 - w)·x + w·x, may round in the last place.
                for (std::size_t n = 0; n < in[c].size(); ++n) ASSERT_NEAR(out[c][n], in[c][n], 1e-6) << rate << " " << n;
            }
        }
    }
}

// A line that overflows (a loop gain above 1 held for long) is cleared and restarts from silence.
TEST(ModulatedDelayKernel, AnOverflowingLineIsClearedInsteadOfSoundingInfinity) {
    Rig rig(createFlangerDSP);
    rig.dsp->setParameter(TWModulatedDelayParameterFeedback, 1, true);
    rig.dsp->setParameter(TWModulatedDelayParameterDryWetMix, 1, true);
    auto& line = rig.kernel().parts->delayLineL;
    // Loads the whole line close to the float limit of about 3.4e38. Growth of some 13 percent is
    // then enough to overflow, and the loop gain above 1 supplies it over a few passes with no
    // input at all.
    for (std::int32_t i = 0; i < line.capacity; ++i) line.buffer[static_cast<std::size_t>(i)] = 3e38f;
    const auto out = rig.render({std::vector<float>(3000, 0.0f), std::vector<float>(3000, 0.0f)});
    for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
    // Finite samples alone would not prove a restart, as the line could go on holding huge values;
    // an exact 0 at the end shows that it was emptied.
    EXPECT_EQ(out[0].back(), 0) << "restarted from silence";
}

TEST_F(ModulatedDelayUnit, AllocationInitialisesTheKernelAtTheUnitsRate) {
    const std::vector<float> pulse = impulse(512);
    // The unit builds its kernel through initDSP, so the kernel exists from here on, before render
    // resources are allocated.
    auto unit = platform::AudioUnit::make<FactoryUnit>(platform::ComponentDescription{}, 0, createFlangerDSP);
    auto& kernel = *static_cast<TWModulatedDelayDSP*>(unit->kernel());
    EXPECT_EQ(kernel.parts->delayLineL.buffer, nullptr) << "the factory does not init";
    unit->allocateRenderResources();
    EXPECT_EQ(kernel.sampleRate, kRate);
    EXPECT_EQ(kernel.parts->delayLineL.capacity, 441);
    // Set after the allocation and applied at once, so the first rendered frame is already fully
    // wet.
    unit->setParameterImmediatelyWithAddress(TWModulatedDelayParameterDryWetMix, 1);

    auto pullPulse = [&](platform::RenderActionFlags&, const platform::AudioTimeStamp&,
                                              std::uint32_t frames, platform::AudioNodeBus,
                                              platform::AudioBufferList& data) -> platform::OSStatus {
        // Each channel gets the start of the same pulse. The pulse holds 512 frames, so a pull
        // must not ask for more than that.
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) std::copy_n(pulse.begin(), frames, data.channel(c));
        return 0;
    };
    const platform::RenderPullInputBlock pull(pullPulse);
    kxtest::Channels out(2, 512);
    platform::RenderActionFlags flags = 0;
    {
        const kxtest::RenderThread rendering;
        // A status other than 0 ends the test here, before the output of a failed render is
        // compared.
        ASSERT_EQ(unit->render(flags, kxtest::stampAt(0), 512, 0, out.list, pull), 0);
    }
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t n = 0; n < 512; ++n) {
            // The same two samples as in the rig test of the flanger at depth 0, which shows that
            // the unit's path leaves the kernel in the same state as a direct init.
            const double expected = n == 1 ? 0.441 : n == 441 ? 0.559 : 0;
            ASSERT_NEAR(out.samples[c][n], expected, 1e-4) << c << " " << n;
        }
    }
    unit->deallocateRenderResources();
    // The unit keeps the kernel object itself after deallocation, so the reference can still be
    // read; what has gone is the line's memory.
    EXPECT_EQ(kernel.parts->delayLineL.buffer, nullptr) << "deallocation runs deinit";
}

} // namespace modulated_delay_kernel_test
