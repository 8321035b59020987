#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/RateChangingEffect.hpp"

namespace platform {

namespace {

namespace VarispeedParameter {
inline constexpr AudioUnitParameterID Rate = 0;
} // namespace VarispeedParameter

// Input frames handed to the converter per callback.
constexpr std::uint32_t kVarispeedChunk = 256;

// The input frames pulled ahead after a cycle of `frames` at `rate`: a little more than the
// converter reads on average, so the ring stays ahead of its chunks.
std::uint32_t varispeedShare(double rate, std::uint32_t frames) {
    return static_cast<std::uint32_t>(std::ceil(rate * frames)) + frames / 8 + 1;
}

// libsamplerate in its callback form: the converter asks for input as it needs it, and the
// callback pulls it from the graph. A ratio change glides across the next read.
class VarispeedEffect : public RateChangingEffectUnit {
public:
    VarispeedEffect(const ComponentDescription& description, std::uint32_t options)
        : RateChangingEffectUnit(
              description, options,
              {{VarispeedParameter::Rate, AudioUnitVarispeed::kMinimumRate, AudioUnitVarispeed::kMaximumRate, 1}}) {}
    ~VarispeedEffect() override { releaseConverter(); }

protected:
    void prepareRateChange(double, std::uint32_t channels, std::uint32_t maximumFrames) override {
        releaseConverter();
        channels_ = channels;
        chunk_ = std::min(kVarispeedChunk, std::max<std::uint32_t>(1, maximumFrames));
        planar_.assign(std::size_t{channels} * chunk_, 0.0f);
        planarPointers_.assign(channels, nullptr);
        for (std::uint32_t c = 0; c < channels; ++c) planarPointers_[c] = planar_.data() + std::size_t{c} * chunk_;
        interleavedIn_.assign(std::size_t{channels} * chunk_, 0.0f);
        interleavedOut_.assign(std::size_t{channels} * std::max<std::uint32_t>(1, maximumFrames), 0.0f);
        int error = 0;
        converter_ = src_callback_new(&VarispeedEffect::supply, SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels),
                                      &error, this);
        if (!converter_) throw Error::osStatus(AudioUnitStatus::FormatNotSupported);
    }

    void clearRateChange() noexcept override {
        if (converter_) src_reset(converter_);
    }

    std::uint32_t inputAhead(std::uint32_t) const override { return 2 * chunk_; }

    void renderRateChange(RateChangingInput& input, float* const* output, std::uint32_t frames) noexcept override {
        input_ = &input;
        // Output rate ÷ input rate.
        const double ratio = 1.0 / static_cast<double>(parameterValue(0));
        const long made = src_callback_read(converter_, ratio, static_cast<long>(frames), interleavedOut_.data());
        const std::uint32_t produced = made > 0 ? static_cast<std::uint32_t>(made) : 0;
        if (made < static_cast<long>(frames)) src_reset(converter_); // a failed read starts afresh
        for (std::uint32_t c = 0; c < channels_; ++c) {
            float* out = output[c];
            const float* in = interleavedOut_.data() + c;
            for (std::uint32_t i = 0; i < produced; ++i) out[i] = in[std::size_t{i} * channels_];
            std::fill(out + produced, out + frames, 0.0f);
        }
        input_ = nullptr;
        // The converter takes its input a chunk at a time (two at once now and then): keep up to
        // two chunks pulled ahead, topped up by at most a share per cycle, so the branch renders a
        // little every cycle rather than a chunk in one.
        input.pullAhead(varispeedShare(parameterValue(0), frames));
    }

private:
    // libsamplerate's callback: one chunk of pulled input, interleaved.
    static long supply(void* context, float** data) {
        auto& self = *static_cast<VarispeedEffect*>(context);
        *data = self.interleavedIn_.data();
        if (!self.input_) {
            std::fill(self.interleavedIn_.begin(), self.interleavedIn_.end(), 0.0f);
            return static_cast<long>(self.chunk_);
        }
        self.input_->pull(self.planarPointers_.data(), self.chunk_);
        for (std::uint32_t c = 0; c < self.channels_; ++c) {
            const float* in = self.planarPointers_[c];
            float* out = self.interleavedIn_.data() + c;
            for (std::uint32_t i = 0; i < self.chunk_; ++i) out[std::size_t{i} * self.channels_] = in[i];
        }
        return static_cast<long>(self.chunk_);
    }

    void releaseConverter() noexcept {
        if (converter_) src_delete(converter_);
        converter_ = nullptr;
    }

    SRC_STATE* converter_ = nullptr;
    RateChangingInput* input_ = nullptr; // during a render only
    std::uint32_t channels_ = 0;
    std::uint32_t chunk_ = 0;
    std::vector<float> planar_;
    std::vector<float*> planarPointers_;
    std::vector<float> interleavedIn_;
    std::vector<float> interleavedOut_;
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
