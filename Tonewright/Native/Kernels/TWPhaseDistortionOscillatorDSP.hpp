#pragma once
// The phase-distortion oscillator kernel: a phase ramp (sp_phasor) bent by sp_pdhalf reads a wave
// table set from outside (sp_tabread, normalised index); the table value times the amplitude is
// the sample. No parameter is limited. Stopped by every init; sounds after start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWPhaseDistortionOscillatorParameter : std::uint64_t {
    TWPhaseDistortionOscillatorParameterFrequency,          ///< Hz, 440
    TWPhaseDistortionOscillatorParameterAmplitude,          ///< 1
    TWPhaseDistortionOscillatorParameterPhaseDistortion,    ///< warp amount, 0
    TWPhaseDistortionOscillatorParameterDetuningOffset,     ///< Hz, 0
    TWPhaseDistortionOscillatorParameterDetuningMultiplier, ///< 1
    TWPhaseDistortionOscillatorParameterRampDuration        ///< seconds
};

/// Phasor frequency = frequency × detuningMultiplier + detuningOffset.
class TWPhaseDistortionOscillatorDSP final : public TWWaveTableDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWPhaseDistortionOscillatorDSP)
};

TWDSPBase* createPhaseDistortionOscillatorDSP(int channelCount, double sampleRate);
