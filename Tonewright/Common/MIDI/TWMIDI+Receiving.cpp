/*
 * Carries incoming MIDI from opened sources to the listeners and keeps the record of what is open.
 * Opening creates a port and a parser per matching source; the port's callback hands packet lists
 * to receive(), which parses them, runs the transformers and passes the events to
 * handleMIDIMessage() to choose the listener call. inputPorts and endpoints hold one entry per
 * uid, while openedPorts_ holds one per port. Uid 0 stands for every source, and a lookup that
 * finds nothing also yields 0.
 */
#include <algorithm>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEndpoints.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

using tw::midi::nameOf;
using tw::midi::sources;
using tw::midi::uidOf;

// ---- the receive path ------------------------------------------------------------------------

void TWMIDI::receive(const void* raw, MIDIUniqueID uid, TWMIDIPacketParser& parser, bool transform) {
    const auto* list = static_cast<const platform::MIDIPacketList*>(raw);
    std::shared_ptr<const std::vector<std::shared_ptr<TWMIDITransformer>>> chain;
    // The chain is fetched once for the whole packet list, so a transformer added meanwhile first
    // applies to the next list. Without transform the pointer stays null and is not read.
    if (transform) {
        std::lock_guard lock(listsMutex_);
        chain = transformers_;
    }
    const platform::MIDIPacket* packet = list->packet;
    // Packets vary in length, so the next one is found from the current packet by MIDIPacketNext
    // and not by array indexing.
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = platform::MIDIPacketNext(packet)) {
        if (!transform) {
            // The virtual input: each event is dispatched before the next is parsed, unfiltered.
            parser.parse(*packet, [&](TWMIDIEvent&& event) { handleMIDIMessage(event, uid); });
            continue;
        }
        // Transformers work on all events of a packet together: each takes over the previous one's
        // output, in the order they were added, and may return more or fewer events. With an empty
        // chain the events pass unchanged.
        auto events = parser.events(*packet);
        for (const auto& transformer : *chain) events = transformer->transform(std::move(events));
        // An event left with neither status nor command is dropped here, before it reaches a
        // listener.
        for (const auto& event : events)
            if (event.status() || event.command()) handleMIDIMessage(event, uid);
    }
}

void TWMIDI::handleMIDIMessage(const TWMIDIEvent& event, MIDIUniqueID fromInput) {
    std::shared_ptr<const std::vector<std::shared_ptr<TWMIDIListener>>> snapshot;
    {
        // The lock covers only the pointer copy. Listeners are called without it, so they can add
        // or remove listeners from inside a callback; the change shows from the next event on.
        std::lock_guard lock(listsMutex_);
        snapshot = listeners_;
    }
    if (snapshot->empty()) return;
    const auto& d = event.data;
    // Empty data gives status 0, which is outside the channel range and falls through to the
    // system command test or the log.
    const MIDIByte status = d.empty() ? 0 : d[0];
    const MIDIByte channel = status & 0x0F;
    const std::optional<MIDIUniqueID> port = fromInput;
    const MIDITimeStamp offset = event.offset;
    const bool systemCommand = event.command().has_value();
    for (const auto& listener : *snapshot) {
        // Channel messages carry the kind in the high four bits and the channel in the low four:
        // 0x93 is kind 0x9, note on, for channel 3.
        if (status >= 0x80 && status <= 0xEF) {
            // Program change (0xC0) and channel pressure (0xD0) have one data byte, the others
            // two. The size check keeps d[1] and d[2] in range, and a truncated event reaches no
            // listener.
            const std::size_t needed = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
            if (d.size() < needed) continue;
            switch (status >> 4) {
            case 0x8: listener->receivedMIDINoteOff(d[1], d[2], channel, port, offset); break;
            // A note on with velocity 0 is still reported as a note on; nothing here turns it into
            // a note off.
            case 0x9: listener->receivedMIDINoteOn(d[1], d[2], channel, port, offset); break;
            case 0xA: listener->receivedMIDIAftertouch(d[1], d[2], channel, port, offset); break;
            case 0xB: listener->receivedMIDIController(d[1], d[2], channel, port, offset); break;
            case 0xC: listener->receivedMIDIProgramChange(d[1], channel, port, offset); break;
            // This overload has no note number, because 0xD is pressure for the whole channel,
            // whereas 0xA above carries a note and its pressure.
            case 0xD: listener->receivedMIDIAftertouch(d[1], channel, port, offset); break;
            case 0xE: listener->receivedMIDIPitchWheel(*event.pitchbendAmount(), channel, port, offset); break;
            }
        } else if (systemCommand) {
            // System messages have no channel, so the listener gets the complete bytes, status
            // included.
            listener->receivedMIDISystemCommand(d, port, offset);
        } else {
            TWLog("No usable status detected in handleMIDIMessage", TWLogOptions{.log = &OSLog::midi()});
        }
    }
}

