/*
 * Builds the all-pass node in two stages: make() puts the loop duration in the node, then build()
 * leads back to unitInstantiated(), which passes it to the unit.
 */
#include "Tonewright/Common/Nodes/Effects/Reverb/FlatFrequencyResponseReverb/TWFlatFrequencyResponseReverb.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWFlatFrequencyResponseReverb, createFlatFrequencyResponseReverbDSP)

std::shared_ptr<TWFlatFrequencyResponseReverb> TWFlatFrequencyResponseReverb::make(std::shared_ptr<TWNode> input, double reverbDuration, double loopDuration) {
    std::shared_ptr<TWFlatFrequencyResponseReverb> node(new TWFlatFrequencyResponseReverb());
    node->loopDuration_ = loopDuration;
    return build(node, input, {reverbDuration});
}

void TWFlatFrequencyResponseReverb::unitInstantiated() {
    // A null unit is skipped, and the loop duration then stays only in the node.
    if (internalAU()) internalAU()->initializeConstant(static_cast<float>(loopDuration_));
}
