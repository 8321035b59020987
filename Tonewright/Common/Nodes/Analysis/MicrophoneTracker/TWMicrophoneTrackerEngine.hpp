#pragma once
// Tracks the pitch and amplitude of the device's microphone without the audio graph: a capture
// source hands each captured buffer to the engine on the source's thread; the engine copies the
// first channel and tracks it with a pitch tracker on the main queue, publishing the frequency
// (Hz) and amplitude that the tracker reports after the buffer's last sample (0 and 0 for a
// buffer of no frames).
//
// The tracker runs at the rate each buffer was captured at: a buffer at another rate than the
// one before sets it up anew. A hop size the tracker refuses (any but 64, 128, … 4096) leaves the
// engine without a tracker: every buffer then publishes 0 and 0.
//
// Threads: made, started and stopped on the control thread; the tracker runs on the main queue
// only, one buffer after another; the values may be read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Audio/CaptureSource.hpp"

struct sp_data;
struct sp_ptrack;

class TWMicrophoneTrackerEngine : public std::enable_shared_from_this<TWMicrophoneTrackerEngine> {
public:
    /// Makes the capture source that calls the handler; the default opens the device's
    /// (platform::CaptureSource::openDefault).
    using CaptureFactory =
        std::function<std::shared_ptr<platform::CaptureSource>(platform::CaptureSource::Handler handler)>;

    /// Idle until start(): the source does not capture before.
    static std::shared_ptr<TWMicrophoneTrackerEngine> make(std::uint32_t hopSize = 4096, std::uint32_t peakCount = 20,
                                                           const CaptureFactory& capture = {});
    ~TWMicrophoneTrackerEngine();
    TWMicrophoneTrackerEngine(const TWMicrophoneTrackerEngine&) = delete;
    TWMicrophoneTrackerEngine& operator=(const TWMicrophoneTrackerEngine&) = delete;

    /// Starts capturing; a source that refuses is logged and stays stopped.
    void start();
    /// Stops capturing; the values keep the last published figures.
    void stop();

    float amplitude() const { return amplitude_.load(std::memory_order_relaxed); }
    void setAmplitude(float value) { amplitude_.store(value, std::memory_order_relaxed); }
    float frequency() const { return frequency_.load(std::memory_order_relaxed); }
    void setFrequency(float value) { frequency_.store(value, std::memory_order_relaxed); }

    /// Whether the tracker took the hop size and peak count.
    bool tracks() const { return tracks_; }
    const std::shared_ptr<platform::CaptureSource>& microphone() const { return microphone_; }

private:
    TWMicrophoneTrackerEngine(std::uint32_t hopSize, std::uint32_t peakCount);
    /// On the main queue.
    void track(const std::vector<float>& samples, double sampleRate);
    bool setUpTracker(double sampleRate);

    std::shared_ptr<platform::CaptureSource> microphone_;
    sp_ptrack* ptrack_ = nullptr;
    sp_data* sp_ = nullptr;
    const std::uint32_t hopSize_;
    const std::uint32_t peakCount_;
    bool tracks_ = false;
    double trackerRate_ = 0; // the rate the tracker was set up for
    std::atomic<float> amplitude_{0};
    std::atomic<float> frequency_{0};
};
