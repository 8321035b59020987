// The JACK MIDI back end: one JACK client ("Kestrix MIDI") whose ports carry this process's MIDI.
//
// - Sources are other clients' MIDI output ports, destinations their MIDI input ports, named by
//   their full port names.
// - Connecting a source registers an input port of ours ("in_N") and connects the source to it;
//   the first send to a destination registers an output port ("out_N") connected to it. Virtual
//   endpoints are ports under their own names.
// - The process thread only copies: incoming events go into one ring for the receive thread,
//   which runs the read blocks; outgoing messages wait in a ring per port until the cycle that
//   holds their time stamp, and go out on the frame their stamp falls on (on the server's
//   timeline). A port made for a destination holds its messages while the server's graph shows
//   no connection of it (before its connection is made, and while someone has taken it away), so
//   none is written where nobody reads it. It allocates nothing and takes no lock.
// - A message that finds its port's ring full is dropped, counted and reported by the receive
//   thread; the ring holds far more than a sender queues ahead.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/JackCancellation.hpp"
#include "Platform/Audio/JackClock.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/RingBuffer.hpp"
#include "Platform/MIDI/MIDIBackend.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace platform::midi {

namespace {

constexpr std::size_t kSlots = 64;
constexpr std::size_t kInputRingBytes = 1u << 18;
/// About 55,000 three-byte messages a port (a message takes a 16-byte header and its bytes).
constexpr std::size_t kOutputRingBytes = 1u << 20;
constexpr std::size_t kMaxMessage = 65536;

const Log& jackMIDILog() {
    static const Log log(TW_DOMAIN_PREFIX, "jack-midi");
    return log;
}

struct InputHeader {
    std::uint32_t slot;
    std::uint32_t length;
    std::uint64_t time;
};

struct OutputHeader {
    std::uint64_t time;
    std::uint32_t length;
    std::uint32_t unused;
};

struct Slot {
    std::atomic<jack_port_t*> port{nullptr}; // published last, cleared first
    bool isInput = false;                    // written before `port` is published
    bool holdsUntilConnected = false;        // likewise: a port made for a destination
    std::atomic<bool> connected{false};      // a connection seen by the process thread this cycle
    std::unique_ptr<RingBuffer<std::uint8_t>> outgoing;
    std::mutex sendMutex; // senders among themselves
    // Guarded by the back end's metaMutex_:
    bool used = false;
    std::string key;            // the system endpoint it serves
    std::uint64_t virtualID = 0; // or the virtual endpoint
    jack_port_t* registered = nullptr;
};

class JackBackend final : public Backend {
public:
    JackBackend() : incoming_(kInputRingBytes), scratch_(kMaxMessage + sizeof(OutputHeader)) {
        sem_init(&wake_, 0, 0);
    }
    ~JackBackend() override {
        stop();
        sem_destroy(&wake_);
    }

    MIDIBackendKind kind() const override { return MIDIBackendKind::Jack; }

