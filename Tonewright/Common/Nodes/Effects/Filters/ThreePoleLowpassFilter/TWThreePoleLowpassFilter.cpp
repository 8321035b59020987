/*
 * Supplies the three-pole low-pass node's recipe definitions and a factory that passes its
 * settings to build().
 */
#include "Tonewright/Common/Nodes/Effects/Filters/ThreePoleLowpassFilter/TWThreePoleLowpassFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWThreePoleLowpassFilter, createThreePoleLowpassFilterDSP)

std::shared_ptr<TWThreePoleLowpassFilter> TWThreePoleLowpassFilter::make(std::shared_ptr<TWNode> input, double distortion, double cutoffFrequency, double resonance) {
    // Distortion leads because it has address 0; cutoff is 1 and resonance 2.
    return build(std::shared_ptr<TWThreePoleLowpassFilter>(new TWThreePoleLowpassFilter()), input, {distortion, cutoffFrequency, resonance});
}
