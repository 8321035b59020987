#include "Tonewright/Common/Nodes/Effects/Filters/ResonantFilter/TWResonantFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWResonantFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createResonantFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWResonantFilterTraits>;
template class TWEffectNodeBase<TWResonantFilter, TWResonantFilterAudioUnit>;
template class TWEffectNode<TWResonantFilter, TWResonantFilterAudioUnit>;

std::shared_ptr<TWResonantFilter> TWResonantFilter::make(std::shared_ptr<TWNode> input, double frequency, double bandwidth) {
    return build(std::shared_ptr<TWResonantFilter>(new TWResonantFilter()), input, {frequency, bandwidth});
}
