/*
 * Instantiates the recipe for the low-pass tone filter and builds nodes from a half-power point.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/ToneFilter/TWToneFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWToneFilter, createToneFilterDSP)

std::shared_ptr<TWToneFilter> TWToneFilter::make(std::shared_ptr<TWNode> input, double halfPowerPoint) {
    // One value, for address 0.
    return build(std::shared_ptr<TWToneFilter>(new TWToneFilter()), input, {halfPowerPoint});
}
