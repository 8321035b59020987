#pragma once
// Base of the kit's continuous controls (knob, slider): one value in a range with a taper,
// optionally limited to a list of allowed values, its normalised twin `val` that subclasses draw,
// and a callback for every change the user makes. Draws nothing itself.
//
// Every assignment of the value clamps it into the range, snaps it to the nearest allowed value
// (first wins on a tie) and recomputes `val`. Values that are not numbers (NaN, a range with an
// infinite or NaN bound) are refused and the previous ones kept.

#include <QPointF>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

#include "Platform/UI/Touch.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class TWPropertyControl : public platform::TouchView {
public:
    using Callback = std::function<void(double)>;

    /// Value, range, taper, name and format as given; `val` from the value as given, neither
    /// clamped nor snapped until the value is next assigned.
    TWPropertyControl(const QString& property, double value, tw::ClosedRange<double> range, double taper,
                      const QString& format, const QRect& frame, Callback callback, QWidget* parent = nullptr);
    /// All defaults: "Property", 0 in 0…1, taper 1, "%0.3f".
    explicit TWPropertyControl(const QRect& frame, QWidget* parent = nullptr);

    double value() const { return value_; }
    /// Runs the value rule and repaints; NaN keeps the previous value.
    virtual void setValue(double value);
    double val() const { return val_; }
    /// Stores and repaints; NaN or ±inf keeps the previous position.
    virtual void setVal(double val);
    tw::ClosedRange<double> range() const { return range_; }
    /// Recomputes `val` without clamping the value; a bound that is not finite, or a lower bound
    /// above the upper, keeps the previous range.
    virtual void setRange(tw::ClosedRange<double> range);
    double taper() const { return taper_; }
    void setTaper(double taper) { taper_ = taper; }
    const QString& property() const { return property_; }
    void setProperty(const QString& property) { property_ = property; }
    const QString& format() const { return format_; }
    void setFormat(const QString& format) { format_ = format; }
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { fontSize_ = size; }
    const Callback& callback() const { return callback_; }
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    const std::vector<double>& discreteValues() const { return discreteValues_; }
    void setDiscreteValues(std::vector<double> values) { discreteValues_ = std::move(values); }
    bool isDragging() const { return isDragging_; }
    QPointF lastTouch() const { return lastTouch_; }

    /// Assigns `value`, `property`, `format` or `fontSize` by name (as an interface file does);
    /// false for another name or a value of the wrong kind.
    bool setValueForKey(const QString& key, const QVariant& value);

    /// A random value of the range through the value rule; the callback is not called.
    virtual double randomize();

    /// `value` written with `format` when that is a format of exactly one floating conversion
    /// (flags, width, precision; `%%` allowed), otherwise the shortest text of the number.
    QString valueText() const;
    static QString formatted(const QString& format, double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;

    /// The shared steps of a drag: `val` = position, `value` = the position in the range, the
    /// callback with the result, `lastTouch` = location. A position that is not finite is ignored.
    void applyDrag(double position, QPointF location);

    bool isDragging_ = false;
    QPointF lastTouch_;

private:
    double value_ = 0;
    double val_ = 0;
    tw::ClosedRange<double> range_{0, 1};
    double taper_ = 1;
    QString property_ = QStringLiteral("Property");
    QString format_ = QStringLiteral("%0.3f");
    double fontSize_ = 20;
    Callback callback_ = [](double) {};
    std::vector<double> discreteValues_;

    /// `value` normalised from the range; 0 when that is not a finite number (equal bounds).
    double normalizedValue() const;
};
