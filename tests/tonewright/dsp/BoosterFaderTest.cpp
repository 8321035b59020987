// The booster and fader kernels: gains per channel, the booster's ramp curves stepped at buffer
// positions that are multiples of 8, the fader's rampers stepped once per frame with taper, skew
// and offset, host ramp events, channel swapping and summing, single buffers, hostile values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWBoosterDSP.hpp"
#include "Tonewright/Native/Kernels/TWFaderDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace booster_fader_test {

constexpr double kRate = 48000;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// A kernel over its own input and output channels; outputs start at 7 so that every write shows.
struct Rig {
    using Factory = TWDSPBase* (*)(int, double);
    Rig(Factory factory, std::uint32_t channels, std::uint32_t frames)
        : dsp(factory(static_cast<int>(channels), kRate)), in(channels, frames), out(channels, frames, 7.0f) {
        // Filled in place: the lists point into these vectors.
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::vector<float> source = noise(frames, 20 + c);
            std::copy(source.begin(), source.end(), in.samples[c].begin());
        }
        dsp->setBuffers(&in.list, &out.list);
    }
    /// One buffer at sampleTime, optionally split by a MIDI event at `split` frames into it.
    void render(std::int64_t sampleTime, std::int64_t split = -1) {
        kxtest::EventList events;
        if (split >= 0) events.midi(sampleTime + split, 0x90, 60, 100);
        const platform::AudioTimeStamp stamp = kxtest::stampAt(double(sampleTime));
        const kxtest::RenderThread rendering;
        dsp->processWithEvents(&stamp, static_cast<std::uint32_t>(out.samples[0].size()), events.head());
    }
    std::unique_ptr<TWDSPBase> dsp;
    kxtest::Channels in;
    kxtest::Channels out;
};

