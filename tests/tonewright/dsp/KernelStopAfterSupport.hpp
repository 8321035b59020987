#pragma once
// The tanh distortion over two channels of noise, rendered a host cycle at a time through
// processWithEvents (which counts a stopAfter down), for the stopAfter tests.

#include <cstdint>

#include "KernelRigSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWEffectDSP.hpp"

namespace kernel_stop_after_support {

using kernel_rig_support::Kernel;
using kernel_rig_support::kRigRate;

constexpr std::uint32_t kCycle = 128;

/// One host cycle through processWithEvents, which counts the frames down.
inline void renderCycle(Kernel& k, double& sampleTime) {
    platform::AudioTimeStamp stamp{};
    stamp.sampleTime = sampleTime;
    const kxtest::RenderThread rendering;
    k.dsp->processWithEvents(&stamp, kCycle, nullptr);
    sampleTime += kCycle;
}

inline bool passesInput(const Kernel& k) {
    return k.out.samples[0] == k.in.samples[0] && k.out.samples[1] == k.in.samples[1];
}

/// The tanh distortion over two channels of noise.
struct Distortion : Kernel {
    Distortion() : Kernel(createTanhDistortionDSP, 2, kCycle) {
        fill(0, kernel_rig_support::noise(kCycle, 1));
        fill(1, kernel_rig_support::noise(kCycle, 2));
    }
};

} // namespace kernel_stop_after_support
