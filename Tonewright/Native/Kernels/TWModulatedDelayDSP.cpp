#include "Tonewright/Native/Kernels/TWModulatedDelayDSP.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "Platform/Audio/PhaseSteps.hpp"
#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWIntegerConversion.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/Kernels/TWIdleDelay.hpp"
#include "Tonewright/Native/Kernels/TWSilenceRest.hpp"
#include "Tonewright/Native/Kernels/TWStereoChannels.hpp"

namespace {

constexpr std::size_t modulatedDelayParameterCount = 4;
constexpr int modulatedDelayTableLength = 256;

std::array<TWParameterSpec, modulatedDelayParameterCount> modulatedDelaySpecs(TWModulatedDelayType type) {
    const float mix = type == TWModulatedDelayTypeChorus ? 0.25F : 0.5F;
    // Feedback keeps its sign (the flanger's range reaches −0.95); beyond ±1 it is limited.
    return {{{1, 0, 0, false}, {0, 0, 0, false}, {0, -1, 1}, {mix, 0, 1}}};
}

/// Frames whose delays and delayed samples Render keeps on the stack at a time.
constexpr unsigned modulatedDelaySpan = 64;

/// Mixes a line's delayed samples into the output. A loop gain above 1 held long enough (feedback
/// 1 swings it to 1.05) can overflow the line: a delayed sample that is no longer finite counts as
/// 0 and the line is cleared, so it restarts from silence.
void mixDelayed(TonewrightCore::AdjustableDelayLine& line, const float* in, const float* delayed, float* out,
                unsigned frames, float w) {
    bool overflow = false;
    for (unsigned k = 0; k < frames; ++k) {
        float y = delayed[k];
        if (!std::isfinite(y)) {
            overflow = true;
            y = 0;
        }
        out[k] = (1 - w) * in[k] + w * y;
    }
    if (overflow) line.clear();
}

} // namespace

TWModulatedDelay::TWModulatedDelay(TWModulatedDelayType type) : effectType(type), parts(std::make_unique<Parts>()) {}

TWModulatedDelay::~TWModulatedDelay() { deinit(); }

void TWModulatedDelay::init(int /*channelCount*/, double sampleRate) {
    const bool flanger = effectType == TWModulatedDelayTypeFlanger;
    minDelayMs = flanger ? 0.01F : 3.518F;
    maxDelayMs = flanger ? 10.0F : 24.0F;
    auto& oscillator = parts->modOscillator;
    oscillator.init(sampleRate, modFrequencyHz, modulatedDelayTableLength);
    if (!std::isfinite(oscillator.phaseDelta)) oscillator.phaseDelta = 0;
    if (flanger) oscillator.waveTable.triangle(1);
    else oscillator.waveTable.sinusoid(1);
    midDelayMs = (minDelayMs + maxDelayMs) / 2;
    delayRangeMs = (maxDelayMs - minDelayMs) / 2;
    for (auto* line : {&parts->delayLineL, &parts->delayLineR}) {
        line->init(sampleRate, maxDelayMs);
        line->setDelayMs(minDelayMs);
    }
}

void TWModulatedDelay::deinit() {
    parts->delayLineL.deinit();
    parts->delayLineR.deinit();
    parts->modOscillator.deinit();
}

void TWModulatedDelay::setModFrequencyHz(float frequency) {
    auto& oscillator = parts->modOscillator;
    if (oscillator.waveTable.size == 0 || !(oscillator.sampleRateHz > 0) || !std::isfinite(frequency)) return;
    oscillator.setFrequency(frequency);
}

