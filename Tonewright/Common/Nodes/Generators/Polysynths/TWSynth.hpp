#pragma once
// The framework's polyphonic wave-stack synthesizer node. It wraps TWSynthAudioUnit (which owns
// the synth kernel), publishes fourteen sound parameters and the ramp duration as properties, and
// sends notes, releases and the sustain pedal to the kernel's functions.
//
// Construction registers the unit class, instantiates it (without attaching it to the engine)
// and sends the fourteen values without a ramp. Each setter passes only a changed value on: the
// six ramped parameters through the unit's tree (the kernel ramps to them), the envelope values
// and the ramp duration straight to the unit at their address. A value that is not a finite float
// leaves the property as it was and sends nothing; such an initial value takes the default.
// Everything here runs on the thread that drives the node.

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"
#include "Tonewright/Native/Units/TWSynthAudioUnit.hpp"

namespace platform {
class Parameter;
}

// The fourteen parameters in address order: property, setter name, default.
#define TW_SYNTH_PARAMETERS(X)                                                                                      \
    X(masterVolume, MasterVolume, 1)                                                                                \
    X(pitchBend, PitchBend, 0)                                                                                      \
    X(vibratoDepth, VibratoDepth, 0)                                                                                \
    X(filterCutoff, FilterCutoff, 4)                                                                                \
    X(filterStrength, FilterStrength, 20)                                                                           \
    X(filterResonance, FilterResonance, 0)                                                                          \
    X(attackDuration, AttackDuration, 0)                                                                            \
    X(decayDuration, DecayDuration, 0)                                                                              \
    X(sustainLevel, SustainLevel, 1)                                                                                \
    X(releaseDuration, ReleaseDuration, 0)                                                                          \
    X(filterAttackDuration, FilterAttackDuration, 0)                                                                \
    X(filterDecayDuration, FilterDecayDuration, 0)                                                                  \
    X(filterSustainLevel, FilterSustainLevel, 1)                                                                    \
    X(filterReleaseDuration, FilterReleaseDuration, 0)

class TWSynth : public TWPolyphonicNode, public TWComponent<TWSynth> {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::fourCC("aumu"), .componentSubType = platform::fourCC("TWsy"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = 2, .componentFlagsMask = 0};
    using TWAudioUnitType = TWSynthAudioUnit;
    static constexpr std::size_t kParameterCount = 14;

    /// The initialiser's arguments, with their defaults: `TWSynth::make({.filterStrength = 35})`.
    struct Parameters {
        double masterVolume = 1;
        double pitchBend = 0;
        double vibratoDepth = 0;
        double filterCutoff = 4;
        double filterStrength = 20;
        double filterResonance = 0;
        double attackDuration = 0;
        double decayDuration = 0;
        double sustainLevel = 1;
        double releaseDuration = 0;
        /// Accepted and not used.
        bool filterEnable = false;
        double filterAttackDuration = 0;
        double filterDecayDuration = 0;
        double filterSustainLevel = 1;
        double filterReleaseDuration = 0;
    };

    static std::shared_ptr<TWSynth> make();
    static std::shared_ptr<TWSynth> make(const Parameters& parameters);

    /// The node's unit; empty until instantiation stored it.
    virtual std::shared_ptr<TWSynthAudioUnit> internalAU() const { return internalAU_; }
    virtual void setInternalAU(std::shared_ptr<TWSynthAudioUnit> unit) { internalAU_ = std::move(unit); }

#define TW_SYNTH_PROPERTY(property, Property, fallback)                                                             \
    double property() const { return values_.property; }                                                            \
    void set##Property(double value);
    TW_SYNTH_PARAMETERS(TW_SYNTH_PROPERTY)
#undef TW_SYNTH_PROPERTY
    /// Seconds; starts at TWSettings::rampDuration().
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double value);

    /// Note numbers of 128 and above are ignored; the channel is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;
    /// Releases the note (or leaves it to the sustain pedal).
    void stop(std::uint8_t noteNumber) override;
    /// Ends the note at once.
    virtual void silence(std::uint8_t noteNumber);
    virtual void sustainPedal(bool pedalDown);

protected:
    explicit TWSynth(const Parameters& parameters);
    /// Registration, instantiation and the initial values; needs the node's shared owner.
    void setUp();

private:
    void setValue(double& stored, double value, std::uint64_t address);

    Parameters values_;
    double rampDuration_ = 0;
    std::shared_ptr<TWSynthAudioUnit> internalAU_;
    /// The unit's tree parameters of addresses 0–13.
    std::shared_ptr<platform::Parameter> treeParameters_[kParameterCount];
};
