// The time-pitch and varispeed units: nanoseconds per stereo output frame at 44.1 kHz in 64- and
// 512-frame cycles, each unit rendered through its own render call with a pull block that copies
// precomputed noise (the units pull as many input frames as their rate needs).
//
// Beside them, on the same precomputed noise and cycle: libsamplerate's own callback read at the
// varispeed's ratio (the difference is the varispeed's overhead: pull, copies, interleaving), and
// Csound's temposcal (phase-vocoder time and pitch scaling, one per channel, the noise in a table)
// as the cost reference for the time-pitch cases. "worst_cycle_us" is the slowest single render
// call of a case after the first 16, in the thread's CPU time (the time-pitch unit does its work
// once per hop, so some cycles carry a grain and others none).
//
// "steady_chain_b64": a long chain of built-in units on an offline engine (engine maximum 512
// frames) rendered in 64-frame cycles alone, and the same chain ending in a time-pitch (+700
// cents; rate 1.5) or a varispeed (rate 1; rate 1.5), the engines taking turns cycle by cycle. Each cycle's thread CPU time is recorded; the case reports the
// median, 99th percentile and largest cycle of each engine and the ratio of each unit's 99th
// percentile to the chain's.

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "CsoundPeer.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"

namespace {

using namespace platform;

constexpr int kRate = 44100;
constexpr std::size_t kInputFrames = 1 << 16;

const std::vector<std::vector<float>>& timeUnitInput() {
    static const std::vector<std::vector<float>> samples = [] {
        auto both = kxbench::whiteNoise(2 * kInputFrames);
        return std::vector<std::vector<float>>{std::vector<float>(both.begin(), both.begin() + kInputFrames),
                                               std::vector<float>(both.begin() + kInputFrames, both.end())};
    }();
    return samples;
}

const std::vector<float>& interleavedInput() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(2 * kInputFrames);
        for (std::size_t i = 0; i < kInputFrames; ++i) {
            out[2 * i] = timeUnitInput()[0][i];
            out[2 * i + 1] = timeUnitInput()[1][i];
        }
        return out;
    }();
    return samples;
}

// The pull block: the next frames of the input, wrapping round, copied into the unit's buffers.
struct TimeUnitPull {
    std::size_t at = 0;
    OSStatus operator()(RenderActionFlags&, const AudioTimeStamp&, std::uint32_t frames, AudioNodeBus,
                        AudioBufferList& data) {
        for (std::uint32_t done = 0; done < frames;) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, kInputFrames - at));
            for (std::uint32_t c = 0; c < data.numberBuffers && c < 2; ++c) {
                const float* source = timeUnitInput()[c].data() + at;
                std::copy(source, source + count, static_cast<float*>(data.buffers[c].data) + done);
            }
            at = (at + count) % kInputFrames;
            done += count;
        }
        return 0;
    }
};

// CPU time of the calling thread: a cycle's own cost, without the time other processes took.
double threadMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

void renderTimeUnit(benchmark::State& state, AudioUnit& unit, int cycle) {
    unit.setMaximumFramesToRender(static_cast<std::uint32_t>(cycle));
    unit.allocateRenderResources();
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(cycle)));
    AudioBufferList list;
    TimeUnitPull pull;
    const RenderPullInputBlock block(pull);
    AudioTimeStamp stamp;
    stamp.flags = TimeStampFlag::SampleTimeValid;
    double worst = 0;
    std::int64_t cycles = 0;
    for (auto _ : state) {
        list.numberBuffers = 2;
        for (std::size_t c = 0; c < 2; ++c) {
            list.buffers[c] = {1, static_cast<std::uint32_t>(cycle * sizeof(float)), out[c].data()};
        }
        RenderActionFlags flags = 0;
        const double begin = threadMicroseconds();
        unit.render(flags, stamp, static_cast<std::uint32_t>(cycle), 0, list, block);
        if (++cycles > 16) worst = std::max(worst, threadMicroseconds() - begin);
        stamp.sampleTime += cycle;
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
    }
    kxbench::reportFrames(state, cycle);
    kxbench::reportRealtimeFactor(state, cycle, kRate);
    state.counters["worst_cycle_us"] = worst;
    unit.deallocateRenderResources();
}

// libsamplerate's callback read on the interleaved input, the callback handing out 256-frame chunks
// in place (no copy).
struct ResamplerFeed {
    std::size_t at = 0;
    static long supply(void* context, float** data) {
        auto& feed = *static_cast<ResamplerFeed*>(context);
        constexpr std::size_t kChunk = 256;
        *data = const_cast<float*>(interleavedInput().data()) + 2 * feed.at;
        feed.at = (feed.at + kChunk) % kInputFrames;
        return static_cast<long>(kChunk);
    }
};

