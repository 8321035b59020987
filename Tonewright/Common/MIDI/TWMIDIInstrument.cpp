/*
 * Turns MIDI packets sent to an instrument's own destination into calls of its note and control
 * operations. make builds the node and then enables MIDI; from there a packet list goes through
 * receive and the parser to dispatch, which picks the operation by status. That path calls start
 * and stop directly, while the list of active notes changes only in receivedMIDINoteOn,
 * receivedMIDINoteOff and its setter. One mutex guards the endpoint, the name and that list, and
 * it is not held while start or stop runs.
 */
#include "Tonewright/Common/MIDI/TWMIDIInstrument.hpp"

#include <algorithm>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIDestination.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

TWMIDIInstrument::TWMIDIInstrument(std::optional<std::string> midiInputName) {
    if (midiInputName) name_ = std::move(*midiInputName);
}

std::shared_ptr<TWMIDIInstrument> TWMIDIInstrument::make(std::optional<std::string> midiInputName) {
    // The constructor is protected, which rules out a plain make_shared. The node must be owned
    // before MIDI is enabled, as enableMIDI calls shared_from_this.
    std::shared_ptr<TWMIDIInstrument> instrument(new TWMIDIInstrument(std::move(midiInputName)));
    enableMIDIInput(instrument);
    return instrument;
}

void TWMIDIInstrument::enableMIDIInput(const std::shared_ptr<TWMIDIInstrument>& instrument) {
    instrument->enableMIDI(TWManager::midi().client, instrument->name());
    platform::MIDIObjectSetIntegerProperty(instrument->midiIn(), platform::kMIDIPropertyPrivate, 1);
}

TWMIDIInstrument::MIDIEndpointRef TWMIDIInstrument::midiIn() const {
    std::lock_guard lock(mutex_);
    return midiIn_;
}

void TWMIDIInstrument::setMidiIn(MIDIEndpointRef endpoint) {
    std::lock_guard lock(mutex_);
    midiIn_ = endpoint;
}

std::string TWMIDIInstrument::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void TWMIDIInstrument::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::vector<TWMIDIInstrument::NoteAndChannel> TWMIDIInstrument::mpeActiveNotes() const {
    std::lock_guard lock(mutex_);
    return mpeActiveNotes_;
}

void TWMIDIInstrument::setMpeActiveNotes(std::vector<NoteAndChannel> notes) {
    std::lock_guard lock(mutex_);
    mpeActiveNotes_ = std::move(notes);
}

void TWMIDIInstrument::enableMIDI(MIDIClientRef client, const std::string& name) {
    // The callback holds the node: a node whose destination exists stays alive.
    auto self = std::dynamic_pointer_cast<TWMIDIInstrument>(shared_from_this());
    // Copies of the callback share this one parser, so whatever it keeps between packets carries
    // over to the next list.
    auto parser = std::make_shared<TWMIDIPacketParser>();
    setMidiIn(tw::createMIDIDestination(
        client, name, [self, parser](const platform::MIDIPacketList& list) { self->receive(&list, *parser); }));
}

// raw must point to a MIDIPacketList and not be null.
void TWMIDIInstrument::receive(const void* raw, TWMIDIPacketParser& parser) {
    const auto* list = static_cast<const platform::MIDIPacketList*>(raw);
    const platform::MIDIPacket* packet = list->packet;
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = platform::MIDIPacketNext(packet))
        parser.parse(*packet, [this](TWMIDIEvent&& event) { dispatch(event); });
}

// The high nibble picks the operation and the low one is the channel: 93 3C 64 becomes start(60,
// 100, 3, 0).
void TWMIDIInstrument::dispatch(const TWMIDIEvent& event) {
    const auto& d = event.data;
    if (d.empty() || d[0] < 0x80 || d[0] > 0xEF) return;
    const MIDIByte channel = d[0] & 0x0F;
    const MIDIByte kind = d[0] >> 4;
    // Program change and channel aftertouch carry one data byte, the others two; shorter events
    // are dropped before d[1] and d[2] are read.
    const std::size_t needed = (kind == 0xC || kind == 0xD) ? 2 : 3;
    if (d.size() < needed) return;
    switch (kind) {
    case 0x8: stop(d[1], channel, 0); break;
    case 0x9:
        // By the MIDI standard a note-on with velocity 0 is a note-off.
        if (d[2] != 0) start(d[1], d[2], channel, 0);
        else stop(d[1], channel, 0);
        break;
    case 0xA: receivedMIDIAftertouch(d[1], d[2], channel, std::nullopt, 0); break;
    case 0xB: receivedMIDIController(d[1], d[2], channel, std::nullopt, 0); break;
    case 0xC: receivedMIDIProgramChange(d[1], channel, MIDITimeStamp{0}); break;
    case 0xD: receivedMIDIAftertouch(d[1], channel, std::nullopt, 0); break;
    case 0xE: receivedMIDIPitchWheel(static_cast<MIDIWord>(d[1] + 128 * d[2]), channel, std::nullopt, 0); break;
    }
}

void TWMIDIInstrument::receivedMIDINoteOn(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp) {
    {
        // The lock ends with this block: start and stop can be overridden, and one that called
        // mpeActiveNotes() under it would wait on itself, as std::mutex is not recursive.
        std::lock_guard lock(mutex_);
        mpeActiveNotes_.emplace_back(noteNumber, channel);
    }
    if (velocity != 0) start(noteNumber, velocity, channel, 0);
    else stop(noteNumber, channel, 0);
}

void TWMIDIInstrument::receivedMIDINoteOff(MIDIByte noteNumber, MIDIByte, MIDIByte channel,
                                           std::optional<MIDIUniqueID>, MIDITimeStamp) {
    stop(noteNumber, channel, 0);
    std::lock_guard lock(mutex_);
    // Removes all equal pairs: {60, 1}, {60, 1}, {60, 2} becomes {60, 2} after a note-off for 60
    // on channel 1.
    std::erase(mpeActiveNotes_, NoteAndChannel{noteNumber, channel});
}

void TWMIDIInstrument::receivedMIDIController(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>,
                                              MIDITimeStamp) {}
void TWMIDIInstrument::receivedMIDIAftertouch(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>,
                                              MIDITimeStamp) {}
void TWMIDIInstrument::receivedMIDIAftertouch(MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}
void TWMIDIInstrument::receivedMIDIPitchWheel(MIDIWord, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) {}

void TWMIDIInstrument::start(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp) {
    playWithAdjustment(noteNumber, velocity, channel, 0.0);
}

// A note-off has no effect here, so a subclass whose notes sustain has to override this.
void TWMIDIInstrument::stop(MIDIByte, MIDIByte, MIDITimeStamp) {}

void TWMIDIInstrument::receivedMIDIProgramChange(MIDIByte, MIDIByte, MIDITimeStamp) {}
