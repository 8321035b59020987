// The wave-stack synth engine, measured on offline renders: the voice set-up, pitch of each
// oscillator, voice stealing, retriggering, the filter bypass, the pedal, vibrato, out-of-range
// notes, chunked rendering, and a finished voice that shares its note with a sounding one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tonewright/Native/Core/TWCoreSynth.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

using namespace TonewrightCore;

namespace {

constexpr double kSynthRate = 48000;

struct SynthOutput {
    std::vector<float> left, right;
};

class CoreSynth : public testing::Test {
protected:
    void SetUp() override { synth.init(kSynthRate); }

    SynthOutput render(double seconds, unsigned block = 16) {
        const auto frames = static_cast<std::size_t>(seconds * kSynthRate);
        SynthOutput out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
        const kxtest::RenderThread rendering;
        for (std::size_t offset = 0; offset < frames; offset += block) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(block, frames - offset));
            float* buffers[2] = {out.left.data() + offset, out.right.data() + offset};
            synth.render(2, n, buffers);
        }
        return out;
    }

    SynthVoice& voice(int i) { return synth.data->voice[i]; }
    int busyVoices() {
        return static_cast<int>(std::count_if(std::begin(synth.data->voice), std::end(synth.data->voice),
                                              [](const SynthVoice& v) { return v.noteNumber >= 0; }));
    }
    /// Only oscillator `which` (1–3) sounds; the others' mix levels are 0.
    void solo(int which) {
        SynthVoiceParameters& p = synth.data->voiceParameters;
        p.osc1.mixLevel = which == 1 ? 0.7f : 0.0f;
        p.osc2.mixLevel = which == 2 ? 0.6f : 0.0f;
        p.osc3.mixLevel = which == 3 ? 0.5f : 0.0f;
    }
    /// One undetuned, centred sawtooth copy per voice.
    void plainSawtooth() {
        solo(1);
        for (SynthVoice& v : synth.data->voice) {
            v.osc1.setPhases(1);
            v.osc1.setPanSpread(0);
        }
    }

    TWCoreSynth synth;
};

/// Times of the upward zero crossings, linearly interpolated, in samples.
std::vector<double> upwardCrossings(const std::vector<float>& v) {
    std::vector<double> t;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] < 0 && v[i] >= 0) t.push_back(static_cast<double>(i - 1) + v[i - 1] / (v[i - 1] - v[i]));
    }
    return t;
}

} // namespace

TEST_F(CoreSynth, InitSetsTheTabledVoiceParametersOnEveryVoice) {
    const SynthVoiceParameters& p = synth.data->voiceParameters;
    EXPECT_EQ(p.osc1.phaseCount, 4);
    EXPECT_FLOAT_EQ(p.osc1.frequencySpread, 25);
    EXPECT_FLOAT_EQ(p.osc1.panSpread, 0.95f);
    EXPECT_FLOAT_EQ(p.osc1.pitchOffset, 0);
    EXPECT_FLOAT_EQ(p.osc1.mixLevel, 0.7f);
    EXPECT_EQ(p.osc2.phaseCount, 2);
    EXPECT_FLOAT_EQ(p.osc2.frequencySpread, 15);
    EXPECT_FLOAT_EQ(p.osc2.panSpread, 1.0f);
    EXPECT_FLOAT_EQ(p.osc2.pitchOffset, -12);
    EXPECT_FLOAT_EQ(p.osc2.mixLevel, 0.6f);
    const float drawbars[16] = {0.6f, 1, 1, 1, 0, 0, 0.4f};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p.osc3.drawbars[i], drawbars[i]) << "drawbar " << i;
    EXPECT_FLOAT_EQ(p.osc3.mixLevel, 0.5f);
    EXPECT_EQ(p.filterStages, 2);
    for (SynthVoice& v : synth.data->voice) {
        EXPECT_EQ(v.noteNumber, -1);
        EXPECT_EQ(v.osc1.phaseCount, 4);
        EXPECT_FLOAT_EQ(v.osc1.frequencySpread, 25);
        EXPECT_EQ(v.osc2.phaseCount, 2);
        EXPECT_FLOAT_EQ(v.osc2.frequencySpread, 15);
        EXPECT_EQ(v.osc3.drawbars, p.osc3.drawbars);
        EXPECT_EQ(v.leftFilter.stageCount, 2);
        EXPECT_EQ(v.rightFilter.stageCount, 2);
    }
}

