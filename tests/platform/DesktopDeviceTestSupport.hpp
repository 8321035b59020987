#pragma once
// What the PulseAudio and ALSA device tests share: an engine playing a 440 Hz sine of amplitude
// 0.5 on every channel, which tells how many frames it has rendered, and the measurement the
// recordings are held to (computed from the formula, not from the engine).

#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace kxtest {

class SineEngine {
public:
    static constexpr double kFrequency = 440;
    static constexpr double kAmplitude = 0.5;

    explicit SineEngine(std::shared_ptr<platform::AudioDevice> device) : state_(std::make_shared<State>()) {
        const double rate = device->sampleRate();
        auto state = state_;
        sine_ = platform::SourceNode::make(
            [state, step = 2 * std::numbers::pi * kFrequency / rate, phase = 0.0](
                bool&, const platform::AudioTimeStamp&, std::uint32_t frames, platform::AudioBufferList& output) mutable {
                for (std::uint32_t i = 0; i < frames; ++i, phase += step) {
                    const auto value = static_cast<float>(kAmplitude * std::sin(phase));
                    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
                }
                phase = std::fmod(phase, 2 * std::numbers::pi);
                state->frames.fetch_add(frames, std::memory_order_release);
                sem_post(&state->wake);
                return platform::RenderStatus::NoErr;
            },
            platform::AudioFormat::standard(rate, 1));
        engine_->setDevice(std::move(device));
        engine_->attach(sine_);
        engine_->connect(sine_, engine_->mainMixerNode(), std::nullopt);
    }
    ~SineEngine() { engine_->stop(); }
    SineEngine(const SineEngine&) = delete;
    SineEngine& operator=(const SineEngine&) = delete;

    platform::AudioEngine& engine() { return *engine_; }
    std::shared_ptr<platform::AudioEngine> shared() { return engine_; }
    std::uint64_t frames() const { return state_->frames.load(std::memory_order_acquire); }

    /// Waits (at most `seconds`) until the sine has rendered `count` frames in all.
    bool waitForFrames(std::uint64_t count, double seconds = 15.0) {
        const auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(seconds);
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        const timespec at{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
        while (frames() < count)
            if (sem_timedwait(&state_->wake, &at) != 0 && errno == ETIMEDOUT) return frames() >= count;
        return true;
    }

private:
    struct State {
        State() { sem_init(&wake, 0, 0); }
        ~State() { sem_destroy(&wake); }
        std::atomic<std::uint64_t> frames{0};
        sem_t wake;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<platform::AudioEngine> engine_ = platform::AudioEngine::make();
    std::shared_ptr<platform::SourceNode> sine_;
};

/// Channel `c` of an interleaved recording of `channels` channels.
inline std::vector<float> channelOf(const std::vector<float>& interleaved, unsigned channels, unsigned c) {
    std::vector<float> channel;
    for (std::size_t i = c; i < interleaved.size(); i += channels) channel.push_back(interleaved[i]);
    return channel;
}

/// Whether every channel of the interleaved recording holds periods of one length (90 % of them
/// within 0.5 %). A take from a monitor can lose a stretch to a dropout while a sanitized suite loads
/// the machine; a device that mangles the stream spoils every take, so the tests take another.
inline bool isSteady(const std::vector<float>& interleaved, unsigned channels, double rate) {
    for (unsigned c = 0; c < channels; ++c) {
        if (measureSine(trimSilence(channelOf(interleaved, channels, c)), rate).steadyShare <= 0.9) return false;
    }
    return true;
}

/// Expects each of the interleaved recording's channels to hold the sine: 440 ± 0.5 Hz, RMS
/// within 0.5 dB of 0.5 / √2, over at least `seconds` once the silence around it is trimmed.
inline void expectSine(const std::vector<float>& interleaved, unsigned channels, double rate, double seconds) {
    for (unsigned c = 0; c < channels; ++c) {
        SCOPED_TRACE(c);
        const std::vector<float> channel = channelOf(interleaved, channels, c);
        const auto signal = trimSilence(channel);
        ASSERT_GT(signal.size(), std::size_t(seconds * rate)) << "of " << channel.size() << " frames";
        const auto measure = measureSine(signal, rate);
        EXPECT_NEAR(measure.frequency, SineEngine::kFrequency, 0.5);
        EXPECT_NEAR(20 * std::log10(measure.rms / (SineEngine::kAmplitude / std::sqrt(2.0))), 0.0, 0.5);
        EXPECT_GT(measure.steadyShare, 0.9);
    }
}

} // namespace kxtest
