/*
 * Builds a phaser node by handing a fresh instance and nine starting values to the shared effect
 * recipe.
 */
#include "Tonewright/Common/Nodes/Effects/Modulation/Phaser/TWPhaser.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWPhaser, createPhaserDSP)

std::shared_ptr<TWPhaser> TWPhaser::make(std::shared_ptr<TWNode> input, double notchMinimumFrequency,
                                         double notchMaximumFrequency, double notchWidth, double notchFrequency,
                                         double vibratoMode, double depth, double feedback, double inverted,
                                         double lfoBPM) {
    // Values are matched by position, so this order must follow addresses 0 to 8. Plain new is
    // used because std::make_shared cannot reach the protected constructor.
    return build(std::shared_ptr<TWPhaser>(new TWPhaser()), input,
                 {notchMinimumFrequency, notchMaximumFrequency, notchWidth, notchFrequency, vibratoMode, depth,
                  feedback, inverted, lfoBPM});
}
