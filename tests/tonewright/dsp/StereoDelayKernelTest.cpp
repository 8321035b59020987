// The stereo delay kernel at 44100 Hz: line length, delay times, dry/wet sense, ping-pong pattern,
// parameter bounds and hostile values, ramp duration, the stopped copy and a one-buffer list.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "DelayKernelTestSupport.hpp"
#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace stereo_delay_kernel_test {

constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 256;

/// A stereo delay kernel rendering whole signals in host buffers of kBlock frames.
struct Rig : delay_kernel_support::KernelRig {
    explicit Rig(std::uint32_t channelCount = 2)
        : KernelRig(createStereoDelayDSP(static_cast<int>(channelCount), kRate), kBlock) {}
};

std::vector<float> impulse(std::size_t frames) { return delay_kernel_support::dkImpulse(frames, 0); }

std::vector<float> noiseSignal(std::size_t frames, unsigned seed) { return delay_kernel_support::dkNoise(frames, seed); }

/// Indices of the samples that are not 0, with their values.
std::vector<std::pair<std::size_t, float>> nonZero(const std::vector<float>& x) {
    std::vector<std::pair<std::size_t, float>> found;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0) found.emplace_back(i, x[i]);
    return found;
}

using Echoes = std::vector<std::pair<std::size_t, float>>;


TEST(StereoDelayKernel, WetOnlyImpulseReturnsAfterTheDefaultHalfSecond) {
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
    const auto out = rig.render({impulse(30000), impulse(30000)});
    EXPECT_EQ(nonZero(out[0]), (Echoes{{22050, 1.0f}}));
    EXPECT_EQ(nonZero(out[1]), (Echoes{{22050, 1.0f}}));
}

TEST(StereoDelayKernel, DryOnlyPassesTheInputUnchanged) {
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 1, true);
    rig.dsp->setParameter(TWStereoDelayParameterFeedback, 0.7f, true);
    const std::vector<std::vector<float>> in = {noiseSignal(30000, 1), noiseSignal(30000, 2)};
    EXPECT_EQ(rig.render(in), in);
}

// The lines hold trunc(2 · 44100) = 88200 samples; a time of 0 reads the slot about to be
// overwritten, as the longest time does.
TEST(StereoDelayKernel, ZeroAndTwoSecondsSoundAsTheLongestDelay) {
    for (const float seconds : {0.0f, 2.0f, 5.0f, -1.0f}) {
        Rig rig;
        rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
        rig.dsp->setParameter(TWStereoDelayParameterTime, seconds, true);
        const auto out = rig.render({impulse(90000), impulse(90000)});
        EXPECT_EQ(nonZero(out[0]), (Echoes{{88200, 1.0f}})) << seconds << " s";
        EXPECT_EQ(nonZero(out[1]), (Echoes{{88200, 1.0f}})) << seconds << " s";
    }
}

TEST(StereoDelayKernel, PingPongBouncesLeftRightLeftWithoutTheLinesOwnFeedback) {
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
    rig.dsp->setParameter(TWStereoDelayParameterFeedback, 0.5f, true);
    rig.dsp->setParameter(TWStereoDelayParameterPingPong, 1, false);
    EXPECT_EQ(rig.dsp->getParameter(TWStereoDelayParameterPingPong), 1);
    const auto out = rig.render({impulse(88300), impulse(88300)});
    // Lines feeding themselves would also put 0.5 on the left at 44100.
    EXPECT_EQ(nonZero(out[0]), (Echoes{{22050, 1.0f}, {66151, 0.5f}}));
    EXPECT_EQ(nonZero(out[1]), (Echoes{{44100, 1.0f}, {88201, 0.5f}}));
}

TEST(StereoDelayKernel, NormalFeedbackOfOneRepeatsWithoutDecay) {
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
    rig.dsp->setParameter(TWStereoDelayParameterTime, 0.1f, true);
    rig.dsp->setParameter(TWStereoDelayParameterFeedback, 1, true);
    const auto out = rig.render({impulse(20000), std::vector<float>(20000, 0.0f)});
    EXPECT_EQ(nonZero(out[0]), (Echoes{{4410, 1.0f}, {8820, 1.0f}, {13230, 1.0f}, {17640, 1.0f}}));
    EXPECT_TRUE(nonZero(out[1]).empty());
}

