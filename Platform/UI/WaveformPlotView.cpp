#include "Platform/UI/WaveformPlotView.hpp"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

/// Drawn values stay within a few heights of the view, whatever the samples hold.
constexpr float kDrawnLimit = 4.0f;

float drawable(float value, float gain) {
    const float scaled = value * gain;
    if (!std::isfinite(scaled)) return std::isnan(scaled) ? 0.0f : std::copysign(kDrawnLimit, scaled);
    return std::clamp(scaled, -kDrawnLimit, kDrawnLimit);
}

} // namespace

WaveformPlotView::WaveformPlotView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
}

WaveformPlotView::~WaveformPlotView() = default;

void WaveformPlotView::setPlotType(PlotType type) {
    plotType_.store(type, std::memory_order_relaxed);
    update();
}

void WaveformPlotView::setBackgroundColor(const QColor& color) {
    background_ = color;
    update();
}

void WaveformPlotView::setLineColor(const QColor& color) {
    lineColor_ = color;
    update();
}

void WaveformPlotView::setGain(float gain) {
    if (!std::isfinite(gain)) return;
    gain_ = gain;
    update();
}

void WaveformPlotView::setFill(bool fill) {
    fill_ = fill;
    update();
}

void WaveformPlotView::setMirror(bool mirror) {
    mirror_ = mirror;
    update();
}

void WaveformPlotView::setCenterLine(bool centerLine) {
    centerLine_ = centerLine;
    update();
}

void WaveformPlotView::setRollingLength(std::uint32_t length) {
    rollingLength_ = std::clamp<std::uint32_t>(length, 1, kMaximumRollingLength);
    update();
}

void WaveformPlotView::updateBuffer(const float* samples, std::uint32_t count) {
    if (!samples || count == 0) return;
    count = std::min(count, kMaximumPoints);
    if (plotType() == PlotType::Rolling) {
        double sum = 0;
        for (std::uint32_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
        const auto level = static_cast<float>(std::sqrt(sum / count));
        const std::uint64_t n = levelCount_.load(std::memory_order_relaxed);
        levels_[n % kMaximumRollingLength].store(level, std::memory_order_relaxed);
        levelCount_.store(n + 1, std::memory_order_release);
    } else {
        block_.publish(samples, count);
    }
    requestRepaint();
}

void WaveformPlotView::requestRepaint() {
    // One queued repaint at a time, however often blocks arrive.
    if (repaintQueued_.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintQueued_.store(false, std::memory_order_release);
            update();
        },
        Qt::QueuedConnection);
}

std::vector<float> WaveformPlotView::points() {
    if (plotType() == PlotType::Rolling) {
        const std::uint64_t n = levelCount_.load(std::memory_order_acquire);
        const std::uint64_t shown = std::min<std::uint64_t>(n, rollingLength_);
        std::vector<float> history(shown);
        for (std::uint64_t i = 0; i < shown; ++i) {
            history[i] = levels_[(n - shown + i) % kMaximumRollingLength].load(std::memory_order_relaxed);
        }
        return history;
    }
    block_.take();
    return {block_.data(), block_.data() + block_.count()};
}

void WaveformPlotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A clear background shows what lies behind the view.
    painter.fillRect(rect(), background_);

    const std::vector<float> values = points();
    const bool rolling = plotType() == PlotType::Rolling;
    // A rolling history fills its positions from the right; a block spans the width.
    const std::size_t positions = rolling ? std::max<std::size_t>(rollingLength_, 2) : values.size();
    if (values.empty() || positions < 2) return;

    const double w = width();
    const double h = height();
    const double zero = centerLine_ ? h / 2 : h;
    const double scale = centerLine_ ? h / 2 : h;
    const double step = w / double(positions - 1);
    const std::size_t first = positions - values.size();

    // Heights above the zero line, the first and last at zero.
    const auto lift = [&](std::size_t i) {
        return i == 0 || i + 1 == values.size() ? 0.0 : drawable(values[i], gain_) * scale;
    };
    QPolygonF curve;
    QPolygonF reflection;
    const auto add = [&](std::size_t i) {
        const double x = double(first + i) * step;
        const double v = lift(i);
        curve.append(QPointF(x, zero - v));
        if (mirror_) reflection.append(QPointF(x, zero + v));
    };
    // More points than device pixel columns: each column keeps its lowest and highest point, in
    // the order they come, which draws the same outline at a fraction of the stroking.
    const double columnsPerUnit = devicePixelRatioF();
    const auto columns = std::size_t(std::ceil(w * columnsPerUnit)) + 1;
    if (values.size() <= 2 * columns) {
        curve.reserve(qsizetype(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) add(i);
    } else {
        curve.reserve(qsizetype(2 * columns + 2));
        add(0);
        std::size_t i = 1;
        const std::size_t last = values.size() - 1;
        while (i < last) {
            const auto column = std::int64_t(double(first + i) * step * columnsPerUnit);
            std::size_t low = i;
            std::size_t high = i;
            for (; i < last && std::int64_t(double(first + i) * step * columnsPerUnit) == column; ++i) {
                if (lift(i) < lift(low)) low = i;
                if (lift(i) > lift(high)) high = i;
            }
            add(std::min(low, high));
            if (low != high) add(std::max(low, high));
        }
        add(last);
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    if (fill_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(lineColor_);
        painter.drawPolygon(curve);
        if (mirror_) painter.drawPolygon(reflection);
    } else {
        QPen pen(lineColor_, 1.5);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPolyline(curve);
        if (mirror_) painter.drawPolyline(reflection);
    }
}

void WaveformPlotView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void WaveformPlotView::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click && clickHandler_) clickHandler_();
}

} // namespace platform
