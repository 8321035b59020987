/*
 * Defines the low-shelf node over createLowShelfParametricEqualizerFilterDSP.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/LowShelfParametricEqualizerFilter/TWLowShelfParametricEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWLowShelfParametricEqualizerFilter, createLowShelfParametricEqualizerFilterDSP)

std::shared_ptr<TWLowShelfParametricEqualizerFilter> TWLowShelfParametricEqualizerFilter::make(std::shared_ptr<TWNode> input, double cornerFrequency, double gain, double q) {
    // The values follow the table: corner frequency 0, gain 1, q 2. The high-shelf node uses the
    // same order but calls its frequency centerFrequency.
    return build(std::shared_ptr<TWLowShelfParametricEqualizerFilter>(new TWLowShelfParametricEqualizerFilter()), input, {cornerFrequency, gain, q});
}
