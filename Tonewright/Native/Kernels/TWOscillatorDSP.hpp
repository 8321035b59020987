#pragma once
// The table oscillator kernels: sp_osc and the FM pair sp_fosc over a wave table set from outside
// (setupWaveform, then setWaveformValue for each entry; the modules take it up at the next init).
// Both are stopped by every init and sound after start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWOscillatorParameter : std::uint64_t {
    TWOscillatorParameterFrequency,          ///< 0 … 20000 Hz, 440
    TWOscillatorParameterAmplitude,          ///< 0 … 10, 1
    TWOscillatorParameterDetuningOffset,     ///< −1000 … 1000 Hz, 0
    TWOscillatorParameterDetuningMultiplier, ///< 0.9 … 1.11, 1
    TWOscillatorParameterRampDuration        ///< seconds
};

enum TWFMOscillatorParameter : std::uint64_t {
    TWFMOscillatorParameterBaseFrequency,        ///< 0 … 20000 Hz, 440
    TWFMOscillatorParameterCarrierMultiplier,    ///< 0 … 1000, 1
    TWFMOscillatorParameterModulatingMultiplier, ///< 0 … 1000, 1
    TWFMOscillatorParameterModulationIndex,      ///< 0 … 1000, 1
    TWFMOscillatorParameterAmplitude,            ///< 0 … 10, 1
    TWFMOscillatorParameterRampDuration          ///< seconds
};

/// Module frequency = frequency × detuningMultiplier + detuningOffset.
class TWOscillatorDSP final : public TWWaveTableDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWOscillatorDSP)
};

class TWFMOscillatorDSP final : public TWWaveTableDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWFMOscillatorDSP)
};

TWDSPBase* createOscillatorDSP(int channelCount, double sampleRate);
TWDSPBase* createFMOscillatorDSP(int channelCount, double sampleRate);
