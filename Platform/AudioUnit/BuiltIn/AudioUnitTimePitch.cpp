#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

namespace TimePitchParameter {
inline constexpr AudioUnitParameterID Rate = 0;
inline constexpr AudioUnitParameterID Pitch = 1;
inline constexpr AudioUnitParameterID Overlap = 2;
} // namespace TimePitchParameter

class TimePitchEffect : public BuiltInEffectUnit {
public:
    TimePitchEffect(const ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options,
                            {{TimePitchParameter::Rate, AudioUnitTimePitch::kMinimumRate, AudioUnitTimePitch::kMaximumRate, 1},
                             {TimePitchParameter::Pitch, AudioUnitTimePitch::kMinimumPitch, AudioUnitTimePitch::kMaximumPitch, 0},
                             {TimePitchParameter::Overlap, AudioUnitTimePitch::kMinimumOverlap,
                              AudioUnitTimePitch::kMaximumOverlap, 8}}) {}

protected:
    void prepare(double, std::uint32_t, std::uint32_t) override {}
    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        for (std::uint32_t c = 0; c < channels; ++c) std::memcpy(output[c], input[c], frames * sizeof(float));
    }
};

BuiltInEffectUnit& timePitchUnitOf(const AudioUnitEffect& effect) {
    return static_cast<BuiltInEffectUnit&>(effect.audioUnit());
}

float timePitchParameterOf(const AudioUnitEffect& effect, AudioUnitParameterID id) {
    float value = 0;
    timePitchUnitOf(effect).getParameter(id, value);
    return value;
}

} // namespace

ComponentDescription AudioUnitTimePitch::componentDescription() {
    return ComponentDescription{fourCC("aufc"), fourCC("tmpt"), BuiltInEffects::Apple, 0, 0};
}

std::shared_ptr<AudioUnitTimePitch> AudioUnitTimePitch::make() {
    auto unit = AudioUnit::make<TimePitchEffect>(componentDescription(), 0);
    return std::shared_ptr<AudioUnitTimePitch>(new AudioUnitTimePitch(std::move(unit)));
}

AudioUnitTimePitch::AudioUnitTimePitch(std::shared_ptr<AudioUnit> unit) : AudioUnitEffect(std::move(unit)) {}

float AudioUnitTimePitch::rate() const { return timePitchParameterOf(*this, TimePitchParameter::Rate); }
void AudioUnitTimePitch::setRate(float rate) { timePitchUnitOf(*this).setParameter(TimePitchParameter::Rate, rate); }
float AudioUnitTimePitch::pitch() const { return timePitchParameterOf(*this, TimePitchParameter::Pitch); }
void AudioUnitTimePitch::setPitch(float cents) { timePitchUnitOf(*this).setParameter(TimePitchParameter::Pitch, cents); }
float AudioUnitTimePitch::overlap() const { return timePitchParameterOf(*this, TimePitchParameter::Overlap); }
void AudioUnitTimePitch::setOverlap(float overlap) {
    timePitchUnitOf(*this).setParameter(TimePitchParameter::Overlap, overlap);
}

} // namespace platform
