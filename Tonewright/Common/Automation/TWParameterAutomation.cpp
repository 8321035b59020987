/*
 * Plays a list of timed parameter changes into an audio unit, each at the frame it is due.
 * Managing methods keep points_ under mutex_ and pass their edits to the render side through
 * commands_. The tap's timeline block calls renderStretch(), which first applies those edits to
 * its own table_ and then schedules what falls in the stretch. The render side takes no lock:
 * pending_ holds indices into table_ sorted by time, and clearGeneration_ tells it when everything
 * older is void. Points are added before or during a run, and stopping discards them.
 */
#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

using platform::AudioTimeStamp;
using platform::kEventSampleTimeImmediate;

// Returns null without an audio unit or when the tap can't be made. The tap is attached only after
// construction, because its block needs the finished object's address.
std::unique_ptr<TWParameterAutomation> TWParameterAutomation::make(
    std::shared_ptr<platform::AudioUnit> auAudioUnit, std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
    if (!auAudioUnit) {
        TWLog("TWParameterAutomation needs an audio unit", TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    std::unique_ptr<TWParameterAutomation> automation(
        new TWParameterAutomation(std::move(auAudioUnit), std::move(avAudioUnit)));
    automation->tap_ = TWTimelineTap::make(automation->auAudioUnit_, automation->timelineBlock());
    if (!automation->tap_) return nullptr;
    automation->tap_->setPreRender(true);
    return automation;
}

// schedule_ is read through the member because the parameter has already been moved from. The four
// arrays are sized once here, so the render methods work in fixed storage.
TWParameterAutomation::TWParameterAutomation(std::shared_ptr<platform::AudioUnit> auAudioUnit,
                                             std::shared_ptr<platform::AudioUnitNode> avAudioUnit)
    : auAudioUnit_(std::move(auAudioUnit)),
      avAudioUnit_(std::move(avAudioUnit)),
      schedule_(auAudioUnit_->scheduleParameterBlock()),
      points_(std::make_unique<TWAutomationPoint[]>(kTableCapacity)),
      table_(std::make_unique<TWAutomationPoint[]>(kTableCapacity)),
      pending_(std::make_unique<std::uint16_t[]>(kTableCapacity)),
      due_(std::make_unique<std::uint16_t[]>(kTableCapacity)) {}

TWParameterAutomation::~TWParameterAutomation() {
    // tap_ is still null when make() gives up after construction, and stopAutomation()
    // dereferences it.
    if (tap_) stopAutomation();
}

TWTimelineBlock TWParameterAutomation::timelineBlock() {
    // The block holds a plain pointer to this object and does not keep it alive.
    return [this](TWTimeline*, const AudioTimeStamp* timeStamp, std::uint32_t bufferOffset, std::uint32_t frameCount,
                  platform::AudioBufferList*) { renderStretch(timeStamp, bufferOffset, frameCount); };
}

// MARK: Managing side

void TWParameterAutomation::addPoint(platform::AUParameterAddress address, float value, std::int64_t sampleTime,
                                     std::int64_t anchorTime, std::uint32_t rampDuration) {
    addPoint(TWAutomationPoint{address, value, sampleTime, anchorTime, rampDuration, false});
}

// The command is queued before the point enters points_, so a refusal at either limit leaves both
// sides without it.
void TWParameterAutomation::addPoint(const TWAutomationPoint& point) {
    if (!std::isfinite(point.value)) {
        TWLog("TWParameterAutomation refused a point with value", point.value, TWLogOptions{.type = OSLogType::Error});
        return;
    }
    const std::lock_guard lock(mutex_);
    if (pointCount_ >= kMaximumPoints) {
        TWLog("Max number of points was reached.");
        return;
    }
    // The stamp ties the point to the current generation. A relaxed load is enough since clear()
    // changes the counter under the same mutex.
    Command command{CommandKind::Add, clearGeneration_.load(std::memory_order_relaxed), 0, point};
    // A caller may pass back a point that is marked triggered; rebuildPending() would then leave
    // it out.
    command.point.triggered = false;
    if (!commands_.push(command)) {
        TWLog("TWParameterAutomation point queue is full, the point is dropped", TWLogOptions{.type = OSLogType::Error});
        return;
    }
    points_[pointCount_++] = command.point;
}

// Queues no command, so it works even when commands_ is full. Raising the generation from 3 to 4
// makes the render side empty its table and skip queued commands stamped 3, while points added
// afterwards carry 4 and are kept.
void TWParameterAutomation::clear() {
    const std::lock_guard lock(mutex_);
    std::fill_n(points_.get(), kTableCapacity, TWAutomationPoint{});
    pointCount_ = 0;
    clearGeneration_.fetch_add(1, std::memory_order_release);
}

std::size_t TWParameterAutomation::pointCount() const {
    const std::lock_guard lock(mutex_);
    return pointCount_;
}

// Returns a copy. Its triggered flags stay false, as the render side marks only its own table.
std::vector<TWAutomationPoint> TWParameterAutomation::points() const {
    const std::lock_guard lock(mutex_);
    return {points_.get(), points_.get() + pointCount_};
}

// Moves late points up to the given time. With 1000, a point at 400 becomes 1000 and one at 1500
// stays; time 0 and the immediate time are left alone. No argument counts as time 0.
void TWParameterAutomation::validatePoints(std::optional<AudioTimeStamp> audioTime) {
    const double given = audioTime ? audioTime->sampleTime : 0;
    // The bound keeps the conversion to a 64-bit integer defined.
    if (!std::isfinite(given) || std::fabs(given) >= 0x1p62) return;
    const auto time = static_cast<std::int64_t>(std::trunc(given));
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < pointCount_; ++i) {
        TWAutomationPoint& point = points_[i];
        if (point.sampleTime == kEventSampleTimeImmediate || point.sampleTime == 0 || point.sampleTime >= time) continue;
        TWLog("→→→ Adjusted late point's time to " + std::to_string(static_cast<double>(time)) + " was " +
              std::to_string(static_cast<long long>(point.sampleTime)));
        point.sampleTime = time;
    }
    if (!commands_.push(Command{CommandKind::Validate, clearGeneration_.load(std::memory_order_relaxed), time, {}})) {
        TWLog("TWParameterAutomation point queue is full, the points stay as they were",
              TWLogOptions{.type = OSLogType::Error});
    }
}

// The given time counts from the last render time: with 48000 rendered and 4800 given, the start
// is sample 52800. Without a valid sample time the start is the last render time itself.
void TWParameterAutomation::startAutomationAt(std::optional<AudioTimeStamp> audioTime,
                                              std::optional<AudioTimeStamp> duration) {
    TWTimeline* timeline = tap_->timeline();
    if (TWTimelineIsStarted(timeline)) {
        TWLog("startAutomationAt() Timeline is already running");
        return;
    }
    if (const auto engine = avAudioUnit_ ? avAudioUnit_->engine() : nullptr;
        engine && engine->isInManualRenderingMode() &&
        engine->manualRenderingMode() == platform::ManualRenderingMode::Offline) {
        // Has to come before the read below, which adds the last render time to the start.
        TWTimelineClearLastRenderTime(timeline);
    }
    const AudioTimeStamp last = TWTimelineLastRenderTime(timeline);
    lastRenderSampleTime_ = (last.flags & platform::TimeStampFlag::SampleTimeValid) ? last.sampleTime : 0;
    const double given = audioTime && (audioTime->flags & platform::TimeStampFlag::SampleTimeValid)
                             ? audioTime->sampleTime : 0;
    const double startSample = std::trunc(given + lastRenderSampleTime_);
    if (!std::isfinite(startSample) || std::fabs(startSample) >= 0x1p62) {
        TWLog("startAutomationAt() refused start time", startSample, TWLogOptions{.type = OSLogType::Error});
        return;
    }
    const auto start = static_cast<std::int64_t>(startSample);
    startTime_ = {};
    startTime_.sampleTime = startSample;
    startTime_.flags = platform::TimeStampFlag::SampleTimeValid;
    if (audioTime && (audioTime->flags & platform::TimeStampFlag::HostTimeValid)) {
        startTime_.hostTime = audioTime->hostTime;
        startTime_.flags |= platform::TimeStampFlag::HostTimeValid;
    }
    const double durationSamples = duration ? std::trunc(duration->sampleTime) : 0;
    // An unusable duration becomes 0 and does not prevent the start.
    duration_ = std::isfinite(durationSamples) && std::fabs(durationSamples) < 0x1p62
                    ? static_cast<std::int64_t>(durationSamples) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "starting automation at time %lld, lastRenderTime %f, duration %lld",
                  static_cast<long long>(start), lastRenderSampleTime_, static_cast<long long>(duration_));
    TWLog(static_cast<const char*>(line));
    TWTimelineSetTimeAtTime(timeline, 0, &startTime_);
    TWTimelineStartAtTime(timeline, &startTime_);
}

