/*
 * Keeps one table of clients, ports and endpoints behind the MIDI calls and routes packets between
 * this process and a replaceable back end. The calls reach the single Services object, which
 * starts a back end on first use. Packets for virtual destinations, from virtual sources and from
 * the back end are re-cut and run on one serial queue, while packets for system destinations go to
 * the back end on the caller's thread. Blocks are copied under mutex_ and run without it; an
 * object's Gate then decides whether a queued block may still run.
 */
#include "Platform/MIDI/MIDIServices.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/MIDI/MIDIBackend.hpp"

namespace platform {

// ---- packet lists ---------------------------------------------------------------------------

const MIDIPacket* MIDIPacketNext(const MIDIPacket* packet) {
    // The next packet starts where the data ends, rounded up to a multiple of 4: an end at address
    // 1003 gives 1004, and 1004 stays 1004. The length field must be set before the successor is
    // located. No bound is checked, so loops have to count with numPackets.
    const auto end = reinterpret_cast<std::uintptr_t>(packet->data) + packet->length;
    return reinterpret_cast<const MIDIPacket*>((end + 3) & ~std::uintptr_t(3));
}

MIDIPacket* MIDIPacketNext(MIDIPacket* packet) {
    return const_cast<MIDIPacket*>(MIDIPacketNext(static_cast<const MIDIPacket*>(packet)));
}

// Empties the list by resetting the count alone; the buffer is not cleared. The returned slot is
// what the first MIDIPacketListAdd takes as `current`.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list) {
    list->numPackets = 0;
    return list->packet;
}

// Appends by writing at `current`, which must be the packet returned by the previous call, since
// the end of the list is found from it. Null means that nothing was written: each bound is checked
// before the first store, so the list stays valid as it was.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, std::size_t listSize, MIDIPacket* current, MIDITimeStamp time,
                              std::size_t length, const std::uint8_t* data) {
    if (!list || !current || (length > 0 && !data)) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(list);
    const auto limit = base + listSize;
    constexpr std::size_t kHeader = offsetof(MIDIPacket, data);
    // Extend the current packet when the stamps match and neither side is system exclusive.
    if (list->numPackets > 0 && current->timeStamp == time && length > 0 && data[0] != 0xF0 &&
        current->length > 0 && current->data[0] != 0xF0 && current->length + length <= 0xFFFF) {
        // The bytes join the current packet, so numPackets stays the same. With 90 3C 40 already
        // stamped 1000, adding 80 3C 00 at 1000 gives one packet of six bytes; at 1001 it would
        // start a second packet.
        const auto end = reinterpret_cast<std::uintptr_t>(current->data) + current->length + length;
        if (end > limit) return nullptr;
        std::memcpy(current->data + current->length, data, length);
        current->length = static_cast<std::uint16_t>(current->length + length);
        return current;
    }
    // The packet's length field has 16 bits, so 65535 bytes is the most one packet can hold.
    if (length > 0xFFFF) return nullptr;
    // In an empty list there is no packet whose length could be read yet, so the first one goes to
    // the fixed start and `current` is not followed.
    MIDIPacket* next = list->numPackets == 0 ? list->packet : MIDIPacketNext(current);
    if (reinterpret_cast<std::uintptr_t>(next) + kHeader + length > limit) return nullptr;
    next->timeStamp = time;
    next->length = static_cast<std::uint16_t>(length);
    if (length > 0) std::memcpy(next->data, data, length);
    ++list->numPackets;
    return next;
}

namespace {

const Log& midiLog() {
    static const Log log(TW_DOMAIN_PREFIX, "midi-services");
    return log;
}

// ---- blocks that must not run after their object is disposed ---------------------------------

class Gate {
public:
    bool enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ++active_;
        // Remembered per thread, once for each nested entry, so that close() can tell the caller's
        // own calls from those of other threads.
        inside().push_back(this);
        return true;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        auto& list = inside();
        // Removes a single entry, because a thread that entered the same gate twice has two of
        // them.
        list.erase(std::find(list.begin(), list.end(), this));
        --active_;
        idle_.notify_all();
    }
    /// No call enters afterwards; waits for running calls except the caller's own.
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        const auto& list = inside();
        // A block may dispose its own object, and waiting for itself would never end. With one
        // running call that is the caller's own, active_ is 1 and own is 1, so close() returns at
        // once; with a second call on another thread, active_ is 2 and it waits until that one
        // leaves.
        const int own = static_cast<int>(std::count(list.begin(), list.end(), this));
        idle_.wait(lock, [&] { return active_ <= own; });
    }

private:
    static std::vector<const Gate*>& inside() {
        thread_local std::vector<const Gate*> list;
        return list;
    }
    std::mutex mutex_;
    std::condition_variable idle_;
    int active_ = 0;
    bool closed_ = false;
};

enum class Kind { Client, InputPort, OutputPort, Endpoint };

// One record for all four kinds, told apart by `kind`; fields that do not belong to a kind keep
// their defaults. System endpoints and clients have owner 0, which no reference equals, so
// disposing a client never sweeps them up.
struct Object {
    Kind kind;
    MIDIObjectRef ref = 0;
    MIDIClientRef owner = 0;
    std::string name;
    // clients
    MIDINotifyBlock notify;
    // input ports and virtual destinations
    MIDIReadBlock read;
    // Shared with queued deliveries, which may outlive the object's place in the table and still
    // need to find the gate closed.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::map<MIDIEndpointRef, void*> sources; // input ports: connected sources
    // endpoints
    bool isSource = false;
    bool isVirtual = false;
    // Whether a virtual endpoint should be visible to other programs. It is kept even while no
    // back end is installed, and switchTo publishes the endpoints that have it set on the new one.
    bool published = false;
    std::string key; // system endpoints
    // A property lives in one of the two maps according to its type, which lets the getters answer
    // "wrong type" when the name is found in the other map. The transparent comparison allows
    // lookups by C string without building a std::string.
    std::map<std::string, std::string, std::less<>> strings;
    std::map<std::string, std::int32_t, std::less<>> integers;
};

