// The filter-synth kernel and its pulse-width notes, rendered segment by segment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "SynthTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "tests/support/RenderGuard.hpp"

using kxtest::SynthTest;
using Kernel = TWFilterSynthDSPKernel;
using PWMKernel = TWPWMOscillatorFilterSynthDSPKernel;

namespace {

/// A kernel initialised at 44100 Hz that renders into its own stereo buffer.
struct KernelRig {
    // The settings follow init and are immediate, so they hold from the first frame. The filter
    // starts open at 22050 with no resonance, and the attack lasts about 44 frames; a test that
    // needs something else overrides them before its first note.
    KernelRig() {
        kernel.init(2, kxtest::kSynthRate);
        kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 22050);
        kernel.setParameterImmediately(Kernel::filterResonance, 0);
        kernel.setParameterImmediately(Kernel::attackDuration, 0.001f);
    }

    /// `frames` frames in segments of `segment` frames; returns the left channel.
    std::vector<float> render(std::uint32_t frames, std::uint32_t segment) {
        std::vector<float> left(frames), right(frames);
        platform::AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = {1, frames * 4, left.data()};
        list.buffers[1] = {1, frames * 4, right.data()};
        // The sample buffers belong to this call and are gone when it returns, so each render
        // hands the kernel new ones before processing.
        kernel.setBuffer(&list);
        const kxtest::RenderThread rendering;
        // The last segment takes what is left: 4410 frames in segments of 64 make 68 full ones and
        // one of 58. The second argument is the position within this call's buffers and starts
        // again at 0 every time, while the notes carry on from the previous call. A segment of 0
        // would loop forever.
        for (std::uint32_t done = 0; done < frames; done += segment) kernel.process(std::min(segment, frames - done), done);
        EXPECT_EQ(left, right);
        return left;
    }

    // The length is separate from the three data bytes, so a test can present a message as shorter
    // than its contents.
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t length = 3) {
        platform::RenderMIDIEvent event{};
        event.length = length;
        event.data[0] = status;
        event.data[1] = data1;
        event.data[2] = data2;
        kernel.handleMIDIEvent(event);
    }

    // Follows the kernel's linked list from its head and finds each note's number by comparing its
    // address with every noteState(n). The order of the list is kept, so tests can check places as
    // well as membership.
    std::vector<int> playingList() const {
        std::vector<int> notes;
        for (auto* note = kernel.playingNotes(); note; note = note->next) {
            for (int n = 0; n < Kernel::kNoteCount; ++n) {
                if (kernel.noteState(n) == note) notes.push_back(n);
            }
        }
        return notes;
    }

    PWMKernel kernel;
};

class FilterSynthKernel : public SynthTest {};

} // namespace

TEST_F(FilterSynthKernel, ModulationIsTheSameWhateverTheSegmentLength) {
    std::vector<float> reference;
    // The 512-frame render becomes the reference for 1 and 7. The lengths divide 22050
    // differently, with 34 frames over at 512 and none at 7, so modulation that advanced per
    // segment instead of per frame would give different samples.
    for (std::uint32_t segment : {512u, 1u, 7u}) {
        SCOPED_TRACE(segment);
        KernelRig rig;
        rig.kernel.setParameterImmediately(Kernel::vibratoDepth, 2);
        rig.kernel.setParameterImmediately(Kernel::vibratoRate, 5);
        rig.kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 1500);
        rig.kernel.setParameterImmediately(Kernel::filterLFODepth, 0.8f);
        rig.kernel.setParameterImmediately(Kernel::filterLFORate, 3);
        rig.kernel.requestNote(57, 127, 220);
        const auto out = rig.render(22050, segment);
        EXPECT_EQ(rig.kernel.currentRunningIndex(), 22050u);
        if (reference.empty()) reference = out;
        else EXPECT_EQ(out, reference);
    }
    // The same note without vibrato or filter LFO must sound different; otherwise the equal
    // renders above could come from modulation that does nothing.
    KernelRig still;
    still.kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 1500);
    still.kernel.requestNote(57, 127, 220);
    EXPECT_NE(still.render(22050, 512), reference);
}

