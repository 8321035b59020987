// A sound card for tests, in a process of its own: a JACK client whose physical capture ports
// capture_1 … all play one sine, until it receives SIGTERM or SIGINT. Tests that choose among a
// server's inputs list it beside the server's own.
// Usage: kx_jack_card <client name> <ports> <frequency> <amplitude>
// Prints the first port's full name on standard output once it plays.

#include <jack/jack.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.hpp"

namespace {

struct Card {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    float amplitude = 0;
    double step = 0;
    double phase = 0;
};

int process(jack_nframes_t frames, void* arg) {
    auto& card = *static_cast<Card*>(arg);
    const double start = card.phase;
    for (jack_port_t* port : card.ports) {
        auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
        double phase = start;
        for (jack_nframes_t f = 0; f < frames; ++f) {
            out[f] = card.amplitude * static_cast<float>(std::sin(phase));
            phase += card.step;
        }
        card.phase = std::fmod(phase, 2 * std::numbers::pi);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::atoi(argv[2]) < 1 || std::atof(argv[3]) <= 0) {
        std::fprintf(stderr, "usage: %s <client name> <ports> <frequency> <amplitude>\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    if (!kxtool::endWithParent(stopSignals)) return 1;

    Card card;
    jack_status_t status{};
    card.client = jack_client_open(argv[1], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (!card.client) {
        std::fprintf(stderr, "kx_jack_card: no JACK client %s (status 0x%x)\n", argv[1], unsigned(status));
        return 1;
    }
    for (int i = 1; i <= std::atoi(argv[2]); ++i) {
        const std::string name = "capture_" + std::to_string(i);
        jack_port_t* port = jack_port_register(card.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
        if (!port) {
            std::fprintf(stderr, "kx_jack_card: cannot register %s\n", name.c_str());
            jack_client_close(card.client);
            return 1;
        }
        card.ports.push_back(port);
    }
    card.amplitude = static_cast<float>(std::atof(argv[4]));
    card.step = 2 * std::numbers::pi * std::atof(argv[3]) / jack_get_sample_rate(card.client);
    jack_set_process_callback(card.client, process, &card);
    if (jack_activate(card.client) != 0) {
        std::fprintf(stderr, "kx_jack_card: cannot start\n");
        jack_client_close(card.client);
        return 1;
    }
    std::printf("%s\n", jack_port_name(card.ports[0]));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    jack_client_close(card.client);
    return 0;
}
