// The keyboard's pictures in the gallery: light and dark keys with lit keys in each label mode,
// one to five octaves, the touch pad and both strips with their markers, the key settings pop-up
// and the pad picker cell selected and not.

#include <QWidget>

#include <memory>
#include <string>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/Controls/PadPickerCell.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Platform/UI/Animator.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace keyboard_gallery {

using kxtest::gallery::addWidget;

/// Runs `move` with animations ending at once.
template <typename Move>
void immediately(Move move) {
    // The earlier setting is put back rather than switched off, so a caller already running with
    // immediate animations still has them afterwards.
    const bool was = platform::Animator::isImmediate();
    platform::Animator::setImmediate(true);
    move();
    platform::Animator::setImmediate(was);
}

// Gives the gallery a name, a size and a factory for each picture. The factories capture loop
// values by copy, so none depends on a loop variable that has gone by the time it runs.
bool registerKeyboards() {
    for (const bool dark : {false, true}) {
        for (const int mode : {0, 1, 2}) {
            const std::string name = std::string("keyboard-") + (dark ? "dark" : "light") + "-labels" + std::to_string(mode);
            addWidget(name, QSize(1024, 84), [dark, mode] {
                auto keyboard = std::make_unique<SynthKeyboard>(1024, 84, 3, 2, true);
                keyboard->darkMode = dark;
                keyboard->labelMode = mode;
                // Three white keys and a black one (70), then 84, which is 60 + 2 × 12: the
                // closing C of two octaves starting at 60.
                keyboard->onKeys = {60, 64, 67, 70, 84};
                return keyboard;
            });
        }
    }
    for (const int octaves : {1, 3, 5}) {
        addWidget("keyboard-octaves" + std::to_string(octaves), QSize(1024, 84), [octaves] {
            // Five octaves start lower, at octave 1 instead of 3. The lit black keys 61 and 66 lie
            // within the keyboard in all three pictures.
            auto keyboard = std::make_unique<SynthKeyboard>(1024, 84, octaves > 3 ? 1 : 3, octaves, true);
            keyboard->labelMode = 1;
            keyboard->onKeys = {61, 66};
            return keyboard;
        });
    }
    addWidget("touch-pad", QSize(200, 100), [] {
        auto pad = std::make_unique<TWTouchPadView>();
        pad->resize(200, 100);
        // With a running animation the marker could be drawn on its way instead of at its target.
        immediately([&] { pad->animateToPosition(0.3, 0.7); });
        return pad;
    });
    // Both strips are the same class; just the picture's name and the vertical position differ,
    // while the horizontal one stays at 0.5.
    for (const auto& [name, position] : {std::pair{"pitch-strip", 0.5}, std::pair{"mod-wheel-strip", 0.8}}) {
        addWidget(name, QSize(48, 200), [position] {
            auto strip = std::make_unique<TWVerticalPad>();
            strip->resize(48, 200);
            immediately([&] { strip->animateToPosition(0.5, position); });
            return strip;
        });
    }
    addWidget("key-settings-popup", QSize(PopUpKeySettingsController::kWidth, PopUpKeySettingsController::kHeight), [] {
        auto popUp = std::make_unique<PopUpKeySettingsController>();
        // The values are in place before loadViewIfNeeded() builds the view.
        popUp->octaveRange = 3;
        popUp->labelMode = 2;
        popUp->darkMode = true;
        popUp->velocitySetting = KeyboardVelocitySetting::normal;
        popUp->loadViewIfNeeded();
        return popUp;
    });
    for (const bool selected : {false, true}) {
        addWidget(std::string("pad-picker-cell-") + (selected ? "selected" : "plain"), QSize(150, 62), [selected] {
            auto cell = std::make_unique<PadPickerCell>();
            const PadType type = PadType::reverb;
            const auto [x, y] = type.axisTitles();
            // The length goes with each pointer, so the text needs no closing null. Upper-casing
            // comes after decoding and so works on characters, not on UTF-8 bytes.
            cell->configure(QString::fromUtf8(type.displayName().data(), qsizetype(type.displayName().size())).toUpper(),
                            (QString::fromUtf8(x.data(), qsizetype(x.size())) + " / " +
                             QString::fromUtf8(y.data(), qsizetype(y.size())))
                                .toUpper());
            cell->setSelected(selected);
            return cell;
        });
    }
    // The result carries no information; it lets a constant be initialised by the call.
    return true;
}

// Initialising this constant runs the registration, so nothing has to call it by name.
[[maybe_unused]] const bool registered = registerKeyboards();

} // namespace keyboard_gallery
