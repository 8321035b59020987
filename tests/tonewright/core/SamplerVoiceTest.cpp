// The sampler voice: read positions, inclusive loops and their seam, release with and without
// looping through it, glide, the filter modes, and notes whose sample holds no data.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "SamplerTestSupport.hpp"

using namespace TonewrightCore;
using namespace coretest;

namespace {

/// A voice on its own, with the engine's shared parameter records.
struct VoiceFixture {
    AHDSHREnvelopeParameters amp;
    ADSREnvelopeParameters filter, pitch;
    RelaxedValue<float> glideRate{0};
    SamplerVoice voice;
    SampleBuffer ramp; // values equal their frame index

    VoiceFixture() {
        amp.updateSampleRate(static_cast<float>(kRate / 16));
        filter.updateSampleRate(static_cast<float>(kRate / 16));
        pitch.updateSampleRate(static_cast<float>(kRate / 16));
        voice.ampEnvelope.pParameters = &amp;
        voice.filterEnvelope.pParameters = &filter;
        voice.pitchEnvelope.pParameters = &pitch;
        voice.glideSecPerOctave = &glideRate;
        voice.init(kRate);
        ramp.init(static_cast<float>(kRate), 1, 10);
        for (int i = 0; i < 10; ++i) ramp.setData(static_cast<std::size_t>(i), static_cast<float>(i));
        ramp.noteFrequency = 440;
        ramp.isLooping = true;
        ramp.loopStartPoint = 0;
        ramp.loopEndPoint = 4;
    }

    bool prep(int frames = 16, float cutoffMultiple = -1, float vintage = 0) {
        return voice.prepToGetSamples(frames, 1, 0, cutoffMultiple, 1, 20, 0, 1, 0, 0, 5, vintage, 0, 1, 22050);
    }

    /// Positions after each of `count` single frames.
    std::vector<double> positions(int count) {
        std::vector<double> out;
        float l = 0, r = 0;
        for (int i = 0; i < count; ++i) {
            voice.getSamples(1, &l, &r, false);
            out.push_back(voice.indexPoint);
        }
        return out;
    }
};

} // namespace

TEST(SamplerVoiceTest, LoopPlaysItsFramesInclusiveAndInterpolatesAcrossTheSeam) {
    // The ramp's values equal their frame index, so the interpolated sample at position p reads p;
    // across the seam (loopEnd, loopEnd + 1) it moves from the value at loopEnd to the value at
    // loopStart, and the position wraps by the loop's length, loopEnd + 1 − loopStart.
    struct Case {
        double loopStart, loopEnd, ratio;
    };
    const Case cases[] = {
        {0, 4, 1.0},  // the frame after 4 is 0
        {2, 6, 1.0},  {2, 6, 0.75}, {2, 6, 1.3},
        {3, 3, 0.5},  // one frame
        {2, 6, 7.5},  // a step longer than the loop
        {2.5, 6.25, 0.6}, // fractions of the end point give positions between frames
        {5, 9, 0.7},  // the loop ends on the sample's last frame, which is also its end point
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loopStart << "…" << c.loopEnd << " at ratio " << c.ratio);
        VoiceFixture f;
        f.ramp.loopStartPoint = static_cast<float>(c.loopStart);
        f.ramp.loopEndPoint = static_cast<float>(c.loopEnd);
        f.voice.start(69, static_cast<float>(kRate), static_cast<float>(440 * c.ratio), 1, &f.ramp, false, true,
                      false);
        f.voice.tempGain = 1;
        f.voice.gainRampValue = 1;
        f.voice.gainRampCount = 0;
        const double length = c.loopEnd + 1 - c.loopStart;
        double position = 0;
        for (int frame = 0; frame < 60; ++frame) {
            const double expected =
                position <= c.loopEnd ? position : c.loopEnd + (position - c.loopEnd) * (c.loopStart - c.loopEnd);
            float left = 0, right = 0;
            ASSERT_FALSE(f.voice.getSamples(1, &left, &right, false)) << "frame " << frame;
            ASSERT_NEAR(left, expected, 1e-5) << "frame " << frame;
            position += c.ratio;
            if (position >= c.loopEnd + 1) position = c.loopStart + std::fmod(position - c.loopStart, length);
            ASSERT_NEAR(f.voice.indexPoint, position, 1e-9) << "frame " << frame;
        }
    }
}

