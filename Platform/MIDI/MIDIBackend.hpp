#pragma once
// The interface between the MIDI services and a system back end (internal to Platform/MIDI).
//
// A back end reports the system's sources and destinations (other programs' ports and
// hardware), carries bytes from connected sources and to destinations, and publishes this
// process's virtual endpoints to other programs. The services keep everything else: objects,
// references, clients, ports, properties, notifications.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"

namespace platform::midi {

/// A source or destination of the system, as a back end sees it.
struct SystemEndpoint {
    std::string key; ///< stable within the back end, e.g. the full port name
    bool isSource = false;
    std::string name;
    std::string displayName;
    std::string model;
    std::string manufacturer;
    std::string driverOwner;
    MIDIUniqueID uniqueID = 0;
};

/// Implemented by the services. May be called from any thread of the back end except a
/// real-time one.
class BackendSink {
public:
    virtual ~BackendSink() = default;
    virtual void endpointAdded(const SystemEndpoint& endpoint) = 0;
    virtual void endpointRemoved(const std::string& key) = 0;
    /// Bytes from a connected system source (`key`) or for a published virtual destination
    /// (`virtualID`, key empty). `time` is host time, never 0. Runs the read blocks inline.
    virtual void received(const std::string& key, std::uint64_t virtualID, MIDITimeStamp time,
                          const std::uint8_t* bytes, std::size_t length) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual MIDIBackendKind kind() const = 0;
    /// Starts delivering; reports the present endpoints through the sink before it returns.
    virtual bool start(BackendSink& sink) = 0;
    /// Stops every thread; no sink call happens afterwards.
    virtual void stop() = 0;

    /// The services call these when the first input port connects a source and when the last
    /// one disconnects it.
    virtual MIDIStatus connectSource(const std::string& key) = 0;
    virtual void disconnectSource(const std::string& key) = 0;
    /// One message or a run of messages, at `time` (0: now).
    virtual MIDIStatus send(const std::string& key, MIDITimeStamp time, const std::uint8_t* bytes,
                            std::size_t length) = 0;
    /// Readies the route to a destination before anything is sent, so that the first message
    /// is not held up while it is made; returns once the route carries messages (bounded).
    virtual MIDIStatus prepare(const std::string& /*key*/) { return 0; }

    /// This process's virtual endpoints, seen by other programs under `name`.
    virtual void publish(std::uint64_t virtualID, bool isSource, const std::string& name) = 0;
    virtual void unpublish(std::uint64_t virtualID) = 0;
    /// Bytes that a published virtual source emits.
    virtual void emit(std::uint64_t virtualID, MIDITimeStamp time, const std::uint8_t* bytes, std::size_t length) = 0;
    /// Waits until the back end's queued deliveries have reached the sink.
    virtual void flush() {}
};

std::unique_ptr<Backend> makeInProcessBackend();
/// Null when no JACK server answers.
std::unique_ptr<Backend> makeJackBackend();
/// Null when the sequencer cannot be opened.
std::unique_ptr<Backend> makeAlsaBackend();

/// A stable uid for a system endpoint: a hash of the back end's name and the key, never 0.
MIDIUniqueID stableUniqueID(const std::string& backendName, const std::string& key);

} // namespace platform::midi