// ---- opening and closing --------------------------------------------------------------------

void TWMIDI::openInput(MIDIUniqueID uid) {
    const std::lock_guard lock(portsMutex_);
    // Opening an open uid again replaces its ports, so that each message arrives once.
    releaseInputPorts(uid);
    for (const platform::MIDIEndpointRef source : sources()) {
        // Uid 0 lets every source through; any other uid must match exactly. When none matches,
        // the loop opens nothing.
        if (uid != 0 && uidOf(source) != uid) continue;
        // Each source gets its own parser, so bytes from two devices never mix in one parse. The
        // callback's shared pointer keeps the parser alive as long as the callback exists, and
        // collecting_ is the counter behind isReceivingSysEx().
        auto parser = std::make_shared<TWMIDIPacketParser>(collecting_);
        platform::MIDIPortRef port = 0;
        const platform::MIDIStatus status = platform::MIDIInputPortCreateWithBlock(
            client, inputPortName, &port, [this, uid, parser](const platform::MIDIPacketList* list, void*) {
                receive(list, uid, *parser, true);
            });
        if (status != 0)
            TWLog("Error creating MIDI Input Port:", status, TWLogOptions{.log = &OSLog::general()});
        platform::MIDIPortConnectSource(port, source, nullptr);
        // With uid 0 and three sources, these two maps end up with a single entry under key 0, for
        // the last source, while openedPorts_ gains three records. Releasing therefore has to walk
        // openedPorts_.
        inputPorts[uid] = port;
        endpoints[uid] = source;
        openedPorts_.emplace_back(uid, port, source);
    }
}

void TWMIDI::releaseInputPorts(MIDIUniqueID uid) {
    const std::lock_guard lock(portsMutex_);
    // Leaving early also protects endpoints: a destination recorded there by openOutput under this
    // uid is not erased when no input was opened.
    if (!inputPorts.contains(uid)) return;
    // The predicate does the closing as a side effect, which works because erase_if applies it
    // exactly once to each record.
    std::erase_if(openedPorts_, [&](const OpenedPort& opened) {
        if (opened.uid != uid) return false;
        platform::MIDIPortDisconnectSource(opened.port, opened.source);
        platform::MIDIPortDispose(opened.port);
        return true;
    });
    inputPorts.erase(uid);
    endpoints.erase(uid);
}

void TWMIDI::openInput(const std::string& name) {
    const auto names = inputNames();
    const auto uids = inputUIDs();
    auto it = std::find(names.begin(), names.end(), name);
    const std::size_t index = static_cast<std::size_t>(it - names.begin());
    // Names and uids come from two separate walks over the sources, so the index is checked
    // against the second list as well.
    openInput(it != names.end() && index < uids.size() ? uids[index] : 0);
}

void TWMIDI::openInputAtIndex(std::size_t index) {
    // The range check matters because an index without a source would yield uid 0, and
    // openInput(0) opens everything.
    if (index < inputNames().size()) openInput(uidForInputAtIndex(index));
}

