// The node recorder over a 60 s take at 48 kHz stereo with 64-frame cycles, beside jack_rec
// recording two ports of a dummy JACK server for 60 s.
//
// Ours: an offline engine (manual rendering) whose source copies a precomputed second of stereo
// noise to the output, a cycle at a time; a TWNodeRecorder (1024-frame tap buffers) records the
// source's bus 0 into its own temporary CAF file (32-bit float) with durationToRecord 60 s, so it
// stops itself after the buffer that reaches 60 s (2813 buffers, 2,880,512 frames). The render
// thread never runs more than three tap buffers ahead of what the file holds (its size, polled
// between cycles), so the tap's ring never overflows; every take's file is then read back with
// libsndfile and must hold the source's frames exactly.
//
// recorder/tap_cost: each cycle renders the recorded engine and a second engine with the same
// source and no tap, alternately first, each timed alone: "tap_ns_per_cycle" is the mean of the
// differences (the tap's push and its wake of the tap thread, once per buffer, which a median
// leaves out), "tap_median_ns_per_cycle" their median, "render_allocs" the operator new calls
// on the benchmark's thread inside the recorded engine's renders (must be 0).
//
// recorder/take: the recorded engine alone, wall time from the first render until the recorder
// has stopped itself: "MB_per_wall_s" (bytes of audio, 10^6, per wall second: the pipeline's
// throughput), "realtime_factor" (seconds of audio per wall second), and from the CPU clock of the
// tap thread ("kx.tap": reading the ring, appending to the file, rewriting its header)
// "writer_cpu_ns_per_cycle" and "MB_per_writer_cpu_s".
//
// jack_rec/60s: `jackd -n kx-bench-node-recorder --no-realtime -d dummy -r 48000 -p 64`, then
// `jack_rec -f <file> -d 60 -b 32 system:capture_1 system:capture_2` (32-bit PCM WAV: the same
// bytes per frame as ours); jack_rec's user+system CPU (getrusage of the child) per 64-frame cycle
// and its audio bytes per CPU second, from the frames its file holds; and the same for its busiest
// thread, the disk thread that writes the file (its share of the process's CPU read from /proc
// 3 s before the end). Takes 60 s of wall time; skipped with a message when jackd or jack_rec is
// missing. Run the quick part alone with --benchmark_filter=recorder.

#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "CountingAllocator.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

extern char** environ;

// Render-thread allocations: the benchmark's thread inside the recorded engine's renders; the
// tap thread's writer is not counted.
namespace kxbench::recorder {

constexpr double kRate = 48000;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kCycle = 64;
constexpr std::uint32_t kMaximumFrames = 512;
constexpr double kTakeSeconds = 60;
constexpr std::uint32_t kTapBuffer = 1024;
/// The recorder stops after the first buffer that brings the file to 60 s.
constexpr std::uint64_t kTakeFrames =
    (static_cast<std::uint64_t>(kTakeSeconds * kRate) + kTapBuffer - 1) / kTapBuffer * kTapBuffer;
constexpr std::uint64_t kTakeCycles = kTakeFrames / kCycle;
static_assert(kTakeFrames % kCycle == 0);
/// How far the render thread may run ahead of the file: the tap's ring holds four buffers.
constexpr std::uint64_t kMaximumLead = 3 * kTapBuffer;
constexpr double kBytesPerFrame = kChannels * sizeof(float);

platform::AudioFormat format() { return platform::AudioFormat::standard(kRate, kChannels); }

/// A source copying the benchmark's noise, `frames` per cycle from where the last cycle ended:
/// frame i of its output is frame i modulo kStereoNoiseFrames of the noise.
std::shared_ptr<platform::SourceNode> noiseSource() {
    return platform::SourceNode::make(
        [at = std::size_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                              platform::AudioBufferList& output) mutable -> platform::OSStatus {
            const StereoNoise& noise = stereoNoise();
            for (std::uint32_t done = 0; done < frames;) {
                if (at == kStereoNoiseFrames) at = 0;
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, kStereoNoiseFrames - at));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                    const float* from = (c == 0 ? noise.left.data() : noise.right.data()) + at;
                    std::memcpy(output.channel(c) + done, from, n * sizeof(float));
                }
                at += n;
                done += n;
            }
            return platform::RenderStatus::NoErr;
        },
        format());
}

std::shared_ptr<platform::AudioEngine> offlineEngine() {
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format(), kMaximumFrames);
    return engine;
}

