#pragma once
// The pulse-width oscillator kernel: one band-limited sp_blsquare. Stopped by every init, it
// sounds after start. The pulse width's ramp starts at 0 (silence) until the node sets a width.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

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
public:
    TWPWMOscillatorDSP();
    ~TWPWMOscillatorDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createPWMOscillatorDSP(int channelCount, double sampleRate);
