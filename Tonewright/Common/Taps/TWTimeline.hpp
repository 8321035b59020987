#pragma once
// A sample-accurate looping clock, set, started, stopped and looped from the main thread and
// advanced on the render thread, which hands the timeline time of every rendered stretch to a
// callback.
//
// The main thread keeps its own copy of the loop, the anchor (the audio time at which timeline
// time is 0; no valid flag = stopped) and the start time (where output begins; no valid flag =
// at once) and pushes snapshots of them through a ring to the render side. The render side
// takes snapshots only after a successful try-lock of the queue lock, which the main thread
// holds only to drop old snapshots from a full ring; while it is busy the render keeps its
// previous copy, so it never waits. Everything but TWTimelineRender is for one managing thread.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/Foundation/RingBuffer.hpp"

/// Called on the render thread for each stretch rendered while the timeline runs: the time
/// stamp carries the timeline time of the stretch's first frame (sample and host time valid),
/// `bufferOffset` where the stretch begins in the render buffer; the buffer list is always null.
using TWTimelineCallback = void (*)(void* reference, const platform::AudioTimeStamp* timeStamp,
                                    std::uint32_t frameCount, std::uint32_t bufferOffset,
                                    platform::AudioBufferList* ioData);

struct TWTimelineSnapshot {
    double loopStart;
    double loopEnd;
    platform::AudioTimeStamp anchorTime;
    platform::AudioTimeStamp startTime;
};

struct TWTimeline {
    static constexpr std::size_t kSnapshotCapacity = 32;

    // Managing thread.
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;  // 0: no loop
    platform::AudioTimeStamp anchorTime{};
    platform::AudioTimeStamp startTime{};
    double time = 0;  // samples, while stopped

    // Render thread.
    std::uint32_t renderLoopStart = 0;
    std::uint32_t renderLoopEnd = 0;
    platform::AudioTimeStamp renderAnchorTime{};
    platform::AudioTimeStamp renderStartTime{};
    platform::AudioTimeStamp renderReferenceTime{};

    platform::StreamDescription format{};
    TWTimelineCallback callback = nullptr;
    void* reference = nullptr;

    // Published by the render side once a render time stamp with both times valid arrived.
    std::atomic<bool> referenceValid{false};
    std::atomic<double> referenceSampleTime{0};
    std::atomic<std::uint64_t> referenceHostTime{0};

    // The latest render call, under a sequence count (odd while written).
    std::atomic<std::uint32_t> lastRenderSequence{0};
    std::atomic<double> lastRenderSampleTime{0};
    std::atomic<std::uint64_t> lastRenderHostTime{0};
    std::atomic<std::uint32_t> lastRenderFlags{0};
    std::atomic<std::uint32_t> lastRenderFrames{0};  // 0 until the first render

    platform::RingBuffer<TWTimelineSnapshot> snapshots{kSnapshotCapacity};
    std::mutex queueLock;
};

/// Clears the timeline (stopped, time 0, no loop), keeps the format and the callback.
void TWTimelineInit(TWTimeline* timeline, const platform::StreamDescription& format, TWTimelineCallback callback,
                    void* reference);
/// True when the anchor has a valid sample or host time.
bool TWTimelineIsStarted(const TWTimeline* timeline);
/// Starts at the end of the last rendered buffer, waiting up to one second (polling once a
/// millisecond) for a first render. False, with a log line, when none came: the timeline stays
/// stopped. True when it runs (also when it already ran).
bool TWTimelineStart(TWTimeline* timeline);
/// Starts output at `audioTime` (completed from the reference time when one exists), the
/// stored time at that moment. Nothing when started or when the time has neither time valid.
void TWTimelineStartAtTime(TWTimeline* timeline, const platform::AudioTimeStamp* audioTime);
/// Timeline time `time` at `audioTime`, with that loop. False (nothing changes) when the time
/// stamp has neither time valid or the loop is refused (see TWTimelineSetLoop).
bool TWTimelineSetState(TWTimeline* timeline, std::int64_t time, std::uint32_t loopStart, std::uint32_t loopEnd,
                        const platform::AudioTimeStamp* audioTime);
/// Loops [trunc(start), trunc(start + duration)). Refused, with a log line and the old loop kept,
/// for negative or non-finite values, an end past 32 bits or an end not above the start; 0/0 is
/// "no loop".
bool TWTimelineSetLoop(TWTimeline* timeline, double start, double duration);
/// Pushes the loop, anchor and start time to the render side.
void TWTimelineSynchronize(TWTimeline* timeline);
/// The timeline time in samples at `audioTime`, which receives its missing sample time; the
/// stored time while stopped or before any reference time. A null time stamp means now.
double TWTimelineTimeAtTime(TWTimeline* timeline, platform::AudioTimeStamp* audioTime);
/// Remembers the time reached now and stops; the loop stays.
void TWTimelineStop(TWTimeline* timeline);
/// Running: timeline time `time` now. Stopped: only stores it.
void TWTimelineSetTime(TWTimeline* timeline, std::int64_t time);
/// Timeline time `time` at `audioTime`, starting a stopped timeline.
void TWTimelineSetTimeAtTime(TWTimeline* timeline, std::int64_t time, const platform::AudioTimeStamp* audioTime);
/// The last render call's time stamp (flags 0 before the first) and frame count.
platform::AudioTimeStamp TWTimelineLastRenderTime(const TWTimeline* timeline, std::uint32_t* frameCount = nullptr);
/// Forgets the last render call (for a host that renders offline and restarts its time).
void TWTimelineClearLastRenderTime(TWTimeline* timeline);

/// The render side: call once per render with its time stamp and frame count.
void TWTimelineRender(TWTimeline* timeline, const platform::AudioTimeStamp* timeStamp, std::uint32_t frameCount,
                      platform::AudioBufferList* ioData) noexcept;
