/*
 * Instantiates the recipe for the automatic wah and builds nodes from three settings.
 */
#include "Tonewright/Common/Nodes/Effects/GuitarProcessors/AutoWah/TWAutoWah.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFilterDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWAutoWah, createAutoWahDSP)

std::shared_ptr<TWAutoWah> TWAutoWah::make(std::shared_ptr<TWNode> input, double wah, double mix, double amplitude) {
    // Address order: wah 0, mix 1, amplitude 2.
    return build(std::shared_ptr<TWAutoWah>(new TWAutoWah()), input, {wah, mix, amplitude});
}