/// The CPU clock of the first thread of this process with that name. A new thread names itself
/// once it runs, so this looks again for up to 5 s before giving up.
std::optional<clockid_t> threadClock(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string found;
            if (std::getline(comm, found) && found == name) {
                const auto tid = static_cast<clockid_t>(std::stol(task.path().filename().string()));
                // The kernel's per-thread scheduler clock (what pthread_getcpuclockid makes).
                return static_cast<clockid_t>((~tid) << 3) | 2 | 4;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

double clockSeconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return NAN;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::uint64_t fileSize(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
}

/// A sound file as libsndfile reads it; with a comparison, the frames that differ from the noise.
struct FileContents {
    bool opened = false;
    std::int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    std::uint64_t mismatches = 0;
};

/// Reads the whole file and compares it with the noise source's frames.
FileContents readBack(const std::filesystem::path& path, bool compareWithNoise) {
    FileContents result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return result;
    result.opened = true;
    result.frames = info.frames;
    result.channels = info.channels;
    result.rate = info.samplerate;
    if (compareWithNoise && info.channels == int(kChannels)) {
        const StereoNoise& noise = stereoNoise();
        std::vector<float> block(std::size_t(65536) * kChannels);
        std::uint64_t at = 0;
        for (;;) {
            const sf_count_t got = sf_readf_float(file, block.data(), 65536);
            if (got <= 0) break;
            for (sf_count_t i = 0; i < got; ++i, ++at) {
                const std::size_t n = std::size_t(at % kStereoNoiseFrames);
                if (block[std::size_t(i) * 2] != noise.left[n] || block[std::size_t(i) * 2 + 1] != noise.right[n])
                    ++result.mismatches;
            }
        }
    }
    sf_close(file);
    return result;
}

/// The recorded engine (source → output, the source's bus 0 recorded) and the same graph
/// without a tap on a second engine.
struct Rig {
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<TWNode> source;
    std::shared_ptr<TWNodeRecorder> recorder;
    std::filesystem::path file;
    std::shared_ptr<platform::PCMBuffer> buffer;
    std::shared_ptr<platform::AudioEngine> plain;
    std::shared_ptr<platform::PCMBuffer> plainBuffer;
    std::uint64_t emptySize = 0;
    std::uint64_t rendered = 0;
    /// operator new calls made inside the recorded engine's renders.
    std::uint64_t renderAllocations = 0;
    std::uint64_t knownWritten = 0;
    std::string error;

    explicit Rig(bool withPlain) {
        stereoNoise(); // made here, not in the first render
        TWSettings::setAudioFormat(format());
        TWSettings::setRecordingBufferLength(TWSettings::BufferLength::samples1024);
        TWSettings::setFixTruncatedRecordings(false);
        engine = offlineEngine();
        TWManager::setEngine(engine);
        source = TWNode::make(std::static_pointer_cast<platform::AudioNode>(noiseSource()), true);
        engine->connect(source->outputNode(), engine->outputNode(), format());
        engine->start();
        buffer = platform::PCMBuffer::make(format(), kMaximumFrames);
        if (withPlain) {
            plain = offlineEngine();
            const auto plainSource = noiseSource();
            plain->attach(plainSource);
            plain->connect(plainSource, plain->outputNode(), format());
            plain->start();
            plainBuffer = platform::PCMBuffer::make(format(), kMaximumFrames);
        }
        const auto before = listTemporary();
        recorder = TWNodeRecorder::make(source);
        recorder->setDurationToRecord(kTakeSeconds);
        for (const auto& path : listTemporary()) {
            if (std::find(before.begin(), before.end(), path) == before.end()) file = path;
        }
        if (file.empty()) error = "the recorder's file is not in the temporary folder";
    }

    ~Rig() {
        if (recorder && recorder->isRecording()) recorder->stop();
        recorder.reset();
        engine->stop();
        if (plain) plain->stop();
        TWManager::setEngine(nullptr);
        std::error_code ignored;
        if (!file.empty()) std::filesystem::remove(file, ignored);
    }

    static std::vector<std::filesystem::path> listTemporary() {
        std::vector<std::filesystem::path> paths;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(platform::Paths::temporary(), error))
            paths.push_back(entry.path());
        return paths;
    }

    void record() {
        recorder->record();
        if (!recorder->isRecording()) error = "record() did not start";
        emptySize = fileSize(file);
    }

    /// Waits (untimed by the callers) until the file holds all but kMaximumLead of the frames
    /// rendered after the next cycle, so that the tap's ring cannot overflow. False after 10 s.
    bool waitForRoom() {
        if (!recorder->isRecording()) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rendered + kCycle > knownWritten + kMaximumLead) {
            if (!recorder->isRecording()) return true;
            const std::uint64_t size = fileSize(file);
            knownWritten = size > emptySize ? std::uint64_t(double(size - emptySize) / kBytesPerFrame) : 0;
            if (rendered + kCycle <= knownWritten + kMaximumLead) break;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    bool renderRecorded() {
        const std::uint64_t before = kxbench::threadAllocationCount();
        const bool ok = engine->renderOffline(kCycle, *buffer) == platform::ManualRenderingStatus::Success;
        renderAllocations += kxbench::threadAllocationCount() - before;
        rendered += kCycle;
        return ok;
    }

    bool renderPlain() { return plain->renderOffline(kCycle, *plainBuffer) == platform::ManualRenderingStatus::Success; }

    /// Waits until the recorder has stopped itself at the duration limit; false after 30 s.
    bool waitForStop() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (recorder->isRecording()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    /// The take's file holds exactly the source's first kTakeFrames frames at 48 kHz stereo.
    std::string checkFile() const {
        const FileContents contents = readBack(file, true);
        if (!contents.opened) return "libsndfile cannot open the take";
        if (contents.frames != std::int64_t(kTakeFrames) || contents.channels != int(kChannels) ||
            contents.rate != int(kRate))
            return "the take holds " + std::to_string(contents.frames) + " frames of " +
                   std::to_string(contents.channels) + " channels at " + std::to_string(contents.rate) + " Hz";
        if (contents.mismatches != 0) return std::to_string(contents.mismatches) + " frames differ from the source";
        return {};
    }
};

/// Per-repetition results, for the side-by-side summary after the run.
struct Results {
    std::vector<double> tapNsPerCycle;
    std::vector<double> writerCpuNsPerCycle;
    std::vector<double> writerMBPerCpuSecond;
    std::vector<double> wallMBPerSecond;
    std::vector<double> peerCpuNsPerCycle;
    std::vector<double> peerMBPerCpuSecond;
    std::vector<double> peerWriterNsPerCycle;
    std::vector<double> peerWriterMBPerCpuSecond;
    std::uint64_t allocations = 0;
    bool tapRan = false;
};

Results& results() {
    static Results r;
    return r;
}

void skip(benchmark::State& state, const std::string& why) { state.SkipWithError(why.c_str()); }

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void tapCost(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig(true);
        if (!rig.error.empty()) return skip(state, rig.error);
        rig.record();
        if (!rig.error.empty()) return skip(state, rig.error);
        std::vector<double> nets;
        nets.reserve(kTakeCycles);
        const std::uint64_t allocationsBefore = rig.renderAllocations;
        bool recordedFirst = true;
        for (std::uint64_t cycle = 0; cycle < kTakeCycles; ++cycle) {
            if (!rig.waitForRoom()) return state.SkipWithError("the file did not grow for 10 s");
            using Clock = std::chrono::steady_clock;
            const auto t0 = Clock::now();
            const bool first = recordedFirst ? rig.renderRecorded() : rig.renderPlain();
            const auto t1 = Clock::now();
            const bool second = recordedFirst ? rig.renderPlain() : rig.renderRecorded();
            const auto t2 = Clock::now();
            if (!first || !second) return state.SkipWithError("render failed");
            const double a = std::chrono::duration<double, std::nano>(t1 - t0).count();
            const double b = std::chrono::duration<double, std::nano>(t2 - t1).count();
            nets.push_back(recordedFirst ? a - b : b - a);
            recordedFirst = !recordedFirst;
        }
        const std::uint64_t allocations = rig.renderAllocations - allocationsBefore;
        if (!rig.waitForStop()) return state.SkipWithError("the recorder did not stop at 60 s");
        const std::string fault = rig.checkFile();
        if (!fault.empty()) return skip(state, fault);
        double mean = 0;
        for (const double d : nets) mean += d;
        mean /= double(nets.size());
        state.counters["tap_ns_per_cycle"] = mean;
        state.counters["tap_median_ns_per_cycle"] = median(nets);
        state.counters["render_allocs"] = double(allocations);
        state.counters["cycles"] = double(nets.size());
        results().tapNsPerCycle.push_back(mean);
        results().allocations += allocations;
        results().tapRan = true;
    }
}

void take(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig(false);
        if (!rig.error.empty()) return skip(state, rig.error);
        rig.record();
        if (!rig.error.empty()) return skip(state, rig.error);
        const std::optional<clockid_t> writer = threadClock("kx.tap");
        if (!writer) return state.SkipWithError("no tap thread");
        const double writerStart = clockSeconds(*writer);
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t cycle = 0; cycle < kTakeCycles; ++cycle) {
            if (!rig.waitForRoom()) return state.SkipWithError("the file did not grow for 10 s");
            if (!rig.renderRecorded()) return state.SkipWithError("render failed");
        }
        if (!rig.waitForStop()) return state.SkipWithError("the recorder did not stop at 60 s");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double writerCpu = clockSeconds(*writer) - writerStart;
        const std::string fault = rig.checkFile();
        if (!fault.empty()) return skip(state, fault);
        const double megabytes = double(kTakeFrames) * kBytesPerFrame / 1e6;
        state.counters["wall_s"] = wall;
        state.counters["MB_per_wall_s"] = megabytes / wall;
        state.counters["realtime_factor"] = (double(kTakeFrames) / kRate) / wall;
        state.counters["writer_cpu_s"] = writerCpu;
        state.counters["writer_cpu_ns_per_cycle"] = writerCpu * 1e9 / double(kTakeCycles);
        state.counters["MB_per_writer_cpu_s"] = megabytes / writerCpu;
        results().writerCpuNsPerCycle.push_back(writerCpu * 1e9 / double(kTakeCycles));
        results().writerMBPerCpuSecond.push_back(megabytes / writerCpu);
        results().wallMBPerSecond.push_back(megabytes / wall);
    }
}

