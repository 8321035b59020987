/*
 * Generates a pulse wave whose frequency, amplitude and width follow ramps. Setters change only
 * the ramped parameters; the module sees them when the render callback calls feed, just before
 * each block is computed. init builds a new module and leaves the kernel stopped, and both deinit
 * and the destructor release it.
 */
#include "Tonewright/Native/Kernels/TWPWMOscillatorDSP.hpp"

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"

namespace {

constexpr std::size_t pwmParameterCount = 5;
// The trailing false means unlimited, so the two zeros before it are not a range. Rows follow the
// parameter enum: the third is the pulse width, starting at 0.
constexpr std::array<TWParameterSpec, pwmParameterCount> pwmSpecs{{
    {440, 0, 0, false},
    {1, 0, 0, false},
    {0, 0, 0, false},
    {0, 0, 0, false},
    {1, 0, 0, false},
}};

} // namespace

struct TWPWMOscillatorDSP::Data {
    sp_blsquare* square = nullptr;
    TWRampedParameters<pwmParameterCount> parameters{pwmSpecs};

    void destroyModule() {
        if (square != nullptr) sp_blsquare_destroy(&square);
    }
    void feed() const {
        // Finite parameters can still give an infinite frequency: 3e38 × 2 is past the largest
        // float, about 3.4e38. The module then keeps the frequency it had.
        tw::feedFinite(*square->freq, parameters.value(TWPWMOscillatorParameterFrequency) *
                                              parameters.value(TWPWMOscillatorParameterDetuningMultiplier) +
                                          parameters.value(TWPWMOscillatorParameterDetuningOffset));
        tw::feedFinite(*square->amp, parameters.value(TWPWMOscillatorParameterAmplitude));
        tw::feedFinite(*square->width, parameters.value(TWPWMOscillatorParameterPulseWidth));
    }
};

TWPWMOscillatorDSP::TWPWMOscillatorDSP() : data(std::make_unique<Data>()) {}

// Data has no destructor of its own, so the module must be released here before the unique_ptr
// frees Data.
TWPWMOscillatorDSP::~TWPWMOscillatorDSP() { data->destroyModule(); }

void TWPWMOscillatorDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWPWMOscillatorDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWPWMOscillatorDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    started.store(false, std::memory_order_relaxed);
    data->destroyModule();
    sp_blsquare_create(&data->square);
    // The cells are set directly here, not through feed. These values last until the first
    // rendered block, when feed replaces them with the ramp values.
    sp_blsquare_init(sp, data->square);
    *data->square->freq = 440;
    *data->square->amp = 1;
    *data->square->width = 0.5F;
}

void TWPWMOscillatorDSP::deinit() { data->destroyModule(); }

void TWPWMOscillatorDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.square == nullptr) return false;
        d.feed();
        sp_blsquare_compute_block(sp, d.square, nullptr, out, static_cast<int>(n));
        return true;
    });
}

TWDSPBase* createPWMOscillatorDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPWMOscillatorDSP>(channelCount, sampleRate);
}
