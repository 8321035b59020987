// A JACK client in a process of its own that plays a sine on one output port until it receives
// SIGTERM or SIGINT, for tests that feed a device's input from outside.
// Usage: kx_jack_tone <client name> <frequency> <amplitude>
// Prints the port's full name on standard output once it plays.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Platform/Audio/AudioDevice.hpp"
#include "tests/platform/DeviceTestSupport.hpp"
#include "tests/tools/ToolProcess.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <client name> <frequency> <amplitude>\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    if (!kxtool::endWithParent(stopSignals)) return 1;

    try {
        auto device = platform::AudioDevice::openJack({.outputChannels = 1, .clientName = argv[1], .autoConnect = false});
        kxtest::SineClient tone(std::atof(argv[2]), static_cast<float>(std::atof(argv[3])), device->sampleRate());
        device->start(tone);
        std::printf("%s\n", device->route().outputs[0].uid.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        device->stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kx_jack_tone: %s\n", error.what());
        return 1;
    }
    return 0;
}
