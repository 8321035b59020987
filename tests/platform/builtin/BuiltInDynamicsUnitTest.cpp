#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tests/platform/builtin/BuiltInUnitTestSupport.hpp"
#include "tests/support/Spectrum.hpp"

namespace builtin_dynamics_unit_test {

using namespace builtin_unit_test_support;
namespace BuiltIn = platform::BuiltInEffects;

double decibelsOf(double amplitude) { return 20 * std::log10(amplitude); }

/// The tone's level in dBFS over the second half of the render.
double toneDecibels(const Channels& output, double frequency) {
    const std::size_t half = output[0].size() / 2;
    return decibelsOf(kxtest::toneAmplitude(output[0], 44100, frequency, half));
}

// Dynamics processor read-outs: 1000 compression amount (dB of reduction), 2000 input amplitude,
// 3000 output amplitude (dBFS peak).
struct ReadOuts {
    float compression, input, output;
};

ReadOuts readOuts(platform::AudioUnit& unit) { return {parameter(unit, 1000), parameter(unit, 2000), parameter(unit, 3000)}; }

TEST(BuiltInDynamicsProcessorTest, ReadOutsTrackALoudInputThenAQuietOne) {
    const auto unit = allocatedUnit(BuiltIn::DynamicsProcessor);
    // The defaults: threshold −20 dB, head room 5 dB, attack 1 ms, release 50 ms, master gain 0.
    const ReadOuts before = readOuts(*unit);
    EXPECT_EQ(before.compression, 0);

    // Above the threshold the output approaches threshold + head room: y = T + H·(1 − e^(−(x−T)/H)).
    const double loud = decibelsOf(0.9);
    const double compressed = -20 + 5 * (1 - std::exp(-(loud + 20) / 5));
    const Channels loudOutput = renderThrough(*unit, sine(1000, 0.9, 0.5));
    const ReadOuts tracking = readOuts(*unit);
    EXPECT_NEAR(tracking.input, loud, 0.3);
    EXPECT_NEAR(tracking.compression, loud - compressed, 0.3);
    EXPECT_NEAR(tracking.output, compressed, 0.3);
    EXPECT_NEAR(toneDecibels(loudOutput, 1000), compressed, 0.5);

    // Below the threshold: unity, nothing compressed, once the release is over.
    const Channels quietOutput = renderThrough(*unit, sine(1000, 0.01, 1.0));
    const ReadOuts quiet = readOuts(*unit);
    EXPECT_NEAR(quiet.input, -40, 0.3);
    EXPECT_NEAR(quiet.compression, 0, 0.01);
    EXPECT_NEAR(quiet.output, -40, 0.3);
    EXPECT_NEAR(toneDecibels(quietOutput, 1000), -40, 0.1);

    setParameter(*unit, 6, 6);  // master gain
    EXPECT_NEAR(toneDecibels(renderThrough(*unit, sine(1000, 0.01, 1.0)), 1000), -34, 0.1);
    EXPECT_NEAR(readOuts(*unit).output, -34, 0.3);

    // The read-outs refuse to be set.
    for (const platform::AudioUnitParameterID readOnly : {1000u, 2000u, 3000u}) {
        EXPECT_EQ(platform::AudioUnitParameters::set(*unit, readOnly, platform::AudioUnitScopeID::Global, 0, 1, 0),
                  platform::AudioUnitStatus::InvalidParameter);
    }
}

TEST(BuiltInDynamicsProcessorTest, ExpandsBelowTheExpansionThresholdAndKeepsTheWrappersRanges) {
    const auto unit = allocatedUnit(BuiltIn::DynamicsProcessor);
    setParameter(*unit, 3, -30);  // expansion threshold
    setParameter(*unit, 2, 2);    // expansion ratio: each dB under the threshold costs one more
    // −50 dB is 20 dB under: −70 dB out.
    EXPECT_NEAR(toneDecibels(renderThrough(*unit, sine(1000, std::pow(10.0, -50.0 / 20), 1.0)), 1000), -70, 0.6);
    setParameter(*unit, 2, 1);  // ratio 1: no expansion
    EXPECT_NEAR(toneDecibels(renderThrough(*unit, sine(1000, std::pow(10.0, -50.0 / 20), 1.0)), 1000), -50, 0.1);

    // Every value a dynamics wrapper sends stays as sent.
    struct Case {
        platform::AudioUnitParameterID id;
        float sent;
    };
    const Case kept[] = {{0, -100}, {0, -60}, {0, 20}, {1, 0.1f}, {1, 40}, {2, 50}, {3, -120},
                         {3, 0},    {3, 1},   {3, 50}, {4, 0.0001f}, {4, 0.3f}, {5, 0.01f}, {5, 3},
                         {6, -40},  {6, 40}};
    for (const Case& c : kept) {
        setParameter(*unit, c.id, c.sent);
        EXPECT_EQ(parameter(*unit, c.id), c.sent) << "parameter " << c.id;
    }
    setParameter(*unit, 0, -150);
    EXPECT_EQ(parameter(*unit, 0), -100);
}

// A step to a steady loud level: the peak detector takes it at once, so the reduction moves
// towards its static target by a one-pole law that makes 95 % of the step in the attack time.
TEST(BuiltInDynamicsProcessorTest, ReductionFollowsTheAttackTimeAfterAStep) {
    constexpr double kRate = 44100;
    struct Case {
        float attack;  // s
        std::uint32_t cycle;
    };
    const Case cases[] = {{0.1f, 441}, {0.01f, 49}, {0.3f, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " s in cycles of " << c.cycle);
        const auto unit = allocatedUnit(BuiltIn::DynamicsProcessor);
        setParameter(*unit, 4, c.attack);
        const double level = decibelsOf(0.9);
        const double target = (level + 20) - 5 * (1 - std::exp(-(level + 20) / 5));  // threshold −20, head room 5
        const Channels step(2, std::vector<float>(c.cycle, 0.9f));
        const double framesPerStep = static_cast<double>(c.attack) * kRate / 3;  // e^−3: 95 % in the attack time
        const auto cycles = static_cast<std::size_t>(std::ceil(1.5 * c.attack * kRate / c.cycle));
        for (std::size_t k = 1; k <= cycles; ++k) {
            const Channels output = renderThrough(*unit, step, c.cycle);
            const double frames = static_cast<double>(k * c.cycle);
            const double expected = target * (1 - std::exp(-frames / framesPerStep));
            ASSERT_NEAR(parameter(*unit, 1000), expected, 0.02 + 0.002 * target) << "after " << frames << " frames";
            ASSERT_NEAR(output[1].back(), 0.9 * std::pow(10.0, -expected / 20), 2e-3) << "after " << frames << " frames";
        }
        EXPECT_GT(parameter(*unit, 1000), 0.95 * target) << "95 % of the step within the attack time";
    }
}

// The expander closes on silence and opens, when a tone rises above its threshold again, with
// the attack time (95 % of the way in it), however long the release.
TEST(BuiltInDynamicsProcessorTest, ExpansionOpensWithTheAttackTime) {
    constexpr double kRate = 44100;
    struct Case {
        float attack;
        float release;
    };
    const Case cases[] = {{0.01f, 0.05f}, {0.002f, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attack " << c.attack << " s, release " << c.release << " s");
        const auto unit = allocatedUnit(BuiltIn::DynamicsProcessor);
        setParameter(*unit, 3, -30);  // expansion threshold; ratio 2: each dB under it costs one more
        setParameter(*unit, 4, c.attack);
        setParameter(*unit, 5, c.release);
        // Silence reads −120 dBFS, 90 dB under the threshold: the expansion closes to −90 dB.
        renderThrough(*unit, Channels(2, std::vector<float>(static_cast<std::size_t>(20 * c.release * kRate))));

        const float level = 0.05f;  // −26 dBFS: above the expansion threshold, below the threshold
        const Channels output = renderThrough(*unit, Channels(2, std::vector<float>(4096, level)));
        const double framesPerStep = c.attack * kRate / 3;
        for (const std::size_t i : {0, 10, 50, 100, 200, 441}) {
            if (i >= output[0].size()) continue;
            const double expected = -90 * std::exp(-static_cast<double>(i + 1) / framesPerStep);
            // 0.5 % more for where the closing settled: a slow float one-pole stops a fraction of
            // a dB short of −90.
            EXPECT_NEAR(decibelsOf(output[0][i] / level), expected, 0.05 - 0.005 * expected) << "frame " << i;
            EXPECT_EQ(output[1][i], output[0][i]);
        }
        EXPECT_NEAR(output[0].back(), level, 1e-6);
    }
}

// One gain for every channel, from the loudest: a quiet channel beside a loud one is turned down
// as much as the loud one.
TEST(BuiltInDynamicsProcessorTest, QuietChannelTakesTheLoudChannelsReduction) {
    const auto unit = allocatedUnit(BuiltIn::DynamicsProcessor);
    Channels input = sine(1000, 0.9, 0.5);
    input[1] = sine(300, 0.01, 0.5, 44100, 1)[0];
    const Channels output = renderThrough(*unit, input);
    const double loud = decibelsOf(0.9);
    const double reduction = (loud + 20) - 5 * (1 - std::exp(-(loud + 20) / 5));
    const std::size_t half = output[0].size() / 2;
    EXPECT_NEAR(decibelsOf(kxtest::toneAmplitude(output[0], 44100, 1000, half)), loud - reduction, 0.5);
    EXPECT_NEAR(decibelsOf(kxtest::toneAmplitude(output[1], 44100, 300, half)), -40 - reduction, 0.5);
}

TEST(BuiltInPeakLimiterTest, PreGainedLoudSineStaysUnderTheCeilingAfterTheAttack) {
    const double ceiling = std::pow(10.0, -0.1 / 20);  // −0.1 dBFS
    EXPECT_NEAR(BuiltIn::PeakLimiterCeiling, ceiling, 1e-6);
    for (const double frequency : {100.0, 1000.0}) {
        SCOPED_TRACE(frequency);
        const auto unit = allocatedUnit(BuiltIn::PeakLimiter);
        setParameter(*unit, 2, 12);  // pre-gain: the 0.9 sine peaks at 3.58
        const Channels output = renderThrough(*unit, sine(frequency, 0.9, 1.0));
        const std::size_t afterAttack = 4410;  // 0.1 s; the attack is 12 ms
        float peak = 0;
        for (const auto& channel : output) {
            for (std::size_t i = afterAttack; i < channel.size(); ++i) peak = std::max(peak, std::fabs(channel[i]));
        }
        EXPECT_LE(peak, ceiling + 1e-6);
        // Limited, not muted, and by gain rather than by clipping: a clean tone near the ceiling.
        const double fundamental = kxtest::toneAmplitude(output[0], 44100, frequency, afterAttack);
        EXPECT_GT(fundamental, ceiling * std::pow(10.0, -1.0 / 20));
        const double third = kxtest::toneAmplitude(output[0], 44100, 3 * frequency, afterAttack);
        EXPECT_LT(decibelsOf(third / fundamental), -40);
    }
}

// The limiter's law frame by frame: the loudest channel's pre-gained peak held for the decay time,
// then released; the gain moving towards ceiling / peak with the attack (down) and decay (up)
// coefficients; each sample times pre-gain and gain, cut at the ceiling, NaN as silence; a silent
// cycle at rest copied. Its output, to the bit, with settings changed between cycles of 250 frames
// (cycles end between groups of four frames), loud and quiet noise, a NaN, an infinity, silence.
/// The peak limiter's law frame by frame: the loudest channel's peak held for the decay time, then
/// released; the gain glides toward ceiling / envelope; a silent cycle at rest passes as it is.
struct PeakLimiterLaw {
    static constexpr double rate = 44100;
    float envelope = 0, gain = 1;
    std::uint32_t hold = 0;

    static float coefficient(float seconds) {
        return static_cast<float>(std::exp(-1.0 / std::max(1e-9, static_cast<double>(seconds) * rate / 3.0)));
    }

    Channels cycle(const Channels& in, float attack, float decay, float preGain) {
        const float ceiling = BuiltIn::PeakLimiterCeiling;
        const std::size_t frames = in[0].size();
        const float a = coefficient(attack), d = coefficient(decay);
        const auto holdFrames = static_cast<std::uint32_t>(decay * rate);
        const float pre = std::exp2(preGain / 6.0205999f);
        Channels expected = in;
        const bool silent = std::all_of(in.begin(), in.end(), [](const std::vector<float>& channel) {
            return std::all_of(channel.begin(), channel.end(), [](float x) { return x == 0.0f; });
        });
        if (envelope == 0.0f && 1.0f + (gain - 1.0f) * d == gain && silent) {
            hold = holdFrames;
            return expected;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            float peak = 0;
            for (const auto& channel : in) {
                const float magnitude = std::fabs(channel[i] * pre);
                if (magnitude > peak) peak = std::min(magnitude, 1e6f);
            }
            if (peak >= envelope) {
                envelope = peak;
                hold = holdFrames;
            } else if (hold > 0) {
                --hold;
            } else {
                envelope = std::max(peak, envelope * d);
            }
            const float target = envelope > ceiling ? ceiling / envelope : 1.0f;
            gain = target + (gain - target) * (target < gain ? a : d);
            for (std::size_t c = 0; c < in.size(); ++c) {
                const float y = in[c][i] * pre * gain;
                expected[c][i] = y > ceiling ? ceiling : y < -ceiling ? -ceiling : y != y ? 0.0f : y;
            }
        }
        if (!std::isfinite(envelope) || !std::isfinite(gain)) envelope = 0, gain = 1;
        return expected;
    }
};

void expectSameBits(const Channels& out, const Channels& expected, int cycle) {
    for (std::size_t c = 0; c < expected.size(); ++c) {
        for (std::size_t i = 0; i < expected[c].size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[c][i]), std::bit_cast<std::uint32_t>(expected[c][i]))
                << "cycle " << cycle << ", channel " << c << ", frame " << i;
        }
    }
}

