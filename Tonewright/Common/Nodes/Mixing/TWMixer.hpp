#pragma once
// Sums any number of nodes into one output, with an output volume, a stereo pan and on/off
// switching by volume. Its input and output node are one platform mixer, attached to the shared
// engine from construction until detach().

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Audio/MixerNode.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWMixer : public TWNode, public TWInput, public TWToggleable {
public:
    static std::shared_ptr<TWMixer> make();
    /// Connects each input, in order, at the mixer's next free bus; absent inputs take no bus.
    static std::shared_ptr<TWMixer> make(const std::vector<std::shared_ptr<TWNode>>& inputs);

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }
    const std::shared_ptr<platform::MixerNode>& mixerAU() const { return mixerAU_; }

    /// Values at or below 0 become 0; no upper limit (the platform mixer limits the gain it
    /// renders). NaN is ignored: volume and pan keep their values and nothing reaches the node.
    virtual double volume() const { return volume_.load(std::memory_order_relaxed); }
    virtual void setVolume(double value);
    /// Clamped to −1…1.
    virtual double pan() const { return pan_.load(std::memory_order_relaxed); }
    virtual void setPan(double value);

    /// Volume is not 0.
    bool isStarted() const override { return volume() != 0; }
    /// Restores the volume saved by the last stop() (1.0 when never stopped).
    void start() override;
    void stop() override;

    // Inputs into the mixer (fan-out: the input keeps its other connections). An absent input
    // changes nothing; without a bus, the next free one is taken.
    virtual void connectInput(const std::shared_ptr<TWNode>& input, std::optional<platform::AudioNodeBus> bus);
    virtual void connectInput(const std::shared_ptr<TWNode>& input, platform::AudioNodeBus bus);
    virtual void connectInput(const std::shared_ptr<TWNode>& input);

    void detach() override;

private:
    TWMixer();

    std::shared_ptr<platform::MixerNode> mixerAU_;
    // Also set from a rendering thread (the software LFOs).
    std::atomic<double> volume_{1.0};
    std::atomic<double> pan_{0};
    double lastKnownVolume_ = 1.0;
};
