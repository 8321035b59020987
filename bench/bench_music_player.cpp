// The music player's lateness into a JACK MIDI port: 10,000 controller events over 60 s (one
// every 6 ms at 120 BPM) played by a music sequence to an input port of this program's own JACK
// client on a private dummy server (`jackd -n kx-bench-music-player --no-realtime -d dummy
// -r 48000 -p 64`). Each event's arrival (the monotonic time of the cycle that hands it over, plus
// its frame within that cycle at the nominal rate) against its intended time (the start plus its
// place in the sequence) gives its delay; the process's CPU time (getrusage) per second of
// playback, less that per second of an idle stretch a quarter as long, gives the process's cost;
// the player's own thread ("music player", from /proc) gives the player's. A short pass first lets
// the back end register and connect its output port, which drops what is sent before.
// Its own main: prints the median and worst delay and the CPU share. Takes 75 s of wall time;
// skipped with a message when jackd or jack_wait is not installed.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

constexpr const char* kServer = "kx-bench-music-player";
constexpr int kEvents = 10'000;
constexpr double kSpacingBeats = 0.012; // 6 ms at 120 BPM
constexpr double kSeconds = kEvents * kSpacingBeats * 0.5;

struct Arrivals {
    std::vector<jack_time_t> at = std::vector<jack_time_t>(kEvents + 16);
    std::atomic<int> count{0};
    jack_port_t* port = nullptr;
    jack_client_t* client = nullptr;
};

int process(jack_nframes_t frames, void* arg) {
    auto& arrivals = *static_cast<Arrivals*>(arg);
    void* buffer = jack_port_get_buffer(arrivals.port, frames);
    const jack_time_t now = jack_get_time();
    const std::uint32_t n = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        const int index = arrivals.count.load(std::memory_order_relaxed);
        if (index < static_cast<int>(arrivals.at.size())) {
            arrivals.at[static_cast<std::size_t>(index)] = now + event.time * 1'000'000ull / 48'000;
            arrivals.count.store(index + 1, std::memory_order_release);
        }
    }
    return 0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/// User and system seconds of this process's thread of that name (0 when none).
double threadCpuSeconds(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main() {
    if (!onPath("jackd") || !onPath("jack_wait")) {
        std::printf("jackd or jack_wait is not installed: skipped\n");
        return 0;
    }
    ::setenv("JACK_DEFAULT_SERVER", kServer, 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    // KX_BENCH_JACKD_CPUS runs the server on other cores than the pinned bench (taskset's list).
    std::vector<std::string> serverCommand{"jackd", "-n", kServer, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "64"};
    if (const char* cpus = std::getenv("KX_BENCH_JACKD_CPUS"))
        serverCommand.insert(serverCommand.begin(), {"taskset", "-c", cpus});
    kxtest::ChildProcess server(serverCommand);
    kxtest::runProgram({"jack_wait", "-s", kServer, "-w", "-t", "15"}, 20.0);

    Arrivals arrivals;
    arrivals.client = jack_client_open("kx-bench-player", JackNoStartServer, nullptr);
    if (!arrivals.client) {
        std::printf("no JACK client: skipped\n");
        return 1;
    }
    arrivals.port = jack_port_register(arrivals.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(arrivals.client, process, &arrivals);
    jack_activate(arrivals.client);

    if (!platform::MIDISystem::useBackend(platform::MIDIBackendKind::Jack)) {
        std::printf("the JACK MIDI back end did not start\n");
        return 1;
    }
    platform::MIDIEndpointRef destination = 0;
    for (int attempt = 0; attempt < 100 && destination == 0; ++attempt) {
        platform::MIDISystem::flush();
        for (std::size_t i = 0; i < platform::MIDIGetNumberOfDestinations(); ++i) {
            std::string name;
            const auto endpoint = platform::MIDIGetDestination(i);
            if (platform::MIDIObjectGetStringProperty(endpoint, platform::kMIDIPropertyName, &name) == 0 &&
                name == "kx-bench-player:in")
                destination = endpoint;
        }
        if (destination == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (destination == 0) {
        std::printf("the bench's port did not appear\n");
        return 1;
    }

    auto sequencer = TWAppleSequencer::make();
    sequencer->setTempo(120);
    auto track = sequencer->newTrack("bench");
    for (int i = 0; i < kEvents; ++i)
        track->addController(7, static_cast<MIDIByte>(i & 0x7F), TWDuration(i * kSpacingBeats));
    sequencer->setGlobalMIDIOutput(destination);

    // A warm-up pass: the back end's port for this destination is made and connected on the first send.
    sequencer->play();
    while (arrivals.count.load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sequencer->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    arrivals.count.store(0, std::memory_order_release);
    sequencer->rewind();

    const double idleStart = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds / 4));
    const double idlePerSecond = (cpuSeconds() - idleStart) / (kSeconds / 4);

    const double cpuStart = cpuSeconds();
    const double playerStart = threadCpuSeconds("music player");
    const jack_time_t start = jack_get_time();
    sequencer->play();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds + 0.5));
    sequencer->stop();
    const double playingPerSecond = (cpuSeconds() - cpuStart) / (kSeconds + 0.5);
    const double playerPerSecond = (threadCpuSeconds("music player") - playerStart) / (kSeconds + 0.5);

    jack_deactivate(arrivals.client);
    const int count = std::min(arrivals.count.load(std::memory_order_acquire), kEvents);
    std::vector<double> delays;
    for (int i = 0; i < count; ++i) {
        const double intended = static_cast<double>(start) + i * kSpacingBeats * 0.5 * 1e6;
        delays.push_back((static_cast<double>(arrivals.at[static_cast<std::size_t>(i)]) - intended) * 1e-3);
    }
    std::sort(delays.begin(), delays.end());
    jack_client_close(arrivals.client);
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    server.terminate();
    if (delays.empty()) {
        std::printf("no event arrived\n");
        return 1;
    }
    std::printf("events arrived: %d of %d over %.0f s (48 kHz, 64-frame cycles: %.2f ms a cycle)\n", count, kEvents,
                kSeconds, 64 / 48.0);
    std::printf("delay, median:  %8.3f ms\n", delays[delays.size() / 2]);
    std::printf("delay, p99:     %8.3f ms\n", delays[delays.size() * 99 / 100]);
    std::printf("delay, worst:   %8.3f ms\n", delays.back());
    std::printf("delay, best:    %8.3f ms\n", delays.front());
    std::printf("process CPU per second, playing: %.4f s; idle: %.4f s; the player's share: %.4f s (%.2f %%)\n",
                playingPerSecond, idlePerSecond, playingPerSecond - idlePerSecond,
                100 * (playingPerSecond - idlePerSecond));
    std::printf("the player's thread CPU per second of playback: %.5f s (%.3f %%)\n", playerPerSecond,
                100 * playerPerSecond);
    return 0;
}