TEST(BuiltInPeakLimiterTest, OutputIsTheFrameByFrameLawToTheBit) {
    constexpr std::uint32_t cycle = 250;
    PeakLimiterLaw law;
    float attack = 0.012f, decay = 0.024f, preGain = 0;
    const auto unit = allocatedUnit(BuiltIn::PeakLimiter);
    std::mt19937 generator(9);
    std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
    for (int k = 0; k < 40; ++k) {
        if (k % 7 == 1) setParameter(*unit, 2, preGain = static_cast<float>(k % 13) - 4);
        if (k % 5 == 2) setParameter(*unit, 0, attack = 0.001f + 0.002f * static_cast<float>(k % 4));
        if (k % 6 == 3) setParameter(*unit, 1, decay = 0.002f + 0.003f * static_cast<float>(k % 5));
        Channels in(2, std::vector<float>(cycle));
        for (auto& channel : in)
            for (float& x : channel) x = k >= 20 && k < 23 ? 0.0f : noise(generator) * (k % 9 == 4 ? 0.01f : 1.0f);
        if (k == 11) in[0][5] = std::numeric_limits<float>::quiet_NaN(), in[1][7] = std::numeric_limits<float>::infinity();
        const Channels out = renderThrough(*unit, in, cycle);
        expectSameBits(out, law.cycle(in, attack, decay, preGain), k);
    }
}

