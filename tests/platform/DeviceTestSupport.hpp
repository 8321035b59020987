/*
 * Connects a device's render callback with a test thread that waits for it. Each callback fills a
 * record, measures the input, writes the sine, and then publishes by storing the callback count
 * and posting a semaphore. The test waits for a count first and reads the records after that.
 * Plain members belong to the render side, while atomics carry results out and requests in. The
 * render code expects one callback at a time.
 */
#pragma once
// A device client for tests: renders a sine into every output, records what the device hands
// it, and measures its input. The render side allocates nothing and locks nothing; tests wait
// on it with bounded waits.

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <numbers>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/DenormalMode.hpp"

namespace kxtest {

/// What one callback saw.
struct CallbackRecord {
    std::uint32_t frames = 0;
    double sampleTime = -1;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
    std::uint32_t outputBuffers = 0;
    // Size of the first output buffer alone, or 0 when there is none.
    std::uint32_t outputBytes = 0;
    bool outputsSilentOnEntry = false;
    int inputBuffers = -1; // -1: no input list
    // Stays true when there is no input at all, so read it together with inputBuffers.
    bool inputSilent = true;
    bool flushDenormals = false;
};

class SineClient : public platform::AudioDevice::Client {
public:
    // Callbacks beyond this many are counted and measured but leave no record.
    static constexpr std::size_t kRecorded = 64;

    // The increment is the phase step per frame in radians: 440 Hz at 48000 Hz gives about 0.0576.
    SineClient(double frequency, float amplitude, double sampleRate)
        : amplitude_(amplitude), increment_(2 * std::numbers::pi * frequency / sampleRate) {
        sem_init(&wake_, 0, 0);
    }
    ~SineClient() override { sem_destroy(&wake_); }
    SineClient(const SineClient&) = delete;
    SineClient& operator=(const SineClient&) = delete;

