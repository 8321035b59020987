#include "Tonewright/Common/Nodes/Effects/Filters/BandRejectButterworthFilter/TWBandRejectButterworthFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWBandRejectButterworthFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createBandRejectButterworthFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWBandRejectButterworthFilterTraits>;
template class TWEffectNodeBase<TWBandRejectButterworthFilter, TWBandRejectButterworthFilterAudioUnit>;
template class TWEffectNode<TWBandRejectButterworthFilter, TWBandRejectButterworthFilterAudioUnit>;

std::shared_ptr<TWBandRejectButterworthFilter> TWBandRejectButterworthFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double bandwidth) {
    return build(std::shared_ptr<TWBandRejectButterworthFilter>(new TWBandRejectButterworthFilter()), input, {centerFrequency, bandwidth});
}
