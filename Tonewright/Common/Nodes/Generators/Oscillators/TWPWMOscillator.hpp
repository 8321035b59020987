/*
 * Declares the pulse oscillator in three layers: a traits struct, an audio unit generated from it,
 * and the node class over that unit. Row order in the traits' parameter table ties them together,
 * since the accessors and the value list in make both follow it.
 */
#pragma once
// Band-limited pulse oscillator with a variable pulse width (a fraction of the period; 0.5 is a
// square), no table. The generator recipe (TWGeneratorNode.hpp) over createPWMOscillatorDSP; the
// ramp duration is at address 5. Silent until start(), as TWOscillator.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

struct TWPWMOscillatorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("pwmo");
    // Each row holds identifier, label, minimum, maximum, unit and default. The row number is the
    // address: pulseWidth is row 2, runs from 0.0 to 1.0 and starts at 0.5. Inserting a row shifts
    // the later ones, so the accessor numbers and make's list must change with it.
    static constexpr std::array<TWEffectParameter, 5> parameters{{
        {"frequency", "Frequency (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 440.0},
        {"amplitude", "Amplitude", 0.0, 10.0, platform::ParameterUnit::Hertz, 1.0},
        {"pulseWidth", "Pulse Width", 0.0, 1.0, platform::ParameterUnit::Generic, 0.5},
        {"detuningOffset", "Frequency offset (Hz)", -1000.0, 1000.0, platform::ParameterUnit::Hertz, 0.0},
        {"detuningMultiplier", "Frequency detuning multiplier", 0.9, 1.11, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::none;
    static constexpr tw::EffectLogSite logSite{
        "TWPWMOscillator.cpp", "init(frequency:amplitude:pulseWidth:detuningOffset:detuningMultiplier:)", 112, 88};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWPWMOscillatorAudioUnit, TWPWMOscillatorTraits)

class TWPWMOscillator : public TWGeneratorNode<TWPWMOscillator, TWPWMOscillatorAudioUnit> {
public:
    /// The recipe's initializer.
    static std::shared_ptr<TWPWMOscillator> make(double frequency = defaultFrequency,
                                                 double amplitude = defaultAmplitude,
                                                 double pulseWidth = defaultPulseWidth,
                                                 double detuningOffset = defaultDetuningOffset,
                                                 double detuningMultiplier = defaultDetuningMultiplier);

    // The first argument must equal the parameter's row in the traits' table.
    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, amplitude, Amplitude)
    TW_EFFECT_PARAMETER(2, pulseWidth, PulseWidth)
    TW_EFFECT_PARAMETER(3, detuningOffset, DetuningOffset)
    TW_EFFECT_PARAMETER(4, detuningMultiplier, DetuningMultiplier)

private:
    // Private, so outside code gets a node only through make, already held by a shared_ptr.
    TWPWMOscillator() = default;
};
