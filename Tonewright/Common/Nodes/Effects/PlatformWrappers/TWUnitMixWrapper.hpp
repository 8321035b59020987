#pragma once
// A platform wrapper of the simple shape: the platform effect unit itself is the node's audio
// unit, attached to the shared engine when the node is built, with no mixer network around it.
// It is switched on and off through the unit's own mix: stop() remembers the mix in
// lastKnownMix and drives it to 0, start() restores it. isStarted is a stored flag; setting it
// directly changes nothing else.
//
// Subclasses say what their mix is (mixValue) and how it is set (setMixValue, which must go
// through the node's own mix setter so that the unit hears it).
//
// Threads: built and driven on the control thread; values reach the render thread only through
// the unit's parameters and properties.

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWUnitMixWrapper : public TWNode, public TWInput, public TWToggleable {
public:
    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

    bool isStarted() const override { return isStarted_; }
    void setIsStarted(bool started) { isStarted_ = started; }
    /// When stopped: the mix becomes lastKnownMix, then the node is started.
    void start() override;
    /// When started: lastKnownMix takes the mix, the mix becomes 0, then the node is stopped.
    void stop() override;

    double lastKnownMix() const { return lastKnownMix_; }

protected:
    /// The unit becomes the node's audio unit and output node, attached to the shared engine.
    TWUnitMixWrapper(std::shared_ptr<platform::AudioUnitNode> unit, double lastKnownMix);
    /// A plain placeholder node; the subclass sets the audio unit and attaches it.
    explicit TWUnitMixWrapper(double lastKnownMix);

    virtual double mixValue() const = 0;
    virtual void setMixValue(double mix) = 0;

    /// Connects the input, if any, at this node's next input, keeping the input's other
    /// connections.
    void connectInput(const std::shared_ptr<TWNode>& input);

private:
    double lastKnownMix_;
    bool isStarted_ = true;
};
