// The instrument's effect chain, from the bit crusher to the final DC block, on stereo noise in
// place of the generator bank at 48 kHz in 256-frame cycles, net of the noise source alone:
// "chain/ours" with every effect on, "stage/<name>" with that stage alone on and the others
// bypassed, "stage/bypassed" with all of them bypassed. Beside it, "chain/sox": sox applying
// overdrive, chorus, flanger, echos and reverb to the same noise (about 10 s of it), each run as a
// process, its CPU time (user and system) taken against a sox run that only copies the same
// noise, in turns. Ours is the median of paired wall-clock differences of single cycles, in which
// preemptions on a shared machine mostly fall outside the median.
//
//   bench_instrument_chain --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/SmashLimiterNoParameter.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr int kCycle = 256;
constexpr std::uint32_t kMaximumFrames = 512;
/// The noise sox reads: the benchmark noise, round and round, about 10 s.
constexpr std::size_t kSoxFrames = kxbench::kStereoNoiseFrames * 11;

platform::AudioFormat format() { return platform::AudioFormat::standard(kRate, 2); }

std::shared_ptr<platform::AudioEngine> offlineEngine() {
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format(), kMaximumFrames);
    return engine;
}

/// The benchmark noise a cycle at a time, round and round.
std::shared_ptr<platform::AudioNode> noiseSource() {
    return platform::SourceNode::make(
        [at = std::size_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                              platform::AudioBufferList& output) mutable -> platform::OSStatus {
            const auto& noise = kxbench::stereoNoise();
            if (at + frames > kxbench::kStereoNoiseFrames) at = 0;
            for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                std::memcpy(output.channel(c), (c == 0 ? noise.left : noise.right).data() + at, frames * sizeof(float));
            }
            at += frames;
            return platform::RenderStatus::NoErr;
        },
        format());
}

enum Stage { crusher, distortion, autopan, chorus, flanger, delay, reverb, limiter, stageCount };
const char* const kStageNames[stageCount] = {"crusher", "distortion", "autopan", "chorus",
                                             "flanger", "delay",      "reverb",  "limiter"};

/// Switches a stage on with the settings an effect takes when the player turns it up, or
/// bypasses it.
void setStage(HalvorInstrument& i, Stage stage, bool on) {
    auto toggle = [on](TWToggleable& node) { on ? node.start() : node.stop(); };
    switch (stage) {
    case crusher:
        toggle(*i.crusher);
        i.crusher->setDecimation(0.5);
        i.crusher->setRounding(0.5);
        i.crusher->setMix(on ? 1 : 0);
        break;
    case distortion:
        toggle(*i.distortion);
        i.distortionMixer->setBalance(on ? 0.5 : 0);
        break;
    case autopan:
        toggle(*i.autopan);
        i.autopan->setDepth(on ? 1 : 0);
        i.autopan->setFrequency(2);
        break;
    case chorus:
        toggle(*i.chorus);
        i.chorus->setDryWetMix(0.5);
        break;
    case flanger:
        toggle(*i.flanger);
        i.flanger->setDryWetMix(on ? 0.5 : 0);
        break;
    case delay:
        toggle(*i.delay);
        i.delay->setDryWetMix(on ? 0.5 : 0);
        break;
    case reverb:
        toggle(*i.reverbHiPass);
        toggle(*i.reverb);
        toggle(*i.verbLimiter);
        break;
    case limiter:
        toggle(*i.limiter->limiter);
        break;
    case stageCount:
        break;
    }
}

/// The chain with the stages `on` says, on the noise, net of the noise source alone.
void runChain(benchmark::State& state, const std::vector<bool>& on) {
    TWSettings::setAudioFormat(format());
    const auto plain = offlineEngine();
    const auto plainSource = noiseSource();
    plain->attach(plainSource);
    plain->connect(plainSource, plain->outputNode(), format());
    plain->start();

    const auto engine = offlineEngine();
    TWManager::setEngine(engine);
    {
        HalvorInstrument instrument;
        instrument.core->tremolo()->disconnectOutput();
        const auto source = TWNode::make(noiseSource(), true);
        source >> instrument.crusher;
        for (int s = 0; s < stageCount; ++s) setStage(instrument, Stage(s), on[std::size_t(s)]);
        engine->connect(instrument.finalDCBlock->outputNode(), engine->outputNode(), format());
        engine->start();

        auto measured = platform::PCMBuffer::make(format(), kMaximumFrames);
        auto baseline = platform::PCMBuffer::make(format(), kMaximumFrames);
        const double net = kxbench::runPaired(
            state, kCycle,
            [&] {
                if (engine->renderOffline(kCycle, *measured) != platform::ManualRenderingStatus::Success)
                    state.SkipWithError("render failed");
                benchmark::DoNotOptimize(measured->floatChannelData()[0]);
            },
            [&] {
                plain->renderOffline(kCycle, *baseline);
                benchmark::DoNotOptimize(baseline->floatChannelData()[0]);
            });
        kxbench::reportCycle(state, kCycle, kRate, net);
        engine->stop();
    }
    plain->stop();
    TWManager::setEngine(offlineEngine());
}

