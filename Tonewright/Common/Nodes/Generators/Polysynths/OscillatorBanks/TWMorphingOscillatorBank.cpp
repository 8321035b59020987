/*
 * Builds a morphing bank node whose tables are matched to unit slots by their position in the
 * vector. make() stores the vector before build(), since the instantiation completion reads it
 * through unitInstantiated(); setWaveformArray() replaces the points later, and reset() goes
 * straight to the unit.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/OscillatorBanks/TWMorphingOscillatorBank.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNodeImpl.hpp"
#include "Tonewright/Native/OscillatorBanks/TWBankAudioUnit.hpp"

TW_POLYSYNTH_NODE_DEFINITIONS(TWMorphingOscillatorBank)
TW_BANK_NODE_SEND(TWMorphingOscillatorBank, TW_MORPHING_OSCILLATOR_BANK_OWN_ROWS)

std::shared_ptr<TWMorphingOscillatorBank> TWMorphingOscillatorBank::make(Tables waveformArray, const Arguments& a) {
    std::shared_ptr<TWMorphingOscillatorBank> node(new TWMorphingOscillatorBank());
    node->waveformArray_ = std::move(waveformArray);
    return build(std::move(node), nullptr, TW_BANK_NODE_ARGUMENTS(TW_MORPHING_OSCILLATOR_BANK_OWN_ROWS));
}

TWMorphingOscillatorBank::Tables TWMorphingOscillatorBank::defaultWaveformArray() {
    // Position decides the slot: triangle 0, square 1, sine 2, sawtooth 3. All share 4096 points
    // because the unit refuses a table of differing size.
    return {std::make_shared<TWTable>(TWTableType::triangle, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 4096)};
}

std::shared_ptr<TWMorphingOscillatorBank> TWMorphingOscillatorBank::make() {
    return make(defaultWaveformArray(), Arguments{});
}

void TWMorphingOscillatorBank::unitInstantiated() {
    // Empty entries are skipped without shifting the others, so a gap at 1 still leaves table 2 in
    // slot 2.
    handOverTables(waveformArray_, TWMorphingOscillatorBankDSPKernel::kTableCount);
}

void TWMorphingOscillatorBank::setWaveformArray(Tables waveformArray) {
    waveformArray_ = std::move(waveformArray);
    // Reads the member because the argument was moved from; slot sizes stay as set at
    // instantiation.
    writeTablesPoints(waveformArray_, TWMorphingOscillatorBankDSPKernel::kTableCount);
}

void TWMorphingOscillatorBank::reset() {
    if (internalAU_) internalAU_->reset();
}
