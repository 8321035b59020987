/*
 * Keeps a process-wide table of named devices behind one mutex and connects it to whichever back
 * end is active. Adding, removing or playing a device queues a block on that back end's serial
 * queue, and the block calls the sink, so the sink sees these events in the order they were
 * queued. Sends take the opposite path and end in the device's own record, without the queue.
 * Callers wait for the queue only after releasing the mutex, because a callback that sends needs
 * it.
 */
#include "Platform/MIDI/InProcessMIDI.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/MIDI/MIDIBackend.hpp"

namespace platform {

namespace {

struct DeviceState {
    InProcessMIDIDevice device;
    std::vector<InProcessMIDIMessage> sent;
    MIDIStatus failure = 0;
};

class InProcessBackend;

struct Registry {
    std::mutex mutex;
    std::map<std::string, DeviceState> devices;
    InProcessBackend* active = nullptr; // guarded by mutex
};

Registry& registry() {
    // Never deleted, so the table stays usable while other static objects are being destroyed.
    static Registry* const instance = new Registry();
    return *instance;
}

midi::SystemEndpoint endpointOf(const InProcessMIDIDevice& device) {
    // The name serves as both key and name property, so removed() and the lookup in add() match
    // the same string.
    return {device.name,         device.isSource,     device.name,        device.displayName,
            device.model,        device.manufacturer, device.driverOwner, device.uniqueID};
}

class InProcessBackend final : public midi::Backend {
public:
    MIDIBackendKind kind() const override { return MIDIBackendKind::InProcess; }

    bool start(midi::BackendSink& sink) override {
        sink_ = &sink;
        // The queue must exist before `active` is set, since added(), removed() and play() use it
        // unchecked.
        queue_ = DispatchQueue::makeSerial(TW_DOMAIN_PREFIX ".midi.inprocess");
        std::vector<midi::SystemEndpoint> present;
        {
            // Registering and copying under one lock puts each device either in this snapshot or
            // in a later added() call, not in both.
            std::lock_guard lock(registry().mutex);
            registry().active = this;
            for (const auto& [name, state] : registry().devices) present.push_back(endpointOf(state.device));
        }
        for (const auto& endpoint : present) sink.endpointAdded(endpoint);
        return true;
    }

    void stop() override {
        {
            std::lock_guard lock(registry().mutex);
            // A back end started later may already have taken the place; its registration is left
            // alone.
            if (registry().active == this) registry().active = nullptr;
        }
        queue_.reset(); // drains
    }

    // Succeeds with nothing to set up: play() passes bytes to the sink without looking at
    // connections.
    MIDIStatus connectSource(const std::string&) override { return 0; }
    void disconnectSource(const std::string&) override {}

    MIDIStatus send(const std::string& key, MIDITimeStamp time, const std::uint8_t* bytes,
                    std::size_t length) override {
        std::lock_guard lock(registry().mutex);
        auto it = registry().devices.find(key);
        if (it == registry().devices.end() || it->second.device.isSource) return kMIDIUnknownEndpoint;
        // A forced failure returns before the packet is recorded, so sent() shows only accepted
        // packets.
        if (it->second.failure != 0) return it->second.failure;
        it->second.sent.push_back({time, std::vector<std::uint8_t>(bytes, bytes + length)});
        return 0;
    }

    void publish(std::uint64_t, bool, const std::string&) override {}
    void unpublish(std::uint64_t) override {}
    void emit(std::uint64_t, MIDITimeStamp, const std::uint8_t*, std::size_t) override {}

    void flush() override {
        // The queue is serial, so an empty synchronous block returns only after everything queued
        // earlier has run.
        if (queue_) queue_->sync([] {});
    }

    // Called with the registry's mutex held.
    void added(const InProcessMIDIDevice& device) {
        queue_->async([this, endpoint = endpointOf(device)] { sink_->endpointAdded(endpoint); });
    }
    void removed(const std::string& name) {
        queue_->async([this, name] { sink_->endpointRemoved(name); });
    }
    void play(const std::string& name, std::vector<std::uint8_t> bytes, MIDITimeStamp time) {
        // Time 0 is resolved when queued, not when delivered, and the floor of 1 keeps the sink
        // from seeing 0.
        if (time == 0) time = std::max<MIDITimeStamp>(HostTime::now(), 1);
        queue_->async([this, name, bytes = std::move(bytes), time] {
            sink_->received(name, 0, time, bytes.data(), bytes.size());
        });
    }

private:
    midi::BackendSink* sink_ = nullptr;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace

namespace midi {
std::unique_ptr<Backend> makeInProcessBackend() { return std::make_unique<InProcessBackend>(); }
} // namespace midi

MIDIEndpointRef InProcessMIDI::add(const InProcessMIDIDevice& device) {
    // A replaced device is reported as removed before its successor is added; the new entry starts
    // with no recorded packets and no forced failure.
    remove(device.name);
    {
        std::lock_guard lock(registry().mutex);
        registry().devices[device.name] = {device, {}, 0};
        if (!registry().active) return 0;
        registry().active->added(device);
    }
    MIDISystem::flush();
    const bool isSource = device.isSource;
    const std::size_t count = isSource ? MIDIGetNumberOfSources() : MIDIGetNumberOfDestinations();
    // Searches from the highest index down, so the last match wins: a count of 3 visits 2, 1, 0,
    // and a count of 0 skips the loop.
    for (std::size_t i = count; i-- > 0;) {
        const MIDIEndpointRef ref = isSource ? MIDIGetSource(i) : MIDIGetDestination(i);
        std::string name;
        if (MIDIObjectGetStringProperty(ref, kMIDIPropertyName, &name) == 0 && name == device.name) return ref;
    }
    return 0;
}

void InProcessMIDI::remove(const std::string& name) {
    {
        std::lock_guard lock(registry().mutex);
        // The erase comes first in the condition, so the device goes even with no active back end;
        // an unknown name reports nothing.
        if (!registry().devices.erase(name) || !registry().active) return;
        registry().active->removed(name);
    }
    MIDISystem::flush();
}

void InProcessMIDI::removeAll() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& entry : registry().devices) names.push_back(entry.first);
    }
    // Works on copied names because remove() locks the same mutex and changes the map.
    for (const auto& name : names) remove(name);
}

bool InProcessMIDI::play(const std::string& source, const std::vector<std::uint8_t>& bytes, MIDITimeStamp time) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().devices.find(source);
    if (it == registry().devices.end() || !it->second.device.isSource || !registry().active) return false;
    registry().active->play(source, bytes, time);
    // True means queued, not yet delivered.
    return true;
}

std::vector<InProcessMIDIMessage> InProcessMIDI::sent(const std::string& destination) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().devices.find(destination);
    // An unknown name and a destination that has received nothing both give an empty list.
    return it == registry().devices.end() ? std::vector<InProcessMIDIMessage>{} : it->second.sent;
}

void InProcessMIDI::failSends(const std::string& destination, MIDIStatus status) {
    std::lock_guard lock(registry().mutex);
    if (auto it = registry().devices.find(destination); it != registry().devices.end()) it->second.failure = status;
}

} // namespace platform
