#pragma once
// Phase-distortion oscillator: one wave table read through a phase bent by an amount −1…1
// (0: undistorted). The generator recipe (TWGeneratorNode.hpp) over
// createPhaseDistortionOscillatorDSP; the ramp duration is at address 5. Silent until start(), as
// TWOscillator.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

struct TWPhaseDistortionOscillatorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("phdo");
    static constexpr std::array<TWEffectParameter, 5> parameters{{
        {"frequency", "Frequency (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 440.0},
        {"amplitude", "Amplitude", 0.0, 10.0, platform::ParameterUnit::Generic, 1.0},
        {"phaseDistortion", "Amount of distortion, within the range [-1, 1]. 0 is no distortion.", -1.0, 1.0,
         platform::ParameterUnit::Generic, 0.0},
        {"detuningOffset", "Frequency offset (Hz)", -1000.0, 1000.0, platform::ParameterUnit::Hertz, 0.0},
        {"detuningMultiplier", "Frequency detuning multiplier", 0.9, 1.11, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::one;
    static constexpr tw::EffectLogSite logSite{
        "TWPhaseDistortionOscillator.cpp",
        "init(waveform:frequency:amplitude:phaseDistortion:detuningOffset:detuningMultiplier:)", 118, 93};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWPhaseDistortionOscillatorAudioUnit, TWPhaseDistortionOscillatorTraits)

class TWPhaseDistortionOscillator
    : public TWGeneratorNode<TWPhaseDistortionOscillator, TWPhaseDistortionOscillatorAudioUnit> {
public:
    /// The recipe's initializer with this table (kept for the node's life).
    static std::shared_ptr<TWPhaseDistortionOscillator> make(std::shared_ptr<TWTable> waveform,
                                                             double frequency = defaultFrequency,
                                                             double amplitude = defaultAmplitude,
                                                             double phaseDistortion = defaultPhaseDistortion,
                                                             double detuningOffset = defaultDetuningOffset,
                                                             double detuningMultiplier = defaultDetuningMultiplier);
    /// A sine of 4096 points and the defaults.
    static std::shared_ptr<TWPhaseDistortionOscillator> make();

    /// The table given at construction.
    const std::shared_ptr<TWTable>& waveform() const { return tables_.front(); }

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, amplitude, Amplitude)
    TW_EFFECT_PARAMETER(2, phaseDistortion, PhaseDistortion)
    TW_EFFECT_PARAMETER(3, detuningOffset, DetuningOffset)
    TW_EFFECT_PARAMETER(4, detuningMultiplier, DetuningMultiplier)

private:
    TWPhaseDistortionOscillator() = default;
};
