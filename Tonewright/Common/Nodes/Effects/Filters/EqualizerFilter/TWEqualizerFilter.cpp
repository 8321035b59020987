#include "Tonewright/Common/Nodes/Effects/Filters/EqualizerFilter/TWEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWEqualizerFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createEqualizerFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWEqualizerFilterTraits>;
template class TWEffectNodeBase<TWEqualizerFilter, TWEqualizerFilterAudioUnit>;
template class TWEffectNode<TWEqualizerFilter, TWEqualizerFilterAudioUnit>;

std::shared_ptr<TWEqualizerFilter> TWEqualizerFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double bandwidth, double gain) {
    return build(std::shared_ptr<TWEqualizerFilter>(new TWEqualizerFilter()), input, {centerFrequency, bandwidth, gain});
}
