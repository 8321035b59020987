#include "Tonewright/Common/Nodes/Effects/Filters/LowShelfParametricEqualizerFilter/TWLowShelfParametricEqualizerFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWLowShelfParametricEqualizerFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createLowShelfParametricEqualizerFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWLowShelfParametricEqualizerFilterTraits>;
template class TWEffectNodeBase<TWLowShelfParametricEqualizerFilter, TWLowShelfParametricEqualizerFilterAudioUnit>;
template class TWEffectNode<TWLowShelfParametricEqualizerFilter, TWLowShelfParametricEqualizerFilterAudioUnit>;

std::shared_ptr<TWLowShelfParametricEqualizerFilter> TWLowShelfParametricEqualizerFilter::make(std::shared_ptr<TWNode> input, double cornerFrequency, double gain, double q) {
    return build(std::shared_ptr<TWLowShelfParametricEqualizerFilter>(new TWLowShelfParametricEqualizerFilter()), input, {cornerFrequency, gain, q});
}
