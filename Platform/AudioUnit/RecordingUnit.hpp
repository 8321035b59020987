#pragma once
// A unit for tests that records what reaches it: every parameter set on its tree from outside,
// every call of its scheduling blocks (parameters, MIDI, SysEx), in call order with the calling
// thread, and every event its render block receives, with the cycle it arrived in.
//
// Its tree holds `parameterCount` parameters "param0", "param1", … at addresses 0, 1, …
// (range 0 … 1). A value set on one is logged and scheduled at once through the unit's own
// scheduling block, as a ramp of `rampFrames` frames (a plain parameter event for 0).
// It renders its input bus 0 to its output (pulling it), or silence when it has no input; it
// returns -10876 when it has an input and the host gives no pull-input block.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/Foundation/RingBuffer.hpp"

namespace platform {

class RecordingUnit : public AudioUnit {
public:
    struct Configuration {
        std::uint32_t inputChannels = 0;  // 0: no input bus
        std::uint32_t outputChannels = 2;
        double sampleRate = 44100;
        std::uint32_t parameterCount = 4;
        std::uint32_t rampFrames = 0;
    };

    enum class CallKind : std::uint8_t { SetParameter, ScheduleParameter, ScheduleMIDI };
    struct Call {
        CallKind kind;
        std::thread::id thread;
        AUEventSampleTime time = 0;  // schedule calls
        std::uint32_t rampFrames = 0;
        AUParameterAddress address = 0;
        AUValue value = 0;
        std::uint8_t cable = 0;
        std::vector<std::uint8_t> bytes;  // MIDI
    };

    /// One event as the render block received it.
    struct RenderedEvent {
        std::uint64_t cycle;  // 0 for the first render call
        AUEventSampleTime cycleStart;
        std::uint32_t cycleFrames;
        RenderEventType type;
        AUEventSampleTime sampleTime;
        AUParameterAddress address;
        AUValue value;
        std::uint32_t rampFrames;
        std::uint8_t cable;
        std::uint16_t length;  // MIDI and SysEx bytes
        std::array<std::uint8_t, 16> bytes;  // the first ones
    };

    static constexpr std::size_t kRenderedEventCapacity = 8192;

    /// A registry factory making recording units of that configuration.
    static ComponentRegistry::Factory factory(Configuration configuration);

    RecordingUnit(const ComponentDescription& description, std::uint32_t options);
    RecordingUnit(const ComponentDescription& description, std::uint32_t options, Configuration configuration);

    std::vector<Call> calls() const;
    /// The events received so far, oldest first.
    std::vector<RenderedEvent> renderedEvents() const;
    /// Events received while the record was full.
    std::uint64_t unrecordedEventCount() const { return unrecorded_.load(std::memory_order_relaxed); }
    /// Render calls that reached the render block.
    std::uint64_t renderCount() const { return cycles_.load(std::memory_order_acquire); }

    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    InternalRenderBlock internalRenderBlock() const override;
    ScheduleParameterBlock scheduleParameterBlock() const override;
    ScheduleMIDIEventBlock scheduleMIDIEventBlock() const override;

protected:
    void initializeUnit() override;

private:
    struct CallLog {
        std::mutex mutex;
        std::vector<Call> calls;
        void add(Call call);
    };

    OSStatus renderCycle(RenderActionFlags& flags, const AudioTimeStamp& timestamp, std::uint32_t frames,
                         AudioBufferList& output, const RenderEvent* events, const RenderPullInputBlock& pull) noexcept;
    void record(const RenderEvent& event, std::uint64_t cycle, AUEventSampleTime start, std::uint32_t frames) noexcept;

    Configuration configuration_;
    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
    ScheduleParameterBlock scheduleParameter_;

    // Render side: written by the render thread, drained by renderedEvents().
    mutable RingBuffer<RenderedEvent> rendered_{kRenderedEventCapacity};
    mutable std::mutex renderedMutex_;
    mutable std::vector<RenderedEvent> renderedSoFar_;
    std::atomic<std::uint64_t> unrecorded_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::vector<float> outputStorage_;  // for hosts that give output buffers without data
};

} // namespace platform
