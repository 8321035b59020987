// A JACK client in a process of its own that sends MIDI timing clocks (0xF8) on one output port
// until it receives SIGTERM or SIGINT, for tests that follow an outside clock.
// Usage: kx_jack_clock <client name> <beats per minute> [<milliseconds>]
// Each clock goes on the first frame at or after its time on JACK's timeline, 24 to a beat. With
// milliseconds, the port's name is printed once it is registered and the client activates that
// much later (a program whose port is there before it is active); else it is printed once active.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tests/tools/ToolProcess.hpp"

namespace {

struct Clock {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double microsecondsPerClock = 0;
    double due = -1; // JACK time of the next clock, microseconds
};

int process(jack_nframes_t frames, void* arg) {
    auto& clock = *static_cast<Clock*>(arg);
    void* buffer = jack_port_get_buffer(clock.port, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t first = jack_last_frame_time(clock.client);
    const auto start = static_cast<double>(jack_frames_to_time(clock.client, first));
    const auto end = static_cast<double>(jack_frames_to_time(clock.client, first + frames));
    if (clock.due < 0) clock.due = start;
    const jack_midi_data_t tick = 0xF8;
    while (clock.due < end) {
        const double offset = std::ceil((clock.due - start) / (end - start) * frames);
        jack_midi_event_write(buffer, static_cast<jack_nframes_t>(std::clamp(offset, 0.0, frames - 1.0)), &tick, 1);
        clock.due += clock.microsecondsPerClock;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s <client name> <beats per minute> [<milliseconds>]\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    if (!kxtool::endWithParent(stopSignals)) return 1;

    Clock clock;
    clock.microsecondsPerClock = 60e6 / std::atof(argv[2]) / 24;
    jack_status_t status{};
    clock.client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (!clock.client) {
        std::fprintf(stderr, "kx_jack_clock: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    clock.port = jack_port_register(clock.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(clock.client, process, &clock);
    if (clock.port && argc == 4) {
        std::printf("%s\n", jack_port_name(clock.port));
        std::fflush(stdout);
        const long milliseconds = std::atol(argv[3]);
        const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
        nanosleep(&pause, nullptr);
    }
    if (!clock.port || jack_activate(clock.client) != 0) {
        std::fprintf(stderr, "kx_jack_clock: cannot start\n");
        jack_client_close(clock.client);
        return 1;
    }
    if (argc == 3) {
        std::printf("%s\n", jack_port_name(clock.port));
        std::fflush(stdout);
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    jack_client_close(clock.client);
    return 0;
}
