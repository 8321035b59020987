#include "Platform/AudioUnit/BuiltIn/DistortionUnit.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "Platform/Audio/PhaseSteps.hpp"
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

// std::floor of x ≥ 1 without the library call: below 2^31 truncation is the floor.
inline float distortionFloorAboveOne(float x) noexcept {
    return x < 0x1p31f ? static_cast<float>(static_cast<std::int32_t>(x)) : std::floor(x);
}

inline float distortionFlushTiny(float x) noexcept { return std::fabs(x) < 1e-20f ? 0.0f : x; }

// The decimator's hold phase after `frames` frames, as the frame loop moves it: a step of at
// least 1/2 in whole units (platform::wrapThenAddSteps); with a smaller one the steps that add to
// a phase below 1 and stay there taken together (platform::addSteps); the others one by one.
float distortionAdvanceHold(float phase, float step, std::uint32_t frames) noexcept {
    while (frames > 0) {
        if (platform::wrapThenAddSteps(phase, step, frames)) break;
        if (phase < 1.0f) {
            frames -= platform::addSteps(phase, step, frames);
            if (frames == 0) break;
        }
        if (phase >= 1.0f) phase -= distortionFloorAboveOne(phase);
        phase += step;
        --frames;
    }
    return phase;
}

std::size_t distortionPowerOfTwoAtLeast(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

constexpr float kDistortionSquareDcPole = 0.9995f;

using DistortionLanes = float __attribute__((vector_size(16)));
using DistortionMask = std::int32_t __attribute__((vector_size(16)));

DistortionLanes distortionLanes(float x) noexcept { return DistortionLanes{x, x, x, x}; }

DistortionLanes distortionLoad(const float* x) noexcept {
    DistortionLanes v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// EffectLineLimits::boundedInput of every frame, four at a time.
void distortionBoundedCopy(const float* in, float* out, std::uint32_t frames) noexcept {
    const DistortionLanes loudest = distortionLanes(EffectLineLimits::kLoudestInput);
    const DistortionLanes infinity = distortionLanes(std::numeric_limits<float>::infinity());
    const DistortionLanes zero = distortionLanes(0.0f);
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const DistortionLanes x = distortionLoad(in + i);
        const DistortionLanes magnitude = x < zero ? -x : x;
        const DistortionMask finite = magnitude < infinity, below = x < -loudest, above = loudest < x;
        const DistortionLanes bounded = finite ? (below ? -loudest : (above ? loudest : x)) : zero;
        std::memcpy(out + i, &bounded, sizeof bounded);
    }
    for (; i < frames; ++i) out[i] = EffectLineLimits::boundedInput(in[i]);
}

// out = x + mix · (c(gain · shaped) − x), the soft clip c as distortionSoftClip computes it, lane by
// lane in the same operations, so every frame comes out as the frame-by-frame form gives it.
void distortionClipAndMix(const float* x, const float* shaped, const DistortionUnit::RampValues& gain,
                          const DistortionUnit::RampValues& mix, float* out, std::uint32_t frames) noexcept {
    std::uint32_t i = 0;
    const DistortionLanes three = distortionLanes(3.0f), one = distortionLanes(1.0f);
    const DistortionLanes c27 = distortionLanes(27.0f), c9 = distortionLanes(9.0f);
    for (; i + 4 <= frames; i += 4) {
        const DistortionLanes g = gain.frames ? distortionLoad(gain.frames + i) : distortionLanes(gain.constant);
        const DistortionLanes m = mix.frames ? distortionLoad(mix.frames + i) : distortionLanes(mix.constant);
        const DistortionLanes dryLanes = distortionLoad(x + i);
        const DistortionLanes u = g * distortionLoad(shaped + i);
        const DistortionLanes u2 = u * u;
        const DistortionLanes curve = u * (c27 + u2) / (c27 + c9 * u2);
        const DistortionMask high = u >= three, low = u <= -three;
        const DistortionLanes clipped = high ? one : (low ? -one : curve);
        const DistortionLanes mixed = dryLanes + m * (clipped - dryLanes);
        std::memcpy(out + i, &mixed, sizeof mixed);
    }
    for (; i < frames; ++i) {
        const float clipped = distortionSoftClip(gain.at(i) * shaped[i]);
        out[i] = x[i] + mix.at(i) * (clipped - x[i]);
    }
}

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
    glide_ = 1.0f - static_cast<float>(std::exp(-1.0 / (0.02 * sampleRate)));
    const std::size_t combSize = distortionPowerOfTwoAtLeast(static_cast<std::size_t>(std::ceil(0.5 * sampleRate)) + 4);
    channels_.assign(channels, Channel{});
    for (auto& channel : channels_) channel.comb.assign(combSize, 0.0f);
    carrier_.assign(maximumFrames, 0.0f);
    delayFrames_.assign(maximumFrames, 0.0f);
    maximumFrames_ = maximumFrames;
    rampValues_.assign(std::size_t{kRampCount} * maximumFrames, 0.0f);
    dry_.assign(2 * std::size_t{maximumFrames}, 0.0f);
    shaped_.assign(2 * std::size_t{maximumFrames}, 0.0f);
}

