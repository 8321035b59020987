#pragma once
// Rows of icons that choose one of a few options on touch-down (`LFOWavePicker`,
// `OscWavePicker`, `FilterWavePicker`), reporting the option as a fraction of the highest index;
// `ParameterTextButton`, whose owner sets its title through `buttonUpdateCallback`; and
// `VerticalSlider`, whose knob is dragged up and down and reports −12…12.

#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/ParameterController.hpp"

class WavePicker : public Touching<QWidget>, public ParameterBinding {
public:
    /// One zone: x from `from` (included) to `to` (excluded), as fractions of the width.
    struct Zone {
        double from;
        double to;
        int index;
    };

    double value() const { return value_; }
    /// The owner's write: redraws, calls nothing; a non-finite value is refused.
    void setValue(double value);
    const double totalOptions;
    /// The option a touch at `x` chooses on a picker `w` wide.
    int optionAt(double x, double w) const;

protected:
    WavePicker(QWidget* parent, double totalOptions, std::vector<Zone> zones, int outsideIndex);
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    double value_ = 0;
    std::vector<Zone> zones_;
    int outsideIndex_;
};

class LFOWavePicker : public WavePicker {
public:
    explicit LFOWavePicker(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OscWavePicker : public WavePicker {
public:
    explicit OscWavePicker(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FilterWavePicker : public WavePicker {
public:
    explicit FilterWavePicker(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ParameterTextButton : public ControlButton, public ParameterBinding {
public:
    explicit ParameterTextButton(QWidget* parent = nullptr);

    /// Set by the owner after it changes `value`; sets the title.
    std::function<void(double)> buttonUpdateCallback = [](double) {};
    double value = 0;
};

class VerticalSlider : public Touching<QWidget> {
public:
    explicit VerticalSlider(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    double minValue = 0;
    double maxValue = 1;
    QSizeF knobSize{40, 28};
    double barMargin = 20;
    std::optional<QRectF> knobRect;
    double barLength = 132;
    bool isSliding = false;
    double sliderY = 0;
    double sliderValue = 0.5;

    double currentValue() const { return currentValue_; }
    /// Clamped to `minValue`…`maxValue`; moves the knob. A non-finite value is refused.
    void setCurrentValue(double value);
    /// What loading does: the knob rectangle at `sliderY`, the travel from the height.
    void awakeFromNib();

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double currentValue_ = 0.5;
};
