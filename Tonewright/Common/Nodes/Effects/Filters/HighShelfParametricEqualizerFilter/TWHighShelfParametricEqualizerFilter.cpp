#include "Tonewright/Common/Nodes/Effects/Filters/HighShelfParametricEqualizerFilter/TWHighShelfParametricEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWHighShelfParametricEqualizerFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createHighShelfParametricEqualizerFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWHighShelfParametricEqualizerFilterTraits>;
template class TWEffectNodeBase<TWHighShelfParametricEqualizerFilter, TWHighShelfParametricEqualizerFilterAudioUnit>;
template class TWEffectNode<TWHighShelfParametricEqualizerFilter, TWHighShelfParametricEqualizerFilterAudioUnit>;

std::shared_ptr<TWHighShelfParametricEqualizerFilter> TWHighShelfParametricEqualizerFilter::make(std::shared_ptr<TWNode> input, double centerFrequency, double gain, double q) {
    return build(std::shared_ptr<TWHighShelfParametricEqualizerFilter>(new TWHighShelfParametricEqualizerFilter()), input, {centerFrequency, gain, q});
}
