#pragma once
// Frequency-modulation oscillator: one table serves a carrier at base frequency × carrier
// multiplier and a modulator at base frequency × modulating multiplier, whose output times the
// modulation index times its frequency deviates the carrier. The generator recipe
// (TWGeneratorNode.hpp) over createFMOscillatorDSP; the ramp duration is at address 5. Silent
// until start(), as TWOscillator.

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

struct TWFMOscillatorTraits {
    static constexpr std::uint32_t subType = platform::fourCC("fosc");
    static constexpr std::array<TWEffectParameter, 5> parameters{{
        {"baseFrequency", "Base Frequency (Hz)", 0.0, 20000.0, platform::ParameterUnit::Hertz, 440.0},
        {"carrierMultiplier", "Carrier Multiplier", 0.0, 1000.0, platform::ParameterUnit::Generic, 1.0},
        {"modulatingMultiplier", "Modulating Multiplier", 0.0, 1000.0, platform::ParameterUnit::Generic, 1.0},
        {"modulationIndex", "Modulation Index", 0.0, 1000.0, platform::ParameterUnit::Generic, 1.0},
        {"amplitude", "Amplitude", 0.0, 10.0, platform::ParameterUnit::Generic, 1.0},
    }};
    static constexpr TWTableHandOver tables = TWTableHandOver::one;
    static constexpr tw::EffectLogSite logSite{
        "TWFMOscillator.cpp", "init(waveform:baseFrequency:carrierMultiplier:modulatingMultiplier:modulationIndex:amplitude:)",
        121, 97};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

TW_GENERATOR_UNIT(TWFMOscillatorAudioUnit, TWFMOscillatorTraits)

class TWFMOscillator : public TWGeneratorNode<TWFMOscillator, TWFMOscillatorAudioUnit> {
public:
    /// The recipe's initializer with this table (kept for the node's life).
    static std::shared_ptr<TWFMOscillator> make(std::shared_ptr<TWTable> waveform,
                                                double baseFrequency = defaultBaseFrequency,
                                                double carrierMultiplier = defaultCarrierMultiplier,
                                                double modulatingMultiplier = defaultModulatingMultiplier,
                                                double modulationIndex = defaultModulationIndex,
                                                double amplitude = defaultAmplitude);
    /// A sine of 4096 points and the defaults.
    static std::shared_ptr<TWFMOscillator> make();

    /// The table given at construction.
    const std::shared_ptr<TWTable>& waveform() const { return tables_.front(); }

    TW_EFFECT_PARAMETER(0, baseFrequency, BaseFrequency)
    TW_EFFECT_PARAMETER(1, carrierMultiplier, CarrierMultiplier)
    TW_EFFECT_PARAMETER(2, modulatingMultiplier, ModulatingMultiplier)
    TW_EFFECT_PARAMETER(3, modulationIndex, ModulationIndex)
    TW_EFFECT_PARAMETER(4, amplitude, Amplitude)

private:
    TWFMOscillator() = default;
};
