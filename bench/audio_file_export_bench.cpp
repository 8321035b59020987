// Export pass-through: 60 s of stereo 16-bit 48 kHz WAVE copied into an AIFF file by the export
// session, beside `sox in.wav out.aif` on the same file. Both are timed on the wall clock (the
// export runs on a thread of its own, sox in a process of its own); MB/s counts the input file's
// bytes. "sox_startup" is sox converting a one-frame file: its start-up cost, to read sox's
// figure net of it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <future>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Paths.hpp"

extern char** environ;

namespace audio_file_export_bench {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 60 * 48000;

fs::path writeInput(const std::string& name, std::uint32_t frames) {
    const fs::path file = platform::Paths::temporary() / name;
    platform::AudioFormatSettings settings = platform::AudioFormat::standard(kRate, 2).settings();
    settings.set(platform::kLinearPCMBitDepthKey, std::int64_t{16});
    settings.set(platform::kLinearPCMIsFloatKey, false);
    auto writer = platform::AudioFile::openForWriting(file, settings);
    auto buffer = platform::PCMBuffer::make(writer->processingFormat(), frames);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t j = 0; j < frames; ++j) buffer->floatChannelData()[c][j] = noise(generator);
    }
    buffer->setFrameLength(frames);
    writer->write(*buffer);
    return file;
}

// The inputs and outputs live in this process's temporary folder, removed at exit.
struct TemporaryCleanup {
    ~TemporaryCleanup() {
        try {
            std::error_code error;
            fs::remove_all(platform::Paths::temporary(), error);
        } catch (const std::exception&) {
            // No folder of ours to remove.
        }
    }
} gTemporaryCleanup;

const fs::path& input() {
    static const fs::path path = writeInput("export-bench-input.wav", kFrames);
    return path;
}

const fs::path& tinyInput() {
    static const fs::path path = writeInput("export-bench-tiny.wav", 1);
    return path;
}

bool runSox(const fs::path& in, const fs::path& out) {
    const std::vector<std::string> args = {"/usr/bin/sox", in.string(), out.string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void setBytes(benchmark::State& state, const fs::path& in) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(in)));
}

void BM_ExportPassThrough_ours(benchmark::State& state) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "export-bench-ours.aif";
    auto asset = platform::URLAsset::make(in);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        auto session = platform::AssetExportSession::make(asset, platform::AssetExportPreset::Passthrough);
        session->setOutputURL(out);
        session->setOutputFileType(platform::FileType::AIFF);
        std::promise<void> done;
        session->exportAsynchronously([&done] { done.set_value(); });
        done.get_future().wait();
        if (session->status() != platform::AssetExportSessionStatus::Completed) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    setBytes(state, in);
}
BENCHMARK(BM_ExportPassThrough_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportPassThrough_sox(benchmark::State& state) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "export-bench-sox.aif";
    for (auto _ : state) {
        if (!runSox(in, out)) {
            state.SkipWithError("sox failed");
            break;
        }
    }
    setBytes(state, in);
}
BENCHMARK(BM_ExportPassThrough_sox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportPassThrough_sox_startup(benchmark::State& state) {
    const fs::path in = tinyInput();
    const fs::path out = platform::Paths::temporary() / "export-bench-sox-tiny.aif";
    for (auto _ : state) {
        if (!runSox(in, out)) {
            state.SkipWithError("sox failed");
            break;
        }
    }
}
BENCHMARK(BM_ExportPassThrough_sox_startup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace audio_file_export_bench
