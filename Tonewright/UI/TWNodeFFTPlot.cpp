/*
 * Draws a node's spectrum in stages: the tap block calls analyse, which feeds the FFT helper; the
 * helper reports to its delegate method updatedFFT, which keeps the result in latest_; showLatest
 * then draws it on the main queue. The tap and the connected flag live in connection_. The tap
 * block and the queued task hold the link weakly, so a late one finds it gone and does nothing.
 */
#include "Tonewright/UI/TWNodeFFTPlot.hpp"

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

TWNodeFFTPlot::TWNodeFFTPlot(std::shared_ptr<TWNode> node, const QRect& frame, std::int64_t bufferSize,
                             QWidget* parent)
    : WaveformPlotView(frame, parent), link_(std::make_shared<Link>(*this)),
      connection_("TWNodeFFTPlot", [this] { reconnect(); }, link_) {
    setPlotType(PlotType::Buffer);
    setBackgroundColor(Qt::white);
    setCenterLine(true);
    // Set before setupNode, which sizes the FFT helper and the kept block from it only once.
    bufferSize_ = connection_.bufferSize(bufferSize);
    setupNode(node);
    connection_.node = std::move(node);
}

TWNodeFFTPlot::TWNodeFFTPlot(const QRect& frame, QWidget* parent)
    : WaveformPlotView(frame, parent), link_(std::make_shared<Link>(*this)),
      connection_("TWNodeFFTPlot", [this] { reconnect(); }, link_) {
    auto output = TWManager::output();
    setupNode(output);
    connection_.node = std::move(output);
}

TWNodeFFTPlot::~TWNodeFFTPlot() {
    connection_.removeTap();
    Link::release(link_);
}

void TWNodeFFTPlot::setupNode(const std::shared_ptr<TWNode>& node) {
    if (!connection_.isConnected) {
        // Both are made before the tap goes in, because its first buffer may arrive on another
        // thread at once and needs them.
        if (!fft_) fft_ = TWFFT::make(bufferSize_, static_cast<float>(TWSettings::sampleRate()), this);
        if (!latest_) latest_ = std::make_unique<platform::LatestBlock>(bufferSize_);
        if (node) {
            const std::weak_ptr<Link> weakLink = link_;
            connection_.installTap(node, bufferSize_,
                                   [weakLink](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
                                       if (const auto link = weakLink.lock()) link->plot.analyse(buffer);
                                   });
        }
    }
    connection_.isConnected = true;
}

void TWNodeFFTPlot::pause() {
    if (!connection_.isConnected) return;
    connection_.removeTap();
    connection_.isConnected = false;
}

void TWNodeFFTPlot::resume() { setupNode(connection_.node); }

void TWNodeFFTPlot::reconnect() {
    pause();
    resume();
}

void TWNodeFFTPlot::setNode(std::shared_ptr<TWNode> node) {
    // The old node must still be stored here, since removing the tap looks it up in connection_.
    pause();
    connection_.node = std::move(node);
    resume();
}

void TWNodeFFTPlot::analyse(const platform::PCMBuffer& buffer) {
    const std::uint32_t capacity = buffer.frameCapacity();
    if (capacity < bufferSize_) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    float* const* channels = buffer.floatChannelData();
    if (!channels || !channels[0] || !fft_) return;
    // The transform can be shorter than the plot's size: with bufferSize_ 1000 and a capacity of
    // 1024, n is 512 and samples 512 to 1023 are used.
    const std::uint32_t n = fft_->size();
    fft_->compute(channels[0] + (capacity - n), n);
}

void TWNodeFFTPlot::updatedFFT(const TWFFT& fft, const float*, std::uint32_t) {
    // The helper's whole output: the bins, then the zeros it never writes; padded to bufferSize
    // when the transform is shorter.
    latest_->publish(fft.output(), fft.size(), bufferSize_);
    // Publishing precedes this exchange, so a hand-over already queued finds the new block: three
    // spectra arriving before the main queue runs cause one task, not three.
    if (showQueued_.exchange(true, std::memory_order_acq_rel)) return;
    const std::weak_ptr<Link> weakLink = link_;
    platform::UIQueue::queue()->async([weakLink] {
        if (const auto link = weakLink.lock()) link->plot.showLatest();
    });
}

void TWNodeFFTPlot::showLatest() {
    // Cleared first: a spectrum kept from now on queues another hand-over.
    showQueued_.store(false, std::memory_order_release);
    if (latest_->take()) updateBuffer(latest_->data(), latest_->count());
}
