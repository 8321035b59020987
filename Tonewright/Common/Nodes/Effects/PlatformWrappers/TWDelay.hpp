#pragma once
// The platform's delay unit (AudioUnitDelay, made by its plain constructor) as a node: delay
// time, feedback, a low-pass cutoff in the loop and a wet/dry mix. The unit is the node's audio
// unit, attached to the shared engine when the node is built; start() and stop() act on
// dryWetMix (TWUnitMixWrapper).
//
// Setters refuse NaN (the value stays, nothing is sent) and have no equality check. The
// initializer stores its arguments unchanged (NaN keeps the default) and sends them unclamped
// but for the mix; the unit clamps what it is sent.

#include <memory>

#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWUnitMixWrapper.hpp"

namespace platform {
class AudioUnitDelay;
} // namespace platform

class TWDelay : public TWUnitMixWrapper {
public:
    static constexpr double defaultTime = 1;
    static constexpr double defaultFeedback = 0.5;
    static constexpr double defaultLowPassCutoff = 15000;
    static constexpr double defaultDryWetMix = 0.5;
    static constexpr tw::ClosedRange<double> feedbackRange{0, 1};
    static constexpr tw::ClosedRange<double> dryWetMixRange{0, 1};

    /// Sends delayTime, feedback × 100, lowPassCutoff and the mix clamped to 0 … 1 × 100, in
    /// that order.
    static std::shared_ptr<TWDelay> make(std::shared_ptr<TWNode> input = nullptr, double time = defaultTime,
                                         double feedback = defaultFeedback,
                                         double lowPassCutoff = defaultLowPassCutoff,
                                         double dryWetMix = defaultDryWetMix);

    const std::shared_ptr<platform::AudioUnitDelay>& delayAU() const { return delayAU_; }

    /// Seconds; at or below 0 becomes 0, no upper bound.
    double time() const { return time_; }
    void setTime(double seconds);
    /// 0 … 1, sent as percent.
    double feedback() const { return feedback_; }
    void setFeedback(double value);
    /// Hertz; at or below 0 becomes 0, no upper bound.
    double lowPassCutoff() const { return lowPassCutoff_; }
    void setLowPassCutoff(double hertz);
    /// Stored as given; sent clamped to 0 … 1, as percent.
    double dryWetMix() const { return dryWetMix_; }
    void setDryWetMix(double mix);

    void presetShortDelay();
    void presetDenseLongDelay();
    void presetElectricCircuitsDelay();
    /// Writes the four values as the text of a preset function to standard output.
    void printCurrentValuesAsPreset() const;

protected:
    TWDelay(std::shared_ptr<platform::AudioUnitDelay> unit, double time, double feedback, double lowPassCutoff,
            double dryWetMix);

    /// Connects the input (if any), then sends delayTime, feedback, lowPassCutoff and the mix, in
    /// that order. make() builds through it, as may subclasses.
    template <typename Node>
    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, const std::shared_ptr<TWNode>& input) {
        TWDelay& delay = *node;
        delay.connectInput(input);
        delay.sendTime();
        delay.sendFeedback();
        delay.sendLowPassCutoff();
        delay.sendDryWetMix();
        return node;
    }

    double mixValue() const override { return dryWetMix_; }
    void setMixValue(double mix) override { setDryWetMix(mix); }

    /// Each writes one stored value to the unit in its terms (seconds, percent, hertz, percent);
    /// every write of the node passes through one of them.
    virtual void sendTime() const;
    virtual void sendFeedback() const;
    virtual void sendLowPassCutoff() const;
    virtual void sendDryWetMix() const;

private:
    std::shared_ptr<platform::AudioUnitDelay> delayAU_;
    double time_;
    double feedback_;
    double lowPassCutoff_;
    double dryWetMix_;
};
