// Export pass-through: 60 s of stereo 16-bit 48 kHz WAVE copied into an AIFF file by the export
// session, beside `sox in.wav out.aif` on the same file. Both are timed on the wall clock (the
// export runs on a thread of its own, sox in a process of its own); MB/s counts the input file's
// bytes. "sox_startup" is sox converting a one-frame file: its start-up cost, to read sox's
// figure net of it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

#include "AudioFileBench.hpp"
#include "Platform/Audio/Asset.hpp"
#include "Platform/Audio/AssetExportSession.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace audio_file_export_bench {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 60 * 48000;

// The inputs and outputs live in this process's temporary folder, removed at exit.
const kxbench::TemporaryFolderCleanup gTemporaryCleanup;

const fs::path& input() {
    static const fs::path path = kxbench::writeNoiseWav("export-bench-input.wav", kRate, kFrames);
    return path;
}

const fs::path& tinyInput() {
    static const fs::path path = kxbench::writeNoiseWav("export-bench-tiny.wav", kRate, 1);
    return path;
}

bool runSox(const fs::path& in, const fs::path& out) {
    return kxbench::runQuietly({"/usr/bin/sox", in.string(), out.string()});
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