void TWMIDI::closeInput(MIDIUniqueID uid) {
    const std::lock_guard lock(portsMutex_);
    if (uid == 0 && inputPorts.contains(0)) {
        // Inputs opened with uid 0 are one port per source, recorded under key 0 together.
        TWLog("Closing MIDI Input 'every source'", TWLogOptions{.log = &OSLog::midi()});
        releaseInputPorts(0);
        return;
    }
    const std::optional<std::string> name = inputName(uid);
    if (!name) {
        TWLog("Trying to close midi input", uid, ", but no name was found", TWLogOptions{.log = &OSLog::midi()});
        return;
    }
    TWLog("Closing MIDI Input '" + *name + "'", TWLogOptions{.log = &OSLog::midi()});
    // The key is copied out first because the loop below erases from inputPorts. As map keys are
    // unique, there is at most one.
    std::vector<MIDIUniqueID> keys;
    for (const auto& entry : inputPorts)
        if (entry.first == uid) keys.push_back(entry.first);
    for (const MIDIUniqueID key : keys) {
        auto port = inputPorts.find(key);
        auto endpoint = endpoints.find(key);
        if (port == inputPorts.end() || endpoint == endpoints.end()) continue;
        // Copied by value, since erasing the map entry invalidates the iterator and the port must
        // still be disposed of afterwards.
        const platform::MIDIPortRef portRef = port->second;
        platform::MIDIStatus status = platform::MIDIPortDisconnectSource(portRef, endpoint->second);
        if (status == 0) {
            endpoints.erase(endpoint);
            inputPorts.erase(port);
            TWLog("Disconnected " + *name + " and removed it from endpoints and input ports",
                  TWLogOptions{.log = &OSLog::midi()});
        } else {
            TWLog("Error disconnecting MIDI port:", status, TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
        }
        status = platform::MIDIPortDispose(portRef);
        // Forgetting the record keeps a later releaseInputPorts from disposing of the same port
        // again.
        std::erase_if(openedPorts_, [&](const OpenedPort& opened) { return opened.port == portRef; });
        if (status == 0) {
            TWLog("Disposed " + *name, TWLogOptions{.log = &OSLog::midi()});
        } else {
            TWLog("Error displosing  MIDI port:", status, TWLogOptions{.log = &OSLog::midi(), .type = OSLogType::Error});
        }
    }
}

void TWMIDI::closeInput(const std::string& name) {
    const auto names = inputNames();
    const auto uids = inputUIDs();
    auto it = std::find(names.begin(), names.end(), name);
    const std::size_t index = static_cast<std::size_t>(it - names.begin());
    closeInput(it != names.end() && index < uids.size() ? uids[index] : 0);
}

void TWMIDI::closeInputAtIndex(std::size_t index) { closeInput(uidForInputAtIndex(index)); }

// This also closes what openInput(name) opened for an unmatched name, as that is recorded under
// key 0 too.
void TWMIDI::closeInput() { closeInput(MIDIUniqueID{0}); }

void TWMIDI::closeAllInputs() {
    TWLog("Closing All Inputs", TWLogOptions{.log = &OSLog::midi()});
    for (const MIDIUniqueID uid : inputUIDs()) closeInput(uid);
}

std::vector<TWMIDI::MIDIUniqueID> TWMIDI::inputUIDs() const {
    std::vector<MIDIUniqueID> uids;
    for (const auto source : sources()) uids.push_back(uidOf(source));
    return uids;
}

std::vector<std::string> TWMIDI::inputNames() const {
    std::vector<std::string> names;
    for (const auto source : sources()) names.push_back(nameOf(source));
    return names;
}

std::optional<std::string> TWMIDI::inputName(MIDIUniqueID uid) const {
    for (const auto source : sources())
        if (uidOf(source) == uid) return nameOf(source);
    return std::nullopt;
}

TWMIDI::MIDIUniqueID TWMIDI::uidForInputAtIndex(std::size_t index) const {
    const auto source = platform::MIDIGetSource(index);
    return source == 0 ? 0 : uidOf(source);
}
