#include "Tonewright/Common/Nodes/Effects/Filters/LowPassButterworthFilter/TWLowPassButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWLowPassButterworthFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createLowPassButterworthFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWLowPassButterworthFilterTraits>;
template class TWEffectNodeBase<TWLowPassButterworthFilter, TWLowPassButterworthFilterAudioUnit>;
template class TWEffectNode<TWLowPassButterworthFilter, TWLowPassButterworthFilterAudioUnit>;

std::shared_ptr<TWLowPassButterworthFilter> TWLowPassButterworthFilter::make(std::shared_ptr<TWNode> input, double cutoffFrequency) {
    return build(std::shared_ptr<TWLowPassButterworthFilter>(new TWLowPassButterworthFilter()), input, {cutoffFrequency});
}
