/*
 * Turns a table of floats into a painter path and paints it, moving gradually from one shape to
 * the next when a host widget is set. setTable stores the values with their largest magnitude,
 * updateLayer passes both to createPath, and showPath keeps the result in path_ as the target
 * while presented_, the path draw() paints, moves towards it. Setting the table or the frame does
 * not rebuild the path, so updateLayer must follow; the mirror and gain setters call it
 * themselves. Animation steps reach the layer through self_, a shared cell that the destructor
 * sets to null.
 */
#include "Tonewright/UI/TWWaveformLayer.hpp"

#include <QPainter>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Platform/UI/Animator.hpp"

TWWaveformLayer::TWWaveformLayer(std::vector<float> table, std::optional<QSizeF>, std::optional<QColor> fillColor,
                                 std::optional<QColor> strokeColor, std::optional<QColor> backgroundColor,
                                 float opacity, bool isMirrored)
    : isMirrored_(isMirrored), fillColor_(fillColor.value_or(QColor(Qt::black))), strokeColor_(strokeColor),
      backgroundColor_(backgroundColor), opacity_(opacity), lineWidth_(0.5), shadowColor_(QColor(Qt::black)),
      shadowOpacity_(0.4f), shadowOffset_(1, -1), shadowRadius_(2) {
    // A refused table leaves table_ without a value, and updateLayer() then does nothing.
    setTable(std::move(table));
}

