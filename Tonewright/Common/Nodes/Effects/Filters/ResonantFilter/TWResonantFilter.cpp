/*
 * Binds the resonant filter node to its DSP factory and builds instances from a frequency and a
 * bandwidth.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/ResonantFilter/TWResonantFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWResonantFilter, createResonantFilterDSP)

std::shared_ptr<TWResonantFilter> TWResonantFilter::make(std::shared_ptr<TWNode> input, double frequency, double bandwidth) {
    // Both values are in hertz, so swapping them would still compile.
    return build(std::shared_ptr<TWResonantFilter>(new TWResonantFilter()), input, {frequency, bandwidth});
}