using ObjectPtr = std::shared_ptr<Object>;

// All that is needed to run a read block without the object table: copies of the gate and block,
// plus the refCon given when the source was connected (null for virtual destinations).
struct Delivery {
    std::shared_ptr<Gate> gate;
    MIDIReadBlock read;
    void* refCon = nullptr;
};

/// Where the packet that starts at `start` ends: at most 256 bytes on, and never inside a
/// channel or system message (a message straddling the limit starts the next packet); a
/// system-exclusive message, or a run of bytes without a status, is cut anywhere.
std::size_t packetEnd(const std::uint8_t* bytes, std::size_t start, std::size_t length) {
    const std::size_t limit = std::min<std::size_t>(length, start + 256);
    // Bytes from 0x80 up are status bytes, so a cut right before one splits no message.
    if (limit == length || bytes[limit] >= 0x80) return limit;
    // Walks back to the status of the message that straddles the limit. With start 0, length 300,
    // a 0x90 at 255 and its data at 256 and 257, the result is 255 and the next packet begins with
    // the 0x90. A status found at `start` itself cannot be moved to a later packet, so the cut
    // falls at the limit; the result is thus always beyond `start` and makeList's loop advances.
    std::size_t status = limit - 1;
    while (status > start && bytes[status] < 0x80) --status;
    if (status > start && bytes[status] >= 0x80 && bytes[status] != 0xF0) return status;
    return limit;
}

/// Packets of at most 256 bytes, stamped `time` (never 0).
std::vector<std::uint8_t> makeList(MIDITimeStamp time, const std::uint8_t* bytes, std::size_t length) {
    // Resolved once, before cutting, so that the pieces of one input share one stamp. The lower
    // bound of 1 keeps 0 free for its meaning of "now".
    if (time == 0) time = std::max<MIDITimeStamp>(HostTime::now(), 1);
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    for (std::size_t start = 0; start < length;) {
        const std::size_t end = packetEnd(bytes, start, length);
        cuts.emplace_back(start, end);
        start = end;
    }
    // Empty input still yields a list with one empty packet, so a read block is called for it as
    // well.
    if (cuts.empty()) cuts.emplace_back(0, 0);
    // Reserves 4 bytes ahead of the packets and, for each cut, a whole MIDIPacket plus 4 bytes,
    // which cover the up to 3 bytes of rounding in MIDIPacketNext.
    std::vector<std::uint8_t> buffer(4 + cuts.size() * (sizeof(MIDIPacket) + 4));
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    MIDIPacket* packet = MIDIPacketListInit(list);
    for (const auto& [start, end] : cuts) {
        // A new packet each time: chunks of one message are never merged back.
        MIDIPacket* next = list->numPackets == 0 ? list->packet : MIDIPacketNext(packet);
        next->timeStamp = time;
        next->length = static_cast<std::uint16_t>(end - start);
        if (end > start) std::memcpy(next->data, bytes + start, end - start);
        ++list->numPackets;
        packet = next;
    }
    return buffer;
}

void runDeliveries(const std::vector<Delivery>& deliveries, const MIDIPacketList* list) {
    for (const auto& delivery : deliveries) {
        // An object disposed after the delivery was queued has closed its gate, so its block is
        // skipped while the others still run.
        if (!delivery.gate->enter()) continue;
        delivery.read(list, delivery.refCon);
        delivery.gate->leave();
    }
}

MIDIBackendKind kindFromEnvironment() {
    const char* value = std::getenv("KX_MIDI_BACKEND");
    const std::string_view text = value ? value : "auto";
    if (text == "inprocess") return MIDIBackendKind::InProcess;
    if (text == "jack") return MIDIBackendKind::Jack;
    if (text == "alsa") return MIDIBackendKind::Alsa;
    // ensureBackend handles "auto" and the empty text before calling this, so what gets here from
    // there is a value not recognised above, which is then tried as JACK.
    return MIDIBackendKind::Jack; // auto: tried in order below
}

// Owns the object table and the current back end. Methods ending in Locked expect mutex_ to be
// held by the caller. The others take it themselves, and as it is not recursive they must be
// called without it.
class Services final : public midi::BackendSink {
public:
    static Services& shared() {
        // Allocated and never deleted, so back-end threads and queued blocks can still use it
        // while static objects are being destroyed at exit.
        static Services* const instance = new Services(); // lives until the process ends
        return *instance;
    }

    // ---- objects ------------------------------------------------------------------------

    MIDIStatus createClient(const std::string& name, MIDIClientRef* out, MIDINotifyBlock notify) {
        if (!out) return kMIDIParamErr;
        auto object = std::make_shared<Object>(Object{.kind = Kind::Client, .name = name});
        object->notify = std::move(notify);
        std::lock_guard lock(mutex_);
        *out = insertLocked(object);
        return 0;
    }