bool allFinite(const std::vector<std::vector<float>>& channels) {
    for (const auto& channel : channels) {
        for (float v : channel) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

// MARK: Booster

/// The booster's gain at step time t of a ramp of `type` from `from` to `to` begun at `begin`:
/// linear x, sine sin(x·π/2), S-curve (1 − cos(x·π))/2, exponential 0.1^(2(1 − x)); type 1 is
/// exponential rising and sine falling, type 2 the reverse, other types linear.
float boosterGain(int type, float from, float to, std::int64_t begin, std::int64_t duration, std::int64_t t) {
    const std::int64_t elapsed = t - begin;
    if (elapsed >= duration) return to;
    const double x = double(elapsed) / double(duration);
    const bool rising = to > from;
    const double sine = std::sin(x * std::numbers::pi / 2);
    const double exponential = std::pow(0.1, 2 * (1 - x));
    double c = x;
    if (type == 1) c = rising ? exponential : sine;
    if (type == 2) c = rising ? sine : exponential;
    if (type == 3) c = (1 - std::cos(x * std::numbers::pi)) * 0.5;
    return static_cast<float>(double(from) + (double(to) - double(from)) * c);
}

TEST(BoosterKernel, ParametersReadBackAsSetAndHostileValuesAreKeptOrLimited) {
    Rig rig(createBoosterDSP, 2, 8);
    TWDSPBase& k = *rig.dsp;
    EXPECT_EQ(k.getParameter(TWBoosterParameterLeftGain), 1);
    EXPECT_EQ(k.getParameter(TWBoosterParameterRightGain), 1);
    EXPECT_EQ(k.getParameter(TWBoosterParameterRampDuration), 0) << "10000 samples: no whole second";
    EXPECT_TRUE(k.isPlaying()) << "started from construction";

    k.setParameter(TWBoosterParameterLeftGain, 1.5f, false);
    EXPECT_EQ(k.getParameter(TWBoosterParameterLeftGain), 1) << "the active target shows after the next step";
    rig.render(0);
    EXPECT_EQ(k.getParameter(TWBoosterParameterLeftGain), 1.5f);

    struct Case {
        std::uint64_t address;
        float value;
        float read; // getParameter afterwards; each case follows the one before
    };
    const Case cases[] = {
        {TWBoosterParameterRightGain, 0.25f, 0.25f},
        {TWBoosterParameterRightGain, std::nanf(""), 0.25f},
        {TWBoosterParameterRightGain, 1e30f, 1e30f},
        {TWBoosterParameterRightGain, kInf, TWBoosterDSP::gainLimit},
        {TWBoosterParameterRightGain, -3e38f, -TWBoosterDSP::gainLimit},
        {TWBoosterParameterRightGain, -kInf, -TWBoosterDSP::gainLimit},
        {TWBoosterParameterRightGain, -0.5f, -0.5f},
        {TWBoosterParameterRampDuration, 2.5f, 2},
        {TWBoosterParameterRampDuration, std::nanf(""), 2},
        {TWBoosterParameterRampDuration, 1e30f, float(std::numeric_limits<std::int32_t>::max() / 48000)},
        {TWBoosterParameterRampDuration, 0.9f, 0},
        {TWBoosterParameterRampType, 2, 0},
        {9, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " = " << c.value);
        k.setParameter(c.address, c.value, true);
        EXPECT_EQ(k.getParameter(c.address), c.read);
    }

    for (const double rate : {0.5, double(std::nanf("")), 1e30, -double(kInf)}) {
        std::unique_ptr<TWDSPBase> odd(createBoosterDSP(2, rate));
        odd->setParameter(TWBoosterParameterRampDuration, 1, false);
        EXPECT_EQ(odd->getParameter(TWBoosterParameterRampDuration), 0) << "no whole seconds at a rate of " << rate;
    }
}

// Stopped, every channel is the input unchanged and the ramps stand still: a ramp asked for while
// stopped begins at the first step after start, not before.
TEST(BoosterKernel, StoppedCopiesEveryChannelAndTheRampsDoNotAdvance) {
    constexpr std::uint32_t frames = 256;
    Rig rig(createBoosterDSP, 3, frames);
    rig.dsp->setParameter(TWBoosterParameterLeftGain, 0.5f, true);
    rig.dsp->setParameter(TWBoosterParameterRightGain, 3, false);
    rig.dsp->stop();
    EXPECT_FALSE(rig.dsp->isPlaying());
    for (std::int64_t buffer = 0; buffer < 4; ++buffer) rig.render(buffer * frames);
    EXPECT_EQ(rig.out.samples, rig.in.samples);
    EXPECT_EQ(rig.dsp->getParameter(TWBoosterParameterRightGain), 1) << "no step was taken";

    rig.dsp->start();
    const std::int64_t begin = 4 * frames;
    rig.render(begin);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::int64_t step = begin + i - i % 8;
        const float right = boosterGain(0, 1, 3, begin, 10000, step);
        EXPECT_EQ(rig.out.samples[0][i], rig.in.samples[0][i] * 0.5f) << i;
        ASSERT_EQ(rig.out.samples[1][i], rig.in.samples[1][i] * right) << i;
        ASSERT_EQ(rig.out.samples[2][i], rig.in.samples[2][i] * right) << i;
    }
}

TEST(BoosterKernel, ChannelsAfterTheFirstTakeTheRightGain) {
    constexpr std::uint32_t frames = 64;
    Rig rig(createBoosterDSP, 4, frames);
    rig.dsp->setParameter(TWBoosterParameterLeftGain, 0.5f, true);
    rig.dsp->setParameter(TWBoosterParameterRightGain, -2, true);
    rig.render(0);
    for (std::uint32_t c = 0; c < 4; ++c) {
        const float gain = c == 0 ? 0.5f : -2.0f;
        for (std::uint32_t i = 0; i < frames; ++i) ASSERT_EQ(rig.out.samples[c][i], rig.in.samples[c][i] * gain) << c;
    }
}

// A settled gain applied to a run: the product of each frame bit for bit (−0, subnormals and
// infinities included) whether the output is its own buffer, its input's buffer, or overlaps the
// input one to three frames ahead or behind; an odd length leaves a tail after the groups of four.
TEST(BoosterKernel, SettledGainsGiveEachFramesProductInPlaceApartOrOverlapping) {
    constexpr std::uint32_t frames = 67;
    const float gains[] = {0.5f, -3.25f, 0.0f, 1e-30f};
    const int shifts[] = {0, 1, -1, 2, -3, 100}; // output start relative to the input's, in frames
    for (float gain : gains) {
        for (int shift : shifts) {
            SCOPED_TRACE(testing::Message() << "gain " << gain << ", output shifted " << shift);
            std::vector<float> storage(frames + 200, 7.0f);
            std::vector<float> source = noise(frames, 31);
            source[0] = -0.0f;
            source[5] = 1e-40f;
            source[6] = -kInf;
            source[frames - 1] = std::numeric_limits<float>::denorm_min();
            float* in = storage.data() + 100;
            float* out = in + shift;
            std::copy(source.begin(), source.end(), in);
            std::unique_ptr<TWDSPBase> dsp(createBoosterDSP(1, kRate));
            dsp->setParameter(TWBoosterParameterLeftGain, gain, true);
            platform::AudioBufferList input;
            input.numberBuffers = 1;
            input.buffers[0] = {1, frames * 4, in};
            platform::AudioBufferList output = input;
            output.buffers[0].data = out;
            dsp->setBuffers(&input, &output);
            const platform::AudioTimeStamp stamp = kxtest::stampAt(0);
            {
                const kxtest::RenderThread rendering;
                dsp->processWithEvents(&stamp, frames, nullptr);
            }
            // Frame by frame: each input read before the output's write reaches it.
            std::vector<float> expected(storage.size(), 7.0f);
            float* expectedIn = expected.data() + 100;
            std::copy(source.begin(), source.end(), expectedIn);
            for (std::uint32_t i = 0; i < frames; ++i) expectedIn[shift + int(i)] = expectedIn[i] * gain;
            for (std::size_t i = 0; i < storage.size(); ++i) {
                const float want = expected[i];
                const float got = storage[i];
                ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << i << ": " << got << " want " << want;
            }
        }
    }
}

// Each ramp type, both directions at once (the left gain rises, the right falls), rendered in
// buffers of 100 frames, one of them split by an event at frame 13: the gains follow the curve
// and change only at sample times that are multiples of 8 (not at the buffers' own positions).
TEST(BoosterKernel, RampCurvesStepAtSampleTimesThatAreMultiplesOfEight) {
    constexpr std::uint32_t frames = 100;
    constexpr std::int64_t duration = 750; // 1/64 s at 48 kHz
    struct Case {
        float typeValue;
        int type; // the curve it selects
        float low;
        float high;
    };
    const Case cases[] = {
        {0, 0, 0.5f, 1.5f},     {1, 1, 0.5f, 1.5f},      {2, 2, 0.25f, 2},          {3, 3, 0, 1},
        {3.9f, 3, 0, 1},        {7, 0, 0, 1},            {-1, 0, 0, 1},             {std::nanf(""), 0, 0, 1},
        {1e30f, 0, 0, 1},       {-1e30f, 0, 0, 1},       {kInf, 0, 0, 1},           {2147483648.0f, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ramp type " << c.typeValue);
        Rig rig(createBoosterDSP, 2, frames);
        rig.dsp->setParameter(TWBoosterParameterRampType, c.typeValue, false);
        rig.dsp->setParameter(TWBoosterParameterRampDuration, 1.0f / 64, false);
        rig.dsp->setParameter(TWBoosterParameterLeftGain, c.low, true);
        rig.dsp->setParameter(TWBoosterParameterRightGain, c.high, true);
        rig.dsp->setParameter(TWBoosterParameterLeftGain, c.high, false);
        rig.dsp->setParameter(TWBoosterParameterRightGain, c.low, false);
        for (std::int64_t buffer = 0; buffer < 9; ++buffer) {
            const std::int64_t start = buffer * frames;
            rig.render(start, buffer == 3 ? 13 : -1);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::int64_t step = start + i - (start + i) % 8;
                const float left = boosterGain(c.type, c.low, c.high, 0, duration, step);
                const float right = boosterGain(c.type, c.high, c.low, 0, duration, step);
                ASSERT_EQ(rig.out.samples[0][i], rig.in.samples[0][i] * left) << "frame " << start + i;
                ASSERT_EQ(rig.out.samples[1][i], rig.in.samples[1][i] * right) << "frame " << start + i;
            }
        }
        EXPECT_EQ(rig.dsp->getParameter(TWBoosterParameterLeftGain), c.high);
    }
}

// The exponential curve starts at 0.01: a rising gain under type 1 jumps by 1 % of its step at
// the first frame, a falling one (sine) does not move at first.
TEST(BoosterKernel, RampTypeOneRisingJumpsOnePercentOfTheStepAtOnce) {
    Rig rig(createBoosterDSP, 2, 8);
    std::fill(rig.in.samples[0].begin(), rig.in.samples[0].end(), 1.0f);
    std::fill(rig.in.samples[1].begin(), rig.in.samples[1].end(), 1.0f);
    rig.dsp->setParameter(TWBoosterParameterRampType, 1, false);
    rig.dsp->setParameter(TWBoosterParameterLeftGain, 0, true);
    rig.dsp->setParameter(TWBoosterParameterLeftGain, 2, false);
    rig.dsp->setParameter(TWBoosterParameterRightGain, 0, false);
    rig.render(0);
    EXPECT_FLOAT_EQ(rig.out.samples[0][0], 0.02f) << "1 % of the step from 0 to 2";
    EXPECT_EQ(rig.out.samples[1][0], 1.0f) << "sin(0) = 0 of the fall";
}

TEST(BoosterKernel, HostileGainsNeverReachTheAudioAsNaN) {
    constexpr std::uint32_t frames = 512;
    Rig rig(createBoosterDSP, 2, frames);
    rig.dsp->setParameter(TWBoosterParameterRampDuration, 256.0f / 48000, false);
    const float hostile[] = {std::nanf(""), 1e30f, -1e30f, kInf, -kInf, 3e38f, std::nanf("")};
    for (int type = 0; type < 4; ++type) {
        rig.dsp->setParameter(TWBoosterParameterRampType, float(type), false);
        for (float value : hostile) {
            rig.dsp->setParameter(TWBoosterParameterLeftGain, value, false);
            rig.dsp->setParameter(TWBoosterParameterRightGain, -value, type % 2 == 0);
            rig.render(0);
            ASSERT_TRUE(allFinite(rig.out.samples)) << type << " " << value;
        }
    }
    EXPECT_EQ(rig.dsp->getParameter(TWBoosterParameterLeftGain), TWBoosterDSP::gainLimit) << "NaN kept the limit";
}

// MARK: Fader

/// The fader ramper's value `n` frames into a ramp of `length` samples from `start` to `end`,
/// `offset` samples skipped: x = k / length with k = offset + n, a = start + span · x^taper,
/// b = start + span · (1 − |x − 1|^(1/taper)), a · (1 − skew) + skew · b; the end once k ≥ length.
float faderGain(float start, float end, std::uint32_t length, std::uint32_t offset, float taper, float skew,
                std::uint32_t n) {
    const double k = double(offset) + double(n);
    if (k >= double(length)) return end;
    const double x = k / double(length);
    const double t = std::fabs(double(taper));
    const double span = double(end) - double(start);
    const double a = start + span * std::pow(x, t);
    const double b = start + span * (1 - std::pow(std::fabs(x - 1), 1 / t));
    return static_cast<float>(a * (1 - skew) + skew * b);
}

TEST(FaderKernel, ParametersReadBackAndOtherAddressesAreIgnored) {
    Rig rig(createFaderDSP, 2, 8);
    TWDSPBase& k = *rig.dsp;
    struct Case {
        std::uint64_t address;
        float value;
        float read; // each case follows the one before
    };
    const Case cases[] = {
        {TWFaderParameterLeftGain, 0.5f, 0.5f},
        {TWFaderParameterLeftGain, std::nanf(""), 0.5f},
        {TWFaderParameterLeftGain, kInf, TWFaderDSP::gainLimit},
        {TWFaderParameterRightGain, -3e38f, -TWFaderDSP::gainLimit},
        {TWFaderParameterRightGain, 2, 2},
        {TWFaderParameterTaper, 3, 3},
        {TWFaderParameterTaper, std::nanf(""), 3},
        {TWFaderParameterTaper, -2, -2},
        {TWFaderParameterSkew, 0.25f, 0.25f},
        {TWFaderParameterSkew, std::nanf(""), 0.25f},
        {TWFaderParameterSkew, 2, 1},
        {TWFaderParameterSkew, -1, 0},
        {TWFaderParameterOffset, 100.9f, 100},
        {TWFaderParameterOffset, std::nanf(""), 100},
        {TWFaderParameterOffset, -5, 0},
        {TWFaderParameterOffset, 1e9f, 1e9f},
        {TWFaderParameterOffset, 3e9f, 3e9f},
        {TWFaderParameterOffset, 1e30f, 4294967295.0f},
        {TWFaderParameterOffset, kInf, 4294967295.0f},
        {TWFaderParameterOffset, -kInf, 0},
        {TWFaderParameterFlipStereo, 0.5f, 1},
        {TWFaderParameterFlipStereo, std::nanf(""), 0},
        {TWFaderParameterMixToMono, 1, 1},
        {TWFaderParameterMixToMono, -1, 0},
        {7, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " = " << c.value);
        k.setParameter(c.address, c.value, false);
        EXPECT_EQ(k.getParameter(c.address), c.read);
    }
    k.setParameter(TWFaderParameterFlipStereo, 1, false);
    for (const std::uint64_t address : {std::uint64_t{TWFaderParameterFlipStereo},
                                        std::uint64_t{TWFaderParameterMixToMono}, std::uint64_t{7}}) {
        k.startRamp(address, 0, 0);
        EXPECT_EQ(k.getParameter(address), address == TWFaderParameterFlipStereo ? 1 : 0) << "ignored by startRamp";
    }
}

// A gain set through setParameter ramps from the value in force over 1024 samples along the
// taper and skew curve, the offset skipped; each ramper steps once per frame, also with a single
// buffer and across buffers split at events. The immediate flag is not consulted.
TEST(FaderKernel, EachRamperStepsOncePerFrame) {
    constexpr std::uint32_t frames = 100;
    struct Case {
        float taper;
        float skew;
        std::uint32_t offset;
        std::uint32_t channels;
    };
    const Case cases[] = {
        {1, 0, 0, 2}, {2, 0, 0, 2}, {2, 1, 0, 2}, {0.5f, 0.3f, 100, 2}, {3, 0.5f, 0, 1}, {1, 0, 2000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "taper " << c.taper << " skew " << c.skew << " offset " << c.offset
                                        << " channels " << c.channels);
        Rig rig(createFaderDSP, c.channels, frames);
        TWDSPBase& k = *rig.dsp;
        k.setParameter(TWFaderParameterTaper, c.taper, false);
        k.setParameter(TWFaderParameterSkew, c.skew, false);
        k.setParameter(TWFaderParameterOffset, float(c.offset), false);
        k.setParameter(TWFaderParameterLeftGain, 0.25f, true);
        k.setParameter(TWFaderParameterRightGain, 3, false);
        for (std::uint32_t buffer = 0; buffer < 12; ++buffer) {
            const std::int64_t start = std::int64_t(buffer) * frames;
            rig.render(start, buffer % 3 == 1 ? 37 : -1);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const auto n = static_cast<std::uint32_t>(start) + i;
                const float left = faderGain(1, 0.25f, 1024, c.offset, c.taper, c.skew, n);
                const float right = faderGain(1, 3, 1024, c.offset, c.taper, c.skew, n);
                // A single buffer feeds both sides and takes the left side back.
                const float inRight = rig.in.samples[c.channels - 1][i];
                ASSERT_NEAR(rig.out.samples[0][i], rig.in.samples[0][i] * left, 1e-6f) << "frame " << n;
                if (c.channels == 2) {
                    ASSERT_NEAR(rig.out.samples[1][i], inRight * right, 3e-6f) << "frame " << n;
                }
            }
        }
        EXPECT_EQ(rig.out.samples[0].back(), rig.in.samples[0].back() * 0.25f) << "the ramp is over";
    }
}

