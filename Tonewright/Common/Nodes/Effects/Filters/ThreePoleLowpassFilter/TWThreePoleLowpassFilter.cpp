#include "Tonewright/Common/Nodes/Effects/Filters/ThreePoleLowpassFilter/TWThreePoleLowpassFilter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWThreePoleLowpassFilterTraits::createDSP(int channelCount, double sampleRate) {
    return createThreePoleLowpassFilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWThreePoleLowpassFilterTraits>;
template class TWEffectNodeBase<TWThreePoleLowpassFilter, TWThreePoleLowpassFilterAudioUnit>;
template class TWEffectNode<TWThreePoleLowpassFilter, TWThreePoleLowpassFilterAudioUnit>;

std::shared_ptr<TWThreePoleLowpassFilter> TWThreePoleLowpassFilter::make(std::shared_ptr<TWNode> input, double distortion, double cutoffFrequency, double resonance) {
    return build(std::shared_ptr<TWThreePoleLowpassFilter>(new TWThreePoleLowpassFilter()), input, {distortion, cutoffFrequency, resonance});
}
