// The editing actions on a real root screen and preset browser over fixture banks: the root's
// save pop-over and its answer, the browser's reorder mode (look, delete and move through the
// overlay), descriptions, duplicate, the rename and bank pop-overs through their segues, import
// through the document picker, MIDI bank select and program change through the in-process back
// end; and, heard, a sound saved as a new copy comes back when the copy is loaded again.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTextEdit>

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/PresetEditPopOvers.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetBrowserEditing.hpp"
#include "Kestrix/Presets/PresetEditing.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/TableEditingOverlay.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/Spectrum.hpp"

namespace preset_browser_editing_test {

namespace fs = std::filesystem;
using store_fixtures::bankObject;
using store_fixtures::Json;
using store_fixtures::presetObject;
using store_fixtures::uuid;

/// The root screen loaded as a tablet over the banks Leads (Lead, Lead Two), Pads (Pad, Warm
/// Pad), Keys (Piano), Bass (Sub) and the favourites (Lead, Pad); its browser on that store.
class PresetBrowserEditingRoot : public ::testing::Test {
protected:
    // The order matters: the bank files are on disk before the store is created, the tablet size
    // is injected before the root is built, and the conductor is set before the view loads. The
    // browser is then given the fixture store, and Leads is the visible bank when a test begins.
    void SetUp() override {
        write(bankObject(uuid(1), "Leads", {presetObject("L1", "Lead"), presetObject("L2", "Lead Two")}, 0, true));
        write(bankObject(uuid(2), "Pads", {presetObject("P1", "Pad"), presetObject("P2", "Warm Pad")}, 1, true));
        write(bankObject(uuid(3), "Keys", {presetObject("K1", "Piano")}, 2, true));
        write(bankObject(uuid(4), "Bass", {presetObject("B1", "Sub")}, 3, true));
        // The favourites repeat the uids L1 and P1 of the home banks, which lets the tests follow
        // a deletion from one place to the other. Unlike the other banks, this one is written
        // without a position.
        write(bankObject(uuid(9), "Favorites", {presetObject("L1", "Lead"), presetObject("P1", "Pad")}, std::nullopt));
        store = std::make_shared<PresetsManager>();
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = std::make_unique<ParentController>();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        root->show();
        browser = root->presetsController();
        browser->presetsList = store;
        editing = PresetBrowserEditing::of(*browser);
        showBank("Leads");
    }
    // The root goes before the environment because it was handed the environment's conductor.
    // Pumping first lets the work of the dismissal run while the screens still exist. The injected
    // device is global state, so it is cleared for the tests that follow.
    void TearDown() override {
        root->dismissPopover();
        env->pump();
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    void write(const Json& bank) { store_fixtures::writeText(bankFile(bank["name"]), bank.dump()); }
    fs::path container() { return env->folders.root() / "data" / "kestrix"; }
    // The file name is built from the bank's name, so renaming a bank means a new file and the old
    // one gone, which the tests check through this path.
    fs::path bankFile(const std::string& name) { return container() / "PresetBanks" / (name + ".zindle.bank.json"); }
    // Reads the file and not the store, so it shows what was really saved. A missing file and one
    // that does not parse both give an empty list; parsing is told not to throw and yields a value
    // that is no object.
    std::vector<std::string> storedNames(const std::string& bank) {
        std::vector<std::string> names;
        if (!fs::exists(bankFile(bank))) return names;
        const Json json = Json::parse(store_fixtures::readText(bankFile(bank)), nullptr, false);
        if (json.is_object())
            for (const Json& preset : json["presets"]) names.push_back(preset["name"]);
        return names;
    }
    // Selects by name in the browser's whole list, which besides the banks holds entries such as
    // "All". A name that is not found changes nothing, so tests confirm the result with visible()
    // where it matters.
    void showBank(const std::string& name) {
        for (const auto& collection : browser->collectionList())
            if (collection->name() == name) browser->select(*collection);
        env->pump();
    }
    // Sets the conductor's current preset directly, without loading it. This keeps the setup free
    // of a load's delay; an unknown uid leaves the preset as it was.
    void makeCurrent(const std::string& uid) {
        for (const auto& preset : store->presets())
            if (preset.uid == uid) env->conductor->currentPreset = preset;
    }
    std::string visible() const { return browser->visibleCollectionName.value_or(""); }
    /// The centre of a row's delete control or grip (right end) in the overlay.
    static QPointF control(QListView& table, int row, bool grip) {
        const QRect r = table.visualRect(table.model()->index(row, 0));
        // Controls are counted from the right edge in units of the control width: the grip's
        // centre is half a width in, the delete control's one and a half. With a width of 40 and a
        // right edge at 299 that gives 279 and 239.
        const double fromRight = (grip ? 0.5 : 1.5) * TableEditingOverlay::kControlWidth;
        return QPointF(r.right() - fromRight, r.center().y());
    }

    // Members are built in the order they are declared, so the variable is set before the
    // environment below is created, and it is restored after the environment has gone.
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<PresetsManager> store;
    std::unique_ptr<ParentController> root;
    // Both pointers are borrowed from the root's screens and dangle once TearDown() has reset the
    // root.
    PresetsController* browser = nullptr;
    PresetBrowserEditing* editing = nullptr;
};

// Follows one save from the button to the file, the notification, the display and the browser's
// selection.
TEST_F(PresetBrowserEditingRoot, SaveButtonOpensThePopOverAndANewCopyIsAnnouncedWithoutObject) {
    makeCurrent("L1");
    kxtest::touches::tap(*root->saveButton(), QPointF(5, 5));
    auto* save = dynamic_cast<PresetSavePopOver*>(root->presentedScreen());
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->presetName, std::optional<std::string>("Lead"));
    EXPECT_EQ(save->bankSelectedName, "Leads");
    // The favourites are left out of the picker, so a copy cannot be saved straight into them
    // here.
    EXPECT_EQ(save->pickerBankNames, (std::vector<std::string>{"Leads", "Pads", "Keys", "Bass"}));

