/*
 * Implements push buttons whose state is a number, 0 or 1 after a touch, reported through
 * `callback`. A touch set enters at `touchesBegan`; in the toggling kinds it flips `value_`, then
 * calls the virtual `setSelected` to restyle, then runs the callback. Most of these restyling
 * methods take their colours from `value_` and not from the `selected` argument, so `value_` has
 * to be written before `setSelected` is called. `RadioButton` works the other way round: its
 * selected state is set first and `value_` is derived from it.
 */
#include "Kestrix/UI/Controls/Buttons.hpp"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>
#include <limits>

#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"

namespace {

void styleAsSynthButton(ControlButton& button) {
    button.cornerRadius = 4;
    button.borderWidth = 1;
    button.borderColor = QColor(20, 27, 34);
}

QImage recordIcon() {
    QImage icon(QSize(48, 48), QImage::Format_ARGB32_Premultiplied);
    // 48 pixels at ratio 2 make a 24-point picture, and the painter works in points: the circle
    // spans 4 to 20, leaving a margin of 4 on each side.
    icon.setDevicePixelRatio(2);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(4, 4, 16, 16));
    return icon;
}

} // namespace

// ---- ValueButton -------------------------------------------------------------------------------

ValueButton::ValueButton(QWidget* parent) : ControlButton(parent) {}

// Stores and repaints but picks no new colours; a caller that wants them to follow calls
// `setSelected` afterwards, as `TopNavButton::touchesBegan` does.
void ValueButton::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

void ValueButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // Anything but exactly 1 counts as off, so 0.5 becomes 1. The flip is made once per touch:
        // two touches in one set take 0 to 1 and back to 0, with two callbacks.
        value_ = value_ == 1 ? 0 : 1;
        setSelected(value_ == 1);
        update();
        callback(value_);
    }
}

// ---- SynthUIButton and its kinds -----------------------------------------------------------------

SynthUIButton::SynthUIButton(QWidget* parent) : ValueButton(parent) {
    styleAsSynthButton(*this);
    // A virtual call in a constructor stops at the class being built, so this runs the
    // `SynthUIButton` version even for a derived button.
    setSelected(false);
}

void SynthUIButton::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = value_ == 1 ? QColor(56, 56, 56) : QColor(34, 34, 34);
    // With the other looks the title keeps whatever colour its owner gave it.
    if (stateLook() == StateLook::onOff) titleColor = value_ == 1 ? stylekit::kLitTitle : QColor(167, 176, 185);
}

void OscToggleButton::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = value_ == 1 ? QColor(60, 60, 65) : QColor(45, 45, 45);
}

PresetUIButton::PresetUIButton(QWidget* parent) : SynthUIButton(parent) {
    styleAsSynthButton(*this);
    // Also restyles: `setStateLook` calls `setSelected`, which by now resolves to this class's
    // override and replaces the background chosen by the base constructor.
    setStateLook(StateLook::momentary);
}

void PresetUIButton::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = QColor(56, 56, 56);
}

void PresetUIButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        update();
        callback(value_);
    }
}

RecordButton::RecordButton(QWidget* parent) : SynthUIButton(parent) {
    iconImage = recordIcon();
    setSelected(false);
}

void RecordButton::setSelected(bool selected) {
    SynthUIButton::setSelected(selected);
    // Overrides the value-dependent background just set by the base, so the icon alone shows the
    // recording state.
    backgroundColor = QColor(34, 34, 34);
    if (selected) {
        // Rewritten on every selection, so values put here from outside last only until the next
        // one.
        pulseAnimation.duration = 1;
        pulseAnimation.fromValue = 1;
        pulseAnimation.toValue = 0.1;
        pulseAnimation.easeInEaseOut = true;
        pulseAnimation.autoreverses = true;
        pulseAnimation.repeatCount = std::numeric_limits<float>::max();
        if (!iconImage.isNull()) {
            // One cycle goes there and back; it repeats until removed.
            auto* pulse = new QVariantAnimation(this);
            const int halfMs = static_cast<int>(pulseAnimation.duration * 1000);
            // The cycle lasts 2 × 1000 = 2000 ms: opacity falls from 1 to 0.1 at the halfway key,
            // 1000 ms, and is back at 1 at the end, so the loop restarts without a jump.
            pulse->setDuration(2 * halfMs);
            pulse->setKeyValueAt(0, pulseAnimation.fromValue);
            pulse->setKeyValueAt(0.5, pulseAnimation.toValue);
            pulse->setKeyValueAt(1, pulseAnimation.fromValue);
            pulse->setEasingCurve(QEasingCurve::InOutQuad);
            pulse->setLoopCount(-1);
            // Passing `this` as context ends the connection together with the button.
            QObject::connect(pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& opacity) {
                iconOpacity = opacity.toDouble();
                update();
            });
            // Qt deletes the animation after it stops, which is why the list holds `QPointer`s:
            // they turn null by themselves.
            pulse->start(QAbstractAnimation::DeleteWhenStopped);
            iconAnimations_.emplace_back(pulse);
        }
        tintColor = QColor(172, 98, 82);
    } else {
        for (const QPointer<QVariantAnimation>& pulse : iconAnimations_) {
            if (pulse) pulse->stop();
        }
        iconAnimations_.clear();
        // Stopping leaves the opacity wherever the pulse was, so it is put back to full here.
        iconOpacity = 1;
        tintColor = QColor(102, 53, 42);
    }
    update();
}

std::size_t RecordButton::iconAnimationCount() const {
    std::size_t running = 0;
    for (const QPointer<QVariantAnimation>& pulse : iconAnimations_) running += pulse ? 1 : 0;
    return running;
}

// ---- NavButton, TopNavButton -------------------------------------------------------------------

NavButton::NavButton(QWidget* parent) : ValueButton(parent) {
    cornerRadius = 2;
    borderWidth = 1;
    borderColor = QColor(20, 27, 34);
    setSelected(false);
}

void NavButton::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = value_ == 1 ? QColor(86, 86, 92) : QColor(66, 66, 72);
    titleColor = value_ == 1 ? stylekit::kBrightTitle : QColor(167, 176, 185);
}

void TopNavButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        if (alternateButtons) {
            for (NavButton* tab : *alternateButtons) {
                if (tab == nullptr) continue;
                // Value first, since `setSelected` reads it for the colours. The cleared tabs'
                // callbacks are not run. If this tab is in the list it is cleared too, so the flip
                // below takes it from 0 to 1 and touching the current tab keeps it chosen.
                tab->setValue(0);
                tab->setSelected(false);
            }
        }
        // Handed on one at a time, because the base flips once per touch and each flip needs the
        // clearing before it.
        NavButton::touchesBegan({touches[i]});
    }
}

// ---- RadioButton -------------------------------------------------------------------------------

RadioButton::RadioButton(QWidget* parent) : ControlButton(parent) {
    cornerRadius = 14;
    borderWidth = 2;
    borderColor = QColor(17, 17, 17);
    setSelected(false);
}

void RadioButton::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = selected ? QColor(78, 78, 83) : QColor(51, 51, 56);
    value_ = selected ? 1 : 0;
    update();
}

void RadioButton::touchesBegan(const platform::TouchSet& touches) {
    // One toggle per touch set, however many touches it holds.
    if (touches.empty()) return;
    if (alternateButton) {
        for (RadioButton* member : *alternateButton) {
            // This button is skipped so that the toggle below still sees its own state: touching a
            // selected one deselects it. The others change without running their callbacks.
            if (member != nullptr && member != this) member->setSelected(false);
        }
    }
    setSelected(!isSelected());
    callback(value_);
}
