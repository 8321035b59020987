// The pad destination chooser: the grid's order outside and inside a search, the cells' texts,
// the header, choices reaching the delegate at once, the character's run after each choice, the
// delayed selection and Done; its gallery pictures.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/PadPickerCell.hpp"
#include "Kestrix/UI/ViewControllers/PadDestinationController.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace pad_destination_test {

// Choices and closing are recorded apart, because a choice must not close the chooser.
struct RecordingDelegate : PadDestinationDelegate {
    std::vector<std::pair<PadType, int>> choices;
    int closes = 0;
    void didSelectPadType(PadType type, int pad) override { choices.emplace_back(type, pad); }
    void closePadDestination() override { ++closes; }
};

/// The chooser shown at 600 × 500, loaded and appeared, for pad `pad`.
std::unique_ptr<PadDestinationController> shownChooser(int pad = 1, PadType pad1 = PadType::lfo2,
                                                       PadType pad2 = PadType::filter,
                                                       PadType selected = PadType::filter) {
    // The pad data goes in before the chooser is shown and appears, so the header and cell marks
    // the tests read come from these values and not from a later change.
    auto chooser = std::make_unique<PadDestinationController>();
    chooser->padNumber = pad;
    chooser->pad1Type = pad1;
    chooser->pad2Type = pad2;
    chooser->selectedPadType = selected;
    chooser->resize(600, 500);
    chooser->show();
    chooser->beginAppearance();
    chooser->endAppearance();
    return chooser;
}

// Reads the texts in grid order. Every row must have a cell, scrolled into view or not, because
// the result of cellForItem is used without a check.
std::vector<QString> headers(const PadDestinationController& chooser) {
    std::vector<QString> texts;
    for (int row = 0; row < chooser.collectionView->itemCount(); ++row) {
        texts.push_back(chooser.collectionView->cellForItem(row)->headerLabel->text());
    }
    return texts;
}

class PadDestinationChooser : public ::testing::Test {
protected:
    // The delays of 0.1 s and 0.3 s pass only when a test advances this clock. Here advancing it
    // is enough, and no queue has to be run afterwards.
    platform::VirtualTimeScope time;
};

TEST_F(PadDestinationChooser, ListsInDisplayOrderAndSearchesInLowerCaseOrder) {
    const auto chooser = shownChooser(1, PadType::arp, PadType::delay);
    // The display order is almost alphabetical: it differs from the search order in one place, FM
    // DROP before FILTER. The checks on order rest on that pair.
    const std::vector<QString> unsearched = {"ARP (pad 1)", "DELAY (pad 2)", "FM DROP", "FILTER", "LFO 1",
                                             "LFO 2",       "LFO 3",         "OSC PAN", "REVERB", "RING MOD",
                                             "TREMOLO",     "UNISON",        "VIBRATO"};
    EXPECT_EQ(headers(*chooser), unsearched);

    // "f" also finds the LFOs, so a match may lie anywhere in the name. "x" finds nothing although
    // the cells' lower lines begin with "x:", so those are not searched. "o " keeps its space;
    // trimmed to "o" it would also find OSC PAN and VIBRATO.
    const struct {
        const char* text;
        std::vector<QString> expected;
    } searches[] = {
        {"f", {"FILTER", "FM DROP", "LFO 1", "LFO 2", "LFO 3"}},
        {"x", {}},
        {"LFO", {"LFO 1", "LFO 2", "LFO 3"}},
        {"lfo", {"LFO 1", "LFO 2", "LFO 3"}},
        {"o ", {"LFO 1", "LFO 2", "LFO 3"}},
        {"ring m", {"RING MOD"}},
    };
    // One chooser goes through all the searches, so a list not fully restored after one of them
    // would spoil the next.
    for (const auto& search : searches) {
        chooser->searchPressed();
        chooser->searchBar->searchField->setText(QString::fromLatin1(search.text));
        // The text is set from code, so the change is also reported by hand, as typing would do.
        chooser->searchTextDidChange(QString::fromLatin1(search.text));
        EXPECT_EQ(headers(*chooser), search.expected) << search.text;
        chooser->doneSearchingTapped();
        EXPECT_EQ(headers(*chooser), unsearched) << "done searching restores the full list";
    }
}

