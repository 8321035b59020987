#pragma once
// The morphing oscillator kernel: one sp_oscmorph crossfading across four wave tables set from
// outside (setupIndividualWaveform for tables 0 … 3, then their entries). init binds the newest
// tables and reset builds the module over them; it renders silence unless all four are bound
// and of one size. Stopped by every init, it sounds after start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWMorphingOscillatorParameter : std::uint64_t {
    TWMorphingOscillatorParameterFrequency,          ///< 0 … 22050 Hz, 440
    TWMorphingOscillatorParameterAmplitude,          ///< 0 … 1, 0.5
    TWMorphingOscillatorParameterIndex,              ///< 0 … 1000, 0 (the module's position)
    TWMorphingOscillatorParameterDetuningOffset,     ///< −1000 … 1000 Hz, 0
    TWMorphingOscillatorParameterDetuningMultiplier, ///< 0.9 … 1.11, 1
    TWMorphingOscillatorParameterRampDuration        ///< seconds
};

/// Module frequency = frequency × detuningMultiplier + detuningOffset.
class TWMorphingOscillatorDSP final : public TWModuleDSPBase {
public:
    static constexpr std::uint32_t tableCount = 4;

    TWMorphingOscillatorDSP();
    ~TWMorphingOscillatorDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void reset() override;
    /// Tables beyond the fourth are ignored, as are indexes beyond a table.
    void setupIndividualWaveform(std::uint32_t waveform, std::uint32_t size) override;
    void setIndividualWaveformValue(std::uint32_t waveform, std::uint32_t index, float value) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createMorphingOscillatorDSP(int channelCount, double sampleRate);
