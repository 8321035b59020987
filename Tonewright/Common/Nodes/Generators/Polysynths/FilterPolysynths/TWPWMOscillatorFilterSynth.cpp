#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"

namespace {

using Unit = TWPWMOscillatorFilterSynthAudioUnit;
using UnitSetter = void (*)(Unit&, float);

struct PropertyRoute {
    const char* key;
    UnitSetter send;
};

// In the properties' declaration order.
constexpr PropertyRoute kRoutes[] = {
#define TW_PWM_SYNTH_PROPERTY_ROUTE(name, Name) {#name, [](Unit& unit, float value) { unit.set##Name(value); }},
    TW_PWM_FILTER_SYNTH_PROPERTIES(TW_PWM_SYNTH_PROPERTY_ROUTE)
#undef TW_PWM_SYNTH_PROPERTY_ROUTE
};

constexpr const char* kConstructorName =
    "init(pulseWidth:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:"
    "filterCutoffFrequency:filterResonance:filterAttackDuration:filterDecayDuration:filterSustainLevel:"
    "filterReleaseDuration:filterEnvelopeStrength:filterKeyTracking:filterVelocity:filterLFODepth:filterLFORate:)";

} // namespace

const TWPWMOscillatorFilterSynth::Property TWPWMOscillatorFilterSynth::kArguments[19] = {
    kPulseWidth, kAttackDuration, kDecayDuration, kSustainLevel, kReleaseDuration, kPitchBend, kVibratoDepth, kVibratoRate,
    kFilterCutoffFrequency, kFilterResonance, kFilterAttackDuration, kFilterDecayDuration, kFilterSustainLevel,
    kFilterReleaseDuration, kFilterEnvelopeStrength, kFilterKeyTracking, kFilterVelocity, kFilterLFODepth, kFilterLFORate};

TWPWMOscillatorFilterSynth::TWPWMOscillatorFilterSynth(const Arguments& a) : rampDuration_(TWSettings::rampDuration()) {
    values_[kPitchADSRSemitones] = 0;
    values_[kPitchAttackDuration] = 0.1;
    values_[kPitchDecayDuration] = 0.1;
    values_[kPitchSustainLevel] = 0;
    values_[kPitchReleaseDuration] = 0.1;
    values_[kPulseWidth] = a.pulseWidth;
    values_[kAttackDuration] = a.attackDuration;
    values_[kDecayDuration] = a.decayDuration;
    values_[kSustainLevel] = a.sustainLevel;
    values_[kReleaseDuration] = a.releaseDuration;
    values_[kPitchBend] = a.pitchBend;
    values_[kVibratoDepth] = a.vibratoDepth;
    values_[kVibratoRate] = a.vibratoRate;
    values_[kFilterCutoffFrequency] = a.filterCutoffFrequency;
    values_[kFilterResonance] = a.filterResonance;
    values_[kFilterAttackDuration] = a.filterAttackDuration;
    values_[kFilterDecayDuration] = a.filterDecayDuration;
    values_[kFilterSustainLevel] = a.filterSustainLevel;
    values_[kFilterReleaseDuration] = a.filterReleaseDuration;
    values_[kFilterEnvelopeStrength] = a.filterEnvelopeStrength;
    values_[kFilterKeyTracking] = a.filterKeyTracking;
    values_[kFilterVelocity] = a.filterVelocity;
    values_[kFilterLFODepth] = a.filterLFODepth;
    values_[kFilterLFORate] = a.filterLFORate;
}

std::shared_ptr<TWPWMOscillatorFilterSynth> TWPWMOscillatorFilterSynth::make(const Arguments& arguments) {
    registerComponent();
    std::shared_ptr<TWPWMOscillatorFilterSynth> node(new TWPWMOscillatorFilterSynth(arguments));
    node->instantiateUnit();
    return node;
}

void TWPWMOscillatorFilterSynth::instantiateUnit() {
    std::weak_ptr<TWPWMOscillatorFilterSynth> weakSelf =
        std::dynamic_pointer_cast<TWPWMOscillatorFilterSynth>(shared_from_this());
    tw::_instantiate(ComponentDescription, [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->setAvAudioUnit(avAudioUnit);
        self->setAvAudioNode(avAudioUnit);
        if (auto instrument = std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(avAudioUnit)) {
            self->setMidiInstrument(std::move(instrument));
        }
        self->internalAU_ = std::dynamic_pointer_cast<Unit>(avAudioUnit->auAudioUnit());
    });

    const auto tree = internalAU_ ? internalAU_->parameterTree() : nullptr;
    if (!tree) {
        TWLog("Parameter Tree Failed", TWLogOptions{.function = kConstructorName});
        return;
    }
    // The arguments' parameters, then their values through the named setters, in argument
    // order; the pitch-envelope parameters are not looked up.
    for (Property property : kArguments) parameters_[property] = tw::parameter(*tree, kRoutes[property].key);
    for (Property property : kArguments) {
        if (internalAU_) kRoutes[property].send(*internalAU_, static_cast<float>(values_[property]));
    }
}

void TWPWMOscillatorFilterSynth::write(Property property, double value) {
    if (value != values_[property] && internalAU_) {
        if (internalAU_->isSetUp()) {
            if (parameters_[property]) parameters_[property]->setValue(static_cast<float>(value));
        } else {
            kRoutes[property].send(*internalAU_, static_cast<float>(value));
        }
    }
    values_[property] = value;
}

void TWPWMOscillatorFilterSynth::setRampDuration(double seconds) {
    if (internalAU_) internalAU_->setRampDuration(seconds);
    rampDuration_ = seconds;
}

void TWPWMOscillatorFilterSynth::play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency,
                                      std::uint8_t /*channel*/) {
    if (noteNumber >= 128) return;
    if (internalAU_) internalAU_->startNote(noteNumber, velocity, static_cast<float>(frequency));
}

void TWPWMOscillatorFilterSynth::stop(std::uint8_t noteNumber) {
    if (internalAU_) internalAU_->stopNote(noteNumber);
}
