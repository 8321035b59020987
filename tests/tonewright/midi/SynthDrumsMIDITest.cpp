// The synthesized drums played through their own virtual MIDI destinations.

#include <gtest/gtest.h>

#include <vector>

#include "MIDITestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Generators/Drums/TWSynthDrums.hpp"

namespace {

class SynthDrumsMIDI : public kxtest::InProcessMIDITest {
protected:
    void SetUp() override {
        kxtest::InProcessMIDITest::SetUp();
        ASSERT_EQ(platform::MIDIClientCreateWithBlock("drummer", &client_, nullptr), 0);
        ASSERT_EQ(platform::MIDIOutputPortCreate(client_, "out", &port_), 0);
    }
    void TearDown() override {
        platform::MIDIClientDispose(client_);
        kxtest::InProcessMIDITest::TearDown();
    }

    /// Sends one message to the destination and waits until it has arrived.
    void sendDrum(platform::MIDIEndpointRef destination, std::vector<MIDIByte> bytes) {
        // Room for one short message with its list and packet headers, aligned for use as a packet
        // list.
        alignas(4) std::uint8_t buffer[256];
        auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
        auto* packet = platform::MIDIPacketListInit(list);
        platform::MIDIPacketListAdd(list, sizeof buffer, packet, 100, bytes.size(), bytes.data());
        ASSERT_EQ(platform::MIDISend(port_, destination, list), 0);
        platform::MIDISystem::flush();
    }

    platform::MIDIClientRef client_ = 0;
    platform::MIDIPortRef port_ = 0;
};

} // namespace

TEST_F(SynthDrumsMIDI, ANoteOnAtTheDrumsDestinationPlaysAsPlayDoesAndANoteOffChangesNothing) {
    auto kick = TWSynthKick::make("Kick In");
    auto snare = TWSynthSnare::make(0.2, 0.1);
    ASSERT_NE(kick->midiIn(), 0u);
    ASSERT_NE(snare->midiIn(), 0u);
    EXPECT_EQ(kick->name(), "Kick In");

    sendDrum(kick->midiIn(), {0x99, 36, 1});
    sendDrum(snare->midiIn(), {0x99, 38, 1});
    // The kick's values fit a straight line over velocity / 127: at velocity 1 the cutoff is 300 +
    // 366 / 127 = 302.88 and the resonance 1 - 1 / 127 = 0.99213.
    EXPECT_NEAR(kick->filter->cutoffFrequency(), 302.88, 0.005);
    EXPECT_NEAR(kick->filter->resonance(), 0.99213, 0.00001);
    EXPECT_NEAR(snare->filter->cutoffFrequency(), 312.60, 0.005);

    // Velocity 127 on a note-off would show at once if it were played, as the kick's cutoff would
    // jump to 666. A note-on with velocity 0 counts as a note-off; played, it would pull the
    // cutoff down to 300.
    sendDrum(kick->midiIn(), {0x89, 36, 127});
    sendDrum(kick->midiIn(), {0x99, 36, 0});
    sendDrum(snare->midiIn(), {0x89, 38, 127});
    EXPECT_NEAR(kick->filter->cutoffFrequency(), 302.88, 0.005);
    EXPECT_NEAR(snare->filter->cutoffFrequency(), 312.60, 0.005);

    // Another channel and another note number still play the drum, so only the velocity matters
    // here: 127 gives 300 + 366 = 666 and resonance 1 - 1 = 0.
    sendDrum(kick->midiIn(), {0x90, 40, 127});
    EXPECT_EQ(kick->filter->cutoffFrequency(), 666);
    EXPECT_EQ(kick->filter->resonance(), 0);
}
