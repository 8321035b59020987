/*
 * Plays the system sampler from a virtual MIDI destination. The destination's callback feeds each
 * packet to a parser, handle() picks the note and controller messages out of the resulting events,
 * and play(), stop() and midiCC() pass them to the sampler unit. make() sets the order: the unit
 * first, since notes may arrive once the destination exists, then the destination, then its
 * property.
 */
#include "Tonewright/Common/MIDI/TWMIDISampler.hpp"

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIDestination.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

std::shared_ptr<TWMIDISampler> TWMIDISampler::make(std::optional<std::string> midiOutputName) {
    std::shared_ptr<TWMIDISampler> node(new TWMIDISampler());
    node->makeSamplerUnit();
    node->enableMIDI(TWManager::midi().client, midiOutputName.value_or("MIDI Sampler"));
    // Has to follow enableMIDI(), which stores the endpoint that midiIn() returns here.
    platform::MIDIObjectSetIntegerProperty(node->midiIn(), platform::kMIDIPropertyPrivate, 1);
    return node;
}

void TWMIDISampler::enableMIDI(MIDIClientRef client, const std::string& name) {
    // The callback holds the node: a node whose destination exists stays alive.
    auto self = std::dynamic_pointer_cast<TWMIDISampler>(shared_from_this());
    // One parser serves every call of this callback, so running status and a message split between
    // packets carry over from one list to the next.
    auto parser = std::make_shared<TWMIDIPacketParser>();
    setMidiIn(tw::createMIDIDestination(client, name, [self, parser](const platform::MIDIPacketList& list) {
        const platform::MIDIPacket* packet = list.packet;
        for (std::uint32_t i = 0; i < list.numPackets; ++i, packet = platform::MIDIPacketNext(packet)) {
            parser->parse(*packet, [&self](TWMIDIEvent&& event) {
                // Note and controller messages have three bytes; program change, channel
                // aftertouch and real-time bytes stop here. A three-byte system-exclusive message
                // such as F0 01 F7 gets through, but handle() turns away its status.
                if (event.data.size() != 3) return;
                try {
                    self->handle(event.data[0], event.data[1], event.data[2]);
                } catch (const platform::Error& error) {
                    TWLog("Exception handling MIDI event: " + error.localizedDescription());
                }
            });
        }
    }));
}

void TWMIDISampler::handle(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (status < 0x80 || status > 0xEF) return;
    // For status 0x93 the kind is 9 and the channel 3, so 93 3C 00 stops note 60 on channel 3.
    const std::uint8_t channel = status & 0x0F;
    switch (status >> 4) {
    case 0x9:
        if (data2 != 0) {
            play(data1, data2, channel);
        } else {
            stop(data1, channel);
        }
        break;
    case 0x8: stop(data1, channel); break;
    case 0xB: midiCC(data1, data2, channel); break;
    default: break;
    }
}

void TWMIDISampler::receivedMIDINoteOn(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel) {
    if (velocity != 0) {
        play(noteNumber, velocity, channel);
    } else {
        stop(noteNumber, channel);
    }
}

void TWMIDISampler::midiCC(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
    samplerUnit()->sendController(controller, value, channel);
}

void TWMIDISampler::play(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel) {
    TWTry([&] { samplerUnit()->startNote(noteNumber, velocity, channel); });
}

void TWMIDISampler::stop(std::uint8_t noteNumber, std::uint8_t channel) {
    TWTry([&] { samplerUnit()->stopNote(noteNumber, channel); });
}

void TWMIDISampler::destroyEndpoint() {
    // Taking the endpoint and clearing it is one atomic step, so a repeated or simultaneous call
    // gets 0 and does not dispose of it twice.
    const MIDIEndpointRef endpoint = midiIn_.exchange(0);
    if (endpoint != 0) platform::MIDIEndpointDispose(endpoint);
}

std::shared_ptr<TWMIDISampler> TWAudioFile::midiSampler() {
    auto node = TWMIDISampler::make();
    tw::loadIntoSampler(*node, shared_from_this());
    return node;
}
