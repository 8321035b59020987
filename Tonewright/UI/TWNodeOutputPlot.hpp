#pragma once
// A live oscilloscope of one node: the newest bufferSize() samples of channel 0 of each buffer a
// tap on bus 0 of the node's engine node delivers, drawn by the waveform plot view.
//
// Threads: made, paused, resumed, re-pointed and destroyed on the GUI thread; the tap's buffers
// are handed to the view on the engine's tap thread (no lock, no allocation). The tap reaches
// the plot weakly: a buffer delivered after the plot is gone is logged and dropped.

#include <QRect>

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/UI/WaveformPlotView.hpp"
#include "Tonewright/UI/TWPlotConnection.hpp"
#include "Tonewright/UI/TWPlotTapLink.hpp"

class TWNode;

namespace platform {
class PCMBuffer;
} // namespace platform

class TWNodeOutputPlot : public platform::WaveformPlotView {
public:
    static constexpr std::int64_t kDefaultBufferSize = 1024;

    /// Taps `node` (none: taps nothing and counts as connected) in buffers of `bufferSize`
    /// frames; buffer plot, white background, centre line. A size outside 0 … 4,294,967,295
    /// stops the program; one above 8192 is clamped (logged).
    TWNodeOutputPlot(std::shared_ptr<TWNode> node, const QRect& frame, std::int64_t bufferSize = kDefaultBufferSize,
                     QWidget* parent = nullptr);
    /// Taps TWManager::output() in buffers of 1024 frames, keeping the view's own look (what a
    /// panel layout built in code uses).
    explicit TWNodeOutputPlot(const QRect& frame, QWidget* parent = nullptr);
    /// Removes the tap from the node's engine node when that is attached to an engine.
    ~TWNodeOutputPlot() override;

    bool isConnected() const { return connection_.isConnected; }
    /// A plain flag: installs and removes nothing.
    void setIsConnected(bool connected) { connection_.isConnected = connected; }
    bool isNotConnected() const { return !isConnected(); }

    std::uint32_t bufferSize() const { return bufferSize_.load(std::memory_order_relaxed); }

    const std::shared_ptr<TWNode>& node() const { return connection_.node; }
    /// Pauses, stores the node, resumes: the tap moves to the new node.
    void setNode(std::shared_ptr<TWNode> node);

    /// Removes the tap (when the node is attached) and clears isConnected; nothing when paused.
    virtual void pause();
    /// Taps the node when paused; connected in every case.
    virtual void resume();
    void reconnect();

protected:
    /// Taps `node` unless connected already; connected in every case.
    virtual void setupNode(const std::shared_ptr<TWNode>& node);
    /// (0, 0, width, height) for the factories; a size that is not finite or below 0 reads 0.
    static QRect originFrame(double width, double height);
    /// Hands later buffers' newest `bufferSize` samples to the view; the tap keeps its size.
    void setBufferSize(std::int64_t bufferSize);
    /// The tap's work on one buffer: the newest min(capacity, bufferSize()) samples of channel 0.
    /// Tap thread.
    void handleBuffer(const platform::PCMBuffer& buffer);

private:
    using Link = TWPlotTapLink<TWNodeOutputPlot>;

    std::atomic<std::uint32_t> bufferSize_{1024};
    std::shared_ptr<Link> link_;
    TWPlotConnection connection_;
};