TEST_F(FilterSynthKernel, MIDIStartsReleasesAndIgnores) {
    struct Case {
        const char* name;
        std::uint8_t status, data1, data2;
        std::uint16_t length;
        int expectedCount;
    };
    // Each case follows a note on of note 60.
    const Case cases[] = {
        {"second note on, other channel", 0x95, 60, 90, 3, 1},
        {"another note", 0x90, 64, 90, 3, 2},
        {"two bytes", 0x90, 64, 90, 2, 1},
        {"velocity byte 128", 0x90, 64, 128, 3, 1},
        {"note byte 130", 0x90, 130, 90, 3, 1},
        {"note off byte 200", 0x80, 200, 0, 3, 1},
        {"sustain pedal", 0xB0, 64, 127, 3, 1},
        {"poly pressure", 0xA0, 60, 0, 3, 1},
        {"all notes off", 0xB2, 123, 55, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRig rig;
        rig.midi(0x90, 60, 100);
        rig.midi(c.status, c.data1, c.data2, c.length);
        // Channels are not told apart: note 60 on another channel leaves the count at 1, and all
        // notes off on another channel still ends it. Messages of two bytes and data bytes above
        // 127 change nothing.
        EXPECT_EQ(rig.kernel.playingNotesCount(), c.expectedCount);
        // Only the all notes off case expects a count of 0. It must reach stageOff at once,
        // without a release and without any rendering in between.
        EXPECT_EQ(rig.kernel.noteState(60)->stage, c.expectedCount ? Kernel::NoteState::stageOn : Kernel::NoteState::stageOff);
    }
    // Releasing a note that was never started, by either form of note off, must not put it in the
    // list.
    KernelRig rig;
    rig.midi(0x80, 61, 0);
    rig.midi(0x90, 61, 0);
    EXPECT_EQ(rig.kernel.noteState(61)->stage, Kernel::NoteState::stageOff);
    EXPECT_EQ(rig.kernel.playingNotesCount(), 0);
}

TEST_F(FilterSynthKernel, RetriggeredReleasingNoteKeepsItsPlaceAndItsEnvelope) {
    KernelRig rig;
    rig.kernel.setParameterImmediately(Kernel::releaseDuration, 1);
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 64, 100);
    rig.render(4410, 64);
    // The newest note is at the head, so 64 comes before 60.
    EXPECT_EQ(rig.playingList(), (std::vector<int>{64, 60}));

    rig.midi(0x80, 60, 0);
    // A tenth of a second into a release set to one second, which leaves the amplitude clearly
    // between silence and full level, as the two assertions require.
    rig.render(4410, 64);
    const float releasing = rig.kernel.noteState(60)->amplitude;
    ASSERT_GT(releasing, 0.05f);
    ASSERT_LT(releasing, 0.95f);
    rig.midi(0x90, 60, 100);
    // A note that is still releasing is already in the list. Adding it again would move it to the
    // head or count it twice, so both the order and the count are checked.
    EXPECT_EQ(rig.playingList(), (std::vector<int>{64, 60}));
    EXPECT_EQ(rig.kernel.playingNotesCount(), 2);
    rig.render(1, 1);
    // Not prepared again: the envelope rises from where the release left it.
    EXPECT_GE(rig.kernel.noteState(60)->amplitude, releasing);
}

TEST_F(FilterSynthKernel, ReleasedNoteLeavesAtTheEndOfTheFirstQuietSegment) {
    KernelRig rig;
    rig.kernel.setParameterImmediately(Kernel::releaseDuration, 0.01f);
    rig.midi(0x90, 60, 127);
    rig.midi(0x90, 67, 127);
    rig.render(2048, 64);
    rig.midi(0x80, 60, 0);
    // The kernel keeps the state of a note after it has left the playing list, so this pointer can
    // still be read after the loop.
    auto* note = rig.kernel.noteState(60);
    int segments = 0;
    // The limit on segments ends the loop even if the note never finishes its release.
    while (note->stage == Kernel::NoteState::stageRelease && segments < 10000) {
        // Read before the segment, to show that a note which leaves was still at or above the
        // threshold when its last segment began.
        const float before = note->amplitude;
        rig.render(64, 64);
        ++segments;
        // A note still releasing after a segment must be at 1e-5 or more. Once it falls below, it
        // goes at the end of that same segment: its amplitude is reset to exactly 0 and only note
        // 67 stays in the list.
        if (note->stage == Kernel::NoteState::stageRelease) {
            EXPECT_GE(static_cast<double>(note->amplitude), 1e-5);
        } else {
            EXPECT_GE(static_cast<double>(before), 1e-5);
            EXPECT_EQ(note->amplitude, 0.0f);
            EXPECT_EQ(rig.playingList(), (std::vector<int>{67}));
        }
    }
    EXPECT_EQ(note->stage, Kernel::NoteState::stageOff);
    // More than one segment shows that the note faded out and was not simply cut off at the
    // release.
    EXPECT_GT(segments, 1);
    EXPECT_EQ(rig.kernel.playingNotesCount(), 1);
}

