// Installed LV2 plug-ins hosted as audio units: three mda effects in the audio-unit manager's
// effects chain, and each alone, rendering ten seconds of precomputed stereo noise offline at
// 48 kHz in blocks of 512; beside each, lv2apply (lilv's command-line host) processing the same
// noise from a 32-bit float WAV file to another, its process start and file I/O included.
// Counter "rtf": seconds of audio per second of run time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 512;
// Ten seconds is 480000 frames, or 960000 interleaved samples. Divided into blocks of 512 it gives
// 937.5, so one timed iteration in renderChain makes 938 render calls.
constexpr std::uint32_t kFrames = kRate * 10;
// Runs parallel to kURIs: the same index must mean the same plug-in in both, because
// BM_HostedAlone and BM_Lv2apply each pick theirs by the benchmark argument.
const std::vector<std::string> kPlugins{"MDA Overdrive", "MDA Delay", "MDA Leslie"};
const std::vector<std::string> kURIs{"http://drobilla.net/plugins/mda/Overdrive",
                                     "http://drobilla.net/plugins/mda/Delay",
                                     "http://drobilla.net/plugins/mda/Leslie"};

// Filled on the first call and shared from then on. The fixed seed gives the hosted chain and the
// WAV file the same samples, left and right alternating.
const std::vector<float>& noise() {
    static const std::vector<float> samples = [] {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> value(-0.5f, 0.5f);
        std::vector<float> interleaved(std::size_t{kFrames} * 2);
        for (auto& sample : interleaved) sample = value(random);
        return interleaved;
    }();
    return samples;
}

// Writes the file once, on the first call. The stream closes as the lambda returns, so the data is
// flushed before a caller sees the path. Integers go out in the machine's byte order, which has to
// be little-endian for RIFF.
const std::filesystem::path& noiseFile() {
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / "kx_hosted_bench_in.wav";
        std::ofstream out(file, std::ios::binary);
        const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const auto bytes = static_cast<std::uint32_t>(noise().size() * sizeof(float));
        out.write("RIFF", 4);
        // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of
        // the data header make 36, plus 3840000 bytes of samples.
        put32(36 + bytes);
        out.write("WAVEfmt ", 8);
        put32(16);
        // Format 3 is IEEE float. Two channels of 4 bytes make a frame of 8 bytes, hence the rate
        // of kRate * 8 = 384000 bytes per second and the block align of 8.
        put16(3);
        put16(2);
        put32(kRate);
        put32(kRate * 8);
        put16(8);
        put16(32);
        out.write("data", 4);
        put32(bytes);
        out.write(reinterpret_cast<const char*>(noise().data()), bytes);
        return file;
    }();
    return path;
}

class SourceOnly : public TWNode {
public:
    explicit SourceOnly(std::shared_ptr<platform::AudioNode> node) : TWNode(std::move(node), true) {}
};

// Builds the chain in the order of `names`, outside the timed loop. The audio format is set first
// because the engine, the source node and the buffer all read it back from TWSettings.
void renderChain(benchmark::State& state, const std::vector<std::string>& names) {
    platform::MainQueue::bindToCurrentThread();
    TWSettings::setEnableLogging(false);
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), kBlock);
    TWManager::setEngine(engine);

    // The render callback holds this by reference, so the source must not render after this
    // function returns. It counts frames, not samples, and wraps from 479999 to 0.
    std::size_t next = 0;
    auto source = std::make_shared<SourceOnly>(platform::SourceNode::make(
        [&next](bool&, const platform::AudioTimeStamp&, std::uint32_t frames, platform::AudioBufferList& out) {
            const auto& samples = noise();
            for (std::uint32_t i = 0; i < frames; ++i, next = (next + 1) % kFrames)
                for (std::uint32_t c = 0; c < 2; ++c) out.channel(c)[i] = samples[next * 2 + c];
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat()));
    auto destination = TWMixer::make();
    auto manager = TWAudioUnitManager::make(static_cast<int>(names.size()));
    bool listed = false;
    manager->requestEffects([&](const AudioUnitComponents&) { listed = true; });
    // The effects list arrives through a callback, so the main queue is run here until it has come
    // or the wait ends.
    platform::MainQueue::runUntil([&] { return listed; }, 60);
    manager->connectEffects(source, destination);
    for (std::size_t i = 0; i < names.size(); ++i) manager->insertAudioUnit(names[i], static_cast<int>(i));
    // Work still pending on the main queue runs before the effects are counted; a count short of
    // `names` skips the benchmark.
    platform::MainQueue::runPending();
    if (manager->effectsCount() != static_cast<int>(names.size())) {
        state.SkipWithError("the mda plug-ins are not installed");
        return;
    }
    TWManager::setOutput(destination);
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kBlock);
    for (auto _ : state) {
        for (std::uint32_t done = 0; done < kFrames; done += kBlock) engine->renderOffline(kBlock, *buffer);
        benchmark::DoNotOptimize(buffer->floatChannelData()[0][0]);
    }
    // kIsRate divides by the elapsed time: 4 iterations in 2 seconds give 10 * 4 / 2 = 20.
    state.counters["rtf"] = benchmark::Counter(double(kFrames) / kRate * double(state.iterations()),
                                               benchmark::Counter::kIsRate);
    TWManager::stop();
    manager->dispose();
}

void BM_HostedChain(benchmark::State& state) { renderChain(state, kPlugins); }
BENCHMARK(BM_HostedChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostedAlone(benchmark::State& state) { renderChain(state, {kPlugins[std::size_t(state.range(0))]}); }
BENCHMARK(BM_HostedAlone)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lv2apply(benchmark::State& state) {
    const auto output = std::filesystem::temp_directory_path() / "kx_hosted_bench_out.wav";
    // noiseFile() is called here, ahead of the loop, so writing the input is not timed. The
    // plug-in's console output is discarded to keep it out of the benchmark's report.
    const std::string command = "lv2apply -i " + noiseFile().string() + " -o " + output.string() + " " +
                                kURIs[std::size_t(state.range(0))] + " >/dev/null 2>&1";
    for (auto _ : state) {
        // A non-zero status also covers a shell that cannot find the command.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("lv2apply failed");
            return;
        }
    }
    state.counters["rtf"] = benchmark::Counter(double(kFrames) / kRate * double(state.iterations()),
                                               benchmark::Counter::kIsRate);
    std::filesystem::remove(output);
}
// Real time matters here: the work happens in a child process, whose CPU time the benchmark's
// default clock does not count.
BENCHMARK(BM_Lv2apply)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
