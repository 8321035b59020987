/*
 * Binds the Korg-style low-pass node to createKorgLowPassFilterDSP, with a factory that sends
 * cutoff, resonance and saturation to build as parameters 0, 1 and 2.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/KorgLowPassFilter/TWKorgLowPassFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWKorgLowPassFilter, createKorgLowPassFilterDSP)

std::shared_ptr<TWKorgLowPassFilter> TWKorgLowPassFilter::make(std::shared_ptr<TWNode> input, double cutoffFrequency, double resonance, double saturation) {
    return build(std::shared_ptr<TWKorgLowPassFilter>(new TWKorgLowPassFilter()), input, {cutoffFrequency, resonance, saturation});
}
