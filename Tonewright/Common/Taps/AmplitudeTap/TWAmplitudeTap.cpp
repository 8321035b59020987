/*
 * Keeps a tap on one bus of the input node and turns each delivered buffer into RMS levels held in
 * atomics. start installs the tap with measure as its handler, and stop removes it and zeroes the
 * levels. removeTap finds the tap through input_ and bus_, so a started tap must be stopped before
 * either one changes; setInput and setBus do this and then start again.
 */
#include "Tonewright/Common/Taps/AmplitudeTap/TWAmplitudeTap.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

TWAmplitudeTap::TWAmplitudeTap(std::shared_ptr<TWNode> input, std::uint32_t bufferSize) : bufferSize_(bufferSize) {
    setInput(std::move(input));
}

std::shared_ptr<TWAmplitudeTap> TWAmplitudeTap::make(std::shared_ptr<TWNode> input, std::uint32_t bufferSize) {
    return std::shared_ptr<TWAmplitudeTap>(new TWAmplitudeTap(std::move(input), bufferSize));
}

void TWAmplitudeTap::setInput(std::shared_ptr<TWNode> input) {
    if (input == input_) return;
    if (!isStarted_) {
        input_ = std::move(input);
        return;
    }
    stop();
    input_ = std::move(input);
    // With a null input, start returns at once and the tap stays stopped.
    start();
}

// There is no check for an equal bus, so setting the same one while started also reinstalls the
// tap and zeroes the levels.
void TWAmplitudeTap::setBus(platform::AudioNodeBus bus) {
    if (!isStarted_) {
        bus_ = bus;
        return;
    }
    stop();
    bus_ = bus;
    start();
}

std::shared_ptr<platform::AudioNode> TWAmplitudeTap::attachedNode() const {
    if (!input_) return nullptr;
    auto node = input_->avAudioUnitOrNode();
    return node && node->engine() ? node : nullptr;
}

void TWAmplitudeTap::start() {
    if (!input_ || isStarted_) return;
    isStarted_ = true;
    // A bus takes one tap at a time, so any earlier one is removed before installing.
    removeTap();
    auto node = attachedNode();
    if (!node) {
        TWLog("The tapped node isn't attached to the engine");
        return;
    }
    if (bus_ >= node->numberOfOutputs()) {
        TWLog("The tapped node has no output bus", bus_);
        return;
    }
    // The handler holds the tap until the tap is removed.
    auto self = shared_from_this();
    node->installTap(bus_, bufferSize_, TWSettings::audioFormat(),
                     [self](const platform::PCMBuffer& buffer, const platform::AudioTime&) { self->measure(buffer); });
}

void TWAmplitudeTap::stop() {
    removeTap();
    isStarted_ = false;
    for (auto& level : amp_) level.store(0, std::memory_order_relaxed);
}

void TWAmplitudeTap::removeTap() {
    auto node = attachedNode();
    if (!node) {
        TWLog("The tapped node isn't attached to the engine");
        return;
    }
    node->removeTap(bus_);
}

void TWAmplitudeTap::dispose() {
    // Stopping first removes the tap while input_ still names its node; setInput then only drops
    // the reference.
    if (isStarted_) stop();
    setInput(nullptr);
}

void TWAmplitudeTap::measure(const platform::PCMBuffer& buffer) {
    float* const* data = buffer.floatChannelData();
    const std::uint32_t frames = buffer.frameLength();
    if (!data || frames == 0) return;
    // A mono buffer updates channel 0 alone, and the second level stays as it was.
    const std::uint32_t channels = std::min<std::uint32_t>(buffer.format().channelCount(), 2);
    for (std::uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        // The sum is kept in double to limit rounding over many frames. Samples 0.5 and -0.5 sum
        // to 0.5, and sqrt(0.5 / 2) gives a level of 0.5.
        for (std::uint32_t i = 0; i < frames; ++i) sum += double(data[c][i]) * data[c][i];
        const float level = static_cast<float>(std::sqrt(sum / frames));
        if (std::isfinite(level)) amp_[c].store(level, std::memory_order_relaxed);
    }
}
