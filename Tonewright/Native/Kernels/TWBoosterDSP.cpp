#include "Tonewright/Native/Kernels/TWBoosterDSP.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tonewright/Native/Base/TWIntegerConversion.hpp"
#include "Tonewright/Native/Base/TWParameterRamp.hpp"
#include "Tonewright/Native/Base/TWRampDuration.hpp"

namespace {

constexpr auto boosterOrder = std::memory_order_relaxed;
/// Frames between two ramp steps.
constexpr std::uint32_t boosterStepInterval = 8;

/// No ramp in progress and no new target: every later step leaves the value as it is.
bool boosterSettled(const TWParameterRampBase& ramp) noexcept {
    const float active = ramp.activeTarget.load(boosterOrder);
    return ramp.target.load(boosterOrder) == active && ramp.value.load(boosterOrder) == active;
}

/// out[n] = in[n] · gain, four at a time where the two runs are the same or do not overlap (each
/// product is the one the frame-by-frame loop gives).
void scaleRun(const float* in, float* out, std::uint32_t count, float gain) noexcept {
    std::uint32_t n = 0;
#if defined(__SSE2__)
    const std::less<const float*> before;
    if (in == out || !before(out, in + count) || !before(in, out + count)) {
        const __m128 g = _mm_set1_ps(gain);
        for (; n + 4 <= count; n += 4) _mm_storeu_ps(out + n, _mm_mul_ps(_mm_loadu_ps(in + n), g));
    }
#endif
    for (; n < count; ++n) out[n] = in[n] * gain;
}

} // namespace

struct TWBoosterDSP::Data {
    Data() noexcept {
        leftGainRamp.setImmediate(1);
        rightGainRamp.setImmediate(1);
    }

    TWParameterRamp leftGainRamp;
    TWParameterRamp rightGainRamp;
};

TWBoosterDSP::TWBoosterDSP() : data(std::make_unique<Data>()) {}

TWBoosterDSP::~TWBoosterDSP() = default;

void TWBoosterDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    switch (address) {
    case TWBoosterParameterLeftGain:
    case TWBoosterParameterRightGain: {
        if (std::isnan(value)) return;
        value = std::clamp(value, -gainLimit, gainLimit);
        TWParameterRamp& ramp = address == TWBoosterParameterLeftGain ? data->leftGainRamp : data->rightGainRamp;
        if (immediate) {
            ramp.setImmediate(value);
        } else {
            ramp.target.store(value, boosterOrder);
        }
        break;
    }
    case TWBoosterParameterRampDuration: {
        // NaN keeps the duration; other values saturate (TWRampDuration.hpp).
        const auto samples = tw::rampDurationSamples(sampleRate, value);
        if (!samples) return;
        data->leftGainRamp.duration.store(*samples, boosterOrder);
        data->rightGainRamp.duration.store(*samples, boosterOrder);
        break;
    }
    case TWBoosterParameterRampType: {
        // What has no 32-bit truncation is linear.
        const std::int32_t type = tw::truncateToInt32Or(value, 0);
        data->leftGainRamp.rampType.store(type, boosterOrder);
        data->rightGainRamp.rampType.store(type, boosterOrder);
        break;
    }
    default: break;
    }
}

float TWBoosterDSP::getParameter(std::uint64_t address) {
    switch (address) {
    case TWBoosterParameterLeftGain: return data->leftGainRamp.activeTarget.load(boosterOrder);
    case TWBoosterParameterRightGain: return data->rightGainRamp.activeTarget.load(boosterOrder);
    case TWBoosterParameterRampDuration:
        return tw::rampDurationSeconds(data->leftGainRamp.duration.load(boosterOrder), sampleRate);
    default: return 0;
    }
}

void TWBoosterDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr) return;
    const bool playing = started.load(boosterOrder);
    const std::uint32_t outputs = outBufferList->numberBuffers;
    const std::uint32_t inputs = inBufferList != nullptr ? inBufferList->numberBuffers : 0;
    const auto channels = static_cast<std::uint32_t>(std::max(channelCount, std::int32_t{0}));
    const std::uint32_t written = std::min(channels, outputs);
    // The gains change only at step frames, so each run up to the next step frame is one
    // multiplication per channel with the gains of the run's first frame.
    std::uint32_t i = 0;
    while (i < frameCount) {
        const std::uint32_t frame = bufferOffset + i;
        // `now` is the sample time of the segment's first frame; the ramps step at the sample
        // times that are multiples of the interval, whatever the buffer size.
        const std::int64_t time = now + i;
        const auto sinceStep = static_cast<std::uint32_t>(time & std::int64_t{boosterStepInterval - 1});
        std::uint32_t run = std::min(frameCount - i, boosterStepInterval - sinceStep);
        float leftGain = 1;
        float rightGain = 1;
        if (playing) {
            if (sinceStep == 0) {
                data->leftGainRamp.advanceTo(time);
                data->rightGainRamp.advanceTo(time);
            }
            leftGain = data->leftGainRamp.value.load(boosterOrder);
            rightGain = data->rightGainRamp.value.load(boosterOrder);
        }
        // Settled gains hold to the end of the segment: one run, and a gain of 1 is a copy.
        const bool settled = !playing || (boosterSettled(data->leftGainRamp) && boosterSettled(data->rightGainRamp));
        if (settled) run = frameCount - i;
        for (std::uint32_t c = 0; c < written; ++c) {
            float* out = outBufferList->channel(c) + frame;
            if (c >= inputs) {
                std::fill_n(out, run, 0.0F);
                continue;
            }
            const float* in = inBufferList->channel(c) + frame;
            const float gain = c == 0 ? leftGain : rightGain;
            if (!playing || (settled && gain == 1.0F)) {
                if (in != out) std::copy_n(in, run, out);
                continue;
            }
            scaleRun(in, out, run, gain);
        }
        i += run;
    }
}

TWDSPBase* createBoosterDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWBoosterDSP>(channelCount, sampleRate);
}
