#pragma once
// Places a mono signal in three dimensions over the platform's environment node (the node's
// avAudioNode and output). Inputs are summed by an input mixer, which feeds the environment node
// in mono. The source stays at the environment's origin: the node moves the listener to the
// negated coordinates instead, so (x, y, z) is the source's position relative to the listener
// (x right, y up, z behind; EnvironmentNode.hpp has the law). Coordinates are set from one
// thread at a time; every assignment writes the listener position, equal values included.

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class EnvironmentNode;
} // namespace platform

class TWMixer;

class TW3DPanner : public TWNode, public TWInput {
public:
    /// Attaches the environment node, connects the input (if any) to the input mixer's next free
    /// bus, connects the input mixer to the environment node in mono at the settings' rate, and
    /// moves the listener to (−x, −y, −z).
    static std::shared_ptr<TW3DPanner> make(const std::shared_ptr<TWNode>& input = nullptr, double x = 0,
                                            double y = 0, double z = 0);

    const std::shared_ptr<platform::EnvironmentNode>& environmentNode() const { return environmentNode_; }
    const std::shared_ptr<TWMixer>& inputMixer() const { return inputMixer_; }

    /// Every value is accepted and stored; a NaN leaves that component of the listener as it
    /// was, and the environment node limits huge ones.
    double x() const { return x_; }
    void setX(double value);
    double y() const { return y_; }
    void setY(double value);
    double z() const { return z_; }
    void setZ(double value);

    /// The input mixer's node: inputs of this node connect there.
    std::shared_ptr<platform::AudioNode> inputNode() const override;
    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

    /// Detaches the environment node and then the input mixer's node, each when attached.
    void detach() override;

private:
    TW3DPanner(std::shared_ptr<platform::EnvironmentNode> environment, double x, double y, double z);
    void moveListener(int axis, double value);

    std::shared_ptr<platform::EnvironmentNode> environmentNode_;
    double x_;
    double y_;
    double z_;
    std::shared_ptr<TWMixer> inputMixer_;
};
