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

// The frames a cycle of `frames` may pull beyond its share to fill the ring up, and how far the
// ring should stay ahead of a chunk.
std::uint32_t varispeedMargin(std::uint32_t frames) { return frames / 8 + 1; }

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
        owed_ = 0;
        behind_ = 0;
    }

    std::uint32_t inputAhead(std::uint32_t) const override { return 2 * chunk_; }

    void renderRateChange(RateChangingInput& input, float* const* output, std::uint32_t frames) noexcept override {
        input_ = &input;
        margin_ = varispeedMargin(frames);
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
        // The converter takes its input a chunk at a time: the ring holds what it takes next, topped
        // up every cycle by what the cycle consumed on average (rate × frames, its fraction carried),
        // so the branch renders the same amount every cycle. When a chunk found the ring short of
        // itself and a margin, a little more a cycle makes up the gap.
        owed_ += static_cast<double>(parameterValue(0)) * frames;
        const double share = std::floor(owed_);
        owed_ -= share;
        const std::uint32_t more = std::min(behind_, varispeedMargin(frames));
        behind_ -= more;
        input.pullAhead(static_cast<std::uint32_t>(share) + more);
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
        // The ring should hold the chunk and a margin when it is taken. What it lacks is made up
        // over the next cycles: the largest shortfall since, not their sum, as what was made up
        // in between is already in the ring.
        const std::uint32_t wanted = self.chunk_ + self.margin_;
        const std::uint32_t held = self.input_->heldAhead();
        if (held < wanted) self.behind_ = std::max(self.behind_, wanted - held);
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
    std::uint32_t margin_ = 0;  // varispeedMargin of the cycle
    double owed_ = 0;           // the fraction of a frame the last share left
    std::uint32_t behind_ = 0;  // frames the ring is short of a chunk and the margin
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
