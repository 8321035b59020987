// The phaser module and its kernel: controls, the all-pass chain against its transfer function,
// wet/dry and inversion, parameter limits and ramps, and rendering split at events.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_phaser.h"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"
#include "KernelEventSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace phaser_test {

// Compares the phaser at two levels: the bare module against theory and against itself under
// different controls, and the kernel against a module driven with the same values. Module renders
// one frame per call, while Kernel processes whole buffers that it has handed to the DSP object.
// Both the filter chain and the oscillator carry state from frame to frame, so two renders can
// only match if they start fresh and receive the same input and control values at the same frames.
// Seeded noise provides that equal input.
constexpr double kRate = 44100;

std::vector<float> noise(std::size_t frames, unsigned seed) {
    // One seed gives the same samples within a run. Another standard library may draw other
    // numbers, so tests compare renders with each other rather than with stored values.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

struct Module {
    sp_data* sp = nullptr;
    sp_phaser* phaser = nullptr;
    explicit Module(int rate = static_cast<int>(kRate)) {
        sp_create(&sp);
        // The rate is written before sp_phaser_init so that init already sees it.
        sp->sampleRate = rate;
        sp_phaser_create(&phaser);
        sp_phaser_init(sp, phaser);
    }
    ~Module() {
        // The phaser goes first, while the sp_data it was initialised with still exists.
        sp_phaser_destroy(&phaser);
        sp_destroy(&sp);
    }
    /// Renders the same or separate inputs for both sides.
    void render(const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& outLeft,
                std::vector<float>& outRight) {
        // The outputs are sized before the render guard begins, so any allocation stays outside
        // the guarded loop. Both take the length of left, so right must be at least as long.
        outLeft.resize(left.size());
        outRight.resize(left.size());
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < left.size(); ++i) {
            float l = left[i];
            float r = right[i];
            sp_phaser_compute(sp, phaser, &l, &r, &outLeft[i], &outRight[i]);
        }
    }
};

/// Response of the four-section all-pass cascade at angular frequency w (radians per sample).
std::complex<double> cascadeResponse(double w, double r, double theta1, double ratio) {
    // This is a delay of one sample at the angular frequency w; its square stands for two samples.
    const std::complex<double> z1 = std::polar(1.0, -w);
    std::complex<double> h = 1;
    double theta = theta1;
    for (int k = 0; k < 4; ++k) {
        const double c = std::cos(theta);
        // The numerator has the denominator's coefficients in reverse order, so each section has
        // gain 1 at every frequency and changes only the phase. r sets how sharp the phase turn is
        // and theta where it lies.
        h *= (r * r - 2 * r * c * z1 + z1 * z1) / (1.0 - 2 * r * c * z1 + r * r * z1 * z1);
        // Sections are spaced by a constant factor: with ratio 2 their angles are theta1 times 1,
        // 2, 4 and 8.
        theta *= ratio;
    }
    return h;
}

TEST(SpPhaser, InitDeclaresTenControlsAtTheirDefaults) {
    Module m;
    EXPECT_EQ(m.phaser->arg_count, 10);
    float* named[] = {m.phaser->MaxNotch1Freq, m.phaser->MinNotch1Freq, m.phaser->Notch_width,
                      m.phaser->NotchFreq,     m.phaser->VibratoMode,   m.phaser->depth,
                      m.phaser->feedback_gain, m.phaser->invert,        m.phaser->level,
                      m.phaser->lfobpm};
    const float defaults[] = {800, 100, 1000, 1.5f, 0, 1, 0, 0, 0, 30};
    for (int i = 0; i < 10; ++i) {
        // Comparing pointers proves that each named control is the very cell in args, not an equal
        // copy. The order here differs from the kernel's parameter addresses.
        EXPECT_EQ(named[i], m.phaser->args[i]) << i;
        EXPECT_EQ(*named[i], defaults[i]) << i;
    }
}

