// Whole-file normalize, reverse and extract of a 60 s stereo 48 kHz float WAV file, beside sox
// (`--norm=0`, `reverse`, `trim`) on the same file, both writing 32-bit float CAF files (ours at
// the framework's rate, 44.1 kHz by default: the samples are relabelled, not resampled).
//
// "<op>/ours" runs the operation in this process (open, process, write, reopen): MB of input per
// second. "<op>/ours_process" and "<op>/sox" each run once per iteration as a process of their own
// (this executable with --run=<op>, or sox) under GNU time, timed by the wall clock, with the
// child's CPU time and peak resident memory as counters. "startup/…" is each side doing nothing,
// the part of those figures that is not the operation. After the run a table pairs the medians.
//
//   bench_audio_file_processing --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "AudioFileBench.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"

// Times the same three operations in this process and as child processes, and pairs the results by
// name in a closing table. The executable plays both parts: started with --run=<op> and a path,
// main does that one operation and exits before the benchmark library is set up. Otherwise main
// registers the cases, runChild measures each command from outside, BM_Child turns the
// measurements into times and counters, and PairReporter collects those until Finalize prints
// them. The noise file behind input() is shared by all cases and has to outlive the reporter,
// which reads its size at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 60 * 48000;
// Frame positions, 480000 to 2400000: 40 s out of the middle of the 60 s input.
constexpr std::int64_t kExtractFrom = 10 * 48000;
constexpr std::int64_t kExtractTo = 50 * 48000;

std::string gSelf;

// Written on the first call only. Registration in main already calls it, so creating the file
// never falls inside a timed loop.
const fs::path& input() {
    static const fs::path path = kxbench::writeNoiseWav("bench-input.wav", kRate, kFrames, true);
    return path;
}

// Megabytes are 10^6 bytes here, as in peakMegabytes.
double inputMegabytes() { return static_cast<double>(fs::file_size(input())) / 1e6; }

// Opens the source anew on each call, so opening is part of what is timed. An unknown op gives
// null, which the child mode turns into exit code 1.
std::shared_ptr<TWAudioFile> runOurs(const std::string& op, const fs::path& source) {
    TWAudioFile file(source);
    using Dir = TWAudioFile::BaseDirectory;
    if (op == "normalize") return file.normalized(Dir::temp, "bench-ours", 0);
    if (op == "reverse") return file.reversed(Dir::temp, "bench-ours");
    if (op == "extract") return file.extracted(kExtractFrom, kExtractTo, Dir::temp, "bench-ours");
    return nullptr;
}

// The order matters to sox: --norm is a global option and goes before the input, the format
// options apply to the file that follows them, here the output, and effects come last.
std::vector<std::string> soxArguments(const std::string& op) {
    const std::string out = (platform::Paths::temporary() / "bench-sox.caf").string();
    const std::vector<std::string> format = {"-e", "floating-point", "-b", "32"};
    std::vector<std::string> args = {"/usr/bin/sox"};
    if (op == "normalize") args.push_back("--norm=0");
    args.push_back(input().string());
    args.insert(args.end(), format.begin(), format.end());
    args.push_back(out);
    if (op == "reverse") args.push_back("reverse");
    if (op == "extract") {
        // The "s" suffix counts samples instead of seconds, and "=" makes the second position
        // absolute. Without "=" it would be a length: 2400000 samples from 480000 on, which is 50
        // s up to the end of the file instead of 40 s.
        args.insert(args.end(), {"trim", std::to_string(kExtractFrom) + "s", "=" + std::to_string(kExtractTo) + "s"});
    }
    return args;
}

// ok stays false on every early return, so the zeros of a failed run are not taken for figures.
struct ChildRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    bool ok = false;
};

/// Runs the command under GNU time, which forks it from its own small process: a child spawned
/// straight from here would report this process's resident memory as its peak.
ChildRun runChild(const std::vector<std::string>& command) {
    const std::string report = (platform::Paths::temporary() / "bench-time.txt").string();
    // Peak resident kilobytes, user seconds and system seconds, in the order the fscanf below
    // reads them. The report goes to a file because the child's stderr is discarded.
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M %U %S", "-o", report};
    args.insert(args.end(), command.begin(), command.end());
    // The pointers borrow the strings in args, which must not change until the spawn; posix_spawn
    // needs the closing null.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Failure comes back as a non-zero return value, not through errno. No PATH search is done, so
    // argv[0] has to be a full path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return run;
    // Taken before the report is parsed, so the figure covers the spawn, GNU time and the command,
    // but not the reading.
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double kilobytes = 0, user = 0, system = 0;
    if (FILE* file = std::fopen(report.c_str(), "r")) {
        // When the command fails, GNU time puts a message line ahead of the figures, the scan
        // stops short, and the zero makes ok false.
        if (std::fscanf(file, "%lf %lf %lf", &kilobytes, &user, &system) != 3) kilobytes = 0;
        std::fclose(file);
    }
    run.cpuSeconds = user + system;
    // GNU time counts in units of 1024 bytes: 50000 becomes 51.2 MB.
    run.peakMegabytes = kilobytes * 1024 / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && kilobytes > 0;
    return run;
}

