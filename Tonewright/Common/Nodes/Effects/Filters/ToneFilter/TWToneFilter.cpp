#include "Tonewright/Common/Nodes/Effects/Filters/ToneFilter/TWToneFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWToneFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createToneFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWToneFilterTraits>;
template class TWEffectNodeBase<TWToneFilter, TWToneFilterAudioUnit>;
template class TWEffectNode<TWToneFilter, TWToneFilterAudioUnit>;

std::shared_ptr<TWToneFilter> TWToneFilter::make(std::shared_ptr<TWNode> input, double halfPowerPoint) {
    return build(std::shared_ptr<TWToneFilter>(new TWToneFilter()), input, {halfPowerPoint});
}
