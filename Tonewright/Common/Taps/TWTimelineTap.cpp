/*
 * Connects an audio unit's render notifications to a timeline and forwards each stretch to the
 * owner's block. A tap reads the unit's output format, sets up its timeline with itself as the
 * callback reference, and only then registers the notification, so the first render finds the
 * timeline ready. On the render thread control runs from the notification through TWTimelineRender
 * to timelineCallback and the block.
 */
#include "Tonewright/Common/Taps/TWTimelineTap.hpp"

#include <string>
#include <typeinfo>
#include <utility>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Common/Taps/TWRenderTap.hpp"

std::unique_ptr<TWTimelineTap> TWTimelineTap::make(std::shared_ptr<platform::AudioUnit> unit, TWTimelineBlock block) {
    if (!unit) {
        TWLog("TWTimelineTap needs an audio unit", TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    platform::StreamDescription format;
    std::uint32_t size = sizeof(format);
    const platform::OSStatus status =
        platform::AudioUnitProperties::getProperty(*unit, platform::AudioUnitProperty::StreamFormat,
                                                   platform::AudioUnitScopeID::Output, 0, &format, &size);
    if (status != 0) {
        TWLog("TWTimingTap initWithAudioUnit get kAudioUnitProperty_StreamFormat status = " + std::to_string(status),
              TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    // unit is copied here because the render tap below takes it by move.
    std::unique_ptr<TWTimelineTap> tap(new TWTimelineTap(unit, format, std::move(block)));
    // The lambda keeps a raw pointer, which stays right when the unique_ptr moves because the tap
    // itself stays put on the heap.
    TWTimelineTap* const self = tap.get();
    tap->renderTap_ = TWRenderTap::make(
        std::move(unit), [self](platform::RenderActionFlags& flags, const platform::AudioTimeStamp& timeStamp,
                                platform::AudioNodeBus, std::uint32_t frameCount, platform::AudioBufferList* ioData) {
            // Acting on just one of the two phases advances the timeline once per render, not
            // twice. preRender() is read in each call, so a change takes effect from the next
            // notification.
            const platform::RenderActionFlags wanted =
                self->preRender() ? platform::RenderAction::PreRender : platform::RenderAction::PostRender;
            if (flags & wanted) TWTimelineRender(&self->timeline_, &timeStamp, frameCount, ioData);
            return platform::OSStatus{0};
        });
    if (!tap->renderTap_) return nullptr;
    return tap;
}

std::unique_ptr<TWTimelineTap> TWTimelineTap::make(const std::shared_ptr<TWNode>& node, TWTimelineBlock block) {
    const auto unitNode = node ? node->avAudioUnit() : nullptr;
    if (!unitNode || !unitNode->auAudioUnit()) {
        TWLog((node ? twClassName(typeid(*node)) : std::string("nil")) +
                  " doesn't have an accessible audioUnit, can't set render notify!",
              TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    return make(unitNode->auAudioUnit(), std::move(block));
}

TWTimelineTap::TWTimelineTap(std::shared_ptr<platform::AudioUnit> unit, const platform::StreamDescription& format,
                             TWTimelineBlock block)
    : unit_(std::move(unit)), format_(format), block_(std::move(block)) {
    TWTimelineInit(&timeline_, format_, &TWTimelineTap::timelineCallback, this);
}

// Defined here, where TWRenderTap is a complete type, as the unique_ptr member needs for deletion.
TWTimelineTap::~TWTimelineTap() = default;

void TWTimelineTap::timelineCallback(void* reference, const platform::AudioTimeStamp* timeStamp,
                                     std::uint32_t frameCount, std::uint32_t bufferOffset,
                                     platform::AudioBufferList* ioData) {
    auto& self = *static_cast<TWTimelineTap*>(reference);
    // The block takes bufferOffset before frameCount, the reverse of the callback's order; an
    // empty block is skipped.
    if (self.block_) self.block_(&self.timeline_, timeStamp, bufferOffset, frameCount, ioData);
}
