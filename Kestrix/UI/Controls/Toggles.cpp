/*
 * Turns touch-downs into new values for on/off and stepping controls, and shows the result. A
 * touch handler runs once per touch in the set: it updates the value, where the control moves it
 * itself, asks for a repaint and then reports, so a listener reading the value back gets the new
 * one. Owner writes through the setValue methods keep the old number when the new one is not
 * finite, and report nothing. Controls built on ControlButton show state through colours and
 * titles set here; the others paint through style kits, except the sequencer note, which rewrites
 * its style sheet.
 */
#include "Kestrix/UI/Controls/Toggles.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Kestrix/UI/Controls/StyleKits/ButtonStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace {

constexpr ResizingBehavior fit = ResizingBehavior::aspectFit;

// The comparison is exact: 1 gives 0, and anything else, such as 0.5 or 2, gives 1.
double flipped(double value) { return value == 1 ? 0 : 1; }

} // namespace

// ---- ValueControl ----------------------------------------------------------------------------

ValueControl::ValueControl(QWidget* parent) : Touching<QWidget>(parent) { setAttribute(Qt::WA_AcceptTouchEvents); }

// Calls no callback, so an owner can write back from inside its own callback without starting a
// loop.
void ValueControl::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

// ---- ToggleSwitchPirrow ----------------------------------------------------------------------

ToggleSwitchPirrow::ToggleSwitchPirrow(QWidget* parent)
    : ControlButton(parent), MIDILearnable(static_cast<QWidget&>(*this)) {
    cornerRadius = 4;
    borderWidth = 1;
    borderColor = QColor(20, 27, 34);
    setStateLook(StateLook::onOff);
}

// Changes the number only; the selected state and the background move through setIsOn or a touch.
void ToggleSwitchPirrow::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

// Leaves value_ alone, so callers that change the state write both.
void ToggleSwitchPirrow::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = selected ? QColor(62, 110, 132) : QColor(34, 34, 34);
}

// Reads isSelected(), so it has to run after setSelected; run before it, the title would take the
// colour of the previous state.
void ToggleSwitchPirrow::applyTextColor() {
    // Off is drawn at full contrast: the switch acts, it is not disabled.
    titleColor = isSelected() ? stylekit::kLitTitle : stylekit::kOffTitle;
}

namespace {

/// Relative luminance (0 black … 1 white) of an sRGB colour.
double luminance(const QColor& colour) {
    // Undoes the sRGB curve first, because light adds up linearly: a channel of 0.5 carries only
    // about 0.214 of the full light.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, which keeps white at 1 and black at 0.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

} // namespace

void ToggleSwitchPirrow::hotspotAdded(HotSpotOverlay& overlay) {
    titleDrawnAbove = true;
    // The painter runs at each later repaint of the overlay and reads the colours then, so a
    // switch toggled under its hot spot gets a title colour that suits its new face. It holds
    // `this`, so the switch must still exist whenever the overlay paints.
    overlay.paintAbove = [this, &overlay](QPainter& painter) {
        // Kept within 0…1 so that the mix below stays between the two colours and fromRgbF gets
        // channels in range.
        const double alpha = std::clamp(double(overlay.backgroundAlpha), 0.0, 1.0);
        const QColor tint = overlay.background.toRgb();
        const QColor face = backgroundColor.toRgb();
        // Blends the tint over the face per channel: with alpha 0.5, a face channel of 0.2 and a
        // tint channel of 1 give 0.6.
        const QColor tinted = QColor::fromRgbF(float(face.redF() * (1 - alpha) + tint.redF() * alpha),
                                               float(face.greenF() * (1 - alpha) + tint.greenF() * alpha),
                                               float(face.blueF() * (1 - alpha) + tint.blueF() * alpha));
        // Above 0.18 black stands out more than white does.
        paintTitle(painter, luminance(tinted) > 0.18 ? QColor(17, 17, 17) : QColor(Qt::white));
    };
    update();
}

// Hands the title back to the switch's own painting.
void ToggleSwitchPirrow::hotspotRemoved() {
    titleDrawnAbove = false;
    update();
}

// Value, selected state and title colour change together here; the colour comes last because it
// depends on the selected state.
void ToggleSwitchPirrow::setIsOn(bool on) {
    value_ = on ? 1 : 0;
    setSelected(on);
    if (isTextToggle) applyTextColor();
    update();
}

void ToggleSwitchPirrow::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // Two touches arriving in one set flip the switch twice and report twice, ending where it
        // began.
        value_ = flipped(value_);
        setSelected(value_ == 1);
        if (isTextToggle) applyTextColor();
        update();
        callback_(value_);
        // Reads value_ again after callback_ has run, so a value the owner wrote back in between
        // is the one reported here.
        secondaryCallback(value_ == 1);
        learnTouchBegan();
    }
}

// ---- SeqToggleSwitch -------------------------------------------------------------------------

SeqToggleSwitch::SeqToggleSwitch(QWidget* parent) : ControlButton(parent) {
    borderWidth = 1;
    cornerRadius = 1;
    borderColor = QColor(20, 27, 34);
    // value_ already holds its initial 1 at this point, so the step starts with the lit
    // background.
    setSelected(true);
}

void SeqToggleSwitch::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

// The background is chosen from value_, not from `selected`, so value_ must be written before this
// is called, as touchesBegan does.
void SeqToggleSwitch::setSelected(bool selected) {
    ControlButton::setSelected(selected);
    backgroundColor = value_ == 1 ? QColor(107, 116, 125) : QColor(34, 34, 34);
    update();
}

void SeqToggleSwitch::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        value_ = flipped(value_);
        setSelected(value_ == 1);
        update();
        callback_(value_);
    }
}

