/*
 * Runs one sequencer from two threads at once: the main thread changes held keys, velocity,
 * arpeggio settings and a step offset while a second thread calls process inside a render guard.
 * The set of reachable notes is worked out before either starts. The renderer keeps its note-ons
 * in its own buffer and hands them over at its end, so the main thread reads them only after the
 * join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "tests/support/RenderGuard.hpp"

namespace sequencer_concurrency_test {

constexpr MIDIByte kKeys[] = {48, 55, 60, 64, 67};
// Held once at the start and never released, so the key list is not empty however the other keys
// come and go.
constexpr MIDIByte kAlwaysHeld = 36;

} // namespace sequencer_concurrency_test

using namespace sequencer_concurrency_test;

// Keys, velocity and settings change on one thread while another renders: the render thread
// never waits, and every note it starts is one the held keys and settings can make.
TEST(SequencerConcurrencyTest, KeysPressedWhileAnotherThreadRenders)
{
    PirrowSequencer seq;
    seq.setSampleRate(48000);
    seq.setIsRunning(1);
    seq.setDivision(1.0); // a step every 1/16 beat, so most buffers play one
    seq.addHeldNote(kAlwaysHeld);
    std::set<int> possible;
    // The bounds match the main loop: round % 4 gives octaves 0 to 3 and round % 13 gives
    // intervals 0 to 12. Octave 0 also covers the plain held keys.
    for (const MIDIByte key : {kKeys[0], kKeys[1], kKeys[2], kKeys[3], kKeys[4], kAlwaysHeld})
        for (int octave = 0; octave <= 3; ++octave)
            for (int interval = 0; interval <= 12; ++interval) possible.insert(std::min(key + octave * interval, 127));

    std::atomic<bool> done{false};
    std::vector<int> started;
    started.reserve(1 << 16);
    std::thread renderer([&] {
        // Sized before the render guard begins, so that noting a note while rendering is only an
        // indexed write and never an allocation.
        std::vector<int> local(1 << 16);
        std::size_t count = 0;
        {
            const kxtest::RenderThread rendering;
            double beat = 0;
            // The flag counts only from buffer 2000 on, so edits that finish early still leave
            // that much rendering; 20000 ends the loop in any case.
            for (int buffer = 0; buffer < 20000 && !(buffer >= 2000 && done.load()); ++buffer) {
                for (const SequencerNoteEvent& e : seq.process(256, beat))
                    if (e.isNoteOn && count < local.size()) local[count++] = e.noteNumber;
                beat += 256.0 / 48000 * seq.tempo() / 60;
            }
        }
        started.assign(local.begin(), local.begin() + static_cast<long>(count));
    });
    for (int round = 0; round < 4000; ++round) {
        const MIDIByte key = kKeys[round % 5];
        seq.addHeldNote(key);
        seq.setVelocity(static_cast<MIDIByte>(round % 128));
        seq.setArpType(round % 5);
        seq.setArpOctave(round % 4);
        seq.setArpInterval(round % 13);
        seq.setIsArpModeOn(round % 7 != 0);
        seq.setStepOffset(round % 16, 0);
        // Releases walk through the keys at a third of the pace of the presses: rounds 0, 3 and 6
        // release 48, 55 and 60.
        if (round % 3 == 0) seq.removeHeldNote(kKeys[(round / 3) % 5]);
        (void)seq.heldNotes();
        (void)seq.sequencerNotes();
    }
    done.store(true);
    renderer.join();

    EXPECT_FALSE(started.empty());
    for (const int note : started) EXPECT_TRUE(possible.count(note)) << note;
}
