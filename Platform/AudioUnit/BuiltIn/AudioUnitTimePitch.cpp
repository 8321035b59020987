#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/RateChangingEffect.hpp"

namespace platform {

namespace {

namespace TimePitchParameter {
inline constexpr AudioUnitParameterID Rate = 0;
inline constexpr AudioUnitParameterID Pitch = 1;
inline constexpr AudioUnitParameterID Overlap = 2;
} // namespace TimePitchParameter

constexpr double kTimePitchGrainSeconds = 0.0464;
constexpr double kTimePitchSearchSeconds = 0.011;
constexpr std::uint32_t kTimePitchCoarseStep = 4; // the search's first pass: every 4th lag and sample
constexpr double kTimePitchLargestPitch = 4.0;    // 2^(2400 / 1200)

// WSOLA over a linear input buffer that holds absolute input frames [base, base + count).
class TimePitchEffect : public RateChangingEffectUnit {
public:
    TimePitchEffect(const ComponentDescription& description, std::uint32_t options)
        : RateChangingEffectUnit(description, options,
                                 {{TimePitchParameter::Rate, AudioUnitTimePitch::kMinimumRate,
                                   AudioUnitTimePitch::kMaximumRate, 1},
                                  {TimePitchParameter::Pitch, AudioUnitTimePitch::kMinimumPitch,
                                   AudioUnitTimePitch::kMaximumPitch, 0},
                                  {TimePitchParameter::Overlap, AudioUnitTimePitch::kMinimumOverlap,
                                   AudioUnitTimePitch::kMaximumOverlap, 8}}) {}

protected:
    void prepareRateChange(double sampleRate, std::uint32_t channels, std::uint32_t) override {
        channels_ = channels;
        grain_ = std::max<std::uint32_t>(64, static_cast<std::uint32_t>(std::lround(sampleRate * kTimePitchGrainSeconds)));
        search_ = std::max<std::uint32_t>(8, static_cast<std::uint32_t>(std::lround(sampleRate * kTimePitchSearchSeconds)));
        match_ = grain_ / 2;
        const auto largestHop = static_cast<std::uint32_t>(grain_ / AudioUnitTimePitch::kMinimumOverlap) + 1;
        // The widest span one grain needs: its search window, the continuation of the grain before
        // (up to the largest rate × hop behind, or the largest pitch × hop ahead) and its own reach.
        capacity_ = 2 * search_ + static_cast<std::uint32_t>(AudioUnitTimePitch::kMaximumRate) * largestHop +
                    static_cast<std::uint32_t>(kTimePitchLargestPitch * (grain_ + largestHop)) + match_ + 64;
        input_.assign(std::size_t{channels} * capacity_, 0.0f);
        mono_.assign(capacity_, 0.0f);
        inputPointers_.assign(channels, nullptr);
        window_.resize(grain_);
        for (std::uint32_t j = 0; j < grain_; ++j) {
            window_[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / grain_));
        }
        sum_.assign(std::size_t{channels} * grain_, 0.0f);
        weight_.assign(grain_, 0.0f);
        ready_.assign(std::size_t{channels} * grain_, 0.0f);
    }

    void clearRateChange() noexcept override {
        std::fill(input_.begin(), input_.end(), 0.0f);
        std::fill(mono_.begin(), mono_.end(), 0.0f);
        std::fill(sum_.begin(), sum_.end(), 0.0f);
        std::fill(weight_.begin(), weight_.end(), 0.0f);
        // Silence before the input's first frame, as far back as a search reaches.
        base_ = -static_cast<std::int64_t>(search_ + 4);
        count_ = search_ + 4;
        nominal_ = 0;
        continuation_ = 0;
        first_ = true;
        readyCount_ = 0;
        readyRead_ = 0;
        demandEnd_ = 0;
        lagSearch_ = LagSearch{};
        lastSound_ = kNoSound;
        hopStart_ = 0;
        rendered_ = 0;
        soundEnd_ = 0;
    }

    void renderRateChange(RateChangingInput& input, float* const* output, std::uint32_t frames) noexcept override {
        std::uint32_t done = 0;
        while (done < frames) {
            if (readyRead_ == readyCount_) makeGrain(input);
            const std::uint32_t count = std::min(frames - done, readyCount_ - readyRead_);
            for (std::uint32_t c = 0; c < channels_; ++c) {
                std::memcpy(output[c] + done, ready_.data() + std::size_t{c} * grain_ + readyRead_, count * sizeof(float));
            }
            readyRead_ += count;
            done += count;
        }
        rendered_ += frames;
        prepareNextGrain(input, frames);
    }

