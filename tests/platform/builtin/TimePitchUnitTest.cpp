// The time-pitch and varispeed units made by their plain constructors: their properties and
// hostile values, then offline renders through the engine from a streaming tone, measured by
// zero crossings and by where the tone ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "Platform/Foundation/Error.hpp"
#include "tests/platform/builtin/EffectUnitRenderSupport.hpp"
#include "tests/platform/builtin/TimeUnitTestSupport.hpp"

namespace time_pitch_unit_test {

using namespace platform;
using time_unit_support::allFinite;
using time_unit_support::Delivery;
using time_unit_support::kRate;
using time_unit_support::lastLoudFrame;
using time_unit_support::streamingTone;
using time_unit_support::TimeUnitRig;
using time_unit_support::zeroCrossingFrequency;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(TimePitchUnitProperties, DefaultsClampsAndHostileValues) {
    const auto unit = AudioUnitTimePitch::make();
    EXPECT_FLOAT_EQ(unit->rate(), 1);
    EXPECT_FLOAT_EQ(unit->pitch(), 0);
    EXPECT_FLOAT_EQ(unit->overlap(), 8);
    EXPECT_FALSE(unit->bypass());

    struct Case {
        void (AudioUnitTimePitch::*set)(float);
        float (AudioUnitTimePitch::*get)() const;
        float value, expected;
    };
    const Case cases[] = {
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, 0.01f, 0.03125f},
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, 40, 32},
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, 1.5f, 1.5f},
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, kNaN, 1.5f},
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, 0, 0.03125f},
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, kInf, 32},
        {&AudioUnitTimePitch::setRate, &AudioUnitTimePitch::rate, -kInf, 0.03125f},
        {&AudioUnitTimePitch::setPitch, &AudioUnitTimePitch::pitch, -3000, -2400},
        {&AudioUnitTimePitch::setPitch, &AudioUnitTimePitch::pitch, 1e30f, 2400},
        {&AudioUnitTimePitch::setPitch, &AudioUnitTimePitch::pitch, 700, 700},
        {&AudioUnitTimePitch::setPitch, &AudioUnitTimePitch::pitch, kNaN, 700},
        {&AudioUnitTimePitch::setPitch, &AudioUnitTimePitch::pitch, -kInf, -2400},
        {&AudioUnitTimePitch::setOverlap, &AudioUnitTimePitch::overlap, 2, 3},
        {&AudioUnitTimePitch::setOverlap, &AudioUnitTimePitch::overlap, 3, 3},
        {&AudioUnitTimePitch::setOverlap, &AudioUnitTimePitch::overlap, 33, 32},
        {&AudioUnitTimePitch::setOverlap, &AudioUnitTimePitch::overlap, kNaN, 32},
        {&AudioUnitTimePitch::setOverlap, &AudioUnitTimePitch::overlap, -kInf, 3},
    };
    for (const Case& c : cases) {
        (unit.get()->*c.set)(c.value);
        EXPECT_FLOAT_EQ((unit.get()->*c.get)(), c.expected) << "value " << c.value;
    }
    // Bypassing keeps the values.
    unit->setBypass(true);
    EXPECT_TRUE(unit->bypass());
    EXPECT_FLOAT_EQ(unit->rate(), 0.03125f);
    EXPECT_FLOAT_EQ(unit->pitch(), -2400);
    EXPECT_FLOAT_EQ(unit->overlap(), 3);
    unit->setBypass(false);
    EXPECT_FALSE(unit->bypass());
}

TEST(TimePitchUnitProperties, VarispeedRateClamps) {
    const auto unit = AudioUnitVarispeed::make();
    EXPECT_FLOAT_EQ(unit->rate(), 1);
    const std::pair<float, float> cases[] = {{0.1f, 0.25f}, {5, 4}, {2, 2}, {kNaN, 2},
                                             {0.25f, 0.25f}, {-kInf, 0.25f}, {kInf, 4}, {0, 0.25f}};
    for (const auto& [value, expected] : cases) {
        unit->setRate(value);
        EXPECT_FLOAT_EQ(unit->rate(), expected) << "value " << value;
    }
}

