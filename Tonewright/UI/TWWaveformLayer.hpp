#pragma once
// A table of floats (a wave table, an envelope, a block of samples) drawn as a vector shape: a
// single line from the left edge to the right along the top, or mirrored about the horizontal
// middle. Values are normalised so that the largest magnitude reaches three quarters of the
// height one side of the curve has (half the height when mirrored), times gain. The layer has
// no widget of its own: its owner gives it a frame, asks it to rebuild its path and draws it.
// Given the widget that draws it, the layer animates a new path from the one shown.
//
// GUI thread.

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QWidget>

class QPainter;

class TWWaveformLayer {
public:
    TWWaveformLayer() = default;
    /// Takes the table (refused when it holds a value that is not finite) and the look; the path
    /// is first built by updateLayer(). `size` is accepted and not used. Line width 0.5; fill
    /// black when none is given; a black shadow of opacity 0.4, offset (1, −1), radius 2.
    TWWaveformLayer(std::vector<float> table, std::optional<QSizeF> size, std::optional<QColor> fillColor,
                    std::optional<QColor> strokeColor, std::optional<QColor> backgroundColor, float opacity,
                    bool isMirrored);
    /// A new layer in the initial state: the other layer's fields are not copied (as a platform
    /// layer made from another one takes none of its settings).
    static std::unique_ptr<TWWaveformLayer> makeFrom(const TWWaveformLayer& other);
    ~TWWaveformLayer();
    TWWaveformLayer(const TWWaveformLayer&) = delete;
    TWWaveformLayer& operator=(const TWWaveformLayer&) = delete;

    /// The path of `table` for a size, or none (no table, an empty one, a size of 0 × 0 or one
    /// that is not finite). Points are taken every n / int(width) values; value v is drawn at
    /// y = v × (height / (mirrored ? 2 : 1)) / absmax × 0.75 × gain, the line running from (0, 0)
    /// to (width, 0); mirrored, the line moved down by half the height together with its
    /// reflection about y = half. An absmax of 0 (a table of zeros) or one that is not finite
    /// counts as 1.
    static std::optional<QPainterPath> createPath(std::span<const float> table, double absmax, bool isMirrored,
                                                  float gain, QSizeF size);

    /// Whether a new path is animated: with a host widget and `allowActions`, the drawn path
    /// moves from the one shown to the new one over kActionDuration at an even pace, the host
    /// repainted at each step (paths of the same elements blend point by point; others show at
    /// once). Without a host, or with `allowActions` false, a change shows at once.
    static constexpr double kActionDuration = 0.25;
    bool allowActions() const { return allowActions_; }
    void setAllowActions(bool allow) { allowActions_ = allow; }
    /// The widget that draws the layer, repainted when the drawn path changes (none: the owner
    /// repaints).
    void setHost(QWidget* host) { host_ = host; }
    bool isMirrored() const { return isMirrored_; }
    /// Stores it and rebuilds the path.
    void setIsMirrored(bool mirrored);
    /// Vertical scale of the drawn values, 1 by default; stores it and rebuilds the path. A value
    /// that is not finite is ignored.
    float gain() const { return gain_; }
    void setGain(float gain);

    const std::optional<std::vector<float>>& table() const { return table_; }
    /// None stores none (absmax stays); a list holding a value that is not finite is refused (the
    /// table stays); otherwise stores it and takes its absmax. The path is not rebuilt.
    void setTable(std::optional<std::vector<float>> table);
    bool isEmpty() const { return !table_ || table_->empty(); }
    /// max(largest value, |smallest value|) of the table taken last; 1 for an empty or all-zero one.
    double absmax() const { return absmax_; }

    /// Drops the table (absmax back to 1); the path stays.
    void dispose();

    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame) { frame_ = frame; }
    /// Rebuild the path for the frame's size, or for `size`, unless there is no new path.
    void updateLayer();
    void updateLayer(QSizeF size);
    /// The path rebuilt last, and the one drawn now (the same once an animation has ended).
    /// `blend` is the path drawn at `progress` (0…1) of a change from `from` to `to`.
    const QPainterPath& path() const { return path_; }
    const QPainterPath& presentedPath() const { return presented_; }
    static QPainterPath blend(const QPainterPath& from, const QPainterPath& to, double progress);

    std::optional<QColor> fillColor() const { return fillColor_; }
    void setFillColor(std::optional<QColor> color) { fillColor_ = color; }
    std::optional<QColor> strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<QColor> color) { strokeColor_ = color; }
    std::optional<QColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<QColor> color) { backgroundColor_ = color; }
    float opacity() const { return opacity_; }
    void setOpacity(float opacity) { opacity_ = opacity; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }

    /// Paints background, shadow, fill and stroke into the frame.
    void draw(QPainter& painter) const;

private:
    bool allowActions_ = true;
    bool isMirrored_ = true;
    std::optional<std::vector<float>> table_;
    float gain_ = 1.0f;
    double absmax_ = 1.0;

    void showPath(QPainterPath path);

    QRectF frame_;
    QPainterPath path_;
    QPainterPath presented_;
    QPointer<QWidget> host_;
    // Its animations step only while this lives.
    std::shared_ptr<TWWaveformLayer*> self_ = std::make_shared<TWWaveformLayer*>(this);
    std::optional<QColor> fillColor_;
    std::optional<QColor> strokeColor_;
    std::optional<QColor> backgroundColor_;
    float opacity_ = 1.0f;
    double lineWidth_ = 1.0;
    std::optional<QColor> shadowColor_;
    float shadowOpacity_ = 0.0f;
    QPointF shadowOffset_{0, -3};
    double shadowRadius_ = 3.0;
};
