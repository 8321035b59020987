/*
 * Shows a bubble with an arrow beside a presenting view, then animates, repaints and dismisses it.
 * show() calls arrange(), which picks a side through computeFrame() and settles the arrow's tip;
 * the bubble's rectangle and outline are then derived from that side whenever the tip is painted.
 * The animations change only scale_ and opacity_, which paintEvent applies. Content and tip sizes
 * are cached on first use, so preferences that affect them must be set before then. Text is
 * measured and drawn by the same layout routine, which keeps the line breaks equal.
 */
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/AppLifecycle.hpp"
#include "Platform/UI/Fonts.hpp"

namespace {

using Position = TipBubbleView::ArrowPosition;

/// Lays a plain text out as the tip draws it: broken at its line breaks, wrapped at word
/// boundaries and inside a word longer than `width`. Returns the widest line's width and the height.
QSizeF layOutText(QTextLayout& layout, const QString& text, double width, Qt::Alignment alignment) {
    QString shown = text;
    // QTextLayout breaks at the line separator character, not at a newline. The two-character form
    // is replaced first, or its carriage return would be left behind in the text.
    shown.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator)).replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Lines the font's leading apart, each on a whole pixel, as QPainter spaces its text.
    const double leading = QFontMetricsF(layout.font()).leading();
    layout.beginLayout();
    double widest = 0;
    double height = -leading;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height = std::ceil(height + leading);
        line.setPosition(QPointF(0, height));
        height += line.height();
        // The natural width is what the text really takes, not the width it was allowed, so a
        // short tip gets a narrow bubble.
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Without any line the height would still be minus the leading, hence the lower bound of 0.
    return QSizeF(widest, std::max(0.0, height));
}

// Handles the two text kinds; contentSize() sizes views itself. The zero margin, font and HTML set
// up here must match the document in paintEvent, or the drawn text would not fit the measured
// size.
QSizeF platformMeasure(const TipBubbleView::Content& content, const QFont& font, double maxWidth) {
    if (content.kind == TipBubbleView::Content::Kind::attributedText) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(font);
        document.setHtml(content.text);
        document.setTextWidth(maxWidth);
        return QSizeF(std::min(document.idealWidth(), maxWidth), document.size().height());
    }
    QTextLayout layout(QString(), font);
    return layOutText(layout, content.text, maxWidth, Qt::AlignLeft);
}

// One measuring function shared by all tips, returned by reference so that setTextMeasure can
// replace it.
TipBubbleView::TextMeasure& textMeasure() {
    static TipBubbleView::TextMeasure measure = platformMeasure;
    return measure;
}

bool isClear(const QColor& color) { return color.alpha() == 0; }

// A corner rounded by `radius` on the way from the current point through `corner` towards `next`.
void roundCorner(QPainterPath& path, QPointF corner, QPointF next, double radius) {
    const QPointF from = path.currentPosition();
    auto unit = [](QPointF v) {
        const double length = std::hypot(v.x(), v.y());
        // A corner that coincides with the current point has no direction; a zero vector avoids
        // dividing by zero.
        return length > 0 ? v / length : QPointF();
    };
    // Coming from (20, 0) through the corner (0, 0) towards (0, 30) with radius 5, the curve
    // starts at (5, 0) and ends at (0, 5).
    const QPointF in = unit(corner - from);
    const QPointF out = unit(next - corner);
    const QPointF start = corner - in * radius;
    const QPointF end = corner + out * radius;
    // The usual handle length, 4/3·(√2 − 1), with which one cubic curve comes very close to a
    // quarter circle.
    constexpr double kappa = 0.5522847498;
    path.lineTo(start);
    path.cubicTo(start + in * radius * kappa, end - out * radius * kappa, end);
}

} // namespace

const char* arrowPositionName(Position position) {
    switch (position) {
    case Position::any: return "any";
    case Position::top: return "top";
    case Position::bottom: return "bottom";
    case Position::right: return "right";
    case Position::left: return "left";
    }
    return "any";
}

TipBubbleView::Preferences::Drawing::Drawing() : font(platform::uiFont("system", 15)) {}

// Needs both a width and a visible colour; either one missing turns the border off.
bool TipBubbleView::Preferences::hasBorder() const { return drawing.borderWidth > 0 && !isClear(drawing.borderColor); }