// A tone of 2 s through the unit: its frequency in the middle of the output, and where it ends.
struct TimePitchCase {
    float rate, cents, overlap;
    double frequency;  // expected
    double toneEnds;   // expected, in seconds of output
};

TEST(TimePitchUnitRender, ChangesSpeedAndPitchIndependently) {
    const TimePitchCase cases[] = {
        {1, 1200, 8, 880, 2},
        {2, 0, 8, 440, 1},
        {0.5f, -1200, 3, 220, 4},
        {1, 700, 32, 440 * std::exp2(7.0 / 12), 2},
        {1.5f, 0, 8, 440, 2 / 1.5},
    };
    for (const TimePitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " pitch " << c.cents << " overlap " << c.overlap);
        const auto unit = AudioUnitTimePitch::make();
        unit->setRate(c.rate);
        unit->setPitch(c.cents);
        unit->setOverlap(c.overlap);
        TimeUnitRig rig(streamingTone(440, 0.5f, static_cast<std::int64_t>(2 * kRate)), unit);
        const auto out = rig.render(static_cast<std::int64_t>((c.toneEnds + 0.5) * kRate));
        ASSERT_TRUE(allFinite(out));
        const auto middle = static_cast<std::size_t>(c.toneEnds / 2 * kRate);
        const double frequency = zeroCrossingFrequency(out, middle - 4800, middle + 4800);
        EXPECT_NEAR(frequency, c.frequency, c.frequency * 0.01);
        const double ends = static_cast<double>(lastLoudFrame(out, 0.25f)) / kRate;
        EXPECT_NEAR(ends, c.toneEnds, c.toneEnds * 0.02);
        // The tone keeps its level through the overlap-add: every 10 ms window of the steady part
        // peaks near the amplitude (grains out of phase would cancel and comb).
        const auto steadyEnd = static_cast<std::size_t>((c.toneEnds - 0.1) * kRate);
        for (std::size_t at = static_cast<std::size_t>(0.1 * kRate); at + 480 <= steadyEnd; at += 480) {
            float peak = 0;
            for (std::size_t i = at; i < at + 480; ++i) peak = std::max(peak, std::fabs(out[i]));
            ASSERT_NEAR(peak, 0.5f, 0.1f) << "window at " << at;
        }
    }
}

TEST(TimePitchUnitRender, BypassPassesTheInputUnprocessed) {
    const auto unit = AudioUnitTimePitch::make();
    unit->setRate(2);
    unit->setPitch(1200);
    unit->setBypass(true);
    TimeUnitRig rig(streamingTone(440, 0.5f, static_cast<std::int64_t>(kRate)), unit);
    const auto out = rig.render(8192);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto expected =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / kRate));
        ASSERT_NEAR(out[i], expected, 1e-6f) << "frame " << i;
    }
}

TEST(TimePitchUnitRender, ExtremeRatesPullBoundedChunks) {
    // Rate 32 pulls 32 times the output's frames, never more than a cycle's worth at once; rate
    // 1/32 a 32nd of them.
    for (const float rate : {32.0f, 1.0f / 32}) {
        SCOPED_TRACE(rate);
        const auto unit = AudioUnitTimePitch::make();
        unit->setRate(rate);
        Delivery delivery;
        TimeUnitRig rig(streamingTone(440, 0.5f, 1 << 30, &delivery), unit, 256);
        const std::int64_t frames = 256 * 200;
        const auto out = rig.render(frames);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LE(delivery.largestChunk.load(), 256u);
        // Within a grain's reach (and its search) of the exact count.
        EXPECT_NEAR(static_cast<double>(delivery.frames.load()), rate * frames, 0.06 * kRate * 4 + 0.012 * kRate);
        EXPECT_GT(zeroCrossingFrequency(out, out.size() / 2, out.size()), 400);
    }
}