    // Disposes the client's ports and virtual endpoints first, then the client. The references are
    // collected under the lock but disposed of outside it, because those methods lock mutex_ and
    // controlMutex_ themselves.
    MIDIStatus disposeClient(MIDIClientRef client) {
        std::vector<MIDIObjectRef> owned;
        ObjectPtr object;
        {
            std::lock_guard lock(mutex_);
            object = findLocked(client, Kind::Client);
            if (!object) return kMIDIInvalidClient;
            for (const auto& [ref, other] : objects_)
                if (other->owner == client) owned.push_back(ref);
        }
        for (MIDIObjectRef ref : owned) {
            // The table does not say up front which call fits; disposePort refuses anything that
            // is not a port, and the reference is then disposed of as an endpoint.
            if (disposePort(ref) == kMIDIInvalidPort) disposeEndpoint(ref);
        }
        {
            std::lock_guard lock(mutex_);
            objects_.erase(client);
        }
        // Waits for a notify block running on another thread, with no lock held since that block
        // may call back into the services. Notifications still queued for this client are skipped
        // from here on.
        object->gate->close();
        return 0;
    }

    MIDIStatus createInputPort(MIDIClientRef client, const std::string& name, MIDIPortRef* out, MIDIReadBlock read) {
        if (!out || !read) return kMIDIParamErr;
        std::lock_guard lock(mutex_);
        if (!findLocked(client, Kind::Client)) return kMIDIInvalidClient;
        auto object = std::make_shared<Object>(Object{.kind = Kind::InputPort, .owner = client, .name = name});
        object->read = std::move(read);
        *out = insertLocked(object);
        return 0;
    }

