#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/Core/StereoDelay.hpp"

namespace {

constexpr std::size_t stereoDelayParameterCount = 3;

constexpr std::array<TWParameterSpec, stereoDelayParameterCount> stereoDelaySpecs{{
    {0.5F, TWStereoDelayDSP::timeLowerBound, TWStereoDelayDSP::timeUpperBound},
    {0, TWStereoDelayDSP::feedbackLowerBound, TWStereoDelayDSP::feedbackUpperBound},
    {0.5F, TWStereoDelayDSP::dryWetMixLowerBound, TWStereoDelayDSP::dryWetMixUpperBound},
}};

} // namespace

struct TWStereoDelayDSP::Data {
    TonewrightCore::StereoDelay delay;
    TWRampedParameters<stereoDelayParameterCount> parameters{stereoDelaySpecs};
    std::atomic<bool> pingPong{false};
};

TWStereoDelayDSP::TWStereoDelayDSP() : data(std::make_unique<Data>()) {}

TWStereoDelayDSP::~TWStereoDelayDSP() = default;

void TWStereoDelayDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    if (address == TWStereoDelayParameterPingPong) {
        data->pingPong.store(value > 0.5F, std::memory_order_relaxed);
        return;
    }
    if (std::isnan(value) && address < stereoDelayParameterCount) return;
    data->parameters.set(address == TWStereoDelayParameterRampDuration ? stereoDelayParameterCount : address, value,
                         immediate, sampleRate);
}

float TWStereoDelayDSP::getParameter(std::uint64_t address) {
    if (address == TWStereoDelayParameterPingPong) return data->pingPong.load(std::memory_order_relaxed) ? 1 : 0;
    if (address == TWStereoDelayParameterRampDuration) return data->parameters.get(stereoDelayParameterCount, sampleRate);
    if (address < stereoDelayParameterCount) return data->parameters.get(address, sampleRate);
    return 0;
}

void TWStereoDelayDSP::clear() { data->delay.clear(); }

void TWStereoDelayDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    data->delay.init(rate, timeUpperBound * 1000.0);
}

void TWStereoDelayDSP::deinit() { data->delay.deinit(); }

void TWStereoDelayDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr || outBufferList->numberBuffers == 0) return;
    const std::uint32_t outputs = std::min<std::uint32_t>(outBufferList->numberBuffers, 2);
    const std::uint32_t inputs =
        inBufferList != nullptr ? std::min<std::uint32_t>(inBufferList->numberBuffers, 2) : 0;
    static const float silence[8] = {};
    const float* in[2] = {silence, silence};
    float* out[2] = {nullptr, nullptr};
    for (std::uint32_t c = 0; c < inputs; ++c) in[c] = inBufferList->channel(c) + bufferOffset;
    for (std::uint32_t c = 0; c < outputs; ++c) out[c] = outBufferList->channel(c) + bufferOffset;

    if (!started.load(std::memory_order_relaxed)) {
        for (std::uint32_t c = 0; c < outputs; ++c) {
            if (c >= inputs) std::fill_n(out[c], frameCount, 0.0F);
            else if (in[c] != out[c]) std::copy_n(in[c], frameCount, out[c]);
        }
        return;
    }

    // A single buffer feeds both sides and the right side goes to scratch; no input is silence.
    if (inputs == 1) in[1] = in[0];
    const std::uint32_t inStep = inputs > 0 ? 1 : 0;
    float spare[8];
    auto& delay = data->delay;
    auto& parameters = data->parameters;
    constexpr std::uint32_t chunk = 8;
    for (std::uint32_t i = 0; i < frameCount; i += chunk) {
        const std::uint32_t length = std::min(chunk, frameCount - i);
        const std::int64_t t = now + i;
        const float time = parameters.ramp(TWStereoDelayParameterTime).advanceTo(t);
        const float feedback = parameters.ramp(TWStereoDelayParameterFeedback).advanceTo(t);
        const float mix = parameters.ramp(TWStereoDelayParameterDryWetMix).advanceTo(t);
        delay.setPingPongMode(data->pingPong.load(std::memory_order_relaxed));
        delay.setDelayMs(static_cast<double>(time) * 1000);
        delay.setFeedback(feedback);
        delay.setDryWetMix(mix);
        const float* chunkIn[2] = {in[0] + i * inStep, in[1] + i * inStep};
        float* chunkOut[2] = {out[0] + i, outputs > 1 ? out[1] + i : spare};
        delay.render(static_cast<int>(length), chunkIn, chunkOut);
    }
}

TWDSPBase* createStereoDelayDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWStereoDelayDSP>(channelCount, sampleRate);
}
