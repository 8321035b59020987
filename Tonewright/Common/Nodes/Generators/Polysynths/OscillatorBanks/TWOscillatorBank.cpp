/*
 * Builds a plain wave-table bank node. make() stores the table, build() instantiates the unit and
 * its completion calls unitInstantiated() to hand the table over; setWaveform() and reset() then
 * act on the live unit.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWOscillatorBank.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

TW_POLYSYNTH_NODE_DEFINITIONS(TWOscillatorBank)
TW_BANK_NODE_SEND(TWOscillatorBank, TW_OSCILLATOR_BANK_OWN_ROWS)

std::shared_ptr<TWOscillatorBank> TWOscillatorBank::make(std::shared_ptr<TWTable> waveform, const Arguments& a) {
    std::shared_ptr<TWOscillatorBank> node(new TWOscillatorBank());
    node->waveform_ = std::move(waveform);
    // The own-row list expands to nothing, so just the seven standard values are sent, with
    // attackDuration at index 0, matching the setter table in send().
    return build(std::move(node), nullptr, TW_BANK_NODE_ARGUMENTS(TW_OSCILLATOR_BANK_OWN_ROWS));
}

std::shared_ptr<TWOscillatorBank> TWOscillatorBank::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096), Arguments{});
}

void TWOscillatorBank::unitInstantiated() {
    if (waveform_) handOverTable(*waveform_);
}

void TWOscillatorBank::setWaveform(std::shared_ptr<TWTable> waveform) {
    // Needs the argument intact, so it comes before the move.
    if (waveform) writeTablePoints(*waveform);
    waveform_ = std::move(waveform);
}

void TWOscillatorBank::reset() {
    if (internalAU_) internalAU_->reset();
}
