/*
 * Defines the high-shelf node over createHighShelfParametricEqualizerFilterDSP.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/HighShelfParametricEqualizerFilter/TWHighShelfParametricEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWHighShelfParametricEqualizerFilter, createHighShelfParametricEqualizerFilterDSP)

std::shared_ptr<TWHighShelfParametricEqualizerFilter> TWHighShelfParametricEqualizerFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double gain, double q) {
    // The order is frequency, gain, q. All three are doubles, so the compiler would not notice
    // gain and q changing places.
    return build(std::shared_ptr<TWHighShelfParametricEqualizerFilter>(new TWHighShelfParametricEqualizerFilter()), input, {centerFrequency, gain, q});
}
