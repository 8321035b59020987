/*
 * Stress tests that change listeners, transformers and ports on one thread while another thread
 * plays packets or opens ports. Each test joins its second thread and flushes before the final
 * counts, because notes are counted as they are dispatched, not as they are played. The checks are
 * exact, so a lost, doubled or late message fails them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

namespace {

class MIDIConcurrency : public kxtest::InProcessMIDITest {};

struct Counter : TWMIDIListener {
    // Atomic because dispatch increments it while the test thread may read it.
    std::atomic<int> notes{0};
    void receivedMIDINoteOn(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) override {
        notes.fetch_add(1);
    }
};

struct PassThrough : TWMIDITransformer {
    // Hands the events back unchanged, so the steady listener's count is the same whether or not a
    // transformer is installed.
    std::vector<TWMIDIEvent> transform(std::vector<TWMIDIEvent> events) override { return events; }
};

} // namespace

// Listeners and transformers change on this thread while the receive thread dispatches.
TEST_F(MIDIConcurrency, ListsChangeWhileMIDIFlows) {
    constexpr int kPackets = 2000;
    addSource("Keys", 7);
    TWMIDI midi;
    auto steady = std::make_shared<Counter>();
    midi.addListener(steady);
    midi.openInput(7);

    std::thread player([] {
        for (int i = 0; i < kPackets; ++i) platform::InProcessMIDI::play("Keys", {0x90, 0x3C, 0x64});
    });
    for (int i = 0; i < 500; ++i) {
        auto transient = std::make_shared<Counter>();
        auto transformer = std::make_shared<PassThrough>();
        midi.addListener(transient);
        midi.addTransformer(transformer);
        // Both are taken off in the same turn, which is why one listener and no transformer remain
        // at the end.
        midi.removeListener(*transient);
        midi.removeTransformer(*transformer);
    }
    // Join first, then flush: in the other order, packets played after the flush could still be
    // undelivered when the count is read.
    player.join();
    platform::MIDISystem::flush();
    EXPECT_EQ(steady->notes.load(), kPackets);
    EXPECT_EQ(midi.listeners().size(), 1u);
    EXPECT_TRUE(midi.transformers().empty());
}

// Closing inputs and destroying MIDI objects while their ports receive never reaches a closed
// port or a destroyed object.
TEST_F(MIDIConcurrency, InputsCloseWhileMIDIFlows) {
    addSource("Keys", 7);
    std::atomic<bool> playing{true};
    // The packet ends with a system-exclusive start that has no closing 0xF7, so a port can be
    // closed with a message still unfinished.
    std::thread player([&] {
        while (playing.load()) platform::InProcessMIDI::play("Keys", {0x90, 0x3C, 0x64, 0xF0, 0x01});
    });
    auto listener = std::make_shared<Counter>();
    for (int i = 0; i < 50; ++i) {
        TWMIDI midi;
        midi.addListener(listener);
        midi.openInput(7);
        midi.openInput(0);
        // Input 7 is closed by hand, then the whole object is destroyed at the end of the turn,
        // both while the player is still running.
        midi.closeInput(7);
    }
    playing.store(false);
    player.join();
    platform::MIDISystem::flush();
    // How many notes arrived during the loop depends on timing, so only the difference counts: one
    // more note must add nothing.
    const int before = listener->notes.load();
    platform::InProcessMIDI::play("Keys", {0x90, 0x3C, 0x64});
    platform::MIDISystem::flush();
    EXPECT_EQ(listener->notes.load(), before);
}

// Screens open and close sources while a setup change opens newly added ones on the
// notification thread: the port tables change on both threads at once, and afterwards each open
// source delivers its messages once.
TEST_F(MIDIConcurrency, InputsOpenAndCloseOnTwoThreadsAtOnce) {
    constexpr int kSources = 8;
    constexpr int kRounds = 200;
    for (int i = 0; i < kSources; ++i) addSource("Pads " + std::to_string(i), 300 + i);
    TWMIDI midi;
    auto listener = std::make_shared<Counter>();
    midi.addListener(listener);

    std::thread notifications([&] {
        // Even sources are opened by name again and again and never closed; repeats must not add a
        // second port.
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kSources; i += 2) midi.openInput("Pads " + std::to_string(i));
    });
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 1; i < kSources; i += 2) {
            midi.openInput(300 + i);
            // Rounds 1, 4, 7 and so on close the odd sources, while the others leave them open so
            // that the next round opens an already open one. The last round closes whatever
            // kRounds is, leaving 8 / 2 = 4 ports.
            if (round == kRounds - 1 || round % 3 == 1) midi.closeInput(300 + i);
        }
    }
    notifications.join();

    EXPECT_EQ(midi.inputPorts.size(), static_cast<std::size_t>(kSources / 2));
    for (int i = 0; i < kSources; ++i) platform::InProcessMIDI::play("Pads " + std::to_string(i), {0x90, 0x3C, 0x64});
    platform::MIDISystem::flush();
    EXPECT_EQ(listener->notes.load(), kSources / 2) << "only the even sources are open, each once";
}
