#include "Tonewright/Native/Kernels/TWVariableDelayDSP.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "Tonewright/Native/DSP/sp_delay.h"
#include "Tonewright/Native/Kernels/TWChannelModules.hpp"

namespace tw_variable_delay_dsp {

struct VariableDelay {
    using Module = sp_vdelay;
    static constexpr std::array<TWParameterSpec, 2> specs{{{0, 0, TWVariableDelayDSP::maximumDelayTime}, {0, 0, 1}}};
    static int create(Module** m) { return sp_vdelay_create(m); }
    static int destroy(Module** m) { return sp_vdelay_destroy(m); }
    // A few samples beyond the longest delay: a delay of the ring's whole length would read the
    // sample just written (no delay at all).
    static int init(sp_data* sp, Module* m) {
        return sp_vdelay_init(sp, m, TWVariableDelayDSP::maximumDelayTime + 4.0F / static_cast<float>(std::max(sp->sampleRate, 1)));
    }
    static void feed(Module* m, const std::array<float, 2>& v, bool /*ramped*/) {
        tw::feedFinite(m->delay, v[0]);
        tw::feedFinite(m->feedback, v[1]);
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        sp_vdelay_compute_block(sp, m, in, out, static_cast<int>(n));
    }
};

} // namespace tw_variable_delay_dsp

struct TWVariableDelayDSP::Data : tw::ChannelModules<tw_variable_delay_dsp::VariableDelay> {
    /// Set by clear() on the control thread, taken by the render thread (the lines are the
    /// render thread's).
    std::atomic<bool> clearRequested{false};
};

TWVariableDelayDSP::TWVariableDelayDSP() : data(std::make_unique<Data>()) {}

TWVariableDelayDSP::~TWVariableDelayDSP() = default;

void TWVariableDelayDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWVariableDelayDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWVariableDelayDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->make(sp, channels);
    data->clearRequested.store(false, std::memory_order_relaxed);
}

void TWVariableDelayDSP::deinit() { data->destroyModule(); }

void TWVariableDelayDSP::clear() { data->clearRequested.store(true, std::memory_order_release); }

void TWVariableDelayDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    if (d.clearRequested.exchange(false, std::memory_order_acquire)) {
        for (std::uint32_t c = 0; c < d.instances; ++c) {
            sp_vdelay_reset(sp, d.modules[c]);
            // The last output would go back into the emptied line with the feedback.
            d.modules[c]->last_out = 0;
        }
    }
    d.process(*this, sp, frameCount, bufferOffset);
}

TWDSPBase* createVariableDelayDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWVariableDelayDSP>(channelCount, sampleRate);
}