    MIDIStatus createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef* out) {
        if (!out) return kMIDIParamErr;
        std::lock_guard lock(mutex_);
        if (!findLocked(client, Kind::Client)) return kMIDIInvalidClient;
        *out = insertLocked(std::make_shared<Object>(Object{.kind = Kind::OutputPort, .owner = client, .name = name}));
        return 0;
    }

    MIDIStatus connect(MIDIPortRef port, MIDIEndpointRef source, void* refCon) {
        // Held across both the count and the back-end call. Otherwise a disconnect on another
        // thread could slip in between, and the back end's connection would no longer match the
        // ports' records.
        std::lock_guard control(controlMutex_);
        std::string key;
        std::shared_ptr<midi::Backend> backend;
        {
            std::lock_guard lock(mutex_);
            auto portObject = findLocked(port, Kind::InputPort);
            if (!portObject) return kMIDIInvalidPort;
            auto endpoint = findLocked(source, Kind::Endpoint);
            if (!endpoint) return kMIDIUnknownEndpoint;
            if (!endpoint->isSource) return kMIDIWrongEndpointType;
            // The back end is told just once per system source. If ports A and B connect the same
            // source, A's call finds a count of 0 and reaches the back end, while B's finds 1 and
            // is merely recorded. Connecting A again replaces its refCon and nothing else.
            if (!endpoint->isVirtual && !portObject->sources.contains(source) && connectionCountLocked(source) == 0) {
                key = endpoint->key;
                backend = backend_;
            }
            // Recorded before the back end connects, so bytes that arrive while connectSource is
            // still running already find this port.
            portObject->sources[source] = refCon;
        }
        if (backend) {
            if (const MIDIStatus status = backend->connectSource(key); status != 0) {
                std::lock_guard lock(mutex_);
                // Undoes the record when the back end refuses, so that a later attempt counts as
                // the first again. The port is looked up anew because mutex_ was released in
                // between and it may be gone.
                if (auto portObject = findLocked(port, Kind::InputPort)) portObject->sources.erase(source);
                return status;
            }
        }
        return 0;
    }

    MIDIStatus disconnect(MIDIPortRef port, MIDIEndpointRef source) {
        std::lock_guard control(controlMutex_);
        std::string key;
        std::shared_ptr<midi::Backend> backend;
        {
            std::lock_guard lock(mutex_);
            auto portObject = findLocked(port, Kind::InputPort);
            if (!portObject) return kMIDIInvalidPort;
            if (!portObject->sources.erase(source)) return kMIDINoConnection;
            auto endpoint = findLocked(source, Kind::Endpoint);
            // Counted after the erase, so 0 means this port was the last one listening. Virtual
            // sources are routed within the services and need no back-end call.
            if (endpoint && !endpoint->isVirtual && connectionCountLocked(source) == 0) {
                key = endpoint->key;
                backend = backend_;
            }
        }
        if (backend) backend->disconnectSource(key);
        return 0;
    }

    MIDIStatus disposePort(MIDIPortRef port) {
        ObjectPtr object;
        {
            std::lock_guard lock(mutex_);
            object = findLocked(port, Kind::InputPort);
            if (!object) object = findLocked(port, Kind::OutputPort);
            if (!object) return kMIDIInvalidPort;
        }
        if (object->kind == Kind::InputPort) {
            // Copied first, because disconnect() erases from the map being walked and takes both
            // mutexes itself. Going through it also lets the back end drop sources that no other
            // port uses.
            std::vector<MIDIEndpointRef> sources;
            {
                std::lock_guard lock(mutex_);
                for (const auto& entry : object->sources) sources.push_back(entry.first);
            }
            for (MIDIEndpointRef source : sources) disconnect(port, source);
        }
        {
            std::lock_guard lock(mutex_);
            objects_.erase(port);
        }
        // Called without any lock: a read block still running on the queue may call into the
        // services, and waiting for it while holding a lock it needs would deadlock.
        object->gate->close();
        return 0;
    }

    MIDIStatus createVirtual(MIDIClientRef client, const std::string& name, bool isSource, MIDIEndpointRef* out,
                             MIDIReadBlock read) {
        // A destination needs a read block, as send() later tells a virtual destination from a
        // system one by whether the delivery has one.
        if (!out || (!isSource && !read)) return kMIDIParamErr;
        std::lock_guard control(controlMutex_);
        ObjectPtr object;
        std::shared_ptr<midi::Backend> backend;
        {
            std::lock_guard lock(mutex_);
            if (!findLocked(client, Kind::Client)) return kMIDIInvalidClient;
            object = std::make_shared<Object>(Object{.kind = Kind::Endpoint, .owner = client, .name = name});
            object->isSource = isSource;
            object->isVirtual = true;
            object->read = std::move(read);
            object->strings[kMIDIPropertyName] = name;
            object->strings[kMIDIPropertyDisplayName] = name;
            object->integers[kMIDIPropertyPrivate] = 0;
            *out = insertLocked(object);
            // Done after insertion because the identifier is derived from the new reference; the
            // search leaves this object itself out.
            object->integers[kMIDIPropertyUniqueID] = freshUniqueIDLocked(*out);
            (isSource ? sources_ : destinations_).push_back(*out);
            object->published = true;
            backend = backend_;
        }
        // The reference doubles as the back end's virtualID, which is how the sink's received()
        // finds the destination again. The call is made outside mutex_, since a back end may
        // report to the sink, which locks it.
        if (backend) backend->publish(object->ref, isSource, name);
        notifyAddedOrRemoved(kMIDIMsgObjectAdded, object->ref, isSource);
        return 0;
    }

    MIDIStatus disposeEndpoint(MIDIEndpointRef endpoint) {
        std::unique_lock control(controlMutex_);
        ObjectPtr object;
        std::shared_ptr<midi::Backend> backend;
        {
            std::lock_guard lock(mutex_);
            object = findLocked(endpoint, Kind::Endpoint);
            // System endpoints are refused as unknown: they leave the table through
            // endpointRemoved.
            if (!object || !object->isVirtual) return kMIDIUnknownEndpoint;
            objects_.erase(endpoint);
            removeFromListsLocked(endpoint);
            if (object->published) backend = backend_;
        }
        if (backend) backend->unpublish(endpoint);
        // Released before the wait below. A read block that is still running may call connect or
        // setInteger, which need controlMutex_, and would otherwise never finish.
        control.unlock();
        object->gate->close();
        notifyAddedOrRemoved(kMIDIMsgObjectRemoved, endpoint, object->isSource);
        return 0;
    }

    std::vector<MIDIEndpointRef> list(bool sources) {
        std::lock_guard lock(mutex_);
        std::vector<MIDIEndpointRef> result;
        for (MIDIEndpointRef ref : sources ? sources_ : destinations_) {
            auto object = findLocked(ref, Kind::Endpoint);
            if (!object) continue;
            const auto hidden = object->integers.find(kMIDIPropertyPrivate);
            // Virtual endpoints with a nonzero private property are left out here too, so counts
            // and indexes skip them. Their references keep working in the other calls.
            if (!(object->isVirtual && hidden != object->integers.end() && hidden->second != 0)) result.push_back(ref);
        }
        return result;
    }

    MIDIStatus getString(MIDIObjectRef ref, const char* property, std::string* out) {
        if (!property || !out) return kMIDIParamErr;
        std::lock_guard lock(mutex_);
        auto it = objects_.find(ref);
        if (it == objects_.end()) return kMIDIObjectNotFound;
        const Object& object = *it->second;
        if (object.kind != Kind::Endpoint) {
            // Clients and ports have a name and no other property.
            if (std::string_view(property) != kMIDIPropertyName) return kMIDIUnknownProperty;
            *out = object.name;
            return 0;
        }
        auto value = object.strings.find(property);
        if (value == object.strings.end()) {
            return object.integers.contains(property) ? kMIDIWrongPropertyType : kMIDIUnknownProperty;
        }
        *out = value->second;
        return 0;
    }

    MIDIStatus getInteger(MIDIObjectRef ref, const char* property, std::int32_t* out) {
        if (!property || !out) return kMIDIParamErr;
        std::lock_guard lock(mutex_);
        auto object = findLocked(ref, Kind::Endpoint);
        // Separates a reference that exists but is no endpoint, which has no integer properties,
        // from one that is not in the table.
        if (!object) return objects_.contains(ref) ? kMIDIUnknownProperty : kMIDIObjectNotFound;
        auto value = object->integers.find(property);
        if (value == object->integers.end())
            return object->strings.contains(property) ? kMIDIWrongPropertyType : kMIDIUnknownProperty;
        *out = value->second;
        return 0;
    }

    MIDIStatus setInteger(MIDIObjectRef ref, const char* property, std::int32_t value) {
        if (!property) return kMIDIParamErr;
        std::lock_guard control(controlMutex_);
        ObjectPtr object;
        std::shared_ptr<midi::Backend> backend;
        bool publish = false;
        bool unpublish = false;
        {
            std::lock_guard lock(mutex_);
            object = findLocked(ref, Kind::Endpoint);
            if (!object) return objects_.contains(ref) ? kMIDIUnknownProperty : kMIDIObjectNotFound;
            if (!object->isVirtual) return kMIDIWrongEndpointType; // the system's endpoints are read-only
            if (object->strings.contains(property)) return kMIDIWrongPropertyType;
            const std::string_view name(property);
            // An identifier in use by another endpoint, system or virtual, is refused before
            // anything is stored. Setting an endpoint's own current value again passes.
            if (name == kMIDIPropertyUniqueID) {
                for (const auto& [otherRef, other] : objects_)
                    if (otherRef != ref && other->kind == Kind::Endpoint && uniqueIDLocked(*other) == value)
                        return kMIDIIDNotUnique;
            }
            object->integers[std::string(name)] = value;
            if (name == kMIDIPropertyPrivate) {
                // Private endpoints are hidden from other programs.
                publish = value == 0 && !object->published;
                // The back end hears about changes of state, not about repeated values. On a
                // published endpoint, 1 unpublishes it, a second 1 does nothing there, and 0
                // publishes it again. The property notification is sent in each case.
                unpublish = value != 0 && object->published;
                object->published = value == 0;
                backend = backend_;
            }
        }
        if (backend && publish) backend->publish(ref, object->isSource, object->name);
        if (backend && unpublish) backend->unpublish(ref);
        notifyPropertyChanged(ref, object->isSource, property);
        return 0;
    }

    // ---- sending --------------------------------------------------------------------------

    MIDIStatus send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list) {
        if (!list) return kMIDIParamErr;
        std::string key;
        std::shared_ptr<midi::Backend> backend;
        Delivery delivery;
        {
            std::lock_guard lock(mutex_);
            if (!findLocked(port, Kind::OutputPort)) return kMIDIInvalidPort;
            auto endpoint = findLocked(destination, Kind::Endpoint);
            if (!endpoint) return kMIDIUnknownEndpoint;
            if (endpoint->isSource) return kMIDIWrongEndpointType;
            if (endpoint->isVirtual) {
                delivery = {endpoint->gate, endpoint->read, nullptr};
            } else {
                key = endpoint->key;
                backend = backend_;
                if (!backend) return kMIDIMessageSendErr;
            }
        }
        // An empty list carries nothing to send and serves as a request to ready the route to a
        // system destination. For a virtual one there is nothing to prepare.
        if (list->numPackets == 0) return delivery.read ? 0 : backend->prepare(key);
        if (delivery.read) {
            deliverLater({delivery}, list);
            return 0;
        }
        MIDIStatus result = 0;
        const MIDIPacket* packet = list->packet;
        for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet)) {
            const MIDIStatus status = backend->send(key, packet->timeStamp, packet->data, packet->length);
            // A failed packet does not stop the rest, and the first error is the one reported:
            // statuses 0, -5, 0, -7 return -5.
            if (status != 0 && result == 0) result = status;
        }
        return result;
    }

    // Sends a virtual source's packets two ways: through the queue to this process's connected
    // ports, and through the back end to other programs. Making the source private ends the second
    // way and leaves the first.
    MIDIStatus received(MIDIEndpointRef source, const MIDIPacketList* list) {
        if (!list) return kMIDIParamErr;
        std::vector<Delivery> deliveries;
        std::shared_ptr<midi::Backend> backend;
        {
            std::lock_guard lock(mutex_);
            auto endpoint = findLocked(source, Kind::Endpoint);
            if (!endpoint) return kMIDIUnknownEndpoint;
            if (!endpoint->isSource || !endpoint->isVirtual) return kMIDIWrongEndpointType;
            deliveries = deliveriesForSourceLocked(source);
            if (endpoint->published) backend = backend_;
        }
        if (!deliveries.empty()) deliverLater(std::move(deliveries), list);
        if (backend) {
            const MIDIPacket* packet = list->packet;
            for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
                backend->emit(source, packet->timeStamp, packet->data, packet->length);
        }
        return 0;
    }

    // ---- back ends ------------------------------------------------------------------------

    MIDIBackendKind backendKind() {
        ensureBackend();
        std::lock_guard lock(mutex_);
        return kind_;
    }

    bool useBackend(MIDIBackendKind kind) {
        // Before first use, the requested back end is the first one: no other is started.
        bool result = false;
        bool first = false;
        std::call_once(started_, [&] {
            first = true;
            // A null back end from makeBackend leaves nothing running, so the in-process one is
            // started and the services always have one after first use. The caller still gets
            // false.
            result = switchTo(kind, false);
            if (!result) switchTo(MIDIBackendKind::InProcess, true);
        });
        return first ? result : switchTo(kind, false);
    }

    void flush() {
        ensureBackend();
        // Blocks already queued may send through the back end, so they run first. The back end's
        // own flush can then hand bytes to received(), which queues further blocks, and the second
        // wait lets those run.
        queue_->sync([] {});
        std::shared_ptr<midi::Backend> backend;
        {
            std::lock_guard lock(mutex_);
            backend = backend_;
        }
        if (backend) backend->flush();
        queue_->sync([] {});
    }

    // ---- BackendSink ----------------------------------------------------------------------

    void endpointAdded(const midi::SystemEndpoint& endpoint) override {
        MIDIEndpointRef ref = 0;
        {
            std::lock_guard lock(mutex_);
            // A key already known is ignored. Sources and destinations share this map, so a back
            // end must give the two sides of a port different keys.
            if (systemByKey_.contains(endpoint.key)) return;
            auto object = std::make_shared<Object>(Object{.kind = Kind::Endpoint, .name = endpoint.name});
            object->isSource = endpoint.isSource;
            object->key = endpoint.key;
            auto setString = [&](const char* property, const std::string& value) {
                // An empty value is not stored, so asking for that property reports it as unknown
                // instead of returning an empty string.
                if (!value.empty()) object->strings[property] = value;
            };
            setString(kMIDIPropertyName, endpoint.name);
            setString(kMIDIPropertyDisplayName, endpoint.displayName);
            setString(kMIDIPropertyModel, endpoint.model);
            setString(kMIDIPropertyManufacturer, endpoint.manufacturer);
            setString(kMIDIPropertyDriverOwner, endpoint.driverOwner);
            object->integers[kMIDIPropertyUniqueID] = endpoint.uniqueID;
            ref = insertLocked(object);
            systemByKey_[endpoint.key] = ref;
            (endpoint.isSource ? sources_ : destinations_).push_back(ref);
        }
        notifyAddedOrRemoved(kMIDIMsgObjectAdded, ref, endpoint.isSource);
    }

    void endpointRemoved(const std::string& key) override {
        MIDIEndpointRef ref = 0;
        bool isSource = false;
        {
            std::lock_guard lock(mutex_);
            auto it = systemByKey_.find(key);
            // Removing a key twice is harmless: the back end and switchTo may both report the same
            // endpoint, and the second call ends here without a notification.
            if (it == systemByKey_.end()) return;
            ref = it->second;
            systemByKey_.erase(it);
            if (auto object = findLocked(ref, Kind::Endpoint)) isSource = object->isSource;
            objects_.erase(ref);
            removeFromListsLocked(ref);
        }
        notifyAddedOrRemoved(kMIDIMsgObjectRemoved, ref, isSource);
    }

    void received(const std::string& key, std::uint64_t virtualID, MIDITimeStamp time, const std::uint8_t* bytes,
                  std::size_t length) override {
        std::vector<Delivery> deliveries;
        {
            std::lock_guard lock(mutex_);
            // A nonempty key names a system source and leads to the ports connected to it. With an
            // empty key the virtualID is the reference that was given to publish(), and the bytes
            // go to that destination's own block. An endpoint that has since been removed yields
            // no deliveries, and the bytes are dropped.
            if (!key.empty()) {
                auto it = systemByKey_.find(key);
                if (it != systemByKey_.end()) deliveries = deliveriesForSourceLocked(it->second);
            } else if (auto endpoint = findLocked(static_cast<MIDIObjectRef>(virtualID), Kind::Endpoint);
                       endpoint && endpoint->isVirtual && !endpoint->isSource) {
                deliveries.push_back({endpoint->gate, endpoint->read, nullptr});
            }
        }
        if (deliveries.empty()) return;
        // On the services' queue like deliveries between this process's endpoints, so that each
        // read block runs on one thread at a time.
        auto buffers = std::vector<std::vector<std::uint8_t>>{makeList(time, bytes, length)};
        queue_->async([deliveries = std::move(deliveries), buffers = std::move(buffers)] {
            runDeliveries(deliveries, reinterpret_cast<const MIDIPacketList*>(buffers.front().data()));
        });
    }

