// The LFO destination chooser over a real conductor: the slot's grid (the slot's own LFO rate and
// amount left out, the current destination highlighted 0.1 s after each reload, titles marked with
// the LFOs that use them), the slot table, the search field typed with QTest, the delegate calls
// and the refresh on "PresetLoaded"; and the picker cell's colours and phone font.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace lfo_destination_chooser_test {

using P = BaseParameter;

// Keeps each choice with its slot in the order of the calls, and changes no parameter in response,
// so a test sees the chooser's own effect alone.
struct RecordingDelegate : LFODestinationDelegate {
    std::vector<std::pair<BaseParameter, int>> chosen;
    int finished = 0;
    void didSelectDestination(BaseParameter destination, int selectedLFO) override {
        chosen.emplace_back(destination, selectedLFO);
    }
    void didFinishSelectingDestination() override { ++finished; }
};

// The conductor is built once for the suite, so its parameters carry over from test to test; SetUp
// therefore sets all six slots again. The chooser is new for each test.
class LFODestinationChooser : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }
    void SetUp() override {
        // The instrument's destinations at creation: Cutoff, ---, Rez, ---, Rez, ---.
        setSlot(conductor().lfo1Dest1ParamControl, 1);
        setSlot(conductor().lfo1Dest2ParamControl, 0);
        setSlot(conductor().lfo2Dest1ParamControl, 4);
        setSlot(conductor().lfo2Dest2ParamControl, 0);
        setSlot(conductor().lfo3Dest1ParamControl, 4);
        setSlot(conductor().lfo3Dest2ParamControl, 0);
        // Lets work queued by the parameter changes run before a chooser exists.
        pump();
    }
    void TearDown() override {
        // Ending the appearance stops the chooser observing before it is destroyed. A test that
        // has already reset its chooser skips this.
        if (chooser) {
            chooser->beginDisappearance();
            chooser->endDisappearance();
        }
        chooser.reset();
        // Done here and not in the test, so an injected device is cleared even when an assertion
        // ends the test early.
        platform::DeviceInfo::clearInjection();
        pump();
    }

    static Conductor& conductor() { return *env->conductor; }
    // The value is a position in the full destination list, passed as a float: 0 is the empty
    // destination, 1 Cutoff, 4 Rez, 13 Chorus Rate and 69 Verb Mix.
    static void setSlot(InstrumentParameter& slot, float position) { slot.param()->setValue(position); }
    static void pump() { kxtest::ConductorEnvironment::pump(); }
    static void advance(double seconds) { kxtest::ConductorEnvironment::advance(seconds); }

    /// A chooser for `slot` shown at 900 × 500, the way the panels present it.
    void show(int slot) {
        chooser = std::make_unique<LFODestinationController>();
        chooser->delegate = &delegate;
        chooser->conductor = env->conductor;
        // Slots count from 0, two to an LFO: slot / 2 + 1 is the LFO and slot % 2 + 1 the
        // destination. Slot 4 is thus LFO 3 Dest 1. The slot, conductor and delegate are all set
        // before the view loads.
        chooser->selectedLFO = slot;
        chooser->resize(900, 500);
        chooser->loadViewIfNeeded();
        chooser->beginAppearance();
        chooser->endAppearance();
        pump();
    }
    // Reads the labels the cells show, in grid order, so the LFO marks are part of each title;
    // availableDestinations holds no such text.
    std::vector<std::string> titles() const {
        std::vector<std::string> list;
        for (int i = 0; i < chooser->LFODestinationCollectionView->itemCount(); ++i)
            list.push_back(chooser->LFODestinationCollectionView->cell(i)->soundLabel->text().toStdString());
        return list;
    }
    // An empty string means that no item is highlighted, as between a reload and the delayed
    // highlight.
    std::string selectedTitle() const {
        const auto item = chooser->LFODestinationCollectionView->selectedItem();
        return item ? chooser->LFODestinationCollectionView->cell(*item)->soundLabel->text().toStdString() : "";
    }
    // Matches the whole title, marks included: "Cutoff" is not found while the cell reads "Cutoff
    // (LFO1)". Checking that a title is absent therefore proves something only for a destination
    // that no slot uses. The result is -1 when nothing matches, which must not be passed on to
    // tapItem().
    int itemTitled(const std::string& title) const {
        const auto list = titles();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] == title) return static_cast<int>(i);
        return -1;
    }
    void tapItem(int item) {
        QTest::mouseClick(chooser->LFODestinationCollectionView->cell(item), Qt::LeftButton);
        pump();
    }
    void tapRow(int row) {
        QTest::mouseClick(chooser->LFOsTableView->rowLabel(row), Qt::LeftButton);
        pump();
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    // Declared before the chooser and so destroyed after it, which keeps the pointer given to the
    // chooser valid for its whole life.
    RecordingDelegate delegate;
    std::unique_ptr<LFODestinationController> chooser;
};