TEST(SamplerVoiceTest, LoopEndExactlyAtTheReadPositionDoesNotWrap) {
    VoiceFixture f;
    f.voice.start(69, static_cast<float>(kRate), 440, 1, &f.ramp, false, true, false);
    EXPECT_EQ(f.voice.increment, 1.0);
    EXPECT_EQ(f.positions(7), (std::vector<double>{1, 2, 3, 4, 0, 1, 2}));
}

TEST(SamplerVoiceTest, LoopWithoutAPositiveFiniteLengthPlaysThroughToTheEnd) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> loops[] = {{7, 4}, {-kInf, 4}, {kNaN, 4}, {2, kInf}};
    for (const auto& [loopStart, loopEnd] : loops) {
        SCOPED_TRACE(testing::Message() << "loop " << loopStart << "…" << loopEnd);
        VoiceFixture f;
        f.ramp.loopStartPoint = loopStart;
        f.ramp.loopEndPoint = loopEnd;
        f.voice.start(69, static_cast<float>(kRate), 440, 1, &f.ramp, false, true, false);
        f.voice.tempGain = 1;
        f.voice.gainRampValue = 1;
        f.voice.gainRampCount = 0;
        std::vector<float> left(16, 0.0f), right(16, 0.0f);
        EXPECT_TRUE(f.voice.getSamples(16, left.data(), right.data(), false));
        EXPECT_EQ(left, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(SamplerVoiceTest, SineOfAHundredPeriodsLoopsWithoutAStepAtTheSeam) {
    // Default loop points: the whole sample, whose frame after the last is its first.
    constexpr int kFrames = 4410; // periods of 44.1 frames
    constexpr int kPasses = 20;
    std::vector<float> sine(kFrames);
    for (int i = 0; i < kFrames; ++i)
        sine[static_cast<std::size_t>(i)] =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 100 * i / kFrames));
    for (double semitones : {0.0, 7.0, -5.3, 12.0}) {
        const double ratio = std::pow(2.0, semitones / 12);
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        TWCoreSampler sampler;
        sampler.init(kRate);
        TWSampleDataDescriptor d{};
        d.sampleDescriptor = mapping(69);
        d.sampleRate = static_cast<float>(kRate);
        d.channelCount = 1;
        d.sampleCount = kFrames;
        d.data = sine.data();
        sampler.loadSampleData(d);
        sampler.buildKeyMap();
        sampler.playNote(69, 127, semitones);
        const auto out = render(sampler, static_cast<std::size_t>(std::ceil(kPasses * kFrames / ratio)) + 16).left;

        // Steps inside the loop: the first pass, after the first chunk's gain ramp and before the seam.
        float inside = 0;
        for (std::size_t n = 16; (static_cast<double>(n) + 1) * ratio < kFrames - 1; ++n)
            inside = std::max(inside, std::fabs(out[n + 1] - out[n]));
        ASSERT_GT(inside, 0.0f);
        float largest = 0;
        std::size_t at = 0;
        for (std::size_t n = 16; n + 1 < out.size(); ++n) {
            const float step = std::fabs(out[n + 1] - out[n]);
            if (step > largest) largest = step, at = n;
        }
        EXPECT_LE(largest, inside * 1.01f) << "at frame " << at << " of passes of " << kFrames / ratio;
        // Still sounding at full level in the last pass.
        const auto lastPass = std::vector<float>(out.end() - static_cast<std::ptrdiff_t>(kFrames / ratio), out.end());
        EXPECT_NEAR(rms(lastPass), 0.5 / std::sqrt(2.0), 0.005);
    }
}

TEST(SamplerVoiceTest, ReleaseRunsALoopingSampleToItsEndUnlessLoopingThroughRelease) {
    for (bool loopThru : {false, true}) {
        VoiceFixture f;
        f.amp.releaseSamples = 1000;
        f.voice.ampEnvelope.updateParams();
        f.voice.start(69, static_cast<float>(kRate), 440, 1, &f.ramp, false, true, false);
        f.positions(3);
        f.voice.release(loopThru);
        f.prep();
        std::vector<float> left(12, 0.0f), right(12, 0.0f);
        const bool ended = f.voice.getSamples(12, left.data(), right.data(), false);
        EXPECT_EQ(ended, !loopThru) << loopThru;
        if (!loopThru) {
            EXPECT_GT(f.voice.indexPoint, f.ramp.endPoint);
        }
    }
}

