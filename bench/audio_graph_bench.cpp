// Cost of the audio graph itself: pulling, caching and mixing a realistic graph in real-time
// manual rendering, with sources and effects as cheap as they can be, beside the same work done
// in a plain loop.
//
// 64 sources → 8 submixers → a group mixer → 10 pass-through nodes in series → the main mixer
// → the output: 85 nodes, stereo at 48 kHz, 256 and 64 frames a cycle.
//
// The plain loop renders the same sawtooths with the same code, mixes them with the mixer's own
// sample loops in the mixer's order and gains, and copies through the ten pass-through stages,
// into the caller's buffers; its output is checked bit for bit against the graph's before it is
// timed. The tables after the run give both figures and the graph's overhead: from the separate
// runs, and from rounds of each side in turn within one benchmark (steadier on a busy machine).

#include <benchmark/benchmark.h>

#include "BenchSupport.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixKernels.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"

namespace {

using platform::AudioBufferList;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::AudioNode;
using platform::AudioTimeStamp;
using platform::OSStatus;

constexpr double kRate = 48000;
constexpr int kSubmixers = 8;
constexpr int kSourcesPerSubmixer = 8;
constexpr int kPassThroughs = 10;

// Copies its input to its output: the cost of a node that does nothing.
class PassThrough : public AudioNode {
public:
    static std::shared_ptr<PassThrough> make() { return std::shared_ptr<PassThrough>(new PassThrough()); }
    std::string name() const override { return "PassThrough"; }

protected:
    PassThrough() : AudioNode(1, 1) {}
    OSStatus render(platform::RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    platform::AudioNodeBus, AudioBufferList& output, const platform::RenderPull& pull) override {
        return pull(flags, timeStamp, frames, 0, output);
    }
};

// A sawtooth from a wrapping 32-bit phase: no carried dependency, so the sources cost little
// beside the graph.
struct Sawtooth {
    explicit Sawtooth(double frequency) : increment(static_cast<std::uint32_t>(frequency / kRate * 4294967296.0)) {}

    // Out of line, so that the graph's source and the plain loop run the same machine code;
    // aligned, so that its speed does not depend on where the rest of the code moves it.
    __attribute__((noinline, aligned(64))) void render(float* samples, std::uint32_t frames) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint32_t at = phase + i * increment;
            samples[i] = static_cast<float>(static_cast<std::int32_t>(at)) * (1.0f / 2147483648.0f);
        }
        phase += frames * increment;
    }

    std::uint32_t increment;
    std::uint32_t phase = 0;
};

double frequencyOf(int source) { return 55.0 * (1 + source); }
float panOf(int source) { return static_cast<float>(source % kSourcesPerSubmixer) / 4 - 1; }

std::shared_ptr<platform::SourceNode> sawtoothNode(double frequency) {
    return platform::SourceNode::make(
        [saw = Sawtooth(frequency)](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                    AudioBufferList& output) mutable -> OSStatus {
            saw.render(output.channel(0), frames);
            for (std::uint32_t c = 1; c < output.numberBuffers; ++c) {
                std::memcpy(output.channel(c), output.channel(0), frames * sizeof(float));
            }
            return platform::RenderStatus::NoErr;
        },
        AudioFormat::standard(kRate, 1));
}

struct Graph {
    explicit Graph(std::uint32_t cycleFrames) : frames(cycleFrames), left(cycleFrames), right(cycleFrames) {
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Realtime, AudioFormat::standard(kRate, 2),
                                          frames);
        auto group = platform::MixerNode::make();
        engine->attach(group);
        for (int m = 0; m < kSubmixers; ++m) {
            auto submixer = platform::MixerNode::make();
            engine->attach(submixer);
            for (int s = 0; s < kSourcesPerSubmixer; ++s) {
                const int index = m * kSourcesPerSubmixer + s;
                auto source = sawtoothNode(frequencyOf(index));
                source->setPan(panOf(index));
                engine->attach(source);
                engine->connect(source, submixer, std::nullopt);
            }
            engine->connect(submixer, group, std::nullopt);
        }
        std::shared_ptr<AudioNode> previous = group;
        for (int p = 0; p < kPassThroughs; ++p) {
            auto pass = PassThrough::make();
            engine->attach(pass);
            engine->connect(previous, pass, 0, 0, std::nullopt);
            previous = pass;
        }
        engine->connect(previous, engine->mainMixerNode(), std::nullopt);
        engine->start();
        list.numberBuffers = 2;
    }

    bool renderCycle() {
        list.buffers[0] = {1, frames * static_cast<std::uint32_t>(sizeof(float)), left.data()};
        list.buffers[1] = {1, frames * static_cast<std::uint32_t>(sizeof(float)), right.data()};
        return engine->renderManual(frames, list, nullptr) == platform::ManualRenderingStatus::Success;
    }

    std::uint32_t frames;
    std::shared_ptr<AudioEngine> engine = AudioEngine::make();
    std::vector<float> left;
    std::vector<float> right;
    AudioBufferList list;
};

