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

/// In the initializer's argument order.
#define TW_MORPHING_OSCILLATOR_FILTER_SYNTH_ROWS(X)                                                                    \
    X(index, Index, 0) TW_FILTER_SYNTH_NODE_ENVELOPE_ROWS(X) X(filterKeyTracking, FilterKeyTracking, 0)                \
        TW_FILTER_SYNTH_NODE_LFO_ROWS(X) X(pitchAttackDuration, PitchAttackDuration, 0.001)                            \
            X(pitchDecayDuration, PitchDecayDuration, 0.001) X(pitchSustainLevel, PitchSustainLevel, 0)                \
                X(pitchReleaseDuration, PitchReleaseDuration, 0.01) X(pitchADSRSemitones, PitchADSRSemitones, 0)       \
                    X(isMonophonic, IsMonophonic, 0) X(isLegato, IsLegato, 0)

struct TWMorphingOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("morb");
    static constexpr std::array parameters{TW_MORPHING_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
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
        TW_MORPHING_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers the unit class, instantiates it onto the shared engine, hands it the tables
    /// (table i to slot i; tables past the fourth are not sent) and sends the 25 values through
    /// its named setters. Without a unit (or its tree) it logs "Parameter Tree Failed" and is
    /// returned all the same.
    static std::shared_ptr<TWMorphingOscillatorFilterSynth> make(Tables waveformArray, const Arguments& arguments);
    /// Four 4096-point tables (triangle, square, sine, sawtooth) and the defaults.
    static std::shared_ptr<TWMorphingOscillatorFilterSynth> make();
    static Tables defaultWaveformArray();

    TW_MORPHING_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ROW)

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