TEST(TimePitchUnitRender, RatePitchAndOverlapChangeMidStream) {
    // Half a second per setting, changed between cycles: each plays at 440 Hz × 2^(cents ÷ 1200)
    // whatever the rate, the tone keeps its level across every change (a grain misplaced at a
    // change of hop, or divided by too large a window sum when the overlap rises, dips the level
    // for a few milliseconds), and the input read follows Σ rate × frames.
    struct Segment {
        float rate, cents, overlap;
    };
    const Segment segments[] = {{1, 0, 8}, {2, 0, 8}, {0.5f, 1200, 8}, {1.5f, -700, 3}, {1, 1200, 32}, {1, 0, 8},
                                {1, 0, 4}, {1, 0, 8}, {1, 0, 3},       {1, 0, 32},      {0.75f, 300, 8}};
    const auto unit = AudioUnitTimePitch::make();
    Delivery delivery;
    TimeUnitRig rig(streamingTone(440, 0.5f, 1 << 30, &delivery), unit, 256);
    const std::int64_t segmentFrames = 256 * 94;
    std::vector<float> out;
    double expectedInput = 0;
    for (const Segment& segment : segments) {
        unit->setRate(segment.rate);
        unit->setPitch(segment.cents);
        unit->setOverlap(segment.overlap);
        const auto more = rig.render(segmentFrames);
        out.insert(out.end(), more.begin(), more.end());
        expectedInput += segment.rate * static_cast<double>(segmentFrames);
    }
    ASSERT_TRUE(allFinite(out));
    for (std::size_t k = 0; k < std::size(segments); ++k) {
        SCOPED_TRACE(testing::Message() << "segment " << k);
        const double expected = 440 * std::exp2(segments[k].cents / 1200.0);
        const auto begin = static_cast<std::size_t>(k * segmentFrames + segmentFrames / 2);
        EXPECT_NEAR(zeroCrossingFrequency(out, begin, begin + segmentFrames / 2), expected, expected * 0.01);
    }
    for (std::size_t at = static_cast<std::size_t>(0.1 * kRate); at + 240 <= out.size(); at += 240) {
        float peak = 0;
        for (std::size_t i = at; i < at + 240; ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_NEAR(peak, 0.5f, 0.1f) << "window at " << at << " (segment " << at / segmentFrames << ")";
    }
    EXPECT_NEAR(static_cast<double>(delivery.frames.load()), expectedInput, 0.06 * kRate * 4 + 0.012 * kRate);
}

TEST(TimePitchUnitRender, PitchIsRightToAQuarterCent) {
    // A sine through the unit at several rates and shifts: the output's frequency over two
    // seconds, in cents from 440 Hz × 2^(cents ÷ 1200). Grains placed on whole frames only lag
    // the waveform by a part of a frame each and detune it by a cent or two.
    const struct {
        float rate, cents;
    } cases[] = {{1, 700}, {1, -500}, {1, 1200}, {1, 1900}, {1.5f, 300}, {0.75f, -1200}, {2, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " pitch " << c.cents);
        const auto unit = AudioUnitTimePitch::make();
        unit->setRate(c.rate);
        unit->setPitch(c.cents);
        TimeUnitRig rig(streamingTone(440, 0.5f, 1 << 30), unit);
        const auto out = rig.render(static_cast<std::int64_t>(2.5 * kRate));
        const double frequency = zeroCrossingFrequency(out, static_cast<std::size_t>(0.25 * kRate), out.size());
        EXPECT_NEAR(1200 * std::log2(frequency / (440 * std::exp2(c.cents / 1200.0))), 0, 0.25);
    }
}

TEST(TimePitchUnitRender, BypassAfterTheTailKeepsTheWholeTail) {
    // Half a second of tone, half a second of silence, then the tone again. A bypass after the
    // tail asked for once the source has delivered the first tone's last frame, at once or
    // later, leaves the output as it is without one up to the silence; then the second tone
    // passes unshifted.
    const std::int64_t toneFrames = static_cast<std::int64_t>(0.5 * kRate);
    const auto twoTones = [toneFrames](Delivery* delivery) {
        return platform::SourceNode::make(
            [=, next = std::int64_t{0}](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                        AudioBufferList& output) mutable -> OSStatus {
                delivery->frames.fetch_add(frames, std::memory_order_relaxed);
                for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                    const bool sounds = next < toneFrames || next >= 2 * toneFrames;
                    const float value =
                        sounds ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(next) / kRate))
                               : 0.0f;
                    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
                }
                return platform::RenderStatus::NoErr;
            },
            AudioFormat::standard(kRate, 2));
    };
    constexpr std::uint32_t cycle = 256;
    const std::int64_t cycles = 3 * toneFrames / cycle;
    // Cycles after the first tone's end at which the bypass is asked for; none for the reference.
    const int never = -1;
    std::vector<float> reference;
    for (const int later : {never, 0, 1, 7, 40}) {
        SCOPED_TRACE(testing::Message() << "asked " << later << " cycles after the tone's end");
        const auto unit = AudioUnitTimePitch::make();
        unit->setPitch(700);
        Delivery delivery;
        TimeUnitRig rig(twoTones(&delivery), unit, cycle);
        std::vector<float> out;
        int since = -1;
        for (std::int64_t k = 0; k < cycles; ++k) {
            if (since < 0 && delivery.frames.load() >= toneFrames) since = 0;
            if (since >= 0 && since++ == later) {
                unit->setBypassAfterTail(true);
                EXPECT_TRUE(unit->bypassAfterTail());
            }
            const auto more = rig.render(cycle);
            out.insert(out.end(), more.begin(), more.end());
        }
        if (later == never) {
            reference = out;
            continue;
        }
        const auto silence = static_cast<std::size_t>(1.5 * toneFrames);
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + silence, reference.begin())) << "the tail as without";
        // The second tone: the input's own frequency, unshifted.
        const std::size_t second = out.size() - static_cast<std::size_t>(0.3 * kRate);
        EXPECT_NEAR(zeroCrossingFrequency(out, second, out.size()), 440, 0.5);
        EXPECT_NEAR(zeroCrossingFrequency(reference, second, reference.size()), 440 * std::exp2(7.0 / 12), 1)
            << "processed without the bypass";
    }
}

