/*
 * Builds a flanger node by handing a fresh instance and its four starting values to the shared
 * effect recipe.
 */
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWFlanger, createFlangerDSP)

std::shared_ptr<TWFlanger> TWFlanger::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                           double feedback, double dryWetMix) {
    // Values are matched by position, in address order 0 to 3.
    return build(std::shared_ptr<TWFlanger>(new TWFlanger()), input, {frequency, depth, feedback, dryWetMix});
}
