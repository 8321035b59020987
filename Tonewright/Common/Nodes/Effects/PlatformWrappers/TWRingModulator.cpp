/*
 * Builds a ring modulator from the distortion unit, with row 3, the final mix, as the value that
 * start() and stop() switch.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWRingModulator.hpp"

#include "Tonewright/Common/Nodes/TWComponent.hpp"

static_assert(AUComponent<TWRingModulator>);

TWRingModulator::TWRingModulator(const std::array<double, 4>& arguments)
    : TWUnitParameterWrapper(ComponentDescription, UnitPlacement::UnitIsNode, parameterTable, arguments, 3, 1) {}

std::shared_ptr<TWRingModulator> TWRingModulator::make(std::shared_ptr<TWNode> input, double frequency1,
                                                       double frequency2, double balance, double mix) {
    return finish(std::shared_ptr<TWRingModulator>(new TWRingModulator({frequency1, frequency2, balance, mix})),
                  input);
}

void TWRingModulator::sendInitialValues() {
    // Parameter 13 has no row in parameterTable, so the setters cannot reach it and it is sent
    // here.
    sendRaw(13, 100);  // ring-modulator mix: fully in
    sendStored({0, 1, 2, 3});
}

void TWRingModulator::detach() {
    // Stopping first saves the mix in lastKnownMix, so a later start() can restore it.
    stop();
    TWNode::detach();
}
