/*
 * Instantiates the recipe for the string resonator and builds nodes from a fundamental frequency
 * and a feedback amount.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/StringResonator/TWStringResonator.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWStringResonator, createStringResonatorDSP)

std::shared_ptr<TWStringResonator> TWStringResonator::make(std::shared_ptr<TWNode> input, double fundamentalFrequency, double feedback) {
    // Plain new is needed because make_shared cannot reach the private constructor.
    return build(std::shared_ptr<TWStringResonator>(new TWStringResonator()), input, {fundamentalFrequency, feedback});
}
