/*
 * Switches a unit on and off by moving its mix between a remembered value and 0, through the
 * subclass's mixValue() and setMixValue().
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitMixWrapper.hpp"

#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"

TWUnitMixWrapper::TWUnitMixWrapper(std::shared_ptr<platform::AudioUnitNode> unit, double lastKnownMix)
    : TWNode(std::move(unit), true), lastKnownMix_(lastKnownMix) {}

TWUnitMixWrapper::TWUnitMixWrapper(double lastKnownMix) : lastKnownMix_(lastKnownMix) {}

void TWUnitMixWrapper::start() {
    if (isStarted_) return;
    setMixValue(lastKnownMix_);
    isStarted_ = true;
}

void TWUnitMixWrapper::stop() {
    // Without this check a second stop() would read the mix of 0 and overwrite the remembered one.
    if (!isStarted_) return;
    lastKnownMix_ = mixValue();
    setMixValue(0);
    isStarted_ = false;
}

void TWUnitMixWrapper::connectInput(const std::shared_ptr<TWNode>& input) {
    if (!input) return;
    const auto self = sharedInput();
    input->connect(self, nextInput().bus());
}
