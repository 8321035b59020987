#pragma once
// The dripping-water generator kernel: one sp_drip (decay time 0.9 s) whose sample goes to every
// output channel, seven clamped and ramped parameters and the ramp duration at address 7. The
// input is never read; a stopped kernel writes silence.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWDripParameter : std::uint64_t {
    TWDripParameterIntensity,               ///< 0 … 100, 10
    TWDripParameterDampingFactor,           ///< 0 … 2, 0.2
    TWDripParameterEnergyReturn,            ///< 0 … 100, 0
    TWDripParameterMainResonantFrequency,   ///< 0 … 22000 Hz, 450
    TWDripParameterFirstResonantFrequency,  ///< 0 … 22000 Hz, 600
    TWDripParameterSecondResonantFrequency, ///< 0 … 22000 Hz, 750
    TWDripParameterAmplitude,               ///< 0 … 1, 0.3
    TWDripParameterRampDuration             ///< seconds
};

class TWDripDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWDripDSP)

public:
    /// The next frame rendered while started restarts the drip (one trigger sample).
    void trigger() override;
};

TWDSPBase* createDripDSP(int channelCount, double sampleRate);
