/*
 * Builds auto-panner nodes whose modulation shape comes from a waveform table, loaded into the
 * audio unit once the recipe has run.
 */
#include "Tonewright/Common/Nodes/Effects/Modulation/AutoPanner/TWAutoPanner.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/TWWaveformLoading.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWAutoPanner, createAutoPannerDSP)

std::shared_ptr<TWAutoPanner> TWAutoPanner::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                         std::shared_ptr<TWTable> waveform) {
    std::shared_ptr<TWAutoPanner> node(new TWAutoPanner());
    initialize(node, input, frequency, depth, std::move(waveform));
    return node;
}

void TWAutoPanner::initialize(const std::shared_ptr<TWAutoPanner>& node, const std::shared_ptr<TWNode>& input,
                              double frequency, double depth, std::shared_ptr<TWTable> waveform) {
    // A null waveform, as when the caller has none, is replaced by a positive sine table.
    if (!waveform) waveform = std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096);
    // Copied, not moved, because the pointer is used again for loading below.
    node->waveform_ = waveform;
    build(node, input, {frequency, depth});
    // Comes after build(), with the same table the node holds.
    tw::loadWaveform(node->internalAU().get(), waveform.get());
}
