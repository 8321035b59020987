/*
 * Defines the high-pass node over createHighPassButterworthFilterDSP.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/HighPassButterworthFilter/TWHighPassButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWHighPassButterworthFilter, createHighPassButterworthFilterDSP)

std::shared_ptr<TWHighPassButterworthFilter> TWHighPassButterworthFilter::make(std::shared_ptr<TWNode> input, double cutoffFrequency) {
    // The list has one element because the traits' table has one row; the cutoff is parameter 0.
    return build(std::shared_ptr<TWHighPassButterworthFilter>(new TWHighPassButterworthFilter()), input, {cutoffFrequency});
}