bool TipBubbleView::Preferences::hasShadow() const { return drawing.shadowOpacity > 0 && !isClear(drawing.shadowColor); }

// Returns the one shared instance, so an edit is seen by whoever reads it next. Tips keep their
// own copy and do not follow later edits.
TipBubbleView::Preferences& TipBubbleView::globalPreferences() {
    static Preferences preferences;
    return preferences;
}

// Starts from freshly built defaults, not from globalPreferences(), so changes made there have no
// effect here.
TipBubbleView::Preferences TipBubbleView::appPreferences(ArrowPosition arrowPosition) {
    Preferences preferences;
    preferences.drawing.font = platform::uiFont("lcd-hd44780u-a02", 14);
    preferences.drawing.foregroundColor = Qt::white;
    preferences.drawing.backgroundColor = QColor(17, 17, 17);
    preferences.drawing.arrowPosition = arrowPosition;
    return preferences;
}

// An empty function restores the platform measure. Tips that have already cached their size keep
// it.
void TipBubbleView::setTextMeasure(TextMeasure measure) { textMeasure() = measure ? std::move(measure) : platformMeasure; }

TipBubbleView::TipBubbleView(const QString& text, Preferences preferences, TipBubbleViewDelegate* delegate)
    : TipBubbleView(Content{Content::Kind::text, text, nullptr}, std::move(preferences), delegate) {
    // The text is painted rather than held by a label, so assistive technology can only learn it
    // from this name.
    setAccessibleName(text);
}

TipBubbleView::TipBubbleView(Content content, Preferences preferences, TipBubbleViewDelegate* delegate)
    : QWidget(nullptr), delegate_(delegate), preferences_(std::move(preferences)), content_(std::move(content)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // The callback captures this, which is why the destructor has to remove the observer.
    rotationObserver_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::kDeviceOrientationDidChangeNotification, nullptr, [this](const platform::Notification&) { handleRotation(); });
}

TipBubbleView::~TipBubbleView() { platform::NotificationCenter::defaultCenter()->removeObserver(rotationObserver_); }

// Computed once and cached; a content view that is resized afterwards is not measured again.
QSizeF TipBubbleView::contentSize() {
    if (contentSize_) return *contentSize_;
    QSizeF size;
    if (content_.kind == Content::Kind::view) {
        size = content_.view != nullptr ? QSizeF(content_.view->size()) : QSizeF();
    } else {
        const QSizeF measured = textMeasure()(content_, preferences_.drawing.font, preferences_.positioning.maxWidth);
        // Rounded up so that laying the text out again at this width needs no extra line: 83.2 ×
        // 17.25 becomes 84 × 18.
        size = QSizeF(std::ceil(measured.width()), std::ceil(measured.height()));
        // The bubble is kept at least as wide as the arrow's base.
        if (size.width() < preferences_.drawing.arrowWidth) size.setWidth(preferences_.drawing.arrowWidth);
    }
    contentSize_ = size;
    return size;
}

// The arrow's height is added vertically whatever its side, so one cached size serves every side
// that arrange() tries. Content of 84 × 18 with content insets of 10, bubble insets of 1 and an
// arrow height of 5 gives 106 × 45.
QSizeF TipBubbleView::tipViewSize() {
    if (tipViewSize_) return *tipViewSize_;
    const QSizeF content = contentSize();
    const auto& p = preferences_.positioning;
    tipViewSize_ = QSizeF(content.width() + p.contentInsets.left + p.contentInsets.right + p.bubbleInsets.left + p.bubbleInsets.right,
                          content.height() + p.contentInsets.top + p.contentInsets.bottom + p.bubbleInsets.top +
                              p.bubbleInsets.bottom + preferences_.drawing.arrowHeight);
    return *tipViewSize_;
}

