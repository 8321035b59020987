#pragma once
// The phase-distortion oscillator kernel: a phase ramp (sp_phasor) bent by sp_pdhalf reads a wave
// table set from outside (sp_tabread, normalised index); the table value times the amplitude is
// the sample. No parameter is limited. Stopped by every init; sounds after start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWPhaseDistortionOscillatorParameter : std::uint64_t {
    TWPhaseDistortionOscillatorParameterFrequency,          ///< Hz, 440
    TWPhaseDistortionOscillatorParameterAmplitude,          ///< 1
    TWPhaseDistortionOscillatorParameterPhaseDistortion,    ///< warp amount, 0
    TWPhaseDistortionOscillatorParameterDetuningOffset,     ///< Hz, 0
    TWPhaseDistortionOscillatorParameterDetuningMultiplier, ///< 1
    TWPhaseDistortionOscillatorParameterRampDuration        ///< seconds
};

/// Phasor frequency = frequency × detuningMultiplier + detuningOffset.
class TWPhaseDistortionOscillatorDSP final : public TWModuleDSPBase {
public:
    TWPhaseDistortionOscillatorDSP();
    ~TWPhaseDistortionOscillatorDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void setupWaveform(std::uint32_t size) override;
    void setWaveformValue(std::uint32_t index, float value) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createPhaseDistortionOscillatorDSP(int channelCount, double sampleRate);
