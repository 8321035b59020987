#pragma once
// Plays timed parameter changes into an audio unit with sample accuracy. A timeline tap on the
// unit, answering pre-render notifications, hands each rendered stretch to the automation,
// which schedules the points falling due in it through the unit's parameter-scheduling block
// (taken once, when the automation is made): a point due at frame i of the stretch at
// "immediate + offset + i", a point already past or marked immediate at "immediate".
//
// Points are added, validated and cleared on any thread. The changes reach the render thread as
// commands in a bounded lock-free queue (a clear as a generation count), applied to a table and
// a time-ordered index that only the render thread touches; the render side allocates and locks
// nothing and finds the next due point through the index instead of examining every point for
// every frame. Events keep the order of the examination frame by frame in table order.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/EventQueue.hpp"
#include "Tonewright/Common/Taps/TWTimelineTap.hpp"

namespace platform {
class AudioUnitNode;
}

struct TWAutomationPoint {
    platform::AUParameterAddress address = 0;
    float value = 0;
    /// Timeline time in samples; platform::kEventSampleTimeImmediate: as soon as possible.
    std::int64_t sampleTime = 0;
    /// Carried with the point, not used for scheduling.
    std::int64_t anchorTime = 0;
    std::uint32_t rampDuration = 0;
    bool triggered = false;
};

class TWParameterAutomation {
public:
    static constexpr std::size_t kMaximumPoints = 2047;

    /// Null when no timeline tap can be made on the unit. `avAudioUnit` (may be null) tells the
    /// engine the unit renders in.
    static std::unique_ptr<TWParameterAutomation> make(std::shared_ptr<platform::AudioUnit> auAudioUnit,
                                                       std::shared_ptr<platform::AudioUnitNode> avAudioUnit);
    /// Stops the automation, which clears the points.
    ~TWParameterAutomation();
    TWParameterAutomation(const TWParameterAutomation&) = delete;
    TWParameterAutomation& operator=(const TWParameterAutomation&) = delete;

    void addPoint(platform::AUParameterAddress address, float value, std::int64_t sampleTime, std::int64_t anchorTime,
                  std::uint32_t rampDuration);
    /// Appended while fewer than kMaximumPoints are stored; otherwise logs "Max number of points
    /// was reached." and drops it. A non-finite value is refused with a log line.
    void addPoint(const TWAutomationPoint& point);
    void clear();
    /// Moves every point (neither immediate nor 0) before the time's sample time to it.
    void validatePoints(std::optional<platform::AudioTimeStamp> audioTime);
    /// Runs the timeline from timeline time 0 at the given time (sample time after the last
    /// render); logs "startAutomationAt() Timeline is already running" when it runs.
    void startAutomationAt(std::optional<platform::AudioTimeStamp> audioTime,
                           std::optional<platform::AudioTimeStamp> duration);
    /// Stops the timeline and clears the points.
    void stopAutomation();

    /// The block the tap calls on the render thread.
    TWTimelineBlock timelineBlock();
    /// Points stored (as added, before the render thread takes them).
    std::size_t pointCount() const;
    /// A copy of the points stored, in the order added.
    std::vector<TWAutomationPoint> points() const;
    /// Points the render side could not take (its table full after a concurrent clear).
    std::uint64_t droppedPointCount() const { return dropped_.load(std::memory_order_relaxed); }
    TWTimelineTap* tap() const { return tap_.get(); }
    double lastRenderSampleTime() const { return lastRenderSampleTime_; }
    platform::AudioTimeStamp startTime() const { return startTime_; }
    std::int64_t duration() const { return duration_; }

    /// The render side: schedules what falls due in the stretch at timeline time `timeStamp`
    /// that begins `bufferOffset` frames into the render buffer.
    void renderStretch(const platform::AudioTimeStamp* timeStamp, std::uint32_t bufferOffset,
                       std::uint32_t frameCount) noexcept;

private:
    enum class CommandKind : std::uint8_t { Add, Validate };
    struct Command {
        CommandKind kind;
        std::uint64_t generation;
        std::int64_t validateTime;
        TWAutomationPoint point;
    };
    static constexpr std::size_t kCommandCapacity = 4096;
    static constexpr std::size_t kTableCapacity = kMaximumPoints + 1;

    TWParameterAutomation(std::shared_ptr<platform::AudioUnit> auAudioUnit,
                          std::shared_ptr<platform::AudioUnitNode> avAudioUnit);
    void takeCommands() noexcept;
    void resetRenderTable() noexcept;
    void insertPending(std::uint16_t index) noexcept;
    void rebuildPending() noexcept;
    void schedule(std::uint16_t index, platform::AUEventSampleTime time) noexcept;
    bool pointBefore(std::uint16_t a, std::uint16_t b) const noexcept;

    std::shared_ptr<platform::AudioUnit> auAudioUnit_;
    std::shared_ptr<platform::AudioUnitNode> avAudioUnit_;
    platform::ScheduleParameterBlock schedule_;
    double lastRenderSampleTime_ = 0;
    platform::AudioTimeStamp startTime_{};
    std::int64_t duration_ = 0;

    // Managing side: the points as added, under mutex_.
    mutable std::mutex mutex_;
    std::unique_ptr<TWAutomationPoint[]> points_;
    std::size_t pointCount_ = 0;
    std::atomic<std::uint64_t> clearGeneration_{0};
    platform::EventQueue<Command> commands_{kCommandCapacity};

    // Render side only.
    std::unique_ptr<TWAutomationPoint[]> table_;
    std::size_t tableCount_ = 0;
    std::unique_ptr<std::uint16_t[]> pending_;  // untriggered points by (time, table index)
    std::size_t pendingHead_ = 0;
    std::size_t pendingEnd_ = 0;
    std::unique_ptr<std::uint16_t[]> due_;
    std::uint64_t renderGeneration_ = 0;
    std::atomic<std::uint64_t> dropped_{0};

    // Last: goes first, so no render calls in while the rest is torn down.
    std::unique_ptr<TWTimelineTap> tap_;
};