// A signal below the ceiling leaves a resting gain where it is (the detector alone runs); a burst
// above it mid-cycle takes up the attack from that frame, and the gain comes back to rest over
// the quiet cycles after it. Cycles of uneven lengths, the burst on one channel at a time.
TEST(BuiltInPeakLimiterTest, ARestingGainKeepsTheLawsBitsAcrossABurst) {
    PeakLimiterLaw law;
    const auto unit = allocatedUnit(BuiltIn::PeakLimiter);
    setParameter(*unit, 0, 0.002f);
    setParameter(*unit, 1, 0.003f);
    std::mt19937 generator(4);
    std::uniform_real_distribution<float> noise(-0.6f, 0.6f);
    const std::uint32_t lengths[] = {256, 37, 3, 250, 64};
    int restingCycles = 0;
    for (int k = 0; k < 120; ++k) {
        const std::uint32_t frames = lengths[k % 5];
        Channels in(2, std::vector<float>(frames));
        for (auto& channel : in)
            for (float& x : channel) x = noise(generator);
        if (k % 40 == 10 && frames > 100) in[k % 80 == 10 ? 0 : 1][frames / 2 + 1] = k % 80 == 10 ? 1.7f : -1.2f;
        if (law.gain == 1.0f || 1.0f + (law.gain - 1.0f) * PeakLimiterLaw::coefficient(0.003f) == law.gain) ++restingCycles;
        const Channels out = renderThrough(*unit, in, frames);
        expectSameBits(out, law.cycle(in, 0.002f, 0.003f, 0), k);
    }
    EXPECT_GT(restingCycles, 60);
    EXPECT_LT(restingCycles, 118);
}