// Clears the points even when the timeline is not running, so another run needs them added again.
void TWParameterAutomation::stopAutomation() {
    TWTimeline* timeline = tap_->timeline();
    if (TWTimelineIsStarted(timeline)) {
        TWTimelineStop(timeline);
        const AudioTimeStamp last = TWTimelineLastRenderTime(timeline);
        lastRenderSampleTime_ = (last.flags & platform::TimeStampFlag::SampleTimeValid) ? last.sampleTime : 0;
    }
    clear();
}

// MARK: Render side

bool TWParameterAutomation::pointBefore(std::uint16_t a, std::uint16_t b) const noexcept {
    // Equal times fall back to the table index, which is the order of adding. No two entries
    // compare equal, so the result does not depend on a stable sort.
    const std::int64_t ta = table_[a].sampleTime;
    const std::int64_t tb = table_[b].sampleTime;
    return ta < tb || (ta == tb && a < b);
}

void TWParameterAutomation::resetRenderTable() noexcept {
    // Resetting the counts is enough, since entries beyond them are written again before they are
    // read.
    tableCount_ = 0;
    pendingHead_ = 0;
    pendingEnd_ = 0;
}

// Keeps the range from pendingHead_ to pendingEnd_ sorted. The table entry must be filled first,
// because the comparison reads its time.
void TWParameterAutomation::insertPending(std::uint16_t index) noexcept {
    if (pendingEnd_ == kTableCapacity) {
        // Triggered entries sit before the head: move the pending ones down.
        std::memmove(pending_.get(), pending_.get() + pendingHead_, (pendingEnd_ - pendingHead_) * sizeof(std::uint16_t));
        pendingEnd_ -= pendingHead_;
        pendingHead_ = 0;
    }
    std::uint16_t* begin = pending_.get() + pendingHead_;
    std::uint16_t* end = pending_.get() + pendingEnd_;
    // With times 100, 200, 200 pending, a new point at 200 has the highest index and lands after
    // both.
    std::uint16_t* at = std::upper_bound(begin, end, index, [this](std::uint16_t a, std::uint16_t b) {
        return pointBefore(a, b);
    });
    std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(std::uint16_t));
    *at = index;
    ++pendingEnd_;
}

