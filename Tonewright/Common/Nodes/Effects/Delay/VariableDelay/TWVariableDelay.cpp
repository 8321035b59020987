/*
 * Creates the variable delay node with time and feedback in the order of their addresses, and
 * forwards clear() to the unit if there is one; the maximum delay time is dropped.
 */
#include "Tonewright/Common/Nodes/Effects/Delay/VariableDelay/TWVariableDelay.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWVariableDelayDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWVariableDelay, createVariableDelayDSP)

std::shared_ptr<TWVariableDelay> TWVariableDelay::make(std::shared_ptr<TWNode> input, double time, double feedback,
                                                       double /*maximumDelayTime*/) {
    return build(std::shared_ptr<TWVariableDelay>(new TWVariableDelay()), input, {time, feedback});
}

void TWVariableDelay::clear() {
    if (internalAU()) internalAU()->clear();
}
