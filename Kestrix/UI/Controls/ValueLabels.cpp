/*
 * Shows numbers and named steps in labels that can be dragged or tapped, and draws a label at an
 * angle. In StepLabel a touch-down records the starting value and point, each move shifts the knob
 * position and derives the value from it before reporting, and a release reports a tap if the
 * value stayed close to its start. StepParamLabel works on a 0…1 value that it maps onto a step
 * range and then onto a word or number. RotatableLabel is independent of the other two and only
 * changes the painting.
 */
#include "Kestrix/UI/Controls/ValueLabels.hpp"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "Kestrix/UI/Controls/OpacityTag.hpp"
#include "Kestrix/UI/Controls/ViewOpacity.hpp"
#include "Platform/UI/DeviceInfo.hpp"

namespace {

/// A whole number in decimal ("0" for a non-finite value).
QString decimal(double whole) {
    // The comparison with 0 replaces a negative zero, such as the result of rounding -0.3, so no
    // minus sign can appear.
    return std::isfinite(whole) ? QString::number(whole == 0 ? 0.0 : whole, 'f', 0) : QStringLiteral("0");
}

/// Entry `n` of `table`, or `pastEnd` outside it.
template <std::size_t N>
QString word(const std::array<const char*, N>& table, double n, const char* pastEnd) {
    // The range is tested on the double, before the cast, because casting a negative or oversized
    // double to an index is undefined. NaN fails the test and gives `pastEnd`.
    return n >= 0 && n < static_cast<double>(N) ? QString::fromUtf8(table[static_cast<std::size_t>(n)]) : QString::fromUtf8(pastEnd);
}

// In these tables the position is the step number: step 2 of bitRates reads "8-bit". Reordering
// entries changes what a stored step shows.
constexpr std::array<const char*, 3> destinations{"BOTH", "OSC 1", "OSC 2"};
constexpr std::array<const char*, 6> bitRates{"16-bit", "12-bit", "8-bit", "6-bit", "4-bit", "2-bit"};
constexpr std::array<const char*, 4> lfoModes{"Free", "Restart", "OneShot", "ArpShot"};
constexpr std::array<const char*, 5> unisonModes{"2 Voice", "3 Voice", "4 Voice", "4 Hyper", "4 Beast"};
constexpr std::array<const char*, 5> arpTypes{"UP", "DOWN", "UP/DN", "UP/DN 2", "RANDOM"};
constexpr std::array<const char*, 4> keytrackModes{"Off", "1/3", "2/3", "Full"};

} // namespace

// ---- StepLabel -------------------------------------------------------------------------------

StepLabel::StepLabel(QWidget* parent) : Touching<QLabel>(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAlignment(Qt::AlignCenter);
}

void StepLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The corner radius is a tenth of the height, so the style sheet has to be rebuilt with each
    // new size.
    restyle();
}

bool StepLabel::event(QEvent* event) {
    // The opacity is baked into the style sheet, so a change of it needs a rebuild too.
    if (event->type() == viewopacity::changedEventType()) restyle();
    return Touching<QLabel>::event(event);
}

void StepLabel::restyle() {
    // Drawn by the style sheet, so the opacity goes into its colours.
    const int alpha = int(std::lround(255 * viewopacity::painted(*this)));
    // %1 is the radius and %2 the alpha, which arg() puts into all three colours: a height of 40
    // at half opacity gives 4px and 128.
    setStyleSheet(QString("color: rgba(198, 227, 240, %2); background: rgba(34, 34, 34, %2); "
                          "border: 2px solid rgba(0, 0, 0, %2); border-radius: %1px;")
                      .arg(height() / 10.0)
                      .arg(alpha));
}

void StepLabel::setValue(double value) {
    if (!std::isfinite(value)) return;
    value_ = std::round(value);
    // Taken from the unrounded value: 440.6 is shown as 441 while the knob stays at 440.6, so slow
    // drags add up instead of being lost to rounding.
    knobValue = tw::normalized(value, valueRange, 1);
    update();
    setText(decimal(value_) + " Hz");
}

void StepLabel::touchesBegan(const platform::TouchSet& touches) {
    // front() below needs at least one touch; only the first one sets the starting point.
    if (touches.empty()) return;
    didMove = false;
    oldValue = value();
    lastX = touches.front().location.x();
    lastY = touches.front().location.y();
}

void StepLabel::touchesMoved(const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) {
        const double x = touch.location.x();
        const double y = touch.location.y();
        // The travel is measured from the previous move, not from the touch-down, which is why
        // lastX and lastY are updated at the end of each pass.
        knobValue = draggedPosition(knobValue, {lastX, lastY}, {x, y}, knobSensitivity);
        update();
        setValue(tw::denormalized(knobValue, valueRange, taper));
        // Compared with the value at touch-down and not reset until the next one, so dragging away
        // and back still counts as a drag, not a tap.
        if (std::abs(value() - oldValue) > moveThreshold()) didMove = true;
        callback(value());
        lastX = x;
        lastY = y;
    }
}

void StepLabel::touchesEnded(const platform::TouchSet&) {
    // Moves below the threshold have already gone out through `callback`; the tap comes in
    // addition to them.
    if (!didMove) tappedCallback(value());
}

// ---- StepParamLabel --------------------------------------------------------------------------

