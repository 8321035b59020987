/*
 * Produces a tone by bending a phase ramp and using it to look up a wave table. Three modules work
 * in a chain on the one output buffer: the phasor writes the phase, the warp reshapes it in place,
 * and the reader turns each phase into a sample. They are created together in init and released
 * together, and feed passes the ramped frequency and warp amount to the first two before each
 * block.
 */
#include "Tonewright/Native/Kernels/TWPhaseDistortionOscillatorDSP.hpp"

#include "Tonewright/Native/Base/TWGeneratorKernel.hpp"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_tabread.h"

namespace {

constexpr std::size_t phaseDistortionParameterCount = 5;
constexpr std::array<TWParameterSpec, phaseDistortionParameterCount> phaseDistortionSpecs{{
    {440, 0, 0, false},
    {1, 0, 0, false},
    {0, 0, 0, false},
    {0, 0, 0, false},
    {1, 0, 0, false},
}};

} // namespace

struct TWPhaseDistortionOscillatorDSP::Data {
    sp_phasor* phasor = nullptr;
    sp_pdhalf* warp = nullptr;
    sp_tabread* reader = nullptr;
    TWRampedParameters<phaseDistortionParameterCount> parameters{phaseDistortionSpecs};

    void destroyModule() {
        if (phasor != nullptr) sp_phasor_destroy(&phasor);
        if (warp != nullptr) sp_pdhalf_destroy(&warp);
        if (reader != nullptr) sp_tabread_destroy(&reader);
    }
    /// The detuned frequency, reduced modulo the rate: the same phase steps, and never more than
    /// one cycle per sample, which the phasor's single wrap could not bring back into 0 … 1.
    void feed(std::int32_t rate) const {
        // The cast makes the whole sum double, so large finite floats cannot overflow in the
        // product; only a parameter that is not finite itself fails the test below.
        const double frequency =
            static_cast<double>(parameters.value(TWPhaseDistortionOscillatorParameterFrequency)) *
                parameters.value(TWPhaseDistortionOscillatorParameterDetuningMultiplier) +
            parameters.value(TWPhaseDistortionOscillatorParameterDetuningOffset);
        // At a rate of 44100, 50000 becomes 5900 and −50000 becomes −5900, as fmod keeps the sign.
        // A rate of 0 skips the reduction, because fmod by 0 gives NaN.
        if (std::isfinite(frequency))
            phasor->freq = static_cast<float>(rate > 0 ? std::fmod(frequency, double(rate)) : frequency);
        tw::feedFinite(warp->amount, parameters.value(TWPhaseDistortionOscillatorParameterPhaseDistortion));
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWPhaseDistortionOscillatorDSP)

void TWPhaseDistortionOscillatorDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    Data& d = *data;
    d.destroyModule();
    sp_phasor_create(&d.phasor);
    sp_phasor_init(sp, d.phasor, 0);
    sp_pdhalf_create(&d.warp);
    sp_pdhalf_init(sp, d.warp);
    sp_tabread_create(&d.reader);
    sp_tabread_init(sp, d.reader, bindWaveTable(), 1);
    // Needs the phasor and the warp to exist already, as it writes to both without a test.
    d.feed(sp->sampleRate);
    started.store(false, std::memory_order_relaxed);
}

void TWPhaseDistortionOscillatorDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        // The reader is created last in init, so finding it also means the phasor and the warp are
        // there.
        if (d.reader == nullptr || d.reader->table == nullptr) return false;
        d.feed(sp->sampleRate);
        const int count = static_cast<int>(n);
        sp_phasor_compute_block(sp, d.phasor, nullptr, out, count);
        sp_pdhalf_compute_block(sp, d.warp, out, out, count);
        // The amplitude belongs to none of the three modules, so feed leaves it out and it is
        // applied to the table value here, constant over the block.
        const float amplitude = d.parameters.value(TWPhaseDistortionOscillatorParameterAmplitude);
        for (std::uint32_t i = 0; i < n; ++i) {
            // out[i] still holds the warped phase and must be read before the sample replaces it.
            // The index is a fraction of the table: 0.25 in a table of 1024 entries points at
            // entry 256.
            d.reader->index = out[i];
            float value = 0;
            sp_tabread_compute(sp, d.reader, nullptr, &value);
            out[i] = value * amplitude;
        }
        return true;
    });
}

TWDSPBase* createPhaseDistortionOscillatorDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPhaseDistortionOscillatorDSP>(channelCount, sampleRate);
}