// The position names the side of the bubble that carries the arrow, so top places the tip below
// the view r. For r at (100, 50) sized 40 × 20 and a tip of 106 × 45, top gives x = 120 − 53 = 67
// and y = 70.
QRectF TipBubbleView::computeFrame(ArrowPosition position, const QRectF& r, const QRectF& s) {
    const QSizeF size = tipViewSize();
    const double w = size.width();
    const double h = size.height();
    double x = 0;
    double y = 0;
    switch (position) {
    case Position::any:
    case Position::top:
        x = r.x() + r.width() / 2 - w / 2;
        y = r.y() + r.height();
        break;
    case Position::bottom:
        x = r.x() + r.width() / 2 - w / 2;
        y = r.y() - h;
        break;
    case Position::right:
        x = r.x() - w;
        y = r.y() + r.height() / 2 - h / 2;
        break;
    case Position::left:
        x = r.x() + r.width();
        y = r.y() + r.height() / 2 - h / 2;
        break;
    }
    // Shifts the tip back inside the bounds: with a width of 160 the x of 67 becomes 160 − 106 =
    // 54. The shift can push the tip onto the view itself, which is why arrange() tests the result
    // for overlap.
    if (x < 0) {
        x = 0;
    } else if (x + w > s.width()) {
        x = s.width() - w;
    }
    if (y < 0) {
        y = 0;
    } else if (y + h > s.y() + s.height()) {
        y = s.height() - h;
    }
    return QRectF(x, y, w, h);
}

// Places the tip and fixes everything painting depends on: the side, the arrow's tip and the
// geometry. It does nothing until show() has recorded the presenting view.
void TipBubbleView::arrange(QWidget* superview) {
    if (superview == nullptr || presentingView_.isNull()) return;
    Position position = preferences_.drawing.arrowPosition;
    // A view outside the superview (the plug-in does not insist) is placed through the screen.
    const QPoint origin = superview->isAncestorOf(presentingView_)
                              ? presentingView_->mapTo(superview, QPoint(0, 0))
                              : superview->mapFromGlobal(presentingView_->mapToGlobal(QPoint(0, 0)));
    const QRectF r(origin, presentingView_->size());
    QRectF s;
    if (auto* scroll = qobject_cast<QScrollArea*>(superview); scroll != nullptr && scroll->widget() != nullptr) {
        s = QRectF(superview->isWindow() ? QPointF() : QPointF(superview->pos()), QSizeF(scroll->widget()->size()));
    } else {
        s = superview->isWindow() ? QRectF(QPointF(), QSizeF(superview->size())) : QRectF(superview->geometry());
    }
    QRectF frame = computeFrame(position, r, s);
    if (frame.intersects(r)) {
        // Takes the first other side whose frame leaves the view uncovered, in this order. If none
        // does, the first frame stays even though it overlaps.
        for (const Position side : {Position::top, Position::bottom, Position::right, Position::left}) {
            if (side == position) continue;
            const QRectF candidate = computeFrame(side, r, s);
            if (candidate.intersects(r)) continue;
            // With any, the caller left the choice open, so changing sides is not worth a message.
            if (position != Position::any) {
                consolePrint(std::string("[TipBubbleView - Info] The arrow position you chose <") +
                             arrowPositionName(position) + "> could not be applied. Instead, position <" +
                             arrowPositionName(side) + "> has been applied! Please specify position <" +
                             arrowPositionName(Position::any) +
                             "> if you want TipBubbleView to choose a position for you.");
            }
            // Stored in the preferences because bubbleFrame() and paintEvent read the side from
            // there; it must happen before bubbleFrame() is called below. A later arrange() then
            // starts from this side, not from the one first asked for.
            preferences_.drawing.arrowPosition = side;
            frame = candidate;
            position = side;
            break;
        }
    }
    const auto& insets = preferences_.positioning.bubbleInsets;
    switch (position) {
    case Position::any:
    case Position::top:
    case Position::bottom:
        // In the tip's own coordinates, aimed at the view's centre even after the frame was
        // shifted: a frame at x = 54 and a view at 100, 40 wide, give 46 + 20 = 66, which is 120
        // in the superview. A tip narrower than the view points from its own middle.
        arrowTip_.setX(frame.width() < r.width() ? frame.width() / 2 : std::abs(frame.x() - r.x()) + r.width() / 2);
        arrowTip_.setY(position == Position::bottom ? frame.height() - insets.bottom : insets.top);
        break;
    case Position::right:
    case Position::left:
        arrowTip_.setY(frame.height() < r.height() ? frame.height() / 2 : std::abs(frame.y() - r.y()) + r.height() / 2);
        arrowTip_.setX(position == Position::left ? insets.left : frame.width() - insets.right);
        break;
    }
    if (content_.kind == Content::Kind::view && content_.view != nullptr) {
        const QRectF bubble = bubbleFrame();
        const QSizeF size = contentSize();
        content_.view->setGeometry(QRectF(bubble.x() + preferences_.positioning.contentInsets.left,
                                          bubble.y() + preferences_.positioning.contentInsets.top, size.width(), size.height())
                                       .toRect());
    }
    frame_ = frame;
    // Widget geometry is whole pixels, so frame_ keeps the exact rectangle separately.
    setGeometry(frame.toRect());
}

