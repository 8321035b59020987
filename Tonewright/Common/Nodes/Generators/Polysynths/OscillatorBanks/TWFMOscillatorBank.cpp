/*
 * Builds an FM bank node and feeds its wave table to the unit by two routes. make() stores the
 * table, and the instantiation completion inside build() passes it on through unitInstantiated();
 * setWaveform() later overwrites the unit's points without sizing the table again.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWFMOscillatorBank.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

TW_POLYSYNTH_NODE_DEFINITIONS(TWFMOscillatorBank)
TW_BANK_NODE_SEND(TWFMOscillatorBank, TW_FM_OSCILLATOR_BANK_OWN_ROWS)

std::shared_ptr<TWFMOscillatorBank> TWFMOscillatorBank::make(std::shared_ptr<TWTable> waveform, const Arguments& a) {
    std::shared_ptr<TWFMOscillatorBank> node(new TWFMOscillatorBank());
    node->waveform_ = std::move(waveform);
    return build(std::move(node), nullptr, TW_BANK_NODE_ARGUMENTS(TW_FM_OSCILLATOR_BANK_OWN_ROWS));
}

std::shared_ptr<TWFMOscillatorBank> TWFMOscillatorBank::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096), Arguments{});
}

void TWFMOscillatorBank::unitInstantiated() {
    if (waveform_) handOverTable(*waveform_);
}

void TWFMOscillatorBank::setWaveform(std::shared_ptr<TWTable> waveform) {
    // Written before the move below, which leaves the argument empty.
    if (waveform) writeTablePoints(*waveform);
    // Storing an empty pointer leaves the unit playing its previous points.
    waveform_ = std::move(waveform);
}
