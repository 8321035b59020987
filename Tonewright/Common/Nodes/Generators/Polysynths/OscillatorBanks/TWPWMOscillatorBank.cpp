/*
 * Builds a pulse-width bank node from its arguments alone; with no table to pass on, it defines no
 * unitInstantiated() for the completion to call.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWPWMOscillatorBank.hpp"

#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

TW_POLYSYNTH_NODE_DEFINITIONS(TWPWMOscillatorBank)
TW_BANK_NODE_SEND(TWPWMOscillatorBank, TW_PWM_OSCILLATOR_BANK_OWN_ROWS)

std::shared_ptr<TWPWMOscillatorBank> TWPWMOscillatorBank::make(const Arguments& a) {
    // Uses new because std::make_shared cannot reach the protected constructor. Eight values
    // follow, pulseWidth at index 0.
    return build(std::shared_ptr<TWPWMOscillatorBank>(new TWPWMOscillatorBank()), nullptr,
                 TW_BANK_NODE_ARGUMENTS(TW_PWM_OSCILLATOR_BANK_OWN_ROWS));
}

std::shared_ptr<TWPWMOscillatorBank> TWPWMOscillatorBank::make() { return make(Arguments{}); }