StepParamLabel::StepParamLabel(QWidget* parent) : StepLabel(parent) {
    // The value is a normalised position here; the real range of the parameter is stepRange.
    valueRange = {0, 1};
    lfoLabel = new OpacityTag("LFO", QColor(198, 227, 240), QColor(17, 17, 17), this);
    QFont badge = lfoLabel->font();
    badge.setPointSizeF(platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone ? 8 : 9);
    lfoLabel->setFont(badge);
    lfoLabel->setAlignment(Qt::AlignCenter);
    lfoLabel->hide();
    lfoIndicatorLabel = new QLabel(this);
    lfoIndicatorLabel->setAlignment(Qt::AlignCenter);
    // The parent's style sheet has no selector and so reaches its children; "border: none" keeps
    // the parent's frame off this label.
    lfoIndicatorLabel->setStyleSheet("color: rgb(174, 210, 235); background: rgb(34, 34, 34); border: none;");
    lfoIndicatorLabel->hide();
}

void StepParamLabel::resizeEvent(QResizeEvent* event) {
    StepLabel::resizeEvent(event);
    const double w = width();
    const double h = height();
    const double badgeWidth = 0.4 * w;
    // In a label of 100 × 40 the badge is 40 wide, starts at x = 30 and is 13 high, since 13 is
    // less than 0.4 × 40 = 16.
    lfoLabel->setGeometry(QRectF((w - badgeWidth) / 2, 1, badgeWidth, std::min(13.0, h * 0.4)).toRect());
    lfoIndicatorLabel->setGeometry(QRectF(w * 0.01, h * 0.27, w * 0.98, h * 0.46).toRect());
    QFont font = this->font();
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) {
        // Two points below the fitting size, but at least 1, because a font size must be above 0.
        font.setPointSizeF(std::max(1.0, fontSizeToFitWidth(*this) - 2));
    }
    lfoIndicatorLabel->setFont(font);
}

QString StepParamLabel::textForStep(double step) const {
    // The first flag that is set decides. Words use the truncated step, so 2.9 on a bit-rate label
    // reads "8-bit"; with no flag set the step is rounded and reads "3".
    const double n = std::trunc(step);
    if (isDestinationLabel) return word(destinations, n, "BOTH");
    if (isBitRateLabel) return word(bitRates, n, "16-bit");
    if (isLFOModeLabel) return word(lfoModes, n, "Free");
    if (isKeyMapLabel) return decimal(n);
    if (isUnisonLabel) return word(unisonModes, n, "4 Voice");
    if (isArpTypeLabel) return word(arpTypes, n, "UP");
    if (isKeytrackLabel) return word(keytrackModes, n, "Off");
    return decimal(std::round(step));
}

void StepParamLabel::setValue(double value) {
    if (!std::isfinite(value)) return;
    value_ = valueRange.clamp(value);
    knobValue = tw::normalized(value_, valueRange, 1);
    update();
    const double low = stepRange.lowerBound;
    const double high = stepRange.upperBound;
    // With a step range of 0…5, a value of 0.5 becomes step 2.5.
    stepValue = stepRange.clamp(low + (high - low) * value_);
    if (isKeyMapLabel) {
        stepValue = std::round(stepValue); // a whole note, also from a float position such as 59/127
        if (stepValue > internalRangeHigh) stepValue = internalRangeHigh - 1;
        else if (stepValue < internalRangeLow) stepValue = internalRangeLow + 1;
        else stepValue = stepRange.clamp(stepValue);
        // Moves the position onto the note chosen: over 0…127, 0.5 gives 63.5, rounds to 64 and,
        // if the limits allow it, is stored as 64/127.
        value_ = tw::normalized(stepValue, stepRange, 1);
        knobValue = value_;
        update();
    }
    setText(textForStep(stepValue));
    // Runs on owner writes as well as drags, so a listener that always calls setValue from here
    // would recurse without end.
    secondaryCallback(stepValue);
    update();
}

void StepParamLabel::updateLFOLabel() {
    if (!isLFO || !std::isfinite(lfoValue)) return;
    const double low = stepRange.lowerBound;
    const double high = stepRange.upperBound;
    // The same mapping as in setValue, but kept local: the modulated step is only displayed and
    // stepValue stays as it was.
    const double step = stepRange.clamp(low + (high - low) * lfoValue);
    lfoIndicatorLabel->setText(isKeyMapLabel ? textForStep(stepValue) : textForStep(step));
}

// ---- RotatableLabel --------------------------------------------------------------------------

void RotatableLabel::setRotation(int degrees) {
    radians_ = degrees * std::numbers::pi / 180;
    update();
}

void RotatableLabel::paintEvent(QPaintEvent* event) {
    // Zero degrees converts to exactly 0, so an unturned label keeps QLabel's normal painting; 360
    // takes the path below.
    if (radians_ == 0) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // With the origin at the centre, the text turns about the label's middle and its rectangle can
    // be laid out evenly around 0.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(radians_ * 180 / std::numbers::pi);
    // Turned a quarter, the text runs along the label's height.
    const bool quarter = std::abs(std::sin(radians_)) > 0.7;
    // A label 20 wide and 100 high, turned by 90 degrees, gets a rectangle 100 long and 20 high
    // for its text. The threshold of 0.7 lets 45 degrees, with a sine of about 0.707, count as a
    // quarter.
    const double w = quarter ? height() : width();
    const double h = quarter ? width() : height();
    // Only the text is drawn on this path, so colour, font and alignment are taken over from the
    // label by hand.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(QRectF(-w / 2, -h / 2, w, h), static_cast<int>(alignment()), text());
}
