/*
 * Builds a pitch shifter node by handing a fresh instance and its three starting values to the
 * shared effect recipe.
 */
#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWPitchShifter, createPitchShifterDSP)

std::shared_ptr<TWPitchShifter> TWPitchShifter::make(std::shared_ptr<TWNode> input, double shift, double windowSize,
                                                     double crossfade) {
    std::shared_ptr<TWPitchShifter> node(new TWPitchShifter());
    // Matched by position: addresses 0, 1 and 2.
    return build(node, input, {shift, windowSize, crossfade});
}
