#include "Platform/AudioUnit/BuiltIn/ReverbNetwork.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/AudioUnit/BuiltIn/EffectLineLimits.hpp"

namespace platform {

namespace {

// A small deterministic generator (xorshift32) for the jitter: uniform in [0, 1).
float reverbNetworkUniform(std::uint32_t& state) noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
}

// The largest loop-filter pole below 1 in single precision.
constexpr float kReverbNetworkLargestPole = 1.0f - 0x1p-24f;

} // namespace

void ReverbNetwork::prepare(double sampleRate, double longestDelay, std::uint32_t salt) {
    sampleRate_ = sampleRate;
    salt_ = salt;
    capacity_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(longestDelay * sampleRate)));
    std::size_t size = 1;
    while (size < capacity_ + 1) size <<= 1;
    mask_ = size - 1;
    write_ = 0;
    for (auto& line : lines_) line.buffer.assign(size, 0.0f);
    configure(Settings{});
}

void ReverbNetwork::clear() noexcept {
    for (auto& line : lines_) {
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        line.state = 0;
    }
    write_ = 0;
}

void ReverbNetwork::configure(const Settings& settings) noexcept {
    const double shortest = std::min(settings.minimumDelay, settings.maximumDelay);
    const double longest = std::max(settings.minimumDelay, settings.maximumDelay);
    const double ratio = longest / shortest;
    std::size_t longestLength = 1;
    std::uint32_t state = (settings.seed * 2654435761u) ^ (salt_ * 40503u + 0x9E3779B9u);
    if (state == 0) state = 1;
    for (int k = 0; k < kLines; ++k) {
        double position = static_cast<double>(k);
        if (k > 0 && k < kLines - 1) position += reverbNetworkUniform(state) - 0.5f;
        const double seconds = shortest * std::pow(ratio, position / (kLines - 1));
        const auto frames = static_cast<std::size_t>(std::lround(seconds * sampleRate_));
        Line& line = lines_[static_cast<std::size_t>(k)];
        line.length = std::clamp<std::size_t>(frames, 1, capacity_);
        longestLength = std::max(longestLength, line.length);

        // Gains that take the line's trip 60 dB down in the decay time, at 0 Hz and at Nyquist.
        const double trip = static_cast<double>(line.length) / sampleRate_;
        const double g0 = std::pow(10.0, -3.0 * trip / settings.decayAtZero);
        const double gn = std::pow(10.0, -3.0 * trip / settings.decayAtNyquist);
        if (g0 + gn < 1e-30) {
            line.a = 0;
            line.b = 0;
        } else {
            // Losses far apart put the pole next to ±1, where single precision would round it
            // onto the circle or past the design; it is kept inside, and b taken from the rounded
            // pole so that the louder end keeps its designed gain (b/(1 − a) = g0 or b/(1 + a) = gn):
            // the loop's gain, largest at one of the ends, then stays below 1.
            const float a = std::clamp(static_cast<float>((g0 - gn) / (g0 + gn)), -kReverbNetworkLargestPole,
                                       kReverbNetworkLargestPole);
            line.a = a;
            line.b = static_cast<float>(g0 >= gn ? g0 * (1.0 - a) : gn * (1.0 + a));
        }
    }
    // The lines circulate in the smallest power of two that holds the longest of them, so a short
    // room keeps its memory in cache. Changing it reads older samples once: a bounded burst.
    std::size_t ring = 1;
    while (ring < longestLength + 1) ring <<= 1;
    mask_ = ring - 1;
    write_ &= mask_;
}

double ReverbNetwork::loopGainAtZero(int k) const {
    const Line& line = lines_[static_cast<std::size_t>(k)];
    return static_cast<double>(line.b) / (1.0 - static_cast<double>(line.a));
}

double ReverbNetwork::loopGainAtNyquist(int k) const {
    const Line& line = lines_[static_cast<std::size_t>(k)];
    return static_cast<double>(line.b) / (1.0 + static_cast<double>(line.a));
}

