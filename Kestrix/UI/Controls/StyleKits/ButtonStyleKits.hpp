/*
 * Declares classes that paint one control each into a rectangle of the caller's painter, through a
 * single static function. The classes hold no data, so the caller passes the control's state with
 * each call. The public canvas constants give each picture's size in design units, which a caller
 * can read to choose a frame of matching proportions.
 */
#pragma once
// The button, toggle and stepper pictures, each on its own design canvas.

#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"

class FlatToggleStyleKit {
public:
    static constexpr double canvasWidth = 35, canvasHeight = 35;
    // The caller supplies the off colour, while the signature has no parameter for an on colour.
    static void drawRoundButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled,
                                const QColor& offColor);
};

class ToggleSwitchStyleKit {
public:
    // A 120 × 62 frame has the same proportions as this canvas, so fitting, filling and stretching
    // all come to a scale of 2 there.
    static constexpr double canvasWidth = 60, canvasHeight = 31;
    static void drawToggleSwitch(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled);
};

class LedToggleStyleKit {
public:
    static constexpr double canvasWidth = 33, canvasHeight = 24;
    static void drawLedButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled,
                              const QColor& offColor);
};

class ButtonStyleKit {
public:
    static constexpr double canvasWidth = 34, canvasHeight = 34;
    // FlatToggleStyleKit has a function of the same name, but with a further colour argument and a
    // canvas one unit larger each way.
    static void drawRoundButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled);
};

class TopUIButtonStyleKit {
public:
    static constexpr double canvasWidth = 70, canvasHeight = 34;
    // Here the on colour is the caller's, the reverse of the toggles that take offColor.
    static void drawUIButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isOn,
                             const QString& text, double textSize, const QColor& onColor);
};

class StepperStyleKit {
public:
    static constexpr double canvasWidth = 109, canvasHeight = 37;
    /// valuePressed 1 lights the minus cell, 2 the plus cell, anything else neither.
    static void drawStepper(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double valuePressed,
                            const QString& text);
};

class TempoStyleKit {
public:
    static constexpr double canvasWidth = 82, canvasHeight = 77;
    static void drawTempoStepper(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double valuePressed,
                                 const QString& text);
};

class ArpButtonStyleKit {
public:
    static constexpr double canvasWidth = 35, canvasHeight = 25;
    static void drawArpButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, bool isToggled);
};

class ArpDirectionStyleKit {
public:
    static constexpr double canvasWidth = 109, canvasHeight = 37;
    /// 0 selects the left cell, 1 the middle, 2 the right (exact comparisons); others none.
    static void drawArpDirectionButton(QPainter& painter, const QRectF& frame, ResizingBehavior resizing,
                                       double directionSelected);
};
