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

#define TW_FM_OSCILLATOR_FILTER_SYNTH_ROWS(X)                                                                     \
    X(carrierMultiplier, CarrierMultiplier, 1.0) X(modulatingMultiplier, ModulatingMultiplier, 1.0)            \
    X(modulationIndex, ModulationIndex, 1.0) TW_FILTER_SYNTH_NODE_COMMON_ROWS(X)

struct TWFMOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("fmob");
    static constexpr std::array parameters{TW_FM_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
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
        TW_FM_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers the unit class, instantiates it onto the shared engine, hands it the table (when
    /// there is one) and sends the 19 values through its named setters. Without a unit (or its
    /// tree) it logs "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWFMOscillatorFilterSynth> make(std::shared_ptr<TWTable> waveform,
                                                           const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWFMOscillatorFilterSynth> make();

    TW_FM_OSCILLATOR_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ROW)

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
