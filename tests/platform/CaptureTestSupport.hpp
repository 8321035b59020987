#pragma once
// What the capture tests of the desktop devices share: a device client that records the input it
// is handed (and may play it back out), tones computed from their formula, the measure they are
// held to, and a session that prefers one of a device's inputs.

#include <gtest/gtest.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace kxtest {

/// `frames` samples of a sine of `frequency` Hz and peak `amplitude` at `rate`, from phase 0.
inline std::vector<float> toneSamples(double frequency, double amplitude, double rate, std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

/// Expects `samples` (silence around it trimmed) to hold the sine: its frequency within `cents`
/// of `frequency`, its RMS within 0.2 dB of amplitude / √2, over at least `seconds`, nine cycles
/// in ten whole (a loaded machine may run a period late now and then).
inline void expectTone(const std::vector<float>& samples, double rate, double frequency, double amplitude,
                       double seconds, double cents = 1.0) {
    const auto signal = trimSilence(samples);
    ASSERT_GT(signal.size(), std::size_t(seconds * rate)) << "of " << samples.size() << " frames";
    const auto measure = measureSine(signal, rate);
    EXPECT_NEAR(1200 * std::log2(measure.frequency / frequency), 0.0, cents) << measure.frequency << " Hz";
    EXPECT_NEAR(20 * std::log10(measure.rms / (amplitude / std::sqrt(2.0))), 0.0, 0.2) << measure.rms;
    EXPECT_GT(measure.steadyShare, 0.9);
}

/// Records the first two channels of the input a device hands it, `capacity` frames from the
/// callback after restart(); optionally plays its input back out. Allocates and locks nothing
/// while rendering.
class InputRecorder : public platform::AudioDevice::Client {
public:
    explicit InputRecorder(std::size_t capacity, bool loopback = false)
        : capacity_(capacity), loopback_(loopback), channels_{std::vector<float>(capacity), std::vector<float>(capacity)} {
        sem_init(&wake_, 0, 0);
    }
    ~InputRecorder() override { sem_destroy(&wake_); }
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    void renderDevice(std::uint32_t frames, const platform::AudioBufferList* input, platform::AudioBufferList& output,
                      const platform::AudioTimeStamp&) noexcept override {
        if (!input) withoutInput_.store(true, std::memory_order_relaxed);
        if (input) inputBuffers_.store(input->numberBuffers, std::memory_order_relaxed);
        if (input && loopback_)
            for (std::uint32_t c = 0; c < output.numberBuffers && input->numberBuffers > 0; ++c)
                std::copy_n(input->channel(std::min(c, input->numberBuffers - 1)), frames, output.channel(c));
        if (restart_.exchange(false, std::memory_order_acquire)) recorded_.store(0, std::memory_order_relaxed);
        const std::size_t recorded = recorded_.load(std::memory_order_relaxed);
        if (input && recorded < capacity_) {
            const std::size_t count = std::min<std::size_t>(frames, capacity_ - recorded);
            for (std::uint32_t c = 0; c < 2; ++c) {
                const float* from = input->numberBuffers > c ? input->channel(c) : nullptr;
                if (from) std::copy_n(from, count, channels_[c].data() + recorded);
                else std::fill_n(channels_[c].data() + recorded, count, 0.0f);
            }
            recorded_.store(recorded + count, std::memory_order_release);
        }
        callbacks_.fetch_add(1, std::memory_order_release);
        sem_post(&wake_);
    }

    /// Records anew from the next callback on.
    void restart() { restart_.store(true, std::memory_order_release); }
    /// Waits (at most `seconds`) until `capacity` frames are recorded since the last restart.
    bool waitUntilFull(double seconds = 15.0) {
        return waitUntil([&] { return !restart_.load(std::memory_order_acquire) && recorded_.load(std::memory_order_acquire) >= capacity_; },
                         seconds);
    }
    /// Waits (at most `seconds`) until the client has been called `count` more times.
    bool waitForCallbacks(std::uint64_t count, double seconds = 15.0) {
        const std::uint64_t until = callbacks() + count;
        return waitUntil([&] { return callbacks() >= until; }, seconds);
    }
    std::uint64_t callbacks() const { return callbacks_.load(std::memory_order_acquire); }
    /// Channel 0 or 1 of the recording; read once waitUntilFull returned true.
    const std::vector<float>& channel(std::uint32_t c) const { return channels_[c]; }
    bool calledWithoutInput() const { return withoutInput_.load(); }
    std::uint32_t inputBuffers() const { return inputBuffers_.load(); }

private:
    template <typename Done> bool waitUntil(Done done, double seconds) {
        const auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(seconds);
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        const timespec at{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
        while (!done())
            if (sem_timedwait(&wake_, &at) != 0 && errno == ETIMEDOUT) return done();
        return true;
    }

    const std::size_t capacity_;
    const bool loopback_;
    std::vector<float> channels_[2];
    std::atomic<std::size_t> recorded_{0};
    std::atomic<bool> restart_{false};
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<bool> withoutInput_{false};
    std::atomic<std::uint32_t> inputBuffers_{0};
    sem_t wake_;
};

/// Makes the input whose UID is `uid`, as `device` lists it, the session's preferred input.
inline void preferInput(const platform::AudioDevice& device, const std::string& uid) {
    auto& session = platform::AudioSession::sharedInstance();
    session.setAvailableInputs(device.availableInputs());
    ASSERT_TRUE(session.availableInputs().has_value());
    const auto inputs = *session.availableInputs();
    const auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& port) { return port.uid == uid; });
    ASSERT_NE(found, inputs.end()) << uid;
    session.setPreferredInput(*found);
}

} // namespace kxtest
