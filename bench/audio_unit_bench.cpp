// Cost of audio units as engine nodes: a chain of 16 gain units, each splitting its buffer at
// its render events, in real-time manual rendering (stereo, 48 kHz, 512 frames a cycle), with
// 0, 16 or 128 parameter events scheduled per cycle through the units' scheduling blocks.
//
// The per-event cost in the chain is the difference between runs divided by the event count;
// BM_SchedulerCycle isolates the queue, the time ordering and the event list of one unit.

#include <benchmark/benchmark.h>

#include "BenchSupport.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/EventScheduler.hpp"

namespace {

using platform::AudioBufferList;
using platform::AudioFormat;
using platform::AudioTimeStamp;
using platform::OSStatus;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 512;
constexpr int kUnits = 16;

// Multiplies its input by a gain that parameter events at address 0 set, from the event's frame.
class GainUnit : public platform::AudioUnit {
public:
    // Input and output carry one stereo bus each in the same format, so the render block can map
    // channel c of the input straight to channel c of the output.
    GainUnit(const platform::ComponentDescription& description, std::uint32_t options)
        : AudioUnit(description, options) {
        const auto format = AudioFormat::standard(kRate, 2);
        setInputBusses(std::make_shared<platform::AudioUnitBusArray>(
            *this, platform::AudioUnitBusType::Input, std::vector{platform::AudioUnitBus::make(format)}));
        setOutputBusses(std::make_shared<platform::AudioUnitBusArray>(
            *this, platform::AudioUnitBusType::Output, std::vector{platform::AudioUnitBus::make(format)}));
    }

    platform::InternalRenderBlock internalRenderBlock() const override {
        // The method is const but the block stores new gains in the unit, hence the cast. The
        // block holds a bare pointer and does not keep the unit alive, so it must not be called
        // after the unit is gone.
        auto* self = const_cast<GainUnit*>(this);
        return [self](platform::RenderActionFlags& flags, const AudioTimeStamp& stamp, std::uint32_t frames,
                      platform::AudioNodeBus, AudioBufferList& output, const platform::RenderEvent* events,
                      const platform::RenderPullInputBlock& pull) -> OSStatus {
            if (!pull) return platform::AudioUnitStatus::NoConnection;
            AudioBufferList input;
            input.numberBuffers = output.numberBuffers;
            // The channel pointers start null with a size of 0. The loop below reads through them,
            // so the pull has to fill them in.
            for (std::uint32_t c = 0; c < input.numberBuffers; ++c) input.buffers[c] = {1, 0, nullptr};
            if (const OSStatus status = pull(flags, stamp, frames, 0, input); status != 0) return status;
            const auto start = static_cast<platform::AUEventSampleTime>(stamp.sampleTime);
            std::uint32_t done = 0;
            // Each turn renders up to the next event and then applies it. With events at frames
            // 100 and 300 of 512, the segments are 0 to 100, 100 to 300 and 300 to 512, each with
            // the gain in force at that point.
            for (;;) {
                std::uint32_t end = frames;
                if (events) {
                    const auto at = events->head.eventSampleTime - start;
                    // An event at or before the current frame gives an empty segment and takes
                    // effect at once, which also covers several events on one frame. One past the
                    // cycle is clamped to its end.
                    end = at <= done ? done : static_cast<std::uint32_t>(std::min<platform::AUEventSampleTime>(at, frames));
                }
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                    const float* in = input.channel(c);
                    float* out = output.channel(c);
                    for (std::uint32_t i = done; i < end; ++i) out[i] = in[i] * self->gain_;
                }
                done = end;
                // This test comes before the event is applied, so an event at or beyond the last
                // frame does not touch the gain in this cycle.
                if (!events || done == frames) break;
                if (events->head.eventType == platform::RenderEventType::Parameter ||
                    events->head.eventType == platform::RenderEventType::ParameterRamp) {
                    // A ramp event sets its value in one step, like a plain parameter event.
                    // Events for other addresses or of other types still split the buffer but
                    // leave the gain alone.
                    if (events->parameter.parameterAddress == 0) self->gain_ = events->parameter.value;
                }
                events = events->head.next;
            }
            return OSStatus{0};
        };
    }

private:
    // Carries over from cycle to cycle; until an event arrives the unit passes its input through
    // unchanged.
    float gain_ = 1;
};

std::shared_ptr<platform::SourceNode> sawtooth(double frequency) {
    // The phase step per frame as a fraction of 2^32, one full period. 220 Hz at 48 kHz gives
    // 19685266 after truncation.
    const auto increment = static_cast<std::uint32_t>(frequency / kRate * 4294967296.0);
    return platform::SourceNode::make(
        [increment, phase = std::uint32_t{0}](bool&, const AudioTimeStamp&, std::uint32_t frames,
                                              AudioBufferList& output) mutable -> OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i) {
                // The unsigned sum wraps at 2^32, and reading it as signed turns the wrap into the
                // saw's jump from +1 to -1. A phase of 2^30 gives 0.5.
                const float value = static_cast<float>(static_cast<std::int32_t>(phase + i * increment)) * (1.0f / 2147483648.0f);
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            // Advanced once per call, after the loop, so the next call continues the wave without
            // a break.
            phase += frames * increment;
            return OSStatus{0};
        },
        AudioFormat::standard(kRate, 2));
}

