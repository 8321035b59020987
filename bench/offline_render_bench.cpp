// The lazy tap and the offline render unit (no peer does this work).
//
// BM_UnitRender / BM_LazyTapQueueAndCopy: one 512-frame stereo render of a unit that writes
// nothing, without a tap and with a lazy tap whose reader copies each queued buffer out with
// copyNextBufferList; the difference is the tap's cost per buffer (queueing on the render thread
// plus the reader's copy).
//
// BM_RenderToBuffer / BM_RealTimeCycles: 10 s at 44.1 kHz, stereo, through the same pass-through
// chain (a source reading a precomputed table → offline render unit → output) in offline manual
// mode: renderToBuffer, and the engine's own cycles of 1024 frames (renderOffline) copied into a
// buffer of the same length. The counter is the real-time factor (seconds of audio per second of
// CPU).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderAudioUnit.hpp"
#include "Tonewright/Common/Taps/TWLazyTap.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"

namespace {

// Measures two pairs of paths. runUnitRenders calls a unit's render directly and, when a tap is
// wanted, reads the queued audio back on the same thread. makeChain builds the engine graph shared
// by the two 10 s benchmarks, one of which calls the offline unit itself while the other steps the
// engine. Both helpers set the shared format in TWSettings before creating units, and each run
// puts the default back at its end so that later benchmarks do not inherit it.
constexpr double kRate = 44100;
constexpr std::uint32_t kBufferFrames = 512;
constexpr double kSeconds = 10;
constexpr std::uint32_t kCycleFrames = 1024;

class SilentUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;
    // Returns success without pulling input or touching the buffers, so the time left is that of
    // the render call itself and of the tap, if there is one.
    platform::InternalRenderBlock internalRenderBlock() const override {
        return [](platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t, platform::AudioNodeBus,
                  platform::AudioBufferList&, const platform::RenderEvent*,
                  const platform::RenderPullInputBlock&) -> platform::OSStatus { return 0; };
    }
};

void runUnitRenders(benchmark::State& state, bool withTap) {
    const auto format = platform::AudioFormat::standard(kRate, 2);
    TWSettings::setAudioFormat(format);
    auto unit = platform::AudioUnit::make<SilentUnit>(platform::ComponentDescription{}, 0);
    unit->allocateRenderResources();
    // Null without a tap, and the loop below tests it to skip the reader's half.
    auto tap = withTap ? TWLazyTap::make(unit) : nullptr;
    auto rendered = platform::PCMBuffer::make(format, kBufferFrames);
    std::vector<float> left(kBufferFrames), right(kBufferFrames);
    platform::AudioTimeStamp stamp;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    for (auto _ : state) {
        platform::AudioBufferList list = *rendered->audioBufferList();
        // The list is copied afresh for each render and its sizes set to the full 512 * 4 = 2048
        // bytes, so nothing an earlier render did to its own copy carries over.
        for (std::uint32_t c = 0; c < 2; ++c) list.buffers[c].dataByteSize = kBufferFrames * 4;
        platform::RenderActionFlags flags = 0;
        unit->render(flags, stamp, kBufferFrames, 0, list, {});
        // Moves the stamp on by one buffer, so successive renders form a continuous stretch of
        // time.
        stamp.sampleTime += kBufferFrames;
        if (tap) {
            // The reader runs once after each render, so the tap is drained as often as it is fed.
            // The list is rebuilt each time with full byte sizes, in case the copy changes them.
            platform::AudioBufferList out;
            out.numberBuffers = 2;
            out.buffers[0] = platform::AudioBuffer{1, kBufferFrames * 4, left.data()};
            out.buffers[1] = platform::AudioBuffer{1, kBufferFrames * 4, right.data()};
            platform::AudioTimeStamp copied;
            benchmark::DoNotOptimize(tap->copyNextBufferList(out, &copied));
        }
        benchmark::ClobberMemory();
    }
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

void BM_UnitRender(benchmark::State& state) { runUnitRenders(state, false); }
void BM_LazyTapQueueAndCopy(benchmark::State& state) { runUnitRenders(state, true); }

// Holds the parts together for one benchmark. The source reads the caller's table through a bare
// pointer, so the table must outlive the chain; both callers declare it first.
struct Chain {
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<TWOfflineRenderAudioUnit> unit;
    std::shared_ptr<platform::AudioUnitNode> node;
    std::shared_ptr<platform::SourceNode> source;
};

Chain makeChain(const std::vector<float>& table) {
    const auto format = platform::AudioFormat::standard(kRate, 2);
    TWSettings::setAudioFormat(format);
    Chain chain;
    chain.engine = platform::AudioEngine::make();
    chain.engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, kCycleFrames);
    const float* samples = table.data();
    // Works as a wrap only when the table size is a power of two: with 4096 the mask is 4095, and
    // index 4100 becomes 4.
    const std::size_t mask = table.size() - 1;
    chain.source = platform::SourceNode::make(
        [samples, mask](bool&, const platform::AudioTimeStamp& time, std::uint32_t frames,
                        platform::AudioBufferList& data) -> platform::OSStatus {
            // The position comes from the stamp alone, so the block keeps no state and equal times
            // give equal samples. The time must not be negative, as it becomes an unsigned index.
            // Adding c makes the right channel run one sample ahead of the left.
            const auto start = static_cast<std::size_t>(time.sampleTime);
            for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
                float* out = data.channel(c);
                for (std::uint32_t i = 0; i < frames; ++i) out[i] = samples[(start + i + c) & mask];
            }
            return 0;
        },
        format);
    chain.unit = platform::AudioUnit::make<TWOfflineRenderAudioUnit>(platform::ComponentDescription{}, 0);
    chain.node = platform::AudioUnitNode::make(chain.unit);
    chain.engine->attach(chain.source);
    chain.engine->attach(chain.node);
    chain.engine->connect(chain.source, chain.node, format);
    chain.engine->connect(chain.node, chain.engine->outputNode(), format);
    chain.engine->start();
    return chain;
}