TEST(BuiltInPeakLimiterTest, QuietSignalPassesUnchangedAndPreGainScalesIt) {
    const auto unit = allocatedUnit(BuiltIn::PeakLimiter);
    const Channels input = sine(440, 0.5, 0.25);
    const Channels output = renderThrough(*unit, input);
    EXPECT_EQ(output, input);

    setParameter(*unit, 2, -10);
    EXPECT_NEAR(toneDecibels(renderThrough(*unit, input), 440), decibelsOf(0.5) - 10, 0.01);

    // Defaults and the wrapper's clamps: attack 0.001 … 0.03 (0.012), decay 0.001 … 0.06 (0.024),
    // pre-gain −40 … 40 (0, here −10).
    const auto fresh = platform::ComponentRegistry::shared().instantiate(BuiltIn::description(BuiltIn::PeakLimiter), 0);
    EXPECT_FLOAT_EQ(parameter(*fresh, 0), 0.012f);
    EXPECT_FLOAT_EQ(parameter(*fresh, 1), 0.024f);
    EXPECT_EQ(parameter(*fresh, 2), 0);
    setParameter(*fresh, 0, 0.1f);
    EXPECT_FLOAT_EQ(parameter(*fresh, 0), 0.03f);
    setParameter(*fresh, 1, 0);
    EXPECT_FLOAT_EQ(parameter(*fresh, 1), 0.001f);
}

} // namespace builtin_dynamics_unit_test
