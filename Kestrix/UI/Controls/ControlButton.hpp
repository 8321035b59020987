#pragma once
// Shared ground of the parameter controls: touch sets on any widget base (`Touching`), the
// button that paints itself (`ControlButton`: background, border, icon and fitted title, its own
// selected state) and the label fitting helper.

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "Kestrix/UI/Controls/ParameterController.hpp"
#include "Platform/UI/Touch.hpp"

class QPainter;

/// A widget of class `Base` whose subclasses see touch sets, as `platform::TouchView` does.
template <class Base>
class Touching : public Base {
public:
    using Base::Base;

protected:
    virtual void touchesBegan(const platform::TouchSet&) {}
    virtual void touchesMoved(const platform::TouchSet&) {}
    virtual void touchesEnded(const platform::TouchSet&) {}

    bool event(QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                             type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick ||
                             type == QEvent::TouchBegin || type == QEvent::TouchUpdate ||
                             type == QEvent::TouchEnd || type == QEvent::TouchCancel;
        if (!pointer) return Base::event(event);
        for (const platform::TouchTracker::Change& change : tracker_.handle(*event)) {
            switch (change.phase) {
            case platform::TouchPhase::Began: touchesBegan(change.touches); break;
            case platform::TouchPhase::Moved: touchesMoved(change.touches); break;
            case platform::TouchPhase::Ended: touchesEnded(change.touches); break;
            case platform::TouchPhase::Cancelled: break;
            }
        }
        event->accept();
        return true;
    }

private:
    platform::TouchTracker tracker_;
};

/// A drag position moved by a finger from `from` to `to` (right and up raise it), clamped to 0…1;
/// a position that is not finite goes back to the middle.
inline double draggedPosition(double position, QPointF from, QPointF to, double sensitivity) {
    position += (to.x() - from.x()) * sensitivity;
    position -= (to.y() - from.y()) * sensitivity;
    return std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.5;
}

/// The binding of a control that has no callback field of its own.
class ParameterBinding : public ParameterController {
public:
    std::shared_ptr<InstrumentParameter> parameter() const override { return parameter_; }
    void setParameter(std::shared_ptr<InstrumentParameter> parameter) override { parameter_ = std::move(parameter); }
    const Callback& callback() const override { return callback_; }
    void setCallback(Callback callback) override { callback_ = std::move(callback); }

protected:
    std::shared_ptr<InstrumentParameter> parameter_;
    Callback callback_ = [](double) {};
};

/// The value a control keeps when `value` is written from outside: non-finite values are refused.
inline double finiteOr(double value, double previous) { return std::isfinite(value) ? value : previous; }

/// A button that paints itself: rounded background and border, an optional tinted icon and a
/// one-line title shrunk to fit its width. The selected state is the button's own; subclasses
/// restyle in `setSelected`.
class ControlButton : public Touching<QAbstractButton> {
public:
    /// How the button shows its state. `plain`: by its colours alone. `onOff`: a lamp along the
    /// bottom edge, lit in the accent while the button is on, dark while it is off (off is still
    /// drawn at full contrast: it acts, unlike a disabled control). `momentary`: an action that
    /// keeps no state; its face lights only while a touch holds it down.
    enum class StateLook { plain, onOff, momentary };

    explicit ControlButton(QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    StateLook stateLook() const { return stateLook_; }
    /// Sets the look and restyles for the current state.
    void setStateLook(StateLook look);
    /// Whether the `onOff` lamp is lit: the selected state, or what a subclass says.
    virtual bool isOn() const { return selected_; }
    /// Whether a touch holds the button down now.
    bool isHeldDown() const { return heldDown_; }

    QColor backgroundColor{34, 34, 34};
    QColor borderColor{0, 0, 0};
    double borderWidth = 0;
    double cornerRadius = 0;
    QColor titleColor{167, 176, 185};
    QImage iconImage;               // drawn centred, tinted when `tintColor` is valid
    QColor tintColor;
    double iconOpacity = 1;
    double titlePointSize = 13;
    /// The title is left to a view laid over the button (the MIDI-learn hot spot), which draws it
    /// with `paintTitle` above its tint.
    bool titleDrawnAbove = false;

    /// Draws the fitted title in `colour` with `painter` (in the button's coordinates).
    void paintTitle(QPainter& painter, const QColor& colour) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    /// Room kept under the title for the lamp.
    static constexpr double kLampRoom = 4;
    bool hasLamp() const;
    void setHeldDown(bool down);

    bool selected_ = false;
    bool heldDown_ = false;
    StateLook stateLook_ = StateLook::plain;
};

/// The point size at which `label`'s text, in its font, fits its width: the current size scaled
/// by width over text width when the text is wider, else the current size.
double fontSizeToFitWidth(const QLabel& label);
