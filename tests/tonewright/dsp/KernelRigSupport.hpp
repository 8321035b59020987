#pragma once
// A kernel made by its factory over host buffers it renders in place, a table row of a parameter's
// default and limits, and the seeded noise and sines the filter and dynamics kernel tests feed it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "tests/support/RenderGuard.hpp"

namespace kernel_rig_support {

inline constexpr double kRigRate = 44100;

using Factory = TWDSPBase* (*)(int, double);

/// A parameter's default value and limits.
struct Spec {
    float defaultValue;
    float lower;
    float upper;
};

struct KernelCase {
    const char* name;
    Factory factory;
    std::vector<Spec> specs; // in address order
};

/// A kernel at kRigRate with `frames` frames of input and output on each channel.
struct Kernel {
    std::unique_ptr<TWDSPBase> dsp;
    kxtest::Channels in;
    kxtest::Channels out;
    Kernel(Factory factory, std::uint32_t channels, std::uint32_t frames)
        : dsp(factory(static_cast<int>(channels), kRigRate)), in(channels, frames), out(channels, frames) {
        dsp->setBuffers(&in.list, &out.list);
    }
    void fill(std::uint32_t channel, const std::vector<float>& samples) {
        std::copy(samples.begin(), samples.end(), in.samples[channel].begin());
    }
    void render(std::uint32_t frames, std::uint32_t offset = 0) {
        const kxtest::RenderThread rendering;
        dsp->process(frames, offset);
    }
};

/// Uniform noise in ±amplitude from a generator seeded with `seed`.
inline std::vector<float> noise(std::size_t frames, unsigned seed, float amplitude = 0.9f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// A sine of that frequency and amplitude at kRigRate, starting at phase 0.
inline std::vector<float> sine(double frequency, std::size_t frames, double amplitude) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / kRigRate));
    return v;
}

} // namespace kernel_rig_support
