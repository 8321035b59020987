// The sampler engine, measured on offline renders: voice allocation and polyphony, monophonic
// and legato rules, key maps, the pedal, glide, chunked rendering, stopping all voices,
// loading with its refusals, and a finished voice that shares its note with another.

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "SamplerTestSupport.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"

using namespace TonewrightCore;
using namespace coretest;

namespace {

/// An engine with one looping 440 Hz sine mapped to every note.
class CoreSampler : public testing::Test {
protected:
    void SetUp() override {
        sampler.init(kRate);
        load(sampler, mapping(69));
        sampler.buildSimpleKeyMap();
    }

    static void load(TWCoreSampler& s, TWSampleDescriptor map, double seconds = 1.0) {
        SineSample sample(map, seconds);
        s.loadSampleData(sample.descriptor);
    }

    SamplerVoice& voice(int i) { return sampler.data->voice[i]; }
    int busyVoices() {
        return static_cast<int>(std::count_if(std::begin(sampler.data->voice), std::end(sampler.data->voice),
                                              [](const SamplerVoice& v) { return !v.isFree(); }));
    }

    double pitch(const Stereo& out, double from, double to) {
        return kxtest::measureSine(slice(out.left, from, to), kRate).frequency;
    }

    TWCoreSampler sampler;
};

/// The largest step between neighbouring samples: a click shows as a jump.
float largestStep(const std::vector<float>& v) {
    float m = 0;
    for (std::size_t i = 1; i < v.size(); ++i) m = std::max(m, std::fabs(v[i] - v[i - 1]));
    return m;
}

} // namespace

TEST_F(CoreSampler, SixtyFifthNoteIsSilentAndAReleasedVoiceIsFreeOnlyAfterItsRelease) {
    sampler.setADSRReleaseDurationSeconds(0.1f);
    for (int n = 30; n < 94; ++n) sampler.playNote(static_cast<unsigned>(n), 127);
    EXPECT_EQ(busyVoices(), 64);
    sampler.playNote(100, 127);
    Stereo out = render(sampler, frames(0.2));
    const double oneVoice = kxtest::toneAmplitude(out.left, kRate, noteFrequency(93));
    EXPECT_NEAR(oneVoice, 0.5, 0.02);
    EXPECT_LT(kxtest::toneAmplitude(out.left, kRate, noteFrequency(100)), 1e-3 * oneVoice);

    sampler.stopNote(30, false);
    sampler.playNote(101, 127); // the releasing voice is still busy
    EXPECT_EQ(busyVoices(), 64);
    render(sampler, frames(0.2));
    EXPECT_EQ(busyVoices(), 63);
    sampler.playNote(100, 127);
    out = render(sampler, frames(0.2));
    EXPECT_NEAR(kxtest::toneAmplitude(out.left, kRate, noteFrequency(100)), 0.5, 0.02);
    EXPECT_LT(kxtest::toneAmplitude(out.left, kRate, noteFrequency(101)), 1e-3);
}

TEST_F(CoreSampler, AnIdleEngineVisitsNoVoiceAndAVoicePastItsReleaseIsNoLongerVisited) {
    sampler.setADSRReleaseDurationSeconds(0.05f);
    const auto chunks = [](double seconds) {
        return (frames(seconds) + TWCoreSampler::kChunkSize - 1) / TWCoreSampler::kChunkSize;
    };
    render(sampler, frames(0.5));
    EXPECT_TRUE(sampler.isIdle());
    EXPECT_EQ(sampler.voiceVisits(), 0u);

    sampler.playNote(60, 100);
    sampler.playNote(64, 100);
    render(sampler, frames(0.1));
    EXPECT_EQ(sampler.voiceVisits(), 2 * chunks(0.1));

    // Past the first note's release only the held one is visited, once per chunk.
    sampler.stopNote(60, false);
    render(sampler, frames(0.1));
    const std::uint64_t visits = sampler.voiceVisits();
    render(sampler, frames(0.1));
    EXPECT_EQ(sampler.voiceVisits() - visits, chunks(0.1));

    // A voice stopped between renders is seen free once; then the engine is idle again.
    sampler.stopNote(64, true);
    render(sampler, frames(0.1));
    EXPECT_EQ(sampler.voiceVisits() - visits, chunks(0.1) + 1);
    EXPECT_TRUE(sampler.isIdle());
    EXPECT_EQ(busyVoices(), 0);
}

