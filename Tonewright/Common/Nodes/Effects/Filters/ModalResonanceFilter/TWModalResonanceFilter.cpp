#include "Tonewright/Common/Nodes/Effects/Filters/ModalResonanceFilter/TWModalResonanceFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TWDSPBase* TWModalResonanceFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createModalResonanceFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWModalResonanceFilterTraits>;
template class TWEffectNodeBase<TWModalResonanceFilter, TWModalResonanceFilterAudioUnit>;
template class TWEffectNode<TWModalResonanceFilter, TWModalResonanceFilterAudioUnit>;

std::shared_ptr<TWModalResonanceFilter> TWModalResonanceFilter::make(std::shared_ptr<TWNode> input, double frequency, double qualityFactor) {
    return build(std::shared_ptr<TWModalResonanceFilter>(new TWModalResonanceFilter()), input, {frequency, qualityFactor});
}
