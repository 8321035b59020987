// A filter synth with nothing to play costs nothing but zeros: its unit flags a cycle in which no
// note sounded as silence (so a mixer skips it) and leaves zeros; a note that sounds in any part
// of the cycle clears the flag; a released note, once faded, is no longer rendered: its modules
// stand still while the unit goes on rendering.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SynthTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "tests/support/RenderGuard.hpp"

// Named, so that its helpers meet no other file's in a unity batch.
namespace synthsilence {

using Kernel = TWFilterSynthDSPKernel;

struct Cycle {
    bool silent;
    float peak;
};

/// One render call of `frames` into buffers that held 7s.
Cycle renderCycle(kxtest::SynthUnit& rig, std::uint32_t frames = 256) {
    std::vector<float> left(frames, 7.0f), right(frames, 7.0f);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, frames * 4, left.data()};
    list.buffers[1] = {1, frames * 4, right.data()};
    platform::RenderActionFlags flags = 0;
    platform::AudioTimeStamp stamp;
    stamp.sampleTime = rig.sampleTime;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    EXPECT_EQ(rig.unit->render(flags, stamp, frames, 0, list, {}), 0);
    rig.sampleTime += frames;
    return {(flags & platform::RenderAction::OutputIsSilence) != 0,
            std::max(kxtest::peak(left), kxtest::peak(right))};
}

class FilterSynthSilence : public kxtest::SynthTest {};

TEST_F(FilterSynthSilence, CyclesWithoutASoundingNoteAreFlaggedSilentAndZero) {
    kxtest::SynthUnit rig;
    rig.allocate();
    rig.openFilter();

    const Cycle idle = renderCycle(rig);
    EXPECT_TRUE(idle.silent);
    EXPECT_EQ(idle.peak, 0.0f);

    // A note that starts late in the cycle: the cycle is not silence.
    rig.midi(0x90, 60, 100, 200);
    const Cycle late = renderCycle(rig);
    EXPECT_FALSE(late.silent);
    EXPECT_GT(late.peak, 0.0f);

    const Cycle held = renderCycle(rig);
    EXPECT_FALSE(held.silent);
    EXPECT_GT(held.peak, 0.01f);

    // Released: its tail is not silence; once it has left, every cycle is.
    rig.midi(0x80, 60, 0);
    const Cycle tail = renderCycle(rig);
    EXPECT_FALSE(tail.silent);
    int cycles = 0;
    while (rig.kernel().playingNotesCount() > 0 && cycles < 1000) {
        renderCycle(rig);
        ++cycles;
    }
    ASSERT_EQ(rig.kernel().playingNotesCount(), 0);
    for (int c = 0; c < 3; ++c) {
        const Cycle after = renderCycle(rig, c == 1 ? 5 : 256);
        EXPECT_TRUE(after.silent) << c;
        EXPECT_EQ(after.peak, 0.0f) << c;
    }
}

TEST_F(FilterSynthSilence, AFadedNoteIsNoLongerRendered) {
    kxtest::SynthUnit rig;
    rig.allocate();
    rig.openFilter();
    rig.unit->setReleaseDuration(0.005f);
    rig.unit->startNote(60, 100);
    rig.unit->startNote(64, 100);
    renderCycle(rig, 2048);
    rig.unit->stopNote(60);
    int cycles = 0;
    while (rig.kernel().playingNotesCount() > 1 && cycles < 1000) {
        renderCycle(rig);
        ++cycles;
    }
    ASSERT_EQ(rig.kernel().playingNotesCount(), 1);
    const Kernel::NoteState* faded = rig.kernel().noteState(60);
    EXPECT_EQ(faded->stage, Kernel::NoteState::stageOff);
    const sp_adsr envelope = *faded->amplitudeEnvelope;
    const sp_moogladder filter = *faded->ladderFilter;

    // The other note sounds on; the faded one's modules do not move.
    for (int c = 0; c < 8; ++c) EXPECT_FALSE(renderCycle(rig).silent);
    EXPECT_EQ(0, std::memcmp(&envelope, faded->amplitudeEnvelope, sizeof envelope));
    EXPECT_EQ(0, std::memcmp(&filter, faded->ladderFilter, sizeof filter));
}

} // namespace synthsilence
