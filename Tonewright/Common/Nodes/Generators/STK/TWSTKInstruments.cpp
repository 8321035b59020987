/*
 * Ties each STK instrument node to the function that creates its kernel, and defines the triggers
 * that take new values. A trigger passes its values to the setters, then starts the unit and asks
 * it for one note or shake.
 */
#include "Tonewright/Common/Nodes/Generators/STK/TWSTKInstruments.hpp"

#include <cmath>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"

TW_GENERATOR_NODE_DEFINITIONS(TWFlute, createFluteDSP)
TW_GENERATOR_NODE_DEFINITIONS(TWClarinet, createClarinetDSP)
TW_GENERATOR_NODE_DEFINITIONS(TWTubularBells, createTubularBellsDSP)
TW_GENERATOR_NODE_DEFINITIONS(TWRhodesPiano, createRhodesPianoDSP)
TW_GENERATOR_NODE_DEFINITIONS(TWShaker, createShakerDSP)

template <typename Node, typename Unit>
void TWSTKNoteNode<Node, Unit>::trigger(double frequency, double amplitude) {
    // Both arguments are tested before either setter runs, so one NaN leaves both values
    // unchanged.
    if (std::isnan(frequency) || std::isnan(amplitude)) return;
    setFrequency(frequency);
    setAmplitude(amplitude);
    if (!this->internalAU_) return;
    this->internalAU_->start();
    this->internalAU_->triggerFrequency(static_cast<float>(frequency), static_cast<float>(amplitude));
}

// The body of trigger is in this source file, so it is instantiated here for other files to link
// against.
template class TWSTKNoteNode<TWFlute, TWFluteAudioUnit>;
template class TWSTKNoteNode<TWClarinet, TWClarinetAudioUnit>;
template class TWSTKNoteNode<TWTubularBells, TWTubularBellsAudioUnit>;
template class TWSTKNoteNode<TWRhodesPiano, TWRhodesPianoAudioUnit>;

std::shared_ptr<TWShaker> TWShaker::make(TWShakerType type, double amplitude) {
    // The values follow the order of the traits' parameter table; tunedBambooChimes goes over as
    // 22.0.
    return buildGenerator(std::shared_ptr<TWShaker>(new TWShaker()), {},
                          {static_cast<double>(static_cast<std::uint8_t>(type)), amplitude});
}

void TWShaker::trigger(double amplitude) {
    if (std::isnan(amplitude)) return;
    // The match is exact: −0.5 is handed to the setter.
    if (amplitude != -1) setAmplitude(amplitude);
    if (!internalAU_) return;
    internalAU_->start();
    internalAU_->triggerType(static_cast<std::uint8_t>(type()), static_cast<float>(this->amplitude()));
}
