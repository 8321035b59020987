#pragma once
// The preset screens' small pop-overs: renaming a preset (`PresetEditPopOver`), renaming a bank
// (`BankEditorPopOver`) and the cosmetic upgrade pop-up with the character and two timed status
// texts (`PresetUpgradeController`). Each frames its panel with a black border 4 wide and corner
// radius 20 and dismisses itself when closed.
//
// Threads: main thread. The upgrade pop-up's timed steps hold it through a life token.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/PopUpControllers/PresetPopOverFields.hpp"
#include "Platform/UI/Screen.hpp"

class AnimatedImageView;
class FramedView;
class PresetUIButton;
class QLabel;
class QLineEdit;

/// The screen that renames the bank a bank pop-over edited.
class BankPopOverDelegate {
public:
    virtual ~BankPopOverDelegate() = default;
    virtual void didFinishEditing(const PresetBank& bank, const std::string& newName) = 0;
};

class PresetEditPopOver : public platform::Screen, public PresetPopOverFields {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 200;

    explicit PresetEditPopOver(QWidget* parent = nullptr);

    QLineEdit* nameTextField = nullptr;
    FramedView* popupView = nullptr;
    PresetUIButton* saveButton = nullptr;
    PresetUIButton* cancelButton = nullptr;

    /// Hands the name to the delegate (always as no new copy) and closes.
    void save();

protected:
    void viewDidLoad() override;
};

class BankEditorPopOver : public platform::Screen {
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 320;
    static constexpr const char* kNoBankText = "no bank set for popover";

    explicit BankEditorPopOver(QWidget* parent = nullptr);

    QLineEdit* nameTextField = nullptr;
    FramedView* popupView = nullptr;
    PresetUIButton* cancelButton = nullptr;
    PresetUIButton* saveButton = nullptr;
    /// Shown; no behaviour is attached to it.
    PresetUIButton* deleteButton = nullptr;

    std::weak_ptr<BankPopOverDelegate> delegate;
    /// A copy of the bank being edited; without one save does nothing.
    std::optional<PresetBank> bank;

    void save();

protected:
    void viewDidLoad() override;
};

class PresetUpgradeController : public platform::Screen {
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 300;
    static constexpr double kFirstTextDelay = 3;
    static constexpr double kDoneDelay = 5;

    explicit PresetUpgradeController(QWidget* parent = nullptr, ImageLookup lookup = {});

    AnimatedImageView* walkImage = nullptr;
    AnimatedImageView* runImage = nullptr;
    FramedView* popupView = nullptr;
    PresetUIButton* saveButton = nullptr;
    QLabel* statusLabel = nullptr;

protected:
    void viewDidLoad() override;

private:
    ImageLookup lookup_;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
