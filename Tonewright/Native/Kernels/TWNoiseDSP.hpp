#pragma once
// The noise kernels: white (sp_noise), pink (sp_pinknoise) and brownian (sp_brown), each with an
// amplitude 0 … 1 at address 0 and the ramp duration at address 1. They sound from construction,
// without start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWNoiseParameter : std::uint64_t {
    TWNoiseParameterAmplitude,   ///< 0 … 1, 1
    TWNoiseParameterRampDuration ///< seconds
};

class TWWhiteNoiseDSP final : public TWModuleDSPBase {
public:
    TWWhiteNoiseDSP();
    ~TWWhiteNoiseDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

class TWPinkNoiseDSP final : public TWModuleDSPBase {
public:
    TWPinkNoiseDSP();
    ~TWPinkNoiseDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

/// The module has no amplitude: its sample times the amplitude is written.
class TWBrownianNoiseDSP final : public TWModuleDSPBase {
public:
    TWBrownianNoiseDSP();
    ~TWBrownianNoiseDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createWhiteNoiseDSP(int channelCount, double sampleRate);
TWDSPBase* createPinkNoiseDSP(int channelCount, double sampleRate);
TWDSPBase* createBrownianNoiseDSP(int channelCount, double sampleRate);