    kxtest::touches::tap(*save->newCopyButton, QPointF(5, 5));
    env->pump();
    ASSERT_TRUE(save->shouldMakeNewCopy);
    // Cleared just before the save, so the count of one below covers the save's own notification
    // and nothing from the setup.
    env->notifications.clear();
    save->save();
    // "Lead" is taken in this bank, so the copy gets the number 1 and goes to the end, behind
    // "Lead Two". That makes it row 2 in the selection check below.
    EXPECT_EQ(storedNames("Leads"), (std::vector<std::string>{"Lead", "Lead Two", "Lead 1"}));
    EXPECT_EQ(env->conductor->currentPreset->name, "Lead 1");
    const auto posts = env->notifications.named(AppNotification::presetLoaded);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].sender, nullptr);
    EXPECT_EQ(posts[0].value<InstrumentPreset>(AppUserInfoKey::preset).name, "Lead 1");
    // The clock moves in two steps: after 0.11 s the display and the browser must show the copy,
    // and after another 0.5 s the pop-over must be closed.
    env->advance(0.11);
    EXPECT_EQ(root->displayText().toStdString(), "Lead 1");
    EXPECT_EQ(visible(), "Leads");
    EXPECT_EQ(browser->presetsTableView->selectedItem(), std::optional<int>(2));
    env->advance(0.5);
    EXPECT_EQ(root->presentedScreen(), nullptr);
}