TEST_F(CoreSampler, SameNoteStruckAgainReusesItsVoiceAndFadesWithoutAClick) {
    sampler.playNote(60, 127);
    render(sampler, frames(0.1));
    sampler.playNote(60, 64);
    EXPECT_EQ(busyVoices(), 1);
    EXPECT_TRUE(voice(0).ampEnvelope.isPreStarting());
    const Stereo out = render(sampler, frames(0.3));
    // A 261.6 Hz sine of amplitude 0.5 moves at most 2π·f·A/rate per sample.
    EXPECT_LT(largestStep(out.left), 2 * 3.1416 * 261.63 * 0.5 / kRate * 1.1);
    EXPECT_NEAR(kxtest::toneAmplitude(out.left, kRate, noteFrequency(60), frames(0.1)), 0.5 * 64 / 127, 0.01);
}

TEST_F(CoreSampler, MonophonicLegatoReturnsToTheHeldKeyWithoutRetriggering) {
    sampler.isMonophonic = true;
    sampler.isLegato = true;
    sampler.playNote(60, 127);
    Stereo a = render(sampler, frames(0.2));
    sampler.playNote(64, 127);
    EXPECT_FALSE(voice(0).ampEnvelope.isPreStarting());
    Stereo b = render(sampler, frames(0.2));
    sampler.stopNote(64, false);
    EXPECT_FALSE(voice(0).ampEnvelope.isPreStarting());
    EXPECT_EQ(voice(0).noteNumber, 60);
    Stereo c = render(sampler, frames(0.2));
    EXPECT_EQ(busyVoices(), 1);

    EXPECT_NEAR(pitch(a, 0.05, 0.2), noteFrequency(60), 0.5);
    EXPECT_NEAR(pitch(b, 0.02, 0.2), noteFrequency(64), 0.5);
    EXPECT_NEAR(pitch(c, 0.02, 0.2), noteFrequency(60), 0.5);
    // The level never dips: the envelope runs on through both pitch changes.
    for (const Stereo* s : {&b, &c}) EXPECT_GT(peak(slice(s->left, 0, 0.005)), 0.45f);
}

TEST_F(CoreSampler, MonophonicWithoutLegatoRestartsTheHeldKeyAtVelocityHundred) {
    sampler.isMonophonic = true;
    sampler.playNote(60, 127);
    const Stereo a = render(sampler, frames(0.2));
    sampler.playNote(64, 127);
    EXPECT_TRUE(voice(0).ampEnvelope.isPreStarting());
    render(sampler, frames(0.2));
    sampler.stopNote(64, false);
    EXPECT_TRUE(voice(0).ampEnvelope.isPreStarting());
    EXPECT_EQ(voice(0).noteNumber, 60);
    const Stereo c = render(sampler, frames(0.3));
    EXPECT_NEAR(pitch(c, 0.05, 0.3), noteFrequency(60), 0.5);
    const double before = kxtest::toneAmplitude(a.left, kRate, noteFrequency(60), frames(0.05));
    const double after = kxtest::toneAmplitude(c.left, kRate, noteFrequency(60), frames(0.05));
    EXPECT_NEAR(after / before, 100.0 / 127.0, 0.005);
}

TEST_F(CoreSampler, MonophonicLegatoOnAFreeVoiceStartsWithoutGlide) {
    sampler.isMonophonic = true;
    sampler.isLegato = true;
    sampler.glideRate = 0.5f;
    sampler.playNote(60, 127);
    render(sampler, frames(0.05));
    sampler.stopNote(60, true); // stopped at once: its key still counts as held
    EXPECT_TRUE(voice(0).isFree());
    sampler.playNote(72, 127);
    EXPECT_EQ(voice(0).noteNumber, 72);
    EXPECT_EQ(voice(0).glideSemitones, 0.0f);
    EXPECT_TRUE(voice(0).ampEnvelope.isSustaining());
}

