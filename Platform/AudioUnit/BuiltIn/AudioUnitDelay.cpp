/*
 * Echoes each channel through its own circular buffer and exposes the effect as an engine node.
 * The node's setters write parameters into the unit, and process() reads each of them once at the
 * start of a cycle, so a change takes hold at the next cycle. prepare() sizes the buffers; until
 * it has run there are none, and process() only copies input to output. Buffers, filter memory and
 * the smoothed values carry over from cycle to cycle until clearState() empties them.
 */
#include "Platform/AudioUnit/BuiltIn/AudioUnitDelay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/EffectLineLimits.hpp"

namespace platform {

namespace {

namespace AudioUnitDelayParameter {
inline constexpr AudioUnitParameterID DelayTime = 0;
inline constexpr AudioUnitParameterID Feedback = 1;
inline constexpr AudioUnitParameterID LowPassCutoff = 2;
inline constexpr AudioUnitParameterID WetDryMix = 3;
} // namespace AudioUnitDelayParameter

constexpr double kAudioUnitDelayLongest = 2.0; // seconds

// Per channel: a line of at least two seconds, written with the input plus the fed-back echo
// through a one-pole low-pass; the echo read `delayTime` behind (at least one frame).
class AudioUnitDelayEffect : public BuiltInEffectUnit {
public:
    // Each row holds a parameter's ID, minimum, maximum and default, in the units the node's
    // properties use; process() converts them to frames and fractions.
    AudioUnitDelayEffect(const ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options,
                            {{AudioUnitDelayParameter::DelayTime, 0, static_cast<float>(kAudioUnitDelayLongest), 1},
                             {AudioUnitDelayParameter::Feedback, -100, 100, 50},
                             {AudioUnitDelayParameter::LowPassCutoff, 10, 22050, 15000},
                             {AudioUnitDelayParameter::WetDryMix, 0, 100, 50}}) {}

protected:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t) override {
        EffectLineLimits::check(sampleRate, channels, kAudioUnitDelayLongest, 1);
        sampleRate_ = sampleRate;
        // A power of two lets process() wrap positions with a mask. The 4 spare frames cover the
        // interpolation's extra read beyond the longest delay: at 44100 Hz, 88200 + 4 frames round
        // up to 131072.
        std::size_t size = 1;
        while (size < static_cast<std::size_t>(std::ceil(kAudioUnitDelayLongest * sampleRate)) + 4) size <<= 1;
        lines_.assign(channels, Line{});
        for (auto& line : lines_) line.samples.assign(size, 0.0f);
    }

    void clearState() noexcept override {
        for (auto& line : lines_) {
            std::fill(line.samples.begin(), line.samples.end(), 0.0f);
            line.write = 0;
            line.lowPass = 0;
        }
        // The next cycle then starts at the current parameter values instead of gliding from those
        // of the sound just cleared.
        snap_ = true;
    }

    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        using namespace AudioUnitDelayParameter;
        // The ramp steps below divide by frames; returning here also leaves snap_ set for the
        // first cycle that has any.
        if (frames == 0) return;
        // One frame is the shortest delay because the slot at the write position is read before it
        // is written: a delay of 0 would fetch the oldest sample in the line.
        const float targetDelay = std::max(1.0f, static_cast<float>(parameterValue(DelayTime) * sampleRate_));
        const float feedback = parameterValue(Feedback) * 0.01f;
        // Keeps the cutoff under half the rate: at 44100 Hz a setting of 22050 becomes 21609. The
        // default 15000 gives a pole of about 0.118.
        const double cutoff = std::min<double>(parameterValue(LowPassCutoff), 0.49 * sampleRate_);
        const auto pole = static_cast<float>(std::exp(-2.0 * std::numbers::pi * cutoff / sampleRate_));
        const float mix = parameterValue(WetDryMix) * 0.01f;
        if (snap_) {
            delay_ = targetDelay;
            feedback_ = feedback;
            mix_ = mix;
            snap_ = false;
        }
        // The delay glides toward a new time (about 50 ms); feedback and mix ramp over the cycle.
        const float glide = 1.0f - static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate_)));
        const float feedbackStep = (feedback - feedback_) / static_cast<float>(frames);
        const float mixStep = (mix - mix_) / static_cast<float>(frames);

        const std::uint32_t count = std::min<std::uint32_t>(channels, static_cast<std::uint32_t>(lines_.size()));
        for (std::uint32_t c = 0; c < count; ++c) {
            Line& line = lines_[c];
            const std::size_t mask = line.samples.size() - 1;
            const float* in = input[c];
            float* out = output[c];
            // Each channel starts from the same stored values and runs the same glide and ramps,
            // so the channels stay aligned in time. Only the last one stores the delay reached, or
            // the next channel would start where this one ended.
            float delay = delay_, fb = feedback_, m = mix_;
            for (std::uint32_t i = 0; i < frames; ++i) {
                delay += glide * (targetDelay - delay);
                fb += feedbackStep;
                m += mixStep;
                const float x = EffectLineLimits::boundedInput(in[i]);
                const auto whole = static_cast<std::size_t>(delay);
                const float fraction = delay - static_cast<float>(whole);
                // A delay of 2.25 frames mixes 0.75 of the sample 2 frames back with 0.25 of the
                // one 3 back. When write is smaller than whole the unsigned difference wraps
                // round, and the mask still yields the right slot, since the size is a power of
                // two.
                const float newer = line.samples[(line.write - whole) & mask];
                const float older = line.samples[(line.write - whole - 1) & mask];
                const float echo = newer + fraction * (older - newer);
                // The filter sits before the line, so the first echo has passed it once and each
                // repeat passes it again, growing duller. Negative feedback flips the sign on each
                // trip.
                line.lowPass += (1.0f - pole) * (x + fb * echo - line.lowPass);
                // A fading tail ends in exact zeros instead of lingering in denormal floats, which
                // can be slow to compute.
                if (std::fabs(line.lowPass) < 1e-20f) line.lowPass = 0;
                line.samples[line.write] = line.lowPass;
                line.write = (line.write + 1) & mask;
                out[i] = x + m * (echo - x);
            }
            if (c + 1 == count) delay_ = delay;
        }
        // Channels beyond those prepared have no line and pass through dry.
        for (std::uint32_t c = count; c < channels; ++c) std::copy(input[c], input[c] + frames, output[c]);
        // Storing the targets themselves keeps rounding in the summed steps from building up over
        // cycles.
        feedback_ = feedback;
        mix_ = mix;
    }