    std::uint32_t inputAhead(std::uint32_t) const override { return capacity_; }

    // Sound is held while output made from it is still to be read, or while the next grain may
    // read a frame at or before the last that sounded.
    bool holdsSound() const noexcept override {
        if (rendered_ < soundEnd_) return true;
        return lastSound_ != kNoSound && grainSpan(1).low <= lastSound_;
    }

    // Frames pulled ahead of what the grains made so far asked for go back to the input, so that
    // the bypass passes them on.
    void beginBypass(RateChangingInput& input) noexcept override {
        const std::int64_t end = base_ + count_;
        if (demandEnd_ >= end) return;
        const auto from = static_cast<std::uint32_t>(demandEnd_ - base_);
        for (std::uint32_t c = 0; c < channels_; ++c) inputPointers_[c] = input_.data() + std::size_t{c} * capacity_ + from;
        input.putBack(inputPointers_.data(), static_cast<std::uint32_t>(end - demandEnd_));
        count_ = from;
    }

private:
    // Keeps input frames [low, high) in the buffer, pulling what is missing (and skipping, pulled
    // but unkept, what lies before `low`).
    void keep(RateChangingInput& input, std::int64_t low, std::int64_t high) noexcept {
        const std::int64_t end = base_ + count_;
        if (low >= end) {
            // All held frames are behind: pull through the gap in bounded chunks.
            std::int64_t gap = low - end;
            while (gap > 0) {
                const auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(gap, capacity_));
                pullInto(input, 0, chunk, false);
                gap -= chunk;
            }
            base_ = low;
            count_ = 0;
        } else if (low > base_ && high - base_ > static_cast<std::int64_t>(capacity_)) {
            dropBefore(low);
        }
        while (base_ + count_ < high) {
            const auto want = static_cast<std::uint32_t>(
                std::min<std::int64_t>(high - (base_ + count_), capacity_ - count_));
            if (want == 0) break;
            pullInto(input, count_, want);
            count_ += want;
        }
    }

