/*
 * Lets a polyphonic node be played over MIDI by wrapping it behind a virtual destination of its
 * own. make shares the wrapped node's audio objects, then opens the destination; packets come in
 * through receive, become events and reach handle, which passes on notes alone. Calls to the
 * wrapped node are made on the thread that delivers the packets.
 */
#include "Tonewright/Common/MIDI/TWMIDINode.hpp"

#include <utility>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIDestination.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

TWMIDINode::TWMIDINode(std::shared_ptr<TWPolyphonicNode> node) : internalNode_(std::move(node)) {}

std::shared_ptr<TWMIDINode> TWMIDINode::make(std::shared_ptr<TWPolyphonicNode> node,
                                             std::optional<std::string> midiOutputName) {
    std::shared_ptr<TWMIDINode> midiNode(new TWMIDINode(std::move(node)));
    // With no wrapped node the audio node and unit are left unset here, and notes are ignored
    // later.
    if (const auto& wrapped = midiNode->internalNode_) {
        midiNode->setAvAudioNode(wrapped->avAudioNode());
        midiNode->setAvAudioUnit(wrapped->avAudioUnit());
    }
    // Comes after the node is owned by a shared pointer, since enableMIDI calls shared_from_this.
    midiNode->enableMIDI(TWManager::midi().client, midiOutputName.value_or("Unnamed"));
    return midiNode;
}

void TWMIDINode::enableMIDI(MIDIClientRef client, const std::string& name) {
    // The callback holds the node: a node whose destination exists stays alive.
    auto self = std::dynamic_pointer_cast<TWMIDINode>(shared_from_this());
    setMidiIn(tw::createMIDIDestination(client, name,
                                        [self](const platform::MIDIPacketList& list) { self->receive(list); }));
}

void TWMIDINode::receive(const platform::MIDIPacketList& list) {
    const platform::MIDIPacket* packet = list.packet;
    for (std::uint32_t i = 0; i < list.numPackets; ++i, packet = platform::MIDIPacketNext(packet)) {
        const TWMIDIEvent event = TWMIDIEvent::fromPacket(*packet);
        if (event.data.size() < 3) return;
        handle(event.data[0], event.data[1], event.data[2]);
    }
}

// Stopping needs the note number alone, so the channel is dropped: 91 3C 00 and 81 3C 40 both end
// in stop(60).
void TWMIDINode::handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (status < 0x80 || status > 0xEF) return;
    switch (status >> 4) {
    case 0x9: receivedMIDINoteOn(data1, data2, status & 0x0F, 0); break;
    case 0x8:
        if (internalNode_) internalNode_->stop(data1);
        break;
    default: break;
    }
}

void TWMIDINode::receivedMIDINoteOn(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                                    MIDITimeStamp) {
    if (!internalNode_) return;
    if (velocity != 0) {
        internalNode_->playWithAdjustment(noteNumber, velocity, channel, 0.0);
    } else {
        internalNode_->stop(noteNumber);
    }
}
