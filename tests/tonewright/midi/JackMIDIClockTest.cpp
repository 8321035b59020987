// An outside MIDI clock on a JACK server: a second JACK client, written here against libjack,
// sends timing clocks at 120 beats per minute on exact frames; the tempo listener follows them.

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "MIDITestSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "tests/support/JackServer.hpp"

namespace {

/// A JACK client with one MIDI output that writes 0xF8 every 20,833.33 µs of JACK's time (24 per
/// beat at 120 beats per minute), each on the first frame at or after its time.
class ClockClient {
public:
    ClockClient() {
        jack_status_t status{};
        client_ = jack_client_open("kx-clock", JackNoStartServer, &status);
        if (!client_) return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ClockClient::process, this);
        if (!port_ || jack_activate(client_) != 0) close();
    }
    ~ClockClient() { close(); }
    bool ok() const { return client_ != nullptr; }

private:
    static constexpr double kMicrosecondsPerClock = 60e6 / 120 / 24;

    static int process(jack_nframes_t frames, void* self) {
        auto& client = *static_cast<ClockClient*>(self);
        void* buffer = jack_port_get_buffer(client.port_, frames);
        jack_midi_clear_buffer(buffer);
        const jack_nframes_t first = jack_last_frame_time(client.client_);
        const auto start = static_cast<double>(jack_frames_to_time(client.client_, first));
        const auto end = static_cast<double>(jack_frames_to_time(client.client_, first + frames));
        if (client.due_ < 0) client.due_ = start;
        const jack_midi_data_t clock = 0xF8;
        while (client.due_ < end) {
            const double offset = std::ceil((client.due_ - start) / (end - start) * frames);
            const auto frame = static_cast<jack_nframes_t>(std::clamp(offset, 0.0, double(frames - 1)));
            jack_midi_event_write(buffer, frame, &clock, 1);
            client.due_ += kMicrosecondsPerClock;
        }
        return 0;
    }
    void close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    double due_ = -1; // JACK time of the next clock, microseconds
};

class JackMIDIClock : public kxtest::JackServerTest {
protected:
    void SetUp() override {
        kxtest::JackServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::Jack));
    }
    void TearDown() override { platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess); }

    static bool waitUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::MIDISystem::flush();
        }
        return true;
    }
};

} // namespace

TEST_F(JackMIDIClock, TheTempoListenerFollowsAnOutsideClock) {
    platform::HostTime::setTimebase(1, 1);
    auto tempo = TWMIDITempoListener::make(0.98, 1);
    auto stamps = std::make_shared<kxtest::RecordingListener>();
    TWMIDI midi;
    midi.addListener(tempo);
    midi.addListener(stamps);
    ClockClient clock;
    ASSERT_TRUE(clock.ok());
    std::string source;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& name : midi.inputNames())
            if (name.rfind("kx-clock:", 0) == 0) source = name;
        return !source.empty();
    })) << "the clock's port did not appear";
    midi.openInput(source);
    // Three seconds of clocks: past the 49th measurement, so the regression line is in use.
    ASSERT_TRUE(waitUntil([&] { return tempo->clockListener->quantumCounter.load() >= 150; }));
    midi.closeInput(source);
    platform::MIDISystem::flush();
    EXPECT_TRUE(tempo->incomingClockActive());
    // The clocks were placed on JACK's timeline; they reach us at 120 beats per minute of host
    // time unless that timeline moved meanwhile (a loaded machine can make the dummy server lose
    // time).
    const auto offsets = stamps->offsets();
    ASSERT_GE(offsets.size(), 49u);
    const double span = double(offsets.back() - offsets[offsets.size() - 49]) * platform::HostTime::ticksToSeconds(1);
    const double delivered = 48.0 / 24 / span * 60;
    if (std::abs(delivered - 120) > 0.1) GTEST_SKIP() << "the JACK server did not keep time: " << delivered;
    EXPECT_NEAR(tempo->tempo(), 120.0, 0.5);
    tempo.reset();
    platform::MainQueue::runPending();
}