// With vibrato mode and a still notch (maximum below minimum: no sweep) the output is the chain
// alone; a sine comes out with the cascade's phase shift and unit gain.
TEST(SpPhaser, StillChainMatchesTheAllPassTransferFunction) {
    for (const double frequency : {200.0, 1000.0, 5000.0}) {
        Module m;
        *m.phaser->VibratoMode = 1;
        *m.phaser->MinNotch1Freq = 300;
        *m.phaser->MaxNotch1Freq = 100;
        *m.phaser->Notch_width = 400;
        *m.phaser->NotchFreq = 2;
        // This is one second of sound; the comparison below uses the second half.
        const std::size_t frames = 44100;
        std::vector<float> in(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate));
        }
        std::vector<float> left;
        std::vector<float> right;
        m.render(in, in, left, right);
        EXPECT_EQ(left, right) << "no sweep: both sides alike";

        const double w = 2 * std::numbers::pi * frequency / kRate;
        // The pole radius comes from the 400 Hz width: exp(-pi * 400 / 44100) is about 0.972.
        // After 22050 samples the starting transient has decayed to nothing measurable, which is
        // why the check can begin there.
        const double r = std::exp(-std::numbers::pi * 400 / kRate);
        // The first section sits at minimum times spacing, 300 * 2 = 600 Hz, not at the minimum
        // itself; the others follow at 1200, 2400 and 4800 Hz.
        const std::complex<double> h = cascadeResponse(w, r, 2 * std::numbers::pi * 300 * 2 / kRate, 2);
        double maxError = 0;
        for (std::size_t i = frames / 2; i < frames; ++i) {
            // In the steady state a linear filter returns the same sine, scaled by the size of h
            // and shifted by its angle.
            const double expected = 0.5 * std::abs(h) * std::sin(w * double(i) + std::arg(h));
            maxError = std::max(maxError, std::abs(left[i] - expected));
        }
        EXPECT_LT(maxError, 2e-3) << frequency << " Hz";
    }
}

TEST(SpPhaser, WetDryInversionAndStillNotch) {
    const std::vector<float> in = noise(4096, 1);
    const std::vector<float> in2 = noise(4096, 2);
    std::vector<float> l0, r0, l1, r1;

    // Depth 0 without vibrato at 0 dB: wet 0, the input bit for bit.
    {
        Module m;
        *m.phaser->depth = 0;
        m.render(in, in2, l0, r0);
        EXPECT_EQ(l0, in);
        EXPECT_EQ(r0, in2);
    }
    // Inversion negates the wet part; in vibrato mode that is the whole output.
    {
        Module plain;
        Module inverted;
        *plain.phaser->VibratoMode = 1;
        *inverted.phaser->VibratoMode = 1;
        *inverted.phaser->invert = 1;
        plain.render(in, in2, l0, r0);
        inverted.render(in, in2, l1, r1);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Changing the sign of a float loses nothing, so exact equality is right here.
            ASSERT_EQ(l1[i], -l0[i]) << i;
            ASSERT_EQ(r1[i], -r0[i]) << i;
        }
    }
    // A maximum below the minimum holds the notch at the minimum, as a maximum equal to it does.
    {
        Module below;
        Module equal;
        *below.phaser->MaxNotch1Freq = 50;
        *equal.phaser->MaxNotch1Freq = 100;
        // The minimum is left at its default of 100, so one module has its maximum below it and
        // the other exactly on it.
        below.render(in, in2, l0, r0);
        equal.render(in, in2, l1, r1);
        EXPECT_EQ(l0, l1);
        EXPECT_EQ(r0, r1);
    }
    // The sweep moves the sides a quarter period apart, so a shared input comes out different.
    {
        Module m;
        m.render(in, in, l0, r0);
        EXPECT_NE(l0, r0);
    }
}

TEST(SpPhaser, SampleRateIsClampedForTheCoefficients) {
    const std::vector<float> in = noise(2048, 3);
    std::vector<float> l0, r0, l1, r1;
    // The default controls sweep the notch from 100 to 800, so equal output needs the oscillator
    // as well as the filter coefficients to behave alike at both rates.
    Module high(384000);
    Module clamped(192000);
    high.render(in, in, l0, r0);
    clamped.render(in, in, l1, r1);
    EXPECT_EQ(l0, l1);
    EXPECT_EQ(r0, r1);
}

