/*
 * Keeps a number and its normalised position in step for the controls built on it. A new value
 * passes through setValue, which clamps, snaps, normalises and asks for a repaint; a drag arrives
 * as a position through applyDrag, is turned into a value and takes the same route before the
 * callback runs. The text side checks a caller's format string before it reaches snprintf, since a
 * wrong conversion there would be undefined behaviour.
 */
#include "Tonewright/UI/TWPropertyControl.hpp"

#include <QVariant>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/Foundation/NumberText.hpp"

namespace {

/// True when `format` holds exactly one conversion, a floating one (e, f, g, a in either case)
/// with optional flags, width and precision, plus any number of "%%".
bool takesOneDouble(const QByteArray& format) {
    // "%0.2f Hz" counts one conversion and passes; "%f %f" counts two and "100%%" none, so both
    // fail. "%d", "%s", "%*f" and a lone "%" at the end are refused at once.
    int conversions = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr && format[i] != '\0') ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        // strchr also finds the terminating zero of its list, so a zero byte in the format needs
        // its own test.
        if (i >= format.size() || std::strchr("eEfFgGaA", format[i]) == nullptr || format[i] == '\0') return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

// The delegated constructor sets the defaults first, so a refused value stays 0 and a refused
// range stays 0 to 1.
TWPropertyControl::TWPropertyControl(const QString& property, double value, tw::ClosedRange<double> range,
                                     double taper, const QString& format, const QRect& frame, Callback callback,
                                     QWidget* parent)
    : TWPropertyControl(frame, parent) {
    if (std::isfinite(value)) value_ = value;
    // During construction this runs the base version, even where a subclass overrides setRange. It
    // normalises with the old taper, which is why `val_` is computed again below.
    setRange(range);
    taper_ = taper;
    property_ = property;
    format_ = format;
    if (callback) callback_ = std::move(callback);
    val_ = normalizedValue();
    update();
}

TWPropertyControl::TWPropertyControl(const QRect& frame, QWidget* parent) : platform::TouchView(parent) {
    setGeometry(frame);
}

double TWPropertyControl::normalizedValue() const {
    const double position = tw::normalized(value_, range_, taper_);
    return std::isfinite(position) ? position : 0;
}

void TWPropertyControl::setValue(double value) {
    if (std::isnan(value)) return;
    double result = range_.clamp(value);
    if (!discreteValues_.empty()) {
        // With allowed values 0, 5 and 10, a clamped 7 has distances 7, 2 and 3 and becomes 5.
        std::size_t best = 0;
        double bestDistance = 1'000'000;
        for (std::size_t i = 0; i < discreteValues_.size(); ++i) {
            const double distance = std::abs(discreteValues_[i] - result);
            // The strict comparison keeps the first of two equally near values, and a NaN entry
            // never wins because its distance compares false.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        if (std::isfinite(discreteValues_[best])) result = discreteValues_[best];
    }
    value_ = result;
    val_ = normalizedValue();
    update();
}

// Moves only the drawn position and leaves the value alone; the next setValue or accepted setRange
// overwrites it.
void TWPropertyControl::setVal(double val) {
    if (!std::isfinite(val)) return;
    val_ = val;
    update();
}

void TWPropertyControl::setRange(tw::ClosedRange<double> range) {
    if (!std::isfinite(range.lowerBound) || !std::isfinite(range.upperBound) || range.lowerBound > range.upperBound)
        return;
    range_ = range;
    val_ = normalizedValue();
    update();
}

bool TWPropertyControl::setValueForKey(const QString& key, const QVariant& value) {
    if (key == QLatin1String("property") || key == QLatin1String("format")) {
        if (!value.canConvert<QString>()) return false;
        (key == QLatin1String("property") ? property_ : format_) = value.toString();
        return true;
    }
    if (key == QLatin1String("value") || key == QLatin1String("fontSize")) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok) return false;
        // A font size that is not positive and finite is ignored, yet the key still counts as
        // handled and true is returned.
        if (key == QLatin1String("value")) {
            setValue(number);
        } else if (std::isfinite(number) && number > 0) {
            fontSize_ = number;
        }
        return true;
    }
    return false;
}

double TWPropertyControl::randomize() {
    // Returns the stored value, not the number drawn, since snapping may have changed it.
    setValue(tw::random(range_));
    return value_;
}

QString TWPropertyControl::valueText() const { return formatted(format_, value_); }

QString TWPropertyControl::formatted(const QString& format, double value) {
    if (format.isEmpty()) return {}; // as printf prints it: nothing
    const QByteArray bytes = format.toUtf8();
    if (takesOneDouble(bytes)) {
        char text[128];
        // The format was checked above to take exactly one double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int length = std::snprintf(text, sizeof text, bytes.constData(), value);
#pragma GCC diagnostic pop
        // snprintf returns the length the full text needs, so 128 or more means it was cut.
        // "%200f" needs at least 200 and falls through to the plain number text.
        if (length >= 0 && length < int(sizeof text)) return QString::fromUtf8(text, length);
    }
    return QString::fromStdString(platform::numberText(value));
}

void TWPropertyControl::touchesBegan(const platform::TouchSet& touches) {
    // Set before the move handler runs, so a subclass already sees a drag on the first touch.
    isDragging_ = true;
    touchesMoved(touches);
}

void TWPropertyControl::touchesMoved(const platform::TouchSet&) { update(); }

void TWPropertyControl::touchesEnded(const platform::TouchSet& touches) {
    if (touches.empty()) return;
    isDragging_ = false;
    update();
}

// setValue comes after setVal and recomputes `val_` from the clamped and snapped value, so the
// final position may differ from the one passed in. If 0.6 stands for 6 and only 0, 5 and 10 are
// allowed, the value becomes 5. `lastTouch_` is stored last, so the callback still sees the
// previous location.
void TWPropertyControl::applyDrag(double position, QPointF location) {
    if (!std::isfinite(position)) return;
    setVal(position);
    setValue(tw::denormalized(position, range_, taper_));
    callback_(value_);
    lastTouch_ = location;
}
