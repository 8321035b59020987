/*
 * Binds the formant node to createFormantFilterDSP and builds it from three values.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/FormantFilter/TWFormantFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWFormantFilter, createFormantFilterDSP)

std::shared_ptr<TWFormantFilter> TWFormantFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double attackDuration, double decayDuration) {
    // Positional: centre frequency is 0, attack 1 and decay 2, matching the accessors in the
    // header.
    return build(std::shared_ptr<TWFormantFilter>(new TWFormantFilter()), input, {centerFrequency, attackDuration, decayDuration});
}