void BM_ChainAllOn(benchmark::State& state) { runChain(state, std::vector<bool>(stageCount, true)); }

void BM_Stage(benchmark::State& state, int stage) {
    std::vector<bool> on(stageCount, false);
    if (stage >= 0) on[std::size_t(stage)] = true;
    runChain(state, on);
}

// MARK: sox

/// The noise as raw 32-bit float stereo frames, written anew for each run.
fs::path soxInput() {
    {
        const fs::path file = fs::temp_directory_path() / ("kx-chain-noise-" + std::to_string(::getpid()) + ".f32");
        const auto& noise = kxbench::stereoNoise();
        std::vector<float> interleaved(2 * kSoxFrames);
        for (std::size_t n = 0; n < kSoxFrames; ++n) {
            interleaved[2 * n] = noise.left[n % kxbench::kStereoNoiseFrames];
            interleaved[2 * n + 1] = noise.right[n % kxbench::kStereoNoiseFrames];
        }
        if (FILE* out = std::fopen(file.c_str(), "wb")) {
            std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), out);
            std::fclose(out);
        }
        return file;
    }
}

/// CPU seconds of one sox run reading the noise and writing nothing, with the effects given;
/// negative when sox failed.
double runSox(const fs::path& input, const std::vector<std::string>& effects) {
    std::vector<std::string> args = {"/usr/bin/sox", "-t", "f32", "-r", "48000", "-c", "2", input.string(),
                                     "-t", "f32", "/dev/null"};
    args.insert(args.end(), effects.begin(), effects.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_Sox(benchmark::State& state) {
    // Overdrive, a two-voice chorus, the flanger, three echoes 300 ms apart halving each time (the
    // delay's 0.3 s and feedback 0.5) and a reverb.
    const std::vector<std::string> effects = {"overdrive", "20",   "20",  "chorus", "0.7", "0.5", "55",  "0.4",
                                              "0.25",      "2",    "-t",  "60",     "0.32", "0.4", "1.3", "-s",
                                              "flanger",   "echos", "0.8", "0.5",   "300", "0.5", "600", "0.25",
                                              "900",       "0.125", "reverb", "50"};
    const fs::path input = soxInput();
    std::vector<double> nets;
    bool effectsFirst = true;
    for (auto _ : state) {
        const double first = runSox(input, effectsFirst ? effects : std::vector<std::string>{});
        const double second = runSox(input, effectsFirst ? std::vector<std::string>{} : effects);
        if (first < 0 || second < 0) {
            state.SkipWithError("sox failed");
            break;
        }
        nets.push_back(effectsFirst ? first - second : second - first);
        effectsFirst = !effectsFirst;
    }
    std::error_code ignored;
    fs::remove(input, ignored);
    if (nets.empty()) return;
    std::nth_element(nets.begin(), nets.begin() + std::ptrdiff_t(nets.size() / 2), nets.end());
    const double net = nets[nets.size() / 2];
    state.counters["net_ns_per_sample"] = net * 1e9 / double(kSoxFrames);
    state.counters["realtime_factor"] = net > 0 ? (double(kSoxFrames) / kRate) / net : 0.0;
    kxbench::reportFrames(state, double(kSoxFrames));
}

/// After the run: ours and sox net per frame with their ratio, and each stage's share of the
/// chain (its time alone on, less the bypassed chain's, over the whole chain's net time).
class ChainReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            const auto net = run.counters.find("net_ns_per_sample");
            if (net == run.counters.end()) continue;
            std::string name = run.run_name.function_name;
            nets_[name] = net->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = nets_.find("chain/ours");
        const auto sox = nets_.find("chain/sox");
        if (ours != nets_.end() && sox != nets_.end() && ours->second > 0) {
            std::printf("\n%-12s %16s %16s %10s\n", "case", "ours ns/frame", "sox ns/frame", "sox/ours");
            std::printf("%-12s %16.2f %16.2f %10.2f\n", "chain", ours->second, sox->second, sox->second / ours->second);
        }
        const auto bypassed = nets_.find("stage/bypassed");
        if (ours == nets_.end() || bypassed == nets_.end() || ours->second <= 0) return;
        std::printf("\n%-12s %16s %16s\n", "stage", "alone ns/frame", "share of chain");
        std::printf("%-12s %16.2f %15.1f%%\n", "bypassed", bypassed->second, 100 * bypassed->second / ours->second);
        for (const char* stage : kStageNames) {
            const auto alone = nets_.find(std::string("stage/") + stage);
            if (alone == nets_.end()) continue;
            std::printf("%-12s %16.2f %15.1f%%\n", stage, alone->second,
                        100 * (alone->second - bypassed->second) / ours->second);
        }
    }

private:
    std::map<std::string, double> nets_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("chain/ours", BM_ChainAllOn)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("chain/sox", BM_Sox)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("stage/bypassed", BM_Stage, -1)->Unit(benchmark::kMicrosecond);
    for (int s = 0; s < stageCount; ++s) {
        benchmark::RegisterBenchmark((std::string("stage/") + kStageNames[s]).c_str(), BM_Stage, s)
            ->Unit(benchmark::kMicrosecond);
    }
    ChainReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
