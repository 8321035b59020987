/*
 * Checks an instrument node along two ways in: packets sent to the destination it publishes, and
 * direct calls of its note handlers. A recording subclass overrides the node's operations and
 * turns each call into a line of text, so whole sequences can be compared, order included. Its
 * list is guarded by a mutex, which allows calls to arrive on another thread than the one that
 * reads them. Only the direct handlers change the list of active notes; notes arriving through the
 * destination start and stop without entering it. An instrument has to have its MIDI input enabled
 * before anything can be sent to it, and the factory does this.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/MIDI/TWMIDIInstrument.hpp"

using Bytes = std::vector<MIDIByte>;
using Calls = std::vector<std::string>;
using Notes = std::vector<TWMIDIInstrument::NoteAndChannel>;

namespace {

/// Records the calls the destination's dispatcher makes.
class RecordingInstrument : public TWMIDIInstrument {
public:
    // The constructor is private, so std::make_shared cannot reach it and plain new is used. Input
    // is enabled only once a shared pointer owns the instrument, because that call takes the
    // pointer.
    static std::shared_ptr<RecordingInstrument> make(std::optional<std::string> name = std::nullopt) {
        std::shared_ptr<RecordingInstrument> instrument(new RecordingInstrument(std::move(name)));
        enableMIDIInput(instrument);
        return instrument;
    }
    using TWMIDIInstrument::receivedMIDIProgramChange;
    using TWMIDIInstrument::stop;

    void start(MIDIByte note, MIDIByte velocity, MIDIByte channel, MIDITimeStamp offset) override {
        add("start " + std::to_string(note) + " " + std::to_string(velocity) + " ch" + std::to_string(channel) +
            " @" + std::to_string(offset));
    }
    // Overriding one overload hides the others of the same name in the base class; the
    // using-declaration above keeps them callable.
    void stop(MIDIByte note, MIDIByte channel, MIDITimeStamp offset) override {
        add("stop " + std::to_string(note) + " ch" + std::to_string(channel) + " @" + std::to_string(offset));
    }
    // The port is recorded only as present or absent, so expected lines do not depend on the value
    // of an id.
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                std::optional<MIDIUniqueID> port, MIDITimeStamp) override {
        add("controller " + std::to_string(controller) + " " + std::to_string(value) + " ch" +
            std::to_string(channel) + (port ? " port" : " noport"));
    }
    void receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> port,
                                MIDITimeStamp) override {
        add("pressure " + std::to_string(pressure) + " ch" + std::to_string(channel) + (port ? " port" : " noport"));
    }
    void receivedMIDIAftertouch(MIDIByte note, MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID>,
                                MIDITimeStamp) override {
        add("polyPressure " + std::to_string(note) + " " + std::to_string(pressure) + " ch" + std::to_string(channel));
    }
    void receivedMIDIPitchWheel(MIDIWord value, MIDIByte channel, std::optional<MIDIUniqueID>,
                                MIDITimeStamp) override {
        add("pitchWheel " + std::to_string(value) + " ch" + std::to_string(channel));
    }
    void receivedMIDIProgramChange(MIDIByte program, MIDIByte channel, MIDITimeStamp) override {
        add("program " + std::to_string(program) + " ch" + std::to_string(channel));
    }

    // Returns a copy made under the lock, so a test can go through it while further calls are
    // being added.
    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    explicit RecordingInstrument(std::optional<std::string> name) : TWMIDIInstrument(std::move(name)) {}
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }
    // Mutable because the const reader above has to lock it.
    mutable std::mutex mutex_;
    Calls calls_;
};

using MIDIInstrument = kxtest::DestinationSendTest;

} // namespace

TEST_F(MIDIInstrument, PublishesAPrivateDestinationUnderItsName) {
    const auto plain = TWMIDIInstrument::make();
    EXPECT_EQ(plain->name(), "Tonewright MIDI Instrument");
    // Stops the test here on failure, since the name and property lookups below need a real
    // endpoint.
    ASSERT_NE(plain->midiIn(), 0u);
    EXPECT_EQ(nameOf(plain->midiIn()), "Tonewright MIDI Instrument");
    std::int32_t hidden = 0;
    ASSERT_EQ(platform::MIDIObjectGetIntegerProperty(plain->midiIn(), platform::kMIDIPropertyPrivate, &hidden), 0);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(platform::MIDIGetNumberOfDestinations(), 0u); // hidden from the lists

    const auto named = TWMIDIInstrument::make("Kestrix");
    EXPECT_EQ(named->name(), "Kestrix");
    EXPECT_EQ(nameOf(named->midiIn()), "Kestrix");
    EXPECT_TRUE(named->mpeActiveNotes().empty());
}

TEST_F(MIDIInstrument, DestinationCallsTheNodesOperationsInOrder) {
    const auto instrument = RecordingInstrument::make();
    // The first packet holds two messages and the second one. Both must be split and played in the
    // order they were sent.
    send(instrument->midiIn(), {{0x90, 0x3C, 0x64, 0xB0, 0x01, 0x40}, {0x80, 0x3C, 0x00}});
    EXPECT_EQ(instrument->calls(), (Calls{"start 60 100 ch0 @0", "controller 1 64 ch0 noport", "stop 60 ch0 @0"}));
    // Notes played through the destination do not enter the active-note list.
    EXPECT_TRUE(instrument->mpeActiveNotes().empty());
}

TEST_F(MIDIInstrument, EveryChannelMessage) {
    const auto instrument = RecordingInstrument::make();
    // The low half of the status byte is the channel. A pitch wheel sends its low seven bits
    // first: 00 40 is 0x40 * 128 = 8192, the centre, and 7F 7F is 16383, the highest value.
    const struct {
        Bytes packet;
        Calls calls;
    } cases[] = {
        {{0x93, 0x3C, 0x00}, {"stop 60 ch3 @0"}}, // velocity 0 stops, never starts
        {{0xE0, 0x00, 0x40}, {"pitchWheel 8192 ch0"}},
        {{0xE2, 0x7F, 0x7F}, {"pitchWheel 16383 ch2"}},
        {{0xC4, 0x05}, {"program 5 ch4"}},
        {{0xD6, 0x30}, {"pressure 48 ch6 noport"}},
        {{0xA1, 0x3C, 0x20}, {"polyPressure 60 32 ch1"}},
        {{0xF8, 0xF0, 0x01, 0xF7}, {}}, // system messages are ignored
        {{0x90, 0x3C}, {}},             // too short
    };
    for (const auto& c : cases) {
        // The record grows over all cases, so only the lines added after this count are compared.
        // For a case that expects none, this shows that the packet caused no call.
        const auto before = instrument->calls().size();
        send(instrument->midiIn(), {c.packet});
        const auto calls = instrument->calls();
        EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls)
            << testing::PrintToString(c.packet);
    }
}

TEST_F(MIDIInstrument, ActiveNotesFollowTheNoteHandlers) {
    const auto instrument = RecordingInstrument::make();
    // The offset 55 given here does not reach the operation: the recorded start shows 0.
    instrument->receivedMIDINoteOn(60, 100, 0, 55);
    instrument->receivedMIDINoteOn(62, 100, 0, 0);
    instrument->receivedMIDINoteOn(60, 90, 0, 0);
    instrument->receivedMIDINoteOn(60, 100, 1, 0);
    instrument->receivedMIDINoteOn(64, 0, 0, 0); // recorded, and stopped
    // Note 60 was started twice on channel 0, and this one note-off leaves no entry for it. The
    // same note on channel 1 stays, because entries are matched by note and channel together.
    instrument->receivedMIDINoteOff(60, 0, 0, std::nullopt, 0);
    EXPECT_EQ(instrument->mpeActiveNotes(), (Notes{{62, 0}, {60, 1}, {64, 0}}));
    EXPECT_EQ(instrument->calls(), (Calls{"start 60 100 ch0 @0", "start 62 100 ch0 @0", "start 60 90 ch0 @0",
                                          "start 60 100 ch1 @0", "stop 64 ch0 @0", "stop 60 ch0 @0"}));
}

TEST_F(MIDIInstrument, TheBaseClassPlaysThroughThePolyphonicNode) {
    platform::LogCapture capture;
    const auto instrument = TWMIDIInstrument::make();
    // 0x45 is note 69, the A at 440 Hz, so the logged frequency also shows that the number was
    // converted with standard tuning.
    send(instrument->midiIn(), {{0x90, 0x45, 0x64}});
    EXPECT_TRUE(capture.contains("Playing note: 69, velocity: 100, frequency: 440.0"))
        << testing::PrintToString(capture.messages());
}
