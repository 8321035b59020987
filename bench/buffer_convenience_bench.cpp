// Reverse, normalize, fade and peak of a 10-minute stereo 48 kHz buffer, beside sox's `reverse`,
// `norm` and `fade` on the same samples as a 32-bit float WAV file, in the same run.
//
// "<op>/ours" is the operation on the buffer in this process (the input made before timing).
// "<op>/sox" runs sox once per iteration with the null output (`-n`), timed by the wall clock
// from spawn to exit; "read/sox" is sox reading the file and doing nothing, the part of its
// figures that is not the operation. After the run a table pairs the medians: milliseconds of
// each side, sox net of its read, the ratio and our real-time factor (audio seconds per second).
//
//   taskset -c <core> bench_buffer_convenience --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferConvenience.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 10 * 60 * 48000;
constexpr double kFadeSeconds = 0.25;

const fs::path& input() {
    static const fs::path path = kxbench::writeNoiseWav("bench-buffer-input.wav", kRate, kFrames, true);
    return path;
}

/// The file's samples as one non-interleaved buffer: the same input sox reads.
const std::shared_ptr<platform::PCMBuffer>& buffer() {
    static const std::shared_ptr<platform::PCMBuffer> samples = [] {
        const auto file = platform::AudioFile::openForReading(input());
        auto read = platform::PCMBuffer::make(file->processingFormat(), kFrames);
        file->read(*read);
        return read;
    }();
    return samples;
}

void BM_Ours(benchmark::State& state, const std::string& op) {
    const auto& source = buffer();
    for (auto _ : state) {
        if (op == "reverse") {
            benchmark::DoNotOptimize(tw::reverse(*source));
        } else if (op == "normalize") {
            benchmark::DoNotOptimize(tw::normalize(source));
        } else if (op == "fade") {
            benchmark::DoNotOptimize(tw::fade(source, kFadeSeconds, kFadeSeconds));
        } else {
            benchmark::DoNotOptimize(tw::blockPeak(*source));
        }
    }
}

void BM_Sox(benchmark::State& state, const std::vector<std::string>& effect) {
    std::vector<std::string> args = {"/usr/bin/sox", input().string(), "-n"};
    args.insert(args.end(), effect.begin(), effect.end());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!kxbench::runQuietly(args)) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

/// Pairs the medians (or only runs) of "<op>/ours" and "<op>/sox".
class PairReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            // "<op>/<side>", without what the library appends ("/iterations:1/manual_time", …).
            std::string name = run.run_name.str();
            if (const auto second = name.find('/', name.find('/') + 1); second != std::string::npos) name.erase(second);
            ms_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto find = [&](const std::string& name) {
            const auto it = ms_.find(name);
            return it == ms_.end() ? -1.0 : it->second;
        };
        const double read = find("read/sox");
        std::printf("\n%-10s %10s %10s %14s %14s %14s\n", "op", "ours ms", "sox ms", "sox net ms", "sox net/ours",
                    "ours x real");
        for (const char* op : {"reverse", "normalize", "fade", "peak"}) {
            const double ours = find(std::string(op) + "/ours");
            const double sox = find(std::string(op) + "/sox");
            if (ours <= 0) continue;
            const double audioMs = kFrames / kRate * 1e3;
            if (sox > 0) {
                std::printf("%-10s %10.1f %10.1f %14.1f %14.2f %14.0f\n", op, ours, sox, sox - read, (sox - read) / ours,
                            audioMs / ours);
            } else {
                std::printf("%-10s %10.1f %10s %14s %14s %14.0f\n", op, ours, "-", "-", "-", audioMs / ours);
            }
        }
        if (read > 0) std::printf("sox reading the file alone: %.1f ms\n", read);
    }

private:
    std::map<std::string, double> ms_;
};

} // namespace

int main(int argc, char** argv) {
    const kxbench::TemporaryFolderCleanup cleanup;
    for (const char* op : {"reverse", "normalize", "fade", "peak"}) {
        benchmark::RegisterBenchmark((std::string(op) + "/ours").c_str(), BM_Ours, std::string(op))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    const std::string fade = std::to_string(kFadeSeconds);
    const std::vector<std::pair<std::string, std::vector<std::string>>> soxCases = {
        {"read", {}},
        {"reverse", {"reverse"}},
        {"normalize", {"norm"}},
        {"fade", {"fade", "t", fade, "-0", fade}},
    };
    for (const auto& [op, effect] : soxCases) {
        benchmark::RegisterBenchmark((op + "/sox").c_str(), BM_Sox, effect)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    buffer();
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
