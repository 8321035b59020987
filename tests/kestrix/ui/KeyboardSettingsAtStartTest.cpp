// The keyboard's stored settings come back at a start: "settings.json" written beforehand, the root
// screen started in its window as the app starts it, the keyboard has the stored label mode,
// octave range, dark mode and velocities and draws them; quitting stores them again unchanged.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"

namespace keyboard_settings_at_start_test {

struct StoredKeyboard {
    int labelMode;
    int octaveRange;
    bool darkMode;
    int velocitySetting;
    int velocity;
};

class KeyboardSettingsAtStart : public kxtest::RootWindowAlertsTest {
protected:
    static void writeSettings(const StoredKeyboard& k) {
        kxtest::rootwindow::storeSettings({{"firstRun", false},          {"launches", 3},
                                           {"labelMode", k.labelMode},   {"octaveRange", k.octaveRange},
                                           {"darkMode", k.darkMode},     {"velocitySetting", k.velocitySetting},
                                           {"velocity", k.velocity}});
    }
    static nlohmann::json storedSettings() {
        std::stringstream text;
        text << std::ifstream(kxtest::rootwindow::settingsFile()).rdbuf();
        return nlohmann::json::parse(text.str());
    }

    /// The root in its window, started in the order of the app's main.
    void start() {
        openRoot();
        env->advance(1.0); // the keyboard's start-up move
        root->dismissPopover();
    }

    /// Runs of white-key colour along a line through the white keys' lower part (each white key
    /// one run, the gaps between keys drawn in the background).
    static int whiteKeyRuns(const QImage& picture, const QColor& key) {
        const int y = int(picture.height() * 0.9);
        int runs = 0;
        bool inKey = false;
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const bool near = std::abs(c.red() - key.red()) <= 6 && std::abs(c.green() - key.green()) <= 6 &&
                              std::abs(c.blue() - key.blue()) <= 6;
            if (near && !inKey) ++runs;
            inKey = near;
        }
        return runs;
    }

    std::shared_ptr<platform::RecordingReviewRequester> reviews = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope{reviews};
};

TEST_F(KeyboardSettingsAtStart, StoredKeyboardSettingsAreAppliedDrawnAndStoredAgain) {
    // The keyboard is made light with four octaves, labels on every white key, fixed velocity 90;
    // each case differs from that in what it stores.
    const StoredKeyboard cases[] = {{0, 2, true, 2, 64}, {1, 3, false, 1, 100}};
    for (const StoredKeyboard& c : cases) {
        SCOPED_TRACE("octaves " + std::to_string(c.octaveRange));
        writeSettings(c);
        start();
        SynthKeyboard& keyboard = *root->keyboardView();
        EXPECT_EQ(keyboard.labelMode, c.labelMode);
        EXPECT_EQ(keyboard.octaveCount(), c.octaveRange);
        EXPECT_EQ(keyboard.darkMode, c.darkMode);
        EXPECT_EQ(static_cast<int>(keyboard.velocitySetting), c.velocitySetting);
        EXPECT_EQ(keyboard.currentVelocity, c.velocity);

        // Drawn: 7 white keys an octave and the closing C, in the mode's colour.
        const QColor whiteKey = c.darkMode ? QColor::fromRgbF(0.13333334f, 0.13333334f, 0.13333334f)
                                           : QColor::fromRgbF(0.86666667f, 0.86666667f, 0.86666667f);
        const QImage picture = keyboard.grab().toImage();
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(whiteKeyRuns(picture, whiteKey), 7 * c.octaveRange + 1);

        // Quitting stores the keyboard's values, which are those read.
        root->prepareForQuit();
        const nlohmann::json stored = storedSettings();
        EXPECT_EQ(stored.at("labelMode"), c.labelMode);
        EXPECT_EQ(stored.at("octaveRange"), c.octaveRange);
        EXPECT_EQ(stored.at("darkMode"), c.darkMode);
        EXPECT_EQ(stored.at("velocitySetting"), c.velocitySetting);
        EXPECT_EQ(stored.at("velocity"), c.velocity);
        window.reset();
        env->pump();
    }
}

// An edited file: values of the wrong type give the record's defaults (dark keys, two octaves,
// names on the Cs, fixed velocity 90); whole numbers out of range are bounded (octaves 1…10,
// velocity 1…127, an unknown velocity mode fixed, an unknown label mode names no key). Nothing
// crashes: the keyboard draws, and its settings pop-up opens on the values.
TEST_F(KeyboardSettingsAtStart, WrongTypesGiveTheDefaultsAndNumbersOutOfRangeAreBounded) {
    struct Case {
        const char* what;
        nlohmann::json file;
        std::int64_t labelMode;
        int octaves;
        bool darkMode;
        KeyboardVelocitySetting velocitySetting;
        int velocity;
    };
    const Case cases[] = {
        {"wrong types",
         {{"labelMode", "two"}, {"octaveRange", 2.5}, {"darkMode", "no"}, {"velocitySetting", nullptr},
          {"velocity", {64}}},
         1, 2, true, KeyboardVelocitySetting::fixed, 90},
        {"beyond the top",
         {{"labelMode", 7}, {"octaveRange", INT64_MAX}, {"darkMode", false}, {"velocitySetting", 99},
          {"velocity", 1000}},
         7, SynthKeyboard::kMaximumOctaves, false, KeyboardVelocitySetting::fixed, 127},
        {"below the bottom",
         {{"labelMode", INT64_MIN}, {"octaveRange", -3}, {"darkMode", false}, {"velocitySetting", -1},
          {"velocity", -5}},
         INT64_MIN, 1, false, KeyboardVelocitySetting::fixed, 1},
        {"a number beyond any integer", {{"octaveRange", 1e300}, {"velocity", 1e300}}, 1, 2, true,
         KeyboardVelocitySetting::fixed, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json file = c.file;
        file["firstRun"] = false;
        file["launches"] = 3;
        kxtest::rootwindow::storeSettings(file);
        start();
        SynthKeyboard& keyboard = *root->keyboardView();
        EXPECT_EQ(keyboard.labelMode, c.labelMode);
        EXPECT_EQ(keyboard.octaveCount(), c.octaves);
        EXPECT_EQ(keyboard.darkMode, c.darkMode);
        EXPECT_EQ(keyboard.velocitySetting, c.velocitySetting);
        EXPECT_EQ(keyboard.currentVelocity, c.velocity);
        EXPECT_FALSE(keyboard.grab().toImage().isNull());
        ASSERT_TRUE(root->performSegue(ParentController::kKeySettingsSegue, root));
        EXPECT_NE(dynamic_cast<PopUpKeySettingsController*>(root->presentedScreen()), nullptr);
        root->dismissPopover();
        window.reset();
        env->pump();
    }
}

} // namespace keyboard_settings_at_start_test
