// Callback instruments: MIDI at a node's own destination rebuilt into bytes for the callback,
// and the callback unit that hands scheduled MIDI to its callback on the render thread.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Nodes/CallbackInstrument/TWCallbackInstrument.hpp"
#include "tests/platform/AudioUnitTestSupport.hpp"

namespace callback_instrument_test {

using Triple = std::tuple<int, int, int>;

// Plays the part of an outside sender, with its own client and output port, so that messages reach
// an instrument through its MIDI destination and not by a direct call.
class MIDICallbackInstrument : public kxtest::InProcessMIDITest {
protected:
    void SetUp() override {
        kxtest::InProcessMIDITest::SetUp();
        ASSERT_EQ(platform::MIDIClientCreateWithBlock("player", &client_, nullptr), 0);
        ASSERT_EQ(platform::MIDIOutputPortCreate(client_, "out", &port_), 0);
    }
    void TearDown() override {
        platform::MIDIClientDispose(client_);
        kxtest::InProcessMIDITest::TearDown();
    }

    // Sends all packets in one list and waits for their delivery. The time stamps rise from 100 in
    // steps of one, which keeps the list in time order. Together the packets must fit the
    // 1024-byte buffer.
    void send(platform::MIDIEndpointRef destination, const std::vector<std::vector<std::uint8_t>>& packets) {
        alignas(4) std::uint8_t buffer[1024];
        auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
        auto* packet = platform::MIDIPacketListInit(list);
        platform::MIDITimeStamp time = 100;
        for (const auto& bytes : packets)
            packet = platform::MIDIPacketListAdd(list, sizeof buffer, packet, time++, bytes.size(), bytes.data());
        ASSERT_EQ(platform::MIDISend(port_, destination, list), 0);
        platform::MIDISystem::flush();
    }

