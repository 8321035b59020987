// The save pop-over (name field, the new-copy toggle and its icon, the character, the tables'
// rows and preselections, save, cancel and the click outside), the rename and bank pop-overs and
// the upgrade pop-up's timed texts, on the virtual clock.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/PresetEditPopOvers.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace preset_popovers_test {

// Presents the pop-overs on a plain presenter screen, works them with synthetic keys, touches and
// direct calls, and checks what they show and what reaches their delegate. A test sets the
// pop-over's fields, then present() moves it to the presenter and returns a raw pointer, which the
// tests stop using once the pop-over has closed. Delegate calls land in one shared Recorder. Time
// passes when a test advances the virtual clock, while pump() drains the main queue, looping until
// a pass runs nothing because a queued block may queue another.
void pump() {
    while (platform::MainQueue::runPending() > 0) {
    }
}

// Stands in for both delegates; the two didFinishEditing overloads differ by their parameters.
// Calls are appended, not overwritten, so a delegate called twice shows up as a size of 2.
class Recorder : public PresetPopOverDelegate, public BankPopOverDelegate {
public:
    struct Call {
        std::string name;
        bool isEditingPreset;
        std::string bankName;
        int category;
        bool shouldMakeNewCopy;
    };
    void didFinishEditing(const std::string& name, bool isEditingPreset, const std::string& bankName, int category,
                          bool shouldMakeNewCopy) override {
        calls.push_back({name, isEditingPreset, bankName, category, shouldMakeNewCopy});
    }
    // Stores the bank's name as it was handed over, so a pair reads old name, then new name.
    void didFinishEditing(const PresetBank& bank, const std::string& newName) override {
        bankCalls.emplace_back(bank.name(), newName);
    }
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::string>> bankCalls;
};

class PresetPopOvers : public ::testing::Test {
protected:
    void SetUp() override {
        presenter.resize(1024, 768);
        presenter.loadViewIfNeeded();
        // The presenter has to be shown, because Qt's isVisible() is false for a child whose
        // window is hidden.
        presenter.show();
    }
    void TearDown() override {
        // Dismissing comes before pumping, so work queued by the dismissal still runs under the
        // virtual clock. The injected device is static state and would otherwise carry over into
        // the next test.
        presenter.dismissPopover();
        pump();
        platform::DeviceInfo::clearInjection();
    }
    template <class T>
    T* present(std::unique_ptr<T> popUp) {
        // The cast holds because the presenter hands back the same screen it was given, typed as
        // its base class.
        T* shown = static_cast<T*>(presenter.presentPopover(std::move(popUp), {QSize(T::kWidth, T::kHeight)}));
        pump();
        return shown;
    }
    PresetSavePopOver* presentSave(const std::string& name, std::vector<std::string> banks = {"Leads", "Pads"},
                                   std::string bank = "Pads", int category = 3) {
        // The fields are filled in before presenting, since the tests expect the name and the
        // selected rows to be there as soon as present() returns.
        auto popOver = std::make_unique<PresetSavePopOver>();
        popOver->delegate = recorder;
        popOver->presetName = name;
        popOver->pickerBankNames = std::move(banks);
        popOver->bankSelectedName = std::move(bank);
        popOver->selectedPresetCategory = category;
        return present(std::move(popOver));
    }

