/*
 * Keeps each view's opacity as a dynamic property and tells the view and all its descendants when
 * it changes.
 */
#include "Kestrix/UI/Controls/ViewOpacity.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace viewopacity {

namespace {
constexpr const char* kProperty = "viewOpacity";
}

double of(const QWidget& view) {
    const QVariant value = view.property(kProperty);
    return value.isValid() ? value.toDouble() : 1.0;
}

void set(QWidget& view, double opacity) {
    opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    if (opacity == of(view)) return;
    // An invalid QVariant removes the property, so a fully opaque view carries none and `of` falls
    // back to 1.
    view.setProperty(kProperty, opacity >= 1.0 ? QVariant() : QVariant(opacity));
    QEvent changed{static_cast<QEvent::Type>(changedEventType())};
    QCoreApplication::sendEvent(&view, &changed);
    for (QWidget* child : view.findChildren<QWidget*>()) QCoreApplication::sendEvent(child, &changed);
    view.update();
}

double painted(const QWidget& view) {
    double opacity = 1;
    // Multiplies up the parent chain, so 0.5 inside 0.5 paints at 0.25; a zero ends the walk
    // early.
    for (const QWidget* w = &view; w != nullptr && opacity > 0; w = w->parentWidget()) opacity *= of(*w);
    return opacity;
}

int changedEventType() {
    static const int type = QEvent::registerEventType();
    return type;
}

} // namespace viewopacity
