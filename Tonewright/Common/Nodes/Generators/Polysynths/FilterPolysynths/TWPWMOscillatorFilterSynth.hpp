#pragma once
// The polyphonic pulse-width filter synth as a node of the filter-synth family
// (TWFilterSynthNode.hpp): it registers and instantiates its audio unit in-process, keeps a
// 64-bit copy of every synthesis setting and forwards changed values to the unit, and starts and
// stops notes.
//
// The unit never reports itself set up, so every changed property goes through the unit's named
// setter and is heard from the next render segment, without a ramp. A value equal to the stored
// one is not sent. The five pitch-envelope properties are no constructor arguments: the node
// keeps its own values for them (0, 0.1, 0.1, 0, 0.1) and neither looks their parameters up nor
// sends them until they are written.
//
// Threads: construction and property writes on the main thread, but for the pitch bend, which
// may also be written from the MIDI or render thread (the stored values are atomics); play and
// stop from any thread (the unit hands the notes to the render thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWFilterSynthNode.hpp"

class TWPWMOscillatorFilterSynthAudioUnit;

/// The 19 constructor arguments in their order.
#define TW_PWM_OSCILLATOR_FILTER_SYNTH_CONSTRUCTION_ROWS(X)                                                            \
    X(pulseWidth, PulseWidth, 0.5) TW_FILTER_SYNTH_NODE_ENVELOPE_ROWS(X) X(filterKeyTracking, FilterKeyTracking, 0)   \
        X(filterVelocity, FilterVelocity, 0) TW_FILTER_SYNTH_NODE_LFO_ROWS(X)
/// The pitch envelope, kept by the node until written.
#define TW_PWM_OSCILLATOR_FILTER_SYNTH_PITCH_ROWS(X)                                                                   \
    X(pitchADSRSemitones, PitchADSRSemitones, 0) X(pitchAttackDuration, PitchAttackDuration, 0.1)                      \
        X(pitchDecayDuration, PitchDecayDuration, 0.1) X(pitchSustainLevel, PitchSustainLevel, 0)                      \
            X(pitchReleaseDuration, PitchReleaseDuration, 0.1)

struct TWPWMOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pwmb");
    static constexpr std::size_t constructionRowCount =
        std::array{TW_PWM_OSCILLATOR_FILTER_SYNTH_CONSTRUCTION_ROWS(TW_POLYSYNTH_TRAITS_ROW)}.size();
    /// The constructor arguments, then the pitch envelope.
    static constexpr std::array parameters{TW_PWM_OSCILLATOR_FILTER_SYNTH_CONSTRUCTION_ROWS(TW_POLYSYNTH_TRAITS_ROW)
                                               TW_PWM_OSCILLATOR_FILTER_SYNTH_PITCH_ROWS(TW_POLYSYNTH_TRAITS_ROW)};
    static constexpr tw::EffectLogSite logSite{
        "TWPWMOscillatorFilterSynth.cpp",
        "init(pulseWidth:attackDuration:decayDuration:sustainLevel:releaseDuration:pitchBend:vibratoDepth:vibratoRate:"
        "filterCutoffFrequency:filterResonance:filterAttackDuration:filterDecayDuration:filterSustainLevel:"
        "filterReleaseDuration:filterEnvelopeStrength:filterKeyTracking:filterVelocity:filterLFODepth:filterLFORate:)",
        0, 0};
    static void send(TWPWMOscillatorFilterSynthAudioUnit& unit, std::size_t index, float value);
};

class TWPWMOscillatorFilterSynth
    : public TWFilterSynthNode<TWPWMOscillatorFilterSynth, TWPWMOscillatorFilterSynthAudioUnit,
                               TWPWMOscillatorFilterSynthTraits> {
public:
    /// The 19 constructor arguments, in order; the defaults are the values make() uses.
    struct Arguments {
        TW_PWM_OSCILLATOR_FILTER_SYNTH_CONSTRUCTION_ROWS(TW_POLYSYNTH_ARGUMENT)
    };

    /// Registers the unit class, instantiates it onto the shared engine and sends the 19
    /// arguments through its named setters. Without a unit (or its tree) it logs
    /// "Parameter Tree Failed" and is returned all the same.
    static std::shared_ptr<TWPWMOscillatorFilterSynth> make(const Arguments& arguments);
    static std::shared_ptr<TWPWMOscillatorFilterSynth> make() { return make(Arguments{}); }

    /// Each property reads its stored value; a write sends a changed value to the unit (the
    /// named setter, or the tree parameter once the unit is set up), then stores it.
    TW_PWM_OSCILLATOR_FILTER_SYNTH_CONSTRUCTION_ROWS(TW_POLYSYNTH_ROW)
    TW_PWM_OSCILLATOR_FILTER_SYNTH_PITCH_ROWS(TW_POLYSYNTH_ROW)

    /// Note numbers of 128 and above do nothing; the channel is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;

protected:
    TWPWMOscillatorFilterSynth() = default;
};
