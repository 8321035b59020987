#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TWDSPBase* TWBandPassButterworthFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createBandPassButterworthFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWBandPassButterworthFilterTraits>;
template class TWEffectNodeBase<TWBandPassButterworthFilter, TWBandPassButterworthFilterAudioUnit>;
template class TWEffectNode<TWBandPassButterworthFilter, TWBandPassButterworthFilterAudioUnit>;

std::shared_ptr<TWBandPassButterworthFilter> TWBandPassButterworthFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double bandwidth) {
    return build(std::shared_ptr<TWBandPassButterworthFilter>(new TWBandPassButterworthFilter()), input, {centerFrequency, bandwidth});
}