    platform::MIDIClientRef client_ = 0;
    platform::MIDIPortRef port_ = 0;
};

TEST_F(MIDICallbackInstrument, RebuildsEachMessageForTheCallback) {
    // The callback may run on a thread of the MIDI services, so the vector is locked on both
    // sides. Both locals are declared before the instrument and so outlive it, which the
    // callback's references rely on.
    std::mutex mutex;
    std::vector<Triple> got;
    const auto instrument = TWMIDICallbackInstrument::make("Callback", [&](std::uint8_t s, std::uint8_t a, std::uint8_t b) {
        std::lock_guard lock(mutex);
        got.emplace_back(s, a, b);
    });
    EXPECT_EQ(instrument->name(), "Callback");
    send(instrument->midiIn(), {{0xE3, 0x12, 0x34},   // pitch wheel, channel 3
                                {0x92, 60, 0},        // note on with velocity 0
                                {0x84, 61, 90},       // note off: its velocity is not kept
                                {0xC1, 7},            // program change: never reaches it
                                {0xB5, 7, 100},
                                {0xA6, 62, 30},
                                {0xD7, 40},
                                {0x9F, 63, 80}});
    std::lock_guard lock(mutex);
    // Eight packets give seven calls, as the program change is left out. The velocity-0 note-on
    // turns into note-off 0x82, and the two-byte channel pressure is filled up with a 0. The pitch
    // wheel value 0x12 + 0x34 * 128 = 6674 must split into the same two bytes again.
    EXPECT_EQ(got, (std::vector<Triple>{{0xE3, 0x12, 0x34}, {0x82, 60, 0}, {0x84, 61, 0}, {0xB5, 7, 100},
                                        {0xA6, 62, 30}, {0xD7, 40, 0}, {0x9F, 63, 80}}));
}

TEST_F(MIDICallbackInstrument, WithoutCallbackCallsNothing) {
    const auto instrument = TWMIDICallbackInstrument::make("Silent");
    // The note still travels the whole receive path, which has to cope with an empty callback.
    send(instrument->midiIn(), {{0x90, 60, 100}});
    EXPECT_FALSE(instrument->callback());
}

// MARK: The callback unit

/// What the render thread's callback saw, kept without allocating.
struct Heard {
    // Fixed storage for the first 16 events; later ones are counted but not kept.
    std::array<std::array<std::uint8_t, 3>, 16> bytes{};
    std::atomic<int> count{0};
    // The bytes are written before the count goes up, so a reader who sees the new count also sees
    // the event. Loading and storing the count separately is enough only while one thread at a
    // time adds events.
    void add(std::uint8_t s, std::uint8_t a, std::uint8_t b) {
        const int i = count.load();
        if (i < 16) bytes[static_cast<std::size_t>(i)] = {s, a, b};
        count.store(i + 1);
    }
};

TEST(CallbackInstrument, ReportsNotesAndScheduledThreeByteEventsOnly) {
    const auto node = TWCallbackInstrument::make();
    ASSERT_NE(node->callbackUnit(), nullptr);
    EXPECT_EQ(node->callbackUnit()->audioUnitName(), "Local TWCallbackInstrument");
    EXPECT_NE(node->midiInstrument(), nullptr);
    Heard heard;
    node->setCallback([&heard](std::uint8_t s, std::uint8_t a, std::uint8_t b) { heard.add(s, a, b); });
    node->playWithAdjustment(60, 100, 5, 0); // channel 5 still reports 0x90
    node->stop(60);
    // Direct note calls reach the callback at once, before render resources exist or anything is
    // rendered.
    ASSERT_EQ(heard.count.load(), 2);
    EXPECT_EQ(heard.bytes[0], (std::array<std::uint8_t, 3>{0x90, 60, 100}));
    EXPECT_EQ(heard.bytes[1], (std::array<std::uint8_t, 3>{0x80, 60, 0}));

    auto& unit = *node->callbackUnit();
    unit.allocateRenderResources();
    ASSERT_EQ(unit.musicDeviceMIDIEvent(0xC0, 5, 0, 0), 0);  // two bytes: ignored
    // This event is scheduled 10 frames into the next render, so the callback hears it only when
    // the unit renders.
    ASSERT_EQ(unit.musicDeviceMIDIEvent(0xB0, 7, 99, 10), 0);
    // The buffers start at 1.0, so zeros afterwards show that the unit really wrote silence and
    // did not just leave them alone.
    kxtest::Buffers out(2, 64, 1.0f);
    ASSERT_EQ(kxtest::renderUnit(unit, 0, 64, out), 0);
    // Two direct notes and the controller make 3. The ignored program change would have made it 4.
    ASSERT_EQ(heard.count.load(), 3);
    EXPECT_EQ(heard.bytes[2], (std::array<std::uint8_t, 3>{0xB0, 7, 99}));
    for (const auto& channel : out.samples)
        for (const float sample : channel) EXPECT_EQ(sample, 0.0f);
}

TEST(CallbackInstrument, WithoutCallbackRendersSilenceAndCallsNothing) {
    const auto node = TWCallbackInstrument::make();
    auto& unit = *node->callbackUnit();
    unit.allocateRenderResources();
    // With no callback set, both routes are tried: a direct note here and a scheduled one below.
    node->playWithAdjustment(60, 100, 0, 0);
    ASSERT_EQ(unit.musicDeviceMIDIEvent(0x90, 60, 100, 3), 0);
    kxtest::Buffers out(2, 64, 0.5f);
    ASSERT_EQ(kxtest::renderUnit(unit, 0, 64, out), 0);
    for (const auto& channel : out.samples)
        for (const float sample : channel) EXPECT_EQ(sample, 0.0f);
    // A callback set before the unit renders reaches the scheduled MIDI.
    Heard heard;
    // The callback has to be in place before the render that delivers the event, here the 64
    // frames from sample time 64.
    node->setCallback([&heard](std::uint8_t s, std::uint8_t a, std::uint8_t b) { heard.add(s, a, b); });
    ASSERT_EQ(unit.musicDeviceMIDIEvent(0x90, 61, 100, 3), 0);
    ASSERT_EQ(kxtest::renderUnit(unit, 64, 64, out), 0);
    // Only note 61 counts. The earlier notes were dropped when they found no callback and are not
    // replayed.
    EXPECT_EQ(heard.count.load(), 1);
    // Clearing the callback takes effect for the next render: note 62 is consumed in silence and
    // the count stays at 1.
    node->setCallback(nullptr);
    ASSERT_EQ(unit.musicDeviceMIDIEvent(0x90, 62, 100, 3), 0);
    ASSERT_EQ(kxtest::renderUnit(unit, 128, 64, out), 0);
    EXPECT_EQ(heard.count.load(), 1);
}

} // namespace callback_instrument_test
