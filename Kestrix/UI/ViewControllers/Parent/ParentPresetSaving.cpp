// The root screen's save button and the save pop-over it opens: the current preset renamed,
// saved as a new copy or overwritten, made current and announced.

#include <QLabel>

#include <algorithm>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/Presets/PresetEditing.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

/// The pop-over holds its delegate weakly; this forwards to the root screen while it exists.
class ParentController::SaveDelegate : public PresetPopOverDelegate {
public:
    explicit SaveDelegate(ParentController& owner) : owner_(&owner) {}
    void didFinishEditing(const std::string& name, bool isEditingPreset, const std::string& bankName, int category,
                          bool shouldMakeNewCopy) override {
        if (owner_) owner_->didFinishEditing(name, isEditingPreset, bankName, category, shouldMakeNewCopy);
    }

private:
    // QPointer turns null when the root is destroyed, so a pop-over that finishes after that calls
    // nothing. That is why didFinishEditing tests it first.
    QPointer<ParentController> owner_;
};

void ParentController::buildSaveButton() {
    // This member is the strong reference that keeps the delegate alive. One made inside
    // prepareSavePopOver would be gone before the pop-over could report back.
    saveDelegate_ = std::make_shared<SaveDelegate>(*this);
    saveButton_ = new PresetUIButton(topBar_);
    saveButton_->setObjectName("saveButton");
    saveButton_->setText("SAVE");
    saveButton_->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
    saveButton_->callback = [this](double) { performSegue(kSaveSegue, this); };
    // The pop-over is made and filled inside the factory, so the preset's name and the bank list
    // are read when the factory runs, not when the button is built.
    registerSegue(
        kSaveSegue,
        [this] {
            auto popOver = std::make_unique<PresetSavePopOver>();
            prepareSavePopOver(*popOver);
            return std::unique_ptr<platform::Screen>(std::move(popOver));
        },
        platform::PopoverOptions{QSize(PresetSavePopOver::kWidth, PresetSavePopOver::kHeight), nullptr, true});
}

void ParentController::layoutSaveButton() {
    if (saveButton_ == nullptr) return;
    // The save button takes the right end of the display's place.
    const QRect display = displayLabel_->geometry();
    const int width = 56;
    // QRect::right() is the last pixel inside, hence the + 1. A display at x 100 and 300 wide has
    // right() 399, so the button starts at 344 and the display shrinks to 240, leaving a gap of 4.
    saveButton_->setGeometry(display.right() + 1 - width, display.top(), width, display.height());
    // The width is taken off the display's current geometry, so a layout pass has to place the
    // display afresh before calling this, or it shrinks again by 60 each time.
    displayLabel_->setGeometry(display.left(), display.top(), std::max(0, display.width() - width - 4), display.height());
}

void ParentController::prepareSavePopOver(PresetSavePopOver& popOver) {
    popOver.delegate = saveDelegate_;
    const bool hasCurrent = conductor_ && conductor_->currentPreset;
    popOver.presetName = hasCurrent ? conductor_->currentPreset->name : std::string(preset_editing::kNewPresetName);
    if (PresetsController* browser = presetsController()) {
        if (browser->visibleCollectionName) {
            const auto list = browser->collectionList();
            // The visible name becomes the selected bank only if a collection in the list bears
            // it; otherwise the pop-over keeps its own default.
            const bool listed = std::any_of(list.begin(), list.end(), [&](const auto& collection) {
                return collection->name() == *browser->visibleCollectionName;
            });
            if (listed) popOver.bankSelectedName = *browser->visibleCollectionName;
        }
        popOver.pickerBankNames = browser->bankNames();
    }
    if (hasCurrent) popOver.selectedPresetCategory = static_cast<int>(conductor_->currentPreset->presetCategory);
}

void ParentController::didFinishEditing(const std::string& name, bool isEditingPreset, const std::string& bankName,
                                        int category, bool shouldMakeNewCopy) {
    if (!conductor_) {
        deboogPrint("didFinishEditing fail - conductor isNil:");
        return;
    }
    PresetsController* browser = presetsController();
    const auto store = browser ? browser->presetsList : PresetsManager::shared();
    // The closure refers to the local store, so it may be called only while this method runs.
    // Without a browser it finds or creates the user bank, and a bank built in place stands in if
    // that yields nothing.
    const std::function<PresetBank()> bankToShow = [browser, &store] {
        if (browser) return browser->selectBankToShow();
        return store->findOrCreateBank(preset_editing::kUserBankName)
            .value_or(PresetBank(std::nullopt, std::string(preset_editing::kUserBankName), {}, std::nullopt, true));
    };
    const preset_editing::SaveRequest request{name, isEditingPreset, bankName, category, shouldMakeNewCopy};
    const auto saved = preset_editing::saveFromRoot(*store, *conductor_, request, bankToShow);
    // An empty result ends the call before the current preset, the browser or the display is
    // touched.
    if (!saved) return;

    // The bank is selected before the table is reloaded and the row selected last, so that the row
    // is looked for in a table that already shows the saved preset.
    if (browser && saved->bank) browser->select(*saved->bank);
    conductor_->currentPreset = saved->preset;
    if (browser) {
        browser->reloadPresetsTable();
        browser->selectCurrentPresetRow();
        browser->updateDescription(saved->preset);
    }
    // Without object: observers bound to the instrument ignore it.
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, nullptr,
                                                   {{AppUserInfoKey::preset, saved->preset}});
    // The name is copied because the delayed call runs after the local result is gone.
    const std::string shown = saved->preset.name;
    platform::Scheduler::after(kSavedNameDelay, std::weak_ptr<const void>(life_), [this, shown] { updateDisplay(shown); });
}
