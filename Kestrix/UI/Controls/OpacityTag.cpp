/*
 * Bakes the painted opacity into the alpha of the tag's style sheet colours, once at construction
 * and again whenever a viewopacity change event arrives. The stored colours stay unscaled, so
 * repeated changes do not compound.
 */
#include "Kestrix/UI/Controls/OpacityTag.hpp"

#include <QEvent>

#include <cmath>

#include "Kestrix/UI/Controls/ViewOpacity.hpp"

OpacityTag::OpacityTag(const QString& text, QColor color, QColor background, QWidget* parent)
    : QLabel(text, parent), color_(color), background_(background) {
    restyle();
}

bool OpacityTag::event(QEvent* event) {
    if (event->type() == viewopacity::changedEventType()) restyle();
    return QLabel::event(event);
}

void OpacityTag::restyle() {
    const double opacity = viewopacity::painted(*this);
    const auto rgba = [opacity](const QColor& colour) {
        // Alpha is written as 0 to 255: an opaque colour at opacity 0.5 gives 128.
        return QString("rgba(%1, %2, %3, %4)")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue())
            .arg(static_cast<int>(std::lround(colour.alpha() * opacity)));
    };
    setStyleSheet(QString("color: %1; background: %2; border: none; border-radius: 3px;")
                      .arg(rgba(color_), rgba(background_)));
}