// ---- ToggleSwitch ----------------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget* parent) : Touching<QWidget>(parent) { setAttribute(Qt::WA_AcceptTouchEvents); }

void ToggleSwitch::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // isOn is a public field: code that writes it directly must also call update() to have the
        // change drawn.
        isOn = !isOn;
        update();
        callback(isOn ? 1.0 : 0.0);
    }
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The kit gets a fixed 60 × 31 frame, whatever the size of the widget.
    ToggleSwitchStyleKit::drawToggleSwitch(painter, QRectF(0, 0, 60, 31), fit, isOn);
}

// ---- FilterToggleButton ----------------------------------------------------------------------

FilterToggleButton::FilterToggleButton(QWidget* parent) : ControlButton(parent) {
    cornerRadius = 2;
    borderWidth = 1;
    borderColor = QColor(20, 27, 34);
    titlePointSize = 12;
}

void FilterToggleButton::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

// Matches whole values exactly; 0, the passing 4 and any fraction read as bypass.
QString FilterToggleButton::titleFor(double value) {
    if (value == 1) return "Filter: Layer 1 & 2";
    if (value == 2) return "Filter: Layer 1";
    if (value == 3) return "Filter: Layer 2";
    return "Filter: Bypass";
}

void FilterToggleButton::queueTitleRefresh() {
    // value_ is read when the queued job runs, not when it is queued, so the title shows the
    // latest value even if several refreshes are waiting.
    platform::Scheduler::post(this, [this] { setText(titleFor(value_)); });
}

void FilterToggleButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // The step to 4 exists only inside this loop: 3 becomes 4, is turned into 0 below, and the
        // callback gets 0. The clamp brings stray values back into the cycle: 7 would become 8, is
        // held at 4 and also wraps to 0.
        value_ = std::clamp(value_ + 1, 0.0, 4.0);
        queueTitleRefresh();
        if (value_ == 4) {
            value_ = 0;
            queueTitleRefresh();
        }
        update();
        callback(value_);
    }
}

// ---- ToggleButton family ---------------------------------------------------------------------

ToggleButton::ToggleButton(QWidget* parent) : ValueControl(parent) {}

void ToggleButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        value_ = flipped(value_);
        update();
        callback(value_);
    }
}

void ToggleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Lit only when the value is exactly 1; the drawing scales with the widget.
    FlatToggleStyleKit::drawRoundButton(painter, QRectF(0, 0, width(), height()), fit, value_ == 1, offColor);
}

void LedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Touches are handled by ToggleButton; only the picture differs, drawn in a fixed 33 × 24
    // frame.
    LedToggleStyleKit::drawLedButton(painter, QRectF(0, 0, 33, 24), fit, value_ == 1, offColor);
}

void TopUIButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        update();
        // Reports value_ unchanged, so a press alters the look only once the owner writes a new
        // value.
        callback(value_);
    }
}

void TopUIButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The text size is a public field, so it is limited to 1…200 before the kit uses it.
    TopUIButtonStyleKit::drawUIButton(painter, QRectF(0, 0, width(), height()), fit, value_ == 1, buttonText,
                                      std::clamp(textSize, 1, 200), QColor::fromRgbF(0.341f, 0.349f, 0.345f));
}

// ---- ArpButton, ArpDirectionButton -------------------------------------------------------------

void ArpButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // Splits at 1 instead of testing for equality: 0.5 goes to 1, and 2 goes to 0, where
        // flipped() would give 1.
        value_ = value_ < 1 ? 1 : 0;
        update();
        callback(value_);
    }
}

void ArpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Any value above 0 is drawn as on.
    ArpButtonStyleKit::drawArpButton(painter, QRectF(0, 0, 35, 25), fit, value_ > 0);
}

void ArpDirectionButton::touchesBegan(const platform::TouchSet& touches) {
    // A width that is not finite would spoil the comparisons below, so it counts as 0, as a
    // negative one does.
    const double w = std::isfinite(segmentWidth) ? std::max(0.0, segmentWidth) : 0.0;
    for (const platform::Touch& touch : touches) {
        const double x = touch.location.x();
        // With a width of 35, x = 34 gives 0, 35 to 70 gives 1, and 71 gives 2. A touch left of
        // the control, with x below 0, also falls through to 2.
        value_ = 0 <= x && x < w ? 0 : w <= x && x <= 2 * w ? 1 : 2;
        update();
        callback(value_);
    }
}

void ArpDirectionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ArpDirectionStyleKit::drawArpDirectionButton(painter, QRectF(0, 0, 109, 37), fit, value_);
}

// ---- SequencerNoteButton -----------------------------------------------------------------------

SequencerNoteButton::SequencerNoteButton(QWidget* parent) : Touching<QLabel>(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAlignment(Qt::AlignCenter);
    // Matches the initial value_ of 0.
    applyBackground(QColor(55, 55, 60));
}

void SequencerNoteButton::applyBackground(const QColor& colour) {
    // Setting a style sheet replaces the previous one, so border, radius and text colour are
    // repeated with each background.
    setStyleSheet(QString("background: %1; border: 1px solid rgb(24, 24, 24); border-radius: 2px; color: rgb(167, 176, 185);")
                      .arg(colour.name()));
}

void SequencerNoteButton::setValue(double value) {
    value_ = finiteOr(value, value_);
    update();
}

void SequencerNoteButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // Any value above 0 counts as on, so 0.3 goes to 0 rather than up to 1.
        if (value_ > 0) {
            value_ = 0;
            applyBackground(QColor(55, 55, 60));
        } else {
            value_ = 1;
            applyBackground(QColor(95, 95, 100));
        }
        update();
        callback(value_);
    }
}
