#include "Tonewright/Common/Nodes/Effects/Filters/ToneComplementFilter/TWToneComplementFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWToneComplementFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createToneComplementFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWToneComplementFilterTraits>;
template class TWEffectNodeBase<TWToneComplementFilter, TWToneComplementFilterAudioUnit>;
template class TWEffectNode<TWToneComplementFilter, TWToneComplementFilterAudioUnit>;

std::shared_ptr<TWToneComplementFilter> TWToneComplementFilter::make(std::shared_ptr<TWNode> input, double halfPowerPoint) {
    return build(std::shared_ptr<TWToneComplementFilter>(new TWToneComplementFilter()), input, {halfPowerPoint});
}
