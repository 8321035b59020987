#pragma once
// The noise kernels: white (sp_noise), pink (sp_pinknoise) and brownian (sp_brown), each with an
// amplitude 0 … 1 at address 0 and the ramp duration at address 1. They sound from construction,
// without start.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWNoiseParameter : std::uint64_t {
    TWNoiseParameterAmplitude,   ///< 0 … 1, 1
    TWNoiseParameterRampDuration ///< seconds
};

class TWWhiteNoiseDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWWhiteNoiseDSP)
};

class TWPinkNoiseDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWPinkNoiseDSP)
};

/// The module has no amplitude: its sample times the amplitude is written.
class TWBrownianNoiseDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWBrownianNoiseDSP)
};

TWDSPBase* createWhiteNoiseDSP(int channelCount, double sampleRate);
TWDSPBase* createPinkNoiseDSP(int channelCount, double sampleRate);
TWDSPBase* createBrownianNoiseDSP(int channelCount, double sampleRate);