TEST_F(LFODestinationChooser, Slot0ListsSeventyWithoutItsOwnRateAndAmountAndHighlightsCutoffAfterATenth) {
    show(0);
    const auto list = titles();
    // There are 72 destinations; without the slot's own rate and amount, 70 are left.
    ASSERT_EQ(list.size(), 70u);
    EXPECT_EQ(chooser->availableDestinations.size(), 70u);
    for (const char* own : {"LFO1 Rate", "LFO1 Amount"}) EXPECT_EQ(itemTitled(own), -1) << own;
    // Just the slot's own LFO is left out; the rates of the others can still be chosen.
    EXPECT_NE(itemTitled("LFO2 Rate"), -1);
    EXPECT_EQ(list.front(), "---");
    EXPECT_EQ(list.back(), "Volume");
    EXPECT_EQ(chooser->titleLFODestination->text(), "LFO 1 DEST 1");
    EXPECT_FALSE(chooser->LFODestinationCollectionView->selectedItem()) << "highlighted before the grid's layout";

    advance(0.1);
    EXPECT_EQ(selectedTitle(), "Cutoff (LFO1)");
    EXPECT_TRUE(chooser->LFODestinationCollectionView->cell(itemTitled("Cutoff (LFO1)"))->isSelected());
    EXPECT_EQ(chooser->LFOsTableView->selectedRow(), 0);
    // The chooser takes its current destination from the slot's parameter, which SetUp put on
    // Cutoff.
    EXPECT_EQ(chooser->selectedDestination, P::cutoff);
}

TEST_F(LFODestinationChooser, MarksNameEveryLFOOfADestinationInOrderAndNeverTheEmptyOne) {
    setSlot(conductor().lfo1Dest2ParamControl, 13); // Chorus Rate
    setSlot(conductor().lfo2Dest2ParamControl, 13);
    setSlot(conductor().lfo3Dest2ParamControl, 1);  // Cutoff, also LFO 1's first
    setSlot(conductor().lfo2Dest1ParamControl, 0);
    setSlot(conductor().lfo3Dest1ParamControl, 0);
    // Slots 0 to 5 now hold Cutoff, Chorus Rate, ---, Chorus Rate, --- and Cutoff. The chooser
    // opens on slot 2, which is empty.
    show(2);
    // The marks follow the LFO numbers, whichever of an LFO's two slots holds the destination.
    EXPECT_NE(itemTitled("Chorus Rate (LFO1) (LFO2)"), -1);
    EXPECT_NE(itemTitled("Cutoff (LFO1) (LFO3)"), -1);
    EXPECT_NE(itemTitled("---"), -1) << "four empty slots, and still no mark";
    // SetUp had two slots on Rez; both have moved away, so its title is bare again.
    EXPECT_NE(itemTitled("Rez"), -1);
    EXPECT_EQ(itemTitled("LFO2 Rate"), -1);
    advance(0.1);
    // The empty destination is highlighted like any other when the slot holds it.
    EXPECT_EQ(selectedTitle(), "---");
    EXPECT_EQ(chooser->titleLFODestination->text(), "LFO 2 DEST 1");
}