void ReverbNetwork::run(const float* input, float* wet, std::uint32_t frames) noexcept {
    // The lines' state in locals for the cycle, so the compiler keeps it in registers.
    float* data[kLines];
    std::size_t length[kLines];
    float a[kLines], b[kLines], state[kLines];
    for (int k = 0; k < kLines; ++k) {
        data[k] = lines_[k].buffer.data();
        length[k] = lines_[k].length;
        a[k] = lines_[k].a;
        b[k] = lines_[k].b;
        state[k] = lines_[k].state;
    }
    const std::size_t mask = mask_;
    std::size_t write = write_;
    // Output taps alternate in sign per line, inputs per pair of lines.
    constexpr float outSign[kLines] = {1, -1, 1, -1, 1, -1, 1, -1};
    constexpr float inSign[kLines] = {1, 1, -1, -1, 1, 1, -1, -1};
    for (std::uint32_t i = 0; i < frames; ++i) {
        float sum = 0;
        float out = 0;
#pragma GCC unroll 8
        for (int k = 0; k < kLines; ++k) {
            state[k] = b[k] * data[k][(write - length[k]) & mask] + a[k] * state[k];
            sum += state[k];
            out += outSign[k] * state[k];
        }
        const float reflect = sum * (2.0f / kLines);
        const float in = kInputScale * input[i];
#pragma GCC unroll 8
        for (int k = 0; k < kLines; ++k) {
            const float next = state[k] - reflect + inSign[k] * in;
            data[k][write] = std::fabs(next) < 1e-20f ? 0.0f : next; // no denormals in the loop
        }
        write = (write + 1) & mask;
        wet[i] = out * kOutputScale;
    }
    for (int k = 0; k < kLines; ++k) lines_[k].state = state[k];
    write_ = write;
}

void ReverbNetworkChannels::prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames,
                                    double longestDelay) {
    EffectLineLimits::check(sampleRate, channels, longestDelay, ReverbNetwork::kLines);
    clean_.assign(maximumFrames, 0.0f);
    wet_.assign(maximumFrames, 0.0f);
    networks_.assign(channels, ReverbNetwork{});
    for (std::uint32_t c = 0; c < channels; ++c) networks_[c].prepare(sampleRate, longestDelay, c);
    configuredOnce_ = false;
}

void ReverbNetworkChannels::clear() noexcept {
    for (auto& network : networks_) network.clear();
    snap_ = true;
}

void ReverbNetworkChannels::configure(const ReverbNetwork::Settings& settings) noexcept {
    if (configuredOnce_ && settings == configured_) return;
    for (auto& network : networks_) network.configure(settings);
    configured_ = settings;
    configuredOnce_ = true;
}

void ReverbNetworkChannels::process(const float* const* input, float* const* output, std::uint32_t channels,
                                    std::uint32_t frames, float mix, float gain) noexcept {
    if (frames == 0) return;
    if (snap_) {
        lastMix_ = mix;
        lastGain_ = gain;
        snap_ = false;
    }
    const float mixStep = (mix - lastMix_) / static_cast<float>(frames);
    const float gainStep = (gain - lastGain_) / static_cast<float>(frames);

    const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(networks_.size()));
    for (std::uint32_t c = 0; c < count; ++c) {
        const float* in = input[c];
        float* out = output[c];
        float* clean = clean_.data();
        float* wet = wet_.data();
        for (std::uint32_t i = 0; i < frames; ++i) clean[i] = EffectLineLimits::boundedInput(in[i]);
        networks_[c].run(clean, wet, frames);
        float m = lastMix_, g = lastGain_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            m += mixStep;
            g += gainStep;
            const float x = clean[i];
            out[i] = x + m * (g * wet[i] - x);
        }
    }
    for (std::uint32_t c = count; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
    lastMix_ = mix;
    lastGain_ = gain;
}

} // namespace platform