// The tip's rectangle less the bubble insets and less the arrow's height on the arrow's side. A
// 106 × 45 tip with insets of 1, an arrow height of 5 and the arrow on top gives a bubble at (1,
// 6) sized 104 × 38.
QRectF TipBubbleView::bubbleFrame() {
    const auto& b = preferences_.positioning.bubbleInsets;
    const double a = preferences_.drawing.arrowHeight;
    const QSizeF size = tipViewSize();
    const double w = size.width();
    const double h = size.height();
    switch (preferences_.drawing.arrowPosition) {
    case Position::any:
    case Position::top: return QRectF(b.left, b.top + a, w - b.left - b.right, h - b.top - b.bottom - a);
    case Position::bottom: return QRectF(b.left, b.top, w - b.left - b.right, h - b.top - b.bottom - a);
    case Position::right: return QRectF(b.left, b.top, w - b.left - b.right - a, h - b.top - b.bottom);
    case Position::left: return QRectF(b.left + a, b.top, w - b.left - b.right - a, h - b.top - b.bottom);
    }
    return {};
}

// Returns false before changing anything if the views do not fit together. The app falls back to
// the view's window and insists that the superview contains the view; the plug-in must name a
// superview, but it need not be an ancestor.
bool TipBubbleView::show(bool animated, QWidget* view, QWidget* superview, ScreenVariant variant) {
    if (view == nullptr) return false;
    if (variant == ScreenVariant::plugIn) {
        if (superview == nullptr || superview == view) return false;
    } else {
        if (superview == nullptr) superview = view->window();
        if (superview == view || !superview->isAncestorOf(view)) return false;
    }
    // Has to be set before arrange(), which returns early without a presenting view.
    presentingView_ = view;
    arrange(superview);
    // The starting scale and opacity are in place before the widget becomes visible, so the first
    // paint already shows the animation's first state.
    scale_ = preferences_.animating.showInitialScale;
    opacity_ = preferences_.animating.showInitialAlpha;
    setParent(superview);
    if (content_.kind == Content::Kind::view && content_.view != nullptr) {
        content_.view->setParent(this);
        content_.view->show();
    }
    // Changing a widget's parent hides it, so it is shown only afterwards and then raised above
    // its siblings.
    QWidget::show();
    raise();
    applyShadow();
    const double finalScale = preferences_.animating.showFinalScale;
    if (!animated) {
        scale_ = finalScale;
        opacity_ = 1;
        update();
        return true;
    }
    const double startScale = scale_;
    const double startOpacity = opacity_;
    platform::Animator::animate(
        this,
        {.duration = preferences_.animating.showDuration, .curve = platform::AnimationCurve::Spring,
         .springDamping = preferences_.animating.springDamping},
        [this, startScale, startOpacity, finalScale](double progress) {
            // Scale follows progress freely, so a spring running past 1 makes the bubble
            // overshoot. Opacity is clamped because a painter accepts only 0 to 1.
            scale_ = startScale + (finalScale - startScale) * progress;
            opacity_ = std::clamp(startOpacity + (1 - startOpacity) * progress, 0.0, 1.0);
            update();
        });
    return true;
}

// If showing fails, the unique_ptr frees the tip and the caller gets null. On success the tip
// deletes itself after its dismissal, so the returned pointer is not the caller's to delete and
// must not be used after that.
TipBubbleView* TipBubbleView::show(bool animated, QWidget* view, QWidget* superview, const QString& text,
                                   Preferences preferences, TipBubbleViewDelegate* delegate, ScreenVariant variant) {
    auto tip = std::make_unique<TipBubbleView>(text, std::move(preferences), delegate);
    if (!tip->show(animated, view, superview, variant)) return nullptr;
    tip->deleteAfterDismissal_ = true;
    return tip.release();
}

