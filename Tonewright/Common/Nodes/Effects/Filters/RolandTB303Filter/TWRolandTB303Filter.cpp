#include "Tonewright/Common/Nodes/Effects/Filters/RolandTB303Filter/TWRolandTB303Filter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TWDSPBase* TWRolandTB303FilterTraits::createDSP(int channelCount, double sampleRate) {
    return createRolandTB303FilterDSP(channelCount, sampleRate);
}

template class TWEffectAudioUnit<TWRolandTB303FilterTraits>;
template class TWEffectNodeBase<TWRolandTB303Filter, TWRolandTB303FilterAudioUnit>;
template class TWEffectNode<TWRolandTB303Filter, TWRolandTB303FilterAudioUnit>;

std::shared_ptr<TWRolandTB303Filter> TWRolandTB303Filter::make(std::shared_ptr<TWNode> input, double cutoffFrequency, double resonance, double distortion, double resonanceAsymmetry) {
    return build(std::shared_ptr<TWRolandTB303Filter>(new TWRolandTB303Filter()), input, {cutoffFrequency, resonance, distortion, resonanceAsymmetry});
}
