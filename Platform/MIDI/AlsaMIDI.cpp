// The ALSA sequencer back end: one sequencer client ("Kestrix MIDI").
//
// - Sources are other clients' readable, subscribable ports; destinations their writable ones
//   (a port that is both is one of each). Names are "<client>:<port>".
// - One input port of ours ("in") subscribes every connected source; events are told apart by
//   their source address. One output port ("out") sends to destinations directly. Virtual
//   endpoints are ports under their own names.
// - Setup changes arrive through the system announce port; a receive thread polls the
//   sequencer and turns events back into bytes. Messages go out at once (no queue scheduling).

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/MIDI/MIDIBackend.hpp"

namespace platform::midi {

namespace {

// Size of both converters' buffers and of the receive loop's. An event that decodes to more gives
// an error and is dropped.
constexpr std::size_t kDecodeBytes = 65536;

const Log& alsaLog() {
    static const Log log(TW_DOMAIN_PREFIX, "alsa-midi");
    return log;
}

// Client 128, port 0 gives "128:0". This identifies a sender in connected_; it is not the
// name-based endpoint key used in addresses_.
std::string addressKey(int client, int port) { return std::to_string(client) + ":" + std::to_string(port); }

// Callers' threads and the receive thread share the sequencer handle, the converters and the maps
// under mutex_. Calls to the sink are made with the mutex released, so the sink may call back into
// this class. known_ needs no lock: rescan() alone uses it, first in start() before the receive
// thread exists, then only on that thread.
class AlsaBackend final : public Backend {
public:
    ~AlsaBackend() override {
        // Joins the receive thread first, since it uses the handles freed below. The checks that
        // follow let a back end whose open() failed halfway be destroyed too.
        stop();
        if (decoder_) snd_midi_event_free(decoder_);
        if (encoder_) snd_midi_event_free(encoder_);
        if (seq_) snd_seq_close(seq_);
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    MIDIBackendKind kind() const override { return MIDIBackendKind::Alsa; }

    bool open() {
        // Non-blocking mode matters to the receive loop, which reads until nothing is left while
        // holding the mutex; a blocking read there would shut out every sender.
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            seq_ = nullptr;
            return false;
        }
        snd_seq_set_client_name(seq_, "Kestrix MIDI");
        clientID_ = snd_seq_client_id(seq_);
        constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
        announcePort_ = snd_seq_create_simple_port(seq_, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                   SND_SEQ_PORT_TYPE_APPLICATION);
        inPort_ = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT, kType);
        outPort_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT, kType);
        if (announcePort_ < 0 || inPort_ < 0 || outPort_ < 0) return false;
        // Subscribing before start() scans leaves no gap: a port that appears in between is either
        // found by the scan or waits as an announcement.
        if (snd_seq_connect_from(seq_, announcePort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
            return false;
        if (snd_midi_event_new(kDecodeBytes, &decoder_) < 0 || snd_midi_event_new(kDecodeBytes, &encoder_) < 0)
            return false;
        snd_midi_event_no_status(decoder_, 1); // every message with its status byte
        // Gives stop() a way to end a poll that has no timeout.
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return wakeFd_ >= 0;
    }

    bool start(BackendSink& sink) override {
        // Set before the scan and the thread, which both report to it. Endpoints already present
        // are reported on the caller's thread before start() returns, and the sink must outlive
        // the receive thread.
        sink_ = &sink;
        rescan();
        receiver_ = std::thread([this] { receiveLoop(); });
        return true;
    }

    void stop() override {
        // Only the first call shuts down; a second one returns at once, perhaps before the thread
        // has ended. The flag is set before the wake-up, so the woken thread sees it. This must
        // not run on the receive thread, which cannot join itself.
        if (stopped_.exchange(true)) return;
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            // The counter is never read back, so a wake-up written before the thread reaches poll
            // still ends that poll.
            [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
        }
        if (receiver_.joinable()) receiver_.join();
    }

    MIDIStatus connectSource(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = addresses_.find(key);
        if (stopped_.load() || it == addresses_.end()) return kMIDIUnknownEndpoint;
        if (snd_seq_connect_from(seq_, inPort_, it->second.client, it->second.port) < 0) return kMIDINoConnection;
        // Incoming events carry only their sender's address, so this map leads back to the key the
        // sink knows.
        connected_[addressKey(it->second.client, it->second.port)] = key;
        return 0;
    }

    void disconnectSource(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = addresses_.find(key);
        if (it == addresses_.end()) return;
        snd_seq_disconnect_from(seq_, inPort_, it->second.client, it->second.port);
        // Events from this source that are still queued no longer find an entry and are dropped by
        // the receive loop.
        connected_.erase(addressKey(it->second.client, it->second.port));
    }

    MIDIStatus send(const std::string& key, MIDITimeStamp, const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard lock(mutex_);
        auto it = addresses_.find(key);
        if (stopped_.load() || it == addresses_.end()) return kMIDIUnknownEndpoint;
        return output(outPort_, &it->second, bytes, length);
    }

    void publish(std::uint64_t virtualID, bool isSource, const std::string& name) override {
        std::lock_guard lock(mutex_);
        if (stopped_.load() || virtualPorts_.contains(virtualID)) return;
        // Capabilities are seen from the other clients: they read from a virtual source and write
        // to a virtual destination.
        const unsigned caps = isSource ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                       : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
        const int port = snd_seq_create_simple_port(seq_, name.c_str(), caps,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) {
            alsaLog().write(LogType::Error, "Cannot create the sequencer port " + name);
            return;
        }
        virtualPorts_[virtualID] = port;
        // Only destinations receive, so only they need the way back from port to identifier.
        if (!isSource) destinationPorts_[port] = virtualID;
    }

    void unpublish(std::uint64_t virtualID) override {
        std::lock_guard lock(mutex_);
        auto it = virtualPorts_.find(virtualID);
        if (it == virtualPorts_.end()) return;
        snd_seq_delete_simple_port(seq_, it->second);
        // Does nothing for a virtual source. It has to come before the erase below, which
        // invalidates the iterator.
        destinationPorts_.erase(it->second);
        virtualPorts_.erase(it);
    }

    void emit(std::uint64_t virtualID, MIDITimeStamp, const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard lock(mutex_);
        auto it = virtualPorts_.find(virtualID);
        if (stopped_.load() || it == virtualPorts_.end()) return;
        output(it->second, nullptr, bytes, length);
    }

private:
    // mutex_ held. To `destination`, or to the port's subscribers when it is null.
    MIDIStatus output(int port, const snd_seq_addr_t* destination, const std::uint8_t* bytes, std::size_t length) {
        // One encoder serves every port, so a partial message left by an earlier call must not run
        // into this one.
        snd_midi_event_reset_encode(encoder_);
        std::size_t done = 0;
        // Each pass encodes at most one event: the bytes 90 3C 64 80 3C 00 take two passes of
        // three bytes, a note-on and then a note-off. If a later pass fails, the events before it
        // have already gone out.
        while (done < length) {
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            const long used = snd_midi_event_encode(encoder_, bytes + done, static_cast<long>(length - done), &event);
            if (used <= 0) return kMIDIMessageSendErr;
            done += static_cast<std::size_t>(used);
            if (event.type == SND_SEQ_EVENT_NONE) continue; // needs more bytes
            snd_seq_ev_set_source(&event, port);
            if (destination) snd_seq_ev_set_dest(&event, destination->client, destination->port);
            else snd_seq_ev_set_subs(&event);
            // Bypasses the sequencer's queues, and the direct output below bypasses the library's
            // buffer, so no drain call is needed. A SysEx event refers to the encoder's own memory
            // and so must be sent before the next encode.
            snd_seq_ev_set_direct(&event);
            if (snd_seq_event_output_direct(seq_, &event) < 0) return kMIDIMessageSendErr;
        }
        return 0;
    }

    // Sleeps until the sequencer or stop() wakes it, reads every waiting event, and rescans at
    // most once per wake-up, however many announcements came in.
    void receiveLoop() {
        std::vector<std::uint8_t> bytes(kDecodeBytes);
        for (;;) {
            std::vector<pollfd> fds;
            {
                std::lock_guard lock(mutex_);
                const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
                // One slot more than the sequencer needs, for the wake-up descriptor.
                fds.resize(static_cast<std::size_t>(count) + 1);
                snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
            }
            fds.back() = {wakeFd_, POLLIN, 0};
            // Waits without the mutex so that senders can proceed. The result is not needed: after
            // an interrupted wait the read below finds nothing and the loop polls again.
            poll(fds.data(), fds.size(), -1);
            if (stopped_.load()) return;
            bool changed = false;
            for (;;) {
                std::string key;
                std::uint64_t virtualID = 0;
                long length = 0;
                {
                    std::lock_guard lock(mutex_);
                    snd_seq_event_t* event = nullptr;
                    // An empty queue returns an error here, which ends the pass. Reading until
                    // then matters because the library buffers input, and poll does not report
                    // events it has already fetched.
                    if (snd_seq_event_input(seq_, &event) < 0 || !event) break;
                    if (event->dest.port == announcePort_) {
                        // The announcement's content is not examined; rescan() works out the
                        // difference itself.
                        changed = true;
                        continue;
                    }
                    if (event->dest.port == inPort_) {
                        auto it = connected_.find(addressKey(event->source.client, event->source.port));
                        if (it == connected_.end()) continue;
                        // A connected source sets the key and leaves virtualID 0; a virtual
                        // destination sets virtualID and leaves the key empty.
                        key = it->second;
                    } else if (auto it = destinationPorts_.find(event->dest.port); it != destinationPorts_.end()) {
                        virtualID = it->second;
                    } else {
                        continue;
                    }
                    snd_midi_event_reset_decode(decoder_);
                    // Done under the lock, because the event lives in the sequencer handle's
                    // memory and the next read may overwrite it.
                    length = snd_midi_event_decode(decoder_, bytes.data(), static_cast<long>(bytes.size()), event);
                }
                // Events with no MIDI byte form decode to an error and are skipped. The time stamp
                // is the host time at this point, not one carried by the event.
                if (length > 0)
                    sink_->received(key, virtualID, std::max<MIDITimeStamp>(HostTime::now(), 1), bytes.data(),
                                    static_cast<std::size_t>(length));
            }
            if (changed) rescan();
        }
    }

    struct Found {
        SystemEndpoint endpoint;
        snd_seq_addr_t address;
    };

    // Takes a snapshot of the ports under the lock, then compares it with known_ and reports the
    // differences unlocked, removals before additions.
    void rescan() {
        std::map<std::string, Found> present;
        {
            std::lock_guard lock(mutex_);
            snd_seq_client_info_t* client = nullptr;
            snd_seq_port_info_t* port = nullptr;
            snd_seq_client_info_alloca(&client);
            snd_seq_port_info_alloca(&port);
            // The queries return the next higher number, so -1 starts at the first client; the
            // port loop below starts the same way.
            snd_seq_client_info_set_client(client, -1);
            while (snd_seq_query_next_client(seq_, client) >= 0) {
                const int id = snd_seq_client_info_get_client(client);
                if (id == clientID_ || id == SND_SEQ_CLIENT_SYSTEM) continue;
                const std::string clientName = snd_seq_client_info_get_name(client);
                snd_seq_port_info_set_client(port, id);
                snd_seq_port_info_set_port(port, -1);
                while (snd_seq_query_next_port(seq_, port) >= 0) {
                    const unsigned caps = snd_seq_port_info_get_capability(port);
                    if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                    const std::string name = clientName + ":" + snd_seq_port_info_get_name(port);
                    const snd_seq_addr_t address = *snd_seq_port_info_get_addr(port);
                    auto add = [&](bool isSource) {
                        Found found;
                        // The suffix gives a port that works both ways two keys, such as
                        // "Synth:Port (out)" and "Synth:Port (in)".
                        found.endpoint.key = name + (isSource ? " (out)" : " (in)");
                        found.endpoint.isSource = isSource;
                        found.endpoint.name = name;
                        found.endpoint.driverOwner = "ALSA";
                        found.endpoint.uniqueID = stableUniqueID("alsa", found.endpoint.key);
                        found.address = address;
                        // The first entry wins: ports with equal client and port names share a
                        // key, and just one of them is kept.
                        present.emplace(found.endpoint.key, std::move(found));
                    };
                    // Both bits are required: a port that is readable but closed to subscriptions
                    // is not listed.
                    const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                    const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                    if ((caps & readable) == readable) add(true);
                    if ((caps & writable) == writable) add(false);
                }
            }
            // Runs before the sink hears of new endpoints, because connectSource() and send() look
            // keys up here. Known keys are refreshed too, so a device that returns under its old
            // name with a new client number gets its new address.
            for (const auto& [key, found] : present) addresses_[key] = found.address;
        }
        for (auto it = known_.begin(); it != known_.end();) {
            if (present.contains(*it)) {
                ++it;
                continue;
            }
            // Copied because the erase below destroys the string in the set, while the key is
            // still needed after it.
            const std::string key = *it;
            it = known_.erase(it);
            {
                std::lock_guard lock(mutex_);
                addresses_.erase(key);
            }
            sink_->endpointRemoved(key);
        }
        // The insert succeeds only for keys not seen before, so an endpoint present in successive
        // scans is reported once.
        for (const auto& [key, found] : present)
            if (known_.insert(key).second) sink_->endpointAdded(found.endpoint);
    }

    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int clientID_ = -1;
    int announcePort_ = -1;
    int inPort_ = -1;
    int outPort_ = -1;
    int wakeFd_ = -1;
    BackendSink* sink_ = nullptr;
    // Atomic because the receive thread reads it without the mutex.
    std::atomic<bool> stopped_{false};
    std::thread receiver_;

    std::mutex mutex_; // the sequencer handle and the maps
    std::map<std::string, snd_seq_addr_t> addresses_;
    std::map<std::string, std::string> connected_;     // source address -> key
    std::map<std::uint64_t, int> virtualPorts_;       // virtual endpoint -> port
    std::map<int, std::uint64_t> destinationPorts_;   // port -> virtual destination
    std::set<std::string> known_;
};

} // namespace

std::unique_ptr<Backend> makeAlsaBackend() {
    auto backend = std::make_unique<AlsaBackend>();
    // On failure the back end's destructor releases whatever open() had already acquired.
    if (!backend->open()) return nullptr;
    return backend;
}

} // namespace platform::midi