// Gains set from outside are taken up at the next buffer: a gain set between buffers while a
// ramp runs gets the whole 1024 samples from the output in force, and two gains set before a
// buffer give one ramp from the output heard, not from a point of a ramp that never sounded.
TEST(FaderKernel, GainsSetBetweenBuffersRampFromTheOutputInForce) {
    constexpr std::uint32_t frames = 64;
    struct Case {
        std::uint32_t offset;
        float firstGain; // set before buffer 0
        float secondGain; // -1: none; otherwise set after buffer `secondAfter`
        std::int64_t secondAfter;
        float earlyGain; // -1: none; otherwise set just before firstGain
    };
    const Case cases[] = {
        {0, 0.25f, 3, 0, -1},   // after the first buffer
        {0, 0.25f, 3, 5, -1},   // well into the ramp
        {512, 2, -1, 0, 0.5f},  // two values before the first buffer, start offset 512
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " second after buffer " << c.secondAfter);
        Rig rig(createFaderDSP, 2, frames);
        TWDSPBase& k = *rig.dsp;
        k.setParameter(TWFaderParameterOffset, float(c.offset), false);
        if (c.earlyGain >= 0) k.setParameter(TWFaderParameterLeftGain, c.earlyGain, false);
        k.setParameter(TWFaderParameterLeftGain, c.firstGain, false);
        const std::int64_t switchAt = c.secondGain >= 0 ? (c.secondAfter + 1) * frames : -1;
        const float from = switchAt >= 0 ? faderGain(1, c.firstGain, 1024, c.offset, 1, 0, std::uint32_t(switchAt)) : 0;
        for (std::int64_t buffer = 0; buffer < 24; ++buffer) {
            const std::int64_t start = buffer * frames;
            if (start == switchAt) k.setParameter(TWFaderParameterLeftGain, c.secondGain, false);
            rig.render(start);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::int64_t n = start + i;
                const float gain = switchAt >= 0 && n >= switchAt
                                       ? faderGain(from, c.secondGain, 1024, 0, 1, 0, std::uint32_t(n - switchAt))
                                       : faderGain(1, c.firstGain, 1024, c.offset, 1, 0, std::uint32_t(n));
                ASSERT_NEAR(rig.out.samples[0][i], rig.in.samples[0][i] * gain, 2e-6f) << "frame " << n;
                ASSERT_EQ(rig.out.samples[1][i], rig.in.samples[1][i]) << "frame " << n;
            }
        }
    }
}

