/*
 * Binds the modal resonance node to createModalResonanceFilterDSP.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/ModalResonanceFilter/TWModalResonanceFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWModalResonanceFilter, createModalResonanceFilterDSP)

std::shared_ptr<TWModalResonanceFilter> TWModalResonanceFilter::make(std::shared_ptr<TWNode> input, double frequency, double qualityFactor) {
    // Frequency goes first as parameter 0, then the quality factor as parameter 1, as the traits'
    // table lists them.
    return build(std::shared_ptr<TWModalResonanceFilter>(new TWModalResonanceFilter()), input, {frequency, qualityFactor});
}
