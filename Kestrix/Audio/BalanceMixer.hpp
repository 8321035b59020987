#pragma once
// A two-input crossfade: input 1 through `input1Attenuator` at 1 − balance and input 2 through
// `input2Attentuator` at balance, summed by `mixer`, the node's output. The node's own input is
// `input1Attenuator`. Built and driven on control threads.

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWMixer;

class BalanceMixer : public TWNode, public TWInput {
public:
    /// The bare network at balance 0.5, without inputs.
    static std::shared_ptr<BalanceMixer> make();
    /// make(), then the first node into `input1Attenuator` and the second into
    /// `input2Attentuator` (absent ones are not connected), then setBalance(balance).
    static std::shared_ptr<BalanceMixer> make(const std::shared_ptr<TWNode>& input1,
                                              const std::shared_ptr<TWNode>& input2, double balance);

    double balance() const { return balance_; }
    /// Stores the value limited to 0…1 (NaN keeps the previous one), then the attenuators'
    /// volumes become 1 − balance and balance.
    void setBalance(double value);
    /// Stored only; true after make().
    bool isStarted() const { return isStarted_; }
    void setIsStarted(bool started) { isStarted_ = started; }

    const std::shared_ptr<TWMixer>& mixer() const { return mixer_; }
    const std::shared_ptr<TWMixer>& input1Attenuator() const { return input1Attenuator_; }
    const std::shared_ptr<TWMixer>& input2Attentuator() const { return input2Attentuator_; }

    /// `input1Attenuator`.
    std::shared_ptr<platform::AudioNode> inputNode() const override;
    /// `mixer`.
    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

    /// Detaches `mixer`, `input1Attenuator` and `input2Attentuator`, each that is attached.
    void detach() override;

private:
    BalanceMixer(std::shared_ptr<TWMixer> mixer, std::shared_ptr<TWMixer> input1Attenuator,
                 std::shared_ptr<TWMixer> input2Attentuator);

    std::shared_ptr<TWMixer> mixer_;
    double balance_ = 0.5;
    std::shared_ptr<TWMixer> input1Attenuator_;
    std::shared_ptr<TWMixer> input2Attentuator_;
    bool isStarted_ = true;
};