TEST_F(CoreSampler, GlideOfHalfASecondPerOctaveReachesTheNewPitchAfterHalfASecond) {
    sampler.isMonophonic = true;
    sampler.glideRate = 0.5f;
    sampler.playNote(57, 127);
    render(sampler, frames(0.1));
    sampler.playNote(69, 127);
    EXPECT_NEAR(voice(0).glideSemitones, -12.0f, 1e-4);

    std::size_t chunks = 0;
    Stereo out{{}, {}};
    while (voice(0).glideSemitones != 0.0f && chunks < 100000) {
        const Stereo chunk = render(sampler, 16);
        out.left.insert(out.left.end(), chunk.left.begin(), chunk.left.end());
        ++chunks;
    }
    EXPECT_NEAR(static_cast<double>(chunks) * 16 / kRate, 0.5, 16 / kRate);
    const Stereo tail = render(sampler, frames(0.1));
    // Measured: near the old pitch at first, half an octave up halfway, the new pitch at the end.
    EXPECT_NEAR(pitch(out, 0.015, 0.035), 220 * std::pow(2.0, 0.025 / 0.5), 4.0);
    EXPECT_NEAR(pitch(out, 0.24, 0.26), 220 * std::sqrt(2.0), 4.0);
    EXPECT_NEAR(kxtest::measureSine(tail.left, kRate).frequency, 440, 0.5);

    // Without glide the pitch changes at once.
    sampler.glideRate = 0.0f;
    sampler.playNote(57, 127);
    EXPECT_EQ(voice(0).glideSemitones, 0.0f);
}

TEST_F(CoreSampler, SimpleKeyMapTakesTheNearestSamplesInLoadingOrder) {
    TWCoreSampler s;
    s.init(kRate);
    load(s, mapping(60), 0.1);
    load(s, mapping(72), 0.1);
    s.buildSimpleKeyMap();
    ASSERT_EQ(s.data->keyMap[66].size(), 1u);
    EXPECT_EQ(s.data->keyMap[66][0]->noteNumber, 60);
    EXPECT_EQ(s.data->keyMap[67][0]->noteNumber, 60); // nearest in hertz, not in semitones
    EXPECT_EQ(s.data->keyMap[68][0]->noteNumber, 72);
    EXPECT_EQ(s.data->keyMap[0][0]->noteNumber, 60);
    EXPECT_EQ(s.data->keyMap[127][0]->noteNumber, 72);

    // Two samples at one note both enter every list where that note is nearest.
    load(s, mapping(60), 0.1);
    s.buildSimpleKeyMap();
    ASSERT_EQ(s.data->keyMap[62].size(), 2u);
    EXPECT_EQ(s.data->keyMap[62][0], s.data->sampleList[0].get());
    EXPECT_EQ(s.data->keyMap[62][1], s.data->sampleList[2].get());
}