void DistortionUnit::clearChannels() noexcept {
    for (auto& channel : channels_) {
        std::fill(channel.comb.begin(), channel.comb.end(), 0.0f);
        channel.combWrite = 0;
        channel.heldSample = 0;
        channel.holdPhase = 1;
        channel.squareDcIn = 0;
        channel.squareDcOut = 0;
        channel.combSilentWrites = channel.comb.size();
    }
    combIdle_ = false;
    polynomialIdle_ = false;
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
        for (std::uint32_t c = 0; c < count; ++c) distortionBoundedCopy(input[c], output[c], frames);
        for (std::uint32_t c = count; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
        return;
    }
    if (idle_) {
        idle_ = false;
        clearChannels();
        smoothedDelay_ = targetDelay;
    }
    if (snap) smoothedDelay_ = targetDelay;
    const float glide = glide_;
    float smoothed = smoothedDelay_;
    if (smoothed + glide * (targetDelay - smoothed) == smoothed) {
        // At the glide's fixed point (the target, or a value the step no longer moves): it stays.
        std::fill_n(delayFrames_.data(), frames, smoothed);
    } else {
        for (std::uint32_t i = 0; i < frames; ++i) {
            smoothed += glide * (targetDelay - smoothed);
            delayFrames_[i] = smoothed;
        }
        smoothedDelay_ = smoothed;
    }

    // Each setting moves linearly from its value at the end of the last cycle to its new target.
    Settings target;
    // `decay` echoes to fall by 60 dB.
    target.feedback = feedback_.of(parameterValue(Decay), [](float decay) { return std::pow(10.0f, -3.0f / decay); });
    target.delayMix = percent(DelayMix);
    target.decimationMix = percent(DecimationMix);
    target.linear = percent(LinearTerm);
    target.squared = percent(SquaredTerm);
    target.cubic = percent(CubicTerm);
    target.polynomialMix = percent(PolynomialMix);
    target.ringMix = percent(RingModMix);
    target.clipGain = clipGain_.of(parameterValue(SoftClipGain), [](float dB) { return std::pow(10.0f, dB / 20.0f); });
    target.finalMix = percent(FinalMix);
    target.balance = percent(RingModBalance);
    if (snap) last_ = target;
    const auto ramp = [frames](float from, float to) { return DistortionRamp{from, (to - from) / static_cast<float>(frames)}; };
    // Every channel reads the same ramps: their frame values once per cycle, or one value.
    std::uint32_t row = 0;
    const auto values = [&](float from, float to) {
        DistortionRamp r = ramp(from, to);
        RampValues v;
        if (r.step == 0.0f) {
            v.constant = r.next();
            return v;
        }
        float* frameValues = rampValues_.data() + std::size_t{row++} * maximumFrames_;
        for (std::uint32_t i = 0; i < frames; ++i) frameValues[i] = r.next();
        v.frames = frameValues;
        return v;
    };
    const RampValues feedback = values(last_.feedback, target.feedback), delayMix = values(last_.delayMix, target.delayMix),
                     decimationMix = values(last_.decimationMix, target.decimationMix),
                     linear = values(last_.linear, target.linear), squared = values(last_.squared, target.squared),
                     cubic = values(last_.cubic, target.cubic),
                     polynomialMix = values(last_.polynomialMix, target.polynomialMix),
                     clipGain = values(last_.clipGain, target.clipGain), finalMix = values(last_.finalMix, target.finalMix);
    const bool ringActive = last_.ringMix > 0.0f || target.ringMix > 0.0f;
    const RampValues ringMix = ringActive ? values(last_.ringMix, target.ringMix) : RampValues{};
    const DistortionRamp balance = ramp(last_.balance, target.balance);
    // A section whose mix stays 0 over the cycle adds nothing to the output: the comb and the
    // polynomial's DC filter are left alone, and start from silence when the mix returns.
    const bool combActive = last_.delayMix != 0.0f || target.delayMix != 0.0f;
    const bool polynomialActive = last_.polynomialMix != 0.0f || target.polynomialMix != 0.0f;
    last_ = target;
    if (combActive && combIdle_) {
        for (auto& channel : channels_) {
            std::fill(channel.comb.begin(), channel.comb.end(), 0.0f);
            channel.combWrite = 0;
            channel.combSilentWrites = channel.comb.size();
        }
    }
    if (polynomialActive && polynomialIdle_) {
        for (auto& channel : channels_) channel.squareDcIn = channel.squareDcOut = 0;
    }
    combIdle_ = !combActive;
    polynomialIdle_ = !polynomialActive;

    const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(channels_.size()));
    // A channel whose running sections hold nothing (the decimator's sample, the squared term's DC
    // filter, every sample of the comb) turns a silent cycle into silence, and holds nothing
    // after it: such a channel rests, its hold phase and comb position moved on as the loop
    // moves them.
    std::uint32_t silentInputs = 0; // a bit per channel (past 32 channels none counts as silent)
    std::uint32_t resting = 0;
    for (std::uint32_t c = 0; c < count && c < 32; ++c) {
        if (!silent(input[c], frames)) continue;
        silentInputs |= 1u << c;
        const Channel& ch = channels_[c];
        if (ch.heldSample == 0.0f && (!polynomialActive || (ch.squareDcIn == 0.0f && ch.squareDcOut == 0.0f)) &&
            (!combActive || ch.combSilentWrites >= ch.comb.size())) {
            resting |= 1u << c;
        }
    }
    const bool allResting = count > 0 && count <= 32 && resting == (count == 32 ? ~0u : (1u << count) - 1);

    // The two carriers, by rotating phasors seeded from the running phases each cycle.
    const double increment1 = parameterValue(RingModFreq1) / sampleRate_;
    const double increment2 = parameterValue(RingModFreq2) / sampleRate_;
    if (ringActive && !allResting) {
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
    // The fraction of a phase that is not negative: exactly what fmod(phase, 1) gives.
    const auto wholeTurnsOff = [](double phase) { return phase - std::floor(phase); };
    carrierPhase1_ = wholeTurnsOff(carrierPhase1_ + increment1 * frames);
    carrierPhase2_ = wholeTurnsOff(carrierPhase2_ + increment2 * frames);

    // Decimator: a new sample every 1 / step frames (step 1 … 1/64); rounding to 24 … 2 bits.
    const float holdStep = holdStep_.of(percent(Decimation), [](float amount) { return std::exp2(-6.0f * amount); });
    const float rounding = percent(Rounding);
    const float quantum = quantum_.of(rounding, [](float r) { return std::exp2(1.0f - (24.0f - 22.0f * r)); });

    // The sections with state, frame by frame, from a copy of the channel's state (kept in
    // registers: the comb's stores cannot reach it).
    struct Lane {
        float* comb;
        std::size_t mask, write;
        float held, phase, dcIn, dcOut;
        const float* in;
        float* dry;
        float* shaped;
    };
    const auto open = [&](std::uint32_t c, std::uint32_t slot) {
        Channel& ch = channels_[c];
        return Lane{ch.comb.data(), ch.comb.size() - 1, ch.combWrite, ch.heldSample, ch.holdPhase, ch.squareDcIn,
                    ch.squareDcOut, input[c], dry_.data() + std::size_t{slot} * maximumFrames_,
                    shaped_.data() + std::size_t{slot} * maximumFrames_};
    };
    const auto close = [&](const Lane& lane, std::uint32_t c) {
        Channel& ch = channels_[c];
        ch.combWrite = lane.write;
        ch.heldSample = lane.held;
        ch.holdPhase = lane.phase;
        ch.squareDcIn = lane.dcIn;
        ch.squareDcOut = lane.dcOut;
        // Soft clip, then the final mix with the dry input: no state, four frames at a time.
        distortionClipAndMix(lane.dry, lane.shaped, clipGain, finalMix, output[c], frames);
    };
    // `comb` and `polynomial` (std::bool_constant) say whether those sections run.
    const auto step = [&](auto comb, auto polynomial, Lane& lane, std::uint32_t i) __attribute__((always_inline)) {
        const float x = EffectLineLimits::boundedInput(lane.in[i]);
        lane.dry[i] = x;

        // Delay comb.
        float a = x;
        if constexpr (decltype(comb)::value) {
            const float delay = delayFrames_[i];
            const auto whole = static_cast<std::size_t>(delay);
            const float fraction = delay - static_cast<float>(whole);
            const float older = lane.comb[(lane.write - whole - 1) & lane.mask];
            const float newer = lane.comb[(lane.write - whole) & lane.mask];
            const float echo = newer + fraction * (older - newer);
            lane.comb[lane.write] = distortionFlushTiny(x + feedback.at(i) * echo);
            lane.write = (lane.write + 1) & lane.mask;
            a = x + delayMix.at(i) * (echo - x);
        }

        // Decimator with rounding.
        if (lane.phase >= 1.0f) {
            lane.phase -= distortionFloorAboveOne(lane.phase);
            lane.held = rounding > 0.0f ? quantum * std::nearbyint(a / quantum) : a;
        }
        lane.phase += holdStep;
        const float b = a + decimationMix.at(i) * (lane.held - a);

        // Polynomial: linear, squared (DC removed) and cubic terms.
        float p = b;
        if constexpr (decltype(polynomial)::value) {
            const float square = b * b;
            lane.dcOut = distortionFlushTiny(square - lane.dcIn + kDistortionSquareDcPole * lane.dcOut);
            lane.dcIn = square;
            const float terms = linear.at(i) * b + squared.at(i) * lane.dcOut + cubic.at(i) * square * b;
            p = b + polynomialMix.at(i) * (terms - b);
        }

        // Ring modulator.
        lane.shaped[i] = ringActive ? p + ringMix.at(i) * (p * carrier_[i] - p) : p;
    };
    // The hold phase of a resting channel; channels that kept the same phase share one walk.
    float restedFrom = 0, restedTo = 0;
    bool rested = false;
    const auto rest = [&](std::uint32_t c) {
        Channel& ch = channels_[c];
        if (!rested || std::bit_cast<std::uint32_t>(ch.holdPhase) != std::bit_cast<std::uint32_t>(restedFrom)) {
            restedFrom = ch.holdPhase;
            restedTo = distortionAdvanceHold(ch.holdPhase, holdStep, frames);
            rested = true;
        }
        ch.holdPhase = restedTo;
        if (combActive) {
            ch.combWrite = (ch.combWrite + frames) & (ch.comb.size() - 1);
            ch.combSilentWrites += frames;
        }
        std::fill_n(output[c], frames, 0.0f);
    };
    // After a silent cycle that ran the comb: whether it wrote only zeros.
    const auto countSilentWrites = [&](std::uint32_t c, std::size_t from) {
        Channel& ch = channels_[c];
        const std::size_t mask = ch.comb.size() - 1;
        bool zeros = true;
        for (std::uint32_t i = 0; i < frames && zeros; ++i) zeros = ch.comb[(from + i) & mask] == 0.0f;
        ch.combSilentWrites = zeros ? ch.combSilentWrites + frames : 0;
    };
    const auto run = [&](auto comb, auto polynomial) {
        std::uint32_t computing[2];
        std::uint32_t pending = 0;
        const auto compute = [&](std::uint32_t a, std::uint32_t b) {
            std::size_t from[2] = {channels_[a].combWrite, channels_[b].combWrite};
            if (a != b) {
                Lane first = open(a, 0), second = open(b, 1);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    step(comb, polynomial, first, i);
                    step(comb, polynomial, second, i);
                }
                close(first, a);
                close(second, b);
            } else {
                Lane lane = open(a, 0);
                for (std::uint32_t i = 0; i < frames; ++i) step(comb, polynomial, lane, i);
                close(lane, a);
            }
            if constexpr (decltype(comb)::value) {
                for (std::uint32_t k = 0; k < (a != b ? 2u : 1u); ++k) {
                    const std::uint32_t c = k == 0 ? a : b;
                    if (c < 32 && (silentInputs & (1u << c)) != 0) countSilentWrites(c, from[k]);
                    else channels_[c].combSilentWrites = 0;
                }
            }
        };
        for (std::uint32_t c = 0; c < count; ++c) {
            if (c < 32 && (resting & (1u << c))) {
                rest(c);
                continue;
            }
            // Two channels in the same loop, so that their chains of dependent steps run side by side.
            computing[pending++] = c;
            if (pending == 2) {
                compute(computing[0], computing[1]);
                pending = 0;
            }
        }
        if (pending == 1) compute(computing[0], computing[0]);
    };
    using On = std::true_type;
    using Off = std::false_type;
    if (combActive) {
        if (polynomialActive) run(On{}, On{});
        else run(On{}, Off{});
    } else {
        if (polynomialActive) run(Off{}, On{});
        else run(Off{}, Off{});
    }
    for (std::uint32_t c = count; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
    if (allResting && count == channels) reportSilentOutput();
}

} // namespace platform
