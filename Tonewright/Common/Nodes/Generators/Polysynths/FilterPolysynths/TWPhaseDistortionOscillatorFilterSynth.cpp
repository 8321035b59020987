/*
 * Connects the phase-distortion filter synth node to its audio unit. make() takes the wave table
 * and the starting values, send() maps each row to a setter, and unitInstantiated() passes the
 * stored table to the unit.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPhaseDistortionOscillatorFilterSynth.hpp"

#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNodeImpl.hpp"
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthAudioUnit.hpp"

TW_FILTER_SYNTH_NODE_DEFINITIONS(TWPhaseDistortionOscillatorFilterSynth)

void TWPhaseDistortionOscillatorFilterSynthTraits::send(TWPhaseDistortionOscillatorFilterSynthAudioUnit& unit,
                                                        std::size_t index, float value) {
    // Row 0 has its own setter, and the other valid rows are looked up by the identifier in the
    // parameters array. A row past the end of that array is ignored.
    if (index == 0) {
        unit.setPhaseDistortion(value);
    } else if (index < parameters.size()) {
        tw::sendFilterSynthStandard(unit, parameters[index].identifier, value);
    }
}

std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth>
TWPhaseDistortionOscillatorFilterSynth::make(std::shared_ptr<TWTable> waveform, const Arguments& a) {
    std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth> node(new TWPhaseDistortionOscillatorFilterSynth());
    // The node takes its share of the table before build() so that the handover can read it from
    // the member.
    node->waveform_ = std::move(waveform);
    return build(std::move(node), nullptr,
                 Values{TW_PHASE_DISTORTION_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)});
}

std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth> TWPhaseDistortionOscillatorFilterSynth::make() {
    return make(std::make_shared<TWTable>(TWTableType::sine, 0.0f, 4096), Arguments{});
}

void TWPhaseDistortionOscillatorFilterSynth::unitInstantiated() {
    // A node made with an empty pointer skips the handover, since there is nothing to dereference.
    if (waveform_) handOverTable(*waveform_);
}
