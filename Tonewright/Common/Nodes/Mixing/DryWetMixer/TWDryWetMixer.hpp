#pragma once
// Mixes a dry and a wet signal by a balance between 0 (only dry) and 1 (only wet): each input
// goes through an attenuating mixer (volumes 1 − balance and balance) into an output mixer, the
// node's own output. No audio unit of its own; the three mixers are attached from construction.

#include <atomic>
#include <memory>

#include "Platform/Audio/AudioNode.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWMixer;

class TWDryWetMixer : public TWNode, public TWInput {
public:
    /// The bare network at balance 0.5, without inputs.
    static std::shared_ptr<TWDryWetMixer> make();
    /// Input 1 (dry) and input 2 (wet) into their attenuators, then the balance as `setBalance`
    /// applies it. Absent inputs are not connected.
    static std::shared_ptr<TWDryWetMixer> make(const std::shared_ptr<TWNode>& input1,
                                               const std::shared_ptr<TWNode>& input2, double balance);
    /// The same, with the sides named.
    static std::shared_ptr<TWDryWetMixer> makeWithDry(const std::shared_ptr<TWNode>& dry,
                                                      const std::shared_ptr<TWNode>& wet, double balance);

    double balance() const { return balance_.load(std::memory_order_relaxed); }
    /// Clamped to 0 … 1, then the attenuators' volumes follow at once. NaN is refused.
    void setBalance(double value);
    /// Stored only.
    bool isStarted() const { return isStarted_; }
    void setIsStarted(bool started) { isStarted_ = started; }

    const std::shared_ptr<TWMixer>& mixer() const { return mixer_; }
    const std::shared_ptr<TWMixer>& input1Attenuator() const { return input1Attenuator_; }
    const std::shared_ptr<TWMixer>& input2Attentuator() const { return input2Attentuator_; }

    /// Bus 0 of each attenuator, made anew at each read.
    platform::ConnectionPoint dryInput() const;
    platform::ConnectionPoint wetInput() const;

    /// Input 1's attenuator.
    std::shared_ptr<platform::AudioNode> inputNode() const override;
    /// The output mixer.
    std::shared_ptr<platform::AudioNode> outputNode() const override;

    /// Detaches the output mixer and the two attenuators, each only when it is attached.
    void detach() override;

private:
    TWDryWetMixer();

    std::shared_ptr<TWMixer> mixer_;
    std::atomic<double> balance_{0.5};
    std::shared_ptr<TWMixer> input1Attenuator_;
    std::shared_ptr<TWMixer> input2Attentuator_;
    bool isStarted_ = true;
};
