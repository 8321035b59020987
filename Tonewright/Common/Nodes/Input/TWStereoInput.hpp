#pragma once
// The device's audio input (the shared engine's input node) as a node with a volume and on/off
// switching by volume. Creating one switches the framework's audio input on; destroying it
// switches it off again (its connections stay in the engine).

#include <atomic>
#include <memory>

#include "Platform/Audio/MixerNode.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWStereoInput : public TWNode, public TWToggleable {
public:
    static std::shared_ptr<TWStereoInput> make();
    ~TWStereoInput() override;

    /// Negative values become 0, no upper limit; NaN keeps the volume.
    virtual double volume() const { return volume_.load(std::memory_order_relaxed); }
    virtual void setVolume(double value);
    bool isStarted() const override { return volume() != 0; }
    /// Restores the volume saved by the last stop().
    void start() override;
    void stop() override;

    const std::shared_ptr<platform::MixerNode>& mixer() const { return mixer_; }

private:
    TWStereoInput();

    std::shared_ptr<platform::MixerNode> mixer_;
    std::atomic<double> volume_{1.0};
    double lastKnownVolume_ = 1.0;
};
