/*
 * Sets up a distortion unit as a decimator, sending the three table values before zeroing the
 * other sections' mixes.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"

#include "Tonewright/Common/Nodes/TWComponent.hpp"

static_assert(AUComponent<TWDecimator>);

TWDecimator::TWDecimator(const std::array<double, 3>& arguments)
    : TWUnitParameterWrapper(ComponentDescription, UnitPlacement::UnitIsNode, parameterTable, arguments, 2, 1) {}

std::shared_ptr<TWDecimator> TWDecimator::make(std::shared_ptr<TWNode> input, double decimation, double rounding,
                                               double mix) {
    return finish(std::shared_ptr<TWDecimator>(new TWDecimator({decimation, rounding, mix})), input);
}

void TWDecimator::sendInitialValues() {
    // These are rows of parameterTable, whereas sendRaw takes the unit's own numbers: row 2 is
    // unit parameter 15, while sendRaw(2, 0) addresses the delay mix.
    sendStored({0, 1, 2});
    sendRaw(9, 0);   // polynomial mix
    sendRaw(13, 0);  // ring-modulator mix
    sendRaw(2, 0);   // delay mix
}

void TWDecimator::detach() {
    stop();
    TWNode::detach();
}
