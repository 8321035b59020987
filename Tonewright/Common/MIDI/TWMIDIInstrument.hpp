#pragma once
// A note-playing node that other programs play over MIDI: each instance publishes its own
// private virtual destination, parses what arrives there and calls its note, controller,
// aftertouch, pitch-wheel and program-change operations, which subclasses override. The base
// class starts notes through the polyphonic-node interface and leaves the rest empty.
//
// Made by `make(name)` (subclasses call `enableMIDIInput` from their own factories). The
// destination's callback holds the node, so a node whose destination exists stays alive; the
// class never disposes of its destination. MIDI arrives on the MIDI services' receive thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

class TWMIDIPacketParser;

class TWMIDIInstrument : public TWPolyphonicNode, public TWMIDIListener {
public:
    using MIDIClientRef = std::uint32_t;
    using MIDIEndpointRef = std::uint32_t;
    using NoteAndChannel = std::pair<MIDIByte, MIDIByte>;

    /// Named `midiInputName`, or "Tonewright MIDI Instrument"; its destination is created with
    /// the shared MIDI object's client and marked private.
    static std::shared_ptr<TWMIDIInstrument> make(std::optional<std::string> midiInputName = std::nullopt);

    virtual MIDIEndpointRef midiIn() const;
    virtual void setMidiIn(MIDIEndpointRef endpoint);
    virtual std::string name() const;
    virtual void setName(std::string name);
    /// Notes that arrived through receivedMIDINoteOn(note, velocity, channel, offset) and were
    /// not yet removed by the listener note-off; duplicates allowed.
    virtual std::vector<NoteAndChannel> mpeActiveNotes() const;
    virtual void setMpeActiveNotes(std::vector<NoteAndChannel> notes);

    /// Creates a virtual destination on `client` that plays this node; logs a failure through
    /// CheckError. A second call creates a second destination.
    virtual void enableMIDI(MIDIClientRef client, const std::string& name);

    using TWMIDIListener::receivedMIDINoteOn;
    using TWMIDIListener::receivedMIDIProgramChange;
    using TWPolyphonicNode::stop;

    /// Records the note, then starts it (or stops it for velocity 0), with offset 0.
    virtual void receivedMIDINoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp offset);
    /// Stops the note with offset 0, then forgets every (note, channel) pair of it.
    void receivedMIDINoteOff(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel,
                             std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIAftertouch(MIDIByte noteNumber, MIDIByte pressure, MIDIByte channel,
                                std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
    void receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;
    void receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIByte channel, std::optional<MIDIUniqueID> portID,
                                MIDITimeStamp offset) override;
    /// Plays the note through the tuning table (playWithAdjustment, adjustment 0).
    virtual void start(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp offset);
    /// Nothing in the base class.
    virtual void stop(MIDIByte noteNumber, MIDIByte channel, MIDITimeStamp offset);
    virtual void receivedMIDIProgramChange(MIDIByte program, MIDIByte channel, MIDITimeStamp offset);

protected:
    explicit TWMIDIInstrument(std::optional<std::string> midiInputName);
    /// The last steps of making an instrument: the destination, marked private. Subclasses'
    /// factories call it once the node is held by a shared pointer.
    static void enableMIDIInput(const std::shared_ptr<TWMIDIInstrument>& instrument);
    /// Parses a packet list that reached the destination and dispatches its channel messages;
    /// for subclasses whose destination holds them in another way.
    void receive(const void* packetList, TWMIDIPacketParser& parser);

private:
    void dispatch(const TWMIDIEvent& event);

    mutable std::mutex mutex_; // the fields below
    MIDIEndpointRef midiIn_ = 0;
    std::string name_ = "Tonewright MIDI Instrument";
    std::vector<NoteAndChannel> mpeActiveNotes_;
};
