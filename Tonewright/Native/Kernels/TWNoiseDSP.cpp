/*
 * Renders white, pink and brownian noise through one template that joins a module's create,
 * destroy, init and block functions with an amplitude ramp. make builds the module and process
 * renders from it, returning false from the callback while there is none. White and brownian noise
 * are computed a sample at a time through computeEach, pink noise by its own block function.
 */
#include "Tonewright/Native/Kernels/TWNoiseDSP.hpp"

#include "Tonewright/Native/Base/TWGeneratorKernel.hpp"
#include "Tonewright/Native/DSP/sp_noise.h"

namespace {

constexpr std::size_t noiseParameterCount = 1;
constexpr std::array<TWParameterSpec, noiseParameterCount> noiseSpecs{{{1, 0, 1}}};

/// n samples of a module without a block function, one compute each.
template <typename Module, int (*Compute)(sp_data*, Module*, float*, float*)>
int computeEach(sp_data* sp, Module* module, const float*, float* out, int n) {
    for (int i = 0; i < n; ++i) {
        // Compute wants an input pointer even from a noise source, so it is given a zero that is
        // fresh for each sample.
        float in = 0;
        Compute(sp, module, &in, out + i);
    }
    return 1;
}

/// One noise module and its amplitude ramp; Scaled: the kernel applies the amplitude itself.
template <typename Module, int (*Create)(Module**), int (*Destroy)(Module**), int (*Init)(sp_data*, Module*),
          int (*Block)(sp_data*, Module*, const float*, float*, int), bool Scaled>
struct NoiseKernelData {
    Module* module = nullptr;
    TWRampedParameters<noiseParameterCount> parameters{noiseSpecs};

    ~NoiseKernelData() { destroyModule(); }
    void destroyModule() {
        if (module != nullptr) Destroy(&module);
    }
    // Can be called again: the old module is destroyed first, while the parameters live outside it
    // and keep their values.
    void make(sp_data* sp) {
        destroyModule();
        Create(&module);
        Init(sp, module);
        // A discarded constexpr branch in a template is not instantiated, so a module type without
        // an amp member still compiles when Scaled is true.
        if constexpr (!Scaled) module->amp = parameters.value(TWNoiseParameterAmplitude);
    }
    void process(TWDSPBase& kernel, sp_data* sp, std::uint32_t frameCount, std::uint32_t bufferOffset) {
        tw::renderGenerator(kernel, parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
            if (module == nullptr) return false;
            // Read once per callback, so the amplitude is constant over these n samples.
            const float amplitude = parameters.value(TWNoiseParameterAmplitude);
            if constexpr (!Scaled) module->amp = amplitude;
            Block(sp, module, nullptr, out, static_cast<int>(n));
            if constexpr (Scaled) {
                // A sample of 0.5 at amplitude 0.4 is written as 0.2.
                for (std::uint32_t i = 0; i < n; ++i) out[i] *= amplitude;
            }
            return true;
        });
    }
};

} // namespace

struct TWWhiteNoiseDSP::Data : NoiseKernelData<sp_noise, sp_noise_create, sp_noise_destroy, sp_noise_init,
                                               computeEach<sp_noise, sp_noise_compute>, false> {};
struct TWPinkNoiseDSP::Data : NoiseKernelData<sp_pinknoise, sp_pinknoise_create, sp_pinknoise_destroy,
                                              sp_pinknoise_init, sp_pinknoise_compute_block, false> {};
// Scaled is true here, which moves the amplitude from the module to the loop after the block.
struct TWBrownianNoiseDSP::Data : NoiseKernelData<sp_brown, sp_brown_create, sp_brown_destroy, sp_brown_init,
                                                  computeEach<sp_brown, sp_brown_compute>, true> {};

TW_DATA_KERNEL(TWWhiteNoiseDSP, createWhiteNoiseDSP)
TW_DATA_KERNEL(TWPinkNoiseDSP, createPinkNoiseDSP)
TW_DATA_KERNEL(TWBrownianNoiseDSP, createBrownianNoiseDSP)

