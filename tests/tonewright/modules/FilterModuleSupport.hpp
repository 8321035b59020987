#pragma once
// Shared helpers of the filter, dynamics and distortion module tests: a context at a chosen sample
// rate, an owning wrapper per single-input module, and offline renders measured in decibels.

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "tests/support/Spectrum.hpp"

// Kept apart from kxtest: other test files of this executable have helpers of their own.
namespace fxtest {

using moduletest::kModuleRate;
using moduletest::SpContext;

inline std::vector<float> sine(double frequency, std::size_t frames, double amplitude = 1.0,
                               double rate = kModuleRate) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
    return v;
}

inline std::vector<float> whiteNoise(std::size_t frames, unsigned seed, float amplitude = 0.9f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

/// Runs `module(x)` over every input sample.
template <class Module>
std::vector<float> render(Module& module, const std::vector<float>& input) {
    std::vector<float> out(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) out[i] = module(input[i]);
    return out;
}

/// Gain in dB at `frequency` of a fresh module from `make()`: a one-second sine of amplitude
/// `amplitude`, measured over its second half.
template <class Make>
double responseDb(Make make, double frequency, double amplitude = 0.5, double rate = kModuleRate) {
    auto module = make();
    const std::size_t frames = std::size_t(rate);
    const auto out = render(*module, sine(frequency, frames, amplitude, rate));
    return kxtest::decibels(kxtest::toneAmplitude(out, rate, frequency, frames / 2), amplitude);
}

/// A factory of fresh wrappers `W` whose module record `setup` adjusts, for responseDb.
template <class W, class Setup>
auto maker(Setup setup) {
    return [setup] {
        auto m = std::make_unique<W>();
        setup(*m->p);
        return m;
    };
}

} // namespace fxtest

// An owning wrapper `Wrapper` of the module `m` (create and init on construction at a rate,
// destroy on destruction); `wrapper(x)` computes one sample.
#define FX_SP_MODULE(Wrapper, m)                                                                   \
    struct Wrapper {                                                                               \
        fxtest::SpContext ctx;                                                                     \
        m* p = nullptr;                                                                            \
        explicit Wrapper(int rate = fxtest::kModuleRate) : ctx(rate) {                             \
            m##_create(&p);                                                                        \
            m##_init(ctx.get(), p);                                                                   \
        }                                                                                          \
        ~Wrapper() { m##_destroy(&p); }                                                            \
        Wrapper(const Wrapper&) = delete;                                                          \
        Wrapper& operator=(const Wrapper&) = delete;                                               \
        float operator()(float x) {                                                                \
            float y = 0;                                                                           \
            m##_compute(ctx.get(), p, &x, &y);                                                        \
            return y;                                                                              \
        }                                                                                          \
        m* operator->() { return p; }                                                              \
    }