TEST_F(FilterSynthKernel, ParameterTargetsBecomeValuesAtInit) {
    PWMKernel kernel;
    kernel.setParameter(Kernel::filterCutoffFrequency, 500);
    kernel.setParameter(PWMKernel::pulseWidthAddress, 3);
    // Before init, setParameter only stores a target, so the value in use is still its initial
    // 0.1.
    EXPECT_EQ(kernel.parameterValue(Kernel::filterCutoffFrequency), 0.1f);
    kernel.init(2, kxtest::kSynthRate);
    std::vector<float> left(64), right(64);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 256, left.data()};
    list.buffers[1] = {1, 256, right.data()};
    kernel.setBuffer(&list);
    {
        const kxtest::RenderThread rendering;
        kernel.process(64, 0);
    }
    EXPECT_EQ(kernel.parameterValue(Kernel::filterCutoffFrequency), 500.0f);
    // The 3 requested before init was limited to 1, the top of the pulse width's range.
    EXPECT_EQ(kernel.pulseWidth(), 1.0f);

    // After init a new target is reported by getParameter but does not become the value in use,
    // even after a segment has been rendered: 800 is stored while 500 still sounds. This is why
    // the other tests set their values with setParameterImmediately.
    kernel.setParameter(Kernel::filterCutoffFrequency, 800);
    {
        const kxtest::RenderThread rendering;
        kernel.process(64, 0);
    }
    EXPECT_EQ(kernel.parameterValue(Kernel::filterCutoffFrequency), 500.0f);
    EXPECT_EQ(kernel.getParameter(Kernel::filterCutoffFrequency), 800.0f);

    // This kernel has no parameter at 26 or 100, although the FM kernel uses 26. All three ways of
    // writing must leave such an address reading 0 and must not touch memory outside the
    // parameters.
    for (std::uint64_t address : {26ull, 100ull}) {
        kernel.setParameter(address, 5);
        kernel.startRamp(address, 5, 0);
        kernel.setParameterImmediately(address, 5);
        EXPECT_EQ(kernel.getParameter(address), 0.0f);
        EXPECT_EQ(kernel.parameterValue(address), 0.0f);
    }
}

TEST_F(FilterSynthKernel, KeyTrackingAndVelocityScaleFollowTheirCurves) {
    struct Tracking {
        float bent, cutoff, tracking, expected, tolerance;
    };
    const Tracking tracking[] = {
        {523.25f, 1000, 1, 939.99f, 0.5f},       // ratio 4: exponent 0.1
        {523.25f, 1000, 0.5f, 470.0f, 0.5f},
        {130.81f, 1000, 1, 0, 0},                // at the reference: none
        {100, 1000, 1, 0, 0},
        {130.82f, 1000, 1, 0.048f, 0.01f},       // just above: near 0
        {22050, 0, 1, 13550.2f, 1},              // exponent 1 / (12 − log2 168.6)
    };
    for (const auto& t : tracking) {
        SCOPED_TRACE(t.bent);
        // The offset grows in proportion to the tracking amount, 940 at 1 and 470 at 0.5. At
        // 130.81 and below it is exactly 0, never negative, and a cutoff of 0 still receives an
        // offset.
        EXPECT_NEAR(PWMKernel::NoteState::keyTrackingOffset(t.bent, t.cutoff, t.tracking), t.expected, t.tolerance);
    }
    struct Velocity {
        float filterVelocity, amplitude, expected;
    };
    const Velocity velocities[] = {
        {0, 1.0f / 127, 1}, {1, 64.0f / 127, 64.0f / 127}, {2, 1.0f / 127, 2.0f / 127 - 1}, {2, 1, 1},
    };
    for (const auto& v : velocities) {
        // The expected values follow 1 + filterVelocity * (amplitude - 1). At 0 velocity has no
        // effect, at 1 the scale is the amplitude itself, and at 2 a soft note goes below zero:
        // 2/127 - 1 is about -0.98, with no clamping.
        EXPECT_NEAR(PWMKernel::NoteState::velocityScale(v.filterVelocity, v.amplitude), v.expected, 1e-6);
    }
}

