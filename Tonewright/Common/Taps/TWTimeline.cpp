/*
 * Maps audio time stamps to a timeline that can start, stop, seek and loop, and calls back for
 * each stretch of it that a render covers. The central idea is the anchor, the moment at which
 * timeline time was zero: time is the distance from it, and a timeline without an anchor is
 * stopped. Control functions edit their own fields and send a complete snapshot through
 * `TWTimelineSynchronize`; `TWTimelineRender` works from its own `render...` copies. In the other
 * direction the render side publishes one reference pairing sample and host time, and the stamp
 * and length of its last render. `TWTimelineInit` must come before all of this.
 */
#include "Tonewright/Common/Taps/TWTimeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "Tonewright/Common/Internals/TWLog.hpp"

using platform::AudioTimeStamp;
namespace TimeStampFlag = platform::TimeStampFlag;

namespace {

constexpr std::uint32_t kTimelineBothTimes = TimeStampFlag::SampleTimeValid | TimeStampFlag::HostTimeValid;
constexpr std::chrono::seconds kTimelineStartWait{1};

bool timelineHasSampleTime(const AudioTimeStamp& stamp) { return (stamp.flags & TimeStampFlag::SampleTimeValid) != 0; }
bool timelineHasHostTime(const AudioTimeStamp& stamp) { return (stamp.flags & TimeStampFlag::HostTimeValid) != 0; }
bool timelineHasTime(const AudioTimeStamp& stamp) { return (stamp.flags & kTimelineBothTimes) != 0; }
bool timelineHasBothTimes(const AudioTimeStamp& stamp) { return (stamp.flags & kTimelineBothTimes) == kTimelineBothTimes; }

// The timebase ratio is in nanoseconds per tick: 125/3 gives about 41.67 ns, or 4.167e-8 s.
double timelineSecondsPerTick() {
    return static_cast<double>(platform::HostTime::timebaseNumer()) /
           static_cast<double>(platform::HostTime::timebaseDenom()) * 1e-9;
}

// Guards the divisions by the sample rate; with an unusable rate host times are neither moved nor
// derived.
bool timelineUsableRate(double sampleRate) { return std::isfinite(sampleRate) && sampleRate > 0; }

// Moves a time stamp by `samples`; the host time only when it stays representable and positive.
void timelineMove(AudioTimeStamp& stamp, double samples, double sampleRate) {
    if (timelineHasSampleTime(stamp)) stamp.sampleTime += samples;
    if (timelineHasHostTime(stamp) && timelineUsableRate(sampleRate)) {
        const double ticks = std::round(samples / sampleRate / timelineSecondsPerTick());
        // Written as a negated comparison so that NaN is refused too; the bound keeps the
        // conversion to a signed 64-bit integer in range.
        if (!(std::fabs(ticks) < 0x1p62)) return;
        const auto delta = static_cast<std::int64_t>(ticks);
        // Moving back further than the host time itself would wrap to a huge value.
        if (delta < 0 && static_cast<std::uint64_t>(-delta) > stamp.hostTime) return;
        // A negative delta becomes a large unsigned number, and the modulo 2^64 addition then
        // subtracts its magnitude.
        stamp.hostTime += static_cast<std::uint64_t>(delta);
    }
}

// Fills the missing time of `stamp` from a reference with both times valid.
void timelineExtrapolate(AudioTimeStamp& stamp, const AudioTimeStamp& reference, double sampleRate) {
    if (!timelineUsableRate(sampleRate)) return;
    const double secondsPerTick = timelineSecondsPerTick();
    if (timelineHasSampleTime(stamp)) {
        // At 48000 Hz a stamp 24000 samples after the reference lies half a second later, which is
        // 500,000,000 ticks when a tick is one nanosecond.
        const double ticks = std::round((stamp.sampleTime - reference.sampleTime) / sampleRate / secondsPerTick);
        const double host = ticks + static_cast<double>(reference.hostTime);
        if (!(host >= 0 && host < 0x1p64)) return;
        stamp.hostTime = static_cast<std::uint64_t>(host);
        stamp.flags |= TimeStampFlag::HostTimeValid;
    } else if (timelineHasHostTime(stamp)) {
        // Host times are unsigned, so the smaller is subtracted from the larger and the sign is
        // applied afterwards.
        const double delta = stamp.hostTime >= reference.hostTime
                                 ? static_cast<double>(stamp.hostTime - reference.hostTime)
                                 : -static_cast<double>(reference.hostTime - stamp.hostTime);
        stamp.sampleTime = reference.sampleTime + std::round(secondsPerTick * delta * sampleRate);
        stamp.flags |= TimeStampFlag::SampleTimeValid;
    }
}

// The published reference time, when the render side has one.
bool timelineReference(const TWTimeline* timeline, AudioTimeStamp& reference) {
    // Pairs with the release store in `TWTimelineRender`: once the flag reads true, both times
    // stored before it are visible. They are not rewritten until the next `TWTimelineInit`, so the
    // relaxed loads cannot mix two references.
    if (!timeline->referenceValid.load(std::memory_order_acquire)) return false;
    reference.sampleTime = timeline->referenceSampleTime.load(std::memory_order_relaxed);
    reference.hostTime = timeline->referenceHostTime.load(std::memory_order_relaxed);
    reference.flags = kTimelineBothTimes;
    return true;
}

// Leaves the stamp as it is when it already has both times or when no reference has been published
// yet.
void timelineCompleteFromReference(const TWTimeline* timeline, AudioTimeStamp& stamp) {
    AudioTimeStamp reference;
    if (!timelineHasBothTimes(stamp) && timelineReference(timeline, reference)) {
        timelineExtrapolate(stamp, reference, timeline->format.sampleRate);
    }
}

AudioTimeStamp timelineHostNow() {
    AudioTimeStamp now;
    now.hostTime = platform::HostTime::now();
    now.flags = TimeStampFlag::HostTimeValid;
    return now;
}

// Zero for both bounds means no loop; otherwise the end must lie after the start, since the wrap
// arithmetic divides by the loop's length.
bool timelineLoopAcceptable(std::uint32_t loopStart, std::uint32_t loopEnd) {
    return loopEnd == 0 ? loopStart == 0 : loopEnd > loopStart;
}

// Writes the last render record; false when another writer holds it.
bool timelineWriteLastRender(TWTimeline* timeline, const AudioTimeStamp& stamp, std::uint32_t frames) {
    // The count is odd while a write is in progress and even otherwise. Claiming it by
    // compare-and-swap keeps `TWTimelineRender` and `TWTimelineClearLastRenderTime` from writing
    // together; the render side skips its record when it loses, while the clearing side tries
    // again.
    std::uint32_t sequence = timeline->lastRenderSequence.load(std::memory_order_relaxed);
    if (sequence % 2 == 1 ||
        !timeline->lastRenderSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire)) {
        return false;
    }
    // Release stores: a reader that sees a new value also sees the odd count.
    timeline->lastRenderSampleTime.store(stamp.sampleTime, std::memory_order_release);
    timeline->lastRenderHostTime.store(stamp.hostTime, std::memory_order_release);
    timeline->lastRenderFlags.store(stamp.flags, std::memory_order_release);
    timeline->lastRenderFrames.store(frames, std::memory_order_release);
    // Even again but different from before, for instance 4, 5, then 6, so a reader that overlapped
    // the write notices the change.
    timeline->lastRenderSequence.store(sequence + 2, std::memory_order_release);
    return true;
}

