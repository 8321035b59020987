#pragma once
// A view's opacity, applied by the controls' own paints (image views, control buttons, step
// labels, MIDI hot spots), which multiply in their ancestors' opacities. Unlike a graphics effect
// this holds wherever the view is drawn: inside a parent rendered at an offset, or through a
// graphics view's proxy.

class QWidget;

namespace viewopacity {

/// The view's own opacity (1 unless set).
double of(const QWidget& view);
/// Sets it, clamped to 0…1 (a non-finite value gives 1), and redraws the view.
void set(QWidget& view, double opacity);
/// The opacity the view paints with: its own times its ancestors'.
double painted(const QWidget& view);
/// The type of the event a view and its descendants receive when the opacity they paint with
/// changes, for views drawn by Qt's styles to restyle themselves.
int changedEventType();

} // namespace viewopacity