TEST(SamplerVoiceTest, NoteWithoutDataIsSilentButFollowsItsEnvelope) {
    VoiceFixture f;
    f.amp.attackSamples = 3;
    f.voice.ampEnvelope.updateParams();
    SampleBuffer empty;
    empty.init(static_cast<float>(kRate), 0, 1000);
    empty.noteFrequency = 440;
    f.voice.start(69, static_cast<float>(kRate), 440, 1, &empty, false, true, false);
    std::vector<float> left(16, 0.0f), right(16, 0.0f);
    for (int chunk = 0; chunk < 5; ++chunk) {
        EXPECT_FALSE(f.prep());
        EXPECT_FALSE(f.voice.getSamples(16, left.data(), right.data(), false));
    }
    EXPECT_TRUE(f.voice.ampEnvelope.isSustaining());
    EXPECT_EQ(peak(left), 0.0f);
    EXPECT_EQ(peak(right), 0.0f);
}

TEST(SamplerVoiceTest, GlideStartsAtTheOldPitchAndMovesAtTheGlideRate) {
    VoiceFixture f;
    f.glideRate = 0.5f; // seconds per octave
    f.voice.start(60, static_cast<float>(kRate), static_cast<float>(noteFrequency(60)), 1, &f.ramp, false, true, false);
    EXPECT_EQ(f.voice.glideSemitones, 0.0f); // no earlier note
    f.voice.restartNewNote(72, static_cast<float>(kRate), static_cast<float>(noteFrequency(72)), 1, &f.ramp, false,
                           false, true, false);
    EXPECT_NEAR(f.voice.glideSemitones, -12.0f, 1e-4);
    int chunks = 0;
    while (f.voice.glideSemitones != 0.0f && chunks < 10000) {
        f.prep();
        ++chunks;
    }
    // 0.5 s of 16-frame chunks.
    EXPECT_NEAR(chunks * 16 / kRate, 0.5, 16 / kRate);

    // With a glide rate of 0 no glide happens whatever the switches say.
    f.glideRate = 0.0f;
    f.voice.restartNewNote(60, static_cast<float>(kRate), static_cast<float>(noteFrequency(60)), 1, &f.ramp, false,
                           false, true, false);
    EXPECT_EQ(f.voice.glideSemitones, 0.0f);
}

TEST(SamplerVoiceTest, StandardFilterOffFreezesItsEnvelopeWhileVintageModeRunsIt) {
    for (float vintage : {0.0f, 1.0f}) {
        VoiceFixture f;
        f.filter.attackSamples = 100;
        f.voice.filterEnvelope.updateParams();
        f.voice.start(69, static_cast<float>(kRate), 440, 1, &f.ramp, false, true, false);
        for (int i = 0; i < 10; ++i) f.prep(16, -1, vintage);
        EXPECT_FALSE(f.voice.isFilterEnabled);
        const double level = f.voice.filterEnvelope.generator.output;
        if (vintage == 0.0f) {
            EXPECT_EQ(level, 0.0);
        } else {
            EXPECT_GT(level, 0.1);
        }
        f.prep(16, 2, vintage);
        EXPECT_TRUE(f.voice.isFilterEnabled);
    }
}

TEST(SamplerVoiceTest, StandardFilterCutoffFollowsPitchEnvelopeAndKeyTracking) {
    VoiceFixture f;
    f.filter.sustainFraction = 0.5f;
    f.voice.filterEnvelope.updateParams();
    f.voice.start(69, static_cast<float>(kRate), 440, 1, &f.ramp, false, true, false);
    // keyTracking 1, strength 20, envelope at its sustain 0.5: 440 · (2 + 1 + 20 · 0.5).
    f.voice.prepToGetSamples(16, 1, 0, 2, 1, 20, 0, 1, 0, 0, 5, 0, 0, 1, 22050);
    EXPECT_NEAR(f.voice.leftFilter.cutoffHz, 440 * 13, 1e-2);
    // keyTracking 0 stays at middle C.
    f.voice.prepToGetSamples(16, 1, 0, 2, 0, 20, 0, 1, 0, 0, 5, 0, 0, 1, 22050);
    EXPECT_NEAR(f.voice.leftFilter.cutoffHz, 261.626 * 13, 1e-2);
    // Full velocity scaling at velocity volume 1 changes nothing; the juno switch feeds the
    // smooth filters instead.
    f.voice.prepToGetSamples(16, 1, 0, 2, 1, 20, 1, 1, 0, 0, 5, 0, 1, 1, 22050);
    EXPECT_NEAR(f.voice.leftFilter2.cutoffHz, 440 * 13, 1e-2);
}
