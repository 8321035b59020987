/*
 * Connects the single-table filter synth node to its audio unit. It has no rows of its own, so
 * every value goes through the standard routes. The wave table is stored in the node by make(),
 * handed over at instantiation and rewritten in place by setWaveform().
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWOscillatorFilterSynth.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNodeImpl.hpp"
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthAudioUnit.hpp"

TW_FILTER_SYNTH_NODE_DEFINITIONS(TWOscillatorFilterSynth)

void TWOscillatorFilterSynthTraits::send(TWOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value) {
    // The bounds check comes first because the row number indexes the array: 0 (attackDuration) to
    // 15 (filterLFORate) are valid, and 16 or above is ignored.
    if (index < parameters.size()) tw::sendFilterSynthStandard(unit, parameters[index].identifier, value);
}

std::shared_ptr<TWOscillatorFilterSynth> TWOscillatorFilterSynth::make(std::shared_ptr<TWTable> waveform,
                                                                       const Arguments& a) {
    std::shared_ptr<TWOscillatorFilterSynth> node(new TWOscillatorFilterSynth());
    // Has to precede build(): unitInstantiated() would find no table otherwise.
    node->waveform_ = std::move(waveform);
    return build(std::move(node), nullptr,
                 Values{TW_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)});
}

std::shared_ptr<TWOscillatorFilterSynth> TWOscillatorFilterSynth::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096), Arguments{});
}

void TWOscillatorFilterSynth::unitInstantiated() {
    if (waveform_) handOverTable(*waveform_);
}

void TWOscillatorFilterSynth::setWaveform(std::shared_ptr<TWTable> waveform) {
    // An empty pointer skips the write but still replaces the stored table below.
    if (waveform) writeTablePoints(*waveform);
    waveform_ = std::move(waveform);
}

void TWOscillatorFilterSynth::reset() {
    if (internalAU_) internalAU_->reset();
}
