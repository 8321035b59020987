#include "Platform/UI/WaveformPlotView.hpp"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

/// Drawn values stay within a few heights of the view, whatever the samples hold.
constexpr float kDrawnLimit = 4.0f;
/// A block whose drawn values stay below this share of the height draws as a flat line: half a
/// pixel on a side of 5000.
constexpr float kFlatShare = 1e-4f;
/// Peaks the auto gain holds are at most this: a wild value shrinks the picture for a moment,
/// not for minutes.
constexpr float kHeldPeakLimit = 16.0f;

/// The largest finite magnitude of `values` (0 when none); `unbounded` tells whether one was
/// infinite.
float peakOf(const float* values, std::uint32_t count, bool& unbounded) {
    float peak = 0.0f;
    unbounded = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(values[i]);
        if (magnitude <= std::numeric_limits<float>::max()) {
            peak = std::max(peak, magnitude);
        } else if (!std::isnan(magnitude)) {
            unbounded = true;
        }
    }
    return peak;
}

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
    gain_.store(gain, std::memory_order_relaxed);
    update();
}

void WaveformPlotView::setAutoGain(bool on) {
    autoGain_.store(on, std::memory_order_relaxed);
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
    rollingLength_.store(std::clamp<std::uint32_t>(length, 1, kMaximumRollingLength), std::memory_order_relaxed);
    update();
}

bool WaveformPlotView::drawsFlat(float peak, bool unbounded) const {
    if (unbounded) return false;
    const bool scaled = autoGain() && plotType() == PlotType::Buffer;
    const float widest = std::fabs(gain()) * (scaled ? kAutoGainReach / kAutoGainFloor : 1.0f);
    return peak * widest < kFlatShare;
}

void WaveformPlotView::updateBuffer(const float* samples, std::uint32_t count) {
    if (!samples || count == 0) return;
    count = std::min(count, kMaximumPoints);
    bool changed = true;
    if (plotType() == PlotType::Rolling) {
        double sum = 0;
        for (std::uint32_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
        const auto level = static_cast<float>(std::sqrt(sum / count));
        const std::uint64_t n = levelCount_.load(std::memory_order_relaxed);
        levels_[n % kMaximumRollingLength].store(level, std::memory_order_relaxed);
        levelCount_.store(n + 1, std::memory_order_release);
        // A full history that was flat all along its shown length stays the same picture.
        const bool flat = drawsFlat(std::isfinite(level) ? level : 0.0f, std::isinf(level));
        const std::uint64_t flatRun = flat ? flatLevels_.load(std::memory_order_relaxed) + 1 : 0;
        flatLevels_.store(flatRun, std::memory_order_relaxed);
        changed = flatRun <= std::max<std::uint64_t>(rollingLength(), 1);
    } else {
        bool unbounded = false;
        const float peak = peakOf(samples, count, unbounded);
        // The held peak: a louder block raises it at once; it falls by half every
        // kAutoGainHalfLife samples (to 0 once far below the floor).
        const float fallen = heldPeak_.load(std::memory_order_relaxed) * std::exp2(-float(count) / kAutoGainHalfLife);
        float held = std::max(std::min(peak, kHeldPeakLimit), fallen);
        if (held < kAutoGainFloor * 1e-6f) held = 0.0f;
        heldPeak_.store(held, std::memory_order_relaxed);
        // A flat line after a flat line is the same picture.
        const bool flat = drawsFlat(peak, unbounded);
        changed = !(flat && lastDrewFlat_.load(std::memory_order_relaxed));
        lastDrewFlat_.store(flat, std::memory_order_relaxed);
        if (changed) block_.publish(samples, count, 0, held);
    }
    if (changed) requestRepaint();
    // Counted last: whoever sees the count sees the block's repaint asked for.
    blocksHanded_.fetch_add(1, std::memory_order_release);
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
        const std::uint64_t shown = std::min<std::uint64_t>(n, rollingLength());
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
    const std::size_t positions = rolling ? std::max<std::size_t>(rollingLength(), 2) : values.size();
    if (values.empty() || positions < 2) return;
    // The block's held peak came with it.
    const float gain = rolling || !autoGain() ? this->gain()
                                              : this->gain() * kAutoGainReach / std::max(block_.tag(), kAutoGainFloor);

    const double w = width();
    const double h = height();
    const double zero = centerLine_ ? h / 2 : h;
    const double scale = centerLine_ ? h / 2 : h;
    const double step = w / double(positions - 1);
    const std::size_t first = positions - values.size();

    // Heights above the zero line, the first and last at zero.
    const auto lift = [&](std::size_t i) {
        return i == 0 || i + 1 == values.size() ? 0.0 : drawable(values[i], gain) * scale;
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
