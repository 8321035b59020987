#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/AudioUnit/BuiltIn/EffectLineLimits.hpp"

namespace platform {

namespace {

// A value moved linearly from its last setting to a new target over one render cycle.
struct DistortionRamp {
    float current = 0;
    float step = 0;

    float next() noexcept { return current += step; }
};

// The soft clipper: x(27 + x²)/(27 + 9x²) within ±3, ±1 beyond; slope 1 at 0 and 0 at ±3.
inline float distortionSoftClip(float x) noexcept {
    if (x >= 3.0f) return 1.0f;
    if (x <= -3.0f) return -1.0f;
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

inline float distortionFlushTiny(float x) noexcept { return std::fabs(x) < 1e-20f ? 0.0f : x; }

std::size_t distortionPowerOfTwoAtLeast(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

constexpr float kDistortionSquareDcPole = 0.9995f;

} // namespace

std::vector<BuiltInParameter> DistortionUnit::parameterList() {
    using namespace DistortionParameter;
    return {
        {Delay, 0.1f, 500.0f, 0.1f},        {Decay, 0.1f, 50.0f, 1.0f},
        {DelayMix, 0, 100, 50},             {Decimation, 0, 100, 50},
        {Rounding, 0, 100, 0},              {DecimationMix, 0, 100, 50},
        {LinearTerm, 0, 100, 50},           {SquaredTerm, 0, 100, 50},
        {CubicTerm, 0, 100, 50},            {PolynomialMix, 0, 100, 50},
        {RingModFreq1, 0.1f, 8000, 100},    {RingModFreq2, 0.1f, 8000, 100},
        {RingModBalance, 0, 100, 50},       {RingModMix, 0, 100, 0},
        {SoftClipGain, -80, 20, -6},        {FinalMix, 0, 100, 50},
    };
}

DistortionUnit::DistortionUnit(const ComponentDescription& description, std::uint32_t options)
    : BuiltInEffectUnit(description, options, parameterList()) {}

DistortionUnit::~DistortionUnit() = default;

void DistortionUnit::prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) {
    EffectLineLimits::check(sampleRate, channels, 0.5, 1);
    sampleRate_ = sampleRate;
    const std::size_t combSize = distortionPowerOfTwoAtLeast(static_cast<std::size_t>(std::ceil(0.5 * sampleRate)) + 4);
    channels_.assign(channels, Channel{});
    for (auto& channel : channels_) channel.comb.assign(combSize, 0.0f);
    carrier_.assign(maximumFrames, 0.0f);
    delayFrames_.assign(maximumFrames, 0.0f);
}

void DistortionUnit::clearChannels() noexcept {
    for (auto& channel : channels_) {
        std::fill(channel.comb.begin(), channel.comb.end(), 0.0f);
        channel.combWrite = 0;
        channel.heldSample = 0;
        channel.holdPhase = 1;
        channel.squareDcIn = 0;
        channel.squareDcOut = 0;
    }
    carrierPhase1_ = 0;
    carrierPhase2_ = 0;
}

void DistortionUnit::clearState() noexcept {
    clearChannels();
    idle_ = false;
    snap_ = true;
}

void DistortionUnit::process(const float* const* input, float* const* output, std::uint32_t channels,
                             std::uint32_t frames) noexcept {
    using namespace DistortionParameter;
    if (frames == 0) return;
    const bool snap = snap_;
    snap_ = false;
    const auto percent = [this](AudioUnitParameterID id) { return parameterValue(id) * 0.01f; };

    // Comb delay in frames, glided toward the parameter (about 20 ms) so a change bends rather
    // than clicks; at least one frame, so the comb reads before it writes.
    const float targetDelay =
        std::max(1.0f, static_cast<float>(parameterValue(Delay) * 0.001 * sampleRate_));

    // A final mix held at 0 renders the dry input: the sections are skipped and their state is
    // cleared when the mix returns, which then ramps up from 0 as usual.
    if (percent(FinalMix) == 0.0f && (snap || last_.finalMix == 0.0f)) {
        if (snap) last_ = Settings{};
        idle_ = true;
        idleCycles_.fetch_add(1, std::memory_order_relaxed);
        const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(channels_.size()));
        for (std::uint32_t c = 0; c < count; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) output[c][i] = EffectLineLimits::boundedInput(input[c][i]);
        }
        for (std::uint32_t c = count; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
        return;
    }
    if (idle_) {
        idle_ = false;
        clearChannels();
        smoothedDelay_ = targetDelay;
    }
    if (snap) smoothedDelay_ = targetDelay;
    const float glide = 1.0f - static_cast<float>(std::exp(-1.0 / (0.02 * sampleRate_)));
    for (std::uint32_t i = 0; i < frames; ++i) {
        smoothedDelay_ += glide * (targetDelay - smoothedDelay_);
        delayFrames_[i] = smoothedDelay_;
    }

