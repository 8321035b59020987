// A playing music sequence edited from another thread: the player's thread reads tracks, tempo
// map, loop and rate while they change (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"
#include "tests/tonewright/midi/MIDITestSupport.hpp"

namespace apple_sequencer_concurrency_test {

// Plays a short looping track into an in-process MIDI destination while the test's own thread
// edits the same track and sequencer 400 times. The edits change notes, tempo, rate, loop and
// position, and read the notes and the position back. Packets must still arrive afterwards, which
// shows that the player survived the edits.
class AppleSequencerConcurrency : public kxtest::InProcessMIDITest {};

TEST_F(AppleSequencerConcurrency, EditsWhilePlaying) {
    std::mutex mutex;
    std::condition_variable arrived;
    // Written by the destination's callback and read by the test, so both hold the mutex.
    std::size_t packets = 0;
    platform::MIDIClientRef client = 0;
    platform::MIDIEndpointRef destination = 0;
    ASSERT_EQ(platform::MIDIClientCreateWithBlock("listener", &client, nullptr), 0);
    ASSERT_EQ(platform::MIDIDestinationCreateWithBlock(client, "Heard", &destination,
                                                       [&](const platform::MIDIPacketList* list, void*) {
                                                           std::lock_guard lock(mutex);
                                                           packets += list->numPackets;
                                                           arrived.notify_all();
                                                       }),
              0);

    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(280);
    auto track = sequencer->newTrack("busy");
    // Sixteen notes an eighth of a beat apart fill two beats, so the loop always has events close
    // at hand.
    for (int i = 0; i < 16; ++i) track->add(60, 100, TWDuration(i * 0.125), TWDuration(0.1));
    sequencer->setGlobalMIDIOutput(destination);
    sequencer->enableLooping();
    sequencer->play();
    for (int i = 0; i < 400; ++i) {
        track->add(static_cast<MIDIByte>(40 + i % 40), 90, TWDuration((i % 16) * 0.125), TWDuration(0.05));
        // The intervals are different primes, so the edits meet in changing combinations instead
        // of one fixed pattern.
        if (i % 7 == 0) track->clearRange(TWDuration(1), TWDuration(0.2));
        if (i % 11 == 0) sequencer->setTempo(200 + i % 80);
        if (i % 13 == 0) sequencer->setRate(1 + (i % 3));
        if (i % 17 == 0) sequencer->setLoopInfo(TWDuration(1 + i % 2), 0);
        if (i % 19 == 0) sequencer->setTime((i % 4) * 0.5);
        if (i % 23 == 0) track->clearNote(static_cast<MIDIByte>(40 + i % 40));
        EXPECT_GE(sequencer->currentPosition().beats, 0);
        (void)track->getMIDINoteData();
    }
    {
        std::unique_lock lock(mutex);
        // Counted after the last edit, so only a packet sent later ends the wait. The 20 seconds
        // are an upper limit.
        const std::size_t seen = packets;
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return packets > seen; }));
    }
    sequencer->stop();
    EXPECT_FALSE(sequencer->isPlaying());
    // The sequencer goes before the client it sends to, and the client before the locals its
    // callback refers to.
    sequencer.reset();
    platform::MIDIClientDispose(client);
}

} // namespace apple_sequencer_concurrency_test
