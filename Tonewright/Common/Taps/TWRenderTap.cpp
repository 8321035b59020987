/*
 * Connects a C++ callable to an audio unit's render notification, which takes a plain function and
 * a user pointer. `make` moves the callable into a heap-allocated `Notify`, registers its address
 * with the unit and returns a tap holding both; the static `renderNotify` turns the pointer back
 * into the callable on each notification. The destructor unregisters first and only then gives up
 * its reference to the `Notify`.
 */
#include "Tonewright/Common/Taps/TWRenderTap.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <utility>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

// Gives the callable a fixed address: the unit holds only a raw pointer to it, so this object must
// outlive the registration.
struct TWRenderTap::Notify {
    TWRenderNotifyBlock block;
};

std::string twClassName(const std::type_info& type) {
    int status = 0;
    // The demangled text is allocated with malloc and must be freed here; when demangling fails
    // the raw type name is used.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : type.name();
    std::free(name);
    return result;
}

std::unique_ptr<TWRenderTap> TWRenderTap::make(std::shared_ptr<platform::AudioUnit> unit,
                                               TWRenderNotifyBlock renderNotify) {
    if (!unit) {
        TWLog("TWRenderTap.initWithAudioUnit needs an audio unit", TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    if (!renderNotify) {
        TWLog("TWRenderTap.initWithAudioUnit - no render notify block!", TWLogOptions{.type = OSLogType::Error});
    }
    auto notify = std::make_shared<Notify>(Notify{std::move(renderNotify)});
    // The callback may run as soon as this succeeds, so `notify` is fully built beforehand. On
    // failure both the unit reference and the callable are released.
    if (const platform::OSStatus status = unit->addRenderNotify(&TWRenderTap::renderNotify, notify.get());
        status != 0) {
        TWLog("TWRenderTap AudioUnitAddRenderNotify error " + std::to_string(status),
              TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    return std::unique_ptr<TWRenderTap>(new TWRenderTap(std::move(unit), std::move(notify)));
}

std::unique_ptr<TWRenderTap> TWRenderTap::make(const std::shared_ptr<TWNode>& node, TWRenderNotifyBlock renderNotify) {
    const auto unitNode = node ? node->avAudioUnit() : nullptr;
    if (!unitNode || !unitNode->auAudioUnit()) {
        TWLog((node ? twClassName(typeid(*node)) : std::string("nil")) + " doesn't have an accessible audioUnit",
              TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    return make(unitNode->auAudioUnit(), std::move(renderNotify));
}

TWRenderTap::TWRenderTap(std::shared_ptr<platform::AudioUnit> unit, std::shared_ptr<Notify> notify)
    : unit_(std::move(unit)), notify_(std::move(notify)) {}

TWRenderTap::~TWRenderTap() {
    // Function and pointer must be the same pair that was registered, since together they identify
    // the notification.
    if (const platform::OSStatus status = unit_->removeRenderNotify(&TWRenderTap::renderNotify, notify_.get());
        status != 0) {
        TWLog("TWRenderTap OSStatus", static_cast<int>(status), TWLogOptions{.type = OSLogType::Error});
    }
    // A render already under way may still hold the block.
    platform::DispatchQueue::main()->asyncAfter(kReleaseDelay, [notify = std::move(notify_)]() mutable { notify.reset(); });
}

const TWRenderNotifyBlock& TWRenderTap::renderNotifyBlock() const { return notify_->block; }

platform::OSStatus TWRenderTap::renderNotify(void* userData, platform::RenderActionFlags& actionFlags,
                                             const platform::AudioTimeStamp& timeStamp, platform::AudioNodeBus bus,
                                             std::uint32_t frameCount, platform::AudioBufferList* ioData) {
    const auto& notify = *static_cast<const Notify*>(userData);
    // Calling an empty `std::function` would throw, and `make` accepts one, hence the test.
    if (notify.block) notify.block(actionFlags, timeStamp, bus, frameCount, ioData);
    return 0;
}