// `offset` is the position within the current render at which the stretch begins. The buffer list
// passed on is null.
void timelineCallStretch(TWTimeline* timeline, const AudioTimeStamp& stretch, std::uint32_t frames,
                         std::uint32_t offset) {
    if (timeline->callback) timeline->callback(timeline->reference, &stretch, frames, offset, nullptr);
}

} // namespace

// Resets control and render fields alike without the lock, so no render or other timeline call may
// be running on this timeline.
void TWTimelineInit(TWTimeline* timeline, const platform::StreamDescription& format, TWTimelineCallback callback,
                    void* reference) {
    timeline->loopStart = 0;
    timeline->loopEnd = 0;
    timeline->anchorTime = {};
    timeline->startTime = {};
    timeline->time = 0;
    timeline->renderLoopStart = 0;
    timeline->renderLoopEnd = 0;
    timeline->renderAnchorTime = {};
    timeline->renderStartTime = {};
    timeline->renderReferenceTime = {};
    timeline->format = format;
    timeline->callback = callback;
    timeline->reference = reference;
    timeline->referenceValid.store(false, std::memory_order_relaxed);
    timeline->referenceSampleTime.store(0, std::memory_order_relaxed);
    timeline->referenceHostTime.store(0, std::memory_order_relaxed);
    timeline->lastRenderSequence.store(0, std::memory_order_relaxed);
    timeline->lastRenderSampleTime.store(0, std::memory_order_relaxed);
    timeline->lastRenderHostTime.store(0, std::memory_order_relaxed);
    timeline->lastRenderFlags.store(0, std::memory_order_relaxed);
    timeline->lastRenderFrames.store(0, std::memory_order_relaxed);
    timeline->snapshots.reset();
}

