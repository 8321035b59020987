/*
 * Turns sixteen start values into one array and hands it, with parameterTable, to the
 * TWUnitParameterWrapper constructor; make then passes the new node and its input to finish, and
 * teardown stops the node before detaching it.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDistortion.hpp"

#include "Tonewright/Common/Nodes/TWComponent.hpp"

static_assert(AUComponent<TWDistortion>);

// The 15 is the row of finalMix, the parameter that start() and stop() act on.
TWDistortion::TWDistortion(const std::array<double, 16>& arguments)
    : TWUnitParameterWrapper(ComponentDescription, UnitPlacement::UnitIsNode, parameterTable, arguments, 15, 0.5) {}

std::shared_ptr<TWDistortion> TWDistortion::make(std::shared_ptr<TWNode> input, double delay, double decay,
                                                 double delayMix, double decimation, double rounding,
                                                 double decimationMix, double linearTerm, double squaredTerm,
                                                 double cubicTerm, double polynomialMix, double ringModFreq1,
                                                 double ringModFreq2, double ringModBalance, double ringModMix,
                                                 double softClipGain, double finalMix) {
    // Positions must match parameterTable: all sixteen are doubles, so two swapped entries still
    // compile but reach the wrong parameters.
    const std::array<double, 16> arguments{delay,         decay,        delayMix,     decimation,
                                           rounding,      decimationMix, linearTerm,  squaredTerm,
                                           cubicTerm,     polynomialMix, ringModFreq1, ringModFreq2,
                                           ringModBalance, ringModMix,   softClipGain, finalMix};
    // The constructor is protected, so std::make_shared could not call it.
    return finish(std::shared_ptr<TWDistortion>(new TWDistortion(arguments)), input);
}

void TWDistortion::sendInitialValues() { sendStored({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}); }

void TWDistortion::detach() {
    // Stopping changes finalMix, so it comes before the node is detached.
    stop();
    TWNode::detach();
}