TEST_F(PadDestinationChooser, AnEmptiedFieldKeepsTheResultUntilTheSearchButtonListsAll) {
    const auto chooser = shownChooser(2, PadType::lfo2, PadType::filter);
    chooser->searchPressed();
    EXPECT_FALSE(chooser->searchContainer->isHidden());
    // Real key presses here, so the path from the field to the filter is tested too.
    QTest::keyClicks(chooser->searchBar->searchField, "f");
    EXPECT_EQ(headers(*chooser), (std::vector<QString>{"FILTER (pad 2)", "FM DROP", "LFO 1", "LFO 2 (pad 1)", "LFO 3"}));
    QTest::keyClick(chooser->searchBar->searchField, Qt::Key_Backspace);
    EXPECT_EQ(chooser->searchBar->text(), QString());
    EXPECT_EQ(chooser->currentPadTypes.size(), 5u) << "clearing the field does not refilter";

    // All 13 types are back but the search is still open, so they keep its lower-case order, with
    // FILTER before FM DROP.
    QTest::keyClick(chooser->searchBar->searchField, Qt::Key_Return);
    EXPECT_EQ(headers(*chooser),
              (std::vector<QString>{"ARP", "DELAY", "FILTER (pad 2)", "FM DROP", "LFO 1", "LFO 2 (pad 1)", "LFO 3",
                                    "OSC PAN", "REVERB", "RING MOD", "TREMOLO", "UNISON", "VIBRATO"}));

    chooser->searchBar->cancelButtonClicked();
    EXPECT_TRUE(chooser->searchContainer->isHidden());
    // Row 2 is where the two orders part: FM DROP in the display order, FILTER during a search.
    EXPECT_EQ(headers(*chooser)[2], QString("FM DROP")) << "cancel restores the display order";
}

TEST_F(PadDestinationChooser, HeaderAndCellTexts) {
    const auto chooser = shownChooser(2, PadType::lfo2, PadType::filter);
    EXPECT_EQ(chooser->headerLabel->text(), QString("PAD 2 DESTINATION"));
    // The row numbers here follow the display order: 2 is FM DROP, 3 is FILTER and 9 is RING MOD.
    EXPECT_EQ(chooser->collectionView->cellForItem(3)->headerLabel->text(), QString("FILTER (pad 2)"));
    EXPECT_EQ(chooser->collectionView->cellForItem(2)->subLabel->text(), QString("x: FM PITCH, y: FM TIME"));
    EXPECT_EQ(chooser->collectionView->cellForItem(9)->subLabel->text(), QString("x: RINGMOD DROID, y: RINGMOD MIX"));
    // ARP is on neither pad and is not the selected type, so its cell shows the plain background.
    EXPECT_EQ(chooser->collectionView->cellForItem(0)->backgroundColour(), PadPickerCell::kBackground);

    // The arguments are the cell's type, then pad 1's type, then pad 2's. Pad 1 is compared first,
    // which settles the case of both pads on one type.
    EXPECT_EQ(paddestination::cellHeader(PadType::filter, PadType::filter, PadType::filter), QString("FILTER (pad 1)"))
        << "both pads on Filter: the pad 1 mark alone";
    EXPECT_EQ(paddestination::cellHeader(PadType::unison, PadType::filter, PadType::unison), QString("UNISON (pad 2)"));

    const auto first = shownChooser(1);
    EXPECT_EQ(first->headerLabel->text(), QString("PAD 1 DESTINATION"));
    // QColor compares its stored channels exactly, so the expected colour is built from the same
    // float fractions of 255 to round the same way.
    EXPECT_EQ(first->headerView->backgroundColour, QColor::fromRgbF(113 / 255.0f, 60 / 255.0f, 67 / 255.0f, 0.8007f));
    EXPECT_EQ(first->doneButton->backgroundColor, QColor(137, 74, 83));
}

