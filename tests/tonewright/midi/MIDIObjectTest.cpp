/*
 * Drives TWMIDI against an in-process MIDI back end and compares what arrives with expected text
 * or bytes. For input, a test publishes sources, registers a listener, opens the inputs and plays
 * raw packets, which are parsed, passed through the transformers and dispatched to the listeners.
 * For output, it records destinations in the object's endpoint map, sends, and reads the back
 * end's record of what was sent. Virtual endpoints join the two halves, with a second TWMIDI
 * playing the other program. Notifications and virtual traffic arrive on another thread, so a test
 * flushes before it reads their results.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

using Bytes = std::vector<MIDIByte>;
using Calls = std::vector<std::string>;
using kxtest::RecordingListener;
using platform::InProcessMIDI;

namespace {

// Gives each test its own TWMIDI and one shared recorder. The recorder is not registered
// automatically: a test that expects calls has to add it first.
class MIDIObject : public kxtest::InProcessMIDITest {
protected:
    void SetUp() override {
        kxtest::InProcessMIDITest::SetUp();
        // Created after the base set-up because the constructor already obtains a MIDI client from
        // the services.
        midi = std::make_unique<TWMIDI>();
        listener = std::make_shared<RecordingListener>();
    }
    void TearDown() override {
        // Destroyed before the base tear-down, the reverse of the set-up order, so the object's
        // client, ports and virtual endpoints go while the fixture is still in place.
        midi.reset();
        kxtest::InProcessMIDITest::TearDown();
    }

    std::unique_ptr<TWMIDI> midi;
    std::shared_ptr<RecordingListener> listener;
};

/// Doubles every note-on into a second one a semitone up.
class Doubler : public TWMIDITransformer {
public:
    // Keeps each original event and puts the new one directly after it, so note 60 becomes 60, 61.
    // The size noted in received is that of the incoming list, which lets a test tell what this
    // link of the chain was given.
    std::vector<TWMIDIEvent> transform(std::vector<TWMIDIEvent> events) override {
        std::vector<TWMIDIEvent> out;
        for (auto& event : events) {
            out.push_back(event);
            // The extra event reuses the status byte and velocity, so channel and loudness carry
            // over; its offset is 0 whatever the original had.
            if (event.noteNumber()) out.push_back(TWMIDIEvent({event.data[0], MIDIByte(event.data[1] + 1), event.data[2]}, 0));
        }
        received.push_back(events.size());
        return out;
    }
    std::vector<std::size_t> received;
};

/// Moves every channel message to channel 5.
class Rechannel : public TWMIDITransformer {
public:
    // Edits the events in place and returns them. Only the low four bits of the status change:
    // 0x90 becomes 0x95. The condition asks whether a channel is present, not whether it is
    // nonzero, otherwise messages on channel 0 would be left alone.
    std::vector<TWMIDIEvent> transform(std::vector<TWMIDIEvent> events) override {
        received.push_back(events.size());
        for (auto& event : events)
            if (event.channel()) event.data[0] = static_cast<MIDIByte>((event.data[0] & 0xF0) | 5);
        return events;
    }
    std::vector<std::size_t> received;
};

} // namespace

TEST_F(MIDIObject, NewObjectHasAClientAndNothingOpen) {
    // The client exists from construction on, while ports and endpoints appear only when something
    // is opened.
    EXPECT_NE(midi->client, 0u);
    EXPECT_TRUE(midi->inputPorts.empty());
    EXPECT_TRUE(midi->endpoints.empty());
    EXPECT_TRUE(midi->listeners().empty());
    EXPECT_TRUE(midi->transformers().empty());
    EXPECT_FALSE(midi->isReceivingSysEx());
    EXPECT_EQ(midi->clientName, "MIDI Client");
    EXPECT_EQ(midi->inputPortName, "MIDI In Port");
    EXPECT_EQ(midi->outputPortName, "MIDI Out Port");
}

TEST_F(MIDIObject, DispatchesEveryStatusToTheMatchingOperation) {
    addSource("Keys", 7);
    midi->addListener(listener);
    midi->openInput(7);
    // Each row is one packet and the exact calls it must cause, in order. Pitch wheel data comes
    // low seven bits first, so 0x00, 0x40 gives 0 + 64 * 128 = 8192. The last three rows expect
    // silence: 0xFF and 0xF4 are dropped, and so is a note-on that lacks its velocity byte.
    const struct {
        Bytes packet;
        Calls calls;
    } cases[] = {
        {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, {"noteOn 60 100 ch0 port7", "noteOff 60 0 ch0 port7"}},
        {{0x90, 0x3C, 0x00}, {"noteOn 60 0 ch0 port7"}}, // velocity 0 stays a note-on
        {{0xA3, 0x3C, 0x20}, {"polyPressure 60 32 ch3 port7"}},
        {{0xB1, 0x07, 0x64}, {"controller 7 100 ch1 port7"}},
        {{0xC2, 0x05}, {"program 5 ch2 port7"}},
        {{0xD0, 0x40}, {"channelPressure 64 ch0 port7"}},
        {{0xE1, 0x00, 0x40}, {"pitchWheel 8192 ch1 port7"}},
        {{0xF8}, {"system 248 port7"}},
        {{0xF0, 0x7E, 0x01, 0xF7}, {"system 240 126 1 247 port7"}},
        {{0xFF}, {}},
        {{0xF4}, {}},
        {{0x90, 0x3C}, {}},
    };
    for (const auto& c : cases) {
        // Cleared for every row, so a call left over from one packet cannot satisfy or spoil the
        // next.
        listener->clear();
        play("Keys", c.packet);
        EXPECT_EQ(listener->calls(), c.calls) << testing::PrintToString(c.packet);
    }
}

TEST_F(MIDIObject, DeliveredPacketsCarryTheirTimeStamps) {
    addSource("Keys", 7);
    midi->addListener(listener);
    midi->openInput(7);
    // One packet holds two messages with the same stamp, yet they report different offsets: the
    // note-on gives 0 and the system exclusive gives 4242.
    play("Keys", {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7}, 4242);
    play("Keys", {0xF8});
    const auto offsets = listener->offsets();
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[0], 0u); // channel messages are built with offset 0
    EXPECT_EQ(offsets[1], 4242u);
    EXPECT_NE(offsets[2], 0u); // a packet sent "now" is stamped with the time it arrived
}

TEST_F(MIDIObject, SystemExclusiveAcrossThreePackets) {
    addSource("Keys", 7);
    midi->addListener(listener);
    midi->openInput(7);
    // No 0xF7 here, so the bytes are held back and the object stays in its receiving state. The
    // second packet has no status byte at all and is taken as a continuation.
    play("Keys", {0xF0, 0x01, 0x02}, 100);
    play("Keys", {0x03, 0x04}, 200);
    EXPECT_TRUE(listener->calls().empty());
    EXPECT_TRUE(midi->isReceivingSysEx());
    play("Keys", {0x05, 0xF7}, 300);
    EXPECT_EQ(listener->calls(), (Calls{"system 240 1 2 3 4 5 247 port7"}));
    // The joined message takes the stamp of the packet that completed it, 300, and not that of the
    // packet where it began.
    EXPECT_EQ(listener->offsets(), (std::vector<MIDITimeStamp>{300}));
    EXPECT_FALSE(midi->isReceivingSysEx());
}

TEST_F(MIDIObject, AnUnterminatedSystemExclusiveOnOneInputLeavesTheOtherPlaying) {
    addSource("Keys", 7);
    addSource("Pads", 8);
    midi->addListener(listener);
    // Uid 0 opens every source at once. Both then report port 0, so the calls alone cannot tell
    // Keys from Pads.
    midi->openInput(0);
    play("Keys", {0xF0, 0x01, 0x02});
    // Arrives while Keys is still inside its message. If the unfinished bytes were shared between
    // inputs, this note would be swallowed or would cut the other message short.
    play("Pads", {0x90, 0x3C, 0x64});
    // A new status byte from Keys abandons its unfinished message: the note-off is delivered, the
    // collected 0xF0, 0x01, 0x02 never reach the listener, and the receiving state ends.
    play("Keys", {0x80, 0x3C, 0x00});
    // Inputs opened with uid 0 report port 0.
    EXPECT_EQ(listener->calls(), (Calls{"noteOn 60 100 ch0 port0", "noteOff 60 0 ch0 port0"}));
    EXPECT_FALSE(midi->isReceivingSysEx());
}

TEST_F(MIDIObject, TransformersChainAndSeeEachPacket) {
    platform::LogCapture capture;
    addSource("Keys", 7);
    auto doubler = std::make_shared<Doubler>();
    auto rechannel = std::make_shared<Rechannel>();
    midi->addTransformer(doubler);
    midi->addTransformer(rechannel);
    midi->addListener(listener);
    midi->openInput(7);
    // Transformers run in the order they were added, each on the result of the one before. One
    // event enters the doubler, two enter the rechanneler, and both notes come out on channel 5.
    // In the opposite order the rechanneler would have seen one.
    play("Keys", {0x90, 0x3C, 0x64});
    EXPECT_EQ(doubler->received, (std::vector<std::size_t>{1}));
    EXPECT_EQ(rechannel->received, (std::vector<std::size_t>{2}));
    EXPECT_EQ(listener->calls(), (Calls{"noteOn 60 100 ch5 port7", "noteOn 61 100 ch5 port7"}));

    // A transformer that overrides nothing logs once per packet and passes the events on.
    midi->clearTransformers();
    midi->addTransformer(std::make_shared<TWMIDITransformer>());
    listener->clear();
    // Two messages in a single packet: both must reach the listener, but the transformer is called
    // once with the whole list, hence one log line and not two.
    play("Keys", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00});
    EXPECT_EQ(listener->calls().size(), 2u);
    int logged = 0;
    // The comparison yields 0 or 1, so the sum counts matching messages. The capture has run since
    // the start of the test, which means the two overriding transformers must not have logged this
    // text either.
    for (const auto& message : capture.messages()) logged += message.find("MIDI Transformer called") != std::string::npos;
    EXPECT_EQ(logged, 1);
}

TEST_F(MIDIObject, ListenersAreRemovedByIdentity) {
    auto twin = std::make_shared<RecordingListener>();
    midi->addListener(listener);
    midi->addListener(twin);
    // Registered a second time on purpose: one removal must leave no trace of this listener,
    // however often it was added.
    midi->addListener(listener);
    EXPECT_TRUE(listener->isEqualTo(*listener));
    EXPECT_FALSE(listener->isEqualTo(*twin));
    midi->removeListener(*listener);
    ASSERT_EQ(midi->listeners().size(), 1u);
    // The twin has the same type and the same empty state, so only a comparison by identity keeps
    // it registered.
    EXPECT_EQ(midi->listeners()[0], twin);
    midi->removeListener(*listener); // not registered: nothing changes
    EXPECT_EQ(midi->listeners().size(), 1u);
    midi->clearListeners();
    EXPECT_TRUE(midi->listeners().empty());
}

TEST_F(MIDIObject, DefaultListenerOperationsAbsorbAndLog) {
    platform::LogCapture capture;
    // Overrides a single operation, leaving the note-off, controller, clock and notification calls
    // to the base class defaults.
    struct NoteOnly : TWMIDIListener {
        int notes = 0;
        void receivedMIDINoteOn(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) override {
            ++notes;
        }
    };
    auto noteOnly = std::make_shared<NoteOnly>();
    // Added before the source is published, because the notification about that source is one of
    // the things checked below.
    midi->addListener(noteOnly);
    addSource("Keys", 7);
    midi->openInput(7);
    play("Keys", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xB0, 0x01, 0x02, 0xF8});
    EXPECT_EQ(noteOnly->notes, 1);
    EXPECT_TRUE(capture.contains("MIDI Notification received.")); // the source being added
    midi->createVirtualInputPort(); // its uid is set: a property change
    // Waits until the pending notification has been handled; without it the log could be read too
    // early.
    platform::MIDISystem::flush();
    EXPECT_TRUE(capture.contains("MIDI Property Has Changed."));
}

TEST_F(MIDIObject, NoListenersNoLogLines) {
    platform::LogCapture capture;
    midi->createVirtualInputPort();
    platform::MIDISystem::flush();
    // Drops whatever the set-up logged, so the check concerns only the message handed over next.
    capture.clear();
    // Calls the dispatcher directly, past the packet parsing that would drop 0xFF. The complaint
    // about an unusable status is made once per listener, so with none registered nothing is
    // logged.
    midi->handleMIDIMessage(TWMIDIEvent({0xFF}, 0), 1);
    EXPECT_FALSE(capture.contains("No usable status"));
}

TEST_F(MIDIObject, OpeningInputs) {
    addSource("A", 1);
    addSource("B", 2);
    addSource("C", 3);
    EXPECT_EQ(midi->inputNames(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(midi->inputUIDs(), (std::vector<MIDIUniqueID>{1, 2, 3}));
    EXPECT_EQ(midi->inputName(2), "B");
    // An unknown uid gives no name, whereas an index past the end gives uid 0. As 0 also means all
    // inputs when opening, callers have to check for it.
    EXPECT_FALSE(midi->inputName(9));
    EXPECT_EQ(midi->uidForInputAtIndex(2), 3);
    EXPECT_EQ(midi->uidForInputAtIndex(3), 0);

    midi->addListener(listener);
    midi->openInput(0);
    ASSERT_EQ(midi->inputPorts.size(), 1u);
    EXPECT_TRUE(midi->inputPorts.contains(0));
    // Although three sources are opened, they share the single key 0, so the map keeps just the
    // last one, index 2 or C.
    EXPECT_EQ(midi->endpoints.at(0), platform::MIDIGetSource(2));
    for (const char* source : {"A", "B", "C"}) play(source, {0x90, 0x3C, 0x64}); // three ports, one per source
    EXPECT_EQ(listener->calls().size(), 3u);

    // Opening again replaces the ports, so that each message still arrives once.
    midi->openInput(0);
    listener->clear();
    play("A", {0x90, 0x3C, 0x64});
    EXPECT_EQ(listener->calls().size(), 1u);

    midi->closeInput();
    EXPECT_TRUE(midi->inputPorts.empty());
    listener->clear();
    // A was not the endpoint recorded under key 0, so silence here shows that closing also reaches
    // ports whose endpoint entry was overwritten.
    play("A", {0x90, 0x3C, 0x64});
    EXPECT_TRUE(listener->calls().empty());

    midi->openInput(std::string("B"));
    EXPECT_EQ(midi->inputPorts.count(2), 1u);
    // A name that is not found resolves to uid 0, which opens all inputs under key 0 instead of
    // failing.
    midi->openInput(std::string("nobody"));
    EXPECT_EQ(midi->inputPorts.count(0), 1u);
    midi->openInputAtIndex(2);
    EXPECT_EQ(midi->inputPorts.count(3), 1u);
    midi->openInputAtIndex(3); // out of range: nothing
    // The keys are now 2 from the name B, 0 from the unknown name and 3 from index 2.
    EXPECT_EQ(midi->inputPorts.size(), 3u);
}

TEST_F(MIDIObject, ClosingInputs) {
    platform::LogCapture capture;
    addSource("A", 1);
    addSource("B", 2);
    midi->addListener(listener);
    midi->openInput(1);
    midi->openInput(2);
    // Closing a uid that was never opened only logs; the two open ports stay.
    midi->closeInput(99);
    EXPECT_TRUE(capture.contains("Trying to close midi input 99 , but no name was found"));
    EXPECT_EQ(midi->inputPorts.size(), 2u);

    // Closing by name goes through the uid, and both maps have to lose the entry. Input 2 must
    // keep working, which the next two plays check with different notes: only 61 (0x3D) from B may
    // arrive.
    midi->closeInput(std::string("A"));
    EXPECT_TRUE(capture.contains("Closing MIDI Input 'A'"));
    EXPECT_TRUE(capture.contains("Disconnected A and removed it from endpoints and input ports"));
    EXPECT_TRUE(capture.contains("Disposed A"));
    EXPECT_FALSE(midi->inputPorts.contains(1));
    EXPECT_FALSE(midi->endpoints.contains(1));
    play("A", {0x90, 0x3C, 0x64});
    play("B", {0x90, 0x3D, 0x64});
    EXPECT_EQ(listener->calls(), (Calls{"noteOn 61 100 ch0 port2"}));

    midi->closeAllInputs();
    EXPECT_TRUE(capture.contains("Closing All Inputs"));
    EXPECT_TRUE(midi->inputPorts.empty());
    EXPECT_TRUE(midi->endpoints.empty());
}

TEST_F(MIDIObject, SetupNotificationsReachEveryListenerInOrder) {
    // Writes into a log shared by both instances, so the order between listeners is visible as
    // well as the order within one.
    struct Tagged : TWMIDIListener {
        Tagged(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
        void receivedMIDISetupChange() override { log_.push_back(tag_ + " setup"); }
        void receivedMIDINotification(const platform::MIDINotification& n) override {
            log_.push_back(tag_ + " notification " + std::to_string(n.messageID));
        }
        std::vector<std::string>& log_;
        std::string tag_;
    };
    std::vector<std::string> log; // written on the services' thread, read after flush()
    midi->addListener(std::make_shared<Tagged>(log, "first"));
    midi->addListener(std::make_shared<Tagged>(log, "second"));
    addSource("Keys", 7); // flushes
    // Two complete passes are expected: every listener gets the notification before any gets the
    // setup change. Calling both operations on one listener before moving to the next would
    // interleave the lines and fail.
    EXPECT_EQ(log, (std::vector<std::string>{"first notification 2", "second notification 2", "first setup",
                                             "second setup"}));
}

TEST_F(MIDIObject, EndpointInfos) {
    // Added directly because addSource takes just a name and a uid, and this source needs all its
    // text properties filled in.
    InProcessMIDI::add({.isSource = true, .name = "Keys", .displayName = "Keys 1", .model = "K-1",
                        .manufacturer = "Acme", .driverOwner = "test", .uniqueID = 7});
    addSource("Bare", 8);
    addDestination("Synth", 9);
    const auto inputs = midi->inputInfos();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].name, "Keys");
    EXPECT_EQ(inputs[0].displayName, "Keys 1");
    EXPECT_EQ(inputs[0].model, "K-1");
    EXPECT_EQ(inputs[0].manufacturer, "Acme");
    EXPECT_EQ(inputs[0].driverOwner, "test");
    EXPECT_EQ(inputs[0].midiUniqueID, 7);
    EXPECT_EQ(inputs[0].midiEndpointRef, platform::MIDIGetSource(0));
    EXPECT_FALSE(inputs[0].midiPortRef);
    // Properties an endpoint does not have come back as empty strings, and the endpoint stays in
    // the list.
    EXPECT_EQ(inputs[1].displayName, "");
    EXPECT_EQ(inputs[1].model, "");
    EXPECT_EQ(inputs[1].image, "");
    const auto outputs = midi->destinationInfos();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].name, "Synth");
}

TEST(EndpointInfo, JSONRoundTripAndEquality) {
    // The numbers probe the field types: -5 needs a signed uid, and 4000000000 is above
    // 2147483647, so the endpoint reference must be unsigned. The missing port is left out of the
    // JSON altogether.
    const EndpointInfo info{"Keys", "Keys 1", "K-1", "Acme", "", "test", -5, 4000000000u, std::nullopt};
    const auto json = info.toJSON();
    EXPECT_EQ(json, R"({"name":"Keys","displayName":"Keys 1","model":"K-1","manufacturer":"Acme","image":"",)"
                    R"("driverOwner":"test","midiUniqueID":-5,"midiEndpointRef":4000000000})");
    EXPECT_EQ(EndpointInfo::fromJSON(json), info);

    EndpointInfo withPort = info;
    withPort.midiPortRef = 3;
    EXPECT_NE(withPort, info);
    EXPECT_NE(std::hash<EndpointInfo>{}(withPort), std::hash<EndpointInfo>{}(info));
    EXPECT_EQ(EndpointInfo::fromJSON(withPort.toJSON()), withPort);
    EndpointInfo portZero = info;
    // Port 0 is a value, not an absence, so it must hash differently from an info without a port.
    portZero.midiPortRef = 0;
    EXPECT_NE(std::hash<EndpointInfo>{}(portZero), std::hash<EndpointInfo>{}(info));

    // In order: not an object, cut off, members missing, a number where text belongs, a uid above
    // the signed 32-bit maximum, and a negative endpoint reference. Each must yield no value.
    const char* refused[] = {
        "[]", "{", R"({"name":"Keys"})",
        R"({"name":1,"displayName":"","model":"","manufacturer":"","image":"","driverOwner":"","midiUniqueID":0,"midiEndpointRef":0})",
        R"({"name":"","displayName":"","model":"","manufacturer":"","image":"","driverOwner":"","midiUniqueID":3000000000,"midiEndpointRef":0})",
        R"({"name":"","displayName":"","model":"","manufacturer":"","image":"","driverOwner":"","midiUniqueID":0,"midiEndpointRef":-1})",
    };
    for (const char* text : refused) EXPECT_FALSE(EndpointInfo::fromJSON(text)) << text;
}

// ---- output ---------------------------------------------------------------------------------

TEST_F(MIDIObject, SendsChannelMessagesToRecordedDestinations) {
    addDestination("Synth", 9);
    midi->openOutput(9);
    EXPECT_NE(midi->outputPort, 0u);
    const auto port = midi->outputPort;
    midi->openOutput(9);
    EXPECT_EQ(midi->outputPort, port); // created once

    // The channel goes into the low half of the status byte: note-on on channel 1 is 0x90 + 1 =
    // 0x91, and a controller on channel 15 is 0xB0 + 15 = 0xBF. Bend 8192 splits into low bits
    // 0x00 and high bits 0x40.
    midi->sendNoteOnMessage(60, 100, 1);
    midi->sendPitchBendMessage(8192, 0);
    midi->sendNoteOffMessage(60, 0, 2);
    midi->sendControllerMessage(7, 99, 15);
    midi->sendEvent(TWMIDIEvent({0xC3, 0x05}, 777));
    midi->sendNoteOnMessageWithTime(61, 90, 0, 5000);
    const auto sent = InProcessMIDI::sent("Synth");
    const std::vector<Bytes> expected{{0x91, 0x3C, 0x64}, {0xE0, 0x00, 0x40}, {0x82, 0x3C, 0x00},
                                      {0xBF, 0x07, 0x63}, {0xC3, 0x05},       {0x90, 0x3D, 0x5A}};
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].bytes, expected[i]) << i;
    EXPECT_EQ(sent[0].timeStamp, 0u);
    EXPECT_EQ(sent[4].timeStamp, 0u); // the event's own offset is not used
    EXPECT_EQ(sent[5].timeStamp, 5000u);
}

TEST_F(MIDIObject, MessageSizeLimits) {
    platform::LogCapture capture;
    addDestination("Synth", 9);
    midi->openOutput(9);
    // The largest untimed message, 14 bytes below the 65536 limit. One byte more is refused with a
    // log line, and the destination sees nothing.
    midi->sendMessage(Bytes(65522, 0x11));
    ASSERT_EQ(InProcessMIDI::sent("Synth").size(), 1u);
    EXPECT_EQ(InProcessMIDI::sent("Synth")[0].bytes.size(), 65522u);
    midi->sendMessage(Bytes(65523, 0x11));
    EXPECT_EQ(InProcessMIDI::sent("Synth").size(), 1u);
    EXPECT_TRUE(capture.contains("error sending midi : data array is too large, requires a buffer larger than 65536"));

    // Timed sends have a far lower limit than untimed ones: 258 bytes pass and 259 do not.
    midi->sendMessageWithTime(Bytes(258, 0x11), 1);
    ASSERT_EQ(InProcessMIDI::sent("Synth").size(), 2u);
    EXPECT_EQ(InProcessMIDI::sent("Synth")[1].bytes.size(), 258u);
    midi->sendMessageWithTime(Bytes(259, 0x11), 1); // the list goes out without a packet
    EXPECT_EQ(InProcessMIDI::sent("Synth").size(), 2u);
}

TEST_F(MIDIObject, OneFailingEndpointDoesNotStopTheOthers) {
    platform::LogCapture capture;
    addSource("Keys", 7);
    addDestination("Synth", 9);
    addDestination("Drums", 10);
    midi->openInput(7);
    // Uid 0 opens all destinations, each with its own entry, unlike inputs, which share key 0.
    midi->openOutput(0);
    EXPECT_EQ(midi->endpoints.size(), 3u); // the source's entry, under key 7, is sent to as well
    InProcessMIDI::failSends("Drums", platform::kMIDIMessageSendErr);
    // The send visits every recorded endpoint and logs each failure on its own. Drums fails as
    // arranged, the source fails for being the wrong kind, and Synth must still get its note.
    midi->sendNoteOnMessage(60, 100);
    EXPECT_EQ(InProcessMIDI::sent("Synth").size(), 1u);
    EXPECT_TRUE(capture.contains("error sending midi: " + std::to_string(platform::kMIDIMessageSendErr)));
    EXPECT_TRUE(capture.contains("error sending midi: " + std::to_string(platform::kMIDIWrongEndpointType)));
}

TEST_F(MIDIObject, OpeningAndClosingOutputs) {
    platform::LogCapture capture;
    addSource("Keys", 7);
    addDestination("Synth", 9);
    addDestination("Drums", 10);
    EXPECT_EQ(midi->destinationNames(), (std::vector<std::string>{"Synth", "Drums"}));
    EXPECT_EQ(midi->destinationUIDs(), (std::vector<MIDIUniqueID>{9, 10}));
    EXPECT_EQ(midi->destinationName(10), "Drums");
    // Destinations answer an unknown uid with a placeholder name, where inputs answer with no
    // name; the close message below uses it.
    EXPECT_EQ(midi->destinationName(11), "Unknown");
    EXPECT_EQ(midi->uidForDestinationAtIndex(5), 0);

    midi->openOutput(std::string("Drums"));
    EXPECT_EQ(midi->endpoints.size(), 1u);
    midi->openOutputAtIndex(0);
    EXPECT_EQ(midi->endpoints.size(), 2u);
    midi->openOutput(11); // no such destination: nothing recorded
    EXPECT_EQ(midi->endpoints.size(), 2u);
    midi->openInput(7);

    midi->closeOutput(11);
    EXPECT_TRUE(capture.contains("Closing MIDI Output 'Unknown'"));
    midi->closeOutput(std::string("Synth"));
    midi->closeOutputAtIndex(1);
    EXPECT_TRUE(capture.contains("Disconnected Drums and removed it from endpoints"));
    // The output port is shared by all endpoints and disposed only when closing an output leaves
    // the map empty. The entry for Keys keeps it alive here; once that input is closed, opening
    // and closing Synth does release it.
    EXPECT_NE(midi->outputPort, 0u); // the input source is still recorded
    midi->closeInput(7);
    midi->openOutput(9);
    midi->closeOutput(9);
    EXPECT_EQ(midi->outputPort, 0u);
    EXPECT_TRUE(capture.contains("Disposed MIDI Output port"));

    midi->openOutput();
    EXPECT_EQ(midi->endpoints.size(), 2u);
    // Forgets sources and destinations alike, so a later send has nowhere to go and does nothing.
    midi->clearEndpoints();
    EXPECT_TRUE(midi->endpoints.empty());
    midi->sendNoteOnMessage(60, 100); // nothing recorded: nothing sent
    EXPECT_TRUE(InProcessMIDI::sent("Synth").empty());
}

// ---- virtual endpoints ---------------------------------------------------------------------

TEST_F(MIDIObject, VirtualPortsCarryFixedUniqueIDs) {
    // The argument does not show up in the uids: the input still gets 2000000 and the output
    // 2000001.
    midi->createVirtualPorts(12345);
    ASSERT_NE(midi->virtualInput, 0u);
    ASSERT_NE(midi->virtualOutput, 0u);
    std::string name;
    std::int32_t uid = 0;
    ASSERT_EQ(platform::MIDIObjectGetStringProperty(midi->virtualInput, platform::kMIDIPropertyName, &name), 0);
    EXPECT_EQ(name, "MIDI Client");
    ASSERT_EQ(platform::MIDIObjectGetIntegerProperty(midi->virtualInput, platform::kMIDIPropertyUniqueID, &uid), 0);
    EXPECT_EQ(uid, 2000000);
    ASSERT_EQ(platform::MIDIObjectGetStringProperty(midi->virtualOutput, platform::kMIDIPropertyName, &name), 0);
    EXPECT_EQ(name, "MIDI Client");
    ASSERT_EQ(platform::MIDIObjectGetIntegerProperty(midi->virtualOutput, platform::kMIDIPropertyUniqueID, &uid), 0);
    EXPECT_EQ(uid, 2000001);
    // Other programs see them as a destination and a source.
    EXPECT_EQ(midi->inputUIDs(), (std::vector<MIDIUniqueID>{2000001}));
    EXPECT_EQ(midi->destinationUIDs(), (std::vector<MIDIUniqueID>{2000000}));

    const auto first = midi->virtualInput;
    // Creating the input again replaces the earlier endpoint, so the same uid can be reused and
    // only one destination is listed.
    midi->createVirtualInputPort(2000000, "Second");
    EXPECT_NE(midi->virtualInput, first);
    EXPECT_EQ(midi->destinationNames(), (std::vector<std::string>{"Second"}));

    midi->destroyVirtualPorts();
    EXPECT_EQ(midi->virtualInput, 0u);
    EXPECT_EQ(midi->virtualOutput, 0u);
    // The return value tells whether there was an endpoint to destroy, so repeating the call is
    // harmless and gives false.
    EXPECT_FALSE(midi->destroyVirtualInputPort());
    EXPECT_FALSE(midi->destroyVirtualOutputPort());
    midi->createVirtualOutputPort();
    EXPECT_TRUE(midi->destroyVirtualOutputPort());
}

TEST_F(MIDIObject, AnotherClientPlaysTheVirtualDestination) {
    platform::LogCapture capture;
    midi->addListener(listener);
    // A second listener, present only so that the log count below can tell once per listener from
    // once per message.
    midi->addListener(std::make_shared<RecordingListener>());
    midi->createVirtualPorts();

    TWMIDI other; // a second client in the role of another program
    other.openOutput(2000000);
    other.sendNoteOnMessage(60, 100);
    other.sendMessage({0xFF});
    // The message crosses from one client to the other on the services' thread, so it has to be
    // waited for.
    platform::MIDISystem::flush();
    EXPECT_EQ(listener->calls(), (Calls{"noteOn 60 100 ch0 port2000000"}));
    // The virtual path is not filtered: 0xFF reaches the dispatcher, which logs once per listener.
    int logged = 0;
    for (const auto& message : capture.messages()) logged += message.find("No usable status detected") != std::string::npos;
    EXPECT_EQ(logged, 2);
}

TEST_F(MIDIObject, SendsReachWhoeverListensToTheVirtualSource) {
    midi->createVirtualPorts();
    TWMIDI other;
    other.addListener(listener);
    // Opened after the virtual ports exist, since the source must already be published to be found
    // by its uid.
    other.openInput(2000001);
    midi->sendNoteOnMessage(60, 100, 1); // no endpoints recorded: the virtual source only
    platform::MIDISystem::flush();
    EXPECT_EQ(listener->calls(), (Calls{"noteOn 60 100 ch1 port2000001"}));
}

TEST_F(MIDIObject, DestroyedObjectsReceiveNothingMore) {
    addSource("Keys", 7);
    {
        TWMIDI shortLived;
        shortLived.addListener(listener);
        shortLived.openInput(7);
        shortLived.createVirtualPorts();
        play("Keys", {0x90, 0x3C, 0x64});
    }
    // One call proves the connection worked while the object lived; the count staying at 1 after
    // the next play proves its destruction ended it.
    EXPECT_EQ(listener->calls().size(), 1u);
    play("Keys", {0x90, 0x3C, 0x64});
    EXPECT_EQ(listener->calls().size(), 1u);
    EXPECT_TRUE(midi->destinationUIDs().empty()); // its virtual endpoints went with it
}
