// The preset editing screens in the gallery: the save pop-over after a renaming edit (new copy
// on) and with the overwrite warning, the rename and bank pop-overs, the upgrade pop-up at its
// end, and the preset browser in reorder mode and while its description is edited.

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <string>

#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/PresetEditPopOvers.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetBrowserEditing.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace preset_editing_gallery {

using kxtest::gallery::addWidget;
using store_fixtures::bankObject;
using store_fixtures::presetObject;
using store_fixtures::uuid;

// Takes a screen through load, begin and end of appearance, in that order, then drains the main
// queue. The loop goes on until a pass reports nothing run, so work queued by other queued work is
// done too before the picture is taken.
void settle(platform::Screen& screen) {
    screen.loadViewIfNeeded();
    screen.beginAppearance();
    screen.endAppearance();
    while (platform::MainQueue::runPending() > 0) {
    }
}

// Fills the fields before settle(), so they are in place when the view loads and appears, and
// makes the renaming edit afterwards, as a user would on the open pop-over.
std::unique_ptr<QWidget> savePopOver(bool warning) {
    auto save = std::make_unique<PresetSavePopOver>();
    save->presetName = "Warm Keys";
    save->pickerBankNames = {"Factory Leads", "Pads", "Keys", "User Bank"};
    save->bankSelectedName = "Keys";
    save->selectedPresetCategory = 4;
    settle(*save);
    // The text is set in code rather than typed, so the edit handler is called by hand with the
    // same string. It differs from the presetName "Warm Keys", which makes this a renaming edit.
    save->nameTextField->setText("Warm Keys 2");
    save->nameWillChange("Warm Keys 2");
    if (warning) {
        // Both steps are made here: the switch's own state for the picture, and the handler's call
        // for what follows from it.
        save->newCopyButton->setIsOn(false);
        save->setNewCopy(false);
    }
    // The edits came after settle() had emptied the queue, so anything they queued has to be run
    // here.
    while (platform::MainQueue::runPending() > 0) {
    }
    return save;
}

/// A browser over four banks read from fixture files (held in memory once read).
std::unique_ptr<PresetsController> browser() {
    auto made = std::make_unique<PresetsController>();
    {
        // The folders last for this block alone. The files must be written before the manager is
        // built, and the manager must be built before the block ends.
        kxtest::ScopedFolders folders;
        const auto file = [&](const std::string& name) {
            return folders.root() / "data" / "kestrix" / "PresetBanks" / (name + ".zindle.bank.json");
        };
        store_fixtures::writeText(file("Leads"), bankObject(uuid(1), "Leads",
                                                            {presetObject("L1", "Bright Lead"), presetObject("L2", "Sync Lead"),
                                                             presetObject("L3", "Soft Lead")},
                                                            0, true)
                                                     .dump());
        store_fixtures::writeText(file("Pads"), bankObject(uuid(2), "Pads", {presetObject("P1", "Warm Pad")}, 1, true).dump());
        store_fixtures::writeText(file("Keys"), bankObject(uuid(3), "Keys", {presetObject("K1", "Piano")}, 2, true).dump());
        // Repeats the uid "L1" from Leads, so the favourite stands for that same preset, and has
        // no bank number where the other three have 0, 1 and 2.
        store_fixtures::writeText(file("Favorites"),
                                  bankObject(uuid(9), "Favorites", {presetObject("L1", "Bright Lead")}, std::nullopt).dump());
        made->presetsList = std::make_shared<PresetsManager>();
    }
    // Matches the 1024 by 300 size of the two browser pictures and is set before the view appears.
    made->resize(1024, 300);
    settle(*made);
    return made;
}

KX_GALLERY_WIDGET(presetSaveNewCopy, "preset-save-popover", QSize(PresetSavePopOver::kWidth, PresetSavePopOver::kHeight),
                  [] { return savePopOver(false); });
KX_GALLERY_WIDGET(presetSaveWarning, "preset-save-popover-overwrite",
                  QSize(PresetSavePopOver::kWidth, PresetSavePopOver::kHeight), [] { return savePopOver(true); });

KX_GALLERY_WIDGET(presetRename, "preset-rename-popover", QSize(PresetEditPopOver::kWidth, PresetEditPopOver::kHeight), [] {
    auto edit = std::make_unique<PresetEditPopOver>();
    edit->presetName = "Warm Pad";
    settle(*edit);
    return edit;
});

KX_GALLERY_WIDGET(presetBankEditor, "preset-bank-popover", QSize(BankEditorPopOver::kWidth, BankEditorPopOver::kHeight), [] {
    auto editor = std::make_unique<BankEditorPopOver>();
    // The bank is built directly with an empty list; this screen needs no store or fixture files.
    editor->bank = PresetBank(std::nullopt, "Leads", {}, 0, true);
    settle(*editor);
    return editor;
});

KX_GALLERY_WIDGET(presetUpgrade, "preset-upgrade-popup",
                  QSize(PresetUpgradeController::kWidth, PresetUpgradeController::kHeight), [] {
                      // The virtual time starts before the controller exists, so what it schedules
                      // while appearing is timed by this clock.
                      platform::VirtualTimeScope time;
                      auto upgrade = std::make_unique<PresetUpgradeController>();
                      settle(*upgrade);
                      // Moves the virtual clock on by 5.1 seconds without waiting, which takes the
                      // pop-up to its end.
                      platform::Clock::advance(5.1);
                      return upgrade;
                  });

KX_GALLERY_WIDGET(presetReorder, "preset-browser-reorder", QSize(1024, 300), [] {
    auto made = browser();
    // browser() has already settled the screen, so reorder mode is switched on in a browser that
    // has appeared; the drain below runs what the switch queued.
    PresetBrowserEditing::of(*made)->toggleReorderMode();
    while (platform::MainQueue::runPending() > 0) {
    }
    return made;
});

KX_GALLERY_WIDGET(presetDescription, "preset-browser-description", QSize(1024, 300), [] {
    auto made = browser();
    // The event is sent directly, as a widget that is not in an active window gets no real focus.
    // sendEvent delivers it before returning, so the focus handling is over when the text is
    // replaced, and the event may live on the stack.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(made->presetDescriptionField, &focusIn);
    made->presetDescriptionField->setPlainText("Three detuned saws through the low-pass, a slow LFO on the cutoff.");
    return made;
});

} // namespace preset_editing_gallery
