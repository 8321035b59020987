/*
 * Wraps the shared reverb network as an effect unit: each cycle reads the parameters, retunes the
 * network if they changed, then renders with the mix and gain converted to linear factors.
 */
#include "Platform/AudioUnit/BuiltIn/Reverb2Unit.hpp"

#include <cmath>

namespace platform {

std::vector<BuiltInParameter> Reverb2Unit::parameterList() {
    using namespace Reverb2Parameter;
    // The delay and decay minimums stay above zero because the network divides by them.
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
    // The 1.0 second matches the upper limit of both delay parameters; longer delays would be
    // clamped to it. At 48 kHz this takes 65536 floats a line, 2 MB a channel.
    reverb_.prepare(sampleRate, channels, maximumFrames, 1.0);
}

void Reverb2Unit::clearState() noexcept { reverb_.clear(); }

void Reverb2Unit::process(const float* const* input, float* const* output, std::uint32_t channels,
                          std::uint32_t frames) noexcept {
    using namespace Reverb2Parameter;
    ReverbNetwork::Settings settings;
    settings.minimumDelay = parameterValue(MinDelayTime);
    settings.maximumDelay = parameterValue(MaxDelayTime);
    settings.decayAtZero = parameterValue(DecayTimeAt0Hz);
    settings.decayAtNyquist = parameterValue(DecayTimeAtNyquist);
    settings.seed = static_cast<std::uint32_t>(std::lround(parameterValue(RandomizeReflections)));
    reverb_.configure(settings);
    // Percent becomes 0 to 1, and decibels an amplitude factor: 20 dB gives 10, −20 dB gives 0.1.
    reverb_.process(input, output, channels, frames, parameterValue(DryWetMix) * 0.01f,
                    std::pow(10.0f, parameterValue(Gain) / 20.0f));
}

} // namespace platform