// Follows the same ownership rule as the text form. The content view becomes the tip's child once
// shown and is deleted with it; if showing fails, the tip never takes it over.
TipBubbleView* TipBubbleView::show(bool animated, QWidget* view, QWidget* superview, QWidget* contentView,
                                   Preferences preferences, TipBubbleViewDelegate* delegate, ScreenVariant variant) {
    auto tip = std::make_unique<TipBubbleView>(Content{Content::Kind::view, {}, contentView}, std::move(preferences), delegate);
    if (!tip->show(animated, view, superview, variant)) return nullptr;
    tip->deleteAfterDismissal_ = true;
    return tip.release();
}

void TipBubbleView::dismiss(std::function<void()> completion) {
    // A second call during the animation is dropped, and its completion is never run.
    if (dismissing_) return;
    dismissing_ = true;
    // Starts from the current values, so dismissing a tip that is still appearing causes no jump.
    const double startScale = scale_;
    const double startOpacity = opacity_;
    const double endScale = preferences_.animating.dismissScale;
    const double endOpacity = preferences_.animating.dismissFinalAlpha;
    platform::Animator::animate(
        this,
        {.duration = preferences_.animating.dismissDuration, .curve = platform::AnimationCurve::Spring,
         .springDamping = preferences_.animating.springDamping},
        [this, startScale, startOpacity, endScale, endOpacity](double progress) {
            scale_ = startScale + (endScale - startScale) * progress;
            opacity_ = std::clamp(startOpacity + (endOpacity - startOpacity) * progress, 0.0, 1.0);
            update();
        },
        [this, completion = std::move(completion)](bool) {
            // The completion and the delegate run while the tip is still attached to its
            // superview. Neither may delete the tip, because the lines after them still use it.
            if (completion) completion();
            if (delegate_ != nullptr) delegate_->tipViewDismissed(*this);
            hide();
            setParent(nullptr);
            scale_ = 1;
            // Clearing the flag lets a tip that is not deleted be shown and dismissed again.
            dismissing_ = false;
            // Deletion is deferred because this still runs inside the tip's own animation
            // callback.
            if (deleteAfterDismissal_) deleteLater();
        });
}

void TipBubbleView::handleTap() {
    // The delegate hears of the tap before any dismissal starts, and also when taps do not
    // dismiss.
    if (delegate_ != nullptr) delegate_->tipViewTapped(*this);
    if (preferences_.animating.dismissOnTap) dismiss();
}

void TipBubbleView::handleRotation() {
    QWidget* superview = parentWidget();
    // Without a parent the tip is not on screen, either never shown or already dismissed, so there
    // is nothing to place.
    if (superview == nullptr || presentingView_.isNull()) return;
    arrange(superview);
    // The arrow may have changed its side or tip while the size stayed the same, so a repaint is
    // requested explicitly.
    update();
}

void TipBubbleView::setBackgroundColor(const QColor& color) {
    // A fully transparent colour is ignored and the bubble keeps its previous fill.
    if (isClear(color)) return;
    preferences_.drawing.backgroundColor = color;
    update();
}

std::string TipBubbleView::description() const {
    switch (content_.kind) {
    case Content::Kind::text: return "<TipBubbleView: text \"" + content_.text.toStdString() + "\">";
    case Content::Kind::attributedText: return "<TipBubbleView: attributed text \"" + content_.text.toStdString() + "\">";
    case Content::Kind::view:
        return std::string("<TipBubbleView: view ") +
               (content_.view != nullptr ? content_.view->metaObject()->className() : "none") + ">";
    }
    return "<TipBubbleView>";
}

void TipBubbleView::applyShadow() {
    if (!preferences_.hasShadow()) return;
    auto* effect = new QGraphicsDropShadowEffect(this);
    QColor color = preferences_.drawing.shadowColor;
    // The opacity multiplies the colour's own alpha: 0.5 with a shadow opacity of 0.4 gives 0.2.
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * preferences_.drawing.shadowOpacity, 0.0, 1.0)));
    effect->setColor(color);
    effect->setOffset(preferences_.drawing.shadowOffset);
    effect->setBlurRadius(preferences_.drawing.shadowRadius);
    // Qt deletes a previously installed effect here, so showing the tip again does not pile
    // effects up.
    setGraphicsEffect(effect);
}

