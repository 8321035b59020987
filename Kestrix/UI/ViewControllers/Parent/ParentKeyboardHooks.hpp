#pragma once
// The root screen's keyboard duties: the on-screen keyboard's delegate, which forwards its notes
// to the conductor on the conductor's own input channel (so the channel filter always lets them
// through), and the key settings pop-up's delegate, which applies its choices to the keyboard and
// stores the settings. The conductor and the settings are held weakly; without a conductor notes
// are dropped.

#include <memory>

#include <QPointer>

#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"

class Conductor;
class ParentAppSettings;

class ParentKeyboardHooks : public SynthKeyboardDelegate, public KeySettingsPopOverDelegate {
public:
    ParentKeyboardHooks() = default;

    void setConductor(std::weak_ptr<Conductor> conductor) { conductor_ = std::move(conductor); }
    void setSettings(std::weak_ptr<ParentAppSettings> settings) { settings_ = std::move(settings); }
    /// The keyboard the key settings apply to (held weakly; the owner makes the hooks its delegate).
    void setKeyboard(SynthKeyboard* keyboard) { keyboard_ = keyboard; }

    // SynthKeyboardDelegate
    void noteOn(std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t note) override;
    void allKeysReleased() override {}

    // KeySettingsPopOverDelegate
    /// Octave count, label mode and dark mode in that order, a redraw, then the settings stored.
    void keySettingsChanged(int octaveRange, int labelMode, bool darkMode) override;
    SynthKeyboard* keyboardView() const override { return keyboard_; }
    void storeAppSettings() override;

private:
    std::weak_ptr<Conductor> conductor_;
    std::weak_ptr<ParentAppSettings> settings_;
    QPointer<SynthKeyboard> keyboard_;
};
