#pragma once
// A JACK client of the tests' own (plain libjack, none of the project's MIDI code) with one MIDI
// input port that records every event it reads: up to three of its bytes and the time of its
// frame on the server's timeline (jack_frames_to_time), as host time. Its process callback only
// copies into storage sized at construction; events past that room are counted, not kept. It
// also counts the xruns the server reports and keeps the gaps in the server's timeline: where a
// cycle starts later than a period after the one before (the server lost time and moved its
// timeline on) or frames went by without a cycle of this client.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"

namespace kxtest {

class JackMIDIRecorder {
public:
    struct Event {
        std::uint64_t hostTime = 0; ///< the frame's time on JACK's timeline, in host time
        std::uint8_t size = 0;      ///< the event's whole size
        std::array<std::uint8_t, 3> bytes{};
    };
    /// A gap in the timeline: from the end of one cycle (host time) to the start of the next.
    struct Gap {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
    };

    /// Null when no server answers or the port cannot be made. The client is active on return.
    static std::unique_ptr<JackMIDIRecorder> open(const std::string& clientName, std::size_t capacity) {
        std::unique_ptr<JackMIDIRecorder> recorder(new JackMIDIRecorder(capacity));
        recorder->client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
        if (!recorder->client_) return nullptr;
        recorder->port_ = jack_port_register(recorder->client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!recorder->port_ || jack_set_process_callback(recorder->client_, &JackMIDIRecorder::process, recorder.get()) != 0 ||
            jack_set_xrun_callback(recorder->client_, &JackMIDIRecorder::xrun, recorder.get()) != 0 ||
            jack_activate(recorder->client_) != 0)
            return nullptr;
        recorder->active_ = true;
        return recorder;
    }

    ~JackMIDIRecorder() {
        if (!client_) return;
        if (active_) jack_deactivate(client_);
        jack_client_close(client_);
    }
    JackMIDIRecorder(const JackMIDIRecorder&) = delete;
    JackMIDIRecorder& operator=(const JackMIDIRecorder&) = delete;

    /// "<client>:in".
    std::string portName() const { return jack_port_name(port_); }
    double sampleRate() const { return jack_get_sample_rate(client_); }
    std::uint32_t period() const { return jack_get_buffer_size(client_); }

    /// Stops recording (the client leaves the graph); what was recorded stays readable.
    void stop() {
        if (active_) jack_deactivate(client_);
        active_ = false;
    }

    /// Events recorded so far (kept ones), in arrival order.
    std::vector<Event> events() const {
        const std::size_t n = count_.load(std::memory_order_acquire);
        return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    std::vector<Gap> gaps() const {
        const std::size_t n = gapCount_.load(std::memory_order_acquire);
        return {gaps_.begin(), gaps_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    std::uint64_t overflowed() const { return overflowed_.load(std::memory_order_relaxed); }
    std::uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
    /// Events the server says were lost on their way into the port's buffer.
    std::uint64_t lostByServer() const { return lost_.load(std::memory_order_relaxed); }
    /// Process cycles the client has run.
    std::uint64_t cycles() const { return cycleCount_.load(std::memory_order_acquire); }

    /// The ports connected to the recorder's.
    std::vector<std::string> sources() const {
        std::vector<std::string> names;
        if (const char** ports = jack_port_get_all_connections(client_, port_)) {
            for (std::size_t i = 0; ports[i]; ++i) names.emplace_back(ports[i]);
            jack_free(ports);
        }
        return names;
    }
    /// Connects another client's port to the recorder's, or takes that connection away.
    bool connect(const std::string& source) { return jack_connect(client_, source.c_str(), jack_port_name(port_)) == 0; }
    bool disconnect(const std::string& source) {
        return jack_disconnect(client_, source.c_str(), jack_port_name(port_)) == 0;
    }

private:
    explicit JackMIDIRecorder(std::size_t capacity) : events_(capacity), gaps_(4096) {}

    static int process(jack_nframes_t frames, void* arg) {
        auto& self = *static_cast<JackMIDIRecorder*>(arg);
        void* buffer = jack_port_get_buffer(self.port_, frames);
        const jack_nframes_t first = jack_last_frame_time(self.client_);
        // JACK's clock and the host clock are both monotonic but need not be the same one: JACK's
        // is read between two reads of the host's.
        const auto hostBefore = static_cast<std::int64_t>(platform::HostTime::now());
        const auto jackNow = static_cast<std::int64_t>(jack_get_time());
        const auto hostNow = hostBefore + (static_cast<std::int64_t>(platform::HostTime::now()) - hostBefore) / 2;
        const auto toHost = [&](std::int64_t at) {
            const auto shift = static_cast<std::int64_t>(
                platform::HostTime::secondsToTicks(static_cast<double>(at > jackNow ? at - jackNow : jackNow - at) * 1e-6));
            return static_cast<std::uint64_t>(at > jackNow ? hostNow + shift : hostNow - shift);
        };
        const auto start = static_cast<std::int64_t>(jack_frames_to_time(self.client_, first));
        if (self.cycles_++ > 0) {
            const double periodMicroseconds = 1e6 * frames / jack_get_sample_rate(self.client_);
            const std::int64_t previousEnd =
                self.previousStart_ + static_cast<std::int64_t>(periodMicroseconds);
            const bool skipped = first != self.previousFirst_ + frames;
            const bool jumped = static_cast<double>(start - self.previousStart_) > 1.5 * periodMicroseconds;
            const std::size_t gap = self.gapCount_.load(std::memory_order_relaxed);
            if ((skipped || jumped) && gap < self.gaps_.size()) {
                self.gaps_[gap] = {toHost(std::min(previousEnd, start)), toHost(start)};
                self.gapCount_.store(gap + 1, std::memory_order_release);
            }
        }
        self.previousFirst_ = first;
        self.previousStart_ = start;
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        self.lost_.fetch_add(jack_midi_get_lost_event_count(buffer), std::memory_order_relaxed);
        std::size_t index = self.count_.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            if (index >= self.events_.size()) {
                self.overflowed_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            Event& kept = self.events_[index++];
            kept.hostTime = toHost(static_cast<std::int64_t>(jack_frames_to_time(self.client_, first + event.time)));
            kept.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 255));
            std::copy_n(event.buffer, std::min<std::size_t>(event.size, kept.bytes.size()), kept.bytes.begin());
        }
        self.count_.store(index, std::memory_order_release);
        self.cycleCount_.store(self.cycles_, std::memory_order_release);
        return 0;
    }

    static int xrun(void* arg) {
        static_cast<JackMIDIRecorder*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
    std::vector<Event> events_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::uint64_t> overflowed_{0};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::vector<Gap> gaps_;
    std::atomic<std::size_t> gapCount_{0};
    std::atomic<std::uint64_t> cycleCount_{0};
    // The process thread's own.
    std::uint64_t cycles_ = 0;
    jack_nframes_t previousFirst_ = 0;
    std::int64_t previousStart_ = 0;
};

} // namespace kxtest
