#pragma once
// Styled push buttons. `SynthUIButton` (with `OscToggleButton`, `PresetUIButton` and the pulsing
// `RecordButton`) and `NavButton` (with the top bar's tabs, `TopNavButton`) flip `value` on a touch
// and colour their background from `value` whenever their selected state is set; `RadioButton`
// deselects the other members of its group.

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Kestrix/UI/Controls/ControlButton.hpp"

/// A button with a value and a callback that flips on a touch.
class ValueButton : public ControlButton {
public:
    explicit ValueButton(QWidget* parent = nullptr);

    std::function<void(double)> callback = [](double) {};
    double value() const { return value_; }
    /// A non-finite value is refused.
    void setValue(double value);

protected:
    void touchesBegan(const platform::TouchSet& touches) override;

    double value_ = 0;
};

/// The general selectable button. An owner whose button is a switch (hold, snap, lock) gives it
/// the `onOff` look: its lamp and title then follow `value`, as its colour does.
class SynthUIButton : public ValueButton {
public:
    explicit SynthUIButton(QWidget* parent = nullptr);
    void setSelected(bool selected) override;
    bool isOn() const override { return value_ == 1; }
};

class OscToggleButton : public SynthUIButton {
public:
    using SynthUIButton::SynthUIButton;
    void setSelected(bool selected) override;
};

/// A momentary action: reports its value without changing it; lit only while held down.
class PresetUIButton : public SynthUIButton {
public:
    explicit PresetUIButton(QWidget* parent = nullptr);
    void setSelected(bool selected) override;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
};

/// The record button: its icon pulses while it is selected.
class RecordButton : public SynthUIButton {
public:
    /// The icon's opacity pulse: `fromValue` → `toValue` over `duration`, eased, back again,
    /// repeated without end.
    struct Pulse {
        double duration = 1;
        double fromValue = 1;
        double toValue = 0.1;
        bool autoreverses = true;
        bool easeInEaseOut = true;
        float repeatCount = 0;
    };

    explicit RecordButton(QWidget* parent = nullptr);
    void setSelected(bool selected) override;

    Pulse pulseAnimation;
    /// The pulses running on the icon (one more for every selection while selected).
    std::size_t iconAnimationCount() const;

private:
    std::vector<QPointer<QVariantAnimation>> iconAnimations_;
};

class NavButton : public ValueButton {
public:
    explicit NavButton(QWidget* parent = nullptr);
    void setSelected(bool selected) override;
};

/// A tab of the top bar: choosing it clears the other tabs first.
class TopNavButton : public NavButton {
public:
    using NavButton::NavButton;

    std::optional<std::vector<NavButton*>> alternateButtons;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
};

class RadioButton : public ControlButton {
public:
    explicit RadioButton(QWidget* parent = nullptr);

    /// The group; may include this button.
    std::optional<std::vector<RadioButton*>> alternateButton;
    std::function<void(double)> callback = [](double) {};
    double value() const { return value_; }
    void setSelected(bool selected) override;

protected:
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    double value_ = 0;
};
