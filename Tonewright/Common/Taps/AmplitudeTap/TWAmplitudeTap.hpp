#pragma once
// Measures the RMS level of channels 0 and 1 of one output bus of a node, through a platform
// tap, without changing the signal. Levels are read from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class PCMBuffer;
}

class TWAmplitudeTap : public TWToggleable, public std::enable_shared_from_this<TWAmplitudeTap> {
public:
    static std::shared_ptr<TWAmplitudeTap> make(std::shared_ptr<TWNode> input, std::uint32_t bufferSize);
    virtual ~TWAmplitudeTap() = default;

    virtual std::uint32_t bufferSize() const { return bufferSize_; }
    bool isStarted() const override { return isStarted_; }
    virtual void setIsStarted(bool value) { isStarted_ = value; }
    virtual platform::AudioNodeBus bus() const { return bus_; }
    /// While started the tap moves to the new bus and the levels read 0.
    virtual void setBus(platform::AudioNodeBus bus);
    virtual const std::shared_ptr<TWNode>& input() const { return input_; }
    /// Another node while started moves the tap and zeroes the levels; the same one does nothing.
    virtual void setInput(std::shared_ptr<TWNode> input);

    /// Half the sum of the two levels.
    virtual float amplitude() const { return 0.5f * (leftAmplitude() + rightAmplitude()); }
    virtual float leftAmplitude() const { return amp_[0].load(std::memory_order_relaxed); }
    virtual float rightAmplitude() const { return amp_[1].load(std::memory_order_relaxed); }

    /// Installs the tap when the input is attached to an engine (else logs); nothing without an input.
    void start() override;
    /// Removes the tap and zeroes the levels.
    void stop() override;
    virtual void removeTap();
    virtual void dispose();

    /// The tap's buffer handler: stores the RMS of channels 0 and 1; buffers without float data
    /// or frames keep the levels, and a channel with a non-finite level keeps its own.
    void measure(const platform::PCMBuffer& buffer);

private:
    TWAmplitudeTap(std::shared_ptr<TWNode> input, std::uint32_t bufferSize);
    std::shared_ptr<platform::AudioNode> attachedNode() const;

    std::array<std::atomic<float>, 2> amp_{};
    std::uint32_t bufferSize_;
    bool isStarted_ = false;
    platform::AudioNodeBus bus_ = 0;
    std::shared_ptr<TWNode> input_;
};