TEST_F(PadDestinationChooser, ItemsAreHalfTheWidthOverTwoPointOhFiveBySixtyFour) {
    const auto chooser = shownChooser();
    // Taken from the laid-out grid, because the chooser's 600 pixels also hold whatever surrounds
    // it.
    const double width = chooser->collectionView->width();
    // A grid that was never laid out could be 0 wide, and the comparisons of widths below would
    // then prove nothing.
    ASSERT_GT(width, 100);
    // A grid 410 wide would give items of 200 and so leave 10 between the two columns.
    EXPECT_DOUBLE_EQ(chooser->collectionView->itemSize().width(), width / 2.05);
    EXPECT_EQ(chooser->collectionView->itemSize().height(), 64);
    // With two columns, item 2 begins the second row: 64 for the first row plus 10 makes 74.
    EXPECT_EQ(chooser->collectionView->itemFrame(2).top(), 74) << "rows 10 apart";
    // Item 1 ends the first row flush with the grid's right edge, so the leftover width lies
    // between the columns and not at the side.
    EXPECT_EQ(chooser->collectionView->itemFrame(1).right(), width);
}

TEST_F(PadDestinationChooser, SelectsTheChosenTypeATenthOfASecondLater) {
    // Vibrato is the last of the 13 types, row 12, which forces the grid to scroll.
    const auto chooser = shownChooser(1, PadType::lfo2, PadType::filter, PadType::vibrato);
    EXPECT_FALSE(chooser->collectionView->selectedItem());
    platform::Clock::advance(0.1);
    EXPECT_EQ(chooser->collectionView->selectedItem(), std::optional<int>(12));
    EXPECT_TRUE(chooser->collectionView->cellForItem(12)->isSelected());
    // Gives the scroll time to finish before the offset is read.
    platform::Clock::advance(0.3);
    const QScrollBar* bar = chooser->collectionView->verticalScrollBar();
    // Thirteen items in two columns make seven rows, 7 × 64 + 6 × 10 = 508 high, more than the
    // whole 500 of the chooser.
    ASSERT_GT(bar->maximum(), 0) << "seven rows do not fit";
    EXPECT_EQ(chooser->collectionView->contentOffset(), bar->maximum()) << "the last row scrolled as near the centre as it goes";
    // Item 6 sits in the fourth of seven rows, with 222 to 286 as its extent and 254 as its
    // centre. That is the middle of the content, so the grid can centre it without reaching either
    // end.
    chooser->collectionView->selectItem(6, false);
    const QRectF middle = chooser->collectionView->itemFrame(6);
    EXPECT_NEAR(middle.center().y() - chooser->collectionView->contentOffset(),
                chooser->collectionView->viewport()->height() / 2.0, 1)
        << "a middle row is centred";

    chooser->searchPressed();
    chooser->searchBar->searchField->setText("lfo");
    chooser->searchButtonClicked();
    // Far longer than the 0.1 s delay, so a missing selection can't merely be a late one.
    platform::Clock::advance(1);
    EXPECT_FALSE(chooser->collectionView->selectedItem()) << "a type filtered out is not selected";
    chooser->doneSearchingTapped();
    // Restoring the list starts the delayed selection afresh, and Vibrato is selected again
    // without a new choice.
    platform::Clock::advance(0.1);
    EXPECT_EQ(chooser->collectionView->selectedItem(), std::optional<int>(12));
}

