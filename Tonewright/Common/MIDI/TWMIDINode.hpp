#pragma once
// Plays any polyphonic node from a visible virtual MIDI destination of its own, and stands in
// for it in connections (it takes over the node's audio node). Each packet that arrives gives
// one message, its first: note on starts the note, note on at velocity 0 and note off stop it;
// a packet whose first message is shorter than three bytes ends the list.
//
// The destination's callback holds the node, which keeps its destination for its lifetime. MIDI
// arrives on the MIDI services' receive thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

namespace platform {
struct MIDIPacketList;
} // namespace platform

class TWMIDINode : public TWNode, public TWMIDIListener {
public:
    using MIDIClientRef = std::uint32_t;
    using MIDIEndpointRef = std::uint32_t;

    /// Wraps `node`; the destination is named `midiOutputName`, or "Unnamed", on the shared MIDI
    /// object's client.
    static std::shared_ptr<TWMIDINode> make(std::shared_ptr<TWPolyphonicNode> node,
                                            std::optional<std::string> midiOutputName = std::nullopt);

    MIDIEndpointRef midiIn() const { return midiIn_.load(); }
    void setMidiIn(MIDIEndpointRef endpoint) { midiIn_.store(endpoint); }
    /// "TWMIDINode", whatever the destination is named.
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::shared_ptr<TWPolyphonicNode>& internalNode() const { return internalNode_; }
    void setInternalNode(std::shared_ptr<TWPolyphonicNode> node) { internalNode_ = std::move(node); }

    /// Creates a destination on `client` that plays the wrapped node; a failure is logged.
    void enableMIDI(MIDIClientRef client, const std::string& name);
    using TWMIDIListener::receivedMIDINoteOn;
    /// Starts the note (adjustment 0), or stops it for velocity 0; the offset is not used.
    void receivedMIDINoteOn(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                            MIDITimeStamp offset);
    /// What the destination does with a packet list that reaches it.
    void receive(const platform::MIDIPacketList& list);

private:
    explicit TWMIDINode(std::shared_ptr<TWPolyphonicNode> node);
    void handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    std::atomic<MIDIEndpointRef> midiIn_{0};
    std::string name_ = "TWMIDINode";
    std::shared_ptr<TWPolyphonicNode> internalNode_;
};