// Plain, swapped, summed, and both flags (summed): with two buffers and with one.
TEST(FaderKernel, FlagsSwapOrSumTheChannels) {
    constexpr std::uint32_t frames = 64;
    constexpr float gainLeft = 0.5f;
    constexpr float gainRight = -1.25f;
    struct Case {
        bool flip;
        bool mix;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        for (std::uint32_t channels : {2u, 1u}) {
            SCOPED_TRACE(testing::Message() << "flip " << c.flip << " mix " << c.mix << " channels " << channels);
            Rig rig(createFaderDSP, channels, frames);
            rig.dsp->setParameter(TWFaderParameterFlipStereo, c.flip ? 1 : 0, false);
            rig.dsp->setParameter(TWFaderParameterMixToMono, c.mix ? 1 : 0, false);
            rig.dsp->startRamp(TWFaderParameterLeftGain, gainLeft, 0);
            rig.dsp->startRamp(TWFaderParameterRightGain, gainRight, 0);
            rig.render(0);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float l = rig.in.samples[0][i];
                const float r = rig.in.samples[channels - 1][i];
                float outL = l * gainLeft;
                float outR = r * gainRight;
                if (c.mix) {
                    outL = outR = 0.5f * (l * gainLeft + r * gainRight);
                } else if (c.flip) {
                    outL = r * gainLeft;
                    outR = l * gainRight;
                }
                ASSERT_EQ(rig.out.samples[0][i], outL) << i;
                if (channels == 2) {
                    ASSERT_EQ(rig.out.samples[1][i], outR) << i;
                }
            }
        }
    }
}

