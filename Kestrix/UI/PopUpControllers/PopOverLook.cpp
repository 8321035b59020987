/*
 * Gives the pop-overs and choosers their shared look: it paints the frame or the chooser's panels,
 * copies the frame's values into a FramedView, and makes and places the Done button. pinDone ties
 * a button to its parent through a small event filter, which recomputes doneGeometry on each
 * resize of the parent.
 */
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRectF>

#include <algorithm>

#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Platform/UI/Fonts.hpp"

namespace popoverlook {

namespace {

/// Moves its button to the top right of the button's parent whenever the parent is resized; it
/// lives with the parent and lets go of a button that is gone.
class DonePin : public QObject {
public:
    // The area owns the pin as its QObject parent, so the reference to the area stays valid for
    // the pin's life. The button is placed at once, as no resize may follow.
    DonePin(QPushButton& done, QWidget& area) : QObject(&area), done_(&done), area_(area) {
        area.installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &area_ && event->type() == QEvent::Resize) place();
        // The event is only watched, not consumed, so the parent still handles its own resize.
        return false;
    }

private:
    void place() {
        // A button deleted or moved to another parent is left alone, since its geometry would be
        // in the wrong coordinates.
        if (done_.isNull() || done_->parentWidget() != &area_) return;
        done_->setGeometry(doneGeometry(area_.rect()));
        done_->raise();
    }

    QPointer<QPushButton> done_;
    QWidget& area_;
};

} // namespace

void paintFrame(QPainter& painter, const QRectF& bounds) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = kBorderWidth / 2;
    const QRectF frame = bounds.adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, kFill);
    painter.setPen(QPen(kBorder, kBorderWidth));
    painter.drawPath(shape);
    painter.restore();
}

void applyFrame(FramedView& view) {
    view.fillColor = kFill;
    view.setBorder(kBorder, kBorderWidth, kCornerRadius);
}

void paintChooser(QPainter& painter, const QRect& bounds, const QRect& header, const QRect& container) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(bounds, kChooserGround);
    painter.setPen(Qt::NoPen);
    // An empty or default rectangle is not valid, so a caller leaves out the header or the
    // container by passing QRect().
    if (header.isValid()) {
        painter.setBrush(kHeaderFill);
        painter.drawRoundedRect(QRectF(header), kHeaderRadius, kHeaderRadius);
    }
    if (container.isValid()) {
        painter.setBrush(kContainerFill);
        painter.drawRoundedRect(QRectF(container), kContainerRadius, kContainerRadius);
    }
    painter.restore();
}

QPushButton* makeDoneButton(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(platform::uiFont("AvenirNext-DemiBold", 14));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }"
                                         "QPushButton:pressed { color: white; }")
                              .arg(kDoneTitle.name()));
    return button;
}

QRect doneGeometry(const QRect& area) {
    // A header (a bar up to twice Done's height) centres it; a frame has it in its corner.
    const int height = std::min(kDoneHeight, std::max(0, area.height() - 2 * 4));
    // In a 410 × 466 frame the height is 30 and the top 8. In a header 36 px high the height
    // shrinks to 36 − 8 = 28, and the top is (36 − 28) / 2 = 4.
    const int top = area.height() > 2 * kDoneHeight ? area.top() + kDoneInset
                                                    : area.top() + (area.height() - height) / 2;
    // QRect::right() is left + width − 1, hence the + 1: an area 410 px wide from 0 puts the left
    // edge at 410 − 8 − 72 = 330.
    return QRect(area.right() + 1 - kDoneInset - kDoneWidth, top, kDoneWidth, height);
}

void pinDone(QPushButton& done) {
    // The pin belongs to the parent widget, which deletes it; a button without a parent has no
    // area to be pinned in.
    if (QWidget* area = done.parentWidget()) new DonePin(done, *area);
}

} // namespace popoverlook