// Needed once times change in place. Points 0 at 500 and 1 at 300 are pending as 1, 0; validated
// to 600 they tie and must become 0, 1.
void TWParameterAutomation::rebuildPending() noexcept {
    pendingHead_ = 0;
    pendingEnd_ = 0;
    for (std::size_t i = 0; i < tableCount_; ++i) {
        if (!table_[i].triggered) pending_[pendingEnd_++] = static_cast<std::uint16_t>(i);
    }
    std::sort(pending_.get(), pending_.get() + pendingEnd_,
              [this](std::uint16_t a, std::uint16_t b) { return pointBefore(a, b); });
}

void TWParameterAutomation::takeCommands() noexcept {
    // Checked even if the queue is empty, because clear() leaves nothing in it.
    const std::uint64_t cleared = clearGeneration_.load(std::memory_order_acquire);
    if (cleared != renderGeneration_) {
        resetRenderTable();
        renderGeneration_ = cleared;
    }
    Command command;
    while (commands_.pop(command)) {
        if (command.generation < renderGeneration_) continue;  // queued before a clear
        // A clear and a new point can arrive after the load above. The newer stamp then shows that
        // the table's contents are out of date.
        if (command.generation > renderGeneration_) {
            resetRenderTable();
            renderGeneration_ = command.generation;
        }
        if (command.kind == CommandKind::Add) {
            if (tableCount_ >= kMaximumPoints) {
                // A full table is counted rather than logged, and the loop goes on so that the
                // queue still drains.
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            table_[tableCount_] = command.point;
            insertPending(static_cast<std::uint16_t>(tableCount_));
            ++tableCount_;
        } else {
            // Applies the rule of validatePoints() to the render side's copy, passing over points
            // already scheduled.
            for (std::size_t i = 0; i < tableCount_; ++i) {
                TWAutomationPoint& point = table_[i];
                if (point.triggered || point.sampleTime == kEventSampleTimeImmediate || point.sampleTime == 0 ||
                    point.sampleTime >= command.validateTime) {
                    continue;
                }
                point.sampleTime = command.validateTime;
            }
            rebuildPending();
        }
    }
}

void TWParameterAutomation::schedule(std::uint16_t index, platform::AUEventSampleTime time) noexcept {
    TWAutomationPoint& point = table_[index];
    if (schedule_) schedule_(time, point.rampDuration, point.address, point.value);
    // Set even without a schedule block, so the point is spent either way and a later rebuild does
    // not bring it back.
    point.triggered = true;
}

void TWParameterAutomation::renderStretch(const AudioTimeStamp* timeStamp, std::uint32_t bufferOffset,
                                          std::uint32_t frameCount) noexcept {
    // Runs before the early returns, so edits are taken in even when nothing can be scheduled in
    // this call.
    takeCommands();
    if (!timeStamp || frameCount == 0 || pendingHead_ == pendingEnd_) return;
    if (!std::isfinite(timeStamp->sampleTime) || std::fabs(timeStamp->sampleTime) >= 0x1p62) return;
    const auto start = static_cast<std::int64_t>(std::trunc(timeStamp->sampleTime));
    // The stretch excludes its end. With start 1000, 512 frames and offset 64, a point at 900 goes
    // out as immediate, 1000 as immediate plus 64, and 1300 as immediate plus 364; one at 1512
    // waits.
    const std::int64_t end = start + frameCount;

    // Frame 0: every point at or before the stretch's start, in table order.
    std::size_t due = 0;
    while (pendingHead_ < pendingEnd_ && table_[pending_[pendingHead_]].sampleTime <= start) {
        due_[due++] = pending_[pendingHead_++];
    }
    // Points came off in time order; sorting the indices restores the order of adding, so among
    // overdue points the last one added is scheduled last.
    std::sort(due_.get(), due_.get() + due);
    for (std::size_t i = 0; i < due; ++i) {
        const std::int64_t time = table_[due_[i]].sampleTime;
        schedule(due_[i], time == start ? kEventSampleTimeImmediate + bufferOffset : kEventSampleTimeImmediate);
    }
    // Later frames: the points due there, frame by frame, in table order within a frame.
    while (pendingHead_ < pendingEnd_ && table_[pending_[pendingHead_]].sampleTime < end) {
        const std::uint16_t index = pending_[pendingHead_++];
        schedule(index, kEventSampleTimeImmediate + bufferOffset + (table_[index].sampleTime - start));
    }
    // An empty range moves back to the front, giving later inserts the whole array.
    if (pendingHead_ == pendingEnd_) pendingHead_ = pendingEnd_ = 0;
}
