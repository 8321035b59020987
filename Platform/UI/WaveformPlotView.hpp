#pragma once
// A view that draws a block of float samples as a line or a filled shape (plot type buffer), or a
// scrolling history of the root-mean-square levels of the blocks handed to it (plot type
// rolling).
//
// Threads: settings, painting and points() on the GUI thread. updateBuffer() may be called from
// one other thread at a time (an engine's tap thread): it copies the samples (or, rolling, keeps
// their level) without a lock and asks the GUI thread for a repaint, unless the picture would not
// change: a block that draws as a flat line after one that did (silence) asks for none. Whoever
// calls it stops before the view is destroyed.

#include <QColor>
#include <QRect>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/UI/LatestBlock.hpp"

namespace platform {

class WaveformPlotView : public QWidget {
public:
    enum class PlotType { Buffer, Rolling };

    /// Points a block may have; a longer block is cut to its first kMaximumPoints samples.
    static constexpr std::uint32_t kMaximumPoints = 8192;
    /// Levels the rolling history shows by default, and at most.
    static constexpr std::uint32_t kDefaultRollingLength = 512;
    static constexpr std::uint32_t kMaximumRollingLength = 8192;

    explicit WaveformPlotView(const QRect& frame = {}, QWidget* parent = nullptr);
    ~WaveformPlotView() override;

    PlotType plotType() const { return plotType_.load(std::memory_order_relaxed); }
    void setPlotType(PlotType type);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color);
    QColor lineColor() const { return lineColor_; }
    void setLineColor(const QColor& color);
    /// Vertical scale of the samples, 1 by default; a value that is not finite is ignored.
    float gain() const { return gain_.load(std::memory_order_relaxed); }
    void setGain(float gain);
    /// Buffer plot: scales each block to the signal on top of gain(). The recent peak (held, and
    /// falling by half in kAutoGainHalfLife samples) reaches kAutoGainReach of one side's height;
    /// a peak below kAutoGainFloor is drawn as that floor would be, so near-silence stays a flat
    /// line. Off by default.
    bool autoGain() const { return autoGain_.load(std::memory_order_relaxed); }
    void setAutoGain(bool on);
    static constexpr float kAutoGainReach = 0.8f;
    static constexpr float kAutoGainFloor = 0.01f;
    static constexpr float kAutoGainHalfLife = 48000.0f;
    /// Fill the area between the curve and the zero line.
    bool fill() const { return fill_; }
    void setFill(bool fill);
    /// Reflect the curve about the zero line.
    bool mirror() const { return mirror_; }
    void setMirror(bool mirror);
    /// Zero at the vertical centre rather than at the bottom.
    bool centerLine() const { return centerLine_; }
    void setCenterLine(bool centerLine);
    /// Levels the rolling history shows: 1 … kMaximumRollingLength (clamped).
    std::uint32_t rollingLength() const { return rollingLength_.load(std::memory_order_relaxed); }
    void setRollingLength(std::uint32_t length);

    /// Any one thread: the samples to draw next (buffer), or their level appended to the history
    /// (rolling). At most kMaximumPoints samples are kept; null or 0 samples draw nothing.
    void updateBuffer(const float* samples, std::uint32_t count);

    /// Calls of updateBuffer() that handed a block (drawn or not), from any thread.
    std::uint64_t blocksHanded() const { return blocksHanded_.load(std::memory_order_acquire); }

    /// GUI thread: the values the next paint draws, before gain: the latest block, or the level
    /// history (oldest first, at most rollingLength()).
    std::vector<float> points();

    /// A press and release inside the view.
    void setClickHandler(std::function<void()> handler) { clickHandler_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void requestRepaint();
    /// Whether values up to `peak` (and non-finite ones when `unbounded`) draw as a flat line.
    bool drawsFlat(float peak, bool unbounded) const;

    std::atomic<PlotType> plotType_{PlotType::Buffer};
    QColor background_{Qt::black};
    QColor lineColor_{Qt::white};
    std::atomic<float> gain_{1.0f};
    std::atomic<bool> autoGain_{false};
    bool fill_ = false;
    bool mirror_ = false;
    bool centerLine_ = false;
    std::atomic<std::uint32_t> rollingLength_{kDefaultRollingLength};
    bool pressed_ = false;
    std::function<void()> clickHandler_;

    LatestBlock block_{kMaximumPoints};
    // Rolling: every level ever appended, the newest at levelCount_ − 1 (mod the ring's size).
    std::array<std::atomic<float>, kMaximumRollingLength> levels_{};
    std::atomic<std::uint64_t> levelCount_{0};
    std::atomic<bool> repaintQueued_{false};
    // The writer's: the held peak of the auto gain, whether the last block published drew flat,
    // and how many levels in a row drew flat.
    std::atomic<float> heldPeak_{0.0f};
    std::atomic<bool> lastDrewFlat_{false};
    std::atomic<std::uint64_t> flatLevels_{0};
    std::atomic<std::uint64_t> blocksHanded_{0};
};

} // namespace platform