// The steps build on each other: each deletion shifts the rows and the stored presets that the
// next step addresses.
TEST_F(PresetBrowserEditingRoot, ReorderModeLooksDeletesAndMoves) {
    editing->toggleReorderMode();
    EXPECT_TRUE(browser->reorderButton->isVisibleTo(browser));
    EXPECT_TRUE(browser->reorderButton->isEnabled());
    EXPECT_EQ(browser->reorderButton->text(), "DONE!");
    EXPECT_EQ(browser->reorderButton->titleColor, QColor::fromRgbF(0, 0, 0, 1));
    EXPECT_EQ(browser->reorderButton->backgroundColor, QColor::fromRgbF(0.5034312, 0.6150647, 0.7451103, 1));
    EXPECT_TRUE(editing->banksOverlay()->isEditing());
    EXPECT_TRUE(editing->presetsOverlay()->isEditing());
    // Rows: All, Alphabetical, Favorites, Leads, Pads, Keys, Bass.
    for (int row = 0; row < 8; ++row) EXPECT_EQ(editing->canEditBankRow(row), row >= 3 && row <= 6) << row;

    // Delete "Pads" through its control: at once, its favourite goes too.
    kxtest::touches::press(*editing->banksOverlay(),
                           control(*browser->banksTableView, 4, false));
    EXPECT_EQ(browser->bankNames(), (std::vector<std::string>{"Leads", "Keys", "Bass"}));
    EXPECT_FALSE(fs::exists(bankFile("Pads")));
    // P1 came from Pads and leaves the favourites with it; L1 belongs to Leads and stays.
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"Lead"}));

    // Deleting from the favourites removes the home bank's copy as well.
    showBank("Favorites");
    // Row 0 is Lead, the one favourite left after Pads was deleted. Its uid L1 is also in Leads,
    // so only Lead Two remains there.
    editing->deletePresetRow(0);
    EXPECT_EQ(storedNames("Leads"), (std::vector<std::string>{"Lead Two"}));

    // Drag Bass (row 5) onto Leads' row (3): first, numbered 0, every bank rewritten.
    auto& overlay = *editing->banksOverlay();
    // With Pads gone, Keys has moved up to row 4 and Bass to row 5. Press and release are given in
    // the overlay's coordinates, at the grips of the two rows.
    kxtest::touches::press(overlay, control(*browser->banksTableView, 5, true));
    kxtest::touches::release(overlay, control(*browser->banksTableView, 3, true));
    EXPECT_EQ(browser->bankNames(), (std::vector<std::string>{"Bass", "Leads", "Keys"}));

    editing->toggleReorderMode();
    EXPECT_EQ(browser->reorderButton->text(), "Reorder");
    EXPECT_EQ(browser->reorderButton->titleColor, QColor(Qt::white));
    EXPECT_EQ(browser->reorderButton->backgroundColor, QColor(81, 88, 95));
    EXPECT_FALSE(editing->banksOverlay()->isVisible());
}

TEST_F(PresetBrowserEditingRoot, DescriptionEditingSwapsTheButtonsStoresAndCancels) {
    // The edited text is stored in the current preset, so one has to be set before the field is
    // used.
    makeCurrent("L2");
    browser->presetDescriptionField->setFocus();
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(browser->presetDescriptionField, &focusIn); // offscreen windows get no focus
    EXPECT_TRUE(browser->doneEditingButton->isVisibleTo(browser));
    EXPECT_FALSE(browser->newPresetButton->isVisibleTo(browser));
    browser->presetDescriptionField->setPlainText("Airy");
    kxtest::touches::tap(*browser->doneEditingButton, QPointF(5, 5));
    EXPECT_EQ(env->conductor->currentPreset->infoText, "Airy");
    EXPECT_FALSE(browser->doneEditingButton->isVisibleTo(browser));
    EXPECT_TRUE(browser->newPresetButton->isVisibleTo(browser));

    // Typed without Done, so the preset still holds "Airy" and cancelling has to bring that back.
    browser->presetDescriptionField->setPlainText("scratch");
    editing->cancelDescriptionEdit();
    EXPECT_EQ(browser->presetDescriptionField->toPlainText(), "Airy");
    // With no current preset there is no text to return to, and cancelling falls back to the
    // placeholder.
    env->conductor->currentPreset.reset();
    editing->cancelDescriptionEdit();
    EXPECT_EQ(browser->presetDescriptionField->toPlainText(), "Text here");
}