// The peer.

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', at), rest.size());
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(at, end - at)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

constexpr const char* kServerName = "kx-bench-node-recorder";

/// A child process with its output in `log`, the environment plus JACK's variables for our server.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (entry.rfind("JACK_", 0) != 0) environment.push_back(entry);
        }
        environment.push_back(std::string("JACK_DEFAULT_SERVER=") + kServerName);
        environment.push_back("JACK_NO_START_SERVER=1");
        environment.push_back("JACK_NO_AUDIO_RESERVATION=1");
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { terminate(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    /// The child's exit status (-1 when a signal ended it) and its resource use once it has
    /// exited; nothing while it runs.
    std::optional<int> poll(rusage* usage = nullptr) {
        if (pid_ <= 0) return -1;
        int status = 0;
        rusage used{};
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &used);
        if (done == 0) return std::nullopt;
        pid_ = -1;
        if (done < 0) return -1;
        if (usage) *usage = used;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// Waits for the child's exit, at most `timeout` (then kills it: -1); as poll().
    int wait(std::chrono::seconds timeout, rusage* usage = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto status = poll(usage)) return *status;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        terminate();
        return -1;
    }

    pid_t pid() const { return pid_; }

    /// SIGTERM, then SIGKILL after 5 s.
    void terminate() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 250; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::filesystem::path benchFolder() { return platform::Paths::temporary(); }

/// The JACK programs' output, to standard error (the folder holding it goes at the end).
void printLog(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) std::fprintf(stderr, "%s\n", line.c_str());
}

