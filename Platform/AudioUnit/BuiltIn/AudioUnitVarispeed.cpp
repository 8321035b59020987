#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"

#include <cstring>

namespace platform {

namespace {

namespace VarispeedParameter {
inline constexpr AudioUnitParameterID Rate = 0;
} // namespace VarispeedParameter

class VarispeedEffect : public BuiltInEffectUnit {
public:
    VarispeedEffect(const ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options,
                            {{VarispeedParameter::Rate, AudioUnitVarispeed::kMinimumRate, AudioUnitVarispeed::kMaximumRate, 1}}) {}

protected:
    void prepare(double, std::uint32_t, std::uint32_t) override {}
    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        for (std::uint32_t c = 0; c < channels; ++c) std::memcpy(output[c], input[c], frames * sizeof(float));
    }
};

BuiltInEffectUnit& varispeedUnitOf(const AudioUnitEffect& effect) {
    return static_cast<BuiltInEffectUnit&>(effect.audioUnit());
}

} // namespace

ComponentDescription AudioUnitVarispeed::componentDescription() {
    return ComponentDescription{fourCC("aufc"), fourCC("vari"), BuiltInEffects::Apple, 0, 0};
}

std::shared_ptr<AudioUnitVarispeed> AudioUnitVarispeed::make() {
    auto unit = AudioUnit::make<VarispeedEffect>(componentDescription(), 0);
    return std::shared_ptr<AudioUnitVarispeed>(new AudioUnitVarispeed(std::move(unit)));
}

AudioUnitVarispeed::AudioUnitVarispeed(std::shared_ptr<AudioUnit> unit) : AudioUnitEffect(std::move(unit)) {}

float AudioUnitVarispeed::rate() const {
    float value = 0;
    varispeedUnitOf(*this).getParameter(VarispeedParameter::Rate, value);
    return value;
}
void AudioUnitVarispeed::setRate(float rate) { varispeedUnitOf(*this).setParameter(VarispeedParameter::Rate, rate); }

} // namespace platform
