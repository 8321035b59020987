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

struct TWPWMOscillatorFilterSynthTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pwmb");
    /// The 19 constructor arguments in their order, then the pitch envelope.
    static constexpr std::size_t constructionRowCount = 19;
    static constexpr std::array<TWNativeUnitParameter, 24> parameters{{
        {"pulseWidth", 0.5, "setPulseWidth"},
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
        {"filterVelocity", 0, "setFilterVelocity"},
        {"filterLFODepth", 0, "setFilterLFODepth"},
        {"filterLFORate", 0, "setFilterLFORate"},
        {"pitchADSRSemitones", 0, "setPitchADSRSemitones"},
        {"pitchAttackDuration", 0.1, "setPitchAttackDuration"},
        {"pitchDecayDuration", 0.1, "setPitchDecayDuration"},
        {"pitchSustainLevel", 0, "setPitchSustainLevel"},
        {"pitchReleaseDuration", 0.1, "setPitchReleaseDuration"},
    }};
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

    /// Each property reads its stored value; a write sends a changed value to the unit (the
    /// named setter, or the tree parameter once the unit is set up), then stores it.
    TW_NATIVE_UNIT_PARAMETER(0, pulseWidth, PulseWidth)
    TW_NATIVE_UNIT_PARAMETER(1, attackDuration, AttackDuration)
    TW_NATIVE_UNIT_PARAMETER(2, decayDuration, DecayDuration)
    TW_NATIVE_UNIT_PARAMETER(3, sustainLevel, SustainLevel)
    TW_NATIVE_UNIT_PARAMETER(4, releaseDuration, ReleaseDuration)
    TW_NATIVE_UNIT_PARAMETER(19, pitchADSRSemitones, PitchADSRSemitones)
    TW_NATIVE_UNIT_PARAMETER(20, pitchAttackDuration, PitchAttackDuration)
    TW_NATIVE_UNIT_PARAMETER(21, pitchDecayDuration, PitchDecayDuration)
    TW_NATIVE_UNIT_PARAMETER(22, pitchSustainLevel, PitchSustainLevel)
    TW_NATIVE_UNIT_PARAMETER(23, pitchReleaseDuration, PitchReleaseDuration)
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
    TW_NATIVE_UNIT_PARAMETER(16, filterVelocity, FilterVelocity)
    TW_NATIVE_UNIT_PARAMETER(17, filterLFODepth, FilterLFODepth)
    TW_NATIVE_UNIT_PARAMETER(18, filterLFORate, FilterLFORate)

    /// Note numbers of 128 and above do nothing; the channel is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) override;

protected:
    TWPWMOscillatorFilterSynth() = default;
};
