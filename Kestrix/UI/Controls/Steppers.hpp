#pragma once
// Steppers: a minus cell, a value cell and a plus cell (`Stepper`, `ChannelStepper` with 0 shown
// as "∞", `ParamStepper` stepping a normalised value); `TempoStepper` adds a tempo display that
// can be dragged; `TempoLabel` changes the tempo when dragged and reports a tap. The hit areas are
// fixed: lay steppers out at 109 × 37 and the tempo stepper at 82 × 77.

#include <QLabel>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/ParameterController.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class Stepper : public Touching<QWidget> {
public:
    explicit Stepper(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    QRectF minusPath{0.5, 2, 35, 32};
    QRectF plusPath{70.5, 2, 35, 32};
    double minValue = 0;
    double maxValue = 4;
    double valuePressed = 0;   // 0 nothing, 1 the minus cell, 2 the plus cell
    std::string text = "0";

    virtual double value() const { return value_; }
    /// Redraws; a non-finite value is refused.
    virtual void setValue(double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
    /// The value cell's text.
    virtual QString displayText() const;

private:
    double value_ = 0;
};

class ChannelStepper : public Stepper {
public:
    using Stepper::Stepper;

protected:
    void paintEvent(QPaintEvent* event) override;
    QString displayText() const override;
};

class ParamStepper : public Stepper, public ParameterController {
public:
    explicit ParamStepper(QWidget* parent = nullptr);

    double paramMinValue = 0;
    double paramMaxValue = 15;

    std::shared_ptr<InstrumentParameter> parameter() const override { return parameter_; }
    void setParameter(std::shared_ptr<InstrumentParameter> parameter) override { parameter_ = std::move(parameter); }
    const Callback& callback() const override { return Stepper::callback; }
    void setCallback(Callback callback) override { Stepper::callback = std::move(callback); }

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    QString displayText() const override;

private:
    std::shared_ptr<InstrumentParameter> parameter_;
};

class TempoStepper : public Stepper {
public:
    explicit TempoStepper(QWidget* parent = nullptr);

    const QRectF tempoPath{3.5, 0.5, 75, 32};
    double knobSensitivity = 0.005;
    double lastX = 0;
    double lastY = 0;
    double taper = 1;
    tw::ClosedRange<double> range{60, 360};
    double knobValue = 0.5;

    double value() const override { return value_; }
    /// Takes the range from `minValue`…`maxValue`, the drag position from `value`, and keeps the
    /// value rounded (not clamped). A non-finite value is refused.
    void setValue(double value) override;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
    QString displayText() const override;

private:
    double value_ = 120;
};

class TempoLabel : public Touching<QLabel> {
public:
    explicit TempoLabel(QWidget* parent = nullptr);

    std::function<void(double)> tappedCallback = [](double) {};
    std::function<void(double)> callback = [](double) {};
    double lastX = 0;
    double lastY = 0;
    double knobSensitivity = 0.001;
    bool didMove = false;
    double taper = 1;
    double oldValue = 120;
    double knobValue = 0.5;

    double value() const { return value_; }
    /// The drag position over 10…240 follows; the tempo is kept rounded. Non-finite is refused.
    void setValue(double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;

private:
    double value_ = 0;
};