void resamplerSide(benchmark::State& state, double rate, int cycle) {
    ResamplerFeed feed;
    int error = 0;
    SRC_STATE* converter = src_callback_new(&ResamplerFeed::supply, SRC_SINC_MEDIUM_QUALITY, 2, &error, &feed);
    if (!converter) {
        state.SkipWithError("libsamplerate refused");
        return;
    }
    std::vector<float> out(2 * static_cast<std::size_t>(cycle));
    for (auto _ : state) {
        src_callback_read(converter, 1.0 / rate, cycle, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    src_delete(converter);
    kxbench::reportFrames(state, cycle);
    kxbench::reportRealtimeFactor(state, cycle, kRate);
}

void temposcalSide(benchmark::State& state, double rate, double pitchRatio, int cycle) {
    const std::string globals = "gitab ftgen 1, 0, " + std::to_string(kInputFrames) + ", -2, 0";
    const std::string line = "temposcal " + std::to_string(rate) + ", 1, " + std::to_string(pitchRatio) + ", 1, 1";
    kxbench::CsoundPeer peer("aL " + line + "\naR " + line + "\nouts aL, aR", kRate, cycle, 2, globals);
    int length = 0;
    if (MYFLT* table = peer.table(1, &length)) {
        for (int i = 0; i < length && static_cast<std::size_t>(i) < kInputFrames; ++i) table[i] = timeUnitInput()[0][i];
    }
    for (auto _ : state) {
        peer.renderBlock();
        benchmark::DoNotOptimize(peer.output());
    }
    kxbench::reportFrames(state, cycle);
    kxbench::reportRealtimeFactor(state, cycle, kRate);
}

std::shared_ptr<AudioUnitTimePitch> timePitch(float rate, float cents) {
    auto node = AudioUnitTimePitch::make();
    node->setRate(rate);
    node->setPitch(cents);
    return node;
}

// MARK: Steady cycles

// Stereo noise by sample time (each render reads the frames of the time it is asked for).
std::shared_ptr<SourceNode> timedNoise() {
    return SourceNode::make(
        [](bool&, const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            auto at = static_cast<std::size_t>(static_cast<std::int64_t>(time.sampleTime)) % kInputFrames;
            for (std::uint32_t i = 0; i < frames; ++i, at = (at + 1) % kInputFrames) {
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = timeUnitInput()[c & 1][at];
            }
            return 0;
        },
        AudioFormat::standard(kRate, 2));
}

constexpr std::uint32_t kSteadyMaximumFrames = 512;
constexpr std::uint32_t kSteadyCycle = 64;
constexpr int kSteadyChainRounds = 16;

// Noise → kSteadyChainRounds × (low-pass → high shelf → dynamics → distortion → reverb 2)
// [→ unit] → main mixer, offline.
struct SteadyChainEngine {
    explicit SteadyChainEngine(std::shared_ptr<AudioNode> unit) {
        const auto format = AudioFormat::standard(kRate, 2);
        engine->enableManualRenderingMode(ManualRenderingMode::Offline, format, kSteadyMaximumFrames);
        buffer = PCMBuffer::make(format, kSteadyMaximumFrames);
        std::shared_ptr<AudioNode> last = timedNoise();
        engine->attach(last);
        nodes.push_back(last);
        const auto add = [&](std::shared_ptr<AudioNode> node) {
            engine->attach(node);
            engine->connect(last, node, 0, 0, format);
            nodes.push_back(node);
            last = std::move(node);
        };
        for (int round = 0; round < kSteadyChainRounds; ++round) {
            for (const std::uint32_t subType :
                 {BuiltInEffects::LowPassFilter, BuiltInEffects::HighShelfFilter, BuiltInEffects::DynamicsProcessor,
                  BuiltInEffects::Distortion, BuiltInEffects::Reverb2}) {
                add(AudioUnitEffect::make(BuiltInEffects::description(subType)));
            }
        }
        if (unit) add(std::move(unit));
        engine->connect(last, engine->mainMixerNode(), format);
        engine->start();
    }

    // One cycle; its thread CPU time in µs.
    double cycle() {
        const double begin = threadMicroseconds();
        const auto status = engine->renderOffline(kSteadyCycle, *buffer);
        const double spent = threadMicroseconds() - begin;
        benchmark::DoNotOptimize(buffer->floatChannelData()[0][0]);
        ok = ok && status == ManualRenderingStatus::Success;
        return spent;
    }

    std::shared_ptr<AudioEngine> engine = AudioEngine::make();
    std::shared_ptr<PCMBuffer> buffer;
    std::vector<std::shared_ptr<AudioNode>> nodes;
    bool ok = true;
};

double steadyPercentile(std::vector<double> times, double fraction) {
    if (times.empty()) return 0;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1));
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(at), times.end());
    return times[at];
}

