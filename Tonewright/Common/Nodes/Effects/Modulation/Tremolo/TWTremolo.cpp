/*
 * Builds a tremolo in two stages: the shared recipe sets up the node and its unit, then the
 * oscillator table is handed to that unit value by value. make() only allocates, so a subclass can
 * run the same setup on its own node.
 */
#include "Tonewright/Common/Nodes/Effects/Modulation/Tremolo/TWTremolo.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/TWWaveformLoading.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWTremolo, createTremoloDSP)

std::shared_ptr<TWTremolo> TWTremolo::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                         std::shared_ptr<TWTable> waveform) {
    std::shared_ptr<TWTremolo> node(new TWTremolo());
    initialize(node, input, frequency, depth, std::move(waveform));
    return node;
}

void TWTremolo::initialize(const std::shared_ptr<TWTremolo>& node, const std::shared_ptr<TWNode>& input,
                           double frequency, double depth, std::shared_ptr<TWTable> waveform) {
    if (!waveform) waveform = std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096);
    build(node, input, {frequency, depth});
    // Must follow build(): loadWaveform does nothing while the unit is null.
    tw::loadWaveform(node->internalAU().get(), waveform.get());
}
