#include "Tonewright/Common/Taps/TWTimelineTap.hpp"

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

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
    std::unique_ptr<TWTimelineTap> tap(new TWTimelineTap(std::move(unit), format, std::move(block)));
    if (const platform::OSStatus added = tap->unit_->addRenderNotify(&TWTimelineTap::renderNotify, tap.get());
        added != 0) {
        TWLog("TWRenderTap AudioUnitAddRenderNotify error " + std::to_string(added),
              TWLogOptions{.type = OSLogType::Error});
        tap->unit_.reset();
        return nullptr;
    }
    return tap;
}

TWTimelineTap::TWTimelineTap(std::shared_ptr<platform::AudioUnit> unit, const platform::StreamDescription& format,
                             TWTimelineBlock block)
    : unit_(std::move(unit)), format_(format), block_(std::move(block)) {
    TWTimelineInit(&timeline_, format_, &TWTimelineTap::timelineCallback, this);
}

TWTimelineTap::~TWTimelineTap() {
    if (unit_) unit_->removeRenderNotify(&TWTimelineTap::renderNotify, this);
}

platform::OSStatus TWTimelineTap::renderNotify(void* userData, std::uint32_t& flags,
                                               const platform::AudioTimeStamp& timestamp, std::uint32_t,
                                               std::uint32_t frameCount, platform::AudioBufferList* data) {
    auto& self = *static_cast<TWTimelineTap*>(userData);
    const platform::RenderActionFlags wanted =
        self.preRender() ? platform::RenderAction::PreRender : platform::RenderAction::PostRender;
    if (flags & wanted) TWTimelineRender(&self.timeline_, &timestamp, frameCount, data);
    return 0;
}

void TWTimelineTap::timelineCallback(void* reference, const platform::AudioTimeStamp* timeStamp,
                                     std::uint32_t frameCount, std::uint32_t bufferOffset,
                                     platform::AudioBufferList* ioData) {
    auto& self = *static_cast<TWTimelineTap*>(reference);
    if (self.block_) self.block_(&self.timeline_, timeStamp, bufferOffset, frameCount, ioData);
}
