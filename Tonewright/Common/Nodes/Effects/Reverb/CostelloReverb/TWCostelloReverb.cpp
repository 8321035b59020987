/*
 * Builds the Costello reverb node through the recipe's build(), whose value list must follow the
 * row order of the traits' parameters: feedback in row 0, cutoffFrequency in row 1.
 */
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWCostelloReverb, createCostelloReverbDSP)

std::shared_ptr<TWCostelloReverb> TWCostelloReverb::make(std::shared_ptr<TWNode> input, double feedback,
                                                         double cutoffFrequency) {
    return build(std::shared_ptr<TWCostelloReverb>(new TWCostelloReverb()), input, {feedback, cutoffFrequency});
}
