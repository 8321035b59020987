/*
 * Renders two wave-table generators, a plain detunable oscillator and an FM pair, built on the
 * same pattern. Data keeps each module beside its ramped parameters; process gives renderGenerator
 * a callback that copies the current ramp values into the module with feed and then lets the
 * module fill the output. init has to come first, since it creates the module and gives it the
 * wave table; without both, the callback declines to render.
 */
#include "Tonewright/Native/Kernels/TWOscillatorDSP.hpp"

#include "Tonewright/Native/Base/TWGeneratorKernel.hpp"
#include "Tonewright/Native/DSP/sp_osc.h"

namespace {

constexpr std::size_t oscillatorParameterCount = 4;
// Each row is start value, lowest, highest. Rows follow the order of TWOscillatorParameter, whose
// enumerators index them; the ramp duration comes after the last row and so has none.
constexpr std::array<TWParameterSpec, oscillatorParameterCount> oscillatorSpecs{{
    {440, 0, 20000},
    {1, 0, 10},
    {0, -1000, 1000},
    {1, 0.9F, 1.11F},
}};

constexpr std::size_t fmOscillatorParameterCount = 5;
constexpr std::array<TWParameterSpec, fmOscillatorParameterCount> fmOscillatorSpecs{{
    {440, 0, 20000},
    {1, 0, 1000},
    {1, 0, 1000},
    {1, 0, 1000},
    {1, 0, 10},
}};

} // namespace

// ---- TWOscillatorDSP ----

struct TWOscillatorDSP::Data {
    sp_osc* osc = nullptr;
    TWRampedParameters<oscillatorParameterCount> parameters{oscillatorSpecs};

    void destroyModule() {
        if (osc != nullptr) sp_osc_destroy(&osc);
    }
    /// The ramp values into the module.
    void feed() const {
        // The limits hold for each parameter, not for this sum: 20000 × 1.11 + 1000 gives 23200,
        // and frequency 0 with offset −1000 gives −1000.
        osc->freq = parameters.value(TWOscillatorParameterFrequency) *
                        parameters.value(TWOscillatorParameterDetuningMultiplier) +
                    parameters.value(TWOscillatorParameterDetuningOffset);
        osc->amp = parameters.value(TWOscillatorParameterAmplitude);
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWOscillatorDSP)

void TWOscillatorDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    // The old module has to go before sp_osc_create overwrites the pointer, or it would leak.
    data->destroyModule();
    sp_osc_create(&data->osc);
    sp_osc_init(sp, data->osc, bindWaveTable(), 0);
    data->feed();
    started.store(false, std::memory_order_relaxed);
}

void TWOscillatorDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        // Tested ahead of feed, which dereferences the module. False reports that nothing was
        // written to out.
        if (d.osc == nullptr || d.osc->table == nullptr) return false;
        d.feed();
        sp_osc_compute_block(sp, d.osc, nullptr, out, static_cast<int>(n));
        return true;
    });
}

TWDSPBase* createOscillatorDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWOscillatorDSP>(channelCount, sampleRate);
}

// ---- TWFMOscillatorDSP ----

struct TWFMOscillatorDSP::Data {
    sp_fosc* fosc = nullptr;
    TWRampedParameters<fmOscillatorParameterCount> parameters{fmOscillatorSpecs};

    void destroyModule() {
        if (fosc != nullptr) sp_fosc_destroy(&fosc);
    }
    // No detuning here: the base frequency goes in unchanged, and the module gets both multipliers
    // separately. fosc must not be null.
    void feed() const {
        fosc->freq = parameters.value(TWFMOscillatorParameterBaseFrequency);
        fosc->carrier = parameters.value(TWFMOscillatorParameterCarrierMultiplier);
        fosc->modulator = parameters.value(TWFMOscillatorParameterModulatingMultiplier);
        fosc->index = parameters.value(TWFMOscillatorParameterModulationIndex);
        fosc->amp = parameters.value(TWFMOscillatorParameterAmplitude);
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWFMOscillatorDSP)

void TWFMOscillatorDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_fosc_create(&data->fosc);
    sp_fosc_init(sp, data->fosc, bindWaveTable());
    data->feed();
    started.store(false, std::memory_order_relaxed);
}

void TWFMOscillatorDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.fosc == nullptr || d.fosc->table == nullptr) return false;
        // The values fed here hold for all n frames, so a ramp is heard as steps from one callback
        // to the next.
        d.feed();
        sp_fosc_compute_block(sp, d.fosc, nullptr, out, static_cast<int>(n));
        return true;
    });
}

TWDSPBase* createFMOscillatorDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWFMOscillatorDSP>(channelCount, sampleRate);
}
