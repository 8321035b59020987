// The key settings pop-up against a recording delegate and against the root screen's keyboard
// hooks with a real settings holder: the segments shown for the keyboard's state, each change
// handed on, the velocity mode stored in "settings.json", and the keyboard's settings restored
// from a file, bounded where the file's values are not.

#include <gtest/gtest.h>

#include <QLabel>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentKeyboardHooks.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/TempFolders.hpp"

namespace key_settings_popup_test {

// Takes the place of the screen behind the pop-up: changes are kept in the order they arrive,
// requests to store are only counted, and the keyboard handed out is borrowed, null until a test
// sets it.
class RecordingDelegate : public KeySettingsPopOverDelegate {
public:
    void keySettingsChanged(int octaveRange, int labelMode, bool darkMode) override {
        changes.emplace_back(octaveRange, labelMode, darkMode);
    }
    SynthKeyboard* keyboardView() const override { return keyboard; }
    void storeAppSettings() override { ++stores; }

    std::vector<std::tuple<int, int, bool>> changes;
    SynthKeyboard* keyboard = nullptr;
    int stores = 0;
};

// Reads the file anew on each call, so a value found here was really written and not just held in
// memory. A missing or empty file makes parse throw, which fails the test.
nlohmann::json storedSettings() {
    std::ifstream in(platform::Paths::appGroupContainer() / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

TEST(KeySettingsPopUp, ShowsTheKeyboardsStateAndHandsOnEachChange) {
    auto delegate = std::make_shared<RecordingDelegate>();
    SynthKeyboard keyboard;
    delegate->keyboard = &keyboard;
    PopUpKeySettingsController popUp;
    popUp.delegate = delegate;
    // The state is set before the view is loaded, and the segments are then expected to show it.
    popUp.octaveRange = 3;
    popUp.labelMode = 0;
    popUp.darkMode = true;
    popUp.velocitySetting = KeyboardVelocitySetting::inverted;
    popUp.loadViewIfNeeded();
    EXPECT_EQ(popUp.size(), QSize(410, 466));
    // Segments count from 0 and octaves from 1, so range 3 is segment 2, and the click on segment
    // 4 further down reports 5.
    EXPECT_EQ(popUp.octaveRangeSegment->selectedSegmentIndex(), 2);
    EXPECT_EQ(popUp.labelModeSegment->selectedSegmentIndex(), 0);
    EXPECT_EQ(popUp.keyboardModeSegment->selectedSegmentIndex(), 1);
    EXPECT_EQ(popUp.keyboardImageName(), "mockup_blackkeys");
    EXPECT_EQ(popUp.velocitySegment->selectedSegmentIndex(), 2);

    popUp.keyboardModeSegment->click(0);
    EXPECT_EQ(popUp.keyboardImageName(), "mockup_whitekeys");
    popUp.octaveRangeSegment->click(4);
    popUp.labelModeSegment->click(2);
    // Each report carries all three settings, not just the changed one: the white keys chosen
    // first are still there as false in the later two.
    EXPECT_EQ(delegate->changes,
              (std::vector<std::tuple<int, int, bool>>{{3, 0, false}, {5, 0, false}, {5, 2, false}}));
    EXPECT_EQ(delegate->stores, 0);

    // Velocity takes another way than the other three: it is set on the delegate's keyboard and
    // followed by one request to store, with no entry added to the changes.
    popUp.velocitySegment->click(1);
    EXPECT_EQ(keyboard.velocitySetting, KeyboardVelocitySetting::normal);
    EXPECT_EQ(delegate->stores, 1);

    // With the delegate gone only the pop-up changes.
    delegate.reset();
    // The pop-up must not own its delegate. If it did, the object would live on after the reset,
    // and the click on velocity segment 0 would move the keyboard from normal to fixed.
    popUp.keyboardModeSegment->click(1);
    popUp.velocitySegment->click(0);
    EXPECT_TRUE(popUp.darkMode);
    EXPECT_EQ(popUp.keyboardImageName(), "mockup_blackkeys");
    EXPECT_EQ(popUp.velocitySetting, KeyboardVelocitySetting::fixed);
    EXPECT_EQ(keyboard.velocitySetting, KeyboardVelocitySetting::normal);
}

TEST(KeySettingsPopUp, ChangesReachTheKeyboardAndTheSettingsFile) {
    // Declared first so that it is destroyed last, after the settings holder and the hooks that
    // write into the folders.
    kxtest::ScopedFolders folders;
    auto settings = std::make_shared<ParentAppSettings>();
    SynthKeyboard keyboard(1024, 84, 3, 2, false);
    settings->setKeyboard(keyboard.settings());
    auto hooks = std::make_shared<ParentKeyboardHooks>();
    // The hooks need both the keyboard, to apply a change, and the settings holder, to write it;
    // the holder was tied to the same keyboard above, so the file follows what the keyboard shows.
    hooks->setKeyboard(&keyboard);
    hooks->setSettings(settings);

    PopUpKeySettingsController popUp;
    popUp.delegate = hooks;
    popUp.octaveRange = keyboard.octaveCount();
    popUp.labelMode = static_cast<int>(keyboard.labelMode);
    popUp.loadViewIfNeeded();
    popUp.velocitySegment->click(1);
    EXPECT_EQ(keyboard.velocitySetting, KeyboardVelocitySetting::normal);
    // Read before any other click, so the velocity change alone must have written the file; normal
    // is stored as the number 1.
    EXPECT_EQ(storedSettings().at("velocitySetting"), 1);

    popUp.octaveRangeSegment->click(3);
    popUp.labelModeSegment->click(1);
    popUp.keyboardModeSegment->click(1);
    EXPECT_EQ(keyboard.octaveCount(), 4);
    EXPECT_EQ(keyboard.labelMode, 1);
    EXPECT_TRUE(keyboard.darkMode);
    const nlohmann::json stored = storedSettings();
    // The file holds the number of octaves, 4, and not the index 3 of the segment clicked.
    EXPECT_EQ(stored.at("octaveRange"), 4);
    EXPECT_EQ(stored.at("labelMode"), 1);
    EXPECT_EQ(stored.at("darkMode"), true);
}

TEST(KeySettingsPopUp, KeyboardSettingsRestoredFromTheFileAreBounded) {
    kxtest::ScopedFolders folders;
    // The octave counts are text because they are pasted into the JSON as they stand: 0 and -3
    // must rise to 1, a million must drop to the maximum, and 3 must come through unchanged.
    const struct {
        const char* octaves;
        int expected;
    } cases[] = {{"0", 1}, {"-3", 1}, {"1000000", SynthKeyboard::kMaximumOctaves}, {"3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.octaves);
        platform::JsonStore::save(platform::Paths::appGroupContainer(), "settings.json",
                                  std::string(R"({"octaveRange":)") + c.octaves +
                                      R"(,"labelMode":1,"darkMode":true,"velocitySetting":2,"velocity":64})");
        auto settings = std::make_shared<ParentAppSettings>();
        // A new keyboard and settings holder for each case, so that no value restored by the
        // previous one can make this one pass.
        SynthKeyboard keyboard(1000, 84, 3, 2, false);
        settings->setKeyboard(keyboard.settings());
        // Loading comes after the keyboard is connected, as the restored values are checked on the
        // keyboard itself.
        settings->loadSettingsFromDevice();
        EXPECT_EQ(keyboard.octaveCount(), c.expected);
        EXPECT_EQ(keyboard.labelMode, 1);
        EXPECT_TRUE(keyboard.darkMode);
        EXPECT_EQ(keyboard.velocitySetting, KeyboardVelocitySetting::inverted);
        EXPECT_EQ(keyboard.currentVelocity, 64);
        // The bounds matter for the layout: at the lowest and the highest count alike an octave
        // must keep some width, and a touch in the middle of the keyboard must find a note.
        EXPECT_GT(keyboard.oneOctaveSize.width(), 0);
        EXPECT_TRUE(keyboard.noteFromTouchLocation({500, 70}).has_value());
    }
}

} // namespace key_settings_popup_test
