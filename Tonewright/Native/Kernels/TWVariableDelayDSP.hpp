#pragma once
// The variable delay kernel: one sp_vdelay of 10 s per channel, delay time and feedback clamped
// and ramped, the ramp duration at address 2. A stopped kernel copies its input.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWVariableDelayParameter : std::uint64_t {
    TWVariableDelayParameterTime,        ///< 0 … 10 s, 0
    TWVariableDelayParameterFeedback,    ///< 0 … 1, 0
    TWVariableDelayParameterRampDuration ///< seconds
};

class TWVariableDelayDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWVariableDelayDSP)

public:
    /// Empties every delay line before the next frame is rendered.
    void clear() override;

    static constexpr float maximumDelayTime = 10;
};

TWDSPBase* createVariableDelayDSP(int channelCount, double sampleRate);