    bool open() {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            // JACK's own messages (e.g. "Cannot connect to server socket" while probing) are debug entries.
            jack_set_error_function(&JackBackend::jackMessage);
            jack_set_info_function(&JackBackend::jackMessage);
        });
        jack_status_t status{};
        client_ = jack_client_open("Kestrix MIDI", JackNoStartServer, &status);
        if (!client_) return false;
        clientName_ = jack_get_client_name(client_);
        if (jack_set_process_callback(client_, &JackBackend::process, this) != 0 ||
            jack_set_port_registration_callback(client_, &JackBackend::portRegistered, this) != 0 ||
            jack_set_port_rename_callback(client_, &JackBackend::portRenamed, this) != 0 ||
            jack_set_client_registration_callback(client_, &JackBackend::clientRegistered, this) != 0)
            return false;
        jack_on_info_shutdown(client_, &JackBackend::shutDown, this);
        return true;
    }

    bool start(BackendSink& sink) override {
        sink_ = &sink;
        if (!client_ || jack_activate(client_) != 0) return false;
        active_ = true;
        rescan();
        receiver_ = std::thread([this] { receiveLoop(); });
        return true;
    }

    // The client of a server that shut down is not touched: the next client this process opens
    // makes libjack close and free it. Its process thread gets no further cycle from the dead
    // server, so waiting for the one it may be in is enough.
    void stop() override {
        if (stopped_.exchange(true)) return;
        quit_.store(true);
        sem_post(&wake_);
        if (receiver_.joinable()) receiver_.join();
        if (client_) {
            if (serverGone_.load()) {
                while (cyclesInFlight_.load() != 0) std::this_thread::yield();
            } else {
                if (active_) jack_deactivate(client_);
                jack_client_close(client_);
            }
            client_ = nullptr;
        }
        wakeFlushWaiters();
    }

    MIDIStatus connectSource(const std::string& key) override {
        std::lock_guard lock(metaMutex_);
        if (!usable()) return kMIDIServerStartErr;
        if (connected_.contains(key)) return 0;
        const int index = claimSlotLocked("in_", true, key, 0);
        if (index < 0) return kMIDIMessageSendErr;
        const char* ours = jack_port_name(slots_[index].registered);
        const int result = jack_connect(client_, key.c_str(), ours);
        if (result != 0 && result != EEXIST) {
            // JACK refuses to connect a port whose program registered it but has not activated its
            // client yet: the receive thread asks again until it connects or the port goes.
            waitingConnects_.insert(key);
            connectsWaiting_.store(true);
            sem_post(&wake_);
        }
        connected_[key] = index;
        return 0;
    }

    /// The receive thread: asks again for the connections JACK refused.
    void retryWaitingConnects() {
        if (!connectsWaiting_.load()) return;
        std::lock_guard lock(metaMutex_);
        for (auto it = waitingConnects_.begin(); it != waitingConnects_.end();) {
            const auto connection = connected_.find(*it);
            if (connection == connected_.end() || !usable()) {
                it = waitingConnects_.erase(it); // disconnected, gone, or the server with it
                continue;
            }
            const int result = jack_connect(client_, it->c_str(), jack_port_name(slots_[connection->second].registered));
            it = result == 0 || result == EEXIST ? waitingConnects_.erase(it) : std::next(it);
        }
        connectsWaiting_.store(!waitingConnects_.empty());
    }

    void disconnectSource(const std::string& key) override {
        std::lock_guard lock(metaMutex_);
        auto it = connected_.find(key);
        if (it == connected_.end()) return;
        releaseSlotLocked(it->second);
        connected_.erase(it);
        waitingConnects_.erase(key);
    }

    MIDIStatus send(const std::string& key, MIDITimeStamp time, const std::uint8_t* bytes, std::size_t length) override {
        int index = -1;
        if (const MIDIStatus status = route(key, index); status != 0) return status;
        return queue(slots_[index], time, bytes, length);
    }

    MIDIStatus prepare(const std::string& key) override {
        int index = -1;
        if (const MIDIStatus status = route(key, index); status != 0) return status;
        // The process thread sees the connection at the first cycle of the graph that holds it.
        const Slot& slot = slots_[index];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!slot.connected.load(std::memory_order_acquire) && usable() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return 0;
    }

    void publish(std::uint64_t virtualID, bool isSource, const std::string& name) override {
        std::lock_guard lock(metaMutex_);
        if (!usable() || virtuals_.contains(virtualID)) return;
        const int index = claimSlotLocked(name, !isSource, {}, virtualID);
        if (index >= 0) virtuals_[virtualID] = index;
    }

    void unpublish(std::uint64_t virtualID) override {
        std::lock_guard lock(metaMutex_);
        auto it = virtuals_.find(virtualID);
        if (it == virtuals_.end()) return;
        releaseSlotLocked(it->second);
        virtuals_.erase(it);
    }

    void emit(std::uint64_t virtualID, MIDITimeStamp time, const std::uint8_t* bytes, std::size_t length) override {
        int index = -1;
        {
            std::lock_guard lock(metaMutex_);
            auto it = virtuals_.find(virtualID);
            if (it == virtuals_.end()) return;
            index = it->second;
        }
        queue(slots_[index], time, bytes, length);
    }

    void flush() override {
        std::unique_lock lock(flushMutex_);
        const std::uint64_t ticket = ++flushRequested_;
        sem_post(&wake_);
        flushed_.wait_for(lock, std::chrono::seconds(5), [&] { return flushDone_ >= ticket || stopped_.load(); });
    }

