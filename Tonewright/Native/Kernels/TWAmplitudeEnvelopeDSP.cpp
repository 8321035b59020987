/*
 * Multiplies every channel by one shared ADSR envelope, computed a frame at a time. start and stop
 * only move an atomic gate besides calling the base, and process passes that gate to the module
 * together with the ramped settings. init creates the module and reset gives it its starting
 * state; while there is no module the envelope stays at 0 and the output is silent.
 */
#include "Tonewright/Native/Kernels/TWAmplitudeEnvelopeDSP.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_env.h"

namespace tw_amplitude_envelope_dsp {

// The sustain level is held within the node's range: the decay aims at it, and a level far
// beyond would leave the envelope there for many decay times after the level came back.
constexpr std::array<TWParameterSpec, 4> kSpecs{{
    {0.1F, 0, 0, false},
    {0.1F, 0, 0, false},
    {1.0F, 0, 99, true},
    {0.1F, 0, 0, false},
}};

/// Durations below 0 would make the module's coefficients infinite.
inline float duration(float seconds) { return std::fmax(seconds, 0.0F); }

} // namespace tw_amplitude_envelope_dsp

struct TWAmplitudeEnvelopeDSP::Data {
    TWRampedParameters<4> parameters{tw_amplitude_envelope_dsp::kSpecs};
    sp_adsr* adsr = nullptr;

    ~Data() { destroy(); }
    void destroy() {
        if (adsr != nullptr) sp_adsr_destroy(&adsr);
    }
};

TWAmplitudeEnvelopeDSP::TWAmplitudeEnvelopeDSP() : data(std::make_unique<Data>()) {}
TWAmplitudeEnvelopeDSP::~TWAmplitudeEnvelopeDSP() = default;

void TWAmplitudeEnvelopeDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWAmplitudeEnvelopeDSP::getParameter(std::uint64_t address) {
    return data->parameters.get(address, sampleRate);
}

void TWAmplitudeEnvelopeDSP::init(int channels, double rate) {
    // The old module goes before a new one is created, so calling init again does not leak it.
    data->destroy();
    TWModuleDSPBase::init(channels, rate);
    sp_adsr_create(&data->adsr);
    // If creation failed the pointer is still null, and process then writes zeros.
    if (data->adsr != nullptr) reset();
}

void TWAmplitudeEnvelopeDSP::reset() {
    sp_adsr* adsr = data->adsr;
    if (adsr == nullptr || sp == nullptr) return;
    sp_adsr_init(sp, adsr);
    // These are the specs' defaults, not the values in force; process feeds the current values
    // over them on its next frame.
    const TWRampedParameters<4>& parameters = data->parameters;
    adsr->attack = parameters.defaultValue(0);
    adsr->decay = parameters.defaultValue(1);
    adsr->sustain = parameters.defaultValue(2);
    adsr->release = parameters.defaultValue(3);
}

void TWAmplitudeEnvelopeDSP::deinit() { data->destroy(); }

void TWAmplitudeEnvelopeDSP::start() {
    gate_.store(1.0F, std::memory_order_relaxed);
    TWDSPBase::start();
}

void TWAmplitudeEnvelopeDSP::stop() {
    gate_.store(0.0F, std::memory_order_relaxed);
    TWDSPBase::stop();
}

void TWAmplitudeEnvelopeDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    using tw_amplitude_envelope_dsp::duration;
    platform::AudioBufferList* const outList = outBufferList;
    platform::AudioBufferList* const inList = inBufferList;
    if (outList == nullptr || outList->numberBuffers == 0) return;
    const std::uint32_t outputs = std::min(outList->numberBuffers, platform::AudioBufferList::kMaxBuffers);
    const std::uint32_t inputs = inList != nullptr ? inList->numberBuffers : 0;
    sp_adsr* const adsr = data->adsr;
    TWRampedParameters<4>& parameters = data->parameters;
    // Read once per call, so a start or stop during the call is heard from the next one.
    const float gate = gate_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        const std::uint32_t frame = bufferOffset + i;
        // The ramps are stepped on the absolute sample time, so their steps do not depend on how
        // the host splits its buffers.
        parameters.stepDue(now + i);
        float envelope = 0;
        if (adsr != nullptr) {
            // The settings are fed on every frame, since a ramp may have moved them. The durations
            // pass through duration(), so −0.5 s reaches the module as 0.
            tw::feedFinite(adsr->attack, duration(parameters.value(0)));
            tw::feedFinite(adsr->decay, duration(parameters.value(1)));
            tw::feedFinite(adsr->sustain, parameters.value(2));
            tw::feedFinite(adsr->release, duration(parameters.value(3)));
            float g = gate;
            sp_adsr_compute(sp, adsr, &g, &envelope);
            // A state the module cannot recover from (an overflowed level) starts over silent.
            if (!std::isfinite(envelope)) {
                // Only the module is started over. The next frame feeds the four settings again,
                // so the envelope goes on with the current values and gate.
                sp_adsr_init(sp, adsr);
                envelope = 0;
            }
        }
        for (std::uint32_t c = 0; c < outputs; ++c) {
            // Outputs beyond the number of inputs get silence: with one input and two outputs,
            // channel 1 is written as zeros.
            const float x = c < inputs ? inList->channel(c)[frame] : 0.0F;
            const float y = x * envelope;
            // An infinite input times an envelope of 0 is NaN, so the product has to be checked
            // even though the envelope is finite.
            outList->channel(c)[frame] = std::isfinite(y) ? y : 0.0F;
        }
    }
}

TWDSPBase* createAmplitudeEnvelopeDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWAmplitudeEnvelopeDSP>(channelCount, sampleRate);
}
