#pragma once
// The polyphonic pulse-width filter synth as a node: it registers and instantiates its audio
// unit in-process, keeps a 64-bit copy of every synthesis setting and forwards changed values
// to the unit, and starts and stops notes.
//
// The unit never reports itself set up, so every changed property goes through the unit's named
// setter and is heard from the next render segment, without a ramp. A value equal to the stored
// one is not sent.
//
// Threads: construction and property writes on the main thread; play and stop from any thread
// (the unit hands the notes to the render thread).

#include <array>
#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

class TWPWMOscillatorFilterSynthAudioUnit;

// The synthesis properties in declaration order: name, capitalised name.
#define TW_PWM_FILTER_SYNTH_PROPERTIES(X)                                                                      \
    X(pulseWidth, PulseWidth) X(attackDuration, AttackDuration) X(decayDuration, DecayDuration)                \
    X(sustainLevel, SustainLevel) X(releaseDuration, ReleaseDuration) X(pitchADSRSemitones, PitchADSRSemitones) \
    X(pitchAttackDuration, PitchAttackDuration) X(pitchDecayDuration, PitchDecayDuration)                      \
    X(pitchSustainLevel, PitchSustainLevel) X(pitchReleaseDuration, PitchReleaseDuration)                      \
    X(pitchBend, PitchBend) X(vibratoDepth, VibratoDepth) X(vibratoRate, VibratoRate)                          \
    X(filterCutoffFrequency, FilterCutoffFrequency) X(filterResonance, FilterResonance)                        \
    X(filterAttackDuration, FilterAttackDuration) X(filterDecayDuration, FilterDecayDuration)                  \
    X(filterSustainLevel, FilterSustainLevel) X(filterReleaseDuration, FilterReleaseDuration)                  \
    X(filterEnvelopeStrength, FilterEnvelopeStrength) X(filterKeyTracking, FilterKeyTracking)                  \
    X(filterVelocity, FilterVelocity) X(filterLFODepth, FilterLFODepth) X(filterLFORate, FilterLFORate)

class TWPWMOscillatorFilterSynth : public TWPolyphonicNode, public TWComponent<TWPWMOscillatorFilterSynth> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::fourCC("aumu"), .componentSubType = platform::fourCC("pwmb"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = 2, .componentFlagsMask = 0};
    using TWAudioUnitType = TWPWMOscillatorFilterSynthAudioUnit;

    /// The 19 constructor arguments, in order; the defaults are the values make() uses.
    struct Arguments {
        double pulseWidth = 0.5;
        double attackDuration = 0.1;
        double decayDuration = 0.1;
        double sustainLevel = 1.0;
        double releaseDuration = 0.1;
        double pitchBend = 0;
        double vibratoDepth = 0;
        double vibratoRate = 0;
        double filterCutoffFrequency = 22050;
        double filterResonance = 0;
        double filterAttackDuration = 0.1;
        double filterDecayDuration = 0.1;
        double filterSustainLevel = 1.0;
        double filterReleaseDuration = 1.0;
        double filterEnvelopeStrength = 0;
        double filterKeyTracking = 0;
        double filterVelocity = 0;
        double filterLFODepth = 0;
        double filterLFORate = 0;
    };

    /// Registers the unit class, instantiates it onto the shared engine and sends the 19
    /// arguments through its named setters. Without a unit (or its tree) it logs
    /// "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWPWMOscillatorFilterSynth> make(const Arguments& arguments);
    static std::shared_ptr<TWPWMOscillatorFilterSynth> make() { return make(Arguments{}); }

    /// Empty until instantiation has completed, or when it failed.
    const std::shared_ptr<TWPWMOscillatorFilterSynthAudioUnit>& internalAU() const { return internalAU_; }

    /// Each property reads its stored value; a write sends a changed value to the unit (the
    /// named setter, or the tree parameter once the unit is set up), then stores it.
#define TW_DECLARE_PWM_SYNTH_PROPERTY(name, Name)                                                            \
    double name() const { return values_[Property::k##Name]; }                                                  \
    void set##Name(double value) { write(Property::k##Name, value); }                                           \
    const std::shared_ptr<platform::Parameter>& name##Parameter() const { return parameters_[Property::k##Name]; }
    TW_PWM_FILTER_SYNTH_PROPERTIES(TW_DECLARE_PWM_SYNTH_PROPERTY)
#undef TW_DECLARE_PWM_SYNTH_PROPERTY

    /// Seconds; from the settings at construction. A write always reaches the unit.
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds);

    /// Note numbers of 128 and above do nothing; the channel is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;
    void stop(std::uint8_t noteNumber) override;

private:
    enum Property : std::size_t {
#define TW_PWM_SYNTH_PROPERTY_INDEX(name, Name) k##Name,
        TW_PWM_FILTER_SYNTH_PROPERTIES(TW_PWM_SYNTH_PROPERTY_INDEX)
#undef TW_PWM_SYNTH_PROPERTY_INDEX
        propertyCount
    };

    explicit TWPWMOscillatorFilterSynth(const Arguments& arguments);
    /// The constructor arguments' properties, in argument order.
    static const Property kArguments[19];

    void instantiateUnit();
    void write(Property property, double value);

    std::shared_ptr<TWPWMOscillatorFilterSynthAudioUnit> internalAU_;
    std::array<std::shared_ptr<platform::Parameter>, propertyCount> parameters_;
    double rampDuration_;
    std::array<double, propertyCount> values_{};
};
