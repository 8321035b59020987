/*
 * Crossfades two inputs by setting complementary volumes on two attenuator mixers that feed a
 * third, whose audio node serves as this node's output. The factories wire the network before
 * handing it out, and setBalance then moves both volumes together so that they sum to 1.
 */
#include "Kestrix/Audio/BalanceMixer.hpp"

#include <cmath>
#include <utility>

#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

// The base class is initialised before the members, so `mixer` is read before it is moved from.
BalanceMixer::BalanceMixer(std::shared_ptr<TWMixer> mixer, std::shared_ptr<TWMixer> input1Attenuator,
                           std::shared_ptr<TWMixer> input2Attentuator)
    : TWNode(mixer->avAudioNode(), false), mixer_(std::move(mixer)), input1Attenuator_(std::move(input1Attenuator)),
      input2Attentuator_(std::move(input2Attentuator)) {}

std::shared_ptr<BalanceMixer> BalanceMixer::make() {
    std::shared_ptr<BalanceMixer> node(new BalanceMixer(TWMixer::make(), TWMixer::make(), TWMixer::make()));
    const std::shared_ptr<TWInput> output = node->mixer_;
    // Each call asks for the next input after the previous connection, giving each attenuator its
    // own bus.
    node->input1Attenuator_->connect(output, node->mixer_->nextInput().bus());
    node->input2Attentuator_->connect(output, node->mixer_->nextInput().bus());
    node->input1Attenuator_->setVolume(1 - node->balance_);
    node->input2Attentuator_->setVolume(node->balance_);
    return node;
}

std::shared_ptr<BalanceMixer> BalanceMixer::make(const std::shared_ptr<TWNode>& input1,
                                                 const std::shared_ptr<TWNode>& input2, double balance) {
    auto node = make();
    if (input1) node->input1Attenuator_->connectInput(input1);
    if (input2) node->input2Attentuator_->connectInput(input2);
    node->setBalance(balance);
    return node;
}

void BalanceMixer::setBalance(double value) {
    // NaN would fail both comparisons below and be stored.
    if (std::isnan(value)) return;
    // For example, 1.4 becomes 1, which silences input 1 and leaves input 2 at full volume.
    balance_ = value <= 0 ? 0.0 : (value > 1 ? 1.0 : value);
    input1Attenuator_->setVolume(1 - balance_);
    input2Attentuator_->setVolume(balance_);
}

std::shared_ptr<platform::AudioNode> BalanceMixer::inputNode() const { return input1Attenuator_->avAudioUnitOrNode(); }

void BalanceMixer::detach() {
    for (const auto& m : {mixer_, input1Attenuator_, input2Attentuator_}) {
        // A node without an engine is skipped, so repeated calls do no harm.
        if (const auto node = m->avAudioUnitOrNode(); node && node->engine()) TWManager::detach({node});
    }
}