    // Moves the held frames from `low` (base_ < low <= the end) to the buffer's start.
    void dropBefore(std::int64_t low) noexcept {
        const auto drop = static_cast<std::uint32_t>(low - base_);
        const std::uint32_t kept = count_ - drop;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            float* line = input_.data() + std::size_t{c} * capacity_;
            std::memmove(line, line + drop, kept * sizeof(float));
        }
        std::memmove(mono_.data(), mono_.data() + drop, kept * sizeof(float));
        base_ += drop;
        count_ = kept;
    }

    // Pulls `frames` frames into the buffer at `at`; `kept`: they are the input frames from
    // base_ + at on (not frames pulled only to be skipped).
    void pullInto(RateChangingInput& input, std::uint32_t at, std::uint32_t frames, bool kept = true) noexcept {
        for (std::uint32_t c = 0; c < channels_; ++c) inputPointers_[c] = input_.data() + std::size_t{c} * capacity_ + at;
        input.pull(inputPointers_.data(), frames);
        std::int64_t sounded = -1;
        for (std::uint32_t i = 0; i < frames; ++i) {
            float mixed = 0;
            bool sounds = false;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                mixed += inputPointers_[c][i];
                sounds = sounds || inputPointers_[c][i] != 0.0f;
            }
            mono_[at + i] = mixed;
            if (sounds) sounded = i;
        }
        if (kept && sounded >= 0) lastSound_ = base_ + at + sounded;
    }

    // The input frames [low, high) the next grain reads, made at `pitch`: its own reach and, after
    // the first, its search window and the continuation of the grain before.
    struct GrainSpan {
        std::int64_t low, high;
    };
    GrainSpan grainSpan(double pitch) const noexcept {
        const auto nominal = static_cast<std::int64_t>(std::floor(nominal_));
        const auto span = static_cast<std::int64_t>(std::ceil(pitch * grain_)) + 4;
        if (first_) return {nominal - 2, nominal + span};
        const auto continuation = static_cast<std::int64_t>(std::floor(continuation_));
        const auto search = static_cast<std::int64_t>(search_);
        const auto match = static_cast<std::int64_t>(match_);
        const std::int64_t low = std::min(continuation, nominal - search) - 2;
        const std::int64_t high = std::max(continuation + match, nominal + search + span);
        return {low, std::max(high, nominal + search + match)};
    }

    // Appends up to `frames` input frames to the buffer, making room by dropping frames before
    // `keepFrom`.
    void extend(RateChangingInput& input, std::int64_t keepFrom, std::uint32_t frames) noexcept {
        if (count_ + frames > capacity_ && keepFrom > base_) dropBefore(std::min(keepFrom, base_ + count_));
        frames = std::min(frames, capacity_ - count_);
        if (frames == 0) return;
        pullInto(input, count_, frames);
        count_ += frames;
    }

    // The search for the next grain's start, done in parts over the cycles before it is made: the
    // lags in [from, to] stepping by 4, then every lag within 4 of the best, each scored by the
    // normalised cross-correlation of its `match_` frames (read every `step`) with those at
    // `target`, the first of equal scores kept. Positions are absolute input frames, so the buffer
    // may move between parts. The fine pass keeps its scores, to place the match between frames.
    struct LagSearch {
        bool active = false;
        bool fine = false;
        std::int64_t target = 0, from = 0, to = 0;
        std::int64_t at = 0, last = 0; // the pass's next lag and its last
        std::uint32_t step = kTimePitchCoarseStep;
        double best = -2;
        std::int64_t bestAt = 0;
        std::int64_t fineFrom = 0; // the fine pass's first lag
        double fineScores[2 * kTimePitchCoarseStep + 1] = {};
    };

    // The next grain's search: where the grain just made continues, and the window around the
    // next nominal start.
    void startSearch() noexcept {
        const auto nominal = static_cast<std::int64_t>(std::floor(nominal_));
        lagSearch_ = LagSearch{};
        lagSearch_.active = true;
        lagSearch_.target = static_cast<std::int64_t>(std::floor(continuation_));
        lagSearch_.from = nominal - static_cast<std::int64_t>(search_);
        lagSearch_.to = nominal + static_cast<std::int64_t>(search_);
        lagSearch_.at = lagSearch_.bestAt = lagSearch_.from;
        lagSearch_.last = lagSearch_.to;
    }

    // Products one lag of the current pass costs, and those left in the search.
    std::int64_t lagCost() const noexcept { return (match_ + lagSearch_.step - 1) / lagSearch_.step; }
    std::int64_t searchWorkLeft() const noexcept {
        if (!lagSearch_.active) return 0;
        const std::int64_t lags = lagSearch_.last >= lagSearch_.at ? (lagSearch_.last - lagSearch_.at) / lagSearch_.step + 1 : 0;
        return lags * lagCost() + (lagSearch_.fine ? 0 : (2 * kTimePitchCoarseStep + 1) * std::int64_t{match_});
    }

    // Scores `Lags` lags from the next, `step` apart, and moves past them.
    template <int Lags>
    void scoreLags(const float* reference) noexcept {
        const std::uint32_t step = lagSearch_.step;
        const float* candidate = mono_.data() + (lagSearch_.at - base_);
        double cross[Lags] = {}, energy[Lags] = {};
        for (std::uint32_t i = 0; i < match_; i += step) {
            const double r = reference[i];
            for (int k = 0; k < Lags; ++k) {
                const double v = candidate[std::size_t{step} * k + i];
                cross[k] += r * v;
                energy[k] += v * v;
            }
        }
        for (int k = 0; k < Lags; ++k) {
            const double score = cross[k] / std::sqrt(energy[k] + 1e-9);
            if (lagSearch_.fine) lagSearch_.fineScores[lagSearch_.at - lagSearch_.fineFrom] = score;
            if (score > lagSearch_.best) {
                lagSearch_.best = score;
                lagSearch_.bestAt = lagSearch_.at;
            }
            lagSearch_.at += step;
        }
    }

    // Scores lags until `budget` products are spent or the next lag's frames are not held yet;
    // done when the fine pass is past its last lag.
    void advanceSearch(std::int64_t budget) noexcept {
        const std::int64_t available = base_ + count_ - match_; // the last lag whose frames are held
        if (!lagSearch_.active || lagSearch_.target > available) return;
        const float* reference = mono_.data() + (lagSearch_.target - base_);
        for (;;) {
            const std::int64_t last = std::min(lagSearch_.last, available);
            while (lagSearch_.at <= last && budget > 0) {
                // Four lags at once where four are ready (their sums apart, each in the order of
                // one lag alone, so the scores are the same), else one.
                if (lagSearch_.at + 3 * std::int64_t{lagSearch_.step} <= last) {
                    scoreLags<4>(reference);
                    budget -= 4 * lagCost();
                } else {
                    scoreLags<1>(reference);
                    budget -= lagCost();
                }
            }
            if (lagSearch_.at <= lagSearch_.last || lagSearch_.fine) return;
            // The coarse pass is done: the fine pass around its best.
            const std::int64_t coarse = lagSearch_.bestAt;
            const auto coarseStep = static_cast<std::int64_t>(kTimePitchCoarseStep);
            lagSearch_.fine = true;
            lagSearch_.step = 1;
            lagSearch_.at = lagSearch_.bestAt = lagSearch_.fineFrom = std::max(lagSearch_.from, coarse - coarseStep);
            lagSearch_.last = std::min(lagSearch_.to, coarse + coarseStep);
            lagSearch_.best = -2;
        }
    }

    // After a cycle: a share of the next grain's input (as far as it reaches at today's pitch) and
    // of its search, what is left divided by the cycles of this length until the grain is made,
    // so that the cycle making it finds most of the work done.
    void prepareNextGrain(RateChangingInput& input, std::uint32_t frames) noexcept {
        if (first_ || frames == 0) return;
        const std::uint32_t cycles = (readyCount_ - readyRead_) / frames + 1;
        const GrainSpan span = grainSpan(std::exp2(static_cast<double>(parameterValue(1)) / 1200.0));
        const std::int64_t end = base_ + count_;
        if (span.high > end) {
            const std::int64_t share = (span.high - end + cycles - 1) / cycles;
            extend(input, std::min(span.low, demandEnd_),
                   static_cast<std::uint32_t>(std::min<std::int64_t>(share, capacity_)));
        }
        advanceSearch((searchWorkLeft() + cycles - 1) / cycles);
    }

    // Where between frames the best match of a finished search lies, from -0.5 to 0.5: the peak of
    // the parabola through its score and its neighbours' (0 at the window's edge or when the
    // three do not make a peak).
    double matchFraction() const noexcept {
        const std::int64_t k = lagSearch_.bestAt - lagSearch_.fineFrom;
        if (!lagSearch_.fine || k < 1 || lagSearch_.bestAt + 1 > lagSearch_.last) return 0;
        const double before = lagSearch_.fineScores[k - 1], at = lagSearch_.fineScores[k],
                     after = lagSearch_.fineScores[k + 1];
        const double curvature = before - 2 * at + after;
        if (!(curvature < 0)) return 0;
        return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    }

    void makeGrain(RateChangingInput& input) noexcept {
        const double rate = parameterValue(0);
        const double pitch = std::exp2(static_cast<double>(parameterValue(1)) / 1200.0);
        const auto hop = std::clamp<std::uint32_t>(
            static_cast<std::uint32_t>(std::lround(grain_ / static_cast<double>(parameterValue(2)))), 1, grain_);
        const GrainSpan span = grainSpan(pitch);
        keep(input, span.low, span.high);
        demandEnd_ = std::max(demandEnd_, span.high);
        double position = std::floor(nominal_);
        if (!first_) {
            // The best match in the window the grain may move in, with the continuation of the
            // grain before: what earlier cycles left of the search. The search compares whole
            // frames from the continuation's; the grain starts at the match placed between frames
            // and as far past it as the continuation lies past that frame, so the waveform goes on
            // in phase (whole frames would set the grains back by a fraction of a frame each, on
            // average, and detune the pitch by a cent or two).
            if (!lagSearch_.active) startSearch();
            advanceSearch(std::numeric_limits<std::int64_t>::max());
            position = static_cast<double>(lagSearch_.bestAt) + matchFraction() +
                       (continuation_ - std::floor(continuation_));
        }
        first_ = false;
        // The output this grain adds to, when it reads a frame that sounded.
        if (lastSound_ != kNoSound && static_cast<std::int64_t>(std::floor(position)) - 1 <= lastSound_) {
            soundEnd_ = hopStart_ + grain_;
        }

        // Overlap-add the grain, read at the pitch ratio.
        const double origin = position - static_cast<double>(base_);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            const float* line = input_.data() + std::size_t{c} * capacity_;
            float* sum = sum_.data() + std::size_t{c} * grain_;
            for (std::uint32_t j = 0; j < grain_; ++j) {
                const double x = origin + pitch * j;
                const auto i = static_cast<std::int64_t>(x);
                const auto t = static_cast<float>(x - static_cast<double>(i));
                const float y0 = line[i > 0 ? i - 1 : 0], y1 = line[i], y2 = line[i + 1], y3 = line[i + 2];
                const float interpolated =
                    y1 + 0.5f * t * (y2 - y0 + t * (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3 + t * (3.0f * (y1 - y2) + y3 - y0)));
                sum[j] += window_[j] * interpolated;
            }
        }
        for (std::uint32_t j = 0; j < grain_; ++j) weight_[j] += window_[j];

        // The first hop is complete: normalise it out and shift the sums along. The divisor's floor
        // is a quarter of the windows' steady sum at the smallest overlap (overlap ÷ 2), so the
        // first grain fades in and a rise of the overlap, whose new grains build their sum up
        // from the old, thinner one, keeps its level.
        constexpr float floor = 0.25f * AudioUnitTimePitch::kMinimumOverlap / 2;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            float* sum = sum_.data() + std::size_t{c} * grain_;
            float* ready = ready_.data() + std::size_t{c} * grain_;
            for (std::uint32_t j = 0; j < hop; ++j) ready[j] = sum[j] / std::max(weight_[j], floor);
            std::memmove(sum, sum + hop, (grain_ - hop) * sizeof(float));
            std::fill(sum + (grain_ - hop), sum + grain_, 0.0f);
        }
        std::memmove(weight_.data(), weight_.data() + hop, (grain_ - hop) * sizeof(float));
        std::fill(weight_.begin() + (grain_ - hop), weight_.end(), 0.0f);
        readyCount_ = hop;
        readyRead_ = 0;
        hopStart_ += hop;

        // The next grain starts this grain's hop later, where this one has read on by its pitch ×
        // hop (the values it was made with, whatever they are by then).
        continuation_ = position + pitch * hop;
        nominal_ += rate * hop;
        startSearch();
    }

    std::uint32_t channels_ = 0;
    std::uint32_t grain_ = 0;       // frames per grain
    std::uint32_t search_ = 0;      // a grain moves up to this many frames either way
    std::uint32_t match_ = 0;       // frames compared by the search
    std::uint32_t capacity_ = 0;    // input frames held per channel
    std::vector<float> input_;      // channels × capacity
    std::vector<float> mono_;       // the channels' sum, for the search
    std::vector<float*> inputPointers_;
    std::vector<float> window_;
    std::vector<float> sum_;        // channels × grain: the overlap-added grains
    std::vector<float> weight_;     // their windows' sum
    std::vector<float> ready_;      // channels × grain: finished output, readyCount frames
    std::uint32_t readyCount_ = 0;
    std::uint32_t readyRead_ = 0;
    std::int64_t base_ = 0;         // absolute input frame of the buffer's first
    std::uint32_t count_ = 0;
    double nominal_ = 0;            // where the next grain would start at the exact rate
    double continuation_ = 0;       // the input frame the last grain reaches at the next grain's start
    bool first_ = true;
    std::int64_t demandEnd_ = 0;    // the input end the grains made so far asked for
    LagSearch lagSearch_;           // the next grain's
    // The sound held, for the bypass after the tail: the last input frame pulled that was not
    // silent, the output frames rendered, the output frame of the current hop's first, and the
    // output frame from which every frame made so far is silent.
    static constexpr std::int64_t kNoSound = std::numeric_limits<std::int64_t>::min();
    std::int64_t lastSound_ = kNoSound;
    std::int64_t rendered_ = 0;
    std::int64_t hopStart_ = 0;
    std::int64_t soundEnd_ = 0;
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

void AudioUnitTimePitch::setBypassAfterTail(bool value) {
    static_cast<RateChangingEffectUnit&>(audioUnit()).setBypassAfterTail(value);
}
bool AudioUnitTimePitch::bypassAfterTail() const {
    return static_cast<const RateChangingEffectUnit&>(audioUnit()).bypassAfterTail();
}

} // namespace platform