void BM_Ours(benchmark::State& state, const std::string& op) {
    const fs::path source = input();
    for (auto _ : state) {
        auto result = runOurs(op, source);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputMegabytes() * 1e6));
}

// Reports the wall time measured by runChild as manual time, so argument set-up and report parsing
// stay out of it. CPU time is averaged over the iterations, while the peak is the largest seen.
void BM_Child(benchmark::State& state, const std::vector<std::string>& args) {
    input();
    double cpu = 0, peak = 0;
    for (auto _ : state) {
        const ChildRun run = runChild(args);
        if (!run.ok) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        cpu += run.cpuSeconds;
        peak = std::max(peak, run.peakMegabytes);
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputMegabytes() * 1e6));
}

/// Pairs the median (or only) runs of "<op>/ours_process" and "<op>/sox" after the run.
class PairReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one figure per benchmark: the median when there are repetitions, otherwise the single
    // run. Runs that ended in an error are left out.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            Figures figures;
            // The adjusted time is in the benchmark's own unit: 250 ms divided by 1000 gives 0.25
            // s.
            figures.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (auto it = run.counters.find("peak_MB"); it != run.counters.end()) figures.peak = it->second.value;
            if (auto it = run.counters.find("cpu_s"); it != run.counters.end()) figures.cpu = it->second.value;
            std::string name = run.run_name.str();
            // UseManualTime adds this suffix to the name; "normalize/sox/manual_time" must become
            // "normalize/sox" for the lookups in Finalize.
            if (const auto at = name.find("/manual_time"); at != std::string::npos) name.erase(at);
            figures_[name] = figures;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const double megabytes = inputMegabytes();
        std::printf("\n%-10s %12s %12s %12s %9s %12s %12s\n", "op", "ours MB/s", "ours+exe MB/s", "sox MB/s",
                    "sox/ours", "ours peak MB", "sox peak MB");
        for (const char* op : {"normalize", "reverse", "extract"}) {
            const auto ours = figures_.find(std::string(op) + "/ours");
            const auto process = figures_.find(std::string(op) + "/ours_process");
            const auto sox = figures_.find(std::string(op) + "/sox");
            // A filtered or failed case drops the whole row.
            if (ours == figures_.end() || process == figures_.end() || sox == figures_.end()) continue;
            // The ratio compares the two process runs, not the in-process one: sox at 0.5 s
            // against 0.25 s prints 2.00, so above 1 means ours is faster.
            std::printf("%-10s %12.1f %12.1f %12.1f %9.2f %12.1f %12.1f\n", op, megabytes / ours->second.seconds,
                        megabytes / process->second.seconds, megabytes / sox->second.seconds,
                        sox->second.seconds / process->second.seconds, process->second.peak, sox->second.peak);
        }
        for (const char* side : {"startup/ours_process", "startup/sox"}) {
            if (auto it = figures_.find(side); it != figures_.end()) {
                std::printf("%-22s %8.1f ms, peak %.1f MB\n", side, it->second.seconds * 1e3, it->second.peak);
            }
        }
    }

private:
    struct Figures {
        double seconds = 0;
        double peak = 0;
        double cpu = 0;
    };
    std::map<std::string, Figures> figures_;
};

} // namespace

int main(int argc, char** argv) {
    // The child mode: one operation, then exit.
    if (argc >= 3 && std::strncmp(argv[1], "--run=", 6) == 0) {
        const std::string op = argv[1] + 6;
        if (op == "none") return 0;
        // The path comes from the parent; calling input() here would write a new noise file inside
        // the timed child.
        const bool done = runOurs(op, argv[2]) != nullptr;
        std::error_code error;
        fs::remove_all(platform::Paths::temporary(), error);
        return done ? 0 : 1;
    }
    // Resolved here because the link names whichever process reads it; passed on unresolved, it
    // would point GNU time at itself.
    gSelf = fs::canonical("/proc/self/exe").string();
    for (const std::string op : {"normalize", "reverse", "extract"}) {
        // Without UseRealTime the library's own bytes per second divide by CPU time, whereas the
        // closing table uses wall time.
        benchmark::RegisterBenchmark((op + "/ours").c_str(), BM_Ours, op)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((op + "/ours_process").c_str(), BM_Child,
                                     std::vector<std::string>{gSelf, "--run=" + op, input().string()})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((op + "/sox").c_str(), BM_Child, soxArguments(op))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // "none" returns at once from main, leaving only the cost of GNU time and of loading the
    // executable.
    benchmark::RegisterBenchmark("startup/ours_process", BM_Child,
                                 std::vector<std::string>{gSelf, "--run=none", input().string()})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/sox", BM_Child, std::vector<std::string>{"/usr/bin/sox", "--version"})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code error;
    // Comes after the run because Finalize still reads the input's size. With the error_code
    // overload a failed removal does not throw.
    fs::remove_all(platform::Paths::temporary(), error);
    return 0;
}
