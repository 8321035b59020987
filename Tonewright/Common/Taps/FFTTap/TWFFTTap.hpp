#pragma once
// Taps bus 0 of a node and keeps the magnitude spectrum of the latest buffer in fftData: the
// first min(512, n / 2) squared magnitudes (TWFFT's scale) of the last n samples of channel 0,
// n = 2^fftSize. The tap stays installed for the node's life; once the TWFFTTap is gone each
// buffer only logs.
//
// Threads: built and read on the main thread. The spectrum is computed on the thread that
// delivers tap buffers (never the render thread), which keeps only the latest report and has at
// most one update queued on the main queue, the only place fftData is written: a main queue that
// stalls holds one update, not a backlog of every report.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Taps/TWFFT.hpp"

namespace platform {
class PCMBuffer;
} // namespace platform

class TWNode;

class TWFFTTap : public TWFFTDelegate, public std::enable_shared_from_this<TWFFTTap> {
public:
    /// fftData entries written by a report at most.
    static constexpr std::uint32_t kReportedValues = 512;
    /// The largest raw fftSize taken (TWFFT's largest transform).
    static constexpr int kLargestRawSize = 20;

    /// Installs the tap on bus 0 of the node's unit or node, in buffers of n frames of the
    /// settings' format. Null, with a log line, without a node, for a raw fftSize outside
    /// 1 … kLargestRawSize (2^raw must fit 32 bits and stay a size the helper makes), or when the
    /// bus takes no tap (the node is in no engine, or is tapped already).
    static std::shared_ptr<TWFFTTap> make(const std::shared_ptr<TWNode>& node, TWSettings::BufferLength fftSize);
    ~TWFFTTap() override;
    TWFFTTap(const TWFFTTap&) = delete;
    TWFFTTap& operator=(const TWFFTTap&) = delete;

    TWSettings::BufferLength fftSize() const { return fftSize_; }
    /// n / 2 values; main thread.
    const std::vector<double>& fftData() const { return fftData_; }
    void setFftData(std::vector<double> data) { fftData_ = std::move(data); }
    const TWFFT* fft() const { return fft_.get(); }

    /// Buffers skipped because their frame capacity was below n.
    std::uint64_t skippedBufferCount() const { return skipped_.load(std::memory_order_relaxed); }

    /// The tap block's work on one buffer: the spectrum of the n samples of channel 0 that end at
    /// the buffer's frame capacity. A buffer whose capacity is below n is skipped and counted.
    /// Tap thread.
    void analyse(const platform::PCMBuffer& buffer);
    /// Keeps the first min(512, count, n / 2) magnitudes as the latest report, replacing one the
    /// main queue has not taken yet, and queues an update unless one is queued already. The
    /// update writes the latest report's values, as many as fftData (perhaps replaced meanwhile)
    /// holds.
    void updatedFFT(const TWFFT& fft, const float* magnitudes, std::uint32_t count) override;

private:
    TWFFTTap(TWSettings::BufferLength fftSize, std::uint32_t samplesCount);
    /// Main queue: the latest report into fftData.
    void takeLatest();

    TWSettings::BufferLength fftSize_;
    std::uint32_t samplesCount_;
    std::unique_ptr<TWFFT> fft_;
    std::vector<double> fftData_;
    std::atomic<std::uint64_t> skipped_{0};

    // The latest report, written by the reporting thread and read by the main queue's update.
    std::mutex latestMutex_;
    std::vector<double> latest_;
    std::size_t latestCount_ = 0;
    // True from queuing an update until the update starts.
    std::atomic<bool> updateQueued_{false};
};
