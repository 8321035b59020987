#include "Tonewright/Common/Nodes/Effects/GuitarProcessors/AutoWah/TWAutoWah.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWAutoWahTraits::createDSP(int channelCount, double sampleRate) {
    return createAutoWahDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWAutoWahTraits>;
template class TWEffectNodeBase<TWAutoWah, TWAutoWahAudioUnit>;
template class TWEffectNode<TWAutoWah, TWAutoWahAudioUnit>;

std::shared_ptr<TWAutoWah> TWAutoWah::make(std::shared_ptr<TWNode> input, double wah, double mix, double amplitude) {
    return build(std::shared_ptr<TWAutoWah>(new TWAutoWah()), input, {wah, mix, amplitude});
}
