#pragma once
// On/off controls. Each flips or steps its value when a touch begins, repaints and reports
// through `callback`; owners write values back without a report. On/off values are doubles: 1 is
// on, anything else off. Values written from outside that are not finite are refused.

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/MIDILearnable.hpp"
#include "Kestrix/UI/Controls/ParameterController.hpp"

/// A plain control (not a button) with a callback and a value.
class ValueControl : public Touching<QWidget> {
public:
    explicit ValueControl(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    double value() const { return value_; }
    void setValue(double value);

protected:
    double value_ = 0;
};

/// The general parameter switch; takes part in MIDI learn.
class ToggleSwitchPirrow : public ControlButton, public ParameterBinding, public MIDILearnable {
public:
    explicit ToggleSwitchPirrow(QWidget* parent = nullptr);

    std::function<void(bool)> secondaryCallback = [](bool) {};
    bool isTextToggle = false;

    double value() const { return value_; }
    void setValue(double value);
    /// The owner's write: value 1 or 0 and the selected state; calls nothing.
    void setIsOn(bool on);
    void setSelected(bool selected) override;
    bool isOn() const override { return value_ == 1; }

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    /// The hot spot's tint would wash the title out: the overlay draws it above the tint, white or
    /// near-black, whichever stands out from the tinted face.
    void hotspotAdded(HotSpotOverlay& overlay) override;
    void hotspotRemoved() override;

private:
    void applyTextColor();

    double value_ = 0;
};

/// The switch of one sequencer step; its background follows `value`.
class SeqToggleSwitch : public ControlButton, public ParameterBinding {
public:
    explicit SeqToggleSwitch(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    void setSelected(bool selected) override;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    double value_ = 1;
};

/// A settings switch drawn by the toggle-switch kit.
class ToggleSwitch : public Touching<QWidget> {
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    bool isOn = false;
    std::function<void(double)> callback = [](double) {};

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
};

/// The filter routing between the layers: 0 → 1 → 2 → 3 → 0, titled after the main queue runs.
class FilterToggleButton : public ControlButton {
public:
    explicit FilterToggleButton(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    double value() const { return value_; }
    void setValue(double value);
    static QString titleFor(double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    void queueTitleRefresh();

    double value_ = 0;
};

/// A round on/off button drawn by the flat toggle kit.
class ToggleButton : public ValueControl {
public:
    explicit ToggleButton(QWidget* parent = nullptr);

    QColor offColor = QColor::fromRgbF(0.169f, 0.169f, 0.169f);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
};

class LedButton : public ToggleButton {
public:
    using ToggleButton::ToggleButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MIDIButton : public ToggleButton {
public:
    using ToggleButton::ToggleButton;

    std::uint8_t midiCC = 255;
    std::uint8_t midiPC = 255;
    std::uint8_t midiControlNote = 255;
    bool midiLearnMode = false;
    bool isActive = false;
};

/// A labelled button of the top bar; a touch reports its value, which the owner sets.
class TopUIButton : public ToggleButton {
public:
    using ToggleButton::ToggleButton;

    QString buttonText = "Hello";
    int textSize = 13;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
};

class ArpButton : public ValueControl {
public:
    using ValueControl::ValueControl;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
};

/// Three direction segments side by side: 0 up, 1 up and down, 2 down.
class ArpDirectionButton : public ValueControl {
public:
    using ValueControl::ValueControl;

    /// The width of one segment; negative widths count as 0.
    double segmentWidth = 35;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
    void paintEvent(QPaintEvent* event) override;
};

class SequencerNoteButton : public Touching<QLabel> {
public:
    explicit SequencerNoteButton(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    bool isActive = false;
    double value() const { return value_; }
    void setValue(double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    void applyBackground(const QColor& colour);

    double value_ = 0;
};