TEST_F(LFODestinationChooser, TypedSearchIgnoresCaseKeepsTheLastLetterAndTheSearchKeyRestoresTheSlot) {
    // All destinations with "rate" in their names, in grid order. No slot points at any of them,
    // so the titles carry no marks.
    const std::vector<std::string> rates{"Arp/Seq Rate", "Autopan Rate", "Chorus Rate",   "Flanger Rate", "LFO1 Rate",
                                         "LFO2 Rate",    "LFO3 Rate",    "Tremolo Rate", "Vibrato Rate"};
    show(0);
    QTest::mouseClick(chooser->searchButton, Qt::LeftButton);
    EXPECT_TRUE(chooser->isSearchMode);
    EXPECT_FALSE(chooser->searchContainer->isHidden());

    for (const char* query : {"rate", "RATE"}) {
        // Emptying the field leaves the grid as it was, so it is the typing that follows which has
        // to bring up the result.
        chooser->searchField->clear();
        QTest::keyClicks(chooser->searchField, query);
        EXPECT_EQ(titles(), rates) << query << ": the slot's own LFO rate is found too";
    }
    // Deleting letter by letter: the one-letter result stays when the field is emptied.
    for (int i = 0; i < 4; ++i) QTest::keyClick(chooser->searchField, Qt::Key_Backspace);
    EXPECT_TRUE(chooser->searchField->text().isEmpty());
    const auto oneLetter = titles();
    // More than the nine titles for the whole word and fewer than all 72, so the grid shows
    // neither the earlier result nor the full list.
    EXPECT_GT(oneLetter.size(), rates.size());
    EXPECT_LT(oneLetter.size(), 72u);
    for (const auto& title : oneLetter)
        EXPECT_NE(QString::fromStdString(title).toLower().indexOf('r'), -1) << title;

    // Return on the empty field brings back the slot's 70 without ending the search, and the field
    // takes another query straight away.
    QTest::keyClick(chooser->searchField, Qt::Key_Return);
    EXPECT_EQ(titles().size(), 70u);
    EXPECT_EQ(itemTitled("LFO1 Rate"), -1);

    QTest::keyClicks(chooser->searchField, "verb");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Verb LoCut", "Verb Mix", "Verb Size"}));
    // The second way back to the slot's list: this button also hides the search field, though a
    // query is still in it.
    QTest::mouseClick(chooser->doneSearchingButton, Qt::LeftButton);
    EXPECT_FALSE(chooser->isSearchMode);
    EXPECT_TRUE(chooser->searchContainer->isHidden());
    EXPECT_EQ(titles().size(), 70u);
}

TEST_F(LFODestinationChooser, CancelClosesTheSearchAndRestoresTheSlot) {
    // Slot 3 belongs to LFO 2, so after the search its amount has to be missing again.
    show(3);
    chooser->searchPressed();
    QTest::keyClicks(chooser->searchField, "mix");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Chorus Mix", "Crush Mix", "Delay Mix", "Distortion Mix", "OSC Mix",
                                                "RingMod Mix", "Verb Mix"}));
    QTest::mouseClick(chooser->searchCancelButton, Qt::LeftButton);
    EXPECT_FALSE(chooser->isSearchMode);
    EXPECT_EQ(titles().size(), 70u);
    EXPECT_EQ(itemTitled("LFO2 Amount"), -1);
}

TEST_F(LFODestinationChooser, ATappedItemGoesToTheDelegateForTheSlotAndTheChooserStaysOpen) {
    show(0);
    advance(0.1);
    // Chorus Rate is unused by the slots, so its title has no mark and can be looked up as it
    // stands.
    tapItem(itemTitled("Chorus Rate"));
    ASSERT_EQ(delegate.chosen.size(), 1u);
    EXPECT_EQ(delegate.chosen[0], std::make_pair(P(P::chorusRate), 0));
    EXPECT_EQ(chooser->selectedDestination, P::chorusRate);
    EXPECT_EQ(delegate.finished, 0);
    // Applying the choice is up to the delegate. The recording one does not, so the instrument
    // keeps Cutoff.
    EXPECT_EQ(conductor().instrument->lfo1Dest1Param.load(), P::cutoff) << "the chooser itself writes no parameter";
    advance(0.1);
    // The highlight follows the chooser's own selection. The title gets no "(LFO1)" because the
    // marks come from the instrument, which has not changed.
    EXPECT_EQ(selectedTitle(), "Chorus Rate");

    QTest::mouseClick(chooser->doneButton, Qt::LeftButton);
    // Choosing an item did not finish the selection; the done button does, once.
    EXPECT_EQ(delegate.finished, 1);
}