// Draws one closed outline: from the arrow's tip to the first end of its base, round the four
// corners, then back over the second end. The corners therefore have to be listed starting with
// the one nearest the first base point, and that order differs by side.
void TipBubbleView::drawBubble(QPainter& painter, const QRectF& bubble, ArrowPosition position) {
    const auto& d = preferences_.drawing;
    const QPointF t = arrowTip_;
    const double h = d.arrowHeight;
    const double half = d.arrowWidth / 2;
    // At most half the shorter side, so neighbouring curves cannot overlap: a 104 × 38 bubble
    // allows up to 19.
    const double radius = std::clamp(d.cornerRadius, 0.0, std::min(bubble.width(), bubble.height()) / 2);
    const QPointF tl = bubble.topLeft(), tr = bubble.topRight(), bl = bubble.bottomLeft(), br = bubble.bottomRight();
    QPainterPath path;
    path.moveTo(t);
    QPointF firstBase;
    QPointF secondBase;
    std::array<QPointF, 4> corners;
    switch (position) {
    case Position::any:
    case Position::top:
        // With the tip at (66, 1), a height of 5 and a width of 10, the base runs from (61, 6) to
        // (71, 6), right on the bubble's top edge.
        firstBase = {t.x() - half, t.y() + h};
        secondBase = {t.x() + half, t.y() + h};
        corners = {tl, bl, br, tr};
        break;
    case Position::bottom:
        firstBase = {t.x() - half, t.y() - h};
        secondBase = {t.x() + half, t.y() - h};
        corners = {bl, tl, tr, br};
        break;
    case Position::right:
        firstBase = {t.x() - h, t.y() - half};
        secondBase = {t.x() - h, t.y() + half};
        corners = {tr, tl, bl, br};
        break;
    case Position::left:
        firstBase = {t.x() + h, t.y() - half};
        secondBase = {t.x() + h, t.y() + half};
        corners = {tl, tr, br, bl};
        break;
    }
    path.lineTo(firstBase);
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // The last corner turns towards the arrow's second base point, which brings the outline
        // back along the edge it left from.
        const QPointF next = i + 1 < corners.size() ? corners[i + 1] : secondBase;
        roundCorner(path, corners[i], next, radius);
    }
    path.lineTo(secondBase);
    path.closeSubpath();
    painter.save();
    // The clip gives the filled rectangle its bubble shape and also cuts off the outer half of the
    // border, so a width of 2 shows as 1. The surrounding save and restore keep it from clipping
    // the content drawn later.
    painter.setClipPath(path);
    painter.fillRect(rect(), d.backgroundColor);
    if (preferences_.hasBorder()) painter.strokePath(path, QPen(d.borderColor, d.borderWidth));
    painter.restore();
}

void TipBubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    if (scale_ != 1) {
        // Moving the centre to the origin and back makes the bubble grow and shrink around its
        // middle instead of its top left corner.
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(scale_, scale_);
        painter.translate(-centre);
    }
    const QRectF bubble = bubbleFrame();
    painter.save();
    drawBubble(painter, bubble, preferences_.drawing.arrowPosition);
    const QSizeF size = contentSize();
    const QRectF textRect(bubble.x() + preferences_.positioning.contentInsets.left,
                          bubble.y() + preferences_.positioning.contentInsets.top, size.width(), size.height());
    switch (content_.kind) {
    case Content::Kind::text: {
        // Laid out as measured: any other layout may need more lines than the bubble holds.
        painter.setPen(preferences_.drawing.foregroundColor);
        QTextLayout layout(QString(), preferences_.drawing.font);
        layOutText(layout, content_.text, textRect.width(), preferences_.drawing.textAlignment);
        layout.draw(&painter, textRect.topLeft());
        break;
    }
    case Content::Kind::attributedText: {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(preferences_.drawing.font);
        document.setHtml(content_.text);
        // Same width and settings as in platformMeasure, so the lines break where they were
        // measured.
        document.setTextWidth(textRect.width());
        // drawContents paints from the origin, so the painter is moved to the text's corner; the
        // restore at the end undoes it.
        painter.translate(textRect.topLeft());
        document.drawContents(&painter, QRectF(QPointF(), textRect.size()));
        break;
    }
    // The content view is a child widget and paints itself.
    case Content::Kind::view: break;
    }
    painter.restore();
}

// Accepting the press keeps it from reaching the widgets behind the tip and makes Qt deliver the
// matching release here.
void TipBubbleView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TipBubbleView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Releasing outside the tip cancels the tap. The whole widget rectangle counts, including the
    // insets and the space beside the arrow.
    if (rect().contains(event->position().toPoint())) handleTap();
}
