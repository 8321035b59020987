/*
 * Wires two attenuating mixers into a third one, whose platform node also serves as this node's
 * own. Input signals enter at the attenuators, and the balance reaches the sound only as the two
 * attenuator volumes, which add up to 1. The network is complete before any input is connected.
 */
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"

#include <cmath>

#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

TWDryWetMixer::TWDryWetMixer()
    : mixer_(TWMixer::make()), input1Attenuator_(TWMixer::make()), input2Attentuator_(TWMixer::make()) {}

std::shared_ptr<TWDryWetMixer> TWDryWetMixer::make() {
    std::shared_ptr<TWDryWetMixer> node(new TWDryWetMixer());
    // The base was built without a node, so it adopts the output mixer's.
    node->setAvAudioNode(node->mixer_->avAudioNode());
    const std::shared_ptr<TWInput> output = node->mixer_;
    node->input1Attenuator_->connect(output, node->mixer_->nextInput().bus());
    // The next free bus is asked for again after the first connection, so the two attenuators land
    // on different buses.
    node->input2Attentuator_->connect(output, node->mixer_->nextInput().bus());
    node->input1Attenuator_->setVolume(1 - node->balance());
    node->input2Attentuator_->setVolume(node->balance());
    return node;
}

std::shared_ptr<TWDryWetMixer> TWDryWetMixer::make(const std::shared_ptr<TWNode>& input1,
                                                   const std::shared_ptr<TWNode>& input2, double balance) {
    auto node = make();
    if (input1) {
        const std::shared_ptr<TWInput> side = node->input1Attenuator_;
        input1->connect(side, node->input1Attenuator_->nextInput().bus());
    }
    if (input2) {
        const std::shared_ptr<TWInput> side = node->input2Attentuator_;
        input2->connect(side, node->input2Attentuator_->nextInput().bus());
    }
    // A balance of 0.25 gives the dry side 0.75 and the wet side 0.25. A NaN leaves both sides at
    // the 0.5 that the plain make() has set.
    node->setBalance(balance);
    return node;
}

std::shared_ptr<TWDryWetMixer> TWDryWetMixer::makeWithDry(const std::shared_ptr<TWNode>& dry,
                                                          const std::shared_ptr<TWNode>& wet, double balance) {
    return make(dry, wet, balance);
}

void TWDryWetMixer::setBalance(double value) {
    if (std::isnan(value)) return;
    // −0.5 becomes 0 and 1.5 becomes 1, so neither attenuator is given a volume outside 0 … 1.
    const double balance = value <= 0 ? 0.0 : (value > 1 ? 1.0 : value);
    balance_.store(balance, std::memory_order_relaxed);
    input1Attenuator_->setVolume(1 - balance);
    input2Attentuator_->setVolume(balance);
}

platform::ConnectionPoint TWDryWetMixer::dryInput() const {
    return platform::ConnectionPoint{input1Attenuator_->avAudioUnitOrNode(), 0};
}

platform::ConnectionPoint TWDryWetMixer::wetInput() const {
    return platform::ConnectionPoint{input2Attentuator_->avAudioUnitOrNode(), 0};
}

std::shared_ptr<platform::AudioNode> TWDryWetMixer::inputNode() const { return input1Attenuator_->avAudioUnitOrNode(); }

std::shared_ptr<platform::AudioNode> TWDryWetMixer::outputNode() const { return mixer_->avAudioUnitOrNode(); }

void TWDryWetMixer::detach() {
    for (const auto& m : {mixer_, input1Attenuator_, input2Attentuator_}) {
        // The engine is tested for each mixer on its own, so one that is no longer attached does
        // not keep the others from being detached.
        if (const auto node = m->avAudioUnitOrNode(); node && node->engine()) TWManager::detach({node});
    }
}