// The graph's work without the graph: every node's rendering, in the graph's order.
struct PlainLoop {
    explicit PlainLoop(std::uint32_t cycleFrames)
        : frames(cycleFrames), stride((cycleFrames + 15) / 16 * 16), source(stride),
          submix(static_cast<std::size_t>(kSubmixers) * 2 * stride), group(2 * stride),
          passes(static_cast<std::size_t>(kPassThroughs) * 2 * stride), left(cycleFrames), right(cycleFrames) {
        for (int s = 0; s < kSubmixers * kSourcesPerSubmixer; ++s) {
            sawtooths.emplace_back(frequencyOf(s));
            pans.push_back(panOf(s));
        }
    }

    float* submixChannel(int m, int c) { return submix.data() + (static_cast<std::size_t>(m) * 2 + c) * stride; }
    float* passChannel(int p, int c) { return passes.data() + (static_cast<std::size_t>(p) * 2 + c) * stride; }

    void renderCycle() {
        using platform::mixing::addScaled;
        using platform::mixing::scaleInto;
        // Each source into its submixer: volume 1, output volume 1, pan as a linear balance.
        for (int m = 0; m < kSubmixers; ++m) {
            for (int s = 0; s < kSourcesPerSubmixer; ++s) {
                const int index = m * kSourcesPerSubmixer + s;
                sawtooths[static_cast<std::size_t>(index)].render(source.data(), frames);
                const float pan = std::clamp(pans[static_cast<std::size_t>(index)], -1.0f, 1.0f);
                const float gainLeft = pan > 0 ? 1 - pan : 1;
                const float gainRight = pan < 0 ? 1 + pan : 1;
                if (s == 0) {
                    scaleInto(submixChannel(m, 0), source.data(), gainLeft, frames);
                    scaleInto(submixChannel(m, 1), source.data(), gainRight, frames);
                } else {
                    addScaled(submixChannel(m, 0), source.data(), gainLeft, frames);
                    addScaled(submixChannel(m, 1), source.data(), gainRight, frames);
                }
            }
        }
        // The submixers into the group, at unity gain.
        for (int c = 0; c < 2; ++c) {
            float* out = group.data() + static_cast<std::size_t>(c) * stride;
            scaleInto(out, submixChannel(0, c), 1.0f, frames);
            for (int m = 1; m < kSubmixers; ++m) addScaled(out, submixChannel(m, c), 1.0f, frames);
        }
        // The pass-through stages copy; the main mixer mixes the last into the caller's buffers.
        const float* previous[2] = {group.data(), group.data() + stride};
        for (int p = 0; p < kPassThroughs; ++p) {
            for (int c = 0; c < 2; ++c) {
                std::memcpy(passChannel(p, c), previous[c], frames * sizeof(float));
                previous[c] = passChannel(p, c);
            }
        }
        scaleInto(left.data(), previous[0], 1.0f, frames);
        scaleInto(right.data(), previous[1], 1.0f, frames);
    }

    std::uint32_t frames;
    std::size_t stride;
    std::vector<Sawtooth> sawtooths;
    std::vector<float> pans;
    std::vector<float> source;
    std::vector<float> submix;
    std::vector<float> group;
    std::vector<float> passes;
    std::vector<float> left;
    std::vector<float> right;
};