private:
    Services() : queue_(DispatchQueue::makeSerial(TW_DOMAIN_PREFIX ".midi.services")) {}

    // Runs the first choice of back end once; threads that arrive meanwhile wait in call_once
    // until it is made. A named back end that does not start is replaced by the in-process one,
    // with an error in the log.
    void ensureBackend() {
        std::call_once(started_, [this] {
            const char* value = std::getenv("KX_MIDI_BACKEND");
            const std::string_view text = value ? value : "auto";
            if (text == "auto" || text.empty()) {
                // A JACK or ALSA back end that is created but fails to start leaves the in-process
                // one installed, and switchTo returns false all the same. The next candidate is
                // therefore still tried and replaces it.
                if (!switchTo(MIDIBackendKind::Jack, true) && !switchTo(MIDIBackendKind::Alsa, true))
                    switchTo(MIDIBackendKind::InProcess, true);
            } else if (!switchTo(kindFromEnvironment(), true)) {
                midiLog().write(LogType::Error, "Cannot start the MIDI back end \"" + std::string(text) +
                                                    "\"; using the in-process back end");
                switchTo(MIDIBackendKind::InProcess, true);
            }
        });
    }

    // Replaces the back end: create the new one, stop the old one, drop its endpoints, start the
    // new one, publish the virtual endpoints there. Returns false when the requested kind is not
    // the one now running through this call. `quiet` suppresses the log lines.
    bool switchTo(MIDIBackendKind kind, bool quiet) {
        std::unique_lock control(controlMutex_);
        // Created before the old back end is touched, so if the requested kind is unavailable the
        // current one keeps running with its endpoints and connections.
        std::unique_ptr<midi::Backend> fresh = makeBackend(kind);
        if (!fresh) {
            if (!quiet) midiLog().write(LogType::Error, "Cannot start the requested MIDI back end");
            return false;
        }
        std::shared_ptr<midi::Backend> old;
        std::vector<std::string> oldKeys;
        {
            std::lock_guard lock(mutex_);
            old = std::move(backend_);
            for (const auto& entry : systemByKey_) oldKeys.push_back(entry.first);
        }
        // The old back end's receive thread may be running a read block that calls in here.
        control.unlock();
        if (old) old->stop();
        // Stopping comes first so that the old back end cannot add endpoints again. Each removal
        // also takes the source out of the ports' connections, so connections to system sources do
        // not survive a switch, not even to the same kind.
        for (const auto& key : oldKeys) endpointRemoved(key);
        control.lock();

        std::shared_ptr<midi::Backend> backend(std::move(fresh));
        // Called without mutex_, because start() reports the present endpoints and endpointAdded
        // locks it.
        bool started = backend->start(*this);
        if (!started) {
            backend->stop();
            if (!quiet) midiLog().write(LogType::Error, "The MIDI back end did not start");
            backend = makeBackend(MIDIBackendKind::InProcess);
            backend->start(*this);
            kind = MIDIBackendKind::InProcess;
        }
        std::vector<std::pair<MIDIEndpointRef, ObjectPtr>> published;
        {
            std::lock_guard lock(mutex_);
            backend_ = backend;
            kind_ = kind;
            for (const auto& [ref, object] : objects_)
                if (object->kind == Kind::Endpoint && object->isVirtual && object->published)
                    published.emplace_back(ref, object);
        }
        // The new back end knows nothing of virtual endpoints made earlier. This list also picks
        // up those created while backend_ was null, as their published flag is set even then.
        for (const auto& [ref, object] : published) backend->publish(ref, object->isSource, object->name);
        return started;
    }

    static std::unique_ptr<midi::Backend> makeBackend(MIDIBackendKind kind) {
        switch (kind) {
        case MIDIBackendKind::InProcess: return midi::makeInProcessBackend();
        case MIDIBackendKind::Jack: return midi::makeJackBackend();
        case MIDIBackendKind::Alsa:
            // Without the sequencer's device node the back end is not even created, and the caller
            // sees null just as when opening fails.
            if (std::filesystem::exists("/dev/snd/seq")) return midi::makeAlsaBackend();
            return nullptr;
        }
        return nullptr;
    }

    MIDIObjectRef insertLocked(ObjectPtr object) {
        // References count upwards and are not handed out again after disposal, so an old
        // reference held by a program is not found instead of naming a newer object.
        const MIDIObjectRef ref = nextRef_++;
        object->ref = ref;
        objects_[ref] = std::move(object);
        return ref;
    }

    ObjectPtr findLocked(MIDIObjectRef ref, Kind kind) {
        auto it = objects_.find(ref);
        // A reference of another kind counts as missing, so passing a client where a port is
        // expected gives the invalid-port status.
        if (it == objects_.end() || it->second->kind != kind) return nullptr;
        return it->second;
    }

    static std::int32_t uniqueIDLocked(const Object& object) {
        auto it = object.integers.find(kMIDIPropertyUniqueID);
        return it == object.integers.end() ? 0 : it->second;
    }

    std::int32_t freshUniqueIDLocked(MIDIObjectRef ref) {
        // Tries "257/0", "257/1" and so on for reference 257 until no other endpoint has the
        // identifier. It depends on the reference, and so on the order in which objects were
        // created in this process.
        for (std::uint32_t salt = 0;; ++salt) {
            const MIDIUniqueID candidate =
                midi::stableUniqueID("virtual", std::to_string(ref) + "/" + std::to_string(salt));
            bool taken = false;
            for (const auto& [otherRef, other] : objects_)
                taken = taken || (otherRef != ref && other->kind == Kind::Endpoint && uniqueIDLocked(*other) == candidate);
            if (!taken) return candidate;
        }
    }

    void removeFromListsLocked(MIDIEndpointRef ref) {
        std::erase(sources_, ref);
        std::erase(destinations_, ref);
        // Ports forget the endpoint as well, or connection counts and deliveries would go on using
        // a reference that no longer exists.
        for (auto& [portRef, object] : objects_)
            if (object->kind == Kind::InputPort) object->sources.erase(ref);
    }

    int connectionCountLocked(MIDIEndpointRef source) {
        int count = 0;
        for (const auto& [ref, object] : objects_)
            if (object->kind == Kind::InputPort && object->sources.contains(source)) ++count;
        return count;
    }

    // Collects copies, so the blocks can run after mutex_ is released. The table is unordered, so
    // the order among ports is not defined.
    std::vector<Delivery> deliveriesForSourceLocked(MIDIEndpointRef source) {
        std::vector<Delivery> deliveries;
        for (const auto& [ref, object] : objects_)
            if (object->kind == Kind::InputPort)
                if (auto it = object->sources.find(source); it != object->sources.end())
                    deliveries.push_back({object->gate, object->read, it->second});
        return deliveries;
    }

    /// Copies the list, re-cut into packets of at most 256 bytes with stamps never 0, and runs
    /// the blocks on the services' queue.
    void deliverLater(std::vector<Delivery> deliveries, const MIDIPacketList* list) {
        // One buffer per input packet, so each keeps its own stamp and the caller may reuse the
        // list on return. A 600-byte system-exclusive packet becomes one list with packets of 256,
        // 256 and 88 bytes. Two input packets for two ports make four calls: the first list to
        // both ports, then the second to both.
        std::vector<std::vector<std::uint8_t>> buffers;
        const MIDIPacket* packet = list->packet;
        for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            buffers.push_back(makeList(packet->timeStamp, packet->data, packet->length));
        queue_->async([deliveries = std::move(deliveries), buffers = std::move(buffers)] {
            for (const auto& buffer : buffers)
                runDeliveries(deliveries, reinterpret_cast<const MIDIPacketList*>(buffer.data()));
        });
    }

    std::vector<std::pair<std::shared_ptr<Gate>, MIDINotifyBlock>> clientsLocked() {
        std::vector<std::pair<std::shared_ptr<Gate>, MIDINotifyBlock>> clients;
        for (const auto& [ref, object] : objects_)
            if (object->kind == Kind::Client && object->notify) clients.emplace_back(object->gate, object->notify);
        return clients;
    }

    // Locks mutex_ itself, so callers must have let go of it. The client list is taken at the time
    // of the change: a client created afterwards does not hear of it, and one disposed before the
    // block runs is stopped by its gate.
    void notifyAddedOrRemoved(MIDINotificationMessageID id, MIDIEndpointRef ref, bool isSource) {
        std::lock_guard lock(mutex_);
        auto clients = clientsLocked();
        if (clients.empty()) return;
        queue_->async([clients = std::move(clients), id, ref, isSource] {
            const MIDIObjectAddRemoveNotification change{id, sizeof(MIDIObjectAddRemoveNotification), 0,
                                                         kMIDIObjectType_Other, ref,
                                                         isSource ? kMIDIObjectType_Source : kMIDIObjectType_Destination};
            const MIDINotification setup{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
            // Every client gets the specific change before any gets the general "setup changed"
            // message. Both live on the queued block's stack, so a notify block must copy what it
            // wants to keep.
            for (const auto* message : {reinterpret_cast<const MIDINotification*>(&change), &setup})
                for (const auto& [gate, notify] : clients) {
                    if (!gate->enter()) continue;
                    notify(message);
                    gate->leave();
                }
        });
    }

    void notifyPropertyChanged(MIDIObjectRef ref, bool isSource, const char* property) {
        std::lock_guard lock(mutex_);
        auto clients = clientsLocked();
        if (clients.empty()) return;
        // The property name is copied into the block, since the caller's pointer need not outlive
        // the call. The pointer that clients see refers to this copy and ends with the block.
        queue_->async([clients = std::move(clients), ref, isSource, name = std::string(property)] {
            const MIDIObjectPropertyChangeNotification change{
                kMIDIMsgPropertyChanged, sizeof(MIDIObjectPropertyChangeNotification), ref,
                isSource ? kMIDIObjectType_Source : kMIDIObjectType_Destination, name.c_str()};
            for (const auto& [gate, notify] : clients) {
                if (!gate->enter()) continue;
                notify(reinterpret_cast<const MIDINotification*>(&change));
                gate->leave();
            }
        });
    }

    std::once_flag started_;
    // Where both mutexes are needed this one is taken first; taking it while holding mutex_ could
    // deadlock against connect or switchTo.
    std::mutex controlMutex_; // operations that call the back end (read blocks may take it; back ends never hold a lock of theirs while running one)
    std::mutex mutex_;        // the object table; never held while a block or the back end runs
    std::unordered_map<MIDIObjectRef, ObjectPtr> objects_;
    std::vector<MIDIEndpointRef> sources_;
    std::vector<MIDIEndpointRef> destinations_;
    // Back-end key to reference, for system endpoints; virtual ones are never entered.
    std::map<std::string, MIDIEndpointRef> systemByKey_;
    // Starts well above 0, which callers use as "no object", for instance in MIDIGetSource.
    MIDIObjectRef nextRef_ = 0x100;
    // Null before first use and during part of a switch. Users copy the pointer under mutex_ and
    // call through the copy, so a switch cannot destroy the back end in the middle of a call.
    std::shared_ptr<midi::Backend> backend_;
    MIDIBackendKind kind_ = MIDIBackendKind::InProcess;
    std::shared_ptr<DispatchQueue> queue_; // notifications and deliveries between this process's endpoints
};

