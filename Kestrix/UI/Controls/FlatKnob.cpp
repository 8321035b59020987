/*
 * Repaints the whole knob from the current `knobValue()` through the drawing kit, keeping its
 * proportions.
 */
#include "Kestrix/UI/Controls/FlatKnob.hpp"

#include <QPainter>

#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"

void FlatKnob::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    FlatKnobStyleKit::drawFlatKnob(painter, QRectF(0, 0, width(), height()), ResizingBehavior::aspectFit, knobValue());
}
