/*
 * Connects the FM filter synth node to its audio unit. make() gathers the wave table and the
 * starting values, and send() turns a row number into a call of the unit's setter. The table is
 * kept in the node, handed over when the unit is instantiated and written into again when it is
 * replaced.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFMOscillatorFilterSynth.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNodeImpl.hpp"
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthAudioUnit.hpp"

TW_FILTER_SYNTH_NODE_DEFINITIONS(TWFMOscillatorFilterSynth)

void TWFMOscillatorFilterSynthTraits::send(TWFMOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value) {
    // The numbers follow the rows macro: 0 to 2 are this synth's own, row 3 (attackDuration) is
    // the first routed by identifier, and 19 or above does nothing.
    if (index == 0) {
        unit.setCarrierMultiplier(value);
    } else if (index == 1) {
        unit.setModulatingMultiplier(value);
    } else if (index == 2) {
        unit.setModulationIndex(value);
    } else if (index < parameters.size()) {
        tw::sendFilterSynthStandard(unit, parameters[index].identifier, value);
    }
}

std::shared_ptr<TWFMOscillatorFilterSynth> TWFMOscillatorFilterSynth::make(std::shared_ptr<TWTable> waveform,
                                                                           const Arguments& a) {
    std::shared_ptr<TWFMOscillatorFilterSynth> node(new TWFMOscillatorFilterSynth());
    // Stored before build(), because unitInstantiated() reads the member and skips the handover
    // when it is empty.
    node->waveform_ = std::move(waveform);
    return build(std::move(node), nullptr,
                 Values{TW_FM_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)});
}

std::shared_ptr<TWFMOscillatorFilterSynth> TWFMOscillatorFilterSynth::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096), Arguments{});
}

void TWFMOscillatorFilterSynth::unitInstantiated() {
    if (waveform_) handOverTable(*waveform_);
}

void TWFMOscillatorFilterSynth::setWaveform(std::shared_ptr<TWTable> waveform) {
    // The points are written before the move, which leaves the argument empty.
    if (waveform) writeTablePoints(*waveform);
    waveform_ = std::move(waveform);
}
