#include "Tonewright/Common/Nodes/Effects/Filters/StringResonator/TWStringResonator.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TWDSPBase* TWStringResonatorTraits::createDSP(int channelCount, double sampleRate) {
    return createStringResonatorDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWStringResonatorTraits>;
template class TWEffectNodeBase<TWStringResonator, TWStringResonatorAudioUnit>;
template class TWEffectNode<TWStringResonator, TWStringResonatorAudioUnit>;

std::shared_ptr<TWStringResonator> TWStringResonator::make(std::shared_ptr<TWNode> input, double fundamentalFrequency, double feedback) {
    return build(std::shared_ptr<TWStringResonator>(new TWStringResonator()), input, {fundamentalFrequency, feedback});
}