/// User+system seconds of each thread of a running child, read at `when` (or when it has
/// exited: none). Clock ticks, so 10 ms steps.
std::vector<double> threadSeconds(Child& child, std::chrono::steady_clock::time_point when) {
    while (std::chrono::steady_clock::now() < when) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<double> seconds;
    if (child.pid() <= 0) return seconds;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(child.pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14 || index == 15) ticks += std::stod(field);
        }
        seconds.push_back(ticks / tick);
    }
    return seconds;
}

void jackRec(benchmark::State& state) {
    if (!onPath("jackd") || !onPath("jack_rec") || !onPath("jack_wait"))
        return skip(state, "jackd, jack_rec or jack_wait is not installed: the peer is skipped");
    for (auto _ : state) {
        const std::filesystem::path log = benchFolder() / "jack.log";
        const std::filesystem::path wav = benchFolder() / "jack_rec.wav";
        Child server({"jackd", "-n", kServerName, "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                      std::to_string(kCycle)},
                     log);
        if (!server.started()) return state.SkipWithError("jackd did not start");
        Child wait({"jack_wait", "-s", kServerName, "-w", "-t", "15"}, log);
        if (wait.wait(std::chrono::seconds(20)) != 0) {
            printLog(log);
            return state.SkipWithError("the JACK server did not come up (its output above)");
        }
        const auto start = std::chrono::steady_clock::now();
        Child rec({"jack_rec", "-f", wav.string(), "-d", std::to_string(int(kTakeSeconds)), "-b", "32",
                   "system:capture_1", "system:capture_2"},
                  log);
        // Its threads' CPU a few seconds before the end: the busiest is the disk thread, which
        // writes what the process callback queued each cycle.
        const std::vector<double> threads = threadSeconds(rec, start + std::chrono::seconds(int(kTakeSeconds) - 3));
        rusage usage{};
        const int status = rec.wait(std::chrono::seconds(int(kTakeSeconds) + 60), &usage);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        server.terminate();
        if (status != 0) {
            printLog(log);
            return state.SkipWithError("jack_rec failed (its output above)");
        }
        const FileContents contents = readBack(wav, false);
        std::error_code ignored;
        std::filesystem::remove(wav, ignored);
        if (!contents.opened || contents.frames <= 0) return state.SkipWithError("jack_rec's file is unreadable");
        const double cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
        const double cycles = double(contents.frames) / kCycle;
        const double megabytes = double(contents.frames) * contents.channels * 4 / 1e6;
        state.counters["wall_s"] = wall;
        state.counters["frames"] = double(contents.frames);
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_ns_per_cycle"] = cpu * 1e9 / cycles;
        state.counters["MB_per_cpu_s"] = megabytes / cpu;
        double busiest = 0;
        double all = 0;
        for (const double t : threads) {
            busiest = std::max(busiest, t);
            all += t;
        }
        const double share = all > 0 ? busiest / all : NAN;
        state.counters["busiest_thread_share"] = share;
        state.counters["busiest_thread_ns_per_cycle"] = share * cpu * 1e9 / cycles;
        state.counters["busiest_thread_MB_per_cpu_s"] = megabytes / (share * cpu);
        results().peerCpuNsPerCycle.push_back(cpu * 1e9 / cycles);
        results().peerWriterNsPerCycle.push_back(share * cpu * 1e9 / cycles);
        results().peerWriterMBPerCpuSecond.push_back(megabytes / (share * cpu));
        results().peerMBPerCpuSecond.push_back(megabytes / cpu);
    }
}

void printSummary() {
    const Results& r = results();
    if (r.tapNsPerCycle.empty() && r.writerCpuNsPerCycle.empty() && r.peerCpuNsPerCycle.empty()) return;
    const double tap = median(r.tapNsPerCycle);
    const double writer = median(r.writerCpuNsPerCycle);
    std::printf("\nPer 64-frame cycle of a 60 s stereo take at 48 kHz (medians over the repetitions):\n");
    std::printf("  ours, render thread (tap push, net):   %10.1f ns   allocations %llu%s\n", tap,
                static_cast<unsigned long long>(r.allocations), r.tapRan ? "" : " (not run)");
    std::printf("  ours, tap thread CPU (writer):         %10.1f ns   %8.1f MB per CPU second\n", writer,
                median(r.writerMBPerCpuSecond));
    std::printf("  ours, both:                            %10.1f ns   (pipeline %8.1f MB per wall second)\n",
                tap + writer, median(r.wallMBPerSecond));
    std::printf("  jack_rec, disk thread CPU (writer):    %10.1f ns   %8.1f MB per CPU second\n",
                median(r.peerWriterNsPerCycle), median(r.peerWriterMBPerCpuSecond));
    std::printf("  jack_rec, process CPU (user+sys):      %10.1f ns   %8.1f MB per CPU second\n",
                median(r.peerCpuNsPerCycle), median(r.peerMBPerCpuSecond));
    if (!r.peerCpuNsPerCycle.empty() && tap + writer > 0) {
        std::printf("  jack_rec / ours, writers:              %10.2f\n", median(r.peerWriterNsPerCycle) / writer);
        std::printf("  jack_rec / ours, whole:                %10.2f\n", median(r.peerCpuNsPerCycle) / (tap + writer));
    }
}

} // namespace kxbench::recorder

BENCHMARK(kxbench::recorder::tapCost)->Name("recorder/tap_cost")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(kxbench::recorder::take)->Name("recorder/take")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(kxbench::recorder::jackRec)
    ->Name("jack_rec/60s")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Every file of the run (our takes, jack_rec's, the server's log) in one private folder.
    char folder[] = "/tmp/kx-bench-node-recorder-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("TMPDIR", folder, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kxbench::recorder::printSummary();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