struct Chain {
    Chain() {
        const auto format = AudioFormat::standard(kRate, 2);
        // kFrames is the most a cycle may ask for, and renderCycle asks for exactly that.
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Realtime, format, kFrames);
        std::shared_ptr<platform::AudioNode> previous = sawtooth(220);
        engine->attach(previous);
        const platform::ComponentDescription description{platform::ComponentType::Effect, platform::fourCC("gain"),
                                                         platform::fourCC("KxBn"), 2, 0};
        for (int u = 0; u < kUnits; ++u) {
            auto node = platform::AudioUnitNode::make(platform::AudioUnit::make<GainUnit>(description, 0));
            engine->attach(node);
            engine->connect(previous, node, 0, 0, format);
            // Pushed in chain order, so schedule[u] reaches the unit u places after the source.
            schedule.push_back(node->auAudioUnit()->scheduleParameterBlock());
            previous = node;
        }
        engine->connect(previous, engine->mainMixerNode(), 0, 0, format);
        engine->start();
        list.numberBuffers = 2;
    }

    bool renderCycle() {
        // The list is filled in again each cycle, so nothing a render left in it carries over.
        // Each channel holds 512 floats, 2048 bytes.
        list.buffers[0] = {1, kFrames * sizeof(float), left.data()};
        list.buffers[1] = {1, kFrames * sizeof(float), right.data()};
        return engine->renderManual(kFrames, list, nullptr) == platform::ManualRenderingStatus::Success;
    }

    // Member initialisers run before the constructor body, which relies on the engine already
    // existing.
    std::shared_ptr<platform::AudioEngine> engine = platform::AudioEngine::make();
    std::vector<platform::ScheduleParameterBlock> schedule;
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    AudioBufferList list;
};

void BM_UnitChain(benchmark::State& state) {
    const auto events = static_cast<std::uint32_t>(state.range(0));
    Chain chain;
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // Spread over the cycle and over the units, as automation from a host would be.
        for (std::uint32_t e = 0; e < events; ++e, ++counter) {
            // Multiplying before dividing keeps the spacing even: 32 frames apart for 16 events, 4
            // for 128. With 0 events the loop body, and so the division, is not reached.
            const auto offset = static_cast<platform::AUEventSampleTime>(e * kFrames / events);
            // The counter runs on across cycles and kUnits is even, so a given unit keeps
            // receiving the same value: 1 at even places, 0.5 at odd ones. Once all have had an
            // event, the chain's gain is 0.5^8, or 1/256.
            chain.schedule[counter % kUnits](platform::kEventSampleTimeImmediate + offset, 0, 0,
                                             (counter & 1) ? 0.5f : 1.0f);
        }
        if (!chain.renderCycle()) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(chain.left.data());
        benchmark::ClobberMemory();
    }
    kxbench::reportRealtimeFactor(state, kFrames, kRate);
    state.counters["events_per_cycle"] = events;
}
BENCHMARK(BM_UnitChain)->Arg(0)->Arg(16)->Arg(128);

// One unit's event machinery alone: N parameter events scheduled, taken up by a cycle and walked.
void BM_SchedulerCycle(benchmark::State& state) {
    const auto events = static_cast<std::uint32_t>(state.range(0));
    platform::EventScheduler scheduler;
    platform::AUEventSampleTime start = 0;
    for (auto _ : state) {
        for (std::uint32_t e = 0; e < events; ++e) {
            scheduler.scheduleParameter(platform::kEventSampleTimeImmediate + e * kFrames / events, 0, e, 1.0f);
        }
        float sum = 0;
        // The walk has to finish before endCycle. With no events scheduled the loop is expected to
        // end at once on a null head.
        for (const auto* event = scheduler.beginCycle(start, kFrames); event; event = event->head.next) {
            // Reading the parameter member is valid because only parameter events are scheduled
            // here.
            sum += event->parameter.value;
        }
        scheduler.endCycle();
        // Successive cycles cover adjoining spans of time, as in a running engine.
        start += kFrames;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["events_per_cycle"] = events;
    // With no events the inverted rate below would divide by zero.
    if (events > 0) {
        // The rate is events times 1e-9 per second of run time, and inverting it gives nanoseconds
        // per event. At 16 events and 800 ns an iteration it reads 50, with the fixed cost of the
        // cycle shared among the events.
        state.counters["ns_per_event"] = benchmark::Counter(
            events * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK(BM_SchedulerCycle)->Arg(0)->Arg(16)->Arg(128);

} // namespace
