#pragma once
// The tempo pop-over: a typed tempo in beats per minute and whether loading a preset also loads
// its tempo. Save shows the running character, hands a readable tempo above 0 (limited to
// 10…240 in the app, to at most 240 in the plug-in) to the delegate, stores the switch and saves the settings, then closes 0.5 s later.
// Cancel, or a click outside the panel, closes without storing.

#include <memory>
#include <optional>
#include <string>

#include "Kestrix/UI/ScreenVariant.hpp"
#include "Platform/UI/Screen.hpp"

class AnimatedImageView;
class FramedView;
class PresetUIButton;
class QLineEdit;
class ToggleSwitch;
struct AppSetting;

/// The root controller's side of the pop-over.
class TempoPopOverDelegate {
public:
    virtual ~TempoPopOverDelegate() = default;
    virtual std::shared_ptr<AppSetting> appSettings() const = 0;
    virtual void setTempo(double tempo) = 0;
    virtual void saveAppSettings() = 0;
};

class TempoPopOverController : public platform::Screen {
public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 190;
    /// The tempo buttons' range; a saved tempo is limited to it.
    static constexpr double kMinTempo = 10;
    static constexpr double kMaxTempo = 240;
    static constexpr double kCloseDelay = 0.5;

    explicit TempoPopOverController(QWidget* parent = nullptr);

    AnimatedImageView* walkImage = nullptr;
    AnimatedImageView* runImage = nullptr;
    QLineEdit* tempoTextField = nullptr;
    FramedView* popupView = nullptr;
    PresetUIButton* saveButton = nullptr;
    PresetUIButton* cancelButton = nullptr;
    ToggleSwitch* loadTempoFromPresetToggle = nullptr;

    std::weak_ptr<TempoPopOverDelegate> delegate;
    double tempo = 120.0;
    bool loadTempoWithPreset = false;

    /// The whole text read as a number in the C locale (sign, exponent, hexadecimal, "inf" and
    /// "nan" accepted); 0 for text with a leading blank, anything after the number, or none.
    static double parseTempo(const std::string& text);
    /// The tempo a parsed number sets: none for 0, below 0 or not a number; else 10…240 in the
    /// app and at most 240 in the plug-in.
    static std::optional<double> tempoToSet(double number, ScreenVariant variant = ScreenVariant::app);
    /// The placeholder's text: whole tempos without a fraction.
    static std::string placeholderText(double tempo);

    void save();
    void cancel();

    ScreenVariant screenVariant() const { return variant_; }
    void setScreenVariant(ScreenVariant variant) { variant_ = variant; }

protected:
    void viewDidLoad() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    ScreenVariant variant_ = ScreenVariant::app;
};
