#pragma once
// The pulse-width oscillator kernel: one band-limited sp_blsquare. Stopped by every init, it
// sounds after start. The pulse width's ramp starts at 0 (silence) until the node sets a width.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWPWMOscillatorParameter : std::uint64_t {
    TWPWMOscillatorParameterFrequency,          ///< Hz, 440
    TWPWMOscillatorParameterAmplitude,          ///< 1
    TWPWMOscillatorParameterPulseWidth,         ///< 0 (the ramp's start; the module starts at 0.5)
    TWPWMOscillatorParameterDetuningOffset,     ///< Hz, 0
    TWPWMOscillatorParameterDetuningMultiplier, ///< 1
    TWPWMOscillatorParameterRampDuration        ///< seconds
};

/// Module frequency = frequency × detuningMultiplier + detuningOffset. No limits: NaN and
/// infinities are refused (the value in force stays), and a ramp value or frequency that is not
/// finite leaves the module's cell as it was.
class TWPWMOscillatorDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWPWMOscillatorDSP)
};

TWDSPBase* createPWMOscillatorDSP(int channelCount, double sampleRate);
