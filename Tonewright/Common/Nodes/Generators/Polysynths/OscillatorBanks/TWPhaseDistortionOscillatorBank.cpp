/*
 * Builds a phase-distortion bank node whose table travels one way, once: make() stores it, and the
 * completion run by build() hands it to the unit through unitInstantiated().
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWPhaseDistortionOscillatorBank.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

TW_POLYSYNTH_NODE_DEFINITIONS(TWPhaseDistortionOscillatorBank)
TW_BANK_NODE_SEND(TWPhaseDistortionOscillatorBank, TW_PHASE_DISTORTION_OSCILLATOR_BANK_OWN_ROWS)

std::shared_ptr<TWPhaseDistortionOscillatorBank>
TWPhaseDistortionOscillatorBank::make(std::shared_ptr<TWTable> waveform, const Arguments& a) {
    std::shared_ptr<TWPhaseDistortionOscillatorBank> node(new TWPhaseDistortionOscillatorBank());
    // Must be set before build(), or the completion would find no table to hand over.
    node->waveform_ = std::move(waveform);
    return build(std::move(node), nullptr, TW_BANK_NODE_ARGUMENTS(TW_PHASE_DISTORTION_OSCILLATOR_BANK_OWN_ROWS));
}

std::shared_ptr<TWPhaseDistortionOscillatorBank> TWPhaseDistortionOscillatorBank::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096), Arguments{});
}

void TWPhaseDistortionOscillatorBank::unitInstantiated() {
    // A null table skips the hand-over, while build() still sends the parameter values.
    if (waveform_) handOverTable(*waveform_);
}
