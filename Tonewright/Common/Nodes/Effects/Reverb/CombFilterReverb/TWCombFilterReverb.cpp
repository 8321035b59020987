/*
 * Builds the comb-filter node and hands its fixed loop duration to the kernel between
 * instantiation and the first parameter send.
 */
#include "Tonewright/Common/Nodes/Effects/Reverb/CombFilterReverb/TWCombFilterReverb.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWCombFilterReverb, createCombFilterReverbDSP)

std::shared_ptr<TWCombFilterReverb> TWCombFilterReverb::make(std::shared_ptr<TWNode> input, double reverbDuration, double loopDuration) {
    std::shared_ptr<TWCombFilterReverb> node(new TWCombFilterReverb());
    // Must be set before build(), which leads to unitInstantiated() and so reads it.
    node->loopDuration_ = loopDuration;
    return build(node, input, {reverbDuration});
}

void TWCombFilterReverb::unitInstantiated() {
    if (internalAU()) internalAU()->initializeConstant(static_cast<float>(loopDuration_));
}
