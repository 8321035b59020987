#include "Tonewright/Native/Kernels/TWStereoDelayDSP.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/Core/StereoDelay.hpp"
#include "Tonewright/Native/Kernels/TWIdleDelay.hpp"
#include "Tonewright/Native/Kernels/TWSilenceRest.hpp"
#include "Tonewright/Native/Kernels/TWStereoChannels.hpp"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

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
    // Set by clear() on the control thread; the render thread empties the lines it reads.
    std::atomic<bool> clearRequested{false};
    tw::IdleDelay idle;
    tw::SilenceRest rest;

    void emptyLines() {
        delay.clear();
        delay.delayLineL.output = 0;
        delay.delayLineR.output = 0;
    }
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

void TWStereoDelayDSP::clear() { data->clearRequested.store(true, std::memory_order_release); }

void TWStereoDelayDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    data->delay.init(rate, timeUpperBound * 1000.0);
    // Idle once the mix has been all input for as long as the lines are.
    data->idle.prepare(rate, timeUpperBound);
    // Resting at silence once the output has been quiet for as long as the lines are.
    data->rest.prepare(rate, timeUpperBound);
}

std::uint64_t TWStereoDelayDSP::idleRuns() const { return data->idle.idleRuns.load(std::memory_order_relaxed); }

std::uint64_t TWStereoDelayDSP::restRuns() const { return data->rest.restRuns.load(std::memory_order_relaxed); }

void TWStereoDelayDSP::deinit() { data->delay.deinit(); }

void TWStereoDelayDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr || outBufferList->numberBuffers == 0) return;
    if (data->clearRequested.exchange(false, std::memory_order_acquire)) data->delay.clear();
    const tw::StereoChannels channels(inBufferList, *outBufferList, bufferOffset);
    if (!started.load(std::memory_order_relaxed)) {
        channels.copyThrough(frameCount);
        return;
    }

    auto& delay = data->delay;
    auto& parameters = data->parameters;
    auto& rest = data->rest;
    const bool silentIn = tw::SilenceRest::silentInput(channels, frameCount);
    if (rest.rests(silentIn)) {
        // Silence out; the ramps move on as if rendered.
        tw::SilenceRest::silence(*outBufferList, bufferOffset, frameCount);
        parameters.stepThrough(frameCount, now);
        delay.delayLineL.skip(frameCount);
        delay.delayLineR.skip(frameCount);
        restedFrames += frameCount;
        return;
    }

    // A single output buffer takes the left side; the right side goes to scratch.
    float spare[tw::StereoChannels::runLimit];
    constexpr std::uint32_t chunk = tw::StereoChannels::runLimit;
    // Runs of at most `chunk` frames that end before each step time (a sample time that is a
    // multiple of 8), so the ramps step at the same times whatever the buffer size.
    static_assert(chunk == std::remove_reference_t<decltype(parameters)>::stepInterval);
    std::uint32_t length = 0;
    for (std::uint32_t i = 0; i < frameCount; i += length) {
        const std::int64_t t = now + i;
        length = std::min(parameters.runFrom(t), frameCount - i);
        parameters.stepDue(t);
        const float time = parameters.value(TWStereoDelayParameterTime);
        const float feedback = parameters.value(TWStereoDelayParameterFeedback);
        const float mix = parameters.value(TWStereoDelayParameterDryWetMix);
        delay.setPingPongMode(data->pingPong.load(std::memory_order_relaxed));
        delay.setDelayMs(static_cast<double>(time) * 1000);
        delay.setFeedback(feedback);
        delay.setDryWetMix(mix);
        // A non-finite input sample would stay in the feedback loop for good: the lines take it as 0.
        float saneLeft[chunk];
        float saneRight[chunk];
        const float* chunkIn[2] = {tw::saneInput(channels.input(0, i), saneLeft, length),
                                   tw::saneInput(channels.input(1, i), saneRight, length)};
        float* chunkOut[2] = {channels.out[0] + i, channels.outputs > 1 ? channels.out[1] + i : spare};
        // All input: the output is the input whatever the lines hold.
        bool skip = false;
        if (mix == 1) skip = data->idle.dryRun(length);
        else if (data->idle.wetRun()) data->emptyLines();
        if (skip) {
            std::copy_n(chunkIn[0], length, chunkOut[0]);
            std::copy_n(chunkIn[1], length, chunkOut[1]);
            continue;
        }
        if (!data->idle.fading()) {
            delay.render(static_cast<int>(length), chunkIn, chunkOut);
            continue;
        }
        float fadedLeft[chunk];
        float fadedRight[chunk];
        const float* fadedIn[2] = {data->idle.fadeInput(chunkIn[0], fadedLeft, length),
                                   data->idle.fadeInput(chunkIn[1], fadedRight, length)};
        delay.render(static_cast<int>(length), fadedIn, chunkOut);
        data->idle.fadeOutput(chunkIn[0], chunkOut[0], length);
        data->idle.fadeOutput(chunkIn[1], chunkOut[1], length);
        data->idle.advance(length);
    }
    // Idle lines are emptied before they sound again.
    rest.rendered(silentIn, tw::SilenceRest::quietOutput(channels, frameCount), frameCount, [&] {
        return data->idle.idle || (delay.delayLineL.holdsBelow(tw::SilenceRest::quietLevel) &&
                                   delay.delayLineR.holdsBelow(tw::SilenceRest::quietLevel));
    });
}

TWDSPBase* createStereoDelayDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWStereoDelayDSP>(channelCount, sampleRate);
}