TEST(FaderKernel, StoppedCopiesEveryChannelAndMoreThanTwoTakeThePlainGains) {
    constexpr std::uint32_t frames = 64;
    Rig stopped(createFaderDSP, 3, frames);
    stopped.dsp->startRamp(TWFaderParameterLeftGain, 0.5f, 0);
    stopped.dsp->stop();
    EXPECT_FALSE(stopped.dsp->isPlaying());
    stopped.render(0);
    EXPECT_EQ(stopped.out.samples, stopped.in.samples);

    Rig mono(createFaderDSP, 1, frames);
    mono.dsp->stop();
    mono.render(0);
    EXPECT_EQ(mono.out.samples, mono.in.samples);

    Rig wide(createFaderDSP, 3, frames);
    wide.dsp->setParameter(TWFaderParameterMixToMono, 1, false);
    wide.dsp->setParameter(TWFaderParameterFlipStereo, 1, false);
    wide.dsp->startRamp(TWFaderParameterLeftGain, 0.5f, 0);
    wide.dsp->startRamp(TWFaderParameterRightGain, 2, 0);
    wide.render(0);
    for (std::uint32_t i = 0; i < frames; ++i) {
        ASSERT_EQ(wide.out.samples[0][i], wide.in.samples[0][i] * 0.5f) << i;
        ASSERT_EQ(wide.out.samples[1][i], wide.in.samples[1][i] * 2.0f) << i;
    }
    EXPECT_EQ(wide.out.samples[2], std::vector<float>(frames, 7.0f)) << "a third channel is not written";
}