private:
    struct Line {
        std::vector<float> samples;
        std::size_t write = 0;
        float lowPass = 0;
    };

    double sampleRate_ = 44100;
    std::vector<Line> lines_;
    bool snap_ = true;
    float delay_ = 1;      // frames, as the last cycle ended
    float feedback_ = 0;
    float mix_ = 0;
};

// The cast is unchecked and relies on the node wrapping a BuiltInEffectUnit, as make() arranges.
BuiltInEffectUnit& audioUnitDelayUnitOf(const AudioUnitEffect& effect) {
    return static_cast<BuiltInEffectUnit&>(effect.audioUnit());
}

float audioUnitDelayParameterOf(const AudioUnitEffect& effect, AudioUnitParameterID id) {
    float value = 0;
    audioUnitDelayUnitOf(effect).getParameter(id, value);
    return value;
}

} // namespace

ComponentDescription AudioUnitDelay::componentDescription() {
    return BuiltInEffects::description(fourCC("dely"));
}

std::shared_ptr<AudioUnitDelay> AudioUnitDelay::make() {
    // The node's constructor is protected, which std::make_shared could not call, hence the plain
    // new.
    auto unit = AudioUnit::make<AudioUnitDelayEffect>(componentDescription(), 0);
    return std::shared_ptr<AudioUnitDelay>(new AudioUnitDelay(std::move(unit)));
}

AudioUnitDelay::AudioUnitDelay(std::shared_ptr<AudioUnit> unit) : AudioUnitEffect(std::move(unit)) {}

float AudioUnitDelay::delayTime() const { return audioUnitDelayParameterOf(*this, AudioUnitDelayParameter::DelayTime); }
void AudioUnitDelay::setDelayTime(float seconds) { audioUnitDelayUnitOf(*this).setParameter(AudioUnitDelayParameter::DelayTime, seconds); }
float AudioUnitDelay::feedback() const { return audioUnitDelayParameterOf(*this, AudioUnitDelayParameter::Feedback); }
void AudioUnitDelay::setFeedback(float percent) { audioUnitDelayUnitOf(*this).setParameter(AudioUnitDelayParameter::Feedback, percent); }
float AudioUnitDelay::lowPassCutoff() const { return audioUnitDelayParameterOf(*this, AudioUnitDelayParameter::LowPassCutoff); }
void AudioUnitDelay::setLowPassCutoff(float hertz) {
    audioUnitDelayUnitOf(*this).setParameter(AudioUnitDelayParameter::LowPassCutoff, hertz);
}
float AudioUnitDelay::wetDryMix() const { return audioUnitDelayParameterOf(*this, AudioUnitDelayParameter::WetDryMix); }
void AudioUnitDelay::setWetDryMix(float percent) { audioUnitDelayUnitOf(*this).setParameter(AudioUnitDelayParameter::WetDryMix, percent); }

} // namespace platform
