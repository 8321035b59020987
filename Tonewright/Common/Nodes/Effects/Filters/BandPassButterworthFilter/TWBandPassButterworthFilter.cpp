/*
 * Defines the band-pass node's members over createBandPassButterworthFilterDSP, and a factory that
 * hands its arguments to the shared build.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWBandPassButterworthFilter, createBandPassButterworthFilterDSP)

std::shared_ptr<TWBandPassButterworthFilter> TWBandPassButterworthFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double bandwidth) {
    // Centre frequency must come first and bandwidth second, as in the traits' table.
    return build(std::shared_ptr<TWBandPassButterworthFilter>(new TWBandPassButterworthFilter()), input, {centerFrequency, bandwidth});
}
