#include "Tonewright/Common/Nodes/Effects/Filters/KorgLowPassFilter/TWKorgLowPassFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TWDSPBase* TWKorgLowPassFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createKorgLowPassFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWKorgLowPassFilterTraits>;
template class TWEffectNodeBase<TWKorgLowPassFilter, TWKorgLowPassFilterAudioUnit>;
template class TWEffectNode<TWKorgLowPassFilter, TWKorgLowPassFilterAudioUnit>;

std::shared_ptr<TWKorgLowPassFilter> TWKorgLowPassFilter::make(std::shared_ptr<TWNode> input, double cutoffFrequency, double resonance, double saturation) {
    return build(std::shared_ptr<TWKorgLowPassFilter>(new TWKorgLowPassFilter()), input, {cutoffFrequency, resonance, saturation});
}