// The anchor doubles as the running state: setting it starts the timeline, and `TWTimelineStop`
// clears it.
bool TWTimelineIsStarted(const TWTimeline* timeline) { return timelineHasTime(timeline->anchorTime); }

// Polls every millisecond and can block for about a second, so it must not run on the render
// thread, whose progress it waits for.
bool TWTimelineStart(TWTimeline* timeline) {
    if (TWTimelineIsStarted(timeline)) return true;
    const auto deadline = std::chrono::steady_clock::now() + kTimelineStartWait;
    std::uint32_t frames = 0;
    AudioTimeStamp last = TWTimelineLastRenderTime(timeline, &frames);
    // Zero frames means that no render has been recorded since initialization or the last clear.
    while (frames == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            TWLog("TWTimelineStart no render within 1 s, the timeline stays stopped",
                  TWLogOptions{.type = OSLogType::Error});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        last = TWTimelineLastRenderTime(timeline, &frames);
    }
    // Starts at the first frame after the last render: a stamp at sample 4096 with 512 frames
    // gives 4608.
    timelineMove(last, frames, timeline->format.sampleRate);
    TWTimelineStartAtTime(timeline, &last);
    return TWTimelineIsStarted(timeline);
}

void TWTimelineStartAtTime(TWTimeline* timeline, const AudioTimeStamp* audioTime) {
    if (TWTimelineIsStarted(timeline) || !audioTime || !timelineHasTime(*audioTime)) return;
    AudioTimeStamp start = *audioTime;
    timelineCompleteFromReference(timeline, start);
    // Kept apart from the anchor because resuming puts the anchor in the past. With the timeline
    // stopped at 1000 and a start at sample 5000, the anchor becomes 4000, and the render side
    // uses the start time to stay silent until timeline time 1000.
    timeline->startTime = start;
    TWTimelineSetState(timeline, static_cast<std::int64_t>(std::trunc(timeline->time)), timeline->loopStart,
                       timeline->loopEnd, &start);
}

// Validates everything before changing a field, so a refused call leaves the state and the render
// side untouched.
bool TWTimelineSetState(TWTimeline* timeline, std::int64_t time, std::uint32_t loopStart, std::uint32_t loopEnd,
                        const AudioTimeStamp* audioTime) {
    if (!audioTime || !timelineHasTime(*audioTime)) {
        TWLog("TWTimelineSetState needs a time stamp with a valid sample or host time",
              TWLogOptions{.type = OSLogType::Error});
        return false;
    }
    if (!timelineLoopAcceptable(loopStart, loopEnd)) {
        TWLog("TWTimelineSetState refused loop", loopStart, loopEnd, TWLogOptions{.type = OSLogType::Error});
        return false;
    }
    AudioTimeStamp anchor = *audioTime;
    // Goes back from the given moment to where timeline time was zero: time 48000 at sample 100000
    // puts the anchor at 52000. The missing time, if there is one, is filled in after the move so
    // that both describe the same instant.
    timelineMove(anchor, -static_cast<double>(time), timeline->format.sampleRate);
    timelineCompleteFromReference(timeline, anchor);
    timeline->anchorTime = anchor;
    timeline->loopStart = loopStart;
    timeline->loopEnd = loopEnd;
    TWTimelineSynchronize(timeline);
    return true;
}

