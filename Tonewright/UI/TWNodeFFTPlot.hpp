#pragma once
// A live spectrum of one node: the squared magnitudes (TWFFT's scale) of the newest bufferSize()
// samples of channel 0 of each buffer a tap on bus 0 of the node's engine node delivers, drawn
// as a buffer of bufferSize() values: the bins 0 … bufferSize()/2 − 1, then zeros.
//
// Threads: made, paused, resumed, re-pointed and destroyed on the GUI thread. The transform runs
// on the tap thread, which copies each spectrum into a block of its own (no lock, no
// allocation) and queues at most one task on the main queue; that task hands the view the
// newest whole spectrum. Buffers delivered after the plot is gone are dropped silently.

#include <QRect>

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/UI/LatestBlock.hpp"
#include "Platform/UI/WaveformPlotView.hpp"
#include "Tonewright/Common/Taps/TWFFT.hpp"
#include "Tonewright/UI/TWPlotConnection.hpp"
#include "Tonewright/UI/TWPlotTapLink.hpp"

class TWNode;

namespace platform {
class PCMBuffer;
} // namespace platform

class TWNodeFFTPlot : public platform::WaveformPlotView, private TWFFTDelegate {
public:
    static constexpr std::int64_t kDefaultBufferSize = 1024;

    /// Makes the FFT helper for `bufferSize` samples (at the settings' rate) and taps `node`
    /// (none: taps nothing and counts as connected); buffer plot, white background, centre line.
    /// A size outside 0 … 4,294,967,295 stops the program; one above 8192 is clamped (logged).
    /// The helper transforms the largest power of two not above the size.
    TWNodeFFTPlot(std::shared_ptr<TWNode> node, const QRect& frame, std::int64_t bufferSize = kDefaultBufferSize,
                  QWidget* parent = nullptr);
    /// Over TWManager::output() with 1024 samples, keeping the view's own look.
    explicit TWNodeFFTPlot(const QRect& frame, QWidget* parent = nullptr);
    /// Removes the tap from the node's engine node when that is attached to an engine.
    ~TWNodeFFTPlot() override;

    bool isConnected() const { return connection_.isConnected; }
    void setIsConnected(bool connected) { connection_.isConnected = connected; }
    bool isNotConnected() const { return !isConnected(); }

    std::uint32_t bufferSize() const { return bufferSize_; }
    /// Made once, at the first connection; kept by pause, resume and node changes.
    const TWFFT* fft() const { return fft_.get(); }
    /// Buffers skipped because their frame capacity was below bufferSize(). Any thread.
    std::uint64_t skippedBufferCount() const { return skipped_.load(std::memory_order_relaxed); }

    const std::shared_ptr<TWNode>& node() const { return connection_.node; }
    void setNode(std::shared_ptr<TWNode> node);

    virtual void pause();
    virtual void resume();
    void reconnect();

protected:
    /// Makes the FFT helper when missing, then taps `node` unless connected already; connected
    /// in every case.
    virtual void setupNode(const std::shared_ptr<TWNode>& node);
    /// The tap's work on one buffer: the spectrum of the newest bufferSize() samples of channel
    /// 0; a buffer whose capacity is below bufferSize() is skipped and counted. Tap thread.
    void analyse(const platform::PCMBuffer& buffer);

private:
    using Link = TWPlotTapLink<TWNodeFFTPlot>;

    /// Tap thread: keeps the spectrum and queues its hand-over.
    void updatedFFT(const TWFFT& fft, const float* magnitudes, std::uint32_t count) override;
    /// Main queue: the newest spectrum to the view.
    void showLatest();

    std::uint32_t bufferSize_ = 1024;
    std::unique_ptr<TWFFT> fft_;
    std::unique_ptr<platform::LatestBlock> latest_;
    std::atomic<std::uint64_t> skipped_{0};
    // True from queuing a hand-over until it starts.
    std::atomic<bool> showQueued_{false};
    std::shared_ptr<Link> link_;
    TWPlotConnection connection_;
};