TEST_F(LFODestinationChooser, TheSlotTableSwitchesToAnySlotWhicheverPanelOpenedIt) {
    show(0);
    advance(0.1);
    ASSERT_EQ(chooser->LFOsTableView->rowCount(), 6);
    EXPECT_EQ(chooser->LFOsTableView->rowLabel(4)->text(), "LFO 3 Dest 1");
    // Row numbers are slot numbers, so a tap on row 4 selects slot 4 and reloads the grid for LFO
    // 3.
    tapRow(4);
    EXPECT_EQ(chooser->selectedLFO, 4);
    EXPECT_EQ(chooser->LFOsTableView->selectedRow(), 4);
    EXPECT_EQ(itemTitled("LFO3 Rate"), -1);
    EXPECT_EQ(itemTitled("LFO3 Amount"), -1);
    EXPECT_NE(itemTitled("LFO1 Rate"), -1);
    advance(0.1);
    // Slots 2 and 4 both hold Rez, hence two marks.
    EXPECT_EQ(selectedTitle(), "Rez (LFO2) (LFO3)");
    EXPECT_EQ(chooser->titleLFODestination->text(), "LFO 3 DEST 1");
    tapItem(itemTitled("Verb Mix"));
    ASSERT_EQ(delegate.chosen.size(), 1u);
    // The choice is reported for slot 4, the one switched to, and not for slot 0, with which the
    // chooser was opened.
    EXPECT_EQ(delegate.chosen[0], std::make_pair(P(P::verbMix), 4));
}

TEST_F(LFODestinationChooser, APresetLoadedForTheInstrumentRefreshesAndOneForAnotherDoesNot) {
    show(1);
    advance(0.1);
    EXPECT_EQ(selectedTitle(), "---");
    // Changing the parameter does not refresh the open chooser; that takes the notification.
    setSlot(conductor().lfo1Dest2ParamControl, 69); // Verb Mix
    const std::string other = "ANOTHER-INSTRUMENT";
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &other);
    pump();
    // Waits out the highlight delay too, so an unchanged selection cannot simply mean that the
    // test looked too early.
    advance(0.1);
    EXPECT_EQ(selectedTitle(), "---");
    EXPECT_EQ(itemTitled("Verb Mix (LFO1)"), -1);

    // A local copy of the identifier is posted, at another address than the instrument's own
    // string, so the match has to be made on the text.
    const std::string uid = conductor().instrument->uid;
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &uid);
    pump();
    advance(0.1);
    EXPECT_EQ(selectedTitle(), "Verb Mix (LFO1)");

    // Gone from the screen: nothing more is observed.
    chooser->beginDisappearance();
    chooser->endDisappearance();
    // The slot now holds Cutoff, but the grid goes on showing Verb Mix, since the chooser stopped
    // observing when it disappeared.
    setSlot(conductor().lfo1Dest2ParamControl, 1);
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &uid);
    pump();
    advance(0.1);
    EXPECT_EQ(selectedTitle(), "Verb Mix (LFO1)");
}