TEST_F(PadDestinationChooser, AChoiceReachesTheDelegateAtOnceAndTheCharacterRunsForEachChoice) {
    RecordingDelegate delegate;
    const auto chooser = shownChooser(2, PadType::lfo2, PadType::filter);
    chooser->delegate = &delegate;
    // Lets the opening's delayed selection happen first, so it can't fall in the middle of the
    // choices below.
    platform::Clock::advance(0.1);

    // A tap on the LFO 2 cell (pad 1's type; allowed).
    kxtest::touches::tap(*chooser->collectionView->cellForItem(5), QPointF(10, 10));
    ASSERT_EQ(delegate.choices.size(), 1u);
    EXPECT_EQ(delegate.choices[0], std::make_pair(PadType(PadType::lfo2), 2));
    // A choice changes the type of the pad being edited only. Pad 1 keeps LFO 2, so both pads now
    // share it and the cell still carries the pad 1 mark.
    EXPECT_EQ(chooser->pad2Type, PadType::lfo2);
    EXPECT_EQ(chooser->pad1Type, PadType::lfo2);
    EXPECT_EQ(chooser->selectedPadType, PadType::lfo2);
    EXPECT_EQ(chooser->collectionView->cellForItem(5)->headerLabel->text(), QString("LFO 2 (pad 1)"));
    EXPECT_EQ(std::make_pair(chooser->walkImage->alpha(), chooser->runImage->alpha()), std::make_pair(0.0, 1.0));

    // The second choice comes at 0.2 s and does not restart the run. The character still runs at
    // 0.29 s and walks at 0.30 s.
    platform::Clock::advance(0.2);
    chooser->didSelectItem(0);
    ASSERT_EQ(delegate.choices.size(), 2u);
    EXPECT_EQ(delegate.choices[1], std::make_pair(PadType(PadType::arp), 2));
    platform::Clock::advance(0.09);
    EXPECT_EQ(chooser->runImage->alpha(), 1.0);
    platform::Clock::advance(0.01);
    EXPECT_EQ(std::make_pair(chooser->walkImage->alpha(), chooser->runImage->alpha()), std::make_pair(1.0, 0.0))
        << "walking again 0.3 s after the first choice, 0.1 s after the second";
    // Now 0.5 s, when 0.3 s have passed since the second choice as well. Its end must leave the
    // character walking.
    platform::Clock::advance(0.2);
    EXPECT_EQ(chooser->walkImage->alpha(), 1.0);

    // A click through the window onto a cell's title reaches the cell.
    QTest::mouseClick(chooser->collectionView->cellForItem(1)->headerLabel, Qt::LeftButton);
    ASSERT_EQ(delegate.choices.size(), 3u);
    EXPECT_EQ(delegate.choices[2], std::make_pair(PadType(PadType::delay), 2));

    EXPECT_EQ(delegate.closes, 0) << "the chooser stays until Done";
    // Done is what asks the delegate to close the chooser; the three choices before it did not.
    kxtest::touches::tap(*chooser->doneButton, QPointF(5, 5));
    EXPECT_EQ(delegate.closes, 1);
}

TEST_F(PadDestinationChooser, WithoutADelegateAChoiceChangesOnlyTheChooser) {
    const auto chooser = shownChooser(1);
    chooser->didSelectItem(12);
    // The valid rows are 0 to 12, so 13 and -1 lie just outside at either end. Both must be
    // ignored, which leaves Vibrato from the call before.
    chooser->didSelectItem(13);
    chooser->didSelectItem(-1);
    // With no delegate there is nobody to close the chooser, and the choice made before must
    // survive.
    chooser->donePressed();
    EXPECT_EQ(chooser->pad1Type, PadType::vibrato);
    EXPECT_EQ(chooser->selectedPadType, PadType::vibrato);
}

/// The character's frames as the sound browser registers them, for the pictures.
std::unique_ptr<QWidget> galleryChooser(bool searching) {
    auto chooser = std::make_unique<PadDestinationController>();
    chooser->padNumber = 2;
    chooser->pad1Type = PadType::lfo1;
    chooser->pad2Type = PadType::filter;
    chooser->selectedPadType = PadType::filter;
    // The same size as in the two registrations below, so the layout is already right when the
    // selection scrolls the grid.
    chooser->resize(720, 420);
    chooser->beginAppearance();
    chooser->endAppearance();
    if (searching) {
        chooser->searchPressed();
        chooser->searchBar->searchField->setText("f");
        chooser->searchButtonClicked();
    }
    // The selection is made by hand because the chooser's own waits for 0.1 s to pass. The row is
    // looked up in the list as shown: FILTER is row 3 in the full grid but row 0 among the matches
    // for "f".
    const auto& shown = chooser->currentPadTypes;
    const auto found = std::find(shown.begin(), shown.end(), chooser->selectedPadType);
    // A selected type that the search has filtered out has no row, so nothing is selected then.
    if (found != shown.end()) chooser->collectionView->selectItem(static_cast<int>(found - shown.begin()), false);
    return chooser;
}

KX_GALLERY_WIDGET(padDestinationChooser, "pad-destination-chooser", QSize(720, 420), [] { return galleryChooser(false); });
KX_GALLERY_WIDGET(padDestinationChooserSearching, "pad-destination-chooser-searching", QSize(720, 420),
                  [] { return galleryChooser(true); });

} // namespace pad_destination_test