TEST_F(CoreSynth, NoteSixtyNineSoundsAt440WithItsLowerEnsembleAt220) {
    // The sawtooth ensemble alone: its strongest component is the note's pitch. Its four partials
    // lie within ±12.5 cents (±3.2 Hz, about 2.1 Hz apart) at random phases: a window of 65536
    // frames (0.73 Hz bins) resolves them, so none cancels another and the peak is one of them.
    solo(1);
    synth.playNote(69, 127, 440.0f);
    SynthOutput out = render(1.5);
    EXPECT_NEAR(kxtest::peakFrequency(out.left, 4096, 65536, kSynthRate), 440.0, 4.0);

    // The pulse ensemble alone sounds an octave lower: every harmonic of 220 Hz, nothing of 110 Hz.
    synth.stopNote(69, true);
    solo(2);
    synth.playNote(69, 127, 440.0f);
    out = render(1.0);
    const double at220 = kxtest::toneAmplitude(out.left, kSynthRate, 220.0, 4800);
    EXPECT_GT(at220, 0.005);
    EXPECT_LT(kxtest::toneAmplitude(out.left, kSynthRate, 110.0, 4800), at220 / 20);
    EXPECT_LT(kxtest::toneAmplitude(out.left, kSynthRate, 330.0, 4800), at220 / 20);
    EXPECT_LT(kxtest::toneAmplitude(out.left, kSynthRate, 233.08, 4800), at220 / 5);
}

TEST_F(CoreSynth, TheThirtyThirdNoteStealsTheOldestVoiceOrTheOldestReleasingOne) {
    synth.setAmpReleaseDurationSeconds(1.0f);
    for (unsigned n = 40; n < 72; ++n) synth.playNote(n, 100, 440.0f * std::exp2((n - 69.0f) / 12.0f));
    ASSERT_EQ(busyVoices(), 32);
    synth.playNote(100, 100, 2637.0f);
    render(0.05); // past the fade of about 10 ms
    EXPECT_EQ(voice(0).noteNumber, 100);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(voice(i).noteNumber, 40 + i) << "voice " << i;

    // Voice 10 is releasing: though voice 1 is older, the releasing one is taken.
    synth.stopNote(50, false);
    render(0.02);
    ASSERT_TRUE(voice(10).ampEnvelope.isReleasing());
    synth.playNote(101, 100, 2794.0f);
    render(0.05);
    EXPECT_EQ(voice(10).noteNumber, 101);
    EXPECT_EQ(voice(1).noteNumber, 41);
}

TEST_F(CoreSynth, ANoteStruckAgainKeepsItsVoiceAndFadesAboutTenMillisecondsFirst) {
    synth.playNote(60, 127, 261.63f);
    render(0.2);
    const float sounding = voice(0).tempGain;
    ASSERT_GT(sounding, 0.5f);
    synth.playNote(60, 64, 261.63f);
    EXPECT_TRUE(voice(0).ampEnvelope.isPreStarting());
    // tempGain chunk by chunk: down to silence, then the new attack.
    std::vector<float> gains;
    for (int chunk = 0; chunk < 60; ++chunk) {
        render(16.0 / kSynthRate);
        gains.push_back(voice(0).tempGain);
    }
    const auto quietest = std::min_element(gains.begin(), gains.end());
    const double quietestMs = static_cast<double>(quietest - gains.begin() + 1) * 16 / kSynthRate * 1000;
    EXPECT_LT(*quietest, 0.05f * sounding);
    EXPECT_GE(quietestMs, 8.0);
    EXPECT_LE(quietestMs, 12.0);
    EXPECT_GT(gains.back(), 0.3f); // attacking again, at velocity 64
    EXPECT_EQ(busyVoices(), 1);
    EXPECT_EQ(voice(0).noteNumber, 60);
}

