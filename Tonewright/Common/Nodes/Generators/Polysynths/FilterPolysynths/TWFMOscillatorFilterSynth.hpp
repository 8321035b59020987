#pragma once
// The polyphonic FM filter synth as a node of the filter-synth family (TWFilterSynthNode.hpp): every
// note is an FM oscillator pair on one wave table, set by a carrier multiplier, a modulating
// multiplier and a modulation index, through the family's filter, envelopes, vibrato and filter LFO.
//
// The node hands its table to the unit once, when the unit is instantiated. A changed property
// goes through the unit's named setter until the unit is set up (once its render resources are allocated),
// through its tree parameter afterwards; an equal value is not sent. The unit's key-tracking,
// filter-velocity, pitch-envelope, monophonic and legato values are never sent.
//
// Threads: construction and property writes on the main thread; play and stop from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNode.hpp"

class TWTable;
class TWFMOscillatorFilterSynthAudioUnit;

struct TWFMOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("fmob");
    static constexpr std::array<TWNativeUnitParameter, 19> parameters{{
        {"carrierMultiplier", 1.0, "setCarrierMultiplier"},
        {"modulatingMultiplier", 1.0, "setModulatingMultiplier"},
        {"modulationIndex", 1.0, "setModulationIndex"},
        {"attackDuration", 0.1, "setAttackDuration"},
        {"decayDuration", 0.1, "setDecayDuration"},
        {"sustainLevel", 1.0, "setSustainLevel"},
        {"releaseDuration", 0.1, "setReleaseDuration"},
        {"pitchBend", 0, "setPitchBend"},
        {"vibratoDepth", 0, "setVibratoDepth"},
        {"vibratoRate", 0, "setVibratoRate"},
        {"filterCutoffFrequency", 22050, "setFilterCutoffFrequency"},
        {"filterResonance", 0, "setFilterResonance"},
        {"filterAttackDuration", 0.1, "setFilterAttackDuration"},
        {"filterDecayDuration", 0.1, "setFilterDecayDuration"},
        {"filterSustainLevel", 1.0, "setFilterSustainLevel"},
        {"filterReleaseDuration", 1.0, "setFilterReleaseDuration"},
        {"filterEnvelopeStrength", 0, "setFilterEnvelopeStrength"},
        {"filterLFODepth", 0, "setFilterLFODepth"},
        {"filterLFORate", 0, "setFilterLFORate"},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWFMOscillatorFilterSynth.cpp",
        "init(waveform:carrierMultiplier:modulatingMultiplier:modulationIndex:attackDuration:decayDuration:"
        "sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:filterCutoffFrequency:"
        "filterResonance:filterAttackDuration:filterDecayDuration:filterSustainLevel:filterReleaseDuration:"
        "filterEnvelopeStrength:filterLFODepth:filterLFORate:)",
        0, 0};
    static void send(TWFMOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value);
};

class TWFMOscillatorFilterSynth
    : public TWFilterSynthNode<TWFMOscillatorFilterSynth, TWFMOscillatorFilterSynthAudioUnit,
                               TWFMOscillatorFilterSynthTraits> {
public:
    /// The 19 constructor values after the table, in order; the defaults are those of make().
    struct Arguments {
        double carrierMultiplier = 1.0;
        double modulatingMultiplier = 1.0;
        double modulationIndex = 1.0;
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
        double filterLFODepth = 0;
        double filterLFORate = 0;
    };

    /// Registers the unit class, instantiates it onto the shared engine, hands it the table (when
    /// there is one) and sends the 19 values through its named setters. Without a unit (or its
    /// tree) it logs "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWFMOscillatorFilterSynth> make(std::shared_ptr<TWTable> waveform,
                                                           const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWFMOscillatorFilterSynth> make();

    TW_NATIVE_UNIT_PARAMETER(0, carrierMultiplier, CarrierMultiplier)
    TW_NATIVE_UNIT_PARAMETER(1, modulatingMultiplier, ModulatingMultiplier)
    TW_NATIVE_UNIT_PARAMETER(2, modulationIndex, ModulationIndex)
    TW_NATIVE_UNIT_PARAMETER(3, attackDuration, AttackDuration)
    TW_NATIVE_UNIT_PARAMETER(4, decayDuration, DecayDuration)
    TW_NATIVE_UNIT_PARAMETER(5, sustainLevel, SustainLevel)
    TW_NATIVE_UNIT_PARAMETER(6, releaseDuration, ReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(7, pitchBend, PitchBend)
    TW_NATIVE_UNIT_PARAMETER(8, vibratoDepth, VibratoDepth)
    TW_NATIVE_UNIT_PARAMETER(9, vibratoRate, VibratoRate)
    TW_NATIVE_UNIT_PARAMETER(10, filterCutoffFrequency, FilterCutoffFrequency)
    TW_NATIVE_UNIT_PARAMETER(11, filterResonance, FilterResonance)
    TW_NATIVE_UNIT_PARAMETER(12, filterAttackDuration, FilterAttackDuration)
    TW_NATIVE_UNIT_PARAMETER(13, filterDecayDuration, FilterDecayDuration)
    TW_NATIVE_UNIT_PARAMETER(14, filterSustainLevel, FilterSustainLevel)
    TW_NATIVE_UNIT_PARAMETER(15, filterReleaseDuration, FilterReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(16, filterEnvelopeStrength, FilterEnvelopeStrength)
    TW_NATIVE_UNIT_PARAMETER(17, filterLFODepth, FilterLFODepth)
    TW_NATIVE_UNIT_PARAMETER(18, filterLFORate, FilterLFORate)

    const std::shared_ptr<TWTable>& waveform() const { return waveform_; }
    /// A table's points are written into the unit's table in place (no new table is made: points
    /// beyond it are ignored, and where the new table is shorter the rest keep their values); then
    /// the value is stored. An empty value is only stored.
    void setWaveform(std::shared_ptr<TWTable> waveform);

    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWFMOscillatorFilterSynth() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};
