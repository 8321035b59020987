#pragma once
// Drives a TWTimeline from an audio unit's render notifications (post-render by default,
// pre-render on request) and hands each timeline stretch to a block on the render thread.
//
// Its TWRenderTap adds the notification when the tap is made and removes it when the tap goes
// away; removal waits for a render in progress, so the timeline and the block outlive every
// call into them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Tonewright/Common/Taps/TWTimeline.hpp"

namespace platform {
class AudioUnit;
}
class TWNode;
class TWRenderTap;

/// Render thread: (timeline, stretch time stamp, buffer offset, frame count, buffer list).
using TWTimelineBlock = std::function<void(TWTimeline* timeline, const platform::AudioTimeStamp* timeStamp,
                                           std::uint32_t bufferOffset, std::uint32_t frameCount,
                                           platform::AudioBufferList* ioData)>;

class TWTimelineTap {
public:
    /// Null, with a log line, without a unit or when its output stream format cannot be read or
    /// the notification cannot be added.
    static std::unique_ptr<TWTimelineTap> make(std::shared_ptr<platform::AudioUnit> unit, TWTimelineBlock block);
    /// Through the node's audio unit; null, with a log line, when it has none.
    static std::unique_ptr<TWTimelineTap> make(const std::shared_ptr<TWNode>& node, TWTimelineBlock block);
    ~TWTimelineTap();
    TWTimelineTap(const TWTimelineTap&) = delete;
    TWTimelineTap& operator=(const TWTimelineTap&) = delete;

    /// For the TWTimeline functions.
    TWTimeline* timeline() { return &timeline_; }
    bool preRender() const { return preRender_.load(std::memory_order_relaxed); }
    void setPreRender(bool preRender) { preRender_.store(preRender, std::memory_order_relaxed); }
    const platform::StreamDescription& format() const { return format_; }
    const std::shared_ptr<platform::AudioUnit>& audioUnit() const { return unit_; }

private:
    TWTimelineTap(std::shared_ptr<platform::AudioUnit> unit, const platform::StreamDescription& format,
                  TWTimelineBlock block);
    static void timelineCallback(void* reference, const platform::AudioTimeStamp* timeStamp,
                                 std::uint32_t frameCount, std::uint32_t bufferOffset,
                                 platform::AudioBufferList* ioData);

    std::shared_ptr<platform::AudioUnit> unit_;
    platform::StreamDescription format_;
    TWTimelineBlock block_;
    std::atomic<bool> preRender_{false};
    TWTimeline timeline_;
    // Last: removed first, before the timeline goes.
    std::unique_ptr<TWRenderTap> renderTap_;
};