struct Kernel {
    std::unique_ptr<TWDSPBase> dsp;
    kxtest::Channels in;
    kxtest::Channels out;
    Kernel(std::uint32_t channels, std::uint32_t frames)
        : dsp(createPhaserDSP(static_cast<int>(channels), kRate)), in(channels, frames), out(channels, frames) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            // The seed depends on the channel alone: channels differ, so a swap would show, while
            // two kernels of the same size receive identical input.
            const std::vector<float> source = noise(frames, 10 + c);
            std::copy(source.begin(), source.end(), in.samples[c].begin());
        }
        // The DSP object gets the addresses of these lists, so a Kernel must stay where it was
        // built while it renders.
        dsp->setBuffers(&in.list, &out.list);
    }
};

TEST(PhaserKernel, ParametersAreLimitedAndReadBackAfterTheNextStep) {
    struct Case {
        std::uint64_t address;
        float value;
        float stored;
    };
    const Case cases[] = {
        {0, 10, 20},     {0, 6000, 5000}, {1, 20000, 10000}, {2, 5, 10},  {3, 1, 1.1f},
        {3, 2.5f, 2.5f}, {4, -1, 0},      {5, 2, 1},          {7, 0.5f, 0.5f}, {8, 400, 360},
    };
    // Listed by address, these are the kernel's defaults. Address 4, vibrato mode, is 1 here but 0
    // in a bare module.
    const float defaults[] = {100, 800, 1000, 1.5f, 1, 1, 0, 0, 30};
    for (const Case& c : cases) {
        // A new kernel for each case keeps an earlier setting from hiding a missing default.
        Kernel k(2, 8);
        k.dsp->setParameter(c.address, c.value, false);
        // A set that is not immediate is only a request until a render step takes it up, so the
        // old value is still read.
        EXPECT_EQ(k.dsp->getParameter(c.address), defaults[c.address]) << c.address << " before the step";
        {
            const kxtest::RenderThread rendering;
            // One frame is enough, because reading returns the target that the step accepted, not
            // the point the glide has reached. Setting address 0 to 10 thus reads 20, its lower
            // limit, right away.
            k.dsp->process(1, 0);
        }
        EXPECT_EQ(k.dsp->getParameter(c.address), c.stored) << c.address;
    }
    Kernel k(2, 8);
    k.dsp->setParameter(8, 100, true);
    EXPECT_EQ(k.dsp->getParameter(8), 100) << "an immediate set reads back at once";
    k.dsp->setParameter(12, 1, true);
    EXPECT_EQ(k.dsp->getParameter(12), 0) << "unknown addresses read 0";
}

TEST(PhaserKernel, RampDurationIsSetInSecondsAndReadInWholeSeconds) {
    Kernel k(2, 8);
    k.dsp->setParameter(TWPhaserParameterRampDuration, 0.5f, false);
    // 0.5 s is stored as 22050 samples, and the integer division 22050 / 44100 gives 0.
    EXPECT_EQ(k.dsp->getParameter(TWPhaserParameterRampDuration), 0);
    k.dsp->setParameter(TWPhaserParameterRampDuration, 2.5f, false);
    EXPECT_EQ(k.dsp->getParameter(TWPhaserParameterRampDuration), 2);

    // With three parameters, addresses 0 to 2 are the values and address 3 is the ramp duration
    // shared by all of them. The false in the last spec turns its limits off.
    TWRampedParameters<3> parameters({{{0, 0, 1}, {0, 0, 1}, {5, 0, 0, false}}});
    parameters.set(3, 0.5f, false, 44100.9);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(parameters.ramp(i).duration.load(), 22050) << i;
    parameters.set(2, 1e6f, false, 44100);
    // The request must be taken up by a step before get can return it.
    parameters.stepDue(0);
    EXPECT_EQ(parameters.get(2, 44100), 1e6f) << "a parameter without limits stores what it is given";
    EXPECT_EQ(parameters.get(3, 0), 0) << "no whole seconds at a rate of 0";
}