TEST(StereoDelayKernel, ParametersAreClampedReadBackAfterTheNextChunkAndNaNIsIgnored) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint64_t address;
        float value;
        float stored;
    };
    const Case cases[] = {
        {0, 1.5f, 1.5f}, {0, 3, 2},  {0, -1, 0},    {0, 1e30f, 2},  {0, -inf, 0}, {0, nan, 0.5f},
        {1, 0.25f, 0.25f}, {1, 2, 1}, {1, -1e30f, 0}, {1, nan, 0},   {2, 0.75f, 0.75f}, {2, inf, 1},
        {2, nan, 0.5f},
    };
    const float defaults[] = {0.5f, 0, 0.5f};
    for (const Case& c : cases) {
        Rig rig;
        rig.dsp->setParameter(c.address, c.value, false);
        EXPECT_EQ(rig.dsp->getParameter(c.address), defaults[c.address]) << c.address << " " << c.value;
        rig.render({std::vector<float>(1, 0.0f), std::vector<float>(1, 0.0f)});
        EXPECT_EQ(rig.dsp->getParameter(c.address), c.stored) << c.address << " " << c.value;
    }
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterTime, 1, true);
    EXPECT_EQ(rig.dsp->getParameter(TWStereoDelayParameterTime), 1) << "an immediate set reads back at once";
    for (const float v : {0.5f, nan, -inf}) {
        rig.dsp->setParameter(TWStereoDelayParameterPingPong, v, true);
        EXPECT_EQ(rig.dsp->getParameter(TWStereoDelayParameterPingPong), 0) << v;
    }
    rig.dsp->setParameter(TWStereoDelayParameterPingPong, 0.51f, true);
    EXPECT_EQ(rig.dsp->getParameter(TWStereoDelayParameterPingPong), 1);
    EXPECT_EQ(rig.dsp->getParameter(9), 0) << "unknown addresses read 0";
}

TEST(StereoDelayKernel, RampDurationIsSetInSecondsAndReadInWholeSeconds) {
    struct Case {
        float seconds;
        float readBack;
    };
    // Each case follows the one before: NaN keeps the duration.
    const Case cases[] = {{0.3f, 0}, {2.5f, 2}, {std::nanf(""), 2}, {1e30f, 48695}, {-1, -1}};
    Rig rig;
    for (const Case& c : cases) {
        rig.dsp->setParameter(TWStereoDelayParameterRampDuration, c.seconds, false);
        EXPECT_EQ(rig.dsp->getParameter(TWStereoDelayParameterRampDuration), c.readBack) << c.seconds;
    }
}

// Ramps step once per 8-frame chunk: a dry/wet ramp of one second from 0 to 1, while the lines
// are still silent, scales the input by t / 44100 at each chunk's first frame.
TEST(StereoDelayKernel, RampsStepOncePerChunk) {
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
    rig.dsp->setParameter(TWStereoDelayParameterRampDuration, 1, false);
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 1, false);
    const auto out = rig.render({std::vector<float>(1200, 1.0f), std::vector<float>(1200, 1.0f)});
    for (std::size_t n = 0; n < 1200; ++n) {
        const std::size_t chunk = n - n % 8;
        ASSERT_FLOAT_EQ(out[0][n], static_cast<float>(chunk) / 44100.0f) << n;
    }
}

TEST(StereoDelayKernel, StoppedCopiesChannelsZeroAndOne) {
    Rig rig(3);
    rig.dsp->stop();
    const std::vector<std::vector<float>> in = {noiseSignal(1000, 3), noiseSignal(1000, 4), noiseSignal(1000, 5)};
    const auto out = rig.render(in);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_EQ(out[2], std::vector<float>(1000, 7.0f)) << "a third channel is not written";
}

// A single buffer feeds both sides and gets the left side back.
TEST(StereoDelayKernel, OneBufferListFeedsBothSidesAndWritesTheLeftBack) {
    const std::vector<float> in = noiseSignal(30000, 6);
    for (const bool pingPong : {false, true}) {
        Rig mono(1);
        Rig stereo(2);
        for (Rig* rig : {&mono, &stereo}) {
            rig->dsp->setParameter(TWStereoDelayParameterFeedback, 0.4f, true);
            rig->dsp->setParameter(TWStereoDelayParameterTime, 0.1f, true);
            rig->dsp->setParameter(TWStereoDelayParameterPingPong, pingPong ? 1 : 0, true);
        }
        const auto single = mono.render({in});
        const auto both = stereo.render({in, in});
        EXPECT_EQ(single[0], both[0]) << pingPong;
    }
    // Ping-pong with one buffer: the mix of the buffer with itself, 0.5 · (x + x), enters the line.
    Rig rig(1);
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
    rig.dsp->setParameter(TWStereoDelayParameterPingPong, 1, true);
    EXPECT_EQ(nonZero(rig.render({impulse(23000)})[0]), (Echoes{{22050, 1.0f}}));
}

TEST(StereoDelayKernel, HostileParametersNeverReachTheAudioAsNaN) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const float hostile[] = {nan, inf, -inf, 1e30f, -1e30f, 3e38f};
    const std::vector<std::vector<float>> in = {noiseSignal(20000, 8), noiseSignal(20000, 9)};
    for (std::uint64_t address = 0; address <= TWStereoDelayParameterRampDuration; ++address) {
        for (const float value : hostile) {
            Rig rig;
            rig.dsp->setParameter(TWStereoDelayParameterFeedback, 0.9f, true);
            rig.dsp->setParameter(TWStereoDelayParameterTime, 0.01f, false);
            rig.dsp->setParameter(address, value, false);
            for (const auto& channel : rig.render(in)) {
                for (float v : channel) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100) << address << " " << value;
            }
        }
    }
}