TEST_F(FilterSynthKernel, NoteStateKeepsItsBaseFrequencyAndAClosedFilter) {
    KernelRig rig;
    rig.kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 0);
    rig.kernel.setParameterImmediately(Kernel::pitchBend, 127);
    rig.kernel.setParameterImmediately(Kernel::vibratoDepth, 3);
    rig.kernel.setParameterImmediately(Kernel::vibratoRate, 4);
    rig.midi(0x90, 120, 1);
    // noteState returns the base type; the cast is valid because this kernel's notes are
    // pulse-width notes.
    auto* note = static_cast<PWMKernel::NoteState*>(rig.kernel.noteState(120));
    EXPECT_FLOAT_EQ(*note->oscillator->amp, 1.0f / 127);
    rig.render(1024, 128);
    // Pitch bend and vibrato were active during the render, yet the stored frequency must still be
    // that of note 120 exactly. If they were written back into it, the pitch would drift further
    // with each frame.
    EXPECT_EQ(*note->oscillator->freq, Kernel::equalTemperedFrequency(120));
    EXPECT_EQ(note->ladderFilter->freq, 0.0f);
}

TEST_F(FilterSynthKernel, PitchEnvelopeAdvancesOnlyWhileItHasSemitones) {
    KernelRig rig;
    rig.kernel.setParameterImmediately(Kernel::pitchAttackDuration, 0.05f);
    rig.midi(0x90, 60, 100);
    rig.render(4410, 64);
    auto* note = rig.kernel.noteState(60);
    const float untouched = note->pitchEnvelope->y;
    // No depth in semitones has been set, so the envelope must not have moved at all in 4410
    // frames, although its 0.05 second attack would long be over.
    EXPECT_EQ(untouched, 0.0f);

    rig.kernel.setParameterImmediately(Kernel::pitchADSRSemitones, 12);
    // The depth is set while the note is sounding, and 441 frames, a fifth of the attack time, are
    // enough to see the envelope start from 0.
    rig.render(441, 64);
    EXPECT_GT(note->pitchEnvelope->y, untouched);
}

// Extreme settings inside the kernel's ranges, and values that are not numbers, keep the output
// finite and let a released note leave; restarting a note reuses its oscillator's state.
TEST_F(FilterSynthKernel, ExtremeAndInvalidSettingsKeepNotesFiniteAndReleasable) {
    {
        KernelRig rig;
        rig.kernel.setParameterImmediately(Kernel::pitchADSRSemitones, 100);
        rig.kernel.setParameterImmediately(Kernel::pitchSustainLevel, 99);
        rig.kernel.setParameterImmediately(Kernel::pitchAttackDuration, 0.001f);
        rig.kernel.setParameterImmediately(Kernel::pitchDecayDuration, 0.001f);
        rig.kernel.requestNote(60, 100, 261.6f);
        const auto out = rig.render(8192, 512);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
    }
    {
        KernelRig rig;
        rig.kernel.setParameterImmediately(Kernel::releaseDuration, std::nanf(""));
        // NaN is replaced by the lower end of the range, so the release time stays a usable
        // number.
        EXPECT_EQ(rig.kernel.parameterValue(Kernel::releaseDuration), Kernel::range(Kernel::releaseDuration).minimum);
        rig.kernel.requestNote(60, 100, 261.6f);
        rig.render(512, 512);
        auto* note = rig.kernel.noteState(60);
        auto* oscillator = static_cast<PWMKernel::NoteState*>(note)->oscillator;
        void* const state = oscillator->ud;
        // A request with velocity 0 releases the note. With the shortest release it must be gone
        // within the 8192 frames rendered next.
        rig.kernel.requestNote(60, 0, 261.6f);
        const auto out = rig.render(8192, 512);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
        EXPECT_EQ(rig.kernel.playingNotesCount(), 0);
        rig.kernel.requestNote(60, 100, 261.6f);
        rig.render(512, 512);
        // The restart must keep the oscillator's existing memory, so the address noted before the
        // release has to be unchanged.
        EXPECT_EQ(oscillator->ud, state) << "a restart re-initialises the oscillator in place";
    }
}