    void renderDevice(std::uint32_t frames, const platform::AudioBufferList* input, platform::AudioBufferList& output,
                      const platform::AudioTimeStamp& timeStamp) noexcept override {
        // Relaxed is enough here, since the render side is the only writer of the count.
        const std::uint64_t index = callbacks_.load(std::memory_order_relaxed);
        if (marked_.load(std::memory_order_relaxed)) callbacksAfterMark_.fetch_add(1, std::memory_order_relaxed);

        CallbackRecord record;
        record.frames = frames;
        record.sampleTime = timeStamp.sampleTime;
        record.hostTime = timeStamp.hostTime;
        record.flags = timeStamp.flags;
        record.outputBuffers = output.numberBuffers;
        record.outputBytes = output.numberBuffers ? output.buffers[0].dataByteSize : 0;
        // Has to be checked before the sine is written below, or the client would see its own
        // output.
        record.outputsSilentOnEntry = true;
        for (std::uint32_t b = 0; b < output.numberBuffers; ++b)
            for (std::uint32_t f = 0; f < frames; ++f)
                record.outputsSilentOnEntry = record.outputsSilentOnEntry && output.channel(b)[f] == 0.0f;
        // Asked here because the denormal mode belongs to the calling thread, and this is the one
        // that renders.
        record.flushDenormals = platform::flushDenormalsEnabledOnThisThread();

        // A restart is requested by a changed number, so the sums themselves are touched by the
        // render side alone. Several requests between two callbacks make one restart.
        const unsigned generation = measureGeneration_.load(std::memory_order_acquire);
        if (generation != seenGeneration_) {
            seenGeneration_ = generation;
            sumSquares_ = 0;
            measuredFrames_ = 0;
        }
        if (input) {
            record.inputBuffers = static_cast<int>(input->numberBuffers);
            for (std::uint32_t b = 0; b < input->numberBuffers; ++b)
                for (std::uint32_t f = 0; f < frames; ++f) record.inputSilent = record.inputSilent && input->channel(b)[f] == 0;
            if (input->numberBuffers > 0) {
                // Silence is checked on every input channel, but the level is taken from the first
                // one.
                for (std::uint32_t f = 0; f < frames; ++f) sumSquares_ += double(input->channel(0)[f]) * input->channel(0)[f];
                measuredFrames_ += frames;
            }
        }
        inputSumSquares_.store(sumSquares_, std::memory_order_relaxed);
        inputFrames_.store(measuredFrames_, std::memory_order_relaxed);

        for (std::uint32_t f = 0; f < frames; ++f) {
            const float value = amplitude_ * static_cast<float>(std::sin(phase_));
            for (std::uint32_t b = 0; b < output.numberBuffers; ++b) output.channel(b)[f] = value;
            phase_ += increment_;
            // Keeps the phase small so that its precision does not fade over a long run. One
            // subtraction is enough while the frequency is below the sample rate.
            if (phase_ >= 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
        }

        // Written before the count is released, so a reader that sees a count above this index
        // sees the finished record.
        if (index < kRecorded) records_[index] = record;
        lastFrames_.store(frames, std::memory_order_relaxed);
        callbacks_.store(index + 1, std::memory_order_release);
        sem_post(&wake_);
    }

    std::uint64_t callbacks() const { return callbacks_.load(std::memory_order_acquire); }

    /// Waits (at most `seconds`) until the client has been called `count` times in all.
    bool waitForCallbacks(std::uint64_t count, double seconds = 10.0) {
        // sem_timedwait takes an absolute time on the realtime clock, hence system_clock. The
        // deadline is fixed once, so early wake-ups and interrupted waits do not lengthen it.
        const auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(seconds);
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        const timespec at{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
        while (callbacks() < count)
            if (sem_timedwait(&wake_, &at) != 0 && errno == ETIMEDOUT) return callbacks() >= count;
        // Posts left over from earlier callbacks merely cause another look at the count, which
        // alone decides.
        return true;
    }

    /// The first kRecorded callbacks; read only after waiting for them.
    const std::array<CallbackRecord, kRecorded>& records() const { return records_; }
    std::uint32_t lastFrames() const { return lastFrames_.load(std::memory_order_relaxed); }

    /// From now on, callbacks are counted in callbacksAfterMark().
    void mark() { marked_.store(true); }
    // A callback that had passed its check of the mark just before mark() was called is not
    // included.
    std::uint64_t callbacksAfterMark() const { return callbacksAfterMark_.load(); }

    /// Restarts the input measurement at the next callback.
    void restartInputMeasurement() { measureGeneration_.fetch_add(1, std::memory_order_release); }
    // Still shows the old measurement after a restart was requested, until the next callback has
    // run.
    std::uint64_t inputFramesMeasured() const { return inputFrames_.load(std::memory_order_relaxed); }
    /// RMS of the first input channel since the measurement (re)started.
    double inputRms() const {
        // No frames give 0 and not a division by zero. A constant input of 0.5 over 100 frames
        // sums to 25, and the root of 25 / 100 is 0.5 again.
        const auto frames = inputFrames_.load(std::memory_order_relaxed);
        return frames ? std::sqrt(inputSumSquares_.load(std::memory_order_relaxed) / double(frames)) : 0.0;
    }

private:
    const float amplitude_;
    const double increment_;
    double phase_ = 0; // render side only
    double sumSquares_ = 0;
    std::uint64_t measuredFrames_ = 0;
    unsigned seenGeneration_ = 0;

    std::array<CallbackRecord, kRecorded> records_{};
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<bool> marked_{false};
    std::atomic<std::uint64_t> callbacksAfterMark_{0};
    std::atomic<unsigned> measureGeneration_{0};
    std::atomic<double> inputSumSquares_{0};
    std::atomic<std::uint64_t> inputFrames_{0};
    std::atomic<std::uint32_t> lastFrames_{0};
    sem_t wake_;
};

} // namespace kxtest