TEST(FaderKernel, HostileValuesNeverReachTheAudioAsNaN) {
    constexpr std::uint32_t frames = 256;
    Rig rig(createFaderDSP, 2, frames);
    const float shapes[][2] = {{0, 0.5f}, {kInf, 0.5f}, {1e-30f, 1}, {std::nanf(""), std::nanf("")}, {-kInf, 0}};
    const float gains[] = {1e30f, -1e30f, kInf, -kInf, 3e38f, -3e38f, std::nanf("")};
    std::int64_t time = 0;
    for (const auto& shape : shapes) {
        rig.dsp->setParameter(TWFaderParameterTaper, shape[0], false);
        rig.dsp->setParameter(TWFaderParameterSkew, shape[1], false);
        for (float gain : gains) {
            SCOPED_TRACE(testing::Message() << "taper " << shape[0] << " skew " << shape[1] << " gain " << gain);
            rig.dsp->setParameter(TWFaderParameterLeftGain, gain, false);
            rig.dsp->startRamp(TWFaderParameterRightGain, -gain, 300);
            rig.render(time);
            time += frames;
            ASSERT_TRUE(allFinite(rig.out.samples));
        }
    }
    EXPECT_EQ(rig.dsp->getParameter(TWFaderParameterLeftGain), -TWFaderDSP::gainLimit) << "NaN kept the value";
}

