#pragma once
// The polyphonic morphing-oscillator filter synth as a node of the filter-synth family
// (TWFilterSynthNode.hpp): every note reads four wave tables and blends neighbouring ones at the
// table position `index`, through the family's filter, envelopes, vibrato and filter LFO, with a
// pitch envelope and key tracking.
//
// The node hands its tables to the unit's four slots when the unit is instantiated. The unit is
// set up from its construction, so every changed property goes through its tree parameter (a
// target before the engine allocates the unit, a ramp after); an equal value is not sent. The
// construction values go through the unit's named setters, in the initializer's argument order,
// which differs from the properties' order. The unit's filter velocity is never sent.
//
// Threads: construction and property writes on the main thread, but for the pitch bend, which
// may also be written from the MIDI or render thread (the stored values are atomics); play and
// stop from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNode.hpp"

class TWTable;
class TWMorphingOscillatorFilterSynthAudioUnit;

struct TWMorphingOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("morb");
    /// In the initializer's argument order.
    static constexpr std::array<TWNativeUnitParameter, 25> parameters{{
        {"index", 0, "setIndex"},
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
        {"filterKeyTracking", 0, "setFilterKeyTracking"},
        {"filterLFODepth", 0, "setFilterLFODepth"},
        {"filterLFORate", 0, "setFilterLFORate"},
        {"pitchAttackDuration", 0.001, "setPitchAttackDuration"},
        {"pitchDecayDuration", 0.001, "setPitchDecayDuration"},
        {"pitchSustainLevel", 0, "setPitchSustainLevel"},
        {"pitchReleaseDuration", 0.01, "setPitchReleaseDuration"},
        {"pitchADSRSemitones", 0, "setPitchADSRSemitones"},
        {"isMonophonic", 0, "setIsMonophonic"},
        {"isLegato", 0, "setIsLegato"},
    }};
    static constexpr tw::EffectLogSite logSite{
        "TWMorphingOscillatorFilterSynth.cpp",
        "init(waveformArray:index:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:"
        "vibratoRate:filterCutoffFrequency:filterResonance:filterAttackDuration:filterDecayDuration:"
        "filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:filterKeyTracking:filterLFODepth:"
        "filterLFORate:pitchAttackDuration:pitchDecayDuration:pitchSustainLevel:pitchReleaseDuration:"
        "pitchADSRSemitones:isMonophonic:isLegato:)",
        0, 0};
    static void send(TWMorphingOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value);
};

class TWMorphingOscillatorFilterSynth
    : public TWFilterSynthNode<TWMorphingOscillatorFilterSynth, TWMorphingOscillatorFilterSynthAudioUnit,
                               TWMorphingOscillatorFilterSynthTraits> {
public:
    using Tables = std::vector<std::shared_ptr<TWTable>>;

    /// The 25 constructor values after the tables, in the initializer's order; the defaults are
    /// those of make().
    struct Arguments {
        double index = 0;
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
        double filterLFODepth = 0;
        double filterLFORate = 0;
        double pitchAttackDuration = 0.001;
        double pitchDecayDuration = 0.001;
        double pitchSustainLevel = 0;
        double pitchReleaseDuration = 0.01;
        double pitchADSRSemitones = 0;
        double isMonophonic = 0;
        double isLegato = 0;
    };

    /// Registers the unit class, instantiates it onto the shared engine, hands it the tables
    /// (table i to slot i; tables past the fourth are not sent) and sends the 25 values through
    /// its named setters. Without a unit (or its tree) it logs "Parameter Tree Failed" and is
    /// returned all the same.
    static std::shared_ptr<TWMorphingOscillatorFilterSynth> make(Tables waveformArray, const Arguments& arguments);
    /// Four 4096-point tables (triangle, square, sine, sawtooth) and the defaults.
    static std::shared_ptr<TWMorphingOscillatorFilterSynth> make();
    static Tables defaultWaveformArray();

    TW_NATIVE_UNIT_PARAMETER(0, index, Index)
    TW_NATIVE_UNIT_PARAMETER(1, attackDuration, AttackDuration)
    TW_NATIVE_UNIT_PARAMETER(2, decayDuration, DecayDuration)
    TW_NATIVE_UNIT_PARAMETER(3, sustainLevel, SustainLevel)
    TW_NATIVE_UNIT_PARAMETER(4, releaseDuration, ReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(22, pitchADSRSemitones, PitchADSRSemitones)
    TW_NATIVE_UNIT_PARAMETER(18, pitchAttackDuration, PitchAttackDuration)
    TW_NATIVE_UNIT_PARAMETER(19, pitchDecayDuration, PitchDecayDuration)
    TW_NATIVE_UNIT_PARAMETER(20, pitchSustainLevel, PitchSustainLevel)
    TW_NATIVE_UNIT_PARAMETER(21, pitchReleaseDuration, PitchReleaseDuration)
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
    TW_NATIVE_UNIT_PARAMETER(15, filterKeyTracking, FilterKeyTracking)
    TW_NATIVE_UNIT_PARAMETER(16, filterLFODepth, FilterLFODepth)
    TW_NATIVE_UNIT_PARAMETER(17, filterLFORate, FilterLFORate)
    TW_NATIVE_UNIT_PARAMETER(23, isMonophonic, IsMonophonic)
    TW_NATIVE_UNIT_PARAMETER(24, isLegato, IsLegato)

    const Tables& waveformArray() const { return waveformArray_; }
    /// Stores the tables, then writes every point of every table into the unit's slot of the
    /// same position, in place (no new table is made: tables past the fourth are not sent, points
    /// beyond a slot's table are ignored by the unit; where a table is shorter the rest keep their
    /// values).
    void setWaveformArray(Tables waveformArray);

    /// The unit's reset: every note stops at once. Nothing without a unit.
    void reset();

    /// Hands the tables over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWMorphingOscillatorFilterSynth() = default;

private:
    Tables waveformArray_;
};
