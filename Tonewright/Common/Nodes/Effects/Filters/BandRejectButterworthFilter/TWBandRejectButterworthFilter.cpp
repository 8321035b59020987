/*
 * Ties the band-reject node to createBandRejectButterworthFilterDSP and gives it a factory that
 * leaves the set-up to build.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/BandRejectButterworthFilter/TWBandRejectButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWBandRejectButterworthFilter, createBandRejectButterworthFilterDSP)

std::shared_ptr<TWBandRejectButterworthFilter> TWBandRejectButterworthFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double bandwidth) {
    // Swapping the two values would compile, as both are doubles, but would exchange frequency and
    // bandwidth.
    return build(std::shared_ptr<TWBandRejectButterworthFilter>(new TWBandRejectButterworthFilter()), input, {centerFrequency, bandwidth});
}
