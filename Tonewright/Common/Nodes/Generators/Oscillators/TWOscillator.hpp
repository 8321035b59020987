#pragma once
// Single-voice wave-table oscillator: one table played at a frequency and an amplitude, with a
// detuning offset (Hz) and multiplier. The generator recipe (TWGeneratorNode.hpp) over
// createOscillatorDSP; the ramp duration is at address 4. Silent until start(), and again after
// the engine allocates the unit: start it once the engine runs.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

struct TWOscillatorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("oscl");
    static constexpr std::array<TWEffectParameter, 4> parameters{{
        {"frequency", "Frequency (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 440.0},
        {"amplitude", "Amplitude", 0.0, 10.0, platform::ParameterUnit::Generic, 1.0},
        {"detuningOffset", "Frequency offset (Hz)", -1000.0, 1000.0, platform::ParameterUnit::Hertz, 0.0},
        {"detuningMultiplier", "Frequency detuning multiplier", 0.9, 1.11, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::one;
    static constexpr tw::EffectLogSite logSite{"TWOscillator.cpp", "init(waveform:frequency:amplitude:detuningOffset:detuningMultiplier:)", 104, 84};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWOscillatorAudioUnit, TWOscillatorTraits)

class TWOscillator : public TWGeneratorNode<TWOscillator, TWOscillatorAudioUnit> {
public:
    /// The recipe's initializer with this table (kept for the node's life).
    static std::shared_ptr<TWOscillator> make(std::shared_ptr<TWTable> waveform, double frequency = defaultFrequency,
                                              double amplitude = defaultAmplitude,
                                              double detuningOffset = defaultDetuningOffset,
                                              double detuningMultiplier = defaultDetuningMultiplier);
    /// A sine of 4096 points and the defaults.
    static std::shared_ptr<TWOscillator> make();

    /// The table given at construction.
    const std::shared_ptr<TWTable>& waveform() const { return tables_.front(); }

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, amplitude, Amplitude)
    TW_EFFECT_PARAMETER(2, detuningOffset, DetuningOffset)
    TW_EFFECT_PARAMETER(3, detuningMultiplier, DetuningMultiplier)

private:
    TWOscillator() = default;
};
