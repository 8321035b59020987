/*
 * Shows a node's waveform by handing the end of each tapped buffer straight to the view, with no
 * queue in between. connection_ holds the node, the tap and the connected flag; pause and
 * setupNode are the two steps that resume, reconnect and setNode are built from. The sample count
 * is atomic because the tap thread reads it while other code may set it.
 */
#include "Tonewright/UI/TWNodeOutputPlot.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

TWNodeOutputPlot::TWNodeOutputPlot(std::shared_ptr<TWNode> node, const QRect& frame, std::int64_t bufferSize,
                                   QWidget* parent)
    : WaveformPlotView(frame, parent), link_(std::make_shared<Link>(*this)),
      connection_("TWNodeOutputPlot", [this] { reconnect(); }, link_) {
    setPlotType(PlotType::Buffer);
    setBackgroundColor(Qt::white);
    setCenterLine(true);
    bufferSize_.store(connection_.bufferSize(bufferSize), std::memory_order_relaxed);
    // The node is passed in because connection_.node is still empty here. A virtual call in a
    // constructor reaches this class's setupNode, not an override.
    setupNode(node);
    connection_.node = std::move(node);
}

TWNodeOutputPlot::TWNodeOutputPlot(const QRect& frame, QWidget* parent)
    : WaveformPlotView(frame, parent), link_(std::make_shared<Link>(*this)),
      connection_("TWNodeOutputPlot", [this] { reconnect(); }, link_) {
    auto output = TWManager::output();
    setupNode(output);
    connection_.node = std::move(output);
}

TWNodeOutputPlot::~TWNodeOutputPlot() {
    connection_.removeTap();
    Link::release(link_);
}

void TWNodeOutputPlot::setupNode(const std::shared_ptr<TWNode>& node) {
    if (!connection_.isConnected && node) {
        const std::weak_ptr<Link> weakLink = link_;
        connection_.installTap(node, bufferSize(), [weakLink](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
            const auto link = weakLink.lock();
            if (!link) {
                TWLog("Unable to create strong reference to self",
                      TWLogOptions{.file = "TWNodeOutputPlot", .function = "setupNode(_:)", .line = 32});
                return;
            }
            link->plot.handleBuffer(buffer);
        });
    }
    connection_.isConnected = true;
}

void TWNodeOutputPlot::pause() {
    if (!connection_.isConnected) return;
    connection_.removeTap();
    connection_.isConnected = false;
}

void TWNodeOutputPlot::resume() { setupNode(connection_.node); }

void TWNodeOutputPlot::reconnect() {
    pause();
    resume();
}

void TWNodeOutputPlot::setNode(std::shared_ptr<TWNode> node) {
    // Must come before the new node is stored, or the tap would be looked for on the wrong node.
    pause();
    connection_.node = std::move(node);
    resume();
}

QRect TWNodeOutputPlot::originFrame(double width, double height) {
    // The finite check comes before the cast, as converting NaN to int is undefined. So 99.9 gives
    // 99, -5 and infinity give 0, and 2e6 gives 1000000.
    const auto side = [](double v) { return std::isfinite(v) ? int(std::clamp(v, 0.0, 1e6)) : 0; };
    return QRect(0, 0, side(width), side(height));
}

void TWNodeOutputPlot::setBufferSize(std::int64_t bufferSize) {
    // Takes effect with the next buffer; the tap itself asks for the new size only when setupNode
    // installs it again.
    bufferSize_.store(connection_.bufferSize(bufferSize), std::memory_order_relaxed);
}

void TWNodeOutputPlot::handleBuffer(const platform::PCMBuffer& buffer) {
    float* const* channels = buffer.floatChannelData();
    if (!channels || !channels[0]) return;
    const std::uint32_t capacity = buffer.frameCapacity();
    // Counts back from the end of the buffer: capacity 4096 with size 1024 starts at sample 3072,
    // while capacity 512 gives all 512 from sample 0.
    const std::uint32_t count = std::min(capacity, bufferSize());
    updateBuffer(channels[0] + (capacity - count), count);
}
