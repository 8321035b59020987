/*
 * Connects the morphing filter synth node to its audio unit, which reads several wave tables
 * instead of one. make() stores the tables and sends the starting values by row, and send() picks
 * the setter for each row. The stored list feeds both the handover at instantiation and the later
 * rewriting of the unit's tables, and both pass the kernel's table count along with it.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNodeImpl.hpp"
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthAudioUnit.hpp"

TW_FILTER_SYNTH_NODE_DEFINITIONS(TWMorphingOscillatorFilterSynth)

void TWMorphingOscillatorFilterSynthTraits::send(TWMorphingOscillatorFilterSynthAudioUnit& unit, std::size_t index,
                                                 float value) {
    // Only row 0 is this synth's own. Row 1 (attackDuration) to row 24 (isLegato) go by
    // identifier, so the key-tracking, pitch-envelope, monophonic and legato rows need no branch
    // here.
    if (index == 0) {
        unit.setIndex(value);
    } else if (index < parameters.size()) {
        tw::sendFilterSynthStandard(unit, parameters[index].identifier, value);
    }
}

std::shared_ptr<TWMorphingOscillatorFilterSynth> TWMorphingOscillatorFilterSynth::make(Tables waveformArray,
                                                                                       const Arguments& a) {
    std::shared_ptr<TWMorphingOscillatorFilterSynth> node(new TWMorphingOscillatorFilterSynth());
    // The tables must be in place before build(), since the handover in unitInstantiated() reads
    // them from the node.
    node->waveformArray_ = std::move(waveformArray);
    return build(std::move(node), nullptr,
                 Values{TW_MORPHING_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)});
}

TWMorphingOscillatorFilterSynth::Tables TWMorphingOscillatorFilterSynth::defaultWaveformArray() {
    // A table's place in the list is its slot, so this order decides which shapes are neighbours
    // in the blend: triangle and square, square and sine, sine and sawtooth.
    return {std::make_shared<TWTable>(TWTableType::triangle, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::square, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096),
            std::make_shared<TWTable>(TWTableType::sawtooth, 0.0f, 4096)};
}

std::shared_ptr<TWMorphingOscillatorFilterSynth> TWMorphingOscillatorFilterSynth::make() {
    return make(defaultWaveformArray(), Arguments{});
}

void TWMorphingOscillatorFilterSynth::unitInstantiated() {
    handOverTables(waveformArray_, TWMorphingOscillatorFilterSynthDSPKernel::kTableCount);
}

void TWMorphingOscillatorFilterSynth::setWaveformArray(Tables waveformArray) {
    waveformArray_ = std::move(waveformArray);
    // Reads the member, not the argument, which the move above has emptied.
    writeTablesPoints(waveformArray_, TWMorphingOscillatorFilterSynthDSPKernel::kTableCount);
}

void TWMorphingOscillatorFilterSynth::reset() {
    if (internalAU_) internalAU_->reset();
}
