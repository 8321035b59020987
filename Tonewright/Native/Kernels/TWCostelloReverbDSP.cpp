#include "Tonewright/Native/Kernels/TWCostelloReverbDSP.hpp"

#include <algorithm>
#include <array>

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_revsc.h"

namespace tw_costello_reverb_dsp {

constexpr std::size_t parameterCount = 2;

constexpr std::array<TWParameterSpec, parameterCount> specs{{{0.6F, 0, 1}, {4000, 12, 20000}}};

} // namespace tw_costello_reverb_dsp

struct TWCostelloReverbDSP::Data {
    sp_revsc* reverb = nullptr;
    TWRampedParameters<tw_costello_reverb_dsp::parameterCount> parameters{tw_costello_reverb_dsp::specs};

    void destroyModule() {
        if (reverb != nullptr) sp_revsc_destroy(&reverb);
    }
    void feed(float feedback, float cutoff) const {
        reverb->feedback = feedback;
        reverb->cutoff_freq = cutoff;
    }
};

TWCostelloReverbDSP::TWCostelloReverbDSP() : data(std::make_unique<Data>()) {}

TWCostelloReverbDSP::~TWCostelloReverbDSP() { data->destroyModule(); }

void TWCostelloReverbDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWCostelloReverbDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWCostelloReverbDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_revsc_create(&data->reverb);
    // A rate the module refuses leaves no module: the kernel then copies its input.
    if (sp_revsc_init(sp, data->reverb) == 0) {
        data->destroyModule();
        return;
    }
    data->feed(data->parameters.defaultValue(TWCostelloReverbParameterFeedback),
               data->parameters.defaultValue(TWCostelloReverbParameterCutoffFrequency));
}

void TWCostelloReverbDSP::deinit() { data->destroyModule(); }

void TWCostelloReverbDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr || outBufferList->numberBuffers == 0) return;
    const bool playing = started.load(std::memory_order_relaxed);
    const std::uint32_t outputs = outBufferList->numberBuffers;
    const std::uint32_t inputs = inBufferList != nullptr ? inBufferList->numberBuffers : 0;
    auto& parameters = data->parameters;
    constexpr std::uint32_t step = TWRampedParameters<tw_costello_reverb_dsp::parameterCount>::stepInterval;
    static const float silence[step] = {};
    float spare[step];
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        const std::uint32_t run = std::min(frameCount - i, step - frame % step);
        parameters.stepDue(frame, now + i);
        if (!playing || data->reverb == nullptr) {
            for (std::uint32_t c = 0; c < outputs; ++c) {
                float* out = outBufferList->channel(c) + frame;
                if (c >= inputs) std::fill_n(out, run, 0.0F);
                else if (const float* in = inBufferList->channel(c) + frame; in != out) std::copy_n(in, run, out);
            }
            i += run;
            continue;
        }
        data->feed(parameters.value(TWCostelloReverbParameterFeedback),
                   parameters.value(TWCostelloReverbParameterCutoffFrequency));
        const float* in[2] = {silence, silence};
        for (std::uint32_t c = 0; c < 2 && c < inputs; ++c) in[c] = inBufferList->channel(c) + frame;
        if (inputs == 1) in[1] = in[0];
        float* outLeft = outBufferList->channel(0) + frame;
        float* outRight = outputs > 1 ? outBufferList->channel(1) + frame : spare;
        for (std::uint32_t k = 0; k < run; ++k) {
            float left = in[0][k];
            float right = in[1][k];
            sp_revsc_compute(sp, data->reverb, &left, &right, outLeft + k, outRight + k);
        }
        i += run;
    }
}

TWDSPBase* createCostelloReverbDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWCostelloReverbDSP>(channelCount, sampleRate);
}
