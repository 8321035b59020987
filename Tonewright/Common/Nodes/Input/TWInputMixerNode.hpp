#pragma once
// The base of the input nodes: a platform mixer fed by the engine's input node, with a volume
// and on/off switching by volume.

#include <atomic>
#include <memory>

#include "Platform/Audio/MixerNode.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWInputMixerNode : public TWNode, public TWToggleable {
public:
    /// Negative values become 0, no upper limit; NaN keeps the volume.
    virtual double volume() const { return volume_.load(std::memory_order_relaxed); }
    virtual void setVolume(double value);
    bool isStarted() const override { return volume() != 0; }
    /// Restores the volume saved by the last stop().
    void start() override;
    void stop() override;

    const std::shared_ptr<platform::MixerNode>& mixer() const { return mixer_; }

protected:
    TWInputMixerNode() : mixer_(platform::MixerNode::make()) {}

private:
    std::shared_ptr<platform::MixerNode> mixer_;
    std::atomic<double> volume_{1.0};
    double lastKnownVolume_ = 1.0;
};
