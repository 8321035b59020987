#include "Tonewright/Common/Nodes/Effects/Filters/HighPassButterworthFilter/TWHighPassButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWHighPassButterworthFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createHighPassButterworthFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWHighPassButterworthFilterTraits>;
template class TWEffectNodeBase<TWHighPassButterworthFilter, TWHighPassButterworthFilterAudioUnit>;
template class TWEffectNode<TWHighPassButterworthFilter, TWHighPassButterworthFilterAudioUnit>;

std::shared_ptr<TWHighPassButterworthFilter> TWHighPassButterworthFilter::make(std::shared_ptr<TWNode> input, double cutoffFrequency) {
    return build(std::shared_ptr<TWHighPassButterworthFilter>(new TWHighPassButterworthFilter()), input, {cutoffFrequency});
}
