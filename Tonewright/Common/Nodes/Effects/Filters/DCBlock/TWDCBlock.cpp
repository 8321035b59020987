/*
 * Spells out by hand what the parameterised effects get from a macro and build: DSP creation,
 * template instantiation and a factory.
 */
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

TWDSPBase* TWDCBlockTraits::createDSP(int channelCount, double sampleRate) {
    return createDCBlockDSP(channelCount, sampleRate);
}

// The unit passes the sample rate first and the traits take the channel count first, so the
// arguments change places here.
TWDSPBase* TWDCBlockAudioUnit::initDSP(double sampleRate, std::uint32_t channelCount) {
    return TWDCBlockTraits::createDSP(static_cast<int>(channelCount), sampleRate);
}

template class TWEffectNodeBase<TWDCBlock, TWDCBlockAudioUnit>;

std::shared_ptr<TWDCBlock> TWDCBlock::make(std::shared_ptr<TWNode> input) {
    std::shared_ptr<TWDCBlock> node(new TWDCBlock());
    // Registration comes before instantiation, so that the component is known when the unit is
    // requested.
    registerComponent();
    node->instantiateUnit(input, TWDCBlockTraits::logSite);
    return node;
}
