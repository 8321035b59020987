/*
 * Defines the low-pass node over createLowPassButterworthFilterDSP.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/LowPassButterworthFilter/TWLowPassButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWLowPassButterworthFilter, createLowPassButterworthFilterDSP)

std::shared_ptr<TWLowPassButterworthFilter> TWLowPassButterworthFilter::make(std::shared_ptr<TWNode> input, double cutoffFrequency) {
    // The single value becomes parameter 0, the cutoff. The node is created here because its
    // constructor is not open to build's callers.
    return build(std::shared_ptr<TWLowPassButterworthFilter>(new TWLowPassButterworthFilter()), input, {cutoffFrequency});
}
