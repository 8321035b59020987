#pragma once
// The pitch and amplitude of the device's microphone, outside the audio graph: a
// TWMicrophoneTrackerEngine made with the hop size and peak count, started and stopped here.
//
// Threads: made, started and stopped on the control thread; the values may be read from any
// thread (the engine publishes them on the main queue).

#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTrackerEngine.hpp"

class TWMicrophoneTracker {
public:
    /// A hop size or peak count outside 0 … 4294967295 is logged and taken as 0, which the
    /// tracker refuses for the hop size: the engine then publishes 0 and 0.
    explicit TWMicrophoneTracker(std::int64_t hopSize = 4096, std::int64_t peakCount = 20,
                                 const TWMicrophoneTrackerEngine::CaptureFactory& capture = {});

    double amplitude() const { return engine_->amplitude(); }
    double frequency() const { return engine_->frequency(); }
    void start() { engine_->start(); }
    void stop() { engine_->stop(); }

    const std::shared_ptr<TWMicrophoneTrackerEngine>& engine() const { return engine_; }

private:
    const std::shared_ptr<TWMicrophoneTrackerEngine> engine_;
};