private:
    bool usable() const { return client_ && active_ && !serverGone_.load() && !stopped_.load(); }

    /// The output slot that serves a destination, made and connected on first use.
    MIDIStatus route(const std::string& key, int& index) {
        std::lock_guard lock(metaMutex_);
        if (!usable()) return kMIDIServerStartErr;
        if (auto it = outputs_.find(key); it != outputs_.end()) {
            index = it->second;
            return 0;
        }
        index = claimSlotLocked("out_", false, key, 0);
        if (index < 0) return kMIDIMessageSendErr;
        const int result = jack_connect(client_, jack_port_name(slots_[index].registered), key.c_str());
        if (result != 0 && result != EEXIST) {
            releaseSlotLocked(index);
            return kMIDIUnknownEndpoint;
        }
        outputs_[key] = index;
        return 0;
    }

    // ---- slots (metaMutex_ held) --------------------------------------------------------

    int claimSlotLocked(const std::string& baseName, bool isInput, const std::string& key, std::uint64_t virtualID) {
        int index = -1;
        for (std::size_t i = 0; i < kSlots && index < 0; ++i)
            if (!slots_[i].used) index = static_cast<int>(i);
        if (index < 0) {
            jackMIDILog().write(LogType::Error, "No more JACK MIDI ports available");
            return -1;
        }
        Slot& slot = slots_[index];
        jack_port_t* port = nullptr;
        const unsigned long flags = isInput ? JackPortIsInput : JackPortIsOutput;
        // "in_"/"out_" take a number; virtual endpoints keep their name, numbered when taken.
        const bool numbered = virtualID == 0;
        for (int n = 1; n < 1000 && !port; ++n) {
            std::string name = numbered ? baseName + std::to_string(n) : (n == 1 ? baseName : baseName + " " + std::to_string(n));
            if (jack_port_by_name(client_, (clientName_ + ":" + name).c_str())) continue;
            port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        }
        if (!port) {
            jackMIDILog().write(LogType::Error, "Cannot register a JACK MIDI port for " + baseName);
            return -1;
        }
        slot.used = true;
        slot.key = key;
        slot.virtualID = virtualID;
        slot.registered = port;
        slot.isInput = isInput;
        slot.holdsUntilConnected = !isInput && virtualID == 0;
        slot.connected.store(false, std::memory_order_relaxed);
        if (!isInput && !slot.outgoing) slot.outgoing = std::make_unique<RingBuffer<std::uint8_t>>(kOutputRingBytes);
        if (!isInput) {
            std::lock_guard sendLock(slot.sendMutex);
            slot.outgoing->discard(slot.outgoing->availableToRead()); // nothing left from an earlier use
        }
        slot.port.store(port, std::memory_order_release);
        return index;
    }

    void releaseSlotLocked(int index) {
        Slot& slot = slots_[index];
        slot.port.store(nullptr, std::memory_order_release);
        waitForCycles(2);
        if (slot.registered && client_ && !serverGone_.load()) jack_port_unregister(client_, slot.registered);
        slot.registered = nullptr;
        slot.used = false;
        slot.key.clear();
        slot.virtualID = 0;
    }

    // Two cycle boundaries guarantee the process thread no longer holds the old port pointer.
    void waitForCycles(std::uint64_t cycles) {
        if (!usable()) return;
        const std::uint64_t target = cyclesFinished_.load() + cycles;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (cyclesFinished_.load() < target && std::chrono::steady_clock::now() < deadline && !serverGone_.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    /// Queues the packet's messages one JACK event each (a JACK MIDI event holds one complete
    /// message); running status is written out, stray data bytes are dropped.
    MIDIStatus queue(Slot& slot, MIDITimeStamp time, const std::uint8_t* bytes, std::size_t length) {
        if (length == 0) return 0;
        if (length > kMaxMessage) return kMIDIMessageSendErr;
        std::vector<std::uint8_t> records;
        const auto add = [&](std::uint8_t status, const std::uint8_t* data, std::size_t count) {
            const OutputHeader header{time, static_cast<std::uint32_t>(count + 1), 0};
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
            records.insert(records.end(), raw, raw + sizeof header);
            records.push_back(status);
            records.insert(records.end(), data, data + count);
        };
        std::uint8_t running = 0;
        for (std::size_t i = 0; i < length;) {
            const std::uint8_t byte = bytes[i];
            if (byte == 0xF0) {
                std::size_t end = i + 1;
                while (end < length && bytes[end] != 0xF7) ++end;
                end = std::min(end + 1, length);
                add(byte, bytes + i + 1, end - i - 1);
                running = 0;
                i = end;
                continue;
            }
            std::uint8_t status = byte;
            std::size_t start = i + 1;
            if (byte < 0x80) {
                if (running == 0) { // data without a status
                    ++i;
                    continue;
                }
                status = running;
                start = i;
            } else if (byte < 0xF0) {
                running = byte;
            } else if (byte < 0xF8) {
                running = 0;
            }
            const std::size_t dataBytes = (status >= 0xC0 && status < 0xE0) || status == 0xF1 || status == 0xF3 ? 1
                                          : status < 0xF0 || status == 0xF2                                   ? 2
                                                                                                               : 0;
            std::size_t end = start;
            while (end < length && end - start < dataBytes && bytes[end] < 0x80) ++end;
            add(status, bytes + start, end - start);
            i = end;
        }
        std::lock_guard lock(slot.sendMutex);
        if (!slot.outgoing) return kMIDIMessageSendErr;
        if (slot.outgoing->availableToWrite() < records.size()) {
            overflowed_.fetch_add(1, std::memory_order_relaxed); // the receive thread reports them
            return kMIDIMessageSendErr;
        }
        slot.outgoing->write(records.data(), records.size());
        return 0;
    }

    // ---- JACK's threads ---------------------------------------------------------------------

    // Every callback holds cancellation off around a body whose objects live in a frame of its
    // own (JackCancellation.hpp).
    static void jackMessage(const char* message) {
        const auto state = platform::detail::holdJackCancellation();
        writeJackMessage(message);
        platform::detail::restoreJackCancellation(state);
    }

    [[gnu::noinline]] static void writeJackMessage(const char* message) {
        jackMIDILog().write(LogType::Debug, message);
    }

    static int process(jack_nframes_t frames, void* arg) {
        const auto state = platform::detail::holdJackCancellation();
        static_cast<JackBackend*>(arg)->processCycle(frames);
        platform::detail::restoreJackCancellation(state);
        return 0;
    }

    // Sequentially consistent with stop(): a stop that saw no cycle in flight has made every
    // later one return at once.
    [[gnu::noinline]] void processCycle(jack_nframes_t frames) {
        cyclesInFlight_.fetch_add(1);
        if (!stopped_.load()) processEvents(frames);
        cyclesInFlight_.fetch_sub(1);
    }

    void processEvents(jack_nframes_t frames) {
        const RenderThreadScope rendering;
        // Events in both directions are placed on JACK's frame timeline, not by when this
        // callback woke (other clients read frames on that timeline too).
        const platform::detail::JackCycleClock clock(client_);
        const auto stampOf = [&](jack_nframes_t offset) { return clock.hostTime(offset); };
        const std::uint64_t cycleStart = stampOf(0);
        const std::uint64_t cycleEnd = std::max(stampOf(frames), cycleStart + 1);
        bool received = false;
        for (std::size_t i = 0; i < kSlots; ++i) {
            Slot& slot = slots_[i];
            jack_port_t* port = slot.port.load(std::memory_order_acquire);
            if (!port) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            if (slot.isInput) {
                const jack_nframes_t count = jack_midi_get_event_count(buffer);
                for (jack_nframes_t e = 0; e < count; ++e) {
                    jack_midi_event_t event;
                    if (jack_midi_event_get(&event, buffer, e) != 0 || event.size == 0) continue;
                    const InputHeader header{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(event.size),
                                             stampOf(event.time)};
                    if (incoming_.availableToWrite() < sizeof header + event.size) {
                        dropped_.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    incoming_.write(reinterpret_cast<const std::uint8_t*>(&header), sizeof header);
                    incoming_.write(event.buffer, event.size);
                    received = true;
                }
            } else {
                jack_midi_clear_buffer(buffer);
                if (slot.holdsUntilConnected) {
                    // Reads the graph of this cycle, which readers of the port use too: while it
                    // shows no connection (not yet made, or taken away for a while) the messages wait.
                    const bool connected = jack_port_connected(port) > 0;
                    if (slot.connected.load(std::memory_order_relaxed) != connected)
                        slot.connected.store(connected, std::memory_order_release);
                    if (!connected) continue;
                }
                writeOutgoing(*slot.outgoing, buffer, frames, cycleStart, cycleEnd);
            }
        }
        cyclesFinished_.fetch_add(1, std::memory_order_release);
        if (received) sem_post(&wake_);
    }

    /// Writes the messages due before the cycle's end, each on the frame its stamp falls on
    /// (frame 0 when it is already past, never before the one written last).
    void writeOutgoing(RingBuffer<std::uint8_t>& ring, void* buffer, jack_nframes_t frames, std::uint64_t cycleStart,
                       std::uint64_t cycleEnd) {
        jack_nframes_t lastFrame = 0;
        bool wroteAny = false;
        for (;;) {
            OutputHeader header;
            if (ring.peek(reinterpret_cast<std::uint8_t*>(&header), sizeof header) < sizeof header) return;
            if (ring.availableToRead() < sizeof header + header.length) return;
            if (header.time != 0 && header.time >= cycleEnd) return; // a later cycle's
            jack_nframes_t frame = lastFrame;
            if (header.time > cycleStart) {
                const double offset = static_cast<double>(header.time - cycleStart) /
                                      static_cast<double>(cycleEnd - cycleStart) * frames;
                frame = std::max(lastFrame, std::min<jack_nframes_t>(frames - 1, static_cast<jack_nframes_t>(offset)));
            }
            ring.peek(scratch_.data(), sizeof header + header.length);
            if (jack_midi_event_write(buffer, frame, scratch_.data() + sizeof header, header.length) != 0) {
                // No room in this cycle's buffer: try the next one, unless it never fits.
                if (wroteAny) return;
                dropped_.fetch_add(1, std::memory_order_relaxed);
            } else {
                wroteAny = true;
                lastFrame = frame;
            }
            ring.discard(sizeof header + header.length);
        }
    }

    static void portRegistered(jack_port_id_t, int, void* arg) {
        const auto state = platform::detail::holdJackCancellation();
        auto* self = static_cast<JackBackend*>(arg);
        self->rescanPending_.store(true);
        sem_post(&self->wake_);
        platform::detail::settleJackNotificationThread(state);
    }

    static void portRenamed(jack_port_id_t, const char*, const char*, void* arg) { portRegistered(0, 0, arg); }
    // A client that ends (or is killed) takes its ports with it.
    static void clientRegistered(const char*, int, void* arg) { portRegistered(0, 0, arg); }

    static void shutDown(jack_status_t, const char*, void* arg) {
        const auto state = platform::detail::holdJackCancellation();
        auto* self = static_cast<JackBackend*>(arg);
        self->serverGone_.store(true);
        self->rescanPending_.store(true);
        sem_post(&self->wake_);
        platform::detail::restoreJackCancellation(state);
    }

    // ---- the receive thread ------------------------------------------------------------------

    void receiveLoop() {
        std::vector<std::uint8_t> bytes;
        while (!quit_.load()) {
            std::uint64_t ticket;
            {
                std::lock_guard lock(flushMutex_);
                ticket = flushRequested_;
            }
            while (sem_trywait(&wake_) == 0) {
            }
            if (rescanPending_.exchange(false)) rescan();
            retryWaitingConnects();
            InputHeader header;
            // The process thread writes a header and its bytes in two steps: an event is taken
            // only once all of it has arrived; the rest waits for the next wake.
            while (incoming_.peek(reinterpret_cast<std::uint8_t*>(&header), sizeof header) == sizeof header &&
                   incoming_.availableToRead() >= sizeof header + header.length) {
                incoming_.discard(sizeof header);
                bytes.resize(header.length);
                incoming_.read(bytes.data(), header.length);
                if (header.slot >= kSlots) continue;
                std::string key;
                std::uint64_t virtualID = 0;
                {
                    std::lock_guard lock(metaMutex_);
                    const Slot& slot = slots_[header.slot];
                    if (!slot.used) continue;
                    key = slot.key;
                    virtualID = slot.virtualID;
                }
                sink_->received(key, virtualID, header.time, bytes.data(), bytes.size());
            }
            if (const auto lost = dropped_.exchange(0))
                jackMIDILog().write(LogType::Error, std::to_string(lost) + " JACK MIDI events were dropped");
            if (const auto lost = overflowed_.exchange(0))
                jackMIDILog().write(LogType::Error, std::to_string(lost) +
                                                        " MIDI sends to JACK were dropped: their port's queue was full");
            {
                std::lock_guard lock(flushMutex_);
                flushDone_ = ticket;
            }
            flushed_.notify_all();
            if (quit_.load()) break;
            // Bounded, so that a flush request posted between the checks is never missed long.
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 100'000'000;
            if (deadline.tv_nsec >= 1'000'000'000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1'000'000'000;
            }
            sem_timedwait(&wake_, &deadline);
        }
    }

    void wakeFlushWaiters() {
        std::lock_guard lock(flushMutex_);
        flushed_.notify_all();
    }

    /// Compares the server's MIDI ports of other clients with those known and reports changes.
    void rescan() {
        std::map<std::string, SystemEndpoint> present;
        if (!serverGone_.load()) {
            const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
            const std::string ownPrefix = clientName_ + ":";
            for (std::size_t i = 0; ports && ports[i]; ++i) {
                const std::string name = ports[i];
                if (name.rfind(ownPrefix, 0) == 0) continue;
                jack_port_t* port = jack_port_by_name(client_, ports[i]);
                if (!port) continue;
                SystemEndpoint endpoint;
                endpoint.key = name;
                endpoint.isSource = (jack_port_flags(port) & JackPortIsOutput) != 0;
                endpoint.name = name;
                endpoint.driverOwner = "JACK";
                endpoint.uniqueID = stableUniqueID("jack", name);
                std::array<char, 512> first{};
                std::array<char, 512> second{};
                char* aliases[2] = {first.data(), second.data()};
                if (jack_port_get_aliases(port, aliases) > 0) endpoint.displayName = first.data();
                present.emplace(name, std::move(endpoint));
            }
            if (ports) jack_free(ports);
        }
        for (auto it = known_.begin(); it != known_.end();) {
            if (present.contains(*it)) {
                ++it;
                continue;
            }
            const std::string key = *it;
            it = known_.erase(it);
            {
                std::lock_guard lock(metaMutex_);
                if (auto out = outputs_.find(key); out != outputs_.end()) {
                    releaseSlotLocked(out->second);
                    outputs_.erase(out);
                }
                // A source that returns is connected afresh.
                if (auto in = connected_.find(key); in != connected_.end()) {
                    releaseSlotLocked(in->second);
                    connected_.erase(in);
                }
            }
            sink_->endpointRemoved(key);
        }
        for (const auto& [name, endpoint] : present) {
            if (known_.insert(name).second) sink_->endpointAdded(endpoint);
        }
    }

    jack_client_t* client_ = nullptr;
    std::string clientName_;
    BackendSink* sink_ = nullptr;
    bool active_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> rescanPending_{false};
    std::atomic<bool> connectsWaiting_{false}; // waitingConnects_ is not empty
    std::atomic<std::uint64_t> cyclesFinished_{0};
    std::atomic<int> cyclesInFlight_{0}; // 0 or 1: the process thread inside processCycle()
    std::atomic<std::uint64_t> dropped_{0};    // events the process thread could not pass on
    std::atomic<std::uint64_t> overflowed_{0}; // sends that found their port's queue full
    sem_t wake_{};
    std::thread receiver_;

    std::array<Slot, kSlots> slots_;
    RingBuffer<std::uint8_t> incoming_;
    std::vector<std::uint8_t> scratch_; // the process thread's

    std::mutex metaMutex_;
    std::map<std::string, int> connected_;  // source key -> input slot
    std::set<std::string> waitingConnects_; // of those, the ones JACK has not connected yet
    std::map<std::string, int> outputs_;    // destination key -> output slot
    std::map<std::uint64_t, int> virtuals_; // virtual endpoint -> slot
    std::set<std::string> known_;           // the receive thread's (and start's)

    std::mutex flushMutex_;
    std::condition_variable flushed_;
    std::uint64_t flushRequested_ = 0;
    std::uint64_t flushDone_ = 0;
};

} // namespace

std::unique_ptr<Backend> makeJackBackend() {
    auto backend = std::make_unique<JackBackend>();
    if (!backend->open()) return nullptr;
    return backend;
}

} // namespace platform::midi
