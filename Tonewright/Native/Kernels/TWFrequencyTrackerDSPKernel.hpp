#pragma once
// The frequency tracker's kernel: passes its input through and feeds one pitch tracker with the
// mean of each frame's channels, publishing the tracker's frequency (Hz) and amplitude.
//
// Threads: process runs on the render thread; init and destroyTracker while the unit does not
// render. The hop size, peak count and started flag may be set from any thread; the tracked
// values are relaxed atomics, read from any thread (possibly one block old).

#include <atomic>
#include <cstdint>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

struct sp_ptrack;

class TWFrequencyTrackerDSPKernel final : public TWSingleInputKernel {
public:
    TWFrequencyTrackerDSPKernel() = default;
    ~TWFrequencyTrackerDSPKernel() override;

    /// The base's init, then a new tracker (the earlier one freed) with the current hop size and
    /// peak count. A refused hop or rate leaves no tracker: the kernel then reports 0 and 0.
    void init(int channelCount, double rate) override;
    void destroyTracker();
    void deallocate() override { destroyTracker(); }
    /// Whether the last init made a working tracker.
    bool hasTracker() const noexcept { return ptrack != nullptr; }

    /// Copies input to output; started, the tracker takes one sample per frame.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// Whether the tracker works with this hop: 64, 128, … 4096.
    static bool tracksWithHopSize(std::uint32_t hop) noexcept;

    /// Read by the next init.
    void setHopSize(std::uint32_t hop) noexcept { hopSize.store(hop, std::memory_order_relaxed); }
    void setPeakCount(std::uint32_t count) noexcept { peakCount.store(count, std::memory_order_relaxed); }
    std::uint32_t getHopSize() const noexcept { return hopSize.load(std::memory_order_relaxed); }
    std::uint32_t getPeakCount() const noexcept { return peakCount.load(std::memory_order_relaxed); }

    void start() noexcept { started.store(true, std::memory_order_relaxed); }
    void stop() noexcept { started.store(false, std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return started.load(std::memory_order_relaxed); }

    float frequency() const noexcept { return trackedFrequency.load(std::memory_order_relaxed); }
    float amplitude() const noexcept { return trackedAmplitude.load(std::memory_order_relaxed); }

private:
    sp_ptrack* ptrack = nullptr;
    std::atomic<float> trackedAmplitude{0};
    std::atomic<float> trackedFrequency{0};
    std::atomic<std::uint32_t> hopSize{4096};
    std::atomic<std::uint32_t> peakCount{20};
    std::atomic<bool> started{true};
};
