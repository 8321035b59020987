#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

namespace {

class MIDIConcurrency : public kxtest::InProcessMIDITest {};

struct Counter : TWMIDIListener {
    std::atomic<int> notes{0};
    void receivedMIDINoteOn(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) override {
        notes.fetch_add(1);
    }
};

struct PassThrough : TWMIDITransformer {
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
        midi.removeListener(*transient);
        midi.removeTransformer(*transformer);
    }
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
    std::thread player([&] {
        while (playing.load()) platform::InProcessMIDI::play("Keys", {0x90, 0x3C, 0x64, 0xF0, 0x01});
    });
    auto listener = std::make_shared<Counter>();
    for (int i = 0; i < 50; ++i) {
        TWMIDI midi;
        midi.addListener(listener);
        midi.openInput(7);
        midi.openInput(0);
        midi.closeInput(7);
    }
    playing.store(false);
    player.join();
    platform::MIDISystem::flush();
    const int before = listener->notes.load();
    platform::InProcessMIDI::play("Keys", {0x90, 0x3C, 0x64});
    platform::MIDISystem::flush();
    EXPECT_EQ(listener->notes.load(), before);
}