// A NaN or infinite input sample reaches the lines and the dry path as 0: with feedback it would
// otherwise circulate for good. Silence around it stays silence, in both modes.
TEST(StereoDelayKernel, NonFiniteInputSamplesReachTheLinesAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const float pingPong : {0.0f, 1.0f}) {
        Rig rig;
        rig.dsp->setParameter(TWStereoDelayParameterTime, 0.01f, true);
        rig.dsp->setParameter(TWStereoDelayParameterFeedback, 0.9f, true);
        rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0.5f, true);
        rig.dsp->setParameter(TWStereoDelayParameterPingPong, pingPong, true);
        std::vector<std::vector<float>> in(2, std::vector<float>(5000, 0.0f));
        in[0][3] = std::nanf("");
        in[1][3] = inf;
        in[0][700] = -inf;
        const auto out = rig.render(in);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t n = 0; n < out[c].size(); ++n) ASSERT_EQ(out[c][n], 0.0f) << pingPong << " " << c << " " << n;
        }
    }
}

// A rate at which no line can be held leaves lines that pass their input: (1 − m)·x + m·x.
TEST(StereoDelayKernel, HostileSampleRatesLeaveLinesThatPassTheirInput) {
    const double rates[] = {std::nan(""), -44100, 0, 1e30, std::numeric_limits<double>::infinity(), 1e-30};
    const std::vector<std::vector<float>> in = {noiseSignal(600, 13), noiseSignal(600, 14)};
    for (const double rate : rates) {
        Rig rig;
        rig.dsp->init(2, rate);
        rig.dsp->setParameter(TWStereoDelayParameterRampDuration, 1, false);
        // −44100 samples at −44100 Hz is one second; no other rate has a whole second.
        EXPECT_EQ(rig.dsp->getParameter(TWStereoDelayParameterRampDuration), rate == -44100 ? 1 : 0) << rate;
        rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, false);
        rig.dsp->setParameter(TWStereoDelayParameterTime, 1, false);
        const auto out = rig.render(in);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t n = 0; n < in[c].size(); ++n) ASSERT_NEAR(out[c][n], in[c][n], 1e-6) << rate << " " << n;
        }
    }
}

TEST(StereoDelayKernel, ClearSilencesTheLinesAndReinitStartsOver) {
    Rig rig;
    rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
    rig.render({impulse(1000), impulse(1000)});
    rig.dsp->clear();
    auto out = rig.render({std::vector<float>(22000, 0.0f), std::vector<float>(22000, 0.0f)});
    EXPECT_TRUE(nonZero(out[0]).empty()) << "the echo was cleared";
    rig.render({impulse(1000), impulse(1000)});
    rig.dsp->deinit();
    out = rig.render({impulse(100), impulse(100)});
    EXPECT_EQ(nonZero(out[0]), (Echoes{{0, 1.0f}})) << "without lines the input passes";
    rig.dsp->init(2, kRate);
    out = rig.render({std::vector<float>(23000, 0.0f), std::vector<float>(23000, 0.0f)});
    EXPECT_TRUE(nonZero(out[0]).empty()) << "a new init starts from silence";
}

// A clear while the lines carry a running feedback loop leaves nothing to come back, in either
// mode: in ping-pong the right line's last output is fed to the left line, so it must go too.
TEST(StereoDelayKernel, ClearWhileTheLoopRunsLeavesNothingInEitherMode) {
    for (const bool pingPong : {false, true}) {
        Rig rig;
        rig.dsp->setParameter(TWStereoDelayParameterDryWetMix, 0, true);
        rig.dsp->setParameter(TWStereoDelayParameterFeedback, 0.9f, true);
        rig.dsp->setParameter(TWStereoDelayParameterPingPong, pingPong ? 1.0f : 0.0f, true);
        // 1.2 s of noise: both lines are sounding (ping-pong reaches the right line after 1 s).
        auto out = rig.render({noiseSignal(52920, 1), noiseSignal(52920, 2)});
        ASSERT_NE(out[1].back(), 0.0f) << pingPong;
        rig.dsp->clear();
        out = rig.render({std::vector<float>(66150, 0.0f), std::vector<float>(66150, 0.0f)});
        EXPECT_TRUE(nonZero(out[0]).empty()) << "left, ping-pong " << pingPong << ": " << nonZero(out[0]).size();
        EXPECT_TRUE(nonZero(out[1]).empty()) << "right, ping-pong " << pingPong << ": " << nonZero(out[1]).size();
    }
}

} // namespace stereo_delay_kernel_test
