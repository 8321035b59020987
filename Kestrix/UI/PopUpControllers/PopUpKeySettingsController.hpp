#pragma once
// The key settings pop-up: octaves shown (segment i is i + 1 octaves), key labels (segment i is
// label mode i), light or dark keys (segment 1 dark) and the velocity mode (segment i is the
// mode of raw value i). Every change goes to the delegate at once; with the delegate gone only
// the pop-up's own fields and picture change.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Platform/UI/Screen.hpp"

class QButtonGroup;
class QLabel;
class QPushButton;
class SynthKeyboard;

/// The root controller's side of the pop-up.
class KeySettingsPopOverDelegate {
public:
    virtual ~KeySettingsPopOverDelegate() = default;
    virtual void keySettingsChanged(int octaveRange, int labelMode, bool darkMode) = 0;
    /// The keyboard whose velocity mode the pop-up sets directly (may be null).
    virtual SynthKeyboard* keyboardView() const = 0;
    virtual void storeAppSettings() = 0;
};

/// A row of exclusive segments; `onChange` runs on the player's choice only.
class SegmentedControl : public QWidget {
public:
    SegmentedControl(const std::vector<QString>& titles, QWidget* parent = nullptr);

    int count() const;
    /// −1 when none is selected.
    int selectedSegmentIndex() const;
    /// Selects without reporting; an index out of range selects none.
    void setSelectedSegmentIndex(int index);
    /// Clicks segment `index` as the player would.
    void click(int index);

    std::function<void(SegmentedControl&)> onChange = [](SegmentedControl&) {};

private:
    QButtonGroup* group_;
};

class PopUpKeySettingsController : public platform::Screen {
public:
    static constexpr int kWidth = 410;
    static constexpr int kHeight = 466;
    static constexpr const char* kDarkKeysImage = "mockup_blackkeys";
    static constexpr const char* kLightKeysImage = "mockup_whitekeys";

    explicit PopUpKeySettingsController(QWidget* parent = nullptr);

    SegmentedControl* octaveRangeSegment = nullptr;
    SegmentedControl* labelModeSegment = nullptr;
    SegmentedControl* keyboardModeSegment = nullptr;
    QLabel* keyboardImage = nullptr;
    QPushButton* doneButton = nullptr;
    SegmentedControl* velocitySegment = nullptr;
    std::weak_ptr<KeySettingsPopOverDelegate> delegate;
    int labelMode = 1;
    int octaveRange = 2;
    bool darkMode = false;
    KeyboardVelocitySetting velocitySetting = KeyboardVelocitySetting::fixed;

    /// The name of the picture `keyboardImage` shows.
    const std::string& keyboardImageName() const { return imageName_; }

    void octaveRangeDidChange(SegmentedControl& sender);
    void keyLabelDidChange(SegmentedControl& sender);
    void keyboardModeDidChange(SegmentedControl& sender);
    void velocityDidChange(SegmentedControl& sender);
    void closeButton();

    /// Registers the two keyboard pictures with the asset store (once).
    static void registerPictures();

protected:
    void viewDidLoad() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showImage(const std::string& name);
    void notifyDelegate();

    std::string imageName_ = kLightKeysImage;
};
