#pragma once
// The platform's varispeed unit (AudioUnitVarispeed, made by its plain constructor) as a node:
// speed and pitch changed together. The unit is the node's audio unit and output node, attached
// to the shared engine when the node is built; there is no mixer around it.
//
// The rate setter clamps to 0.25 … 4, stores and hands the stored value to the unit, every time,
// equal values included; NaN is refused (the previous value stays on node and unit). The
// initializer applies its rate the same way and remembers it as lastKnownRate. The node counts as
// started while its rate is not exactly 1: stop() remembers the rate and plays at 1, start()
// returns to the remembered rate.
//
// Threads: built and driven on the control thread; the rate reaches the render thread only
// through the unit's property.

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class AudioUnitVarispeed;
} // namespace platform

class TWVariSpeed : public TWNode, public TWInput, public TWToggleable {
public:
    /// Connects the input, if any, at the node's next input.
    static std::shared_ptr<TWVariSpeed> make(std::shared_ptr<TWNode> input = nullptr, double rate = 1);

    const std::shared_ptr<platform::AudioUnitVarispeed>& variSpeedAU() const { return variSpeedAU_; }

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

    /// Playback-speed factor.
    double rate() const { return rate_; }
    void setRate(double rate);
    /// The rate stop() left, restored by start().
    double lastKnownRate() const { return lastKnownRate_; }

    /// True while the rate is not exactly 1.
    bool isStarted() const override { return rate_ != 1.0; }
    void start() override;
    void stop() override;

private:
    explicit TWVariSpeed(std::shared_ptr<platform::AudioUnitVarispeed> unit);

    std::shared_ptr<platform::AudioUnitVarispeed> variSpeedAU_;
    double rate_ = 1;
    double lastKnownRate_ = 1;
};
