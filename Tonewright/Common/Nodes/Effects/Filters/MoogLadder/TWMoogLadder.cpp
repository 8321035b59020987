#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWMoogLadderTraits::createDSP(int channelCount, double sampleRate) {
    return createMoogLadderDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWMoogLadderTraits>;
template class TWEffectNodeBase<TWMoogLadder, TWMoogLadderAudioUnit>;
template class TWEffectNode<TWMoogLadder, TWMoogLadderAudioUnit>;

std::shared_ptr<TWMoogLadder> TWMoogLadder::make(std::shared_ptr<TWNode> input, double cutoffFrequency, double resonance) {
    return build(std::shared_ptr<TWMoogLadder>(new TWMoogLadder()), input, {cutoffFrequency, resonance});
}
