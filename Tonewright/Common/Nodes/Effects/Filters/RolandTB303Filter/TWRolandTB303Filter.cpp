/*
 * Supplies the recipe definitions for the TB-303 style filter and a factory that passes its four
 * settings to build().
 */
#include "Tonewright/Common/Nodes/Effects/Filters/RolandTB303Filter/TWRolandTB303Filter.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWRolandTB303Filter, createRolandTB303FilterDSP)

std::shared_ptr<TWRolandTB303Filter> TWRolandTB303Filter::make(std::shared_ptr<TWNode> input, double cutoffFrequency, double resonance, double distortion, double resonanceAsymmetry) {
    // Address order: cutoff 0, resonance 1, distortion 2, asymmetry 3.
    return build(std::shared_ptr<TWRolandTB303Filter>(new TWRolandTB303Filter()), input, {cutoffFrequency, resonance, distortion, resonanceAsymmetry});
}
