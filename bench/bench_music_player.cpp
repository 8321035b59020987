// The music player's lateness and losses into a JACK MIDI port: 10,000 controller events over
// 60 s (one every 6 ms at 120 BPM) played by a music sequence to an input port of a plain libjack
// client of this program (tests/support/JackMIDIRecorder.hpp) on a private dummy server (`jackd -n
// kx-bench-music-player --no-realtime -d dummy -r 48000 -p 64`; KX_BENCH_PERIOD sets another
// period, KX_BENCH_SYNC=1 makes the server synchronous, -S, so that a client running late delays
// the cycle instead of losing what its port held). Event i carries its index (the
// controller number holds its high seven bits, the value its low seven), so each one that arrives
// is known and the missing ones are counted. Its lateness is the time of the frame it arrived on
// (the server's timeline) less its time on the player's grid (the start plus its place in the
// sequence), the first event included: the player is started cold, with no pass before. The
// process's CPU time (getrusage) per second of playback, less that per second of an idle stretch a
// quarter as long, gives the process's cost; the player's own thread ("music player", from /proc)
// gives the player's. The MIDI back end's own drops are read from its log. Its own main: prints
// what arrived, what was dropped where, the lateness and the CPU share. Takes 75 s
// of wall time; skipped with a message when jackd or jack_wait is not installed.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
#include "Platform/Foundation/Log.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackMIDIRecorder.hpp"

namespace {

constexpr const char* kServer = "kx-bench-music-player";
constexpr int kEvents = 10'000;
constexpr double kSpacingBeats = 0.012; // 6 ms at 120 BPM
constexpr double kSpacingSeconds = kSpacingBeats * 0.5;
constexpr double kSeconds = kEvents * kSpacingSeconds;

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

double secondsBetween(std::uint64_t later, std::uint64_t earlier) {
    return later >= earlier ? platform::HostTime::ticksToSeconds(later - earlier)
                            : -platform::HostTime::ticksToSeconds(earlier - later);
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
    const char* period = std::getenv("KX_BENCH_PERIOD");
    std::vector<std::string> serverCommand{"jackd", "-n", kServer, "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                                           period ? period : "64"};
    const bool synchronous = std::getenv("KX_BENCH_SYNC") && std::string(std::getenv("KX_BENCH_SYNC")) == "1";
    if (synchronous) serverCommand.insert(serverCommand.begin() + 3, "-S");
    if (const char* cpus = std::getenv("KX_BENCH_JACKD_CPUS"))
        serverCommand.insert(serverCommand.begin(), {"taskset", "-c", cpus});
    kxtest::ChildProcess server(serverCommand);
    kxtest::runProgram({"jack_wait", "-s", kServer, "-w", "-t", "15"}, 20.0);

    auto recorder = kxtest::JackMIDIRecorder::open("kx-bench-player", kEvents * 2);
    if (!recorder) {
        std::printf("no JACK client: skipped\n");
        return 1;
    }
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
                name == recorder->portName())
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
        track->addController(static_cast<MIDIByte>(i >> 7), static_cast<MIDIByte>(i & 0x7F), TWDuration(i * kSpacingBeats));
    sequencer->setGlobalMIDIOutput(destination);

    const double idleStart = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds / 4));
    const double idlePerSecond = (cpuSeconds() - idleStart) / (kSeconds / 4);

    const platform::LogCapture log;
    const double cpuStart = cpuSeconds();
    const double playerStart = threadCpuSeconds("music player");
    const std::uint64_t xrunsBefore = recorder->xruns();
    const std::uint64_t before = platform::HostTime::now();
    sequencer->play();
    const std::uint64_t after = platform::HostTime::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds + 1.0));
    sequencer->stop();
    const double playingPerSecond = (cpuSeconds() - cpuStart) / (kSeconds + 1.0);
    const double playerPerSecond = (threadCpuSeconds("music player") - playerStart) / (kSeconds + 1.0);
    recorder->stop();
    platform::MIDISystem::flush();
    const std::uint64_t xruns = recorder->xruns() - xrunsBefore;
    // The back end's reports: "<n> JACK MIDI events were dropped", "<n> MIDI sends to JACK were dropped: ...".
    long droppedByBackEnd = 0;
    for (const auto& message : log.messages())
        if (message.find("were dropped") != std::string::npos) droppedByBackEnd += std::atol(message.c_str());

    // Each arrival against its place on the grid from the start (play()'s call).
    std::vector<int> seen(kEvents, 0);
    std::vector<double> lateness;
    double first = 0;
    int outOfOrder = 0, foreign = 0, previous = -1;
    for (const auto& event : recorder->events()) {
        if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
            ++foreign;
            continue;
        }
        const int index = event.bytes[1] << 7 | event.bytes[2];
        if (index >= kEvents) {
            ++foreign;
            continue;
        }
        outOfOrder += index < previous;
        previous = index;
        if (seen[static_cast<std::size_t>(index)]++ != 0) continue;
        const double late = secondsBetween(event.hostTime, before) - index * kSpacingSeconds;
        if (index == 0) first = late;
        lateness.push_back(late * 1e3);
    }
    const auto missing = std::count(seen.begin(), seen.end(), 0);
    const auto repeated = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; });
    const double cycle = recorder->period() / recorder->sampleRate() * 1e3;
    const unsigned frames = recorder->period();
    recorder.reset();
    sequencer.reset();
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    server.terminate();

    std::printf("48 kHz, %u-frame cycles (a period is %.2f ms), %s server; play() took %.3f ms\n", frames, cycle,
                synchronous ? "synchronous" : "asynchronous", secondsBetween(after, before) * 1e3);
    std::printf("events arrived: %zu of %d over %.0f s; lost: %ld; repeated: %ld; out of order: %d; foreign: %d\n",
                lateness.size(), kEvents, kSeconds, static_cast<long>(missing), static_cast<long>(repeated), outOfOrder,
                foreign);
    std::printf("dropped by the MIDI back end (its log): %ld; xruns the server reported meanwhile: %llu\n",
                droppedByBackEnd, static_cast<unsigned long long>(xruns));
    if (lateness.empty()) return 1;
    const double firstLate = seen[0] != 0 ? first * 1e3 : -1;
    std::sort(lateness.begin(), lateness.end());
    const auto beyond = lateness.end() - std::upper_bound(lateness.begin(), lateness.end(), cycle);
    std::printf("lateness, first event: %8.3f ms%s\n", firstLate, seen[0] != 0 ? "" : " (lost)");
    std::printf("lateness, median:      %8.3f ms\n", lateness[lateness.size() / 2]);
    std::printf("lateness, p99:         %8.3f ms\n", lateness[lateness.size() * 99 / 100]);
    std::printf("lateness, worst:       %8.3f ms\n", lateness.back());
    std::printf("lateness, best:        %8.3f ms\n", lateness.front());
    std::printf("events later than a period: %ld\n", static_cast<long>(beyond));
    std::printf("process CPU per second, playing: %.4f s; idle: %.4f s; the player's share: %.4f s (%.2f %%)\n",
                playingPerSecond, idlePerSecond, playingPerSecond - idlePerSecond,
                100 * (playingPerSecond - idlePerSecond));
    std::printf("the player's thread CPU per second of playback: %.5f s (%.3f %%)\n", playerPerSecond,
                100 * playerPerSecond);
    return 0;
}
