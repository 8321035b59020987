// The older audio player and the clip recorder, on 48 kHz stereo.
//
// Audio player: a 10-minute 16-bit stereo WAVE; each iteration sets a start time, reversal and a
// fade-in, one after the other, as a user would (each re-reads the section and bakes the rest in);
// "peakMB" is the process's peak resident memory over the run above what it held before (reset
// through /proc/self/clear_refs). Beside it, sox on the same file doing the same
// (`trim 1 reverse fade 1`; a process, wall clock).
//
// Clip recorder: four overlapping clips pending while the tap's work runs on 256-frame buffers of
// a 48 kHz stereo node; an iteration is one second of audio, so the time per iteration is the tap
// thread's CPU per second of audio. A real render with the tap installed checks that no tap
// buffer is dropped ("dropped" counter).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AudioFileBench.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipRecorder.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWAudioPlayer.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace clips_bench {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kMinutes = 10;
constexpr std::uint32_t kCycle = 512;

const kxbench::TemporaryFolderCleanup gTemporaryCleanup;

// Ten minutes of 16-bit stereo noise, written a second at a time.
const fs::path& tenMinutes() {
    static const fs::path path = [] {
        const fs::path file = platform::Paths::temporary() / "clips-bench-ten-minutes.wav";
        platform::AudioFormatSettings settings = platform::AudioFormat::standard(kRate, 2).settings();
        settings.set(platform::kLinearPCMBitDepthKey, std::int64_t{16});
        settings.set(platform::kLinearPCMIsFloatKey, false);
        auto writer = platform::AudioFile::openForWriting(file, settings);
        auto buffer = platform::PCMBuffer::make(writer->processingFormat(), std::uint32_t(kRate));
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (std::uint32_t s = 0; s < kMinutes * 60; ++s) {
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (std::uint32_t j = 0; j < std::uint32_t(kRate); ++j) buffer->floatChannelData()[c][j] = noise(generator);
            }
            buffer->setFrameLength(std::uint32_t(kRate));
            writer->write(*buffer);
        }
        return file;
    }();
    return path;
}

// "VmRSS" or "VmHWM" of this process, in MB.
double statusMB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void setUpEngine() {
    TWSettings::setEnableLogging(false);
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), kCycle);
    TWManager::setEngine(engine);
}

void BM_AudioPlayerStartReverseFade_player(benchmark::State& state) {
    setUpEngine();
    const auto file = std::make_shared<TWAudioFile>(tenMinutes());
    const double before = statusMB("VmRSS");
    resetPeakMemory();
    auto player = TWAudioPlayer::make(file, false, true); // nothing read yet
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        player->setStartTime(odd ? 1 : 1.5);
        player->setReversed(true); // reads again even when unchanged
        player->setFadeInTime(odd ? 1 : 0.5);
        benchmark::DoNotOptimize(player->audioFileBuffer());
    }
    state.counters["peakMB"] = statusMB("VmHWM") - before;
    player->detach();
    player.reset();
    TWManager::shutdown();
}
BENCHMARK(BM_AudioPlayerStartReverseFade_player)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_AudioPlayerStartReverseFade_sox(benchmark::State& state) {
    const fs::path in = tenMinutes();
    const fs::path out = platform::Paths::temporary() / "clips-bench-sox.wav";
    for (auto _ : state) {
        if (!kxbench::runQuietly({"/usr/bin/sox", in.string(), out.string(), "trim", "1", "reverse", "fade", "1"})) {
            state.SkipWithError("sox failed");
            break;
        }
    }
}
BENCHMARK(BM_AudioPlayerStartReverseFade_sox)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// A node of stereo noise in the shared offline engine, rendered one cycle so the clock can start.
std::shared_ptr<TWNode> noiseNode() {
    setUpEngine();
    auto source = platform::SourceNode::make(
        [](bool&, const platform::AudioTimeStamp&, std::uint32_t frames, platform::AudioBufferList& output) {
            std::uint32_t seed = 1;
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                auto* samples = static_cast<float*>(output.buffers[c].data);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    samples[i] = float(seed >> 8) / 33554432.0f - 0.25f;
                }
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
    auto node = TWNode::make(source, true);
    TWManager::setOutput(node);
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kCycle);
    TWManager::engine()->renderOffline(kCycle, *buffer);
    return node;
}

void BM_ClipRecorderFourClips_tapPerSecond(benchmark::State& state) {
    auto node = noiseNode();
    {
        // A real render with the tap: 20 s, four clips; no buffer may be dropped.
        auto recorder = TWClipRecorder::make(node);
        recorder->start();
        for (int i = 0; i < 4; ++i) recorder->recordClip(i, 15, nullptr, [](const ClipRecordingResult&) {});
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kCycle);
        for (std::uint32_t i = 0; i < std::uint32_t(20 * kRate / kCycle); ++i) TWManager::engine()->renderOffline(kCycle, *buffer);
        state.counters["dropped"] = double(node->outputNode()->finishTap(0));
        recorder->stop();
    }
    // The tap's work alone, on buffers of the node's output.
    auto recorder = TWClipRecorder::make(node);
    node->outputNode()->removeTap(0);
    const auto start = node->outputNode()->lastRenderTime();
    recorder->start(start);
    for (int i = 0; i < 4; ++i) recorder->recordClip(0.25 * i, 50000, nullptr, [](const ClipRecordingResult&) {});
    auto tapped = platform::PCMBuffer::make(TWSettings::audioFormat(), 256);
    TWManager::engine()->renderOffline(256, *tapped);
    std::int64_t sample = start.sampleTime();
    for (auto _ : state) {
        for (std::uint32_t b = 0; b < std::uint32_t(kRate) / 256; ++b) {
            recorder->audioTap(*tapped, platform::AudioTime::fromSampleTime(sample, kRate));
            sample += 256;
        }
    }
    recorder->stop();
    TWManager::shutdown();
}
BENCHMARK(BM_ClipRecorderFourClips_tapPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace clips_bench