TEST(TimePitchUnitRender, NonFiniteInputDoesNotPoisonTheOutput) {
    for (const bool varispeed : {false, true}) {
        SCOPED_TRACE(varispeed ? "varispeed" : "time-pitch");
        std::shared_ptr<AudioNode> node;
        if (varispeed) {
            auto unit = AudioUnitVarispeed::make();
            unit->setRate(1.5f);
            node = unit;
        } else {
            auto unit = AudioUnitTimePitch::make();
            unit->setPitch(500);
            node = unit;
        }
        // 0.1 s of NaN and infinities 0.5 s into a tone.
        TimeUnitRig rig(streamingTone(440, 0.5f, 1 << 30, nullptr, static_cast<std::int64_t>(0.5 * kRate),
                                      static_cast<std::int64_t>(0.1 * kRate)),
                        node);
        const auto out = rig.render(static_cast<std::int64_t>(2 * kRate));
        ASSERT_TRUE(allFinite(out));
        // The tone is back at its level after the burst has passed.
        float peak = 0;
        for (std::size_t i = out.size() - 9600; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
        EXPECT_NEAR(peak, 0.5f, 0.1f);
    }
}

TEST(TimePitchUnitProperties, HostileFormatsAreRefusedAtAllocation) {
    // Rates outside 0 … 384 kHz are refused with FormatNotSupported (the unit stays unallocated);
    // legal extremes render finite output from a hostile input.
    struct Case {
        double rate;
        std::uint32_t channels;
        bool refused;
    };
    const Case cases[] = {{1e9, 2, true}, {384001, 1, true}, {-44100, 2, true}, {384000, 2, false}, {8000, 1, false}};
    for (const bool varispeed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (varispeed ? "varispeed" : "time-pitch") << " at " << c.rate << " Hz");
            const std::shared_ptr<AudioUnit> unit =
                varispeed ? AudioUnitVarispeed::make()->auAudioUnit() : AudioUnitTimePitch::make()->auAudioUnit();
            const auto format = AudioFormat::standard(c.rate, c.channels);
            if (c.refused) {
                try {
                    (*unit->inputBusses())[0].setFormat(format);
                    (*unit->outputBusses())[0].setFormat(format);
                    unit->allocateRenderResources();
                    ADD_FAILURE() << "allocated";
                } catch (const Error& error) {
                    EXPECT_EQ(error.code(), AudioUnitStatus::FormatNotSupported);
                }
                EXPECT_FALSE(unit->renderResourcesAllocated());
            } else {
                (*unit->inputBusses())[0].setFormat(format);
                (*unit->outputBusses())[0].setFormat(format);
                effect_unit_render::Signal input(c.channels, std::vector<float>(8192, 0.25f));
                input[0][100] = kNaN;
                input[0][101] = kInf;
                input[0][102] = 1e30f;
                ASSERT_TRUE(allFinite(effect_unit_render::render(*unit, input).front()));
            }
        }
    }
}