    // Declared first, so it is built before the presenter and destroyed after it; the presenter
    // and its pop-overs live wholly in virtual time.
    platform::VirtualTimeScope time;
    platform::Screen presenter;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(PresetPopOvers, FirstRenamingEditTurnsTheToggleOnOnceAndTheIconFollows) {
    PresetSavePopOver* save = presentSave("Warm Keys");
    EXPECT_EQ(save->nameTextField->text(), "Warm Keys");
    EXPECT_EQ(save->nameTextField->font().family().toStdString(), platform::uiFontFamily("lcd-hd44780u-a02"));
    EXPECT_EQ(save->nameTextField->font(), platform::uiFont("lcd-hd44780u-a02", 14));
    EXPECT_EQ(save->copyIconName, "tw_copy");
    EXPECT_TRUE(save->walkImage->isVisible());

    save->nameTextField->setFocus();
    // A real key event, not setText(): the toggle reacts to the player's typing. The letter lands
    // at the end, giving "Warm Keyss", which differs from the opened name.
    QTest::keyClick(save->nameTextField, Qt::Key_S);
    EXPECT_EQ(save->nameTextField->text(), "Warm Keyss");
    EXPECT_TRUE(save->shouldMakeNewCopy);
    EXPECT_EQ(save->newCopyButton->value(), 1);
    EXPECT_EQ(save->copyIconName, "checkmark.circle");
    EXPECT_DOUBLE_EQ(save->copyIcon->alpha(), 0.5);
    EXPECT_TRUE(save->runImage->isVisible());
    EXPECT_EQ(save->runImage->animation(), AnimatedImage::named("foxRun_", 8, 0.4));

    // The player switches it off: the warning and the twelve-frame win.
    kxtest::touches::tap(*save->newCopyButton, QPointF(10, 10));
    pump();
    EXPECT_FALSE(save->shouldMakeNewCopy);
    EXPECT_EQ(save->copyIconName, "exclamationmark.triangle.fill");
    EXPECT_DOUBLE_EQ(save->copyIcon->alpha(), 0.8);
    EXPECT_EQ(save->runImage->animation(), AnimatedImage::named("foxWin_", 12, 0.4));
    // Bounds the end of the win animation: by 0.61 s the walking image must be back.
    platform::Clock::advance(0.61);
    EXPECT_TRUE(save->walkImage->isVisible());
    EXPECT_FALSE(save->runImage->isVisible());

    // Back to the opened name: no warning; edits after that never switch the toggle on again.
    QTest::keyClick(save->nameTextField, Qt::Key_Backspace);
    EXPECT_EQ(save->copyIconName, "tw_copy");
    EXPECT_DOUBLE_EQ(save->copyIcon->alpha(), 0.5);
    // The name is now "Warm Keysx", different from the opened one again. The toggle has had its
    // one automatic switch and stays at 0, so the warning icon returns.
    QTest::keyClick(save->nameTextField, Qt::Key_X);
    EXPECT_FALSE(save->shouldMakeNewCopy);
    EXPECT_EQ(save->newCopyButton->value(), 0);
    EXPECT_EQ(save->copyIconName, "exclamationmark.triangle.fill");
}

TEST_F(PresetPopOvers, RowsAndPreselections) {
    for (const auto& [idiom, height] : {std::pair{platform::InterfaceIdiom::Pad, 36}, {platform::InterfaceIdiom::Phone, 28}}) {
        // The idiom is injected before the pop-over is built, because the rows take their height
        // from it: 36 on a Pad, 28 on a Phone.
        platform::DeviceInfo::inject(idiom, 1024, 768);
        PresetSavePopOver* save = presentSave("Lead", {"Leads", "Pads"}, "Pads", 8);
        EXPECT_EQ(save->banksTableView->item(0)->sizeHint().height(), height);
        EXPECT_EQ(save->categoryTableView->item(0)->sizeHint().height(), height);
        // Category 8 is the upper end of the range and the last of nine rows; row and category
        // number are the same.
        EXPECT_EQ(save->categoryTableView->currentRow(), 8);
        EXPECT_EQ(save->categoryTableView->currentItem()->text(), "Perc / Drums");
        EXPECT_EQ(save->banksTableView->currentRow(), 1);
        EXPECT_EQ(save->categoryTableView->count(), 9);
        presenter.dismissPopover();
        pump();
    }
    // A bank name that is not listed ("All") and a category outside 0…8: nothing selected, both
    // passed on unchanged.
    PresetSavePopOver* save = presentSave("Lead", {"Leads", "Pads"}, "All", 12);
    // Qt reports -1 when a list has no current row. Saving in that state must hand on the values
    // it was given and not fall back to row 0.
    EXPECT_EQ(save->banksTableView->currentRow(), -1);
    EXPECT_EQ(save->categoryTableView->currentRow(), -1);
    save->save();
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].bankName, "All");
    EXPECT_EQ(recorder->calls[0].category, 12);
}

TEST_F(PresetPopOvers, ChoicesRunTheCharacterAndReachTheDelegateOnceBeforeItCloses) {
    PresetSavePopOver* save = presentSave("Lead");
    // Row 0 is "Leads", replacing the preselected "Pads"; the choice also starts the running
    // image, which is gone again by 0.51 s.
    save->bankRowChosen(0);
    EXPECT_TRUE(save->runImage->isVisible());
    platform::Clock::advance(0.51);
    EXPECT_TRUE(save->walkImage->isVisible());
    save->categoryRowChosen(6);
    // Emptied from code, without a key press, so the new-copy flag is still false at the save. The
    // delegate receives "Unnamed" in place of the empty text.
    save->nameTextField->clear();
    kxtest::touches::tap(*save->saveButton, QPointF(10, 10));
    ASSERT_EQ(recorder->calls.size(), 1u);
    const Recorder::Call& call = recorder->calls[0];
    EXPECT_EQ(call.name, "Unnamed");
    EXPECT_FALSE(call.isEditingPreset);
    EXPECT_EQ(call.bankName, "Leads");
    EXPECT_EQ(call.category, 6);
    EXPECT_FALSE(call.shouldMakeNewCopy);
    // Brackets the closing delay: the delegate has already been called, the pop-over is still up
    // 0.49 s after the tap and gone at 0.51 s. Closing must not call the delegate a second time.
    platform::Clock::advance(0.49);
    EXPECT_EQ(presenter.presentedScreen(), save);
    platform::Clock::advance(0.02);
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
    EXPECT_EQ(recorder->calls.size(), 1u);
}