// Both pop-overs are presented by the browser, so they are looked up on the browser and not on the
// root as the save pop-over is.
TEST_F(PresetBrowserEditingRoot, RenameAndBankPopOversThroughTheirSegues) {
    // P1 lives in Pads while Leads is the visible bank: the rename follows the current preset, not
    // the bank on show.
    makeCurrent("P1");
    ASSERT_TRUE(browser->performSegue(PresetsController::kSegueToEdit, browser));
    auto* edit = dynamic_cast<PresetEditPopOver*>(browser->presentedScreen());
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isEditingPreset);
    EXPECT_EQ(edit->nameTextField->text(), "Pad");
    edit->save(); // the unchanged name is numbered
    EXPECT_EQ(env->conductor->currentPreset->name, "Pad 1");
    // The renamed preset keeps its place at the front of the bank instead of being added as a
    // second one.
    EXPECT_EQ(storedNames("Pads"), (std::vector<std::string>{"Pad 1", "Warm Pad"}));

    // "All" visible: no bank, save does nothing.
    showBank("All");
    ASSERT_TRUE(browser->performSegue(PresetsController::kSegueToBankEdit, browser));
    auto* none = dynamic_cast<BankEditorPopOver*>(browser->presentedScreen());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->nameTextField->text(), "no bank set for popover");
    none->save();
    // Saving without a bank leaves the pop-over open, so the test has to close it itself before
    // the next segue.
    EXPECT_EQ(browser->presentedScreen(), none);
    browser->dismissPopover();
    env->pump();

    // Mended: the renamed visible bank stays shown and selected.
    showBank("Leads");
    ASSERT_TRUE(browser->performSegue(PresetsController::kSegueToBankEdit, browser));
    auto* bankEditor = dynamic_cast<BankEditorPopOver*>(browser->presentedScreen());
    ASSERT_NE(bankEditor, nullptr);
    // The name of another bank is chosen on purpose: the clash is solved by a number, giving "Pads
    // 1", and the existing Pads bank keeps its name.
    bankEditor->nameTextField->setText("Pads");
    bankEditor->save();
    env->pump();
    EXPECT_EQ(visible(), "Pads 1");
    EXPECT_EQ(browser->presetsTableView->count(), 2);
    // Row 3 is where Leads stood, behind All, Alphabetical and Favorites, so the rename does not
    // move the bank in the list.
    EXPECT_EQ(browser->banksTableView->selectedItem(), std::optional<int>(3));
    EXPECT_FALSE(fs::exists(bankFile("Leads")));
    EXPECT_EQ(storedNames("Pads 1"), (std::vector<std::string>{"Lead", "Lead Two"}));
}

TEST_F(PresetBrowserEditingRoot, DuplicateAndNewPresetLoadAndShowTheirBank) {
    makeCurrent("P2");
    // "All" is no bank that could take the copy, so it goes to "User Bank", which the fixture does
    // not contain and which therefore has to be created.
    showBank("All");
    browser->duplicateCurrentPreset();
    EXPECT_EQ(visible(), "User Bank");
    // The bank is shown at once, but the current preset is checked after the clock has moved on,
    // as in the steps below.
    env->advance(0.2);
    EXPECT_EQ(env->conductor->currentPreset->name, "Warm Pad 1");
    // The source is now "Warm Pad 1". Its number is counted up to "Warm Pad 2"; a second number is
    // not appended.
    browser->duplicateCurrentPreset();
    env->advance(0.2);
    EXPECT_EQ(env->conductor->currentPreset->name, "Warm Pad 2");
    kxtest::touches::tap(*browser->newPresetButton, QPointF(5, 5));
    env->advance(0.2);
    EXPECT_EQ(env->conductor->currentPreset->name, "Init Preset");
    EXPECT_EQ(storedNames("User Bank"), (std::vector<std::string>{"Warm Pad 1", "Warm Pad 2", "Init Preset"}));
    kxtest::touches::tap(*browser->newBankButton, QPointF(5, 5));
    EXPECT_EQ(visible(), "User Bank 1");
}

