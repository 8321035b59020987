#pragma once
// Morphing oscillator: four wave tables blended by a fractional index 0…3 (1.5: halfway between
// the second and the third). The generator recipe (TWGeneratorNode.hpp) over
// createMorphingOscillatorDSP, whose table position is 0…1: the node sends index ÷ 3 and keeps
// the index as set. The ramp duration is at address 5. Silent until start(), as TWOscillator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

struct TWMorphingOscillatorTraits {
    /// The tables the kernel morphs across.
    static constexpr std::size_t tableCount = 4;
    static constexpr std::uint64_t indexAddress = 2;

    static constexpr std::uint32_t subType = platform::fourCC("morf");
    static constexpr std::array<TWEffectParameter, 5> parameters{{
        {"frequency", "Frequency (in Hz)", 0.0, 22050.0, platform::ParameterUnit::Hertz, 440.0},
        {"amplitude", "Amplitude (typically a value between 0 and 1).", 0.0, 1.0, platform::ParameterUnit::Hertz, 0.5},
        {"index", "Index of the wavetable to use (fractional are okay).", 0.0, 3.0, platform::ParameterUnit::Hertz, 0.0},
        {"detuningOffset", "Frequency offset (Hz)", -1000.0, 1000.0, platform::ParameterUnit::Hertz, 0.0},
        {"detuningMultiplier", "Frequency detuning multiplier", 0.9, 1.11, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::four;
    static constexpr tw::EffectLogSite logSite{
        "TWMorphingOscillator.cpp",
        "init(waveformArray:frequency:amplitude:index:detuningOffset:detuningMultiplier:phase:)", 133, 103};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);

    /// The index goes to the kernel as a position 0…1 across the tables.
    static float sentValue(std::size_t address, double value) {
        const auto single = static_cast<float>(value);
        return address == indexAddress ? single / static_cast<float>(tableCount - 1) : single;
    }
};

TW_GENERATOR_UNIT(TWMorphingOscillatorAudioUnit, TWMorphingOscillatorTraits)

class TWMorphingOscillator : public TWGeneratorNode<TWMorphingOscillator, TWMorphingOscillatorAudioUnit> {
public:
    using Tables = std::vector<std::shared_ptr<TWTable>>;
    static constexpr double defaultPhase = 0.0;

    /// The recipe's initializer with these tables (kept for the node's life). Null, logged,
    /// unless there are exactly four tables. The phase is kept but not used: the kernel starts at
    /// phase 0.
    static std::shared_ptr<TWMorphingOscillator> make(Tables waveformArray, double frequency = defaultFrequency,
                                                      double amplitude = defaultAmplitude,
                                                      double index = defaultIndex,
                                                      double detuningOffset = defaultDetuningOffset,
                                                      double detuningMultiplier = defaultDetuningMultiplier,
                                                      double phase = defaultPhase);
    /// Triangle, square, sine and sawtooth of 4096 points each, and the defaults.
    static std::shared_ptr<TWMorphingOscillator> make();

    /// The tables given at construction.
    const Tables& waveformArray() const { return tables_; }
    double phase() const { return phase_; }

    TW_EFFECT_PARAMETER(0, frequency, Frequency)
    TW_EFFECT_PARAMETER(1, amplitude, Amplitude)
    TW_EFFECT_PARAMETER(2, index, Index)
    TW_EFFECT_PARAMETER(3, detuningOffset, DetuningOffset)
    TW_EFFECT_PARAMETER(4, detuningMultiplier, DetuningMultiplier)

private:
    TWMorphingOscillator() = default;

    double phase_ = defaultPhase;
};