Services& services() {
    Services& shared = Services::shared();
    shared.backendKind(); // starts the back end on first use
    return shared;
}

} // namespace

// ---- the calls --------------------------------------------------------------------------------

MIDIStatus MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef* outClient, MIDINotifyBlock notifyBlock) {
    return services().createClient(name, outClient, std::move(notifyBlock));
}
MIDIStatus MIDIClientDispose(MIDIClientRef client) { return services().disposeClient(client); }
MIDIStatus MIDIInputPortCreateWithBlock(MIDIClientRef client, const std::string& name, MIDIPortRef* outPort,
                                        MIDIReadBlock readBlock) {
    return services().createInputPort(client, name, outPort, std::move(readBlock));
}
MIDIStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* outPort) {
    return services().createOutputPort(client, name, outPort);
}
MIDIStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionRefCon) {
    return services().connect(port, source, connectionRefCon);
}
MIDIStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    return services().disconnect(port, source);
}
MIDIStatus MIDIPortDispose(MIDIPortRef port) { return services().disposePort(port); }

std::size_t MIDIGetNumberOfSources() { return services().list(true).size(); }
// Takes a fresh snapshot at each call, so an index can name another endpoint, or none, if the
// setup changes between two calls. An index past the end gives 0.
MIDIEndpointRef MIDIGetSource(std::size_t index) {
    const auto list = services().list(true);
    return index < list.size() ? list[index] : 0;
}
std::size_t MIDIGetNumberOfDestinations() { return services().list(false).size(); }
MIDIEndpointRef MIDIGetDestination(std::size_t index) {
    const auto list = services().list(false);
    return index < list.size() ? list[index] : 0;
}

