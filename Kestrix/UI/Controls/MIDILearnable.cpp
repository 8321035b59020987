/*
 * Runs the learn-mode overlay of a control: addHotspot puts it on, touches toggle the selection
 * while midiLearnMode is set, and endMIDILearn takes it off. Ownership follows the parent: inside
 * the control Qt deletes the overlay, while one without a parent belongs to this object.
 */
#include "Kestrix/UI/Controls/MIDILearnable.hpp"

#include <QPainter>

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/ViewOpacity.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace {

const QColor kIdleBorder(62, 62, 67);
const QColor kActiveBorder(116, 159, 185);

} // namespace

HotSpotOverlay::HotSpotOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HotSpotOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(viewopacity::painted(*this));
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies along the inside of the bounds, as a layer's border does.
    const double inset = borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(borderWidth > 0 ? QPen(borderColor, borderWidth) : QPen(Qt::NoPen));
    QColor fill = background;
    fill.setAlphaF(backgroundAlpha);
    painter.setBrush(fill);
    // The pen is centred on the path, so the radius shrinks by the inset: with width 3 and radius
    // 10, the path uses 8.5 and the outer edge keeps 10.
    painter.drawRoundedRect(box, std::max(0.0, cornerRadius - inset), std::max(0.0, cornerRadius - inset));
    if (paintAbove) paintAbove(painter);
}

MIDILearnable::MIDILearnable(QWidget& control) : control_(control) {
    // Made at once, without a parent, because setIsActive uses the pointer unchecked even before
    // addHotspot.
    hotspotView = new HotSpotOverlay(nullptr);
}

MIDILearnable::~MIDILearnable() {
    // In MIDIKnob this base is destroyed before the QWidget base deletes its children, so a
    // parented overlay still exists when its parent is read.
    if (hotspotView != nullptr && hotspotView->parent() == nullptr) delete hotspotView;
}

void MIDILearnable::setIsActive(bool active) {
    isActive_ = active;
    hotspotView->borderColor = active ? kActiveBorder : kIdleBorder;
    hotspotView->borderWidth = active ? 3 : 2;
    hotspotView->update();
    // Posted after the state and border are updated, so observers see the new selection.
    if (active) LocalNotificationCenter::shared().center->post(AppNotification::midiKnobTouched);
}

void MIDILearnable::addHotspot() {
    // The previous overlay is only let go (one outside the tree is deleted).
    if (hotspotView != nullptr && hotspotView->parent() == nullptr) delete hotspotView;
    hotspotView = new HotSpotOverlay(&control_);
    hotspotView->setGeometry(0, 0, control_.width(), control_.height());
    hotspotView->background = QColor(222, 232, 234);
    hotspotView->backgroundAlpha = midiCC == noController ? 0.19770026f : 0.5f;
    hotspotView->borderColor = kIdleBorder;
    hotspotView->borderWidth = 2;
    hotspotView->cornerRadius = 10;
    hotspotView->show();
    hotspotView->raise();
    hasHotSpot = true;
    // Called last, when the overlay is placed and styled, so an override can still adjust it.
    hotspotAdded(*hotspotView);
}

void MIDILearnable::endMIDILearn() {
    midiLearnMode = false;
    hasHotSpot = false;
    setIsActive(false);
    if (hotspotView->parent() != nullptr) {
        hotspotView->hide();
        // Detaching hands the overlay back to this object; the destructor or the next addHotspot
        // deletes it.
        hotspotView->setParent(nullptr);
    }
    hotspotRemoved();
}

void MIDILearnable::learnTouchBegan() {
    if (!midiLearnMode) return;
    setIsActive(!isActive_);
    // Only the touch that selects runs the callback; a second touch deselects without it.
    if (isActive_) midiLearnCallback();
}
