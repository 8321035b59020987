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

#define TW_PHASE_DISTORTION_FILTER_SYNTH_ROWS(X) \
    X(phaseDistortion, PhaseDistortion, 0) TW_FILTER_SYNTH_NODE_COMMON_ROWS(X)

struct TWPhaseDistortionOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("phdb");
    static constexpr std::array parameters{TW_PHASE_DISTORTION_FILTER_SYNTH_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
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
        TW_PHASE_DISTORTION_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers the unit class, instantiates it onto the shared engine, hands it the table (when
    /// there is one) and sends the 17 values through its named setters. Without a unit (or its
    /// tree) it logs "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth> make(std::shared_ptr<TWTable> waveform,
                                                                        const Arguments& arguments);
    /// A 4096-point sine table and the defaults.
    static std::shared_ptr<TWPhaseDistortionOscillatorFilterSynth> make();

    TW_PHASE_DISTORTION_FILTER_SYNTH_ROWS(TW_POLYSYNTH_ROW)

    /// Hands the table over; called by the instantiation completion.
    void unitInstantiated();

protected:
    TWPhaseDistortionOscillatorFilterSynth() = default;

private:
    std::shared_ptr<TWTable> waveform_;
};