TEST(PhaserKernel, HostileRampDurationsKeepTheDurationOrSaturate) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr std::int64_t longest = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t shortest = std::numeric_limits<std::int32_t>::min();
    struct Case {
        float seconds;
        std::int64_t samples; // every ramp's duration afterwards
    };
    // Each case follows the one before: NaN keeps what the previous case set.
    const Case cases[] = {
        {0.5f, 22050},       {std::nanf(""), 22050}, {1e30f, longest},   {std::nanf(""), longest},
        {inf, longest},      {3e38f, longest},       {48696, longest},    {2, 88200},
        {-inf, shortest},    {-1e30f, shortest},     {-1, -44100},        {0, 0},
    };
    Kernel k(2, 64);
    TWRampedParameters<2> parameters({{{0, 0, 1}, {5, 0, 0, false}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        k.dsp->setParameter(TWPhaserParameterRampDuration, c.seconds, false);
        // Whole seconds: the duration divided by the truncated rate in integer arithmetic.
        EXPECT_EQ(k.dsp->getParameter(TWPhaserParameterRampDuration), static_cast<float>(c.samples / 44100));
        // The extra half hertz shows that the rate is truncated before it is multiplied: 2 s give
        // 88200 samples, where 44100.5 would give 88201.
        parameters.set(2, c.seconds, false, kRate + 0.5);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(parameters.ramp(i).duration.load(), c.samples) << i;
    }

    // A ramp of the longest duration moves, slowly and finitely.
    k.dsp->setParameter(TWPhaserParameterRampDuration, inf, false);
    k.dsp->setParameter(0, 5000, false);
    k.dsp->start();
    {
        const kxtest::RenderThread rendering;
        // After 64 of more than two thousand million samples the glide has hardly left its start,
        // so the 5000 read below is the target and not the current value.
        k.dsp->process(64, 0);
    }
    for (const auto& channel : k.out.samples) {
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(k.dsp->getParameter(0), 5000) << "the active target";
}

// The kernel feeds its ramped values to one module over the first two channels.
TEST(PhaserKernel, RendersLikeTheModuleItDrives) {
    constexpr std::uint32_t frames = 1024;
    Kernel k(2, frames);
    // Immediate sets leave no ramp running, so the module can use constant controls for the whole
    // buffer.
    k.dsp->setParameter(TWPhaserParameterNotchWidth, 300, true);
    k.dsp->setParameter(TWPhaserParameterFeedback, 0.4f, true);
    k.dsp->setParameter(TWPhaserParameterLfoBPM, 200, true);
    {
        const kxtest::RenderThread rendering;
        k.dsp->process(frames, 0);
    }
    // Only vibrato mode differs between module and kernel defaults. It has to be switched on here
    // along with the three changed settings, or the module would mix in dry signal.
    Module m;
    *m.phaser->VibratoMode = 1;
    *m.phaser->Notch_width = 300;
    *m.phaser->feedback_gain = 0.4f;
    *m.phaser->lfobpm = 200;
    std::vector<float> left, right;
    m.render(k.in.samples[0], k.in.samples[1], left, right);
    EXPECT_EQ(k.out.samples[0], left);
    EXPECT_EQ(k.out.samples[1], right);
}

TEST(PhaserKernel, DrySettingsAndStoppingPassTheInputBitExactly) {
    constexpr std::uint32_t frames = 512;
    Kernel dry(2, frames);
    dry.dsp->setParameter(TWPhaserParameterDepth, 0, true);
    // Depth 0 is not enough on its own: the kernel starts in vibrato mode, where the output is the
    // wet signal alone.
    dry.dsp->setParameter(TWPhaserParameterVibratoMode, 0, true);
    {
        const kxtest::RenderThread rendering;
        dry.dsp->process(frames, 0);
    }
    EXPECT_EQ(dry.out.samples, dry.in.samples);

    // Three channels show the difference between the paths: a stopped kernel copies all of them, a
    // running one writes the first two.
    Kernel stopped(3, frames);
    stopped.dsp->stop();
    {
        const kxtest::RenderThread rendering;
        stopped.dsp->process(frames, 0);
    }
    EXPECT_EQ(stopped.out.samples, stopped.in.samples) << "every channel is copied";

    Kernel started(3, frames);
    {
        const kxtest::RenderThread rendering;
        started.dsp->process(frames, 0);
    }
    EXPECT_EQ(started.out.samples[2], std::vector<float>(frames, 0.0f)) << "a third channel is not written";
}

TEST(PhaserKernel, MonoBufferFeedsBothSidesAndWritesTheLeft) {
    constexpr std::uint32_t frames = 256;
    Kernel k(1, frames);
    {
        const kxtest::RenderThread rendering;
        k.dsp->process(frames, 0);
    }
    Module m;
    *m.phaser->VibratoMode = 1;
    std::vector<float> left, right;
    // The single channel is given to both inputs. The module's right result has no place in a mono
    // buffer, so only the left is compared.
    m.render(k.in.samples[0], k.in.samples[0], left, right);
    EXPECT_EQ(k.out.samples[0], left);
}

// Splitting a buffer at events must not move the ramps in time: a ramp in progress renders the
// same whether or not an event cuts the buffer.
TEST(PhaserKernel, EventSplitsDoNotShiftRampsInProgress) {
    constexpr std::uint32_t frames = 512;
    // Each call builds its own kernel on the same noise, so the event is the only difference
    // between the two renders. The same input buffer is used for all three blocks.
    auto render = [](bool split) {
        Kernel k(2, frames);
        // The glide lasts about 1000 samples, so it crosses from the first 512-frame buffer into
        // the second.
        k.dsp->setParameter(TWPhaserParameterRampDuration, 1000.0f / 44100.0f, false);
        k.dsp->setParameter(TWPhaserParameterVibratoMode, 0, true);
        k.dsp->setParameter(TWPhaserParameterNotchMinimumFrequency, 2000, false);
        k.dsp->setParameter(TWPhaserParameterDepth, 0.2f, false);
        std::vector<float> rendered;
        for (int buffer = 0; buffer < 3; ++buffer) {
            const double start = buffer * double(frames);
            kxtest::EventList events;
            // The cuts fall at frames 404, 916 and 1428 of the stream: two during the glide and
            // one after it.
            if (split) events.midi(static_cast<std::int64_t>(start) + 404, 0x90, 60, 100);
            const platform::AudioTimeStamp stamp = kxtest::stampAt(start);
            k.dsp->processWithEvents(&stamp, frames, events.head());
            rendered.insert(rendered.end(), k.out.samples[0].begin(), k.out.samples[0].end());
        }
        return rendered;
    };
    EXPECT_EQ(render(true), render(false));
}

TEST(PhaserKernel, ReinitRestartsAndDeinitFreesTheModule) {
    constexpr std::uint32_t frames = 300;
    Kernel k(2, frames);
    {
        const kxtest::RenderThread rendering;
        k.dsp->process(frames, 0);
    }
    const auto first = k.out.samples;
    {
        const kxtest::RenderThread rendering;
        k.dsp->process(frames, 0);
    }
    // The same input gives another result, because the oscillator and the chain continue from
    // where the first buffer ended.
    EXPECT_NE(k.out.samples, first);
    k.dsp->deinit();
    // The buffers are not set again, so they must survive deinit and init.
    k.dsp->init(2, kRate);
    {
        const kxtest::RenderThread rendering;
        k.dsp->process(frames, 0);
    }
    EXPECT_EQ(k.out.samples, first) << "a new init restarts the oscillator and the chain";
    k.dsp->deinit();
    // Calling deinit again, with the module already freed, must do nothing harmful.
    k.dsp->deinit();
}

// The kernel's limits and defaults in address order, for the per-frame reference below.
constexpr std::array<TWParameterSpec, 9> kPhaserSpecs{{
    {100, 20, 5000},
    {800, 20, 10000},
    {1000, 10, 5000},
    {1.5F, 1.1F, 4},
    {1, 0, 1},
    {1, 0, 1},
    {0, 0, 1},
    {0, 0, 1},
    {30, 24, 360},
}};

// Translates a kernel address into the module's control cell, since the two number their controls
// differently: address 0 is the minimum notch frequency, which is args[1] in the module. The
// address is not checked and must be below 9.
float* phaserCell(sp_phaser* p, std::size_t address) {
    float* cells[9] = {p->MinNotch1Freq, p->MaxNotch1Freq, p->Notch_width, p->NotchFreq, p->VibratoMode,
                       p->depth,         p->feedback_gain, p->invert,      p->lfobpm};
    return cells[address];
}

// One parameter change, applied in the same form to the kernel and to the reference ramps so that
// both see the same request before the same buffer.
struct PhaserSetting {
    std::uint64_t address;
    float value;
    bool immediate;
};

// The kernel renders the runs between ramp steps as module blocks; a reference loop renders
// frame by frame through the one-frame compute, writing the ramped values before every frame.
// Ramps in progress, buffers split at odd frames and mono and stereo buffers must agree bit for
// bit.
TEST(PhaserKernel, BlockRenderingMatchesAFrameByFrameLoop) {
    constexpr std::uint32_t frames = 300;
    // One list is applied before each buffer. The 700-sample glides outlast a 300-frame buffer, so
    // new ones start while older ones still run. The last list is empty and lets the remaining
    // glides go on undisturbed.
    const std::vector<std::vector<PhaserSetting>> settings = {
        {{TWPhaserParameterRampDuration, 700.0f / 44100.0f, false},
         {TWPhaserParameterNotchMinimumFrequency, 1500, false},
         {TWPhaserParameterFeedback, 0.7f, false},
         {TWPhaserParameterVibratoMode, 0, true}},
        {{TWPhaserParameterDepth, 0.3f, false}, {TWPhaserParameterLfoBPM, 300, true}},
        {{TWPhaserParameterNotchWidth, 40, false}, {TWPhaserParameterInverted, 1, true}},
        {},
    };
    for (std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        Kernel k(channels, frames);
        Module m;
        TWRampedParameters<9> ramps(kPhaserSpecs);
        // The module starts with its own defaults, which differ from the kernel's in vibrato mode,
        // so the cells are filled from the ramps first.
        for (std::size_t a = 0; a < 9; ++a) *phaserCell(m.phaser, a) = ramps.value(a);
        for (std::size_t buffer = 0; buffer < settings.size(); ++buffer) {
            const std::int64_t start = std::int64_t(buffer * frames);
            for (const PhaserSetting& s : settings[buffer]) {
                k.dsp->setParameter(s.address, s.value, s.immediate);
                ramps.set(s.address, s.value, s.immediate, kRate);
            }
            kxtest::EventList events;
            // The events cut each buffer into runs of 13, 88 and 199 frames, so the kernel's
            // blocks do not line up with regular steps.
            events.midi(start + 13, 0x90, 60, 100).midi(start + 101, 0x80, 60, 0);
            const platform::AudioTimeStamp stamp = kxtest::stampAt(double(start));
            {
                const kxtest::RenderThread rendering;
                k.dsp->processWithEvents(&stamp, frames, events.head());
            }
            std::vector<float> left(frames), right(frames);
            {
                const kxtest::RenderThread rendering;
                for (std::uint32_t i = 0; i < frames; ++i) {
                    // The ramps step before their values are read, with the frame's absolute time,
                    // so a change reaches the frame on which it falls due. Reading first would
                    // delay it by a frame.
                    ramps.stepDue(start + i);
                    for (std::size_t a = 0; a < 9; ++a) *phaserCell(m.phaser, a) = ramps.value(a);
                    float l = k.in.samples[0][i];
                    // With one channel the index is 0, so the reference feeds the mono input to
                    // both sides, as the kernel does.
                    float r = k.in.samples[channels - 1][i];
                    sp_phaser_compute(m.sp, m.phaser, &l, &r, &left[i], &right[i]);
                }
            }
            // Kernel and module live through all four buffers, so a difference in state that
            // arises in one can still show up in the next.
            EXPECT_EQ(k.out.samples[0], left) << "buffer " << buffer;
            if (channels == 2) {
                EXPECT_EQ(k.out.samples[1], right) << "buffer " << buffer;
            }
        }
    }
}

} // namespace phaser_test
