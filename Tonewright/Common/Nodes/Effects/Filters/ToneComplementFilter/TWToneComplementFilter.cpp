/*
 * Instantiates the recipe for the high-pass tone complement and builds nodes from a single
 * half-power point.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/ToneComplementFilter/TWToneComplementFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWToneComplementFilter, createToneComplementFilterDSP)

std::shared_ptr<TWToneComplementFilter> TWToneComplementFilter::make(std::shared_ptr<TWNode> input, double halfPowerPoint) {
    // The braces make a one-element value list, for address 0.
    return build(std::shared_ptr<TWToneComplementFilter>(new TWToneComplementFilter()), input, {halfPowerPoint});
}
