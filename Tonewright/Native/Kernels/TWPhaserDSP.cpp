#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"

#include <algorithm>

#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_phaser.h"

namespace {

constexpr std::size_t parameterCount = 9;

constexpr std::array<TWParameterSpec, parameterCount> phaserSpecs{{
    {100, 20, 5000},
    {800, 20, 10000},
    {1000, 10, 5000},
    {1.5F, 1.1F, 4},
    {1, 0, 1},
    {1, 0, 1},
    {0, 0, 1},
    {0, 0, 1},
    {30, 24, 360},
}};

} // namespace

struct TWPhaserDSP::Data {
    sp_phaser* phaser = nullptr;
    TWRampedParameters<parameterCount> parameters{phaserSpecs};

    void destroyModule() {
        if (phaser != nullptr) sp_phaser_destroy(&phaser);
    }

    /// The module cells in kernel address order.
    float* cell(std::size_t address) const {
        switch (address) {
        case TWPhaserParameterNotchMinimumFrequency: return phaser->MinNotch1Freq;
        case TWPhaserParameterNotchMaximumFrequency: return phaser->MaxNotch1Freq;
        case TWPhaserParameterNotchWidth: return phaser->Notch_width;
        case TWPhaserParameterNotchFrequency: return phaser->NotchFreq;
        case TWPhaserParameterVibratoMode: return phaser->VibratoMode;
        case TWPhaserParameterDepth: return phaser->depth;
        case TWPhaserParameterFeedback: return phaser->feedback_gain;
        case TWPhaserParameterInverted: return phaser->invert;
        default: return phaser->lfobpm;
        }
    }
};

TWPhaserDSP::TWPhaserDSP() : data(std::make_unique<Data>()) {}

TWPhaserDSP::~TWPhaserDSP() { data->destroyModule(); }

void TWPhaserDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    data->parameters.set(address, value, immediate, sampleRate);
}

float TWPhaserDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWPhaserDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_phaser_create(&data->phaser);
    sp_phaser_init(sp, data->phaser);
    for (std::size_t address = 0; address < parameterCount; ++address)
        *data->cell(address) = data->parameters.defaultValue(address);
}

void TWPhaserDSP::deinit() { data->destroyModule(); }

void TWPhaserDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr || outBufferList->numberBuffers == 0) return;
    const bool playing = started.load(std::memory_order_relaxed);
    const std::uint32_t outputs = outBufferList->numberBuffers;
    const std::uint32_t inputs = inBufferList != nullptr ? inBufferList->numberBuffers : 0;
    auto& parameters = data->parameters;
    constexpr std::uint32_t step = TWRampedParameters<parameterCount>::stepInterval;
    // The ramps step only at frames that are multiples of `step`, so the module renders the runs
    // between those frames as blocks with the values of the run's first frame.
    static const float silence[step] = {};
    float spare[step];
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        const std::uint32_t run = std::min(frameCount - i, step - frame % step);
        // `now` is the sample time of the segment's first frame.
        parameters.stepDue(frame, now + i);
        const bool computing = playing && data->phaser != nullptr;
        if (!computing) {
            for (std::uint32_t c = 0; c < outputs; ++c) {
                float* out = outBufferList->channel(c) + frame;
                if (c >= inputs) std::fill_n(out, run, 0.0F);
                else if (const float* in = inBufferList->channel(c) + frame; in != out) std::copy_n(in, run, out);
            }
            i += run;
            continue;
        }
        for (std::size_t address = 0; address < parameterCount; ++address)
            *data->cell(address) = parameters.value(address);
        const float* in[2] = {silence, silence};
        for (std::uint32_t c = 0; c < 2 && c < inputs; ++c) in[c] = inBufferList->channel(c) + frame;
        if (inputs == 1) in[1] = in[0];
        float* outLeft = outBufferList->channel(0) + frame;
        float* outRight = outputs > 1 ? outBufferList->channel(1) + frame : spare;
        sp_phaser_compute_block(sp, data->phaser, in[0], in[1], outLeft, outRight, static_cast<int>(run));
        i += run;
    }
}

TWDSPBase* createPhaserDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPhaserDSP>(channelCount, sampleRate);
}
