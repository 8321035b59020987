/*
 * Connects the pulse-width filter synth node to its audio unit. There is no wave table to hand
 * over, so make() only supplies values, send() routes them by row, and play() filters note numbers
 * before the shared implementation sees them.
 */
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNodeImpl.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

TW_FILTER_SYNTH_NODE_DEFINITIONS(TWPWMOscillatorFilterSynth)

void TWPWMOscillatorFilterSynthTraits::send(TWPWMOscillatorFilterSynthAudioUnit& unit, std::size_t index,
                                            float value) {
    if (index == 0) {
        unit.setPulseWidth(value);
    } else if (index < parameters.size()) {
        tw::sendFilterSynthStandard(unit, parameters[index].identifier, value);
    }
}

std::shared_ptr<TWPWMOscillatorFilterSynth> TWPWMOscillatorFilterSynth::make(const Arguments& a) {
    // Fills all 24 rows of the traits: 19 from the arguments, then the five pitch-envelope rows
    // from their defaults, in the same order as the parameters array.
    return build(std::shared_ptr<TWPWMOscillatorFilterSynth>(new TWPWMOscillatorFilterSynth()), nullptr,
                 Values{TW_PWM_OSCILLATOR_FILTER_SYNTH_CONSTRUCTION_ROWS(TW_POLYSYNTH_ARGUMENT_VALUE)
                            TW_PWM_OSCILLATOR_FILTER_SYNTH_PITCH_ROWS(TW_POLYSYNTH_DEFAULT_VALUE)});
}

void TWPWMOscillatorFilterSynth::play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency,
                                      std::uint8_t channel) {
    if (noteNumber >= 128) return;
    // The qualified name calls the base version directly; a plain play() would call this override
    // again without end.
    TWPolysynthNode::play(noteNumber, velocity, frequency, channel);
}
