#pragma once
// The physical-model generator kernels: the struck metal bar (sp_bar), the plucked string
// (sp_pluck) and the vocal tract (sp_vocwrapper). The bar and the string sound from
// construction and are struck or plucked by trigger, the vocal tract is stopped by every init
// and sounds after start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWMetalBarParameter : std::uint64_t {
    TWMetalBarParameterLeftBoundaryCondition,  ///< 1 clamped, 2 pivoting, 3 free; 1 … 3, 1
    TWMetalBarParameterRightBoundaryCondition, ///< 1 … 3, 1
    TWMetalBarParameterDecayDuration,          ///< 0 … 10 s, 3
    TWMetalBarParameterScanSpeed,              ///< 0 … 100 Hz, 0.25
    TWMetalBarParameterPosition,               ///< 0 … 1, 0.2
    TWMetalBarParameterStrikeVelocity,         ///< 0 … 1000, 500
    TWMetalBarParameterStrikeWidth,            ///< 0 … 1, 0.05
    TWMetalBarParameterRampDuration            ///< seconds
};

enum TWPluckedStringParameter : std::uint64_t {
    TWPluckedStringParameterFrequency,   ///< Hz, 110; not limited
    TWPluckedStringParameterAmplitude,   ///< 0.5; not limited
    TWPluckedStringParameterRampDuration ///< seconds
};

enum TWVocalTractParameter : std::uint64_t {
    TWVocalTractParameterFrequency,      ///< Hz, 160; not limited
    TWVocalTractParameterTonguePosition, ///< 0.5; not limited
    TWVocalTractParameterTongueDiameter, ///< 1; not limited
    TWVocalTractParameterTenseness,      ///< 0.6; not limited
    TWVocalTractParameterNasality,       ///< 0; not limited
    TWVocalTractParameterRampDuration    ///< seconds
};

/// sp_bar with stiffness 3 and high-frequency loss 0.0001; trigger strikes it.
class TWMetalBarDSP final : public TWModuleDSPBase {
public:
    TWMetalBarDSP();
    ~TWMetalBarDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    /// Raises the trigger flag: the module sees it for every frame of the next block.
    void trigger() override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// 1 from trigger until the end of the block in which the module saw it, else 0.
    float triggerFlag() const;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

/// sp_pluck made for 110 Hz (the string's length); trigger and triggerFrequencyAmplitude pluck.
class TWPluckedStringDSP final : public TWModuleDSPBase {
public:
    TWPluckedStringDSP();
    ~TWPluckedStringDSP() override;

    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void trigger() override;
    /// Sets frequency and amplitude at once (no ramp), then plucks.
    void triggerFrequencyAmplitude(float frequency, float amplitude) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    float triggerFlag() const;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

class TWVocalTractDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWVocalTractDSP)
};

TWDSPBase* createMetalBarDSP(int channelCount, double sampleRate);
TWDSPBase* createPluckedStringDSP(int channelCount, double sampleRate);
TWDSPBase* createVocalTractDSP(int channelCount, double sampleRate);