TEST_F(PresetBrowserEditingRoot, ImportThroughTheDocumentPickerLoadsThePresetAndShowsItsBank) {
    // Stands in for the system's file dialog: it keeps the callback in pending, and the test
    // answers by calling it with a path. The scope installs it as the picker service for this
    // test.
    auto picker = std::make_shared<platform::RecordingDocumentPicker>();
    platform::ScopedService<platform::DocumentPickers, platform::DocumentPicker> scope(picker);
    // A folder next to the app's data, not inside it, so the preset can reach the store only by
    // being imported.
    const fs::path outside = env->folders.root() / "picked";
    store_fixtures::writeText(outside / "Shared.zindle.preset.json", presetObject("Q1", "Shared").dump());
    showBank("All");
    kxtest::touches::tap(*browser->importButton, QPointF(5, 5));
    // Shows that the button asked for a file; calling an empty callback on the next line would
    // throw.
    ASSERT_TRUE(picker->pending);
    picker->pending({(outside / "Shared.zindle.preset.json").string()});
    env->advance(0.2);
    EXPECT_EQ(env->conductor->currentPreset->name, "Shared");
    EXPECT_EQ(storedNames("Import Bank"), (std::vector<std::string>{"Shared"}));
    EXPECT_EQ(visible(), "Import Bank");
    EXPECT_NE(std::find(browser->bankNames().begin(), browser->bankNames().end(), "Import Bank"),
              browser->bankNames().end());
}

/// Signals once a program change or controller has passed every listener before it.
class Arrival : public TWMIDIListener {
public:
    void receivedMIDIController(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) override {
        done.set_value();
    }
    void receivedMIDIProgramChange(MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) override {
        done.set_value();
    }
    // A promise accepts one value, and a second set_value() throws, so an object of this class
    // serves for a single message.
    std::promise<void> done;
};

TEST_F(PresetBrowserEditingRoot, BankSelectAndProgramChangeThroughTheInProcessBackEnd) {
    platform::InProcessMIDI::add({.isSource = true, .name = "Pedals", .uniqueID = 41});
    env->conductor->midi.openInput(std::string("Pedals"));
    // Sends one message and returns when its effects can be checked. The listener is added last,
    // so that its signal means the earlier ones have been called; then the pump lets work queued
    // for the main loop run. Use it for controllers and program changes only, as nothing else
    // completes the promise.
    const auto send = [&](std::vector<std::uint8_t> bytes) {
        auto arrival = std::make_shared<Arrival>();
        auto done = arrival->done.get_future();
        env->conductor->midi.addListener(arrival);
        ASSERT_TRUE(platform::InProcessMIDI::play("Pedals", bytes));
        done.wait();
        // Removed before the next message, which would otherwise set this listener's promise a
        // second time.
        env->conductor->midi.removeListener(*arrival);
        env->pump();
    };
    env->conductor->omniMode = false;
    // Channels count from 0 here, like the low four bits of the status byte: 2 matches 0xB2 and
    // 0xC2, which players call channel 3.
    env->conductor->midiChannelIn = 2;
    send({0xB2, 0x00, 2}); // bank select 2 on channel 3: the third bank
    EXPECT_EQ(visible(), "Keys");
    send({0xB2, 0x00, 4}); // past the four banks
    send({0xB2, 0x01, 1}); // another controller
    EXPECT_EQ(visible(), "Keys");
    showBank("Pads");
    // Programs count from 0 within the visible bank, so 1 picks the second preset of Pads.
    send({0xC2, 0x01});
    env->advance(0.2);
    EXPECT_EQ(env->conductor->currentPreset->name, "Warm Pad");
    // Pad is loaded first, then two messages that must be ignored: program 2 is one past the last
    // of two rows, and 0xC5 is on channel index 5. The clock moves after all three, so a wrongly
    // accepted one would have had time to replace Pad.
    send({0xC2, 0x00});
    send({0xC2, 0x02}); // the row count
    send({0xC5, 0x01}); // another channel, omni off
    env->advance(0.2);
    EXPECT_EQ(env->conductor->currentPreset->name, "Pad");
    env->conductor->omniMode = true;
    // The in-process ports are reached through static calls and do not belong to the fixture, so
    // the source is taken out by hand.
    platform::InProcessMIDI::removeAll();
}

/// Heard: the main panel's cutoff closed, the sound saved as a new copy, another preset loaded
/// and the copy loaded again sounds as it did when it was saved.
class PresetSavedSoundHeard : public ::testing::Test {
protected:
    // Sums the squared magnitudes of the bins above the limit over n samples from begin; begin + n
    // must not exceed the number of samples. A bin is kRate / n wide: at 48000 Hz and 8192 samples
    // about 5.86 Hz, so the sum for 4000 Hz would start at bin 683.
    static double energyAbove(const std::vector<float>& samples, std::size_t begin, std::size_t n, double hertz) {
        const std::vector<float> block(samples.begin() + static_cast<long>(begin),
                                       samples.begin() + static_cast<long>(begin + n));
        const std::vector<double> magnitudes = kxtest::magnitudeSpectrum(block, n);
        double energy = 0;
        for (std::size_t bin = 0; bin < magnitudes.size(); ++bin)
            if (double(bin) * kxtest::SynthPanelRig::kRate / double(n) > hertz) energy += magnitudes[bin] * magnitudes[bin];
        return energy;
    }
};

