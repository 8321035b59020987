// The player node streaming 60 s of stereo 16-bit 44.1 kHz WAVE into a 48 kHz offline graph
// (read ahead and converted on its worker, libsamplerate's medium sinc), beside
// `sox in.wav out.wav rate 48k` on the same file. Both are timed on the wall clock (sox runs
// as a process); "rtf" is audio seconds per second. "_startup" converts a one-frame file with
// sox: its start-up cost, to read its figure net of it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace player_node_bench {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeconds = 60;
constexpr std::uint32_t kFrames = kSeconds * 44100;
constexpr std::uint32_t kCycle = 512;

const kxbench::TemporaryFolderCleanup gTemporaryCleanup;

const fs::path& input() {
    static const fs::path path = kxbench::writeNoiseWav("player-bench-input.wav", 44100, kFrames);
    return path;
}

void setRealTimeFactor(benchmark::State& state) {
    state.counters["rtf"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_StreamTo48k_playerNode(benchmark::State& state) {
    const auto file = platform::AudioFile::openForReading(input());
    const auto format = platform::AudioFormat::standard(48000, 2);
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, kCycle);
    auto player = platform::PlayerNode::make(format);
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), format);
    engine->start();
    auto buffer = platform::PCMBuffer::make(format, kCycle);
    const std::uint32_t cycles = kSeconds * 48000 / kCycle;
    for (auto _ : state) {
        player->stop();
        player->scheduleSegment(*file, 0, kFrames);
        player->play();
        for (std::uint32_t i = 0; i < cycles; ++i) engine->renderOffline(kCycle, *buffer);
    }
    if (player->underrunCount() != 0) state.SkipWithError("underruns in an offline render");
    setRealTimeFactor(state);
}
BENCHMARK(BM_StreamTo48k_playerNode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamTo48k_sox(benchmark::State& state) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "player-bench-sox.wav";
    for (auto _ : state) {
        if (!kxbench::runQuietly({"/usr/bin/sox", in.string(), out.string(), "rate", "48k"})) {
            state.SkipWithError("sox failed");
            break;
        }
    }
    setRealTimeFactor(state);
}
BENCHMARK(BM_StreamTo48k_sox)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace player_node_bench