MIDIStatus MIDIDestinationCreateWithBlock(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outDest,
                                          MIDIReadBlock readBlock) {
    return services().createVirtual(client, name, false, outDest, std::move(readBlock));
}
MIDIStatus MIDISourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* outSource) {
    // A source has no read block: its packets come in through MIDIReceived.
    return services().createVirtual(client, name, true, outSource, {});
}
MIDIStatus MIDIEndpointDispose(MIDIEndpointRef endpoint) { return services().disposeEndpoint(endpoint); }

MIDIStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const char* property, std::string* outValue) {
    return services().getString(object, property, outValue);
}
MIDIStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const char* property, std::int32_t* outValue) {
    return services().getInteger(object, property, outValue);
}
MIDIStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const char* property, std::int32_t value) {
    return services().setInteger(object, property, value);
}

MIDIStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list) {
    return services().send(port, destination, list);
}
MIDIStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list) {
    return services().received(source, list);
}

MIDIBackendKind MIDISystem::backend() { return Services::shared().backendKind(); }
// Goes to shared() directly instead of services(), which would start the default back end before
// the requested one could be chosen.
bool MIDISystem::useBackend(MIDIBackendKind kind) { return Services::shared().useBackend(kind); }
void MIDISystem::flush() { Services::shared().flush(); }

namespace midi {

MIDIUniqueID stableUniqueID(const std::string& backendName, const std::string& key) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    // The line break between the parts keeps pairs such as "ab", "c" and "a", "bc" from hashing
    // the same text. Changing it, or the constants, would change every identifier that programs
    // may have stored.
    for (char c : backendName + "\n" + key) {
        // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed,
        // which would flip the upper bits and give different identifiers on different platforms.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    const auto id = static_cast<MIDIUniqueID>(hash);
    // A hash of 0 becomes 1, because uniqueIDLocked returns 0 for an endpoint without an
    // identifier.
    return id == 0 ? 1 : id;
}

} // namespace midi

} // namespace platform