// The unit's allocation initialises the kernels again: the ramps and rampers keep their state.
TEST(GainKernels, InitAgainKeepsTheGains) {
    constexpr std::uint32_t frames = 32;
    Rig booster(createBoosterDSP, 2, frames);
    booster.dsp->setParameter(TWBoosterParameterLeftGain, 0.5f, true);
    booster.dsp->setParameter(TWBoosterParameterRampDuration, 2, false);
    Rig fader(createFaderDSP, 2, frames);
    fader.dsp->startRamp(TWFaderParameterLeftGain, 0.5f, 0);
    fader.dsp->setParameter(TWFaderParameterTaper, 3, false);
    for (Rig* rig : {&booster, &fader}) {
        rig->dsp->init(2, 44100);
        rig->render(0);
        for (std::uint32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(rig->out.samples[0][i], rig->in.samples[0][i] * 0.5f) << i;
            ASSERT_EQ(rig->out.samples[1][i], rig->in.samples[1][i]) << i;
        }
    }
    EXPECT_EQ(booster.dsp->getParameter(TWBoosterParameterRampDuration), 2) << "96000 samples, now at 44.1 kHz";
    EXPECT_EQ(fader.dsp->getParameter(TWFaderParameterTaper), 3);
}

// MARK: Fader through an effect unit