std::vector<float> sineTable() {
    // The length must stay a power of two for the mask in makeChain. The sine covers about 8.02
    // periods, so it does not join up exactly at the wrap, which does not matter for timing.
    std::vector<float> table(4096);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(std::sin(0.0123 * i));
    return table;
}

void BM_RenderToBuffer(benchmark::State& state) {
    const std::vector<float> table = sineTable();
    Chain chain = makeChain(table);
    auto cycle = platform::PCMBuffer::make(platform::AudioFormat::standard(kRate, 2), kCycleFrames);
    chain.engine->renderOffline(kCycleFrames, *cycle); // hands the unit its pull block
    for (auto _ : state) {
        auto rendered = chain.unit->renderToBuffer(kSeconds);
        // Reads the last right-channel sample so the rendered result counts as used.
        benchmark::DoNotOptimize(rendered->floatChannelData()[1][rendered->frameLength() - 1]);
    }
    // kIsRate divides by the measured seconds: 100 iterations taking 2 s are 1000 s of audio, a
    // factor of 500.
    state.counters["rtf"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    chain.engine->stop();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

void BM_RealTimeCycles(benchmark::State& state) {
    const std::vector<float> table = sineTable();
    Chain chain = makeChain(table);
    const auto format = platform::AudioFormat::standard(kRate, 2);
    auto cycle = platform::PCMBuffer::make(format, kCycleFrames);
    const auto total = static_cast<std::uint32_t>(std::lround(kRate * kSeconds));
    for (auto _ : state) {
        // Made inside the timed loop, so the cost of the buffer is part of the result.
        auto rendered = platform::PCMBuffer::make(format, total);
        for (std::uint32_t done = 0; done < total;) {
            // The last cycle is cut short: 441,000 frames are 430 cycles of 1024 and one of 680.
            const std::uint32_t frames = std::min(kCycleFrames, total - done);
            chain.engine->renderOffline(frames, *cycle);
            for (std::uint32_t c = 0; c < 2; ++c) {
                // Must copy before the next renderOffline, which reuses cycle; done is the offset
                // in frames of this piece.
                std::memcpy(rendered->floatChannelData()[c] + done, cycle->floatChannelData()[c], frames * sizeof(float));
            }
            done += frames;
        }
        rendered->setFrameLength(total);
        benchmark::DoNotOptimize(rendered->floatChannelData()[1][total - 1]);
    }
    state.counters["rtf"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    chain.engine->stop();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

} // namespace

BENCHMARK(BM_UnitRender);
BENCHMARK(BM_LazyTapQueueAndCopy);
BENCHMARK(BM_RenderToBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealTimeCycles)->Unit(benchmark::kMillisecond);

// Defines main, so this file cannot be linked with another that has its own.
BENCHMARK_MAIN();
