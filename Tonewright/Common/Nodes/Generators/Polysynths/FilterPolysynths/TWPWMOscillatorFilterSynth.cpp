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
    const Values d = defaults();
    return build(std::shared_ptr<TWPWMOscillatorFilterSynth>(new TWPWMOscillatorFilterSynth()), nullptr,
                 {a.pulseWidth, a.attackDuration, a.decayDuration, a.sustainLevel, a.releaseDuration, a.pitchBend,
                  a.vibratoDepth, a.vibratoRate, a.filterCutoffFrequency, a.filterResonance, a.filterAttackDuration,
                  a.filterDecayDuration, a.filterSustainLevel, a.filterReleaseDuration, a.filterEnvelopeStrength,
                  a.filterKeyTracking, a.filterVelocity, a.filterLFODepth, a.filterLFORate, d[19], d[20], d[21], d[22],
                  d[23]});
}

void TWPWMOscillatorFilterSynth::play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency,
                                      std::uint8_t channel) {
    if (noteNumber >= 128) return;
    TWPolysynthNode::play(noteNumber, velocity, frequency, channel);
}