void TWModulatedDelay::Render(unsigned channelCount, unsigned frameCount, const float* const* inBuffers,
                              float* const* outBuffers) {
    auto& oscillator = parts->modOscillator;
    auto& lineL = parts->delayLineL;
    auto& lineR = parts->delayLineR;
    const bool flanger = effectType == TWModulatedDelayTypeFlanger;
    const bool stereo = channelCount >= 2;
    const float w = dryWetMix;
    const float v = delayRangeMs * modDepthFraction;
    const TonewrightCore::FunctionTable& table = oscillator.waveTable;
    const auto wrap = TonewrightCore::FunctionTable::wrapPhase;
    const float increment = oscillator.phaseDelta;
    float phase = wrap(oscillator.phase);
    float delaysL[modulatedDelaySpan];
    float delaysR[modulatedDelaySpan];
    float delayed[modulatedDelaySpan];
    for (unsigned start = 0; start < frameCount; start += modulatedDelaySpan) {
        const unsigned frames = std::min(modulatedDelaySpan, frameCount - start);
        for (unsigned k = 0; k < frames; ++k) {
            // The right side reads a quarter cycle ahead.
            float phaseR = phase + 0.25F;
            if (phaseR >= 1) phaseR -= 1;
            const float mL = table.interpSingle(phase);
            const float mR = table.interpSingle(phaseR);
            phase += increment;
            if (phase >= 1) phase -= 1;
            phase = wrap(phase);
            delaysL[k] = flanger ? minDelayMs + v * (mL + 1) : midDelayMs + v * mL;
            delaysR[k] = flanger ? minDelayMs + v * (mR + 1) : midDelayMs + v * mR;
        }
        const float* inL = inBuffers[0] + start;
        lineL.pushBlock(inL, delaysL, delayed, static_cast<int>(frames));
        mixDelayed(lineL, inL, delayed, outBuffers[0] + start, frames, w);
        if (stereo) {
            const float* inR = inBuffers[1] + start;
            lineR.pushBlock(inR, delaysR, delayed, static_cast<int>(frames));
            mixDelayed(lineR, inR, delayed, outBuffers[1] + start, frames, w);
        }
    }
    oscillator.phase = phase;
}

void TWModulatedDelay::advanceSweep(unsigned frameCount) {
    auto& oscillator = parts->modOscillator;
    const auto wrap = TonewrightCore::FunctionTable::wrapPhase;
    const float increment = oscillator.phaseDelta;
    float phase = wrap(oscillator.phase);
    // The steps that stay below 1 taken together, exactly as the frame loop takes them; the others
    // (a wrap, a tie) one by one.
    while (frameCount > 0) {
        frameCount -= platform::addSteps(phase, increment, frameCount);
        if (frameCount == 0) break;
        phase += increment;
        if (phase >= 1) phase -= 1;
        phase = wrap(phase);
        --frameCount;
    }
    oscillator.phase = phase;
}

struct TWModulatedDelayDSP::Ramps {
    explicit Ramps(TWModulatedDelayType type) : parameters(modulatedDelaySpecs(type)) {}
    TWRampedParameters<modulatedDelayParameterCount> parameters;
    tw::IdleDelay idle;
    tw::SilenceRest rest;
};

TWModulatedDelayDSP::TWModulatedDelayDSP(TWModulatedDelayType type)
    : TWModulatedDelay(type), ramps(std::make_unique<Ramps>(type)) {}

TWModulatedDelayDSP::~TWModulatedDelayDSP() = default;

void TWModulatedDelayDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    if (address == TWModulatedDelayParameterChorusMode) {
        // Truncated; what has no 32-bit truncation behaves as the values outside 1 … 3.
        chorusMode.store(tw::truncateToInt32Or(value, 0), std::memory_order_relaxed);
        return;
    }
    tw::setGeneratorParameter(ramps->parameters, address, value, immediate, sampleRate);
}

float TWModulatedDelayDSP::getParameter(std::uint64_t address) {
    if (address == TWModulatedDelayParameterChorusMode)
        return static_cast<float>(chorusMode.load(std::memory_order_relaxed));
    return ramps->parameters.get(address, sampleRate);
}

void TWModulatedDelayDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    TWModulatedDelay::init(channels, rate);
    // Idle once the mix has been 0 for 0.1 s, four times the longest line; resting at silence
    // likewise.
    ramps->idle.prepare(rate, 0.1);
    ramps->rest.prepare(rate, 0.1);
}

std::uint64_t TWModulatedDelayDSP::restRuns() const { return ramps->rest.restRuns.load(std::memory_order_relaxed); }

std::uint64_t TWModulatedDelayDSP::idleRuns() const { return ramps->idle.idleRuns.load(std::memory_order_relaxed); }

void TWModulatedDelayDSP::deinit() { TWModulatedDelay::deinit(); }

void TWModulatedDelayDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (outBufferList == nullptr || outBufferList->numberBuffers == 0) return;
    const tw::StereoChannels channels(inBufferList, *outBufferList, bufferOffset);
    // Before the first init there is no table and no line to render with.
    const bool ready = parts->modOscillator.waveTable.size > 0 && sampleRate > 0;
    if (!started.load(std::memory_order_relaxed) || !ready) {
        channels.copyThrough(frameCount);
        // Stopped, the lines hold what they held at the stop: they start empty when it starts.
        if (ready) ramps->idle.idle = true;
        return;
    }

    const std::uint32_t outputs = channels.outputs;
    auto& parameters = ramps->parameters;
    auto& rest = ramps->rest;
    const bool silentIn = tw::SilenceRest::silentInput(channels, frameCount);
    const bool resting = rest.rests(silentIn);
    if (resting) tw::SilenceRest::silence(*outBufferList, bufferOffset, frameCount);
    const std::int32_t mode = chorusMode.load(std::memory_order_relaxed);
    const double phaseOffset = mode >= 1 && mode <= 3 ? 0.2 : 0;
    // What a run sets: the sweep, its depth, the mix; and the loop gains, which wobble ±5 % at the
    // sweep frequency from the run's first frame `t` (a sine argument beyond the float range, a
    // huge frequency, counts as 0).
    const auto takeSettings = [&](float frequency, float depth, float mix) {
        setModFrequencyHz(frequency);
        modDepthFraction = depth;
        dryWetMix = mix;
    };
    const auto setLoopGains = [&](float frequency, float feedback, std::int64_t t) {
        const auto wobble = [&](double time) {
            const auto argument = static_cast<float>(2 * std::numbers::pi * frequency * time / sampleRate);
            return std::isfinite(argument) ? std::sin(argument) : 0.0F;
        };
        setLeftFeedback(feedback * (1 + 0.05F * wobble(static_cast<double>(t))));
        setRightFeedback(feedback * (1 + 0.05F * wobble(static_cast<double>(t) + phaseOffset)));
    };
    // A resting block: the lines skip it, and all of it counts as rested.
    const auto endRest = [&] {
        parts->delayLineL.skip(frameCount);
        parts->delayLineR.skip(frameCount);
        restedFrames += frameCount;
    };
    // Resting with every ramp settled and the mix on, each run below would only set the same
    // settings and move the sweep on: the block's runs taken at once. The loop gains are set as
    // its last run sets them, at that run's first frame.
    if (resting && parameters.settled() && !ramps->idle.fading() && !ramps->idle.idle &&
        parameters.value(TWModulatedDelayParameterDryWetMix) != 0) {
        const float frequency = parameters.value(TWModulatedDelayParameterFrequency);
        constexpr std::int64_t stepInterval = std::remove_reference_t<decltype(parameters)>::stepInterval;
        ramps->idle.wetRun();
        takeSettings(frequency, parameters.value(TWModulatedDelayParameterDepth),
                     parameters.value(TWModulatedDelayParameterDryWetMix));
        setLoopGains(frequency, parameters.value(TWModulatedDelayParameterFeedback),
                     std::max(now, (now + frameCount - 1) & ~(stepInterval - 1)));
        advanceSweep(frameCount);
        endRest();
        return;
    }
    constexpr std::uint32_t chunk = tw::StereoChannels::runLimit;
    // Runs of at most `chunk` frames that end before each step time (a sample time that is a
    // multiple of 8), so the ramps step at the same times whatever the buffer size.
    static_assert(chunk == std::remove_reference_t<decltype(parameters)>::stepInterval);
    std::uint32_t length = 0;
    for (std::uint32_t i = 0; i < frameCount; i += length) {
        const std::int64_t t = now + i;
        length = std::min(parameters.runFrom(t), frameCount - i);
        parameters.stepDue(t);
        const float frequency = parameters.value(TWModulatedDelayParameterFrequency);
        const float depth = parameters.value(TWModulatedDelayParameterDepth);
        const float feedback = parameters.value(TWModulatedDelayParameterFeedback);
        const float mix = parameters.value(TWModulatedDelayParameterDryWetMix);
        // No delayed signal in the output: it is the input whatever the lines hold.
        auto& idle = ramps->idle;
        if (mix == 0 && idle.dryRun(length)) {
            if (resting) continue;
            for (std::uint32_t c = 0; c < outputs; ++c) {
                if (channels.input(c, i) != channels.out[c] + i) std::copy_n(channels.input(c, i), length, channels.out[c] + i);
            }
            continue;
        }
        if (mix != 0 && idle.wetRun()) {
            parts->delayLineL.clear();
            parts->delayLineR.clear();
        }
        takeSettings(frequency, depth, mix);
        // Resting, the loop gains as the block's last run sets them (they are read only there).
        if (!resting || i + length >= frameCount) setLoopGains(frequency, feedback, t);
        if (resting) {
            // Silence out without the lines; the idle count, the sweep, the fade and the settings
            // move on as rendering moves them.
            advanceSweep(length);
            if (idle.fading()) idle.advance(length);
            continue;
        }
        const float* chunkIn[2] = {channels.input(0, i), channels.input(1, i)};
        float* chunkOut[2] = {channels.out[0] + i, outputs > 1 ? channels.out[1] + i : nullptr};
        // The left line is rendered first: a right input that is output buffer 0 is read from a copy.
        float rightIn[chunk];
        if (outputs > 1 && chunkIn[1] == chunkOut[0]) {
            std::copy_n(chunkIn[1], length, rightIn);
            chunkIn[1] = rightIn;
        }
        if (!idle.fading()) {
            Render(outputs, length, chunkIn, chunkOut);
            continue;
        }
        // Returning: the lines take the input faded in, and the output fades from the input.
        float dry[2][chunk];
        float faded[2][chunk];
        const float* fadedIn[2] = {chunkIn[0], chunkIn[1]};
        for (std::uint32_t c = 0; c < outputs; ++c) {
            std::copy_n(chunkIn[c], length, dry[c]);
            fadedIn[c] = idle.fadeInput(dry[c], faded[c], length);
        }
        Render(outputs, length, fadedIn, chunkOut);
        for (std::uint32_t c = 0; c < outputs; ++c) idle.fadeOutput(dry[c], chunkOut[c], length);
        idle.advance(length);
    }
    if (resting) {
        endRest();
        return;
    }
    // Idle lines are emptied before they sound again.
    rest.rendered(silentIn, tw::SilenceRest::quietOutput(channels, frameCount), frameCount, [&] {
        return ramps->idle.idle || (parts->delayLineL.holdsBelow(tw::SilenceRest::quietLevel) &&
                                    parts->delayLineR.holdsBelow(tw::SilenceRest::quietLevel));
    });
}

TWDSPBase* createChorusDSP(int /*channelCount*/, double /*sampleRate*/) {
    return new TWModulatedDelayDSP(TWModulatedDelayTypeChorus);
}

TWDSPBase* createFlangerDSP(int /*channelCount*/, double /*sampleRate*/) {
    return new TWModulatedDelayDSP(TWModulatedDelayTypeFlanger);
}