TEST_F(CoreSampler, KeyMapByRangeAndLookupByVelocity) {
    TWCoreSampler s;
    s.init(kRate);
    TWSampleDescriptor soft = mapping(60), loud = mapping(60), high = mapping(72);
    soft.maximumNoteNumber = loud.maximumNoteNumber = 64;
    soft.minimumVelocity = 0, soft.maximumVelocity = 63;
    loud.minimumVelocity = 64, loud.maximumVelocity = 100;
    high.minimumNoteNumber = 65;
    high.minimumVelocity = 1, high.maximumVelocity = 10; // alone on its keys: velocity is ignored
    load(s, soft, 0.1);
    load(s, loud, 0.1);
    load(s, high, 0.1);
    s.buildKeyMap();
    SampleBuffer* softBuffer = s.data->sampleList[0].get();
    SampleBuffer* loudBuffer = s.data->sampleList[1].get();
    SampleBuffer* highBuffer = s.data->sampleList[2].get();
    struct Case {
        unsigned note, velocity;
        SampleBuffer* expected;
    };
    const Case cases[] = {{40, 20, softBuffer}, {64, 63, softBuffer}, {64, 64, loudBuffer}, {64, 101, nullptr},
                          {65, 100, highBuffer}, {127, 127, highBuffer}, {128, 64, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(s.lookupSample(c.note, c.velocity), c.expected) << c.note << "/" << c.velocity;

    // Oscillator mode chooses by oscWidth whatever is played; loudness follows the velocity.
    s.isOSC = true;
    s.oscWidth = 70;
    s.playNote(50, 20);
    EXPECT_EQ(s.data->voice[0].sampleBuffer, loudBuffer);
    EXPECT_NEAR(s.data->voice[0].noteVolume, 20.0f / 127, 1e-7);
}

TEST_F(CoreSampler, NotesAreIgnoredUntilAKeyMapIsBuiltAndOutOfRangeNumbersAlways) {
    TWCoreSampler s;
    s.init(kRate);
    load(s, mapping(69), 0.1);
    s.playNote(69, 100);
    EXPECT_TRUE(s.data->voice[0].isFree());
    s.buildKeyMap();
    s.playNote(128, 100);
    s.stopNote(200, false);
    s.stop(300, true);
    s.setNoteFrequency(128, 1.0f);
    s.setNoteFrequency(-1, 1.0f);
    EXPECT_TRUE(s.data->voice[0].isFree());
    s.playNote(69, 100);
    EXPECT_EQ(s.data->voice[0].noteNumber, 69);
}

TEST_F(CoreSampler, PedalHoldsAReleasedNoteUntilItGoesUp) {
    sampler.setADSRReleaseDurationSeconds(0.05f);
    sampler.sustainPedal(true);
    sampler.playNote(60, 127);
    sampler.stopNote(60, false);
    EXPECT_FALSE(voice(0).ampEnvelope.isReleasing());
    const Stereo held = render(sampler, frames(0.3));
    EXPECT_NEAR(kxtest::toneAmplitude(held.left, kRate, noteFrequency(60), frames(0.1)), 0.5, 0.01);
    sampler.sustainPedal(false);
    EXPECT_TRUE(voice(0).ampEnvelope.isReleasing());
    const Stereo after = render(sampler, frames(0.1));
    EXPECT_TRUE(voice(0).isFree());
    EXPECT_EQ(peak(slice(after.left, 0.06, 0.1)), 0.0f);
}

TEST_F(CoreSampler, RendersInChunksOfSixteenAndStepsControlsOncePerChunk) {
    // One call of 40 frames renders exactly as calls of 16, 16 and 8.
    auto configure = [](TWCoreSampler& s) {
        s.isFilterEnabled = true;
        s.vibratoDepth = 1.0f;
        s.vibratoFrequency = 30.0f;
        s.voiceVibratoDepth = 0.5f;
        s.setADSRAttackDurationSeconds(0.01f);
        s.setFilterAttackDurationSeconds(0.02f);
        s.playNote(64, 110);
    };
    configure(sampler);
    TWCoreSampler other;
    other.init(kRate);
    load(other, mapping(69));
    other.buildSimpleKeyMap();
    configure(other);
    for (int round = 0; round < 20; ++round) {
        const Stereo whole = render(sampler, 40, 40);
        Stereo split = render(other, 32, 16);
        const Stereo rest = render(other, 8, 8);
        split.left.insert(split.left.end(), rest.left.begin(), rest.left.end());
        split.right.insert(split.right.end(), rest.right.begin(), rest.right.end());
        ASSERT_EQ(whole.left, split.left) << "round " << round;
        ASSERT_EQ(whole.right, split.right) << "round " << round;
    }

    // Each call of fewer frames still counts as one control step: an attack of n steps ends
    // after n calls whatever their length.
    for (unsigned block : {16u, 8u, 1u}) {
        TWCoreSampler s;
        s.init(kRate);
        load(s, mapping(69), 0.1);
        s.buildSimpleKeyMap();
        s.setADSRAttackDurationSeconds(0.05f);
        const int steps = static_cast<int>(0.05f * static_cast<float>(kRate / 16));
        s.playNote(69, 127);
        int calls = 0;
        while (s.data->voice[0].ampEnvelope.currentSegment() == AHDSHREnvelope::kAttack && calls < 10000) {
            render(s, block, block);
            ++calls;
        }
        EXPECT_GE(calls, steps) << block;
        EXPECT_LE(calls, steps + 1) << block;
    }
}

// Stopping all voices fades each sounding voice to silence within 5 ms without a step larger than
// the sines' own, then frees it; notes are refused from the call until restartVoices.
TEST_F(CoreSampler, StopAllVoicesFadesOutAndRefusesNotesUntilRestarted) {
    sampler.playNote(60, 127);
    sampler.playNote(64, 127);
    Stereo out = render(sampler, frames(0.05));
    const std::size_t stop = out.left.size();
    const float ownStep = largestStep(slice(out.left, 0.01, 0.05));
    sampler.stopAllVoices();
    sampler.playNote(67, 127);
    const Stereo fading = render(sampler, frames(0.01));
    out.left.insert(out.left.end(), fading.left.begin(), fading.left.end());
    EXPECT_EQ(busyVoices(), 0);
    EXPECT_GT(peak(slice(fading.left, 0, 0.001)), 0.1f) << "not a fade";
    EXPECT_LE(largestStep(std::vector<float>(out.left.begin() + static_cast<std::ptrdiff_t>(stop) - 1000, out.left.end())),
              ownStep);
    EXPECT_EQ(peak(slice(fading.left, TWCoreSampler::kStopFadeSeconds, 0.01)), 0.0f);
    sampler.playNote(67, 127);
    EXPECT_EQ(busyVoices(), 0);
    sampler.restartVoices();
    sampler.playNote(67, 127);
    EXPECT_EQ(busyVoices(), 1);
}

// A note played again while the stop's fade runs (restartVoices came first) goes on from the faded
// level: its retrigger fade and a 10 ms attack follow without a step, and it then sounds in full.
TEST_F(CoreSampler, ARetriggerDuringTheStopFadeGoesOnFromTheFadedLevel) {
    sampler.setADSRAttackDurationSeconds(0.01f);
    sampler.playNote(60, 127);
    Stereo out = render(sampler, frames(0.05));
    sampler.stopAllVoices();
    const Stereo half = render(sampler, 6 * 16);
    ASSERT_TRUE(voice(0).isFadingOutToStop());
    sampler.restartVoices();
    sampler.playNote(60, 127);
    const Stereo after = render(sampler, frames(0.2));
    // The note's own steps: sounding before the stop and again in full after the retrigger.
    const float ownStep = std::max(largestStep(slice(out.left, 0.01, 0.05)), largestStep(slice(after.left, 0.1, 0.2)));
    out.left.insert(out.left.end(), half.left.begin(), half.left.end());
    out.left.insert(out.left.end(), after.left.begin(), after.left.end());
    EXPECT_LE(largestStep(slice(out.left, 0.01, 0.25)), ownStep);
    EXPECT_NEAR(kxtest::toneAmplitude(slice(after.left, 0.1, 0.2), kRate, noteFrequency(60)), 0.5, 0.01);
}

TEST_F(CoreSampler, LoweredPolyphonyLeavesHigherVoicesUntouchedUntilRaised) {
    sampler.playNote(60, 127);
    sampler.playNote(64, 127);
    sampler.playNote(67, 127);
    render(sampler, frames(0.05));
    const double position = voice(2).indexPoint;
    sampler.polyphony = 1;
    Stereo out = render(sampler, frames(0.2));
    EXPECT_EQ(voice(2).noteNumber, 67);
    EXPECT_EQ(voice(2).indexPoint, position);
    EXPECT_LT(kxtest::toneAmplitude(out.left, kRate, noteFrequency(67)), 1e-3);
    EXPECT_NEAR(kxtest::toneAmplitude(out.left, kRate, noteFrequency(60)), 0.5, 0.01);
    sampler.polyphony = 200; // acts as 64
    out = render(sampler, frames(0.2));
    EXPECT_NEAR(kxtest::toneAmplitude(out.left, kRate, noteFrequency(67)), 0.5, 0.01);
}

// A voice held above a lowered polyphony still hears its note-off and the stop of all voices: once
// the polyphony is raised it releases instead of sounding on with no key held.
TEST_F(CoreSampler, VoicesAboveALoweredPolyphonyStillStop) {
    sampler.playNote(60, 127);
    sampler.playNote(64, 127);
    sampler.playNote(67, 127);
    render(sampler, frames(0.05));
    sampler.polyphony = 1;
    render(sampler, frames(0.05));
    sampler.stopNote(67, false);
    sampler.polyphony = 64;
    render(sampler, frames(2.0));
    const Stereo late = render(sampler, frames(0.2));
    EXPECT_LT(kxtest::toneAmplitude(late.left, kRate, noteFrequency(67)), 1e-3);
    EXPECT_NEAR(kxtest::toneAmplitude(late.left, kRate, noteFrequency(64)), 0.5, 0.01);

    sampler.polyphony = 1;
    sampler.stopAllVoices();
    render(sampler, frames(TWCoreSampler::kStopFadeSeconds) + 32);
    sampler.restartVoices();
    EXPECT_EQ(busyVoices(), 0);
}

// An out-of-range vibrato frequency (the settings are not clamped) neither hangs the render nor
// makes it slower and slower: the oscillator's phase wraps in one step.
TEST_F(CoreSampler, AnyVibratoFrequencyRendersFinitely) {
    sampler.playNote(60, 127);
    sampler.vibratoDepth = 1;
    sampler.voiceVibratoDepth = 1;
    for (const float frequency : {20000.0f, 1e30f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        sampler.vibratoFrequency = frequency;
        sampler.voiceVibratoFrequency = frequency;
        const Stereo out = render(sampler, 256);
        for (const float x : out.left) ASSERT_TRUE(std::isfinite(x)) << frequency;
    }
}

TEST_F(CoreSampler, FinishedVoiceStopsItselfWhenAnotherVoiceHoldsTheSameNote) {
    // A one-shot of 0.5 s at note 60, played at its own pitch.
    TWCoreSampler s;
    s.init(kRate);
    load(s, mapping(60, false), 0.5);
    s.buildSimpleKeyMap();
    s.polyphony = 2;
    s.playNote(50, 127);
    s.playNote(60, 127); // voice 1
    render(s, frames(0.25));
    // With one voice in use, note 60 goes to voice 0 as well.
    s.polyphony = 1;
    s.stopNote(50, true);
    s.playNote(60, 127);
    s.polyphony = 2;
    ASSERT_EQ(s.data->voice[0].noteNumber, 60);
    ASSERT_EQ(s.data->voice[1].noteNumber, 60);

    // Voice 1's sample runs out after 0.25 s more; voice 0 has 0.5 s to go and must go on.
    const Stereo out = render(s, frames(0.4));
    EXPECT_TRUE(s.data->voice[1].isFree());
    EXPECT_EQ(s.data->voice[0].noteNumber, 60);
    EXPECT_NEAR(kxtest::toneAmplitude(out.left, kRate, noteFrequency(60), frames(0.3), frames(0.4)), 0.5, 0.02);
}

TEST(CoreSamplerLoading, CopiesChannelsAndPlacesLoopPoints) {
    TWCoreSampler s;
    s.init(kRate);
    // Interleaved, three channels: channels 0 and 1 of each frame are kept.
    std::vector<float> interleaved;
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 3; ++c) interleaved.push_back(static_cast<float>(10 * c + i));
    TWSampleDataDescriptor d{mapping(60, false), 48000, true, 3, 5, interleaved.data()};
    s.loadSampleData(d);
    ASSERT_EQ(s.data->sampleList.size(), 1u);
    const SampleBuffer& b = *s.data->sampleList[0];
    EXPECT_EQ(std::vector<float>(b.samples, b.samples + 10), (std::vector<float>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14}));
    EXPECT_EQ(b.sampleRate, 48000);
    EXPECT_EQ(b.noteNumber, 60);
    EXPECT_EQ(d.sampleDescriptor.loopEndPoint, 4); // 0 replaced by the last frame, in the descriptor

    // Non-interleaved: every value in order.
    std::vector<float> planar{1, 2, 3, 4, 5, 6};
    TWSampleDataDescriptor p{mapping(60, false), 44100, false, 2, 3, planar.data()};
    s.loadSampleData(p);
    EXPECT_EQ(std::vector<float>(s.data->sampleList[1]->samples, s.data->sampleList[1]->samples + 6), planar);

    struct Case {
        float start, end, loopStart, loopEnd;
        float expectStart, expectEnd, expectLoopStart, expectLoopEnd;
    };
    const Case cases[] = {
        {0, 0, 0.25f, 0.75f, 0, 999, 249.75f, 749.25f},     // fractions of the end point
        {0, 0, 100, 0, 0, 999, 100, 999},                   // loop end 0: the last frame
        {200, 800, 100, 900, 200, 800, 200, 800},           // loop held inside start and end
        {-5, -1, 300, 400, 0, 999, 300, 400},               // non-positive points keep the sample's
    };
    std::vector<float> thousand(1000, 0.0f);
    for (const Case& c : cases) {
        TWSampleDescriptor map = mapping(60, true);
        map.startPoint = c.start, map.endPoint = c.end, map.loopStartPoint = c.loopStart, map.loopEndPoint = c.loopEnd;
        TWSampleDataDescriptor l{map, 44100, false, 1, 1000, thousand.data()};
        s.loadSampleData(l);
        const SampleBuffer& lb = *s.data->sampleList.back();
        EXPECT_EQ(lb.startPoint, c.expectStart);
        EXPECT_EQ(lb.endPoint, c.expectEnd);
        EXPECT_FLOAT_EQ(lb.loopStartPoint, c.expectLoopStart);
        EXPECT_FLOAT_EQ(lb.loopEndPoint, c.expectLoopEnd);
    }
    s.unloadAllSamples();
    EXPECT_TRUE(s.data->sampleList.empty());
    EXPECT_FALSE(s.keyMapValid);
}

TEST(CoreSamplerLoading, RefusesSizesThatDoNotFitAndMissingDataAndLogsIt) {
    platform::LogCapture capture;
    TWCoreSampler s;
    s.init(kRate);
    float one = 0;
    struct Case {
        std::int32_t channels, frames;
        float* data;
    };
    // The last case is larger than any array; a 32-bit product would have wrapped it to 1 value.
    const Case cases[] = {{-2, 10, &one}, {1, -10, &one}, {2, 10, nullptr}, {INT32_MAX, INT32_MAX, &one}, {0, 10, &one}};
    for (const Case& c : cases) {
        for (const bool interleaved : {false, true}) {
            TWSampleDataDescriptor d{mapping(60), 44100, interleaved, c.channels, c.frames, c.data};
            capture.clear();
            s.loadSampleData(d);
            EXPECT_TRUE(s.data->sampleList.empty()) << c.channels << " x " << c.frames;
            EXPECT_TRUE(capture.contains("Sample not loaded")) << c.channels << " x " << c.frames;
        }
    }
}

TEST_F(CoreSampler, VoiceFiltersAttenuateBothSidesAsTheFilterAloneDoes) {
    // Cutoff at middle C (no key tracking, no envelope sweep) under a 440 Hz note.
    LowPassFilter2 alone;
    alone.init(kRate);
    alone.setParameters(261.626, 0.5);
    std::vector<float> sine(frames(1.0));
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / kRate));
    std::vector<float> filtered(sine.size());
    for (std::size_t i = 0; i < sine.size(); ++i) filtered[i] = alone.process(sine[i]);
    const double expected = kxtest::toneAmplitude(filtered, kRate, 440, frames(0.5)) / 0.5;
    ASSERT_LT(expected, 0.6);

    for (bool juno : {false, true}) {
        TWCoreSampler s;
        s.init(kRate);
        load(s, mapping(69));
        s.buildSimpleKeyMap();
        s.isFilterEnabled = true;
        s.isJunoFilter = juno;
        s.cutoffMultiple = 0.0f;
        s.keyTracking = 0.0f;
        s.cutoffEnvelopeStrength = 0.0f;
        s.playNote(69, 127);
        const Stereo out = render(s, frames(1.0));
        for (const std::vector<float>* side : {&out.left, &out.right}) {
            const double gain = kxtest::toneAmplitude(*side, kRate, 440, frames(0.5)) / 0.5;
            EXPECT_NEAR(gain, expected, 0.005) << (juno ? "smooth" : "standard");
        }
        EXPECT_EQ(out.left, out.right);
    }
}