bool TWTimelineSetLoop(TWTimeline* timeline, double start, double duration) {
    constexpr double kMaximum = std::numeric_limits<std::uint32_t>::max();
    // Both bounds end up whole: a start of 10.7 with a duration of 20.6 gives a loop from 10 to
    // 30. Zero for both turns looping off, while a start of 5 with no duration is refused.
    const double end = std::trunc(std::trunc(start) + duration);
    // The order matters: the conversions to 32 bits are reached only after the values are known to
    // be finite, not negative and within range.
    if (!std::isfinite(start) || !std::isfinite(duration) || start < 0 || duration < 0 || !(end <= kMaximum) ||
        !timelineLoopAcceptable(static_cast<std::uint32_t>(std::trunc(start)), static_cast<std::uint32_t>(end))) {
        TWLog("TWTimelineSetLoop refused start", start, "duration", duration, TWLogOptions{.type = OSLogType::Error});
        return false;
    }
    timeline->loopStart = static_cast<std::uint32_t>(std::trunc(start));
    timeline->loopEnd = static_cast<std::uint32_t>(end);
    TWTimelineSynchronize(timeline);
    return true;
}

// Must follow each change to the loop, anchor or start fields, since the render side sees them
// only through snapshots. Control calls must not overlap one another, because the fields and the
// write below are not under the lock.
void TWTimelineSynchronize(TWTimeline* timeline) {
    const TWTimelineSnapshot snapshot{static_cast<double>(timeline->loopStart), static_cast<double>(timeline->loopEnd),
                                      timeline->anchorTime, timeline->startTime};
    // Dropping old snapshots loses nothing that matters: each holds the complete state, and the
    // render side keeps only the newest. Discarding is a consumer's operation, so it needs the
    // lock that the render side also reads under.
    if (timeline->snapshots.availableToWrite() == 0) {
        // Full: drop the oldest under the lock, which the render side only tries.
        const std::lock_guard lock(timeline->queueLock);
        while (timeline->snapshots.availableToWrite() == 0) timeline->snapshots.discard(1);
    }
    timeline->snapshots.write(&snapshot, 1);
}

// Returns the stored time while stopped, or while no reference or sample time is available to
// measure with. As a side effect it fills in a missing sample time in the caller's stamp and in
// the anchor.
double TWTimelineTimeAtTime(TWTimeline* timeline, AudioTimeStamp* audioTime) {
    AudioTimeStamp reference;
    if (!TWTimelineIsStarted(timeline) || !timelineReference(timeline, reference)) return timeline->time;
    AudioTimeStamp now = timelineHostNow();
    AudioTimeStamp& at = audioTime ? *audioTime : now;
    const double sampleRate = timeline->format.sampleRate;
    if (!timelineHasSampleTime(timeline->anchorTime)) timelineExtrapolate(timeline->anchorTime, reference, sampleRate);
    if (!timelineHasSampleTime(at)) timelineExtrapolate(at, reference, sampleRate);
    if (!timelineHasSampleTime(timeline->anchorTime) || !timelineHasSampleTime(at)) return timeline->time;
    const double d = at.sampleTime - timeline->anchorTime.sampleTime;
    const double loopStart = timeline->loopStart;
    const double loopEnd = timeline->loopEnd;
    // Time before the loop's end is returned unwrapped, including any part ahead of the loop's
    // start and negative times before the anchor.
    if (timeline->loopEnd == 0 || d < loopEnd) return d;
    // With a loop from 100 to 300, a distance of 650 gives fmod(550, 200) + 100 = 250.
    return std::fmod(d - loopStart, loopEnd - loopStart) + loopStart;
}

void TWTimelineStop(TWTimeline* timeline) {
    // Must be read before the anchor is cleared, since it is measured from it. The stored result
    // is where the next start resumes.
    const double now = TWTimelineTimeAtTime(timeline, nullptr);
    timeline->time = std::isfinite(now) ? now : timeline->time;
    timeline->anchorTime = {};
    timeline->startTime = {};
    TWTimelineSynchronize(timeline);
}

