/*
 * Generates a drip sound with one sp_drip module, fed from ramped parameters. init() builds the
 * module, process() copies the current parameter values into its fields for each stretch that
 * tw::renderGenerator hands to the callback, and trigger() leaves a flag that the next stretch
 * consumes. Without a module the callback reports false and writes nothing.
 */
#include "Tonewright/Native/Kernels/TWDripDSP.hpp"

#include <array>
#include <atomic>

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_drip.h"

namespace tw_drip_dsp {

constexpr std::size_t parameterCount = 7;
constexpr float decayTime = 0.9F;

// Default, minimum and maximum for each address; the rows must keep the order of dripField() and
// of the parameter enum.
constexpr std::array<TWParameterSpec, parameterCount> specs{{
    {10, 0, 100},
    {0.2F, 0, 2},
    {0, 0, 100},
    {450, 0, 22000},
    {600, 0, 22000},
    {750, 0, 22000},
    {0.3F, 0, 1},
}};

/// The module's fields in kernel address order.
inline float* dripField(sp_drip* d, std::size_t address) {
    // The address is not checked, so it must be below parameterCount.
    float* const fields[parameterCount] = {&d->intensity, &d->damping, &d->energy_return, &d->freq0,
                                           &d->freq1,     &d->freq2,   &d->amp};
    return fields[address];
}

} // namespace tw_drip_dsp

struct TWDripDSP::Data {
    sp_drip* drip = nullptr;
    TWRampedParameters<tw_drip_dsp::parameterCount> parameters{tw_drip_dsp::specs};
    std::atomic<bool> triggered{false};

    void destroyModule() {
        if (drip != nullptr) sp_drip_destroy(&drip);
    }
};

TWDripDSP::TWDripDSP() : data(std::make_unique<Data>()) {}

TWDripDSP::~TWDripDSP() { data->destroyModule(); }

void TWDripDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWDripDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWDripDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    // Drops the module of an earlier init() before its pointer is overwritten, which would leak
    // it.
    data->destroyModule();
    sp_drip_create(&data->drip);
    // A return of 0 from sp_drip_init means failure; the half-built module is dropped and
    // process() finds none.
    if (data->drip == nullptr || sp_drip_init(sp, data->drip, tw_drip_dsp::decayTime) == 0) {
        data->destroyModule();
        return;
    }
    for (std::size_t a = 0; a < tw_drip_dsp::parameterCount; ++a)
        *tw_drip_dsp::dripField(data->drip, a) = data->parameters.defaultValue(a);
}

void TWDripDSP::deinit() { data->destroyModule(); }

// A flag, not a count: several triggers before the next stretch give one drip.
void TWDripDSP::trigger() { data->triggered.store(true, std::memory_order_release); }

void TWDripDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.drip == nullptr) return false;
        for (std::size_t a = 0; a < tw_drip_dsp::parameterCount; ++a)
            tw::feedFinite(*tw_drip_dsp::dripField(d.drip, a), d.parameters.value(a));
        // A trigger that arrived lands on the first frame of the stretch.
        float in = 0;
        // The plain load comes first, so a stretch without a trigger avoids the costlier exchange.
        if (d.triggered.load(std::memory_order_relaxed) && d.triggered.exchange(false, std::memory_order_acquire))
            in = 1;
        // With a trigger and n = 64, the single call renders frame 0 with input 1 and the block
        // call the other 63 without input; with no trigger the block call renders all 64.
        const int first = in != 0 ? 1 : 0;
        if (first != 0) sp_drip_compute(sp, d.drip, &in, out);
        sp_drip_compute_block(sp, d.drip, nullptr, out + first, static_cast<int>(n) - first);
        return true;
    });
}

TWDSPBase* createDripDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWDripDSP>(channelCount, sampleRate);
}
