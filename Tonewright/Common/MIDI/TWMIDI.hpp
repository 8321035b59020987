#pragma once
// The framework's MIDI object: the MIDI client, input ports on sources, the output port, a
// virtual destination and source, the endpoints opened, and the listeners and transformers
// that incoming MIDI goes to. The process uses one shared instance, TWManager::midi(), made on
// first use and kept until the process ends.
//
// Receiving: every packet of an input is parsed by that input's own parser, passed through the
// transformers and dispatched to the listeners by status, on the MIDI services' receive thread.
// The listener and transformer lists may change on any thread while MIDI flows: each packet is
// dispatched to a snapshot of the lists taken when it arrives.
//
// Opening, closing and sending run on the caller's thread. The port and endpoint tables are kept
// under one lock, so inputs may be opened and closed on several threads at once (the screens
// open a source while a setup change opens new ones on the notification thread). Nothing here
// throws; failures are logged on the "midi" log.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/EndpointInfo.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

class TWMIDIPacketParser;

class TWMIDI {
public:
    using MIDIClientRef = std::uint32_t;
    using MIDIPortRef = std::uint32_t;
    using MIDIEndpointRef = std::uint32_t;
    using MIDIUniqueID = std::int32_t;

    /// Logs "Initializing MIDI" and creates the client; when that fails, logs and keeps client 0.
    TWMIDI();
    /// Disposes of the client with its ports and virtual endpoints, so that no callback reaches
    /// a destroyed object. (The shared instance is never destroyed.)
    ~TWMIDI();
    TWMIDI(const TWMIDI&) = delete;
    TWMIDI& operator=(const TWMIDI&) = delete;

    MIDIClientRef client = 0;
    const std::string clientName = "MIDI Client";
    std::map<MIDIUniqueID, MIDIPortRef> inputPorts;
    MIDIEndpointRef virtualInput = 0;
    const std::string inputPortName = "MIDI In Port";
    MIDIPortRef outputPort = 0;
    MIDIEndpointRef virtualOutput = 0;
    const std::string outputPortName = "MIDI Out Port";
    std::map<MIDIUniqueID, MIDIEndpointRef> endpoints;

    // ---- endpoints ----------------------------------------------------------------------------

    std::vector<EndpointInfo> inputInfos() const;
    std::vector<EndpointInfo> destinationInfos() const;

    // ---- listeners and transformers ----------------------------------------------------------

    void addListener(std::shared_ptr<TWMIDIListener> listener);
    /// Removes every entry that is the same object, keeping the others' order.
    void removeListener(const TWMIDIListener& listener);
    void clearListeners();
    std::vector<std::shared_ptr<TWMIDIListener>> listeners() const;

    void addTransformer(std::shared_ptr<TWMIDITransformer> transformer);
    void removeTransformer(const TWMIDITransformer& transformer);
    void clearTransformers();
    std::vector<std::shared_ptr<TWMIDITransformer>> transformers() const;

    /// Whether one of this object's inputs is collecting a system-exclusive message.
    bool isReceivingSysEx() const;

    // ---- input ------------------------------------------------------------------------------

    /// Opens the source with that uid; 0 opens every source.
    void openInput(MIDIUniqueID uid);
    /// The first source of that name; every source when none has it.
    void openInput(const std::string& name);
    /// The source at that index, when there is one.
    void openInputAtIndex(std::size_t index);
    void closeInput(MIDIUniqueID uid);
    void closeInput(const std::string& name);
    void closeInputAtIndex(std::size_t index);
    /// closeInput(0): closes the inputs opened with uid 0.
    void closeInput();
    void closeAllInputs();

    std::vector<MIDIUniqueID> inputUIDs() const;
    std::vector<std::string> inputNames() const;
    std::optional<std::string> inputName(MIDIUniqueID uid) const;
    MIDIUniqueID uidForInputAtIndex(std::size_t index) const;

