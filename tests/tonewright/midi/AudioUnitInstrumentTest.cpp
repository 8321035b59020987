/*
 * Checks an instrument node that wraps an audio unit, with a recording unit standing where a real
 * synthesizer would be. Notes enter by two routes, direct calls on the node and MIDI packets sent
 * to the node's own destination, and both end as raw bytes that the recorder keeps in order. The
 * fixture builds this chain from the inside out: recorder, unit node, then instrument, with a
 * separate client and port as the outside sender. Tests compare the recorded bytes with what they
 * sent, or check the log once the unit is taken away.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitInstrument.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

using Messages = std::vector<std::vector<std::uint8_t>>;

class AudioUnitInstrument : public kxtest::InProcessMIDITest {
protected:
    void SetUp() override {
        kxtest::InProcessMIDITest::SetUp();
        TWSettings::setEnableLogging(true);
        ASSERT_EQ(platform::MIDIClientCreateWithBlock("player", &client_, nullptr), 0);
        ASSERT_EQ(platform::MIDIOutputPortCreate(client_, "out", &port_), 0);
        recorder_ = platform::AudioUnit::make<platform::RecordingUnit>(
            platform::ComponentDescription{platform::ComponentType::MusicDevice, platform::fourCC("rcdr"),
                                           platform::fourCC("Kxts"), 0, 0},
            0);
        // The factory returns a general node. The cast succeeds only if the music device component
        // produced a MIDI instrument; otherwise set-up stops at the next line.
        unit_ = std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(platform::AudioUnitNode::make(recorder_));
        ASSERT_NE(unit_, nullptr);
        instrument_ = TWAudioUnitInstrument::make(unit_);
    }
    void TearDown() override {
        // The instrument and its MIDI destination go first, before the sending client and the base
        // fixture are torn down.
        instrument_.reset();
        platform::MIDIClientDispose(client_);
        kxtest::InProcessMIDITest::TearDown();
    }

    /// The MIDI messages the unit was sent, in order.
    Messages sent() const {
        Messages messages;
        // The recorder notes other kinds of call too, so only scheduled MIDI is kept.
        for (const auto& call : recorder_->calls())
            if (call.kind == platform::RecordingUnit::CallKind::ScheduleMIDI) messages.push_back(call.bytes);
        return messages;
    }

    /// Sends one message to the instrument's own destination and waits until it has arrived.
    void send(const std::vector<std::uint8_t>& bytes) {
        // The packet list is laid over this raw buffer, hence the alignment; 256 bytes are ample
        // for one short message.
        alignas(4) std::uint8_t buffer[256];
        auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
        auto* packet = platform::MIDIPacketListInit(list);
        packet = platform::MIDIPacketListAdd(list, sizeof buffer, packet, 0, bytes.size(), bytes.data());
        // A fatal assertion in a helper leaves only the helper, so a failed send is reported but
        // the test body still goes on.
        ASSERT_EQ(platform::MIDISend(port_, instrument_->midiIn(), list), 0);
        // Without the flush a test could read the record before the message had arrived.
        platform::MIDISystem::flush();
    }

    platform::MIDIClientRef client_ = 0;
    platform::MIDIPortRef port_ = 0;
    std::shared_ptr<platform::RecordingUnit> recorder_;
    std::shared_ptr<platform::AudioUnitMIDIInstrument> unit_;
    std::shared_ptr<TWAudioUnitInstrument> instrument_;
};

TEST_F(AudioUnitInstrument, WrapsTheUnitUnderItsName) {
    EXPECT_EQ(instrument_->midiInstrument(), unit_);
    EXPECT_EQ(instrument_->avAudioUnit(), unit_);
    EXPECT_EQ(instrument_->avAudioNode(), unit_);
    // Nothing here attaches the unit explicitly; making the instrument put it into the manager's
    // engine.
    EXPECT_EQ(unit_->engine(), TWManager::engine());
    EXPECT_EQ(instrument_->name(), unit_->name());
    std::string destination;
    platform::MIDIObjectGetStringProperty(instrument_->midiIn(), platform::kMIDIPropertyName, &destination);
    EXPECT_EQ(destination, "Tonewright MIDI Instrument");
}

TEST_F(AudioUnitInstrument, NoteCallsForwardUnchanged) {
    instrument_->playWithAdjustment(60, 0, 3, 0.5);  // velocity 0 is still a start
    instrument_->playWithAdjustment(61, 100, 3, 0);
    instrument_->stop(61);                           // on channel 0
    instrument_->stop(62, 5, 99);
    // The channel goes into the low half of the status byte: 0x90 with channel 3 is 0x93, 0x80
    // with channel 5 is 0x85. The last argument of the play calls and the 99 passed to stop leave
    // no trace in the bytes.
    const Messages expected{{0x93, 60, 0}, {0x93, 61, 100}, {0x80, 61, 0}, {0x85, 62, 0}};
    EXPECT_EQ(sent(), expected);
}

TEST_F(AudioUnitInstrument, MIDIOnItsDestinationReachesTheUnit) {
    send({0x92, 64, 90});    // start
    send({0x92, 64, 0});     // velocity 0: stop
    send({0x81, 65, 40});    // stop
    send({0xB4, 7, 100});    // controller
    send({0xA1, 66, 30});    // key pressure
    send({0xD2, 50});        // channel pressure
    send({0xE6, 0x00, 0x40}); // pitch wheel: 8192
    // A note-on with velocity 0 comes out as a note-off, 0x92 becoming 0x82, unlike in the direct
    // call. The release velocity 40 is dropped to 0. The pitch wheel has its low seven bits first,
    // 0x00 + 0x40 * 128 = 8192, and must come out as the same two bytes.
    const Messages expected{{0x92, 64, 90}, {0x82, 64, 0}, {0x81, 65, 0}, {0xB4, 7, 100},
                            {0xA1, 66, 30}, {0xD2, 50},    {0xE6, 0x00, 0x40}};
    EXPECT_EQ(sent(), expected);
}

TEST_F(AudioUnitInstrument, WithoutAUnitEveryOperationLogsAndSendsNothing) {
    instrument_->setMidiInstrument(nullptr);
    // The capture begins after the unit is removed, so it holds only what the six calls below
    // write.
    platform::LogCapture capture;
    instrument_->playWithAdjustment(60, 100, 0, 0);
    instrument_->stop(60);
    instrument_->receivedMIDIController(1, 2, 0, std::nullopt, 0);
    // The two aftertouch calls pick different overloads: the first starts with a note, the second
    // has only the pressure.
    instrument_->receivedMIDIAftertouch(60, 2, 0, std::nullopt, 0);
    instrument_->receivedMIDIAftertouch(2, 0, std::nullopt, 0);
    instrument_->receivedMIDIPitchWheel(8192, 0, std::nullopt, 0);
    const auto messages = capture.messages();
    EXPECT_EQ(messages.size(), 6u);
    for (const auto& message : messages) EXPECT_NE(message.find("no midiInstrument exists"), std::string::npos);
    // The fixture still holds the recorder, so it can show that nothing reached the old unit.
    EXPECT_TRUE(sent().empty());
}

} // namespace
