#pragma once
// A render notification on an audio unit, removed safely when the tap goes away.
//
// The block runs on the render thread before and after each render of the unit (the action
// flags say which). When the tap goes away the notification is removed and the block is kept
// alive 0.2 s more, then released on the main queue, so a render already under way finishes
// with it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioNode.hpp"

namespace platform {
class AudioUnit;
} // namespace platform

class TWNode;

/// Render thread: (action flags, time stamp, bus, frame count, buffer list); the result is ignored.
using TWRenderNotifyBlock =
    std::function<platform::OSStatus(platform::RenderActionFlags& actionFlags, const platform::AudioTimeStamp& timeStamp,
                                     platform::AudioNodeBus bus, std::uint32_t frameCount,
                                     platform::AudioBufferList* ioData)>;

class TWRenderTap {
public:
    /// Seconds a removed tap's block stays alive.
    static constexpr double kReleaseDelay = 0.2;

    /// Null, with a log line, without a unit ("TWRenderTap.initWithAudioUnit needs an audio
    /// unit") or when the notification cannot be added ("TWRenderTap AudioUnitAddRenderNotify
    /// error <status>"). An empty block is logged ("TWRenderTap.initWithAudioUnit - no render
    /// notify block!") and the tap is made all the same.
    static std::unique_ptr<TWRenderTap> make(std::shared_ptr<platform::AudioUnit> unit, TWRenderNotifyBlock renderNotify);
    /// Through the node's audio unit; null, with "<class> doesn't have an accessible audioUnit",
    /// for a node without one.
    static std::unique_ptr<TWRenderTap> make(const std::shared_ptr<TWNode>& node, TWRenderNotifyBlock renderNotify);
    ~TWRenderTap();
    TWRenderTap(const TWRenderTap&) = delete;
    TWRenderTap& operator=(const TWRenderTap&) = delete;

    const TWRenderNotifyBlock& renderNotifyBlock() const;
    const std::shared_ptr<platform::AudioUnit>& audioUnit() const { return unit_; }

private:
    struct Notify;
    TWRenderTap(std::shared_ptr<platform::AudioUnit> unit, std::shared_ptr<Notify> notify);
    static platform::OSStatus renderNotify(void* userData, platform::RenderActionFlags& actionFlags,
                                           const platform::AudioTimeStamp& timeStamp, platform::AudioNodeBus bus,
                                           std::uint32_t frameCount, platform::AudioBufferList* ioData);

    std::shared_ptr<platform::AudioUnit> unit_;
    std::shared_ptr<Notify> notify_;
};

/// The demangled name of an object's dynamic type, for log lines.
std::string twClassName(const std::type_info& type);
