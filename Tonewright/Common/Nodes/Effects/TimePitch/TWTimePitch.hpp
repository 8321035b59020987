#pragma once
// The platform's time-pitch unit (AudioUnitTimePitch, made by its plain constructor) as a node:
// speed and pitch changed independently. The unit is the node's audio unit and output node,
// attached to the shared engine when the node is built; there is no mixer around it.
//
// Each setter clamps (rate 1/32 … 32, pitch −2400 … 2400 cents, overlap 3 … 32), stores and hands
// the stored value to the unit, every time, equal values included; NaN is refused (the previous
// value stays on node and unit). The initializer applies its arguments the same way, so what the
// node reports is what the unit uses. start() and stop() end and begin the unit's bypass and
// leave the values alone.
//
// Threads: built and driven on the control thread; values reach the render thread only through
// the unit's properties.

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class AudioUnitTimePitch;
} // namespace platform

class TWTimePitch : public TWNode, public TWInput, public TWToggleable {
public:
    /// Connects the input, if any, at the node's next input.
    static std::shared_ptr<TWTimePitch> make(std::shared_ptr<TWNode> input = nullptr, double rate = 1,
                                             double pitch = 0, double overlap = 8);

    const std::shared_ptr<platform::AudioUnitTimePitch>& timePitchAU() const { return timePitchAU_; }

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

    /// Playback-speed factor.
    double rate() const { return rate_; }
    void setRate(double rate);
    /// Cents.
    double pitch() const { return pitch_; }
    void setPitch(double cents);
    double overlap() const { return overlap_; }
    void setOverlap(double overlap);

    /// True while the unit is not bypassed and no bypass after the tail is asked for.
    bool isStarted() const override;
    /// Ends the bypass, or a bypass after the tail asked for.
    void start() override;
    /// Bypasses at once.
    void stop() override;
    /// Bypasses once the sound the unit holds has been played, decided on the render thread
    /// (for an input that has gone silent: the end of what feeds it).
    void stopAfterTail();

private:
    explicit TWTimePitch(std::shared_ptr<platform::AudioUnitTimePitch> unit);

    std::shared_ptr<platform::AudioUnitTimePitch> timePitchAU_;
    double rate_ = 1;
    double pitch_ = 0;
    double overlap_ = 8;
};