    /// Calls the listener operation that matches the event's status on every listener.
    void handleMIDIMessage(const TWMIDIEvent& event, MIDIUniqueID fromInput);

    // ---- output -----------------------------------------------------------------------------

    void openOutput(MIDIUniqueID uid);
    void openOutput(const std::string& name);
    /// Every destination.
    void openOutput();
    void openOutputAtIndex(std::size_t index);
    void closeOutput(MIDIUniqueID uid);
    void closeOutput(const std::string& name);
    void closeOutputAtIndex(std::size_t index);

    std::vector<MIDIUniqueID> destinationUIDs() const;
    std::vector<std::string> destinationNames() const;
    /// "Unknown" when no destination has the uid.
    std::string destinationName(MIDIUniqueID uid) const;
    MIDIUniqueID uidForDestinationAtIndex(std::size_t index) const;

    /// Empties `endpoints` (sources included) without closing anything.
    void clearEndpoints();

    /// One packet to every recorded endpoint and to the virtual source.
    void sendMessage(const std::vector<MIDIByte>& data, MIDITimeStamp offset = 0);
    /// The same through a fixed buffer with room for 258 bytes.
    void sendMessageWithTime(const std::vector<MIDIByte>& data, MIDITimeStamp time);
    void sendEvent(const TWMIDIEvent& event);
    void sendNoteOnMessage(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel = 0);
    void sendNoteOffMessage(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel = 0);
    void sendControllerMessage(MIDIByte control, MIDIByte value, MIDIByte channel = 0);
    /// value & 0x7F, (value >> 7) & 0x7F.
    void sendPitchBendMessage(MIDIWord value, MIDIByte channel = 0);
    void sendNoteOnMessageWithTime(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp time);
    void sendNoteOffMessageWithTime(MIDIByte noteNumber, MIDIByte velocity, MIDIByte channel, MIDITimeStamp time);

    // ---- virtual endpoints --------------------------------------------------------------------

    static constexpr MIDIUniqueID kVirtualInputUID = 2000000;
    static constexpr MIDIUniqueID kVirtualOutputUID = 2000001;

    /// A virtual destination (uid 2000000) and source (uid 2000001) named `name` or clientName;
    /// the uid argument has no effect.
    void createVirtualPorts(MIDIUniqueID uid = 0, std::optional<std::string> name = std::nullopt);
    void destroyVirtualPorts();
    void createVirtualInputPort(MIDIUniqueID uid = kVirtualInputUID, std::optional<std::string> name = std::nullopt);
    void createVirtualOutputPort(MIDIUniqueID uid = kVirtualOutputUID, std::optional<std::string> name = std::nullopt);
    /// True when an endpoint existed and was disposed of.
    bool destroyVirtualInputPort();
    bool destroyVirtualOutputPort();

private:
    struct OpenedPort {
        MIDIUniqueID uid;
        MIDIPortRef port;
        MIDIEndpointRef source;
    };
    /// Disconnects and disposes of every port opened under the uid and forgets the key.
    void releaseInputPorts(MIDIUniqueID uid);
    void notify(const void* message);
    void receive(const void* packetList, MIDIUniqueID uid, TWMIDIPacketParser& parser, bool transform);
    void send(const void* packetList);

    std::vector<OpenedPort> openedPorts_; // every port opened, also the ones under key 0
    // Guards inputPorts, endpoints, openedPorts_ and outputPort; recursive, as opening by name
    // opens by uid and opening a uid releases its old ports.
    mutable std::recursive_mutex portsMutex_;
    std::shared_ptr<std::atomic<int>> collecting_ = std::make_shared<std::atomic<int>>(0);
    mutable std::mutex listsMutex_; // guards the pointers only; snapshots are immutable
    std::shared_ptr<const std::vector<std::shared_ptr<TWMIDIListener>>> listeners_;
    std::shared_ptr<const std::vector<std::shared_ptr<TWMIDITransformer>>> transformers_;
};
