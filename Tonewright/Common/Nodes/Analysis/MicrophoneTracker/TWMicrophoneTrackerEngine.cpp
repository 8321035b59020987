/*
 * Turns captured microphone buffers into one published frequency and amplitude each. The capture
 * handler copies samples on the source's thread and queues them to the main queue, where track
 * feeds them one by one to the pitch tracker and stores the last result in two atomics. The
 * tracker is first set up at a provisional rate, which settles whether the counts work at all, and
 * is rebuilt when a buffer arrives at another rate. The handler and the queued blocks hold the
 * engine weakly, so neither keeps it alive while waiting.
 */
#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTrackerEngine.hpp"

#include <algorithm>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ptrack.h"
#include "Tonewright/Native/Kernels/TWFrequencyTrackerDSPKernel.hpp"

namespace {

constexpr double kUnsetRate = 44100;
// Larger counts act as the largest the tracker can find in any case; this keeps them within int.
constexpr std::uint32_t kPeakCountLimit = 1u << 20;

} // namespace

TWMicrophoneTrackerEngine::TWMicrophoneTrackerEngine(std::uint32_t hopSize, std::uint32_t peakCount)
    : hopSize_(hopSize), peakCount_(std::min(peakCount, kPeakCountLimit)) {
    // Must come before setUpTracker, which writes the sample rate into this object and initialises
    // the tracker with it.
    sp_create(&sp_);
    sp_->channelCount = 1;
    // Decided once: if the hop or this first set-up fails, track publishes zeros for the engine's
    // whole life, whatever rate arrives later.
    tracks_ = TWFrequencyTrackerDSPKernel::tracksWithHopSize(hopSize_) && setUpTracker(kUnsetRate);
    if (!tracks_) TWLog("The microphone tracker cannot work with hop size", hopSize, "and peak count", peakCount);
}

std::shared_ptr<TWMicrophoneTrackerEngine> TWMicrophoneTrackerEngine::make(std::uint32_t hopSize,
                                                                           std::uint32_t peakCount,
                                                                           const CaptureFactory& capture) {
    std::shared_ptr<TWMicrophoneTrackerEngine> engine(new TWMicrophoneTrackerEngine(hopSize, peakCount));
    std::weak_ptr<TWMicrophoneTrackerEngine> weakEngine = engine;
    // On the source's thread: copy channel 0 and return; the tracking waits for the main queue.
    platform::CaptureSource::Handler handler = [weakEngine](const platform::AudioBufferList& buffers,
                                                            std::uint32_t frames, std::uint32_t channels,
                                                            double sampleRate) {
        std::vector<float> samples;
        const auto* first = channels > 0 && buffers.numberBuffers > 0
                                ? static_cast<const float*>(buffers.buffers[0].data)
                                : nullptr;
        // Bounded by the bytes present as well as the frame count: 512 frames with 1024 bytes give
        // 256 samples. Without data the count is 0 and the copy is empty.
        const std::uint32_t available =
            first ? std::min<std::uint32_t>(frames, buffers.buffers[0].dataByteSize / sizeof(float)) : 0;
        samples.assign(first, first + available);
        // The engine is looked up again when the block runs, so a buffer still queued after the
        // engine is gone is dropped.
        platform::DispatchQueue::main()->async([weakEngine, samples = std::move(samples), sampleRate] {
            if (auto alive = weakEngine.lock()) alive->track(samples, sampleRate);
        });
    };
    engine->microphone_ = capture ? capture(std::move(handler)) : platform::CaptureSource::openDefault(std::move(handler));
    return engine;
}

TWMicrophoneTrackerEngine::~TWMicrophoneTrackerEngine() {
    // No buffer arrives from here on, also when another owner keeps the source.
    if (microphone_) microphone_->stop();
    microphone_.reset();
    // The tracker goes before the sp_ object it was initialised with.
    if (ptrack_) sp_ptrack_destroy(&ptrack_);
    sp_destroy(&sp_);
}

void TWMicrophoneTrackerEngine::start() {
    if (!microphone_) return;
    try {
        microphone_->start();
    } catch (const platform::Error& error) {
        TWLog("Could not start the microphone", error.localizedDescription());
    }
}

void TWMicrophoneTrackerEngine::stop() {
    if (microphone_) microphone_->stop();
}

// Frees the old tracker first, so a failure leaves ptrack_ null. The rate is recorded even then:
// further buffers at that rate publish zeros without another attempt, and a different rate tries
// again.
bool TWMicrophoneTrackerEngine::setUpTracker(double sampleRate) {
    if (ptrack_) sp_ptrack_destroy(&ptrack_);
    ptrack_ = nullptr;
    trackerRate_ = sampleRate;
    // The fraction is cut here only: 44100.5 runs as 44100, while trackerRate_ keeps 44100.5 so
    // the next equal buffer does not rebuild.
    sp_->sampleRate = static_cast<std::int32_t>(sampleRate);
    sp_ptrack* tracker = nullptr;
    if (!sp_ptrack_create(&tracker) || !tracker) return false;
    if (!sp_ptrack_init(sp_, tracker, static_cast<int>(hopSize_), static_cast<int>(peakCount_))) {
        sp_ptrack_destroy(&tracker);
        return false;
    }
    ptrack_ = tracker;
    return true;
}

void TWMicrophoneTrackerEngine::track(const std::vector<float>& samples, double sampleRate) {
    float frequency = 0;
    float amplitude = 0;
    // A rate no tracker can run at (NaN, 0, 1e30) tracks nothing; the tracker stays as it was.
    const bool usable = tracks_ && TWSingleInputKernel::usableRate(sampleRate) &&
                        (sampleRate == trackerRate_ || setUpTracker(sampleRate)) && ptrack_;
    if (usable) {
        for (float sample : samples) {
            float in = TWSingleInputKernel::limitedSample(sample);
            // Each call may overwrite both results, so only the values after the last sample are
            // published.
            sp_ptrack_compute(sp_, ptrack_, &in, &frequency, &amplitude);
        }
    }
    // Two separate stores: a reader on another thread can see the new frequency with the previous
    // amplitude.
    setFrequency(frequency);
    setAmplitude(amplitude);
}
