#pragma once
// The save pop-over: the sound's name, a bank and a category, and whether to save a new copy or
// overwrite the current preset. The first edit that makes the name differ from the one it opened
// with switches the new-copy toggle on (once per pop-over); the icon beside the toggle shows a
// new copy, the overwrite warning, or neither. Save hands the choice to the delegate and closes
// 0.5 s later; cancel or a click outside the panel closes without it. The app's character walks
// while the player edits and runs (or, for an overwrite, cheers) after each choice.
//
// Threads: main thread. Deferred steps hold the pop-over through a life token and do nothing
// once it is gone.

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/PopUpControllers/PresetPopOverFields.hpp"
#include "Platform/UI/Screen.hpp"

class AnimatedImageView;
class FramedView;
class ImageView;
class PresetUIButton;
class QLineEdit;
class QListWidget;
class ToggleSwitchPirrow;

namespace preset_popovers {
/// Registers the pop-overs' icons with the asset store once: "checkmark.circle",
/// "exclamationmark.triangle.fill" and "tw_copy".
void registerPictures();
/// The text a name field hands over: its text, or "Unnamed" when it is empty.
std::string nameToHand(const QString& text);
} // namespace preset_popovers

class PresetSavePopOver : public platform::Screen, public PresetPopOverFields {
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 400;
    static constexpr const char* kCellReuseIdentifier = "PopUpCell";
    static constexpr double kChoiceRunTime = 0.5;
    static constexpr double kToggleRunTime = 0.6;
    static constexpr double kDismissDelay = 0.5;

    explicit PresetSavePopOver(QWidget* parent = nullptr, ImageLookup lookup = {});

    QLineEdit* nameTextField = nullptr;
    FramedView* popupView = nullptr;
    PresetUIButton* saveButton = nullptr;
    PresetUIButton* cancelButton = nullptr;
    QListWidget* categoryTableView = nullptr;
    QListWidget* banksTableView = nullptr;
    AnimatedImageView* walkImage = nullptr;
    AnimatedImageView* runImage = nullptr;
    ToggleSwitchPirrow* newCopyButton = nullptr;
    ImageView* copyIcon = nullptr;

    std::vector<std::string> categoryNames;
    bool shouldMakeNewCopy = false;
    bool shouldShowWarning = false;
    bool checkedNewCopyBox = false;
    /// The picture `copyIcon` shows ("checkmark.circle", "exclamationmark.triangle.fill", "tw_copy").
    std::string copyIconName;

    /// Rows are 36 points high on the pad idiom, 28 on a phone.
    static int rowHeight();

    /// The name field's edit rule, with the text as it reads after the edit; true (the edit
    /// stands).
    bool nameWillChange(const QString& newText);
    void save();
    void setNewCopy(bool on);
    void updateCopyIcon();
    void runAnimation(const std::string& prefix);
    void showWalking();
    void bankRowChosen(int row);
    void categoryRowChosen(int row);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    /// A click outside `popupView` dismisses the pop-over without the delegate.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void selectRow(QListWidget* table, int row);

    ImageLookup lookup_;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