// Whether the two render the same bits over a few cycles.
bool sameOutput(std::uint32_t frames) {
    Graph graph(frames);
    PlainLoop plain(frames);
    for (int cycle = 0; cycle < 16; ++cycle) {
        if (!graph.renderCycle()) return false;
        plain.renderCycle();
        if (std::memcmp(graph.left.data(), plain.left.data(), frames * sizeof(float)) != 0 ||
            std::memcmp(graph.right.data(), plain.right.data(), frames * sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

void BM_GraphCycle(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Graph graph(frames);
    const auto nodes = static_cast<double>(graph.engine->attachedNodes().size());
    for (auto _ : state) {
        if (!graph.renderCycle()) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(graph.left.data());
        benchmark::ClobberMemory();
    }
    kxbench::reportRealtimeFactor(state, frames, kRate);
    // CPU nanoseconds per node per cycle.
    state.counters["ns_per_node"] =
        benchmark::Counter(nodes * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_GraphCycle)->Arg(256)->Arg(64);

void BM_PlainLoop(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    if (!sameOutput(frames)) {
        state.SkipWithError("the plain loop's output differs from the graph's");
        return;
    }
    PlainLoop plain(frames);
    for (auto _ : state) {
        plain.renderCycle();
        benchmark::DoNotOptimize(plain.left.data());
        benchmark::ClobberMemory();
    }
    kxbench::reportRealtimeFactor(state, frames, kRate);
}
BENCHMARK(BM_PlainLoop)->Arg(256)->Arg(64);

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The two side by side in one run: each iteration times a round of graph cycles and a round of
// plain-loop cycles in turn (thread CPU time), so that both meet the same machine load; the
// counters are the medians over the rounds of each side's time per cycle and of their ratio.
void BM_GraphBesidePlainLoop(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    if (!sameOutput(frames)) {
        state.SkipWithError("the plain loop's output differs from the graph's");
        return;
    }
    constexpr int kCyclesPerRound = 64;
    Graph graph(frames);
    PlainLoop plain(frames);
    std::vector<double> graphTimes;
    std::vector<double> plainTimes;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double start = threadSeconds();
        for (int cycle = 0; cycle < kCyclesPerRound; ++cycle) {
            graph.renderCycle();
            benchmark::ClobberMemory();
        }
        const double middle = threadSeconds();
        for (int cycle = 0; cycle < kCyclesPerRound; ++cycle) {
            plain.renderCycle();
            benchmark::ClobberMemory();
        }
        const double end = threadSeconds();
        graphTimes.push_back((middle - start) / kCyclesPerRound);
        plainTimes.push_back((end - middle) / kCyclesPerRound);
        ratios.push_back((middle - start) / (end - middle));
    }
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    if (ratios.empty()) return;
    state.counters["graph_ns"] = median(graphTimes) * 1e9;
    state.counters["plain_ns"] = median(plainTimes) * 1e9;
    state.counters["overhead_pct"] = (median(ratios) - 1) * 100;
}
BENCHMARK(BM_GraphBesidePlainLoop)->Arg(256)->Arg(64);

// A graph edit while the engine runs: one connection made and broken, each publishing a new
// snapshot of the 85-node graph.
void BM_GraphEditWhileRunning(benchmark::State& state) {
    Graph graph(256);
    auto extra = sawtoothNode(1000);
    graph.engine->attach(extra);
    auto mixer = graph.engine->mainMixerNode();
    for (auto _ : state) {
        graph.engine->connect(extra, mixer, 0, 5, std::nullopt);
        graph.engine->disconnectNodeOutput(extra);
        graph.renderCycle(); // lets the retired snapshots go
    }
}
BENCHMARK(BM_GraphEditWhileRunning);

// After the run: CPU time per cycle of the graph and of the plain loop at each cycle length,
// and the graph's overhead (medians when repetitions report aggregates).
class OverheadReporter : public benchmark::ConsoleReporter {
public:
    OverheadReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.function_name;
            const std::string& args = run.run_name.args;
            if (args.empty()) continue;
            if (name == "BM_GraphBesidePlainLoop") {
                const auto counter = [&](const char* key) {
                    const auto found = run.counters.find(key);
                    return found == run.counters.end() ? 0.0 : found->second.value;
                };
                alternating_[std::stoi(args)] = Row{counter("graph_ns"), counter("plain_ns")};
                continue;
            }
            if (name != "BM_GraphCycle" && name != "BM_PlainLoop") continue;
            const double ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            auto& row = rows_[std::stoi(args)];
            (name == "BM_GraphCycle" ? row.graph : row.plain) = ns;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        print("separate runs", rows_);
        print("alternating rounds", alternating_);
    }

private:
    static constexpr double kNodes = kSubmixers * kSourcesPerSubmixer + kSubmixers + 1 + kPassThroughs + 2;
    struct Row {
        double graph = 0;
        double plain = 0;
    };

    static void print(const char* title, const std::map<int, Row>& rows) {
        if (rows.empty()) return;
        std::printf("\n%-19s %7s %16s %16s %10s %12s %12s %12s\n", title, "frames", "graph ns/cycle",
                    "plain ns/cycle", "overhead", "ns per node", "graph RT x", "plain RT x");
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const auto& [frames, row] = *it;
            if (row.graph <= 0 || row.plain <= 0) continue;
            const double audio = frames / kRate * 1e9;
            std::printf("%-19s %7d %16.0f %16.0f %9.1f%% %12.2f %12.1f %12.1f\n", "", frames, row.graph, row.plain,
                        (row.graph / row.plain - 1) * 100, (row.graph - row.plain) / kNodes, audio / row.graph,
                        audio / row.plain);
        }
    }

    std::map<int, Row> rows_;
    std::map<int, Row> alternating_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    OverheadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
