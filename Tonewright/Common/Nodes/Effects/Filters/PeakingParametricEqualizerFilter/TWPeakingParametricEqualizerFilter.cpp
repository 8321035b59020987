/*
 * Supplies the peaking equaliser node's recipe definitions and its factory, which hands a fresh
 * node to build().
 */
#include "Tonewright/Common/Nodes/Effects/Filters/PeakingParametricEqualizerFilter/TWPeakingParametricEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWPeakingParametricEqualizerFilter, createPeakingParametricEqualizerFilterDSP)

std::shared_ptr<TWPeakingParametricEqualizerFilter> TWPeakingParametricEqualizerFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double gain, double q) {
    // Values go in address order, so gain must stay second and q third to match the header's
    // indices.
    return build(std::shared_ptr<TWPeakingParametricEqualizerFilter>(new TWPeakingParametricEqualizerFilter()), input, {centerFrequency, gain, q});
}
