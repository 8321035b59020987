/*
 * Steps through a list of preset names by touch and paints the bar that shows the current one.
 * Every painting rebuilds the arrow rectangles as paths, and touchesBegan tests touches against
 * those paths, so a touch finds no arrow before the first painting. The index and the chosen mark
 * are the state shared by both sides. Since the public list may be replaced at any time, each
 * handler and the painting wrap the index before they use it as a subscript.
 */
#include "Tonewright/UI/TWPresetLoaderView.hpp"

#include <QPainter>


#include "Tonewright/UI/TWLoaderDrawing.hpp"
#include "Tonewright/UI/TWStylist.hpp"

// An empty callback leaves the do-nothing default in place, because the touch handlers call it
// without checking.
TWPresetLoaderView::TWPresetLoaderView(const QStringList& presets, const QRect& frame, const QFont& font,
                                       double fontSize, std::int64_t initialIndex, Callback callback, QWidget* parent)
    : TWLoaderBar(frame, parent), presets(presets), fontSize(fontSize), font(font) {
    if (callback) this->callback = std::move(callback);
    if (!presets.isEmpty() && initialIndex >= 0 && initialIndex < presets.size()) {
        isPresetLoaded_ = true;
        currentIndex_ = initialIndex;
        update();
    }
}

TWPresetLoaderView::TWPresetLoaderView(const QRect& frame, QWidget* parent)
    : TWPresetLoaderView({"Preset One", "Preset Two", "Preset Three"}, frame, twloader::barFont(), 24, -1, nullptr,
                         parent) {}

// Handles a single step past either end: with three names, -1 becomes 2 and 3 becomes 0. This is
// no modulo, so an index of 7 also becomes 0.
void TWPresetLoaderView::wrapIndex() {
    const auto count = std::int64_t(presets.size());
    if (count == 0) {
        currentIndex_ = 0;
        return;
    }
    if (currentIndex_ < 0) currentIndex_ = count - 1;
    if (currentIndex_ >= count) currentIndex_ = 0;
}

void TWPresetLoaderView::touchesBegan(const platform::TouchSet& touches) {
    if (presets.isEmpty() || touches.empty()) return;
    // Cleared before the hit tests, so a touch that meets neither arrow ends up unmarked, with no
    // callback and no repaint.
    isPresetLoaded_ = false;
    const QPointF p = touches.front().location;
    // Wrapped before the step as well as after it: if the list shrank to three names while the
    // index was 5, it goes to 0 first and the down arrow then gives 1.
    wrapIndex();
    if (upOuterPath_.contains(p)) {
        --currentIndex_;
        isPresetLoaded_ = true;
    }
    if (downOuterPath_.contains(p)) {
        ++currentIndex_;
        isPresetLoaded_ = true;
    }
    wrapIndex();
    if (isPresetLoaded_) {
        callback(presets[currentIndex_]);
        update();
    }
}

// Moving never changes the index. While a preset counts as chosen, every move calls back again
// with the same name, so the callback has to tolerate repeats.
void TWPresetLoaderView::touchesMoved(const platform::TouchSet& touches) {
    if (presets.isEmpty() || touches.empty()) return;
    wrapIndex();
    if (isPresetLoaded_) {
        callback(presets[currentIndex_]);
        update();
    }
}

void TWPresetLoaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    wrapIndex();
    // The mark may still be set after the list was emptied, so both are checked before the
    // subscript below.
    const bool loaded = isPresetLoaded_ && !presets.isEmpty();
    drawPresetLoader(painter, loaded ? presets[currentIndex_] : QStringLiteral("None"), loaded);
}

void TWPresetLoaderView::drawPresetLoader(QPainter& painter, const QString& presetName, bool isPresetLoaded) {
    const double w = width(), h = height(), b = borderWidth();
    const QColor text = twloader::text(textColor());
    const QColor border = twloader::border(borderColor());
    const TWStylist& stylist = TWStylist::sharedInstance();

    painter.fillRect(QRectF(b, b, w - 2 * b, h - 2 * b), twloader::background(bgColor()));
    presetOuterPath_ = QPainterPath();
    presetOuterPath_.addRect(QRectF(b, b, w / 4, h - 2 * b));
    painter.fillPath(presetOuterPath_, isPresetLoaded ? stylist.colorForTrueValue() : stylist.colorForFalseValue());
    painter.setPen(QPen(border, b / 2));
    painter.drawLine(QPointF(w / 4 + b, b), QPointF(w / 4 + b, h - b));
    twloader::drawCentredText(painter, QRectF(10, 0, w / 4 - 20, h), label, Qt::AlignHCenter, text);

    // Each hit area covers half the bar's height and is taller than its arrow: at height 100 the
    // down area spans 50 to 100, its arrow 58 to 88.
    downOuterPath_ = QPainterPath();
    downOuterPath_.addRect(QRectF(0.9 * w, h / 2, 0.07 * w, h / 2));
    twloader::strokeArrow(painter, QRectF(0.9 * w, 0.58 * h, 0.07 * w, 0.3 * h), true, text, b);
    upOuterPath_ = QPainterPath();
    upOuterPath_.addRect(QRectF(0.9 * w, 0, 0.07 * w, h / 2));
    twloader::strokeArrow(painter, QRectF(0.9 * w, 0.12 * h, 0.07 * w, 0.3 * h), false, text, b);

    twloader::drawCentredText(painter, QRectF(w / 4 + 0.04 * w, 0, 0.75 * w - 0.08 * w, h), presetName,
                              Qt::AlignLeft, text);
    twloader::strokeFrame(painter, rect(), border, b);
}
