#pragma once
// The knob, slider and touch-point pictures, each on its own design canvas.

#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"

class FlatKnobStyleKit {
public:
    static constexpr double canvasWidth = 130, canvasHeight = 132;
    /// The indicator turns 240° + 240° × knobValue clockwise from straight up (not clamped).
    static void drawFlatKnob(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double knobValue);
};

class KnobStyleKit2 {
public:
    static constexpr double canvasWidth = 124, canvasHeight = 124;
    static void drawFMKnob(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double knobValue);
};

class SliderStyleKit {
public:
    static constexpr double canvasWidth = 42, canvasHeight = 160;
    /// The knob's centre is 13.5 units below sliderY, clamped to minY…maxY.
    static void drawVerticalSlider(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double sliderY,
                                   double minY, double maxY);
};

class TouchPointStyleKit {
public:
    static constexpr double canvasWidth = 40, canvasHeight = 57;
    static void drawTouchPoint(QPainter& painter, const QRectF& frame, ResizingBehavior resizing);
    /// The handle's outline (the ring with its stroke, glow left out) as drawn into `frame`.
    static QRectF handleBounds(const QRectF& frame, ResizingBehavior resizing);
};