// The same note is measured three times: with the closed cutoff, with another preset and with the
// copy loaded back. The middle one proves that loading changes the sound, without which the final
// match would mean nothing.
TEST_F(PresetSavedSoundHeard, TheCopyLoadedAgainMatchesTheSavedSoundAboveFourKilohertz) {
    kxtest::SynthPanelRig rig;
    Conductor& conductor = rig.conductor();
    auto main = std::make_unique<MainController>();
    main->setConductor(rig.env->conductor);
    main->resize(1024, 300);
    main->loadViewIfNeeded();
    main->beginAppearance();
    main->endAppearance();
    rig.env->pump();
    // Lower the cutoff with the panel's knob: 0.005 per point, from 1 to 0.6.
    const QPoint centre = main->cutoffKnob->rect().center();
    QTest::mousePress(main->cutoffKnob, Qt::LeftButton, Qt::NoModifier, centre);
    // Eight moves of 10 points to the left make 80, and 80 x 0.005 is the 0.4 that takes the
    // cutoff from 1 to 0.6.
    for (int moved = -10; moved >= -80; moved -= 10) QTest::mouseMove(main->cutoffKnob, centre + QPoint(moved, 0));
    QTest::mouseRelease(main->cutoffKnob, Qt::LeftButton, Qt::NoModifier, centre + QPoint(-80, 0));
    ASSERT_NEAR(conductor.cutoffControl.param()->value(), 0.6f, 1e-4);

    constexpr std::size_t n = 8192;
    // Plays a note and returns its energy above 4 kHz. The first 4800 samples are skipped to leave
    // out the note's start; the 8 cycles rendered after the notes are ended let the sound fade, so
    // that it does not run into the next measurement.
    const auto heard = [&] {
        conductor.keyboardNoteOn(45, 110, 0, 0);
        const std::vector<float> out = rig.render(4800 + n);
        conductor.endAllNotesFromMIDI(true);
        rig.render(8 * kxtest::SynthPanelRig::kCycle);
        return energyAbove(out, 4800, n, 4000);
    };
    heard(); // the filter settles on the new cutoff
    const double saved = heard();

    kxtest::ScopedFolders folders;
    // An empty bank gives the copy a place to go and makes it the one preset in the store, which
    // is why at(0) finds it later.
    store_fixtures::writeText(folders.root() / "data" / "kestrix" / "PresetBanks" / "Leads.zindle.bank.json",
                              bankObject(uuid(1), "Leads", {}, 0, true).dump());
    PresetsManager store;
    const auto copy = preset_editing::saveFromRoot(
        store, conductor, preset_editing::SaveRequest{"Closed", false, "Leads", 0, true},
        [&] { return *preset_editing::sortedBank(store, "Leads"); });
    ASSERT_TRUE(copy);

    conductor.loadPreset(kxtest::SynthPanelRig::sawPreset());
    rig.env->advance(1.2);
    const double other = heard();
    // Ratios of energy are taken as 10 log10, so 6 dB means the other preset has about four times
    // the energy above 4 kHz.
    ASSERT_GT(10 * std::log10(other / saved), 6.0) << "the other preset sounds the same";

    conductor.loadPreset(store.presets().at(0));
    rig.env->advance(1.2);
    const double again = heard();
    // One decibel either way allows a ratio of about 0.79 to 1.26, far from the factor of four
    // demanded of the other preset.
    EXPECT_NEAR(10 * std::log10(again / saved), 0.0, 1.0) << "saved " << saved << ", again " << again;
    // The panel is destroyed first, while the rig and its conductor are still alive.
    main.reset();
}

} // namespace preset_browser_editing_test
