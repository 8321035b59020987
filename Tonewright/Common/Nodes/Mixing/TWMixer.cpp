/*
 * Wraps one platform mixer: volume and pan are limited, stored for the getters and passed on to
 * it. On and off are volume changes only, so a stopped mixer stays connected. The connectInput
 * overloads all end in the one that takes a definite bus.
 */
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

#include <cmath>

#include "Tonewright/Common/Internals/TWManager.hpp"

// The base creates and holds the mixer; mixerAU_ is the same object, cast back to its own type.
TWMixer::TWMixer()
    : TWNode(std::static_pointer_cast<platform::AudioNode>(platform::MixerNode::make()), true),
      mixerAU_(std::static_pointer_cast<platform::MixerNode>(avAudioNode())) {}

std::shared_ptr<TWMixer> TWMixer::make() { return std::shared_ptr<TWMixer>(new TWMixer()); }

std::shared_ptr<TWMixer> TWMixer::make(const std::vector<std::shared_ptr<TWNode>>& inputs) {
    auto mixer = make();
    for (const auto& input : inputs) mixer->connectInput(input);
    return mixer;
}

void TWMixer::setVolume(double value) {
    if (std::isnan(value)) return;
    const double volume = value <= 0 ? 0 : value;
    volume_.store(volume, std::memory_order_relaxed);
    mixerAU_->setOutputVolume(static_cast<float>(volume));
}

void TWMixer::setPan(double value) {
    if (std::isnan(value)) return;
    if (value > 1) value = 1;
    if (value <= -1) value = -1;
    pan_.store(value, std::memory_order_relaxed);
    mixerAU_->setPan(static_cast<float>(value));
}

void TWMixer::start() {
    // While the volume is above 0 nothing is restored, so a newer volume is not replaced by the
    // saved one.
    if (!isStarted()) setVolume(lastKnownVolume_);
}

void TWMixer::stop() {
    // A second stop() must not save the 0 set by the first. From 0.8, stop() twice and then
    // start() brings back 0.8.
    if (!isStarted()) return;
    lastKnownVolume_ = volume();
    setVolume(0);
}

void TWMixer::connectInput(const std::shared_ptr<TWNode>& input, std::optional<platform::AudioNodeBus> bus) {
    if (!input) return;
    connectInput(input, bus ? *bus : nextInput().bus());
}

void TWMixer::connectInput(const std::shared_ptr<TWNode>& input, platform::AudioNodeBus bus) {
    if (!input) return;
    input->TWOutput::connect(sharedInput(), bus);
}

void TWMixer::connectInput(const std::shared_ptr<TWNode>& input) {
    if (!input) return;
    connectInput(input, nextInput().bus());
}

void TWMixer::detach() {
    if (mixerAU_->engine()) TWManager::engine()->detach(mixerAU_);
}
