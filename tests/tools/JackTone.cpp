// A JACK client in a process of its own that plays a sine on one output port until it receives
// SIGTERM or SIGINT, for tests that feed a device's input from outside.
// Usage: kx_jack_tone <client name> <frequency> <amplitude> [<late microseconds>]
// With a lateness, every other cycle returns that long after it rendered (a busy wait), so that
// clients after it in the graph wake that late. Prints the port's full name on standard output
// once it plays.

#include <signal.h>

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Platform/Audio/AudioDevice.hpp"
#include "tests/platform/DeviceTestSupport.hpp"
#include "tests/tools/ToolProcess.hpp"

namespace {

class LateTone : public platform::AudioDevice::Client {
public:
    LateTone(double frequency, float amplitude, double sampleRate, std::chrono::microseconds late)
        : tone_(frequency, amplitude, sampleRate), late_(late) {}
    void renderDevice(std::uint32_t frames, const platform::AudioBufferList* input, platform::AudioBufferList& output,
                      const platform::AudioTimeStamp& timeStamp) noexcept override {
        tone_.renderDevice(frames, input, output, timeStamp);
        if (late_.count() == 0 || cycles_++ % 2 == 0) return;
        const auto until = std::chrono::steady_clock::now() + late_;
        while (std::chrono::steady_clock::now() < until) {
        }
    }

private:
    kxtest::SineClient tone_;
    std::chrono::microseconds late_;
    std::uint64_t cycles_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <client name> <frequency> <amplitude> [<late microseconds>]\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    if (!kxtool::endWithParent(stopSignals)) return 1;

    try {
        auto device = platform::AudioDevice::openJack({.outputChannels = 1, .clientName = argv[1], .autoConnect = false});
        const std::chrono::microseconds late(argc == 5 ? std::atol(argv[4]) : 0);
        LateTone tone(std::atof(argv[2]), static_cast<float>(std::atof(argv[3])), device->sampleRate(), late);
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