TEST_F(PresetPopOvers, AClickOutsideThePanelClosesWithoutTheDelegate) {
    PresetSavePopOver* save = presentSave("Lead");
    kxtest::touches::tap(*save->popupView, QPointF(40, 40)); // on the panel: stays
    EXPECT_EQ(presenter.presentedScreen(), save);
    // This point is in the coordinates of the whole pop-over, not of the panel, so (3, 3) lies
    // outside the panel. The pop-over closes without the clock moving.
    kxtest::touches::press(*save, QPointF(3, 3));
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
    // Drains the queue before the check, so a delegate call that was merely queued would be caught
    // too.
    pump();
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(PresetPopOvers, RenamePassesTheNameAsNoNewCopyAndClosesAtOnce) {
    auto made = std::make_unique<PresetEditPopOver>();
    made->delegate = recorder;
    made->isEditingPreset = true;
    made->presetName = "Warm Pad";
    made->selectedPresetCategory = 3;
    PresetEditPopOver* edit = present(std::move(made));
    EXPECT_EQ(edit->popupView->borderWidth, 4);
    EXPECT_EQ(edit->popupView->cornerRadius, 20);
    EXPECT_EQ(edit->nameTextField->text(), "Warm Pad");
    edit->nameTextField->setText("Soft Pad");
    kxtest::touches::tap(*edit->saveButton, QPointF(10, 10));
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].name, "Soft Pad");
    EXPECT_TRUE(recorder->calls[0].isEditingPreset);
    // The test sets no bank name, so "User Bank" comes from the pop-over itself.
    EXPECT_EQ(recorder->calls[0].bankName, "User Bank");
    EXPECT_EQ(recorder->calls[0].category, 3);
    EXPECT_FALSE(recorder->calls[0].shouldMakeNewCopy);
    // Closed with no clock advance, unlike the save pop-over with its half second.
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

TEST_F(PresetPopOvers, BankPopOverWithoutABankStaysOpenAndDoesNothing) {
    auto empty = std::make_unique<BankEditorPopOver>();
    empty->delegate = recorder;
    BankEditorPopOver* none = present(std::move(empty));
    EXPECT_EQ(none->nameTextField->text(), "no bank set for popover");
    // Without a bank there is nothing to rename: save() returns with no delegate call and leaves
    // the pop-over up, which is why the test dismisses it by hand before presenting the next.
    none->save();
    EXPECT_EQ(presenter.presentedScreen(), none);
    EXPECT_TRUE(recorder->bankCalls.empty());
    presenter.dismissPopover();
    pump();

    auto made = std::make_unique<BankEditorPopOver>();
    made->delegate = recorder;
    made->bank = PresetBank(std::nullopt, "Leads", {}, 0, true);
    BankEditorPopOver* editor = present(std::move(made));
    EXPECT_EQ(editor->nameTextField->text(), "Leads");
    editor->nameTextField->setText("Pads");
    editor->save();
    ASSERT_EQ(recorder->bankCalls.size(), 1u);
    EXPECT_EQ(recorder->bankCalls[0], (std::pair<std::string, std::string>{"Leads", "Pads"}));
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

TEST_F(PresetPopOvers, UpgradePopUpShowsItsTextsAtThreeAndFiveSeconds) {
    PresetUpgradeController* upgrade = present(std::make_unique<PresetUpgradeController>());
    EXPECT_TRUE(upgrade->statusLabel->text().isEmpty());
    EXPECT_FALSE(upgrade->saveButton->isVisible());
    // The four steps stop just before and just after the two moments: 2.99 s, 3.01 s, 4.99 s and
    // 5.01 s after presenting. The button must stay hidden until the last one.
    platform::Clock::advance(2.99);
    EXPECT_TRUE(upgrade->statusLabel->text().isEmpty());
    platform::Clock::advance(0.02);
    EXPECT_EQ(upgrade->statusLabel->text(), "Less than 5-10 seconds...");
    platform::Clock::advance(1.98);
    EXPECT_FALSE(upgrade->saveButton->isVisible());
    platform::Clock::advance(0.02);
    EXPECT_EQ(upgrade->statusLabel->text(), "DONE, ENJOY! :)");
    EXPECT_TRUE(upgrade->saveButton->isVisible());
    EXPECT_TRUE(upgrade->runImage->isVisible());
    EXPECT_FALSE(upgrade->walkImage->isVisible());
    // Once the upgrade is done, the save button closes the pop-up at once.
    kxtest::touches::tap(*upgrade->saveButton, QPointF(10, 10));
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

} // namespace preset_popovers_test
