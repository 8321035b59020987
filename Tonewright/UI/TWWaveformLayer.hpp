#pragma once
// A table of floats (a wave table, an envelope, a block of samples) drawn as a vector shape: a
// single line from the left edge to the right along the top, or mirrored about the horizontal
// middle. Values are normalised so that the largest magnitude reaches three quarters of the
// height one side of the curve has (half the height when mirrored), times gain. The layer has
// no widget of its own: its owner gives it a frame, asks it to rebuild its path and draws it.
//
// GUI thread.

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <span>
#include <vector>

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

    /// Kept and offered; the layer runs no implicit animations, so changes always show at once.
    bool allowActions() const { return allowActions_; }
    void setAllowActions(bool allow) { allowActions_ = allow; }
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
    const QPainterPath& path() const { return path_; }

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

    QRectF frame_;
    QPainterPath path_;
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