struct VarispeedCase {
    float rate;
    double frequency;
    double toneEnds;
};

TEST(VarispeedUnitRender, ChangesSpeedAndPitchTogether) {
    const VarispeedCase cases[] = {{2, 880, 1}, {0.5f, 220, 4}, {1.5f, 660, 2 / 1.5}, {1, 440, 2}};
    for (const VarispeedCase& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto unit = AudioUnitVarispeed::make();
        unit->setRate(c.rate);
        TimeUnitRig rig(streamingTone(440, 0.5f, static_cast<std::int64_t>(2 * kRate)), unit);
        const auto out = rig.render(static_cast<std::int64_t>((c.toneEnds + 0.5) * kRate));
        ASSERT_TRUE(allFinite(out));
        const auto middle = static_cast<std::size_t>(c.toneEnds / 2 * kRate);
        EXPECT_NEAR(zeroCrossingFrequency(out, middle - 4800, middle + 4800), c.frequency, c.frequency * 0.01);
        EXPECT_NEAR(static_cast<double>(lastLoudFrame(out, 0.25f)) / kRate, c.toneEnds, c.toneEnds * 0.01);
    }
}

TEST(VarispeedUnitRender, RateChangesMidStreamWithoutAClick) {
    const auto unit = AudioUnitVarispeed::make();
    TimeUnitRig rig(streamingTone(440, 0.5f, 1 << 30), unit, 256);
    std::vector<float> out = rig.render(256 * 40);
    for (const float rate : {1.5f, 0.7f, 4.0f, 0.25f, 1.0f}) {
        unit->setRate(rate);
        const auto more = rig.render(256 * 40);
        out.insert(out.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(allFinite(out));
    // No jump larger than the fastest sine's step (440 Hz × 4, amplitude 0.5), and no dip in the
    // level (a reset would restart the converter from silence): every 5 ms window past the start
    // reaches near the amplitude.
    const double largestStep = 2 * std::numbers::pi * 440 * 4 / kRate * 0.5;
    for (std::size_t i = 2400; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out[i] - out[i - 1]), largestStep * 1.2) << "frame " << i;
    }
    for (std::size_t at = 2400; at + 240 <= out.size(); at += 240) {
        float peak = 0;
        for (std::size_t i = at; i < at + 240; ++i) peak = std::max(peak, std::fabs(out[i]));
        ASSERT_GT(peak, 0.4f) << "window at " << at;
    }
}

} // namespace time_pitch_unit_test
