// The pulse-width filter-synth unit: its tree, its notes and its values, heard in offline renders.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "SynthTestSupport.hpp"
#include "Tonewright/Native/Base/AUParameterExt.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

using kxtest::SynthTest;
using kxtest::SynthUnit;
using platform::ParameterUnit;
using Kernel = TWFilterSynthDSPKernel;

namespace {

// Drives one pulse-width synth unit through its note methods, MIDI bytes, named setters and
// parameter tree, then judges the result from rendered samples and from the kernel's note states
// and values. Tests build a fresh unit, so no note or ramp leaks between cases. Where sound
// matters they allocate first, shape the envelope and filter, start notes and render, because
// requests made on the control side show in the kernel once a render has run. Several tests fix an
// order, such as a tree write before allocation or a flood of requests before a note's end, and
// that order is what they check.
class FilterSynthUnit : public SynthTest {};

// Expected only of the four amplitude envelope parameters; the other rows expect flags of 0.
constexpr std::uint32_t kRWL = 0xC0400000;

} // namespace

TEST_F(FilterSynthUnit, TreePublishesTheStandardParametersAndThePulseWidth) {
    struct Row {
        const char* identifier;
        const char* name;
        float minimum, maximum;
        ParameterUnit unit;
        std::uint32_t flags;
        float defaultValue;
    };
    // Rows stand in the order the tree lists its parameters, because the loop pairs them by index.
    // A new parameter needs its row at the same position, and the count and address checks below
    // changed to match.
    const Row rows[] = {
        {"attackDuration", "Attack", 0, 1, ParameterUnit::Seconds, kRWL, 0.1f},
        {"decayDuration", "Decay", 0, 1, ParameterUnit::Seconds, kRWL, 0.1f},
        {"sustainLevel", "Sustain Level", 0, 1, ParameterUnit::Generic, kRWL, 1.0f},
        {"releaseDuration", "Release", 0, 1, ParameterUnit::Seconds, kRWL, 0.1f},
        {"pitchBend", "Pitch Bend", -48, 48, ParameterUnit::RelativeSemiTones, 0, 0},
        {"vibratoDepth", "Vibrato Depth", 0, 24, ParameterUnit::RelativeSemiTones, 0, 0},
        {"vibratoRate", "Vibrato Rate", 0, 600, ParameterUnit::Hertz, 0, 0},
        {"filterCutoffFrequency", "Filter Cutoff Frequency", 0, 22050, ParameterUnit::Generic, 0, 0.1f},
        {"filterResonance", "Filter Resonance", 0, 0.99f, ParameterUnit::Generic, 0, 0},
        {"filterAttackDuration", "Filter Attack Duration", 0, 1, ParameterUnit::Generic, 0, 0.1f},
        {"filterDecayDuration", "Filter Decay Duration", 0, 1, ParameterUnit::Generic, 0, 0.1f},
        {"filterSustainLevel", "Filter Sustain Level", 0, 1, ParameterUnit::Generic, 0, 1.0f},
        {"filterReleaseDuration", "Filter Release Duration", 0, 1, ParameterUnit::Generic, 0, 0.1f},
        {"filterEnvelopeStrength", "Filter Envelope Strength", 0, 1, ParameterUnit::Generic, 0, 0},
        {"filterKeyTracking", "Filter Key Tracking", 0, 1, ParameterUnit::Generic, 0, 0},
        {"filterVelocity", "Filter Velocity", 0, 1, ParameterUnit::Generic, 0, 0},
        {"filterLFODepth", "Filter LFO Depth", 0, 1, ParameterUnit::Generic, 0, 0},
        {"filterLFORate", "Filter LFO Rate", 0, 600, ParameterUnit::Generic, 0, 0},
        {"pitchADSRSemitones", "Pitch ADSR Semitones", -100, 100, ParameterUnit::Generic, 0, 0},
        {"pitchAttackDuration", "Pitch Attack Duration", 0, 1, ParameterUnit::Generic, 0, 0.002f},
        {"pitchDecayDuration", "Pitch Decay Duration", 0, 1, ParameterUnit::Generic, 0, 0.002f},
        {"pitchSustainLevel", "Pitch Sustain Level", 0, 1, ParameterUnit::Generic, 0, 0},
        {"pitchReleaseDuration", "Pitch Release Duration", 0, 1, ParameterUnit::Generic, 0, 0.002f},
        {"isMonophonic", "Is Monophonic", 0, 1, ParameterUnit::Generic, 0, 0},
        {"isLegato", "Is Legato", 0, 1, ParameterUnit::Generic, 0, 0},
        {"pulseWidth", "Pulse Width", 0, 1, ParameterUnit::Generic, 0, 0.5f},
    };
    SynthUnit synth;
    const auto parameters = synth.unit->parameterTree()->allParameters();
    // Stops the test on a wrong count, since the loop runs over the tree's size and would
    // otherwise read past the 26 rows.
    ASSERT_EQ(parameters.size(), 26u);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Row& row = rows[i];
        const auto& p = parameters[i];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(p->identifier(), row.identifier);
        EXPECT_EQ(p->displayName(), row.name);
        // List position and address part ways after index 17. The pulse width is listed last, at
        // index 25, but has address 18, so the ones between shift up by one: index 18,
        // pitchADSRSemitones, has address 19, and index 24, isLegato, has address 25.
        EXPECT_EQ(p->address(), i < 18 ? i : (i == 25 ? 18u : i + 1));
        EXPECT_EQ(p->minValue(), row.minimum);
        EXPECT_EQ(p->maxValue(), row.maximum);
        EXPECT_EQ(p->unit(), row.unit);
        EXPECT_EQ(p->flags(), row.flags);
        EXPECT_FLOAT_EQ(p->value(), row.defaultValue);
    }
    EXPECT_EQ(synth.unit->filterCutoffFrequencyAUParameter(), synth.parameter(Kernel::filterCutoffFrequency));
    // Text has three decimals. With an argument the given value is formatted; without one, the
    // parameter's current value, here the default 0.1.
    EXPECT_EQ(synth.parameter(0)->stringFromValue(0.25f), "0.250");
    EXPECT_EQ(synth.parameter(Kernel::filterCutoffFrequency)->stringFromValue(), "0.100");
}

