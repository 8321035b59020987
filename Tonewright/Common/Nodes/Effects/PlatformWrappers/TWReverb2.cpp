/*
 * Binds seven reverb values to the table-driven wrapper: make() packs them into an array, the
 * constructor stores them, and finish() connects the input before calling sendInitialValues().
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb2.hpp"

// Arguments pair with parameterTable rows by position, so make() must list them in row order; row
// 0 is the mix that stop() drives to 0.
TWReverb2::TWReverb2(const std::array<double, 7>& arguments)
    : TWUnitParameterWrapper(cd, UnitPlacement::UnitBesidePlaceholder, parameterTable, arguments, 0, 0.5) {}

std::shared_ptr<TWReverb2> TWReverb2::make(std::shared_ptr<TWNode> input, double dryWetMix, double gain,
                                           double minDelayTime, double maxDelayTime, double decayTimeAt0Hz,
                                           double decayTimeAtNyquist, double randomizeReflections) {
    return finish(std::shared_ptr<TWReverb2>(new TWReverb2({dryWetMix, gain, minDelayTime, maxDelayTime,
                                                            decayTimeAt0Hz, decayTimeAtNyquist,
                                                            randomizeReflections})),
                  input);
}

void TWReverb2::sendInitialValues() { sendStored({0, 1, 2, 3, 4, 5, 6}); }