    // Each setting moves linearly from its value at the end of the last cycle to its new target.
    Settings target;
    target.feedback = std::pow(10.0f, -3.0f / parameterValue(Decay)); // `decay` echoes to fall by 60 dB
    target.delayMix = percent(DelayMix);
    target.decimationMix = percent(DecimationMix);
    target.linear = percent(LinearTerm);
    target.squared = percent(SquaredTerm);
    target.cubic = percent(CubicTerm);
    target.polynomialMix = percent(PolynomialMix);
    target.ringMix = percent(RingModMix);
    target.clipGain = std::pow(10.0f, parameterValue(SoftClipGain) / 20.0f);
    target.finalMix = percent(FinalMix);
    target.balance = percent(RingModBalance);
    if (snap) last_ = target;
    const auto ramp = [frames](float from, float to) { return DistortionRamp{from, (to - from) / static_cast<float>(frames)}; };
    const DistortionRamp feedback = ramp(last_.feedback, target.feedback), delayMix = ramp(last_.delayMix, target.delayMix),
                         decimationMix = ramp(last_.decimationMix, target.decimationMix),
                         linear = ramp(last_.linear, target.linear), squared = ramp(last_.squared, target.squared),
                         cubic = ramp(last_.cubic, target.cubic),
                         polynomialMix = ramp(last_.polynomialMix, target.polynomialMix),
                         ringMix = ramp(last_.ringMix, target.ringMix), clipGain = ramp(last_.clipGain, target.clipGain),
                         finalMix = ramp(last_.finalMix, target.finalMix), balance = ramp(last_.balance, target.balance);
    last_ = target;

    // The two carriers, by rotating phasors seeded from the running phases each cycle.
    const bool ringActive = ringMix.current > 0.0f || target.ringMix > 0.0f;
    const double increment1 = parameterValue(RingModFreq1) / sampleRate_;
    const double increment2 = parameterValue(RingModFreq2) / sampleRate_;
    if (ringActive) {
        constexpr double twoPi = 2.0 * std::numbers::pi;
        double re1 = std::cos(twoPi * carrierPhase1_), im1 = std::sin(twoPi * carrierPhase1_);
        double re2 = std::cos(twoPi * carrierPhase2_), im2 = std::sin(twoPi * carrierPhase2_);
        const double rotRe1 = std::cos(twoPi * increment1), rotIm1 = std::sin(twoPi * increment1);
        const double rotRe2 = std::cos(twoPi * increment2), rotIm2 = std::sin(twoPi * increment2);
        DistortionRamp mixRamp = balance;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float b = mixRamp.next();
            carrier_[i] = static_cast<float>((1.0f - b) * im1 + b * im2);
            const double n1 = re1 * rotRe1 - im1 * rotIm1, m1 = re1 * rotIm1 + im1 * rotRe1;
            const double n2 = re2 * rotRe2 - im2 * rotIm2, m2 = re2 * rotIm2 + im2 * rotRe2;
            re1 = n1; im1 = m1; re2 = n2; im2 = m2;
        }
    }
    carrierPhase1_ = std::fmod(carrierPhase1_ + increment1 * frames, 1.0);
    carrierPhase2_ = std::fmod(carrierPhase2_ + increment2 * frames, 1.0);

    // Decimator: a new sample every 1 / step frames (step 1 … 1/64); rounding to 24 … 2 bits.
    const float holdStep = std::exp2(-6.0f * percent(Decimation));
    const float rounding = percent(Rounding);
    const float quantum = std::exp2(1.0f - (24.0f - 22.0f * rounding));

    const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(channels_.size()));
    for (std::uint32_t c = 0; c < count; ++c) {
        Channel& ch = channels_[c];
        const float* in = input[c];
        float* out = output[c];
        const std::size_t mask = ch.comb.size() - 1;
        DistortionRamp fb = feedback, dm = delayMix, decm = decimationMix, lin = linear, sq = squared, cub = cubic,
                       pm = polynomialMix, rm = ringMix, gain = clipGain, fm = finalMix;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = EffectLineLimits::boundedInput(in[i]);

            // Delay comb.
            const float delay = delayFrames_[i];
            const auto whole = static_cast<std::size_t>(delay);
            const float fraction = delay - static_cast<float>(whole);
            const float older = ch.comb[(ch.combWrite - whole - 1) & mask];
            const float newer = ch.comb[(ch.combWrite - whole) & mask];
            const float echo = newer + fraction * (older - newer);
            ch.comb[ch.combWrite] = distortionFlushTiny(x + fb.next() * echo);
            ch.combWrite = (ch.combWrite + 1) & mask;
            const float a = x + dm.next() * (echo - x);

            // Decimator with rounding.
            if (ch.holdPhase >= 1.0f) {
                ch.holdPhase -= std::floor(ch.holdPhase);
                ch.heldSample = rounding > 0.0f ? quantum * std::nearbyint(a / quantum) : a;
            }
            ch.holdPhase += holdStep;
            const float b = a + decm.next() * (ch.heldSample - a);

            // Polynomial: linear, squared (DC removed) and cubic terms.
            const float square = b * b;
            ch.squareDcOut = distortionFlushTiny(square - ch.squareDcIn + kDistortionSquareDcPole * ch.squareDcOut);
            ch.squareDcIn = square;
            const float shaped = lin.next() * b + sq.next() * ch.squareDcOut + cub.next() * square * b;
            const float p = b + pm.next() * (shaped - b);

            // Ring modulator.
            const float ringed = ringActive ? p + rm.next() * (p * carrier_[i] - p) : p;

            // Soft clip, then the final mix with the dry input.
            const float clipped = distortionSoftClip(gain.next() * ringed);
            out[i] = x + fm.next() * (clipped - x);
        }
    }
    for (std::uint32_t c = count; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);

}

} // namespace platform