void TWTimelineSetTime(TWTimeline* timeline, std::int64_t time) {
    if (!TWTimelineIsStarted(timeline)) {
        // A stopped timeline has no anchor to move, so the value waits for the next start.
        timeline->time = static_cast<double>(time);
        return;
    }
    // Without a start time, output is no longer held back until an earlier start moment; the new
    // anchor alone decides the position.
    timeline->startTime = {};
    const AudioTimeStamp now = timelineHostNow();
    TWTimelineSetState(timeline, time, timeline->loopStart, timeline->loopEnd, &now);
}

// Unlike `TWTimelineSetTime` this does not ask whether the timeline is running: an accepted stamp
// sets the anchor, and so starts a stopped timeline.
void TWTimelineSetTimeAtTime(TWTimeline* timeline, std::int64_t time, const AudioTimeStamp* audioTime) {
    timeline->startTime = {};
    TWTimelineSetState(timeline, time, timeline->loopStart, timeline->loopEnd, audioTime);
}

AudioTimeStamp TWTimelineLastRenderTime(const TWTimeline* timeline, std::uint32_t* frameCount) {
    AudioTimeStamp stamp;
    std::uint32_t frames = 0;
    // Repeats until the count is even and unchanged across the four loads; otherwise the stamp
    // could combine fields from two renders. A reader never blocks the render thread this way.
    for (;;) {
        const std::uint32_t before = timeline->lastRenderSequence.load(std::memory_order_acquire);
        stamp.sampleTime = timeline->lastRenderSampleTime.load(std::memory_order_acquire);
        stamp.hostTime = timeline->lastRenderHostTime.load(std::memory_order_acquire);
        stamp.flags = timeline->lastRenderFlags.load(std::memory_order_acquire);
        frames = timeline->lastRenderFrames.load(std::memory_order_acquire);
        if (before % 2 == 0 && timeline->lastRenderSequence.load(std::memory_order_relaxed) == before) break;
        std::this_thread::yield();
    }
    if (frameCount) *frameCount = frames;
    return stamp;
}

void TWTimelineClearLastRenderTime(TWTimeline* timeline) {
    while (!timelineWriteLastRender(timeline, AudioTimeStamp{}, 0)) std::this_thread::yield();
}