class FaderUnit : public TWAudioUnitBase {
public:
    using TWAudioUnitBase::TWAudioUnitBase;
    TWDSPBase* initDSP(double rate, std::uint32_t channels) override {
        return createFaderDSP(static_cast<int>(channels), rate);
    }
};

class FaderUnitTest : public testing::Test {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }
};

/// Input 1 on the left and −0.5 on the right.
struct SteadyPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) const {
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            std::fill_n(data.channel(c), frames, c == 0 ? 1.0f : -0.5f);
        }
        return 0;
    }
};

// Parameter and ramp events scheduled on the unit reach the kernel's startRamp at their frames:
// the gains ramp from the value set before, taper, skew and offset are set, the flags are not.
TEST_F(FaderUnitTest, HostRampEventsArriveThroughStartRamp) {
    constexpr std::uint32_t frames = 128;
    auto unit = platform::AudioUnit::make<FaderUnit>(platform::ComponentDescription{}, 0);
    unit->allocateRenderResources();
    const platform::ScheduleParameterBlock schedule = unit->scheduleParameterBlock();
    schedule(10, 0, TWFaderParameterOffset, 16);   // ramps skip their first 16 samples
    schedule(10, 0, TWFaderParameterTaper, 2);
    schedule(10, 0, TWFaderParameterSkew, 0.5f);
    schedule(20, 64, TWFaderParameterLeftGain, 3);  // 1 → 3 from frame 20
    schedule(30, 0, TWFaderParameterRightGain, 4);  // at once from frame 30
    schedule(40, 0, TWFaderParameterFlipStereo, 1); // not a host ramp: ignored
    schedule(40, 0, TWFaderParameterMixToMono, 1);
    kxtest::Channels out(2, frames, 7.0f);
    platform::RenderActionFlags flags = 0;
    SteadyPull pull;
    {
        const kxtest::RenderThread rendering;
        ASSERT_EQ(unit->render(flags, kxtest::stampAt(0), frames, 0, out.list, platform::RenderPullInputBlock(pull)), 0);
    }
    EXPECT_EQ(unit->kernel()->getParameter(TWFaderParameterOffset), 16);
    EXPECT_EQ(unit->kernel()->getParameter(TWFaderParameterTaper), 2);
    EXPECT_EQ(unit->kernel()->getParameter(TWFaderParameterSkew), 0.5f);
    EXPECT_EQ(unit->kernel()->getParameter(TWFaderParameterFlipStereo), 0);
    EXPECT_EQ(unit->kernel()->getParameter(TWFaderParameterMixToMono), 0);
    EXPECT_EQ(unit->kernel()->getParameter(TWFaderParameterLeftGain), 3);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float left = i < 20 ? 1.0f : faderGain(1, 3, 64, 16, 2, 0.5f, i - 20);
        const float right = i < 30 ? 1.0f : 4.0f;
        ASSERT_NEAR(out.samples[0][i], left, 2e-6f) << i;
        ASSERT_EQ(out.samples[1][i], -0.5f * right) << i;
    }
}

} // namespace booster_fader_test