// A stolen voice (note 57 fading out for note 64) answers to note 64 from the steal on: its
// note-off releases it, a second strike keeps its voice and the new pitch, the old note's
// note-off leaves it sounding.
TEST_F(CoreSynth, AStolenVoiceAnswersToItsNewNoteDuringTheFade) {
    constexpr float kOld = 220.0f, kNew = 329.63f;
    struct Case {
        const char* what;
        void (*duringTheFade)(TWCoreSynth&);
        int busyAfter;
        bool newPitchSounds;
    };
    const Case cases[] = {
        {"the new note let go", [](TWCoreSynth& s) { s.stopNote(64, false); }, 0, false},
        {"the old note let go", [](TWCoreSynth& s) { s.stopNote(57, false); }, 1, true},
        {"the new note struck again", [](TWCoreSynth& s) { s.playNote(64, 100, kNew); }, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth.init(kSynthRate);
        plainSawtooth();
        synth.setAmpReleaseDurationSeconds(0.05f);
        synth.playNote(57, 100, kOld);
        render(0.1);
        voice(0).restart(++synth.eventCounter, 64, kNew, 100.0f / 127.0f); // as the 33rd note does
        render(0.002);
        ASSERT_TRUE(voice(0).ampEnvelope.isPreStarting());
        c.duringTheFade(synth);
        render(0.5);
        EXPECT_EQ(busyVoices(), c.busyAfter);
        if (!c.newPitchSounds) continue;
        EXPECT_EQ(voice(0).noteNumber, 64);
        const SynthOutput out = render(0.2);
        EXPECT_GT(kxtest::toneAmplitude(out.left, kSynthRate, kNew), 0.05);
        EXPECT_LT(kxtest::toneAmplitude(out.left, kSynthRate, kOld), 0.01);
    }
}

TEST_F(CoreSynth, NoFilterStagesPassTheOscillatorsUnfiltered) {
    // A plain sawtooth's fourth harmonic is a quarter of its fundamental; a cutoff at the
    // note's own pitch takes most of it away unless the stages are bypassed.
    plainSawtooth();
    synth.cutoffMultiple = 0;
    synth.cutoffStrength = 0;
    const auto ratio = [&](int stages) {
        synth.data->voiceParameters.filterStages = stages;
        synth.playNote(57, 127, 220.0f);
        const SynthOutput out = render(0.6);
        synth.stopNote(57, true);
        return kxtest::toneAmplitude(out.left, kSynthRate, 880.0, 4800) /
               kxtest::toneAmplitude(out.left, kSynthRate, 220.0, 4800);
    };
    EXPECT_NEAR(ratio(0), 0.25, 0.02);
    EXPECT_LT(ratio(2), 0.05);
}

TEST_F(CoreSynth, ANoteLetGoUnderThePedalReleasesWhenThePedalComesUp) {
    synth.setAmpReleaseDurationSeconds(0.5f);
    synth.sustainPedal(true);
    synth.playNote(64, 100, 329.63f);
    render(0.05);
    synth.stopNote(64, false);
    render(0.1);
    EXPECT_EQ(voice(0).noteNumber, 64);
    EXPECT_FALSE(voice(0).ampEnvelope.isReleasing());
    synth.sustainPedal(false);
    EXPECT_TRUE(voice(0).ampEnvelope.isReleasing());
    render(1.0);
    EXPECT_EQ(busyVoices(), 0);
}

TEST_F(CoreSynth, VibratoOfOneSemitoneSwingsThePitchBothWaysFiveTimesASecond) {
    plainSawtooth();
    synth.data->voiceParameters.filterStages = 0;
    synth.vibratoDepth = 1;
    synth.playNote(69, 127, 440.0f);
    const SynthOutput out = render(1.5);
    const std::vector<double> t = upwardCrossings(out.left);
    ASSERT_GT(t.size(), 400u);
    std::vector<double> f;
    for (std::size_t i = 1; i < t.size(); ++i) f.push_back(kSynthRate / (t[i] - t[i - 1]));
    // Skip the first 0.2 s (attack); count upward passes of 440 Hz in the next second.
    const auto from = static_cast<std::size_t>(0.2 * 440);
    const auto to = from + 440;
    ASSERT_LT(to, f.size());
    const double highest = *std::max_element(f.begin() + from, f.begin() + to);
    const double lowest = *std::min_element(f.begin() + from, f.begin() + to);
    EXPECT_NEAR(highest, 440.0 * std::exp2(1.0 / 12), 3.0);
    EXPECT_NEAR(lowest, 440.0 * std::exp2(-1.0 / 12), 3.0);
    int rises = 0;
    for (std::size_t i = from + 1; i < to; ++i) rises += f[i - 1] < 440.0 && f[i] >= 440.0;
    EXPECT_NEAR(rises, 5, 1);
}

TEST_F(CoreSynth, NoteNumbersAbove127ChangeNothing) {
    synth.playNote(60, 100, 261.63f);
    const unsigned events = synth.eventCounter;
    for (unsigned n : {128u, 200u, 255u, 100000u}) {
        synth.playNote(n, 100, 440.0f);
        synth.play(n, 100, 440.0f);
        synth.stopNote(n, true);
        synth.stop(n, false);
    }
    EXPECT_EQ(synth.eventCounter, events);
    EXPECT_EQ(busyVoices(), 1);
    EXPECT_EQ(voice(0).noteNumber, 60);
    EXPECT_FALSE(voice(0).ampEnvelope.isReleasing());
}

TEST_F(CoreSynth, AFortyFrameCallRendersAsThreeControlSteps) {
    synth.playNote(69, 127, 440.0f);
    const FunctionTableOscillator& lfo = synth.data->vibratoLFO;
    const float before = lfo.phase;
    const SynthOutput out = render(40.0 / kSynthRate, 40);
    EXPECT_NEAR(lfo.phase - before, 3 * lfo.phaseDelta, 1e-6);
    // The last eight frames were rendered too.
    float tail = 0;
    for (std::size_t i = 32; i < 40; ++i) tail = std::max(tail, std::fabs(out.left[i]));
    EXPECT_GT(tail, 0.0f);
}

TEST_F(CoreSynth, AFinishedVoiceIsFreedWithoutCuttingAnotherVoiceOfTheSameNote) {
    synth.setAmpReleaseDurationSeconds(0.02f);
    // Two voices hold note 60 (as after a steal): the lower one sounds on, the higher one ends.
    voice(3).start(++synth.eventCounter, 60, 261.63f, 1.0f);
    voice(7).start(++synth.eventCounter, 60, 261.63f, 1.0f);
    render(0.05);
    voice(7).release(++synth.eventCounter);
    render(0.2);
    EXPECT_EQ(voice(7).noteNumber, -1);
    EXPECT_EQ(voice(3).noteNumber, 60);
    EXPECT_FALSE(voice(3).ampEnvelope.isIdle());
    const SynthOutput out = render(0.1);
    EXPECT_GT(kxtest::toneAmplitude(out.left, kSynthRate, 261.63), 0.01);
}
