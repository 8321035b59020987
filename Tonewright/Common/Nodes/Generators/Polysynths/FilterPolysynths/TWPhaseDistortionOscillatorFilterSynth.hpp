#pragma once
// The polyphonic phase-distortion filter synth as a node of the filter-synth family
// (TWFilterSynthNode.hpp): every note reads one wave table through a phase bent by the
// phase-distortion amount, through the family's filter, envelopes, vibrato and filter LFO.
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
class TWPhaseDistortionOscillatorFilterSynthAudioUnit;

struct TWPhaseDistortionOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("phdb");
    static constexpr std::array<TWNativeUnitParameter, 17> parameters{{
        {"phaseDistortion", 0, "setPhaseDistortion"},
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
        "TWPhaseDistortionOscillatorFilterSynth.cpp",
        "init(waveform:phaseDistortion:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:"
        "vibratoDepth:vibratoRate:filterCutoffFrequency:filterResonance:filterAttackDuration:"
        "filterDecayDuration:filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:filterLFODepth:"
        "filterLFORate:)",
        330, 0};
    static void send(TWPhaseDistortionOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value);
};

class TWPhaseDistortionOscillatorFilterSynth
    : public TWFilterSynthNode<TWPhaseDistortionOscillatorFilterSynth, TWPhaseDistortionOscillatorFilterSynthAudioUnit,
                               TWPhaseDistortionOscillatorFilterSynthTraits> {
public:
    /// The 17 constructor values after the table, in order; the defaults are those of make().
    struct Arguments {
        double phaseDistortion = 0;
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
    /// there is one) and sends the 17 values through its named setters. Without a unit (or its
    /// tree) it logs "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth> make(std::shared_ptr<TWTable> waveform,
                                                                        const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth> make();

    TW_NATIVE_UNIT_PARAMETER(0, phaseDistortion, PhaseDistortion)
    TW_NATIVE_UNIT_PARAMETER(1, attackDuration, AttackDuration)
    TW_NATIVE_UNIT_PARAMETER(2, decayDuration, DecayDuration)
    TW_NATIVE_UNIT_PARAMETER(3, sustainLevel, SustainLevel)
    TW_NATIVE_UNIT_PARAMETER(4, releaseDuration, ReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(5, pitchBend, PitchBend)
    TW_NATIVE_UNIT_PARAMETER(6, vibratoDepth, VibratoDepth)
    TW_NATIVE_UNIT_PARAMETER(7, vibratoRate, VibratoRate)
    TW_NATIVE_UNIT_PARAMETER(8, filterCutoffFrequency, FilterCutoffFrequency)
    TW_NATIVE_UNIT_PARAMETER(9, filterResonance, FilterResonance)
    TW_NATIVE_UNIT_PARAMETER(10, filterAttackDuration, FilterAttackDuration)
    TW_NATIVE_UNIT_PARAMETER(11, filterDecayDuration, FilterDecayDuration)
    TW_NATIVE_UNIT_PARAMETER(12, filterSustainLevel, FilterSustainLevel)
    TW_NATIVE_UNIT_PARAMETER(13, filterReleaseDuration, FilterReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(14, filterEnvelopeStrength, FilterEnvelopeStrength)
    TW_NATIVE_UNIT_PARAMETER(15, filterLFODepth, FilterLFODepth)
    TW_NATIVE_UNIT_PARAMETER(16, filterLFORate, FilterLFORate)

    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWPhaseDistortionOscillatorFilterSynth() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};
