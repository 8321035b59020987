#pragma once
// The polyphonic table-oscillator filter synth as a node of the filter-synth family (TWFilterSynthNode.hpp):
// every note plays one wave table through the family's filter, envelopes, vibrato and filter LFO.
//
// The node hands its table to the unit once, when the unit is instantiated. A changed property
// goes through the unit's named setter until the unit is set up (once its render resources are allocated or reset() has
// reset its kernel), through its tree parameter afterwards; an equal value is not sent. The unit's key-tracking,
// filter-velocity, pitch-envelope, monophonic and legato values are never sent.
//
// Threads: construction and property writes on the main thread; play and stop from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNode.hpp"

class TWTable;
class TWOscillatorFilterSynthAudioUnit;

#define TW_OSCILLATOR_FILTER_SYNTH_ROWS(X) TW_FILTER_SYNTH_NODE_COMMON_ROWS(X)

struct TWOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("oscb");
    static constexpr std::array parameters{TW_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{
        "TWOscillatorFilterSynth.cpp",
        "init(waveform:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:"
        "vibratoRate:filterCutoffFrequency:filterResonance:filterAttackDuration:filterDecayDuration:"
        "filterSustainLevel:filterReleaseDuration:filterEnvelopeStrength:filterLFODepth:filterLFORate:)",
        0, 0};
    static void send(TWOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value);
};

class TWOscillatorFilterSynth : public TWFilterSynthNode<TWOscillatorFilterSynth, TWOscillatorFilterSynthAudioUnit,
                                                         TWOscillatorFilterSynthTraits> {
public:
    /// The 16 constructor values after the table, in order; the defaults are those of make().
    struct Arguments {
        TW_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers the unit class, instantiates it onto the shared engine, hands it the table (when
    /// there is one) and sends the 16 values through its named setters. Without a unit (or its
    /// tree) it logs "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWOscillatorFilterSynth> make(std::shared_ptr<TWTable> waveform, const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWOscillatorFilterSynth> make();

    TW_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ROW)

    const std::shared_ptr<TWTable>& waveform() const { return waveform_; }
    /// A table's points are written into the unit's table in place (no new table is made: points
    /// beyond it are ignored, and where the new table is shorter the rest keep their values); then
    /// the value is stored. An empty value is only stored.
    void setWaveform(std::shared_ptr<TWTable> waveform);

    /// The unit's reset: every note stops at once and the unit is set up. Nothing without a unit.
    void reset();

    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWOscillatorFilterSynth() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};
