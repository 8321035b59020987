// The file players on 60 s of stereo 16-bit 44.1 kHz WAVE in a 48 kHz offline graph, 512-frame
// cycles: TWPlayer streaming through its converting mixer; TWPlayer reversed and normalized
// (the buffer prepared once outside the timing, and its preparation timed alone);
// TWDynamicPlayer at rate 1.5 and +300 cents. Beside each, sox on the same file in the same run:
// `rate 48k`, `reverse norm`, `tempo 1.5 pitch 300` (a process, wall clock). "rtf" is seconds of
// the file per second.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWDynamicPlayer.hpp"

namespace file_player_bench {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeconds = 60;
constexpr std::uint32_t kFrames = kSeconds * 44100;
constexpr std::uint32_t kCycle = 512;

const kxbench::TemporaryFolderCleanup gTemporaryCleanup;

const fs::path& input() {
    static const fs::path path = kxbench::writeNoiseWav("file-player-bench-input.wav", 44100, kFrames);
    return path;
}

void setRealTimeFactor(benchmark::State& state) {
    state.counters["rtf"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The shared engine in offline manual rendering at 48 kHz stereo.
void setUpEngine() {
    TWSettings::setEnableLogging(false);
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), kCycle);
    TWManager::setEngine(engine);
}

void renderSeconds(double seconds, platform::PCMBuffer& buffer) {
    const auto cycles = static_cast<std::uint32_t>(seconds * 48000 / kCycle);
    for (std::uint32_t i = 0; i < cycles; ++i) TWManager::engine()->renderOffline(kCycle, buffer);
}

template <class Player>
std::shared_ptr<Player> startPlayer() {
    setUpEngine();
    auto player = Player::make(input());
    TWManager::setOutput(player);
    TWManager::start();
    return player;
}

void finish(benchmark::State& state, const std::shared_ptr<TWPlayer>& player) {
    if (player->playerNode()->underrunCount() != 0) state.SkipWithError("underruns in an offline render");
    player->detach();
    TWManager::shutdown();
    setRealTimeFactor(state);
}

// Plays the whole file again in each iteration: `seconds` of output.
void playRepeatedly(benchmark::State& state, const std::shared_ptr<TWPlayer>& player, double seconds) {
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kCycle);
    for (auto _ : state) {
        player->stop();
        player->play();
        renderSeconds(seconds, *buffer);
    }
    finish(state, player);
}

void BM_Stream44kTo48k_player(benchmark::State& state) { playRepeatedly(state, startPlayer<TWPlayer>(), kSeconds); }
BENCHMARK(BM_Stream44kTo48k_player)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReversedNormalized_player(benchmark::State& state) {
    auto player = startPlayer<TWPlayer>();
    player->play();
    player->stop();
    player->setNormalized(true);
    player->setReversed(true);
    playRepeatedly(state, player, kSeconds);
}
BENCHMARK(BM_ReversedNormalized_player)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the 60 s into a buffer, normalizing and reversing it.
void BM_ReversedNormalized_prepare(benchmark::State& state) {
    auto player = startPlayer<TWPlayer>();
    player->play();
    player->stop();
    player->setReversed(true);
    for (auto _ : state) {
        player->setNormalized(true); // rebuilds at once: read, normalize, reverse
        benchmark::DoNotOptimize(player->buffer());
    }
    player->detach();
    TWManager::shutdown();
}
BENCHMARK(BM_ReversedNormalized_prepare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rate1_5Pitch300_dynamicPlayer(benchmark::State& state) {
    auto player = startPlayer<TWDynamicPlayer>();
    player->setRate(1.5);
    player->setPitch(300);
    playRepeatedly(state, player, kSeconds / 1.5);
}
BENCHMARK(BM_Rate1_5Pitch300_dynamicPlayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void soxCase(benchmark::State& state, const std::vector<std::string>& effects) {
    const fs::path in = input();
    const fs::path out = platform::Paths::temporary() / "file-player-bench-sox.wav";
    std::vector<std::string> args{"/usr/bin/sox", in.string(), out.string()};
    args.insert(args.end(), effects.begin(), effects.end());
    for (auto _ : state) {
        if (!kxbench::runQuietly(args)) {
            state.SkipWithError("sox failed");
            break;
        }
    }
    setRealTimeFactor(state);
}

void BM_Stream44kTo48k_sox(benchmark::State& state) { soxCase(state, {"rate", "48k"}); }
BENCHMARK(BM_Stream44kTo48k_sox)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ReversedNormalized_sox(benchmark::State& state) { soxCase(state, {"reverse", "norm"}); }
BENCHMARK(BM_ReversedNormalized_sox)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Rate1_5Pitch300_sox(benchmark::State& state) { soxCase(state, {"tempo", "1.5", "pitch", "300"}); }
BENCHMARK(BM_Rate1_5Pitch300_sox)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace file_player_bench
