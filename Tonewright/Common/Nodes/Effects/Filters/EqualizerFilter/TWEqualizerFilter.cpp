/*
 * Defines the equaliser node over createEqualizerFilterDSP, with a factory that passes centre
 * frequency, bandwidth and gain to build as parameters 0, 1 and 2.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/EqualizerFilter/TWEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWEqualizerFilter, createEqualizerFilterDSP)

std::shared_ptr<TWEqualizerFilter> TWEqualizerFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double bandwidth, double gain) {
    return build(std::shared_ptr<TWEqualizerFilter>(new TWEqualizerFilter()), input, {centerFrequency, bandwidth, gain});
}