TEST_F(FilterSynthUnit, RendersSilenceWithoutNotesAndOneSampleOnBothSidesWithOne) {
    SynthUnit synth;
    synth.allocate();
    synth.openFilter();
    const auto silent = synth.render(2048);
    EXPECT_EQ(kxtest::peak(silent.left), 0.0f);
    EXPECT_EQ(kxtest::peak(silent.right), 0.0f);

    synth.unit->setFilterCutoffFrequency(500); // near a sine: the pitch reads cleanly
    synth.unit->startNote(57, 127);
    const auto note = synth.render(44100);
    // Compares the two sides sample by sample, with no tolerance.
    EXPECT_EQ(note.left, note.right);
    EXPECT_GT(kxtest::rms(note.left), 0.05);
    // Note 57 is twelve semitones below 69, so 440 Hz halves to 220 Hz.
    EXPECT_NEAR(kxtest::measureSine(note.left, kxtest::kSynthRate).frequency, 220.0, 0.05);
}

TEST_F(FilterSynthUnit, NotesFromEveryPathStartOnceAndRelease) {
    struct Case {
        const char* name;
        std::function<void(SynthUnit&)> start;
        std::function<void(SynthUnit&)> stop;
    };
    // Each case pairs a start with the stop that belongs to it. The last one uses status 0x93, a
    // note-on on another MIDI channel than 0x90, so the channel must not matter.
    const Case cases[] = {
        {"note methods", [](SynthUnit& s) { s.unit->startNote(60, 100); },
         [](SynthUnit& s) { s.unit->stopNote(60); }},
        {"given frequency", [](SynthUnit& s) { s.unit->startNote(60, 100, 300.0f); },
         [](SynthUnit& s) { s.unit->stopNote(60); }},
        {"velocity 0", [](SynthUnit& s) { s.unit->startNote(60, 100); },
         [](SynthUnit& s) { s.unit->startNote(60, 0); }},
        {"MIDI note off", [](SynthUnit& s) { s.midi(0x90, 60, 100); }, [](SynthUnit& s) { s.midi(0x80, 60, 64); }},
        {"MIDI velocity 0", [](SynthUnit& s) { s.midi(0x93, 60, 100); }, [](SynthUnit& s) { s.midi(0x93, 60, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthUnit synth;
        synth.allocate();
        synth.openFilter();
        c.start(synth);
        // The second start hits a note already requested; the count below must still be 1, not 2.
        c.start(synth);
        synth.render(512);
        EXPECT_EQ(synth.kernel().playingNotesCount(), 1);
        EXPECT_EQ(synth.kernel().noteState(60)->stage, Kernel::NoteState::stageOn);
        EXPECT_GT(kxtest::peak(synth.render(2048).left), 0.1f);

        c.stop(synth);
        synth.render(512);
        // 512 frames is a little more than the 10 ms release time of 441 frames, but the release
        // falls exponentially, so the note is still in its release stage and not yet off.
        EXPECT_EQ(synth.kernel().noteState(60)->stage, Kernel::NoteState::stageRelease);
        // A full second lets the tail run out, after which the note must leave the count and the
        // output must be exactly zero.
        synth.render(44100);
        EXPECT_EQ(synth.kernel().playingNotesCount(), 0);
        EXPECT_EQ(kxtest::peak(synth.render(512).left), 0.0f);
    }
}

TEST_F(FilterSynthUnit, GivenFrequencyIsPlayedWhateverTheNoteNumber) {
    SynthUnit synth;
    synth.allocate();
    synth.openFilter();
    synth.unit->setFilterCutoffFrequency(500);
    // Note 60 would sound at about 261.6 Hz by its number, far outside the tolerance around the
    // given 300 Hz.
    synth.unit->startNote(60, 127, 300.0f);
    EXPECT_NEAR(kxtest::measureSine(synth.render(44100).left, kxtest::kSynthRate).frequency, 300.0, 0.05);
}

TEST_F(FilterSynthUnit, AllNotesOffSilencesWithinTheSegmentWithoutATail) {
    SynthUnit synth;
    synth.allocate();
    synth.openFilter();
    // A one-second release makes a tail unmistakable: if the notes were merely released, the
    // frames after the message would be far from zero.
    synth.unit->setReleaseDuration(1);
    for (std::uint8_t note : {48, 55, 60}) synth.unit->startNote(note, 127);
    synth.render(2048);
    ASSERT_EQ(synth.kernel().playingNotesCount(), 3);

    // Control change 123 is all notes off, placed at frame 100 of the next render. Frames 0 to 99
    // must therefore still sound, and those from 100 on must be exactly zero.
    synth.midi(0xB0, 123, 0, 100);
    const auto out = synth.render(512);
    EXPECT_EQ(synth.kernel().playingNotesCount(), 0);
    EXPECT_GT(kxtest::peak(std::vector<float>(out.left.begin(), out.left.begin() + 100)), 0.05f);
    EXPECT_EQ(kxtest::peak(out.left, 100), 0.0f);
    EXPECT_EQ(kxtest::peak(out.right, 100), 0.0f);
}

// Note-ons flood the note queue past its size from the control thread while nothing renders;
// then what ends the note. Once rendering resumes, the note is down 40 dB within its release
// (a one-pole release: five of its time constants).
TEST_F(FilterSynthUnit, WhatEndsANoteSurvivesAFloodedNoteQueue) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing. The result says
        // whether the request was accepted; the two note methods give no answer, so their cases
        // return true themselves.
        bool (*end)(TWPWMOscillatorFilterSynthAudioUnit&);
    };
    const Case cases[] = {
        {"note off",
         [](TWPWMOscillatorFilterSynthAudioUnit& u) {
             u.stopNote(60);
             return true;
         }},
        {"note on of velocity 0",
         [](TWPWMOscillatorFilterSynthAudioUnit& u) {
             u.startNote(60, 0);
             return true;
         }},
        {"all notes off", [](TWPWMOscillatorFilterSynthAudioUnit& u) { return u.kernel().requestAllNotesOff(); }},
        {"reset", [](TWPWMOscillatorFilterSynthAudioUnit& u) { return u.kernel().requestReset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthUnit synth;
        synth.allocate(512);
        synth.openFilter();
        synth.unit->startNote(60, 100);
        // Rendering here takes the first note-on out of the queue, so the flood below starts from
        // an empty one and the number of refusals can be predicted exactly.
        synth.render(2048);
        const float level = kxtest::peak(synth.render(1024).left);
        ASSERT_GT(level, 0.1f);

        // Nothing renders during the loop, so the queue fills after kCapacity note-ons and the
        // remaining 64 are refused.
        for (std::size_t i = 0; i < TWNoteRequestQueue::kCapacity + 64; ++i) {
            synth.unit->startNote(60, 100);
            // Parameter writes run alongside the flood. If they used up places meant for notes,
            // more than 64 note-ons would be refused.
            synth.unit->setFilterCutoffFrequency(i % 2 == 0 ? 22050.0f : 22000.0f);
        }
        // Asked for when note-ons no longer fit, and it must still be accepted. The refusal count
        // checked next stays at 64, so the ending itself was not refused.
        EXPECT_TRUE(c.end(*synth.unit));
        EXPECT_EQ(synth.kernel().droppedNoteRequestCount(), 64u) << "only note-ons are refused";

        // The accepted note-ons are still waiting when this render begins, so the ending has to
        // take effect after them or the note would start again. Five time constants leave e^-5,
        // about 0.0067 of the level, which is below the hundredth allowed next; the extra 512
        // frames are margin.
        synth.render(5 * 441 + 512);  // five time constants of the 10 ms release: 43 dB
        EXPECT_LT(kxtest::peak(synth.render(1024).left), level / 100) << "the note rings on";
        kxtest::RenderGuard::expectClean();
    }
}

TEST_F(FilterSynthUnit, OutOfRangeNoteNumbersAndBytesDoNothing) {
    SynthUnit synth;
    synth.allocate();
    synth.openFilter();
    // Note numbers and MIDI data bytes end at 127. Both the note and the velocity position are
    // tried with 200, through the methods and through MIDI.
    synth.unit->startNote(200, 100);
    synth.unit->startNote(200, 100, 440.0f);
    synth.unit->stopNote(200);
    synth.midi(0x90, 200, 100);
    synth.midi(0x90, 60, 200);
    synth.midi(0x80, 200, 0);
    const auto out = synth.render(1024);
    EXPECT_EQ(synth.kernel().playingNotesCount(), 0);
    EXPECT_EQ(kxtest::peak(out.left), 0.0f);
    // Such input is ignored, not counted as refused for lack of room.
    EXPECT_EQ(synth.kernel().droppedNoteRequestCount(), 0u);
}

TEST_F(FilterSynthUnit, NamedSettersClampToTheKernelRangeNotTheTree) {
    struct Case {
        const char* name;
        void (TWFilterSynthAudioUnit::*set)(float);
        float (TWFilterSynthAudioUnit::*get)() const;
        std::uint64_t address;
        // What is passed to the setter, and what the getter, the kernel and the tree must all
        // report afterwards.
        float written, kept;
    };
    // The tree's attack range ends at 1, yet 5 is kept; only the kernel's limit of 99 cuts 200
    // down. Likewise the pitch bend goes past the tree's -48 and stops at -127, and a filter
    // velocity of 2 passes the tree's maximum of 1.
    const Case cases[] = {
        {"attack beyond the tree", &TWFilterSynthAudioUnit::setAttackDuration, &TWFilterSynthAudioUnit::attackDuration,
         Kernel::attackDuration, 5, 5},
        {"attack beyond the kernel", &TWFilterSynthAudioUnit::setAttackDuration, &TWFilterSynthAudioUnit::attackDuration,
         Kernel::attackDuration, 200, 99},
        {"pitch envelope down", &TWFilterSynthAudioUnit::setPitchADSRSemitones,
         &TWFilterSynthAudioUnit::pitchADSRSemitones, Kernel::pitchADSRSemitones, -100, -100},
        {"pitch envelope beyond", &TWFilterSynthAudioUnit::setPitchADSRSemitones,
         &TWFilterSynthAudioUnit::pitchADSRSemitones, Kernel::pitchADSRSemitones, 150, 100},
        {"filter velocity", &TWFilterSynthAudioUnit::setFilterVelocity, &TWFilterSynthAudioUnit::filterVelocity,
         Kernel::filterVelocity, 2, 2},
        {"pitch bend", &TWFilterSynthAudioUnit::setPitchBend, &TWFilterSynthAudioUnit::pitchBend, Kernel::pitchBend,
         -300, -127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthUnit synth;
        synth.allocate();
        // Before the first write the named getter reads 0, even for the attack, whose tree default
        // is 0.1.
        EXPECT_EQ(((*synth.unit).*c.get)(), 0.0f);
        ((*synth.unit).*c.set)(c.written);
        EXPECT_EQ(((*synth.unit).*c.get)(), c.kept);
        // The getter is checked before this render, the kernel's value and the tree after it.
        synth.render(64);
        EXPECT_EQ(synth.kernel().parameterValue(c.address), c.kept);
        EXPECT_EQ(synth.parameter(c.address)->value(), c.kept);
    }
    SynthUnit synth;
    // Neither this write nor the tree write below needs allocated resources to be readable at
    // once.
    synth.unit->setPulseWidth(1.5f);
    EXPECT_EQ(synth.unit->pulseWidth(), 1.0f);
    synth.parameter(Kernel::pitchADSRSemitones)->setValue(-100);
    EXPECT_EQ(synth.kernel().getParameter(Kernel::pitchADSRSemitones), -100.0f);
}

TEST_F(FilterSynthUnit, TreeValueBeforeAllocationIsHeardAfterIt) {
    // The tree's default cutoff (0.1 Hz) closes the filter; a cutoff set on the tree opens it.
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened);
        SynthUnit synth;
        if (opened) synth.parameter(Kernel::filterCutoffFrequency)->setValue(22050);
        synth.allocate();
        synth.unit->startNote(60, 127);
        // The level is taken from frame 4096 on, which leaves out the start of the default 0.1 s
        // attack.
        const auto out = synth.render(8192);
        if (opened) EXPECT_GT(kxtest::rms(out.left, 4096), 0.05);
        else EXPECT_LT(kxtest::rms(out.left, 4096), 1e-3);
    }
}

TEST_F(FilterSynthUnit, TreeValueAfterAllocationRampsOneStepPerSegment) {
    SynthUnit synth;
    synth.allocate();
    EXPECT_FLOAT_EQ(synth.unit->rampDuration(), 0.0002f);
    // Settles the attack at its default, so the ramp below has a known start.
    synth.render(64);
    ASSERT_FLOAT_EQ(synth.kernel().parameterValue(Kernel::attackDuration), 0.1f);

    // trunc(0.0002 × 44100) = 8 steps.
    synth.parameter(Kernel::attackDuration)->setValue(0.9f);
    // The step is (0.9 - 0.1) / 8 = 0.1. Segment 1 still shows 0.1, segment 2 shows 0.2, segment 8
    // shows 0.8, and segment 9 arrives at 0.9. Segment 10 confirms that the value then stays put.
    for (int segment = 1; segment <= 10; ++segment) {
        // Calls of 64 frames in blocks of 64 make each pass one segment, hence one ramp step.
        synth.render(64, 64);
        const float expected = segment <= 8 ? 0.1f + 0.1f * static_cast<float>(segment - 1) : 0.9f;
        EXPECT_NEAR(synth.kernel().parameterValue(Kernel::attackDuration), expected, 1e-6) << "segment " << segment;
    }
}

TEST_F(FilterSynthUnit, PulseWidthUnitIsNeverSetUpAndKeepsItsNotesAcrossReallocation) {
    SynthUnit synth;
    EXPECT_FALSE(synth.unit->isSetUp());
    synth.allocate();
    EXPECT_FALSE(synth.unit->isSetUp());
    synth.openFilter();
    synth.unit->startNote(60, 127);
    synth.render(1024);

    synth.unit->deallocateRenderResources();
    synth.allocate();
    EXPECT_FALSE(synth.unit->isSetUp());
    // Read before any new render, so the count shows that the note outlived the reallocation and
    // was not started again.
    EXPECT_EQ(synth.kernel().playingNotesCount(), 1);
    EXPECT_GT(kxtest::rms(synth.render(4096).left), 0.05);
}

TEST_F(FilterSynthUnit, KeyTrackingOpensTheFilterForHighNotes) {
    // Note 72 (523.25 Hz) through a 1000 Hz cutoff: key tracking adds about 940 Hz, so the third
    // harmonic comes through louder.
    double third[2] = {};
    // Runs once with key tracking 0 and once with 1; the results are compared after both.
    for (int tracking = 0; tracking < 2; ++tracking) {
        SynthUnit synth;
        synth.allocate();
        synth.openFilter();
        synth.unit->setFilterCutoffFrequency(1000);
        synth.unit->setFilterKeyTracking(static_cast<float>(tracking));
        synth.unit->startNote(72, 127);
        const auto out = synth.render(16384);
        // The third harmonic lies near 1570 Hz, above the plain 1000 Hz cutoff but below the
        // roughly 1940 Hz that tracking gives. Measuring from frame 8192 skips the onset.
        third[tracking] = kxtest::toneAmplitude(out.left, kxtest::kSynthRate, 3 * 523.25, 8192);
    }
    // 6 dB is about double the amplitude.
    EXPECT_GT(kxtest::decibels(third[1], third[0]), 6.0);
}

// Every note state's modules are made before the first render: 64 distinct notes, notes started
// again while held, all notes off and a reallocation make no heap operation on the render thread.
TEST_F(FilterSynthUnit, SixtyFourDistinctNotesAndReallocationAllocateNothingWhileRendering) {
    SynthUnit synth;
    synth.allocate();
    synth.openFilter();
    // Discards what was recorded while the unit was being made and allocated, so the findings
    // taken at the end cover only what follows.
    kxtest::RenderGuard::take();
    float loudest = 0;
    for (int round = 0; round < 2; ++round) {
        // Notes 30 to 93 are 64 distinct numbers, and a short render after each start lets it
        // sound before the next arrives.
        for (int note = 30; note < 94; ++note) {
            synth.midi(0x90, static_cast<std::uint8_t>(note), 100);
            synth.render(64, 64);
        }
        EXPECT_EQ(synth.kernel().playingNotesCount(), 64);
        // Restarts 22 of the held notes, 30, 33 and so on up to 93, without stopping them first.
        for (int note = 30; note < 94; note += 3) synth.midi(0x90, static_cast<std::uint8_t>(note), 90);
        loudest = std::max(loudest, kxtest::peak(synth.render(512).left));
        synth.midi(0xB0, 123, 0);
        synth.render(256);
        EXPECT_EQ(synth.kernel().playingNotesCount(), 0);
        synth.unit->deallocateRenderResources();
        // The second round plays on the reallocated unit, so a module made late after a
        // reallocation would show up as a heap operation there.
        synth.allocate();
    }
    // Proves that the rounds really produced sound; a silent unit could meet the zero counts below
    // without doing the work.
    EXPECT_GT(loudest, 0.1f);
    const auto findings = kxtest::RenderGuard::take();
    EXPECT_EQ(findings.heapOperations, 0) << findings.report;
    EXPECT_EQ(findings.blockingCalls, 0) << findings.report;
}