std::optional<QPainterPath> TWWaveformLayer::createPath(std::span<const float> table, double absmax, bool isMirrored,
                                                        float gain, QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    if (table.empty() || (w == 0 && h == 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    if (!(absmax > 0) || !std::isfinite(absmax)) absmax = 1;
    const double half = h / (isMirrored ? 2 : 1);
    const std::size_t n = table.size();
    // The cap keeps the cast in range, and the minimum of 1 keeps the division below from dividing
    // by zero for widths under one.
    const std::size_t points = w > 1 ? static_cast<std::size_t>(std::min(w, 1e9)) : 1;
    // Whole-number division, so there can be more points than asked for: 1000 values at width 300
    // give a stride of 3 and 334 points, while 599 values give a stride of 1 and all 599.
    const std::size_t stride = points <= n ? n / points : 1;
    // For a mirrored height of 200, an absmax of 0.5 and gain 1, half is 100 and the scale 150, so
    // a sample of 0.5 is drawn 75 from the centre.
    const double scale = half / absmax * 0.75 * double(gain);

    QPainterPath line(QPointF(0, 0));
    for (std::size_t i = 0; i < n; i += stride) line.lineTo(w * double(i) / double(n), scale * double(table[i]));
    line.lineTo(w, 0);
    if (!isMirrored) return line;
    QPainterPath mirrored = line.translated(0, half);
    // The matrix maps y to half − y, while the first copy has y + half. With half = 100, a point
    // at 75 appears at 25 and at 175, both 75 from the centre line.
    mirrored.addPath(QTransform(1, 0, 0, -1, 0, half).map(line));
    return mirrored;
}

void TWWaveformLayer::setIsMirrored(bool mirrored) {
    isMirrored_ = mirrored;
    updateLayer();
}

void TWWaveformLayer::setGain(float gain) {
    if (!std::isfinite(gain)) return;
    gain_ = gain;
    updateLayer();
}

void TWWaveformLayer::setTable(std::optional<std::vector<float>> table) {
    if (!table) {
        table_.reset();
        return;
    }
    // Checked before anything is stored, so a refusal leaves table_ and absmax_ as a matching
    // pair. A NaN would also break the ordering that minmax_element relies on.
    if (!std::all_of(table->begin(), table->end(), [](float v) { return std::isfinite(v); })) return;
    double absmax = 1;
    if (!table->empty()) {
        const auto [smallest, largest] = std::minmax_element(table->begin(), table->end());
        absmax = std::max(double(*largest), std::fabs(double(*smallest)));
        // A table of zeros draws the flat line on the centre.
        if (absmax == 0) absmax = 1;
    }
    table_ = std::move(table);
    absmax_ = absmax;
}

void TWWaveformLayer::dispose() {
    // Goes through setTable because storing an empty list is what returns absmax_ to 1; resetting
    // table_ alone would keep the old value.
    if (table_) setTable(std::vector<float>{});
    table_.reset();
}

void TWWaveformLayer::updateLayer() { updateLayer(frame_.size()); }

void TWWaveformLayer::updateLayer(QSizeF size) {
    if (size.width() == 0 && size.height() == 0) return;
    if (!table_) return;
    // An empty table gives no path, so the shape shown before stays.
    if (auto path = createPath(*table_, absmax_, isMirrored_, gain_, size)) showPath(std::move(*path));
}

// A step that has locked the cell can keep it alive beyond the layer; the null tells it that the
// layer is gone.
TWWaveformLayer::~TWWaveformLayer() { *self_ = nullptr; }

std::unique_ptr<TWWaveformLayer> TWWaveformLayer::makeFrom(const TWWaveformLayer&) {
    return std::make_unique<TWWaveformLayer>();
}

namespace {

// Whether two paths have the same elements in the same order, so that one can blend into the other.
bool blendable(const QPainterPath& from, const QPainterPath& to) {
    // With nothing shown yet there is no shape to start from, so the first path appears at once.
    if (from.elementCount() != to.elementCount() || from.isEmpty()) return false;
    for (int i = 0; i < from.elementCount(); ++i)
        if (from.elementAt(i).type != to.elementAt(i).type) return false;
    return true;
}

} // namespace

QPainterPath TWWaveformLayer::blend(const QPainterPath& from, const QPainterPath& to, double progress) {
    if (!blendable(from, to)) return to;
    // The copy supplies the element types, and only positions are changed: a y going from 10 to 30
    // is 15 at progress 0.25.
    QPainterPath path = to;
    for (int i = 0; i < to.elementCount(); ++i) {
        const QPainterPath::Element a = from.elementAt(i);
        const QPainterPath::Element b = to.elementAt(i);
        path.setElementPositionAt(i, a.x + (b.x - a.x) * progress, a.y + (b.y - a.y) * progress);
    }
    return path;
}

void TWWaveformLayer::showPath(QPainterPath path) {
    // Set before anything else, because running animations compare their own target with path_ and
    // stop drawing once it differs.
    path_ = std::move(path);
    if (!allowActions_ || host_ == nullptr || !blendable(presented_, path_)) {
        presented_ = path_;
        if (host_) host_->update();
        return;
    }
    // Starts from the shape now on screen, not the previous target, so a change in mid-animation
    // goes on without a jump.
    const QPainterPath from = presented_;
    const std::weak_ptr<TWWaveformLayer*> alive = self_;
    platform::Animator::animate(
        host_, {.duration = kActionDuration, .curve = platform::AnimationCurve::Linear},
        [alive, from, to = path_](double progress) {
            const auto self = alive.lock();
            if (!self || *self == nullptr) return;
            TWWaveformLayer& layer = **self;
            // A later change has taken over: its own animation draws.
            if (layer.path_ != to) return;
            layer.presented_ = blend(from, to, progress);
            if (layer.host_) layer.host_->update();
        },
        [alive, to = path_](bool) {
            const auto self = alive.lock();
            if (!self || *self == nullptr || (*self)->path_ != to) return;
            (*self)->presented_ = to;
            if ((*self)->host_) (*self)->host_->update();
        });
}

void TWWaveformLayer::draw(QPainter& painter) const {
    painter.save();
    painter.translate(frame_.topLeft());
    // Multiplied with the painter's own opacity, so a layer at 0.5 within a painter at 0.5 is
    // drawn at 0.25.
    painter.setOpacity(painter.opacity() * std::clamp(double(opacity_), 0.0, 1.0));
    if (backgroundColor_) painter.fillRect(QRectF(QPointF(0, 0), frame_.size()), *backgroundColor_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (shadowColor_ && shadowOpacity_ > 0) {
        // A soft shadow: the shape drawn a few times around its offset, fading outwards.
        QColor shadow = *shadowColor_;
        const int rings = std::max(1, int(std::lround(shadowRadius_)));
        // Widest first. Radius 2 and line width 0.5 give pens of 4.5, 2.5 and 0.5, each with a
        // third of the shadow's opacity; for 0.4 that is about 0.13 a pass, building up to about
        // 0.35 where all three overlap.
        for (int ring = rings; ring >= 0; --ring) {
            shadow.setAlphaF(float(shadowOpacity_ / double(rings + 1)));
            QPen pen(shadow, lineWidth_ + 2.0 * ring);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(fillColor_ ? QBrush(shadow) : QBrush(Qt::NoBrush));
            painter.drawPath(presented_.translated(shadowOffset_));
        }
    }
    // Both are set even without a colour, since the shadow's brush and pen may still be on the
    // painter.
    painter.setBrush(fillColor_ ? QBrush(*fillColor_) : QBrush(Qt::NoBrush));
    painter.setPen(strokeColor_ ? QPen(*strokeColor_, lineWidth_) : QPen(Qt::NoPen));
    painter.drawPath(presented_);
    painter.restore();
}