void TWTimelineRender(TWTimeline* timeline, const AudioTimeStamp* timeStamp, std::uint32_t frameCount,
                      platform::AudioBufferList*) noexcept {
    if (!timeStamp) return;
    // 1. The latest state, when the lock is free; else the previous copy.
    if (timeline->queueLock.try_lock()) {
        TWTimelineSnapshot snapshot;
        // Reads until the ring is empty, so the newest snapshot wins and intermediate states are
        // passed over.
        while (timeline->snapshots.read(&snapshot, 1) == 1) {
            timeline->renderLoopStart = static_cast<std::uint32_t>(snapshot.loopStart);
            timeline->renderLoopEnd = static_cast<std::uint32_t>(snapshot.loopEnd);
            timeline->renderAnchorTime = snapshot.anchorTime;
            timeline->renderStartTime = snapshot.startTime;
        }
        timeline->queueLock.unlock();
    }

    // 2. Reference and last render.
    const double sampleRate = timeline->format.sampleRate;
    AudioTimeStamp& reference = timeline->renderReferenceTime;
    // The first render stamp with both times becomes the reference and is then kept, which is what
    // lets other threads read it without a lock.
    if (!timelineHasBothTimes(reference)) {
        reference = *timeStamp;
        if (timelineHasBothTimes(reference)) {
            timeline->referenceSampleTime.store(reference.sampleTime, std::memory_order_relaxed);
            timeline->referenceHostTime.store(reference.hostTime, std::memory_order_relaxed);
            timeline->referenceValid.store(true, std::memory_order_release);
        }
    }
    // Done before the stopped check, because `TWTimelineStart` waits for this record while the
    // timeline is still stopped.
    timelineWriteLastRender(timeline, *timeStamp, frameCount);

    // 3. Stopped.
    AudioTimeStamp& anchor = timeline->renderAnchorTime;
    if (!timelineHasTime(anchor) || frameCount == 0) return;

    // 4. Complete the anchor from this render (or the reference).
    if (!timelineHasBothTimes(anchor)) {
        // This render's own pair of times is preferred to the older reference. The completed
        // anchor stays in the render copy, so the work is not repeated until a new snapshot
        // replaces it.
        if (timelineHasBothTimes(*timeStamp)) timelineExtrapolate(anchor, *timeStamp, sampleRate);
        else if (timelineHasBothTimes(reference)) timelineExtrapolate(anchor, reference, sampleRate);
    }
    AudioTimeStamp now = *timeStamp;
    if (!timelineHasSampleTime(now) && timelineHasBothTimes(reference)) timelineExtrapolate(now, reference, sampleRate);
    // Without sample times on both sides the render cannot be placed on the timeline, so there is
    // no callback.
    if (!timelineHasSampleTime(anchor) || !timelineHasSampleTime(now)) return;

    // 5. Where output starts, relative to the anchor.
    double startOffset = 0;
    AudioTimeStamp& start = timeline->renderStartTime;
    if (!timelineHasSampleTime(start) && timelineHasHostTime(start) && timelineHasBothTimes(reference)) {
        timelineExtrapolate(start, reference, sampleRate);
    }
    // An anchor at 4000 and a start at 5000 give 1000. A start before the anchor, or none, gives
    // zero, so negative timeline times are not played.
    if (timelineHasSampleTime(start)) startOffset = start.sampleTime - anchor.sampleTime;
    startOffset = std::trunc(std::max(startOffset, 0.0));

    // 6. The stretch's timeline time.
    const double t = now.sampleTime - anchor.sampleTime;
    if (!std::isfinite(t) || !std::isfinite(startOffset)) return;
    AudioTimeStamp stretch;
    stretch.sampleTime = t;
    stretch.hostTime = now.hostTime;
    stretch.flags = kTimelineBothTimes;

    // 7. Frames before the start are skipped.
    std::uint32_t remaining = frameCount;
    if (t < startOffset) {
        // With the render at -100, a start offset of 0 and 512 frames, 100 frames are skipped and
        // the callback gets 412 frames at offset 100.
        const double skipped = std::trunc(startOffset - t);
        // The whole render lies before the start. Leaving here also keeps the conversion below
        // within `frameCount`.
        if (skipped >= frameCount) return;
        timelineMove(stretch, skipped, sampleRate);
        remaining = frameCount - static_cast<std::uint32_t>(skipped);
    }

    // 8. No loop.
    const std::uint32_t loopStart = timeline->renderLoopStart;
    const std::uint32_t loopEnd = timeline->renderLoopEnd;
    // Also guarantees a positive length for the wrap below.
    if (loopEnd == 0 || loopEnd <= loopStart) {
        timelineCallStretch(timeline, stretch, remaining, frameCount - remaining);
        return;
    }

    // 9. Loop: a callback per stretch between wraps.
    const double length = static_cast<double>(loopEnd) - loopStart;
    // Counts on without wrapping, while the stretch carries the folded time. With a loop from 100
    // to 300, a render of 512 frames at 250 gives stretches of 50, 200, 200 and 62 frames, at
    // offsets 0, 50, 250 and 450; those after the first start at time 100.
    double unwrapped = stretch.sampleTime;
    while (remaining > 0) {
        if (unwrapped >= loopEnd) stretch.sampleTime = std::fmod(unwrapped - loopStart, length) + loopStart;
        const double untilEnd = std::trunc(static_cast<double>(loopEnd) - stretch.sampleTime);
        // At least one frame, because a fractional time such as 299.5 before an end of 300
        // truncates to zero and the loop would never finish.
        const auto frames = static_cast<std::uint32_t>(std::clamp(untilEnd, 1.0, static_cast<double>(remaining)));
        timelineCallStretch(timeline, stretch, frames, frameCount - remaining);
        // Advances the host time along with the sample time, so the next stretch is stamped with
        // its own moment.
        timelineMove(stretch, frames, sampleRate);
        unwrapped += frames;
        remaining -= frames;
    }
}
