#include "Platform/AudioUnit/BuiltIn/Reverb2Unit.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/AudioUnit/BuiltIn/EffectLineLimits.hpp"

namespace platform {

std::vector<BuiltInParameter> Reverb2Unit::parameterList() {
    using namespace Reverb2Parameter;
    return {
        {DryWetMix, 0, 100, 50},
        {Gain, -20, 20, 0},
        {MinDelayTime, 0.0001f, 1.0f, 0.008f},
        {MaxDelayTime, 0.0001f, 1.0f, 0.05f},
        {DecayTimeAt0Hz, 0.001f, 20.0f, 1.0f},
        {DecayTimeAtNyquist, 0.001f, 20.0f, 0.5f},
        {RandomizeReflections, 1, 1000, 1},
    };
}

Reverb2Unit::Reverb2Unit(const ComponentDescription& description, std::uint32_t options)
    : BuiltInEffectUnit(description, options, parameterList()) {}

Reverb2Unit::~Reverb2Unit() = default;

void Reverb2Unit::prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) {
    EffectLineLimits::check(sampleRate, channels, 1.0, ReverbNetwork::kLines);
    clean_.assign(maximumFrames, 0.0f);
    wet_.assign(maximumFrames, 0.0f);
    networks_.assign(channels, ReverbNetwork{});
    for (std::uint32_t c = 0; c < channels; ++c) networks_[c].prepare(sampleRate, 1.0, c);
    configuredOnce_ = false;
}

void Reverb2Unit::clearState() noexcept {
    for (auto& network : networks_) network.clear();
    snap_ = true;
}

void Reverb2Unit::process(const float* const* input, float* const* output, std::uint32_t channels,
                          std::uint32_t frames) noexcept {
    using namespace Reverb2Parameter;
    if (frames == 0) return;

    ReverbNetwork::Settings settings;
    settings.minimumDelay = parameterValue(MinDelayTime);
    settings.maximumDelay = parameterValue(MaxDelayTime);
    settings.decayAtZero = parameterValue(DecayTimeAt0Hz);
    settings.decayAtNyquist = parameterValue(DecayTimeAtNyquist);
    settings.seed = static_cast<std::uint32_t>(std::lround(parameterValue(RandomizeReflections)));
    if (!configuredOnce_ || !(settings == configured_)) {
        for (auto& network : networks_) network.configure(settings);
        configured_ = settings;
        configuredOnce_ = true;
    }

    // Mix and gain move linearly over the cycle from where the last one left them.
    const float mix = parameterValue(DryWetMix) * 0.01f;
    const float gain = std::pow(10.0f, parameterValue(Gain) / 20.0f);
    if (snap_) {
        lastMix_ = mix;
        lastGain_ = gain;
        snap_ = false;
    }
    const float mixStep = (mix - lastMix_) / static_cast<float>(frames);
    const float gainStep = (gain - lastGain_) / static_cast<float>(frames);

    const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(networks_.size()));
    for (std::uint32_t c = 0; c < count; ++c) {
        ReverbNetwork& network = networks_[c];
        const float* in = input[c];
        float* out = output[c];
        float* clean = clean_.data();
        float* wet = wet_.data();
        for (std::uint32_t i = 0; i < frames; ++i) clean[i] = EffectLineLimits::boundedInput(in[i]);
        network.run(clean, wet, frames);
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