void steadyChain(benchmark::State& state) {
    auto fifth = AudioUnitTimePitch::make();
    fifth->setPitch(700);
    auto faster = AudioUnitTimePitch::make();
    faster->setRate(1.5f);
    auto varispeed = AudioUnitVarispeed::make();
    auto fasterVarispeed = AudioUnitVarispeed::make();
    fasterVarispeed->setRate(1.5f);
    struct Case {
        const char* name;
        std::unique_ptr<SteadyChainEngine> rig;
        std::vector<double> times;
    };
    Case cases[] = {{"chain", std::make_unique<SteadyChainEngine>(nullptr), {}},
                    {"timepitch700", std::make_unique<SteadyChainEngine>(fifth), {}},
                    {"timepitch_rate1.5", std::make_unique<SteadyChainEngine>(faster), {}},
                    {"varispeed", std::make_unique<SteadyChainEngine>(varispeed), {}},
                    {"varispeed_rate1.5", std::make_unique<SteadyChainEngine>(fasterVarispeed), {}}};
    for (Case& c : cases) c.times.reserve(static_cast<std::size_t>(state.max_iterations));
    // Past the first grains and the reverbs' filling.
    for (int i = 0; i < 256; ++i) {
        for (Case& c : cases) c.rig->cycle();
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        // Each engine first in turn.
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            Case& c = cases[(turn + k) % std::size(cases)];
            c.times.push_back(c.rig->cycle());
        }
        ++turn;
    }
    for (Case& c : cases) {
        if (!c.rig->ok) state.SkipWithError("render failed");
        const std::string name = c.name;
        state.counters[name + "_p50_us"] = steadyPercentile(c.times, 0.5);
        state.counters[name + "_p99_us"] = steadyPercentile(c.times, 0.99);
        state.counters[name + "_max_us"] = steadyPercentile(c.times, 1.0);
    }
    const double chainP99 = steadyPercentile(cases[0].times, 0.99);
    for (std::size_t k = 1; k < std::size(cases); ++k) {
        state.counters[std::string(cases[k].name) + "_p99_ratio"] =
            chainP99 > 0 ? steadyPercentile(cases[k].times, 0.99) / chainP99 : 0;
    }
}

void registerCases() {
    benchmark::RegisterBenchmark("steady_chain_b64", steadyChain)->Iterations(4000)->Unit(benchmark::kMillisecond);
    const double fifth = std::exp2(700.0 / 1200.0);
    for (const int cycle : {64, 512}) {
        const std::string suffix = "_b" + std::to_string(cycle);
        benchmark::RegisterBenchmark(("timepitch_pitch700" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            const auto node = timePitch(1, 700);
            renderTimeUnit(s, node->audioUnit(), cycle);
        });
        benchmark::RegisterBenchmark(("timepitch_pitch700" + suffix + "/temposcal").c_str(),
                                     [cycle, fifth](benchmark::State& s) { temposcalSide(s, 1, fifth, cycle); });
        benchmark::RegisterBenchmark(("timepitch_rate1.5" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            const auto node = timePitch(1.5f, 0);
            renderTimeUnit(s, node->audioUnit(), cycle);
        });
        benchmark::RegisterBenchmark(("timepitch_rate1.5" + suffix + "/temposcal").c_str(),
                                     [cycle](benchmark::State& s) { temposcalSide(s, 1.5, 1, cycle); });
        benchmark::RegisterBenchmark(("varispeed_rate1.5" + suffix + "/ours").c_str(), [cycle](benchmark::State& s) {
            const auto node = AudioUnitVarispeed::make();
            node->setRate(1.5f);
            renderTimeUnit(s, node->audioUnit(), cycle);
        });
        benchmark::RegisterBenchmark(("varispeed_rate1.5" + suffix + "/libsamplerate").c_str(),
                                     [cycle](benchmark::State& s) { resamplerSide(s, 1.5, cycle); });
    }
}

const bool kTimeUnitCasesRegistered = (registerCases(), true);

} // namespace