TEST_F(LFODestinationChooser, WithoutAConductorTheGridKeepsWhatThePanelGave) {
    chooser = std::make_unique<LFODestinationController>();
    // Set before the view loads. With no conductor there is no slot to rebuild the list from, so
    // these two stay in the given order, and no instrument to take marks from, so the titles are
    // bare.
    chooser->availableDestinations = {P::cutoff, P::empty};
    chooser->resize(900, 500);
    chooser->loadViewIfNeeded();
    chooser->beginAppearance();
    chooser->endAppearance();
    advance(0.1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Cutoff", "---"}));
    tapItem(1); // no delegate: nothing to call
    // The selection changes even when there is no delegate to tell.
    EXPECT_EQ(chooser->selectedDestination, P::empty);
}

TEST_F(LFODestinationChooser, RowsAndGridItemsTakeTheDeviceSizes) {
    struct Case {
        platform::InterfaceIdiom idiom;
        double rowHeight;
        double rowFont;
        double cellFont;
    };
    for (const Case& c : {Case{platform::InterfaceIdiom::Pad, 48, 13, 13}, Case{platform::InterfaceIdiom::Phone, 36, 12, 11}}) {
        // The device is injected before the chooser is built, so that its rows and cells are made
        // for that device.
        platform::DeviceInfo::inject(c.idiom, 1024, 768);
        show(0);
        EXPECT_EQ(chooser->LFOsTableView->rowHeight(), c.rowHeight);
        // The label is one point shorter than its row: 47 on a pad and 35 on a phone.
        EXPECT_EQ(chooser->LFOsTableView->rowLabel(0)->height(), c.rowHeight - 1);
        EXPECT_LE(chooser->LFOsTableView->rowLabel(0)->font().pixelSize(), c.rowFont);
        EXPECT_EQ(chooser->LFODestinationCollectionView->cell(0)->soundLabel->font().pixelSize(), c.cellFont);
        const QRectF first = chooser->LFODestinationCollectionView->itemFrame(0);
        const QRectF fourth = chooser->LFODestinationCollectionView->itemFrame(3);
        // Three items take 3 / 3.15 of the width, about 95 %, and leave the rest for the gaps; a
        // fourth does not fit.
        EXPECT_NEAR(first.width(), chooser->LFODestinationCollectionView->width() / 3.15, 1e-9);
        EXPECT_EQ(first.height(), 42);
        // An item's height of 42 plus the gap of 10 puts the second row at 52, where item 3 starts
        // at the left edge.
        EXPECT_EQ(fourth.top(), 52) << "three items a row, rows 10 apart";
        EXPECT_EQ(fourth.left(), 0);
        chooser.reset();
    }
}

TEST(LFODestinationPickerCell, LabelIsWhiteWhenSelectedAndGrey221WhenNot) {
    PresetPickerCell cell;
    const QColor layout = cell.soundLabel->palette().color(QPalette::WindowText);
    EXPECT_NE(layout, QColor(221, 221, 221)) << "the layout's colour until the selection is first set";
    // A new cell is already unselected, yet this call must still set the grey: the colour comes
    // with the first call, even if the state stays the same.
    cell.setSelected(false);
    EXPECT_EQ(cell.soundLabel->palette().color(QPalette::WindowText), QColor(221, 221, 221));
    cell.setSelected(true);
    EXPECT_EQ(cell.soundLabel->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    EXPECT_TRUE(cell.isSelected());
    cell.resize(120, 42);
    const QImage picture = cell.grab().toImage();
    // The middle of a cell of 120 × 42.
    EXPECT_EQ(picture.pixelColor(60, 21), PresetPickerCell::kSelectedBackground) << "selected background in the middle";
    cell.setSelected(false);
    EXPECT_EQ(cell.grab().toImage().pixelColor(60, 21), PresetPickerCell::kBackground);
}

TEST(LFODestinationPickerCell, ElevenPointsOnAPhoneOnlyAndAFontOfTheLayoutOtherwise) {
    // The cell picks its font as it is built, so each injection comes before a new temporary cell.
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, 667, 375);
    EXPECT_EQ(PresetPickerCell().soundLabel->font().pixelSize(), 11);
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    EXPECT_EQ(PresetPickerCell().soundLabel->font().pixelSize(), PresetPickerCell::kFontSize);
    // No fixture clears the injection for this test, and it would otherwise stay in force for
    // those that run later.
    platform::DeviceInfo::clearInjection();
}

} // namespace lfo_destination_chooser_test
