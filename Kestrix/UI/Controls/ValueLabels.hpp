#pragma once
// Labels that double as controls. `StepLabel`: a whole number changed by dragging over the label
// (right or up raises it), a touch that moves it by at most one step is a tap. `StepParamLabel`:
// a parameter's normalised value shown as a step of `stepRange`, as a number or a word of one of
// seven tables, with an overlay for the live value of an LFO. `TitleLabel` marks panel titles;
// `RotatableLabel` draws its text turned.

#include <QLabel>

#include <functional>
#include <memory>

#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/ParameterController.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class StepLabel : public Touching<QLabel> {
public:
    explicit StepLabel(QWidget* parent = nullptr);

    std::function<void(double)> tappedCallback = [](double) {};
    std::function<void(double)> callback = [](double) {};
    double lastX = 0;
    double lastY = 0;
    double knobSensitivity = 0.0045;
    bool didMove = false;
    tw::ClosedRange<double> valueRange{1, 16};
    double taper = 1;
    double oldValue = 0;
    double knobValue = 0.5;

    double value() const { return value_; }
    /// Keeps the value rounded, moves the drag position and shows "<value> Hz". A non-finite
    /// value is refused.
    virtual void setValue(double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    /// A change of more than this since the touch began is a move, not a tap.
    virtual double moveThreshold() const { return 1; }

    double value_ = 0;

private:
    void restyle();
};

class StepParamLabel : public StepLabel, public ParameterController {
public:
    explicit StepParamLabel(QWidget* parent = nullptr);

    std::function<void(double)> secondaryCallback = [](double) {};
    bool isDestinationLabel = false;
    bool isBitRateLabel = false;
    bool isLFOModeLabel = false;
    bool isKeyMapLabel = false;
    bool isUnisonLabel = false;
    bool isArpTypeLabel = false;
    bool isKeytrackLabel = false;
    tw::ClosedRange<double> stepRange{-24, 24};
    int internalRangeLow = 0;
    int internalRangeHigh = 127;
    double stepValue = 0;
    bool roundedCorners = false;
    QLabel* lfoLabel = nullptr;
    QLabel* lfoIndicatorLabel = nullptr;
    bool isLFO = false;
    double lfoValue = 0;

    /// `value` is normalised (clamped to 0…1); the step, the text and `secondaryCallback` follow.
    void setValue(double value) override;
    /// Shows the LFO-modulated step in `lfoIndicatorLabel` (only while `isLFO`).
    void updateLFOLabel();
    /// The text of a step in the current mode.
    QString textForStep(double step) const;

    std::shared_ptr<InstrumentParameter> parameter() const override { return parameter_; }
    void setParameter(std::shared_ptr<InstrumentParameter> parameter) override { parameter_ = std::move(parameter); }
    const Callback& callback() const override { return StepLabel::callback; }
    void setCallback(Callback callback) override { StepLabel::callback = std::move(callback); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    double moveThreshold() const override { return 0.05; }

private:
    std::shared_ptr<InstrumentParameter> parameter_;
};

class TitleLabel : public QLabel {
public:
    using QLabel::QLabel;
};

class RotatableLabel : public QLabel {
public:
    using QLabel::QLabel;

    /// Always 0: the turn is applied, not kept as a setting.
    int rotation() const { return 0; }
    /// Turns the drawing by `degrees` about the label's centre.
    void setRotation(int degrees);
    /// The turn applied to the drawing, in radians.
    double appliedRotation() const { return radians_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radians_ = 0;
};
