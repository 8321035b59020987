// The oscillator sound browser against a recording delegate: the pack of the current sound
// selected on opening, the pack's sounds sorted, the current one selected after the reload,
// search over every pack, the dice's draws (and its end when no draw can pass the rule), the
// first-use tip, the character, and hostile rows.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMCells.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/DeviceInfo.hpp"

namespace pcm_browser_test {

// Leaves the url empty, since these tests tell sounds apart by id, name and card alone.
SFZDefinition sound(std::int64_t id, std::string name, std::string card) {
    return SFZDefinition{.id = id, .url = {}, .name = std::move(name), .card = std::move(card)};
}

// Each group of rows serves a check: "bass" and "Bass" differ only in case, to show a stable sort;
// the OSC rows belong to no listed pack, yet a search must find them; and no row is on Q7-01 or
// Q7-EXP, which must be listed all the same.
std::vector<SFZDefinition> packedSounds() {
    return {sound(1, "Grand Piano", "T6"),        sound(2, "bass", "T6"),          sound(3, "Bass", "T6"),
            sound(4, "Alpha", "T6"),              sound(20, "Zed", "Q7-02"),       sound(21, "echo", "Q7-02"),
            sound(22, "Delta", "Q7-02"),          sound(256, "Oscillator Waves", "OSC"), sound(257, "Noise", "OSC"),
            sound(30, "Pad", "VX-02")};
}

// Keeps the order of the sounds, so a comparison with an expected list checks the sorting as well
// as the content.
std::vector<std::string> names(const std::vector<SFZDefinition>& sounds) {
    std::vector<std::string> result;
    for (const auto& s : sounds) result.push_back(s.name);
    return result;
}

// Stores a copy of each chosen sound, so a test can look at earlier choices after the browser has
// changed its lists or its selection.
struct RecordingDelegate : PCMControllerDelegate {
    void didSelectSound(int layer, const SFZDefinition& chosen) override { choices.emplace_back(layer, chosen); }
    void hidePCMController() override { ++hides; }
    std::vector<std::pair<int, SFZDefinition>> choices;
    int hides = 0;
};

class PCMBrowser : public ::testing::Test {
protected:
    // The injected device is static state and would otherwise carry over into the next test.
    void TearDown() override { platform::DeviceInfo::clearInjection(); }

    /// Opens the browser as the panel does: inputs first, then load, appear.
    void open(std::vector<SFZDefinition> sounds, std::optional<SFZDefinition> current, bool tipsShown = true) {
        browser.delegate = &delegate;
        // An arbitrary layer that the browser must hand back unchanged with every choice; the
        // choice test expects this 2.
        browser.layer = 2;
        browser.allSFZs = std::move(sounds);
        browser.selectedSFZ = std::move(current);
        browser.didShowTips = tipsShown;
        browser.resize(1024, 360);
        browser.loadViewIfNeeded();
        browser.show();
        browser.beginAppearance();
        browser.endAppearance();
        // Runs queued work without moving the clock, so the selection that is due 0.1 s after the
        // reload is still pending when a test gets control.
        pump();
    }
    static void pump() { platform::MainQueue::runPending(); }
    // Moves the virtual clock first and then empties the main queue, so work that became due and
    // was passed to the queue has run on return.
    static void advance(double seconds) {
        platform::Clock::advance(seconds);
        pump();
    }
    // Gives -1 both for no selection and for several selected items, so a check for row 1 also
    // proves that nothing else is selected.
    int selectedSoundItem() const {
        const auto selected = browser.collectionView->selectedItems();
        return selected.size() == 1 ? browser.collectionView->row(selected.front()) : -1;
    }
    // The item's rectangle is in viewport coordinates, so the click has to go to the viewport and
    // not to the list itself. The row must exist and be scrolled into view.
    void clickItem(QListWidget* list, int row) {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Members are built in this order and destroyed in reverse, so the virtual clock is running
    // before the browser exists and outlasts it, and the browser never outlives its delegate.
    platform::VirtualTimeScope time;
    RecordingDelegate delegate;
    PCMController browser;
};

TEST_F(PCMBrowser, OpensOnThePackOfTheCurrentSoundAndSelectsItAfterTheReload) {
    open(packedSounds(), sound(21, "echo", "Q7-02"));
    // The pack list is fixed and does not follow the table: Q7-01 and Q7-EXP appear without
    // sounds, and OSC gets no row although it has two.
    EXPECT_EQ(browser.soundPackNames, (std::vector<std::string>{"T6", "VX-02", "Q7-01", "Q7-02", "Q7-EXP"}));
    EXPECT_EQ(browser.soundPackIndex, 3);
    EXPECT_EQ(browser.soundBankTableView->currentRow(), 3);
    auto* packCell = dynamic_cast<PCMCell*>(browser.soundBankTableView->itemWidget(browser.soundBankTableView->item(3)));
    ASSERT_NE(packCell, nullptr);
    EXPECT_TRUE(packCell->isSelected());
    EXPECT_EQ(packCell->descLabel->text(), "Q7 PCM-02");
    // The order compares lower-cased names. A plain byte order would put "Zed" before "echo".
    EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"Delta", "echo", "Zed"}));
    ASSERT_EQ(browser.collectionView->count(), 3);
    auto* item = dynamic_cast<PCMPickerCell*>(browser.collectionView->itemWidget(browser.collectionView->item(1)));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->soundLabel->text(), "echo");

    advance(0.09);
    EXPECT_EQ(selectedSoundItem(), -1) << "the selection follows 0.1 s after the reload";
    // The extra microsecond keeps rounding in 0.09 + 0.01 from leaving the clock just short of 0.1
    // s.
    advance(0.01 + 1e-6);
    EXPECT_EQ(selectedSoundItem(), 1);
    EXPECT_TRUE(item->isSelected());

    // Another pack by the player: its sounds sorted lower-cased and stably ("bass" before "Bass").
    clickItem(browser.soundBankTableView, 0);
    EXPECT_EQ(browser.soundPackIndex, 0);
    EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"Alpha", "bass", "Bass", "Grand Piano"}));
    // Looking into another pack is not a choice, so the delegate hears nothing.
    EXPECT_TRUE(delegate.choices.empty());
}

TEST_F(PCMBrowser, SizesAndPackDescriptions) {
    // Both runs use the same screen size, so only the idiom can account for the different heights.
    for (const auto& [idiom, height] : {std::pair{platform::InterfaceIdiom::Pad, 87}, {platform::InterfaceIdiom::Phone, 80}}) {
        platform::DeviceInfo::inject(idiom, 1024, 400);
        EXPECT_EQ(PCMController::packRowHeight(), height);
    }
    open(packedSounds(), std::nullopt);
    // The phone injected last by the loop is still in force here, hence 80. Swapping the loop's
    // entries would change this value.
    EXPECT_EQ(browser.soundBankTableView->item(0)->sizeHint().height(), 80);
    const int width = browser.collectionView->width();
    // The division is cut to whole pixels: a list 700 wide gives 700 / 3.15 = 222.2, so 222. Three
    // such items take 666 and leave 34 for the gaps.
    EXPECT_EQ(browser.itemSize(), QSize(static_cast<int>(width / 3.15), 42));
    EXPECT_EQ(browser.collectionView->item(0)->sizeHint(), browser.itemSize());
    // Three items a row, 10 points between the rows.
    const QRect first = browser.collectionView->visualItemRect(browser.collectionView->item(0));
    // Without a current sound the browser opens on T6, the one pack here with four sounds, so item
    // 3 exists and is the first of the second row. An item height of 42 plus the gap of 10 gives
    // 52.
    const QRect fourth = browser.collectionView->visualItemRect(browser.collectionView->item(3));
    EXPECT_EQ(fourth.top() - first.top(), 52);
    EXPECT_EQ(fourth.left(), first.left());

    const struct {
        const char* code;
        const char* description;
    } packs[] = {{"T6", "Factory PCM"},   {"VX-01", "Vexlo-01"},      {"VX-02", "Vexlo-02"}, {"Q7-01", "Q7 PCM-01"},
                 {"Q7-02", "Q7 PCM-02"}, {"Q7-EXP", "Q7 Expansion"}, {"XX", "Factory PCM"}, {"", "Factory PCM"}};
    // The last two entries, an unknown code and an empty one, fall back to the same text as T6.
    for (const auto& pack : packs) EXPECT_EQ(PCMCell::description(pack.code), pack.description) << pack.code;
}

TEST_F(PCMBrowser, SearchCoversEveryPackAndEndingItReturnsToTheSelectedSoundsPack) {
    open(packedSounds(), sound(21, "echo", "Q7-02"));
    // Both ways out of a search run on the same browser, first the done button and then cancel, so
    // the second pass also shows that a search can be opened again.
    for (const bool cancel : {false, true}) {
        browser.searchButton->click();
        EXPECT_TRUE(browser.isSearchMode);
        EXPECT_FALSE(browser.searchContainer->isHidden());
        // The second pass begins with the "ta" left over from the first, since ending a search
        // keeps the text.
        browser.searchBar->searchField->clear();
        QTest::keyClicks(browser.searchBar->searchField, "O");
        // A capital "O" also matches the lower-case one in "echo" and "Grand Piano", and the two
        // OSC sounds turn up although no pack row leads to them.
        EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"echo", "Grand Piano", "Noise", "Oscillator Waves"}));
        EXPECT_EQ(browser.collectionView->count(), 4);
        QTest::keyClick(browser.searchBar->searchField, Qt::Key_Backspace);
        EXPECT_EQ(browser.currentSFZs.size(), 4u) << "clearing the field keeps the last matches";
        QTest::keyClick(browser.searchBar->searchField, Qt::Key_Return);
        EXPECT_EQ(browser.currentSFZs.size(), browser.allSFZs.size()) << "the search key on an empty field lists all";

        QTest::keyClicks(browser.searchBar->searchField, "ta");
        EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"Delta"}));
        if (cancel) {
            browser.searchBar->cancelButton->click();
        } else {
            browser.doneSearchingButton->click();
        }
        // The clock is not moved, so the checks below show that the pack returns without a delay.
        pump();
        EXPECT_FALSE(browser.isSearchMode);
        EXPECT_TRUE(browser.searchContainer->isHidden());
        EXPECT_EQ(browser.searchBar->text(), "ta") << "the text stays";
        // Row 3 is Q7-02, the card of the selected "echo". The search changed what was listed but
        // not what was selected.
        EXPECT_EQ(browser.soundPackIndex, 3);
        EXPECT_EQ(browser.soundBankTableView->currentRow(), 3);
        EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"Delta", "echo", "Zed"}));
    }
}

TEST_F(PCMBrowser, AChoiceGoesToTheDelegateOnceAndTheBrowserStaysOpen) {
    open(packedSounds(), sound(21, "echo", "Q7-02"));
    // The sorted pack is Delta, echo, Zed, so row 2 is "Zed" with id 20, not the third row of the
    // table.
    clickItem(browser.collectionView, 2);
    ASSERT_EQ(delegate.choices.size(), 1u);
    EXPECT_EQ(delegate.choices[0].first, 2);
    EXPECT_EQ(delegate.choices[0].second.name, "Zed");
    EXPECT_EQ(browser.selectedSFZ->id, 20);
    EXPECT_EQ(delegate.hides, 0);
    // Running and walking are two images of which one is visible at a time. A choice swaps them,
    // and 0.3 s later they swap back.
    EXPECT_EQ(browser.runImage->alpha(), 1);
    EXPECT_EQ(browser.walkImage->alpha(), 0);
    advance(0.3);
    EXPECT_EQ(browser.runImage->alpha(), 0);
    EXPECT_EQ(browser.walkImage->alpha(), 1);

    browser.doneButton->click();
    EXPECT_EQ(delegate.hides, 1);
    // Both the done button and a choice must cope with having no delegate. The choice still moves
    // the browser's own selection, here to "Delta" with id 22.
    browser.delegate = nullptr;
    browser.doneButton->click();
    clickItem(browser.collectionView, 0);
    EXPECT_EQ(browser.selectedSFZ->id, 22) << "without a delegate the browser still follows";
}

TEST_F(PCMBrowser, SearchingPutsTheDiceTipAwayAtOnce) {
    open(packedSounds(), std::nullopt, false);
    ASSERT_NE(browser.tipView(), nullptr);
    ASSERT_TRUE(browser.tipView()->isVisible());
    browser.searchPressed();
    // Either outcome will do: the tip may already be gone, or it may still exist but hidden.
    EXPECT_TRUE(browser.tipView() == nullptr || !browser.tipView()->isVisible()) << "over the search bar";
}

TEST_F(PCMBrowser, TipUntilASoundWasChosenAndTheStandingFigureWithTheCharacterOff) {
    // In immediate mode the tip needs no time to fade, so the 3 s measured below are its display
    // time alone. The mode is shared, so it is switched back before the second browser is made.
    platform::Animator::setImmediate(true);
    open(packedSounds(), std::nullopt, false);
    // A guarded pointer, because the tip may be deleted when it is dismissed. It then turns null
    // and the checks below can still ask about it.
    QPointer<TipBubbleView> tip = browser.tipView();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->content().text, "Tap this for creative fun");
    EXPECT_EQ(tip->presentingView(), browser.diceButton);
    // The browser sets this itself on showing the tip, so the input doubles as the record that the
    // tip has been seen.
    EXPECT_TRUE(browser.didShowTips);
    // Beside the dice in the header's free middle: over no sound, pack or button.
    for (QWidget* kept : std::initializer_list<QWidget*>{browser.collectionView, browser.soundBankTableView,
                                                         browser.searchButton, browser.doneButton, browser.diceButton})
        EXPECT_FALSE(tip->tipFrame().intersects(QRectF(kept->mapTo(&browser, QPoint(0, 0)), kept->size())))
            << kept->metaObject()->className();
    EXPECT_TRUE(QRectF(browser.rect()).contains(tip->tipFrame()));
    advance(2.99);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->parentWidget(), &browser);
    // Brings the total to a hair over 3.0 s, with the same margin against rounding as for the
    // delayed selection.
    advance(0.01 + 1e-6);
    EXPECT_TRUE(!tip || tip->parentWidget() == nullptr) << "dismissed 3.0 s after it was shown";
    platform::Animator::setImmediate(false);

    // A separate browser, because the character has to be switched off before the view loads. It
    // gets no sounds either, so the dice below has nothing to draw.
    PCMController shown;
    shown.didShowTips = true;
    shown.isHeroAnimation = false;
    shown.loadViewIfNeeded();
    shown.beginAppearance();
    shown.endAppearance();
    EXPECT_EQ(shown.tipView(), nullptr);
    // With the character off, the standing image alone is visible, and a throw of the dice must
    // not bring the running one back.
    EXPECT_EQ(shown.stopImage->alpha(), 1);
    EXPECT_EQ(shown.walkImage->alpha(), 0);
    EXPECT_EQ(shown.runImage->alpha(), 0);
    shown.chooseRandomSound();
    EXPECT_EQ(shown.runImage->alpha(), 0) << "the character stays off";
    // The animations are assigned even when the character is off; only the visibility differs.
    EXPECT_EQ(shown.walkImage->animation(), AnimatedImage::named("foxWalk_", 15, 1.0));
    EXPECT_EQ(shown.runImage->animation(), AnimatedImage::named("foxRun_", 8, 0.4));
}

/// A scripted random source: records each count it is asked for and answers the next scripted index.
struct ScriptedDraws {
    // One answer per draw, in call order. Each must be smaller than the count asked for at that
    // draw.
    std::vector<std::size_t> answers;
    std::vector<std::size_t> counts;
    std::size_t operator()(std::size_t count) {
        // Recording comes first, so the size minus one is this call's place in the script: the
        // first call reads answers[0]. A draw beyond the script makes at() throw and the test
        // fail.
        counts.push_back(count);
        return answers.at(counts.size() - 1);
    }
};

TEST_F(PCMBrowser, DiceDrawsEachEligibleSoundOncePerRound) {
    // Four rows but three eligible sounds, since the OSC row is never drawn. That is why the first
    // count is 3.
    const std::vector<SFZDefinition> table = {sound(1, "A", "T6"), sound(256, "Waves", "OSC"), sound(2, "B", "T6"),
                                              sound(3, "C", "Q7-01")};
    // Three first answers times two second ones cover all six orders in which a round of three
    // sounds can run.
    for (const std::size_t first : {0u, 1u, 2u}) {
        for (const std::size_t second : {0u, 1u}) {
            PCMController dice;
            RecordingDelegate choices;
            // The third answer has to be 0, as one sound is left by then. The fourth, 1, is valid
            // again because the new round offers three.
            ScriptedDraws draws{{first, second, 0, 1}, {}};
            // Captured by reference, so the counts land in the script object that the test reads
            // and not in a copy held by the browser.
            dice.randomIndex = [&draws](std::size_t count) { return draws(count); };
            dice.delegate = &choices;
            dice.allSFZs = table;
            dice.selectedSFZ = table[0];
            dice.loadViewIfNeeded();
            for (int tap = 0; tap < 4; ++tap) dice.diceButton->click();
            EXPECT_EQ(draws.counts, (std::vector<std::size_t>{3, 2, 1, 3}))
                << "the first may be the current one; the fourth starts a new round";
            ASSERT_EQ(choices.choices.size(), 4u);
            std::set<std::int64_t> round;
            for (int i = 0; i < 3; ++i) round.insert(choices.choices[static_cast<std::size_t>(i)].second.id);
            // Three draws giving a set of three ids means that none of them repeated.
            EXPECT_EQ(round, (std::set<std::int64_t>{1, 2, 3})) << first << " " << second;
            EXPECT_EQ(dice.selectedSFZ->id, choices.choices.back().second.id);
            // The fourth draw cleared the finished round, so the history holds that one draw and
            // not four.
            EXPECT_EQ(dice.randomPCMHistory.size(), 1u);
        }
    }
}

TEST_F(PCMBrowser, DiceAfterAHandPickedSoundEndsWithTheOtherEligibleSound) {
    // B drawn, A picked by hand, only A and B eligible: no sound passes the round's rule.
    const std::vector<SFZDefinition> table = {sound(1, "A", "T6"), sound(2, "B", "T6"), sound(256, "Waves", "OSC")};
    // The 1 picks B out of A and B, and the first 0 picks the one sound left at the second throw.
    // The last 0 is a spare: the counts checked at the end show two draws.
    ScriptedDraws draws{{1, 0, 0}, {}};
    browser.randomIndex = [&draws](std::size_t count) { return draws(count); };
    open(table, table[0]);
    browser.diceButton->click();
    ASSERT_EQ(delegate.choices.size(), 1u);
    EXPECT_EQ(delegate.choices[0].second.id, 2);
    const int itemA = 0; // "A" sorts first in pack T6
    clickItem(browser.collectionView, itemA);
    ASSERT_EQ(delegate.choices.size(), 2u);
    EXPECT_EQ(delegate.choices[1].second.id, 1);

    browser.diceButton->click();
    ASSERT_EQ(delegate.choices.size(), 3u);
    // A is the current sound and B was already drawn in this round. Avoiding the current sound
    // wins, so B comes again and the dice never gets stuck.
    EXPECT_EQ(delegate.choices[2].second.id, 2);
    EXPECT_EQ(draws.counts, (std::vector<std::size_t>{2, 1}));
}

TEST_F(PCMBrowser, DiceWithOnlyOscillatorRowsDrawsNothingButSpins) {
    open({sound(256, "Waves", "OSC"), sound(257, "Noise", "OSC")}, std::nullopt);
    // Only the difference is compared, so the check doesn't rely on the button starting at an
    // angle of zero.
    const double before = browser.diceButton->rotation();
    browser.diceButton->click();
    EXPECT_TRUE(delegate.choices.empty());
    EXPECT_FALSE(browser.selectedSFZ);
    EXPECT_EQ(browser.runImage->alpha(), 1) << "the character runs all the same";
    advance(0.4);
    // One full turn in 0.4 s. The angle is a computed floating-point value, hence the tolerance.
    EXPECT_NEAR(browser.diceButton->rotation() - before, 2 * std::numbers::pi, 1e-9);
    advance(0.1);
    EXPECT_EQ(browser.walkImage->alpha(), 1);

    // A browser without table, current sound or delegate: appearing, searching and drawing must
    // each end in an empty result.
    PCMController empty;
    empty.loadViewIfNeeded();
    empty.beginAppearance();
    empty.endAppearance();
    EXPECT_TRUE(empty.currentSFZs.empty());
    empty.searchSounds("a");
    EXPECT_TRUE(empty.currentSFZs.empty());
    EXPECT_FALSE(empty.randomSound());
}

TEST_F(PCMBrowser, HostileRowsKeepListsTitlesAndDrawsSound) {
    const std::string longName(10000, 'W');
    // Three rows share id 4, two of them with the same name on different cards, and other names
    // look like paths or regular expressions.
    const std::vector<SFZDefinition> table = {
        sound(1, longName, "T6"),   sound(2, "../../etc/passwd", "T6"), sound(3, "a/b", "T6"), sound(4, "", "T6"),
        sound(4, "Twin", "T6"),     sound(4, "Twin", "Q7-01"),          sound(5, "(.*[", "T6"), sound(6, "\\d+$", "VX-02")};
    open(table, table[0]);
    // Six of the eight rows are on T6. The empty name sorts first, then "(" and ".", then the
    // letters, with the long run of W last because it compares as "w".
    EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"", "(.*[", "../../etc/passwd", "a/b", "Twin", longName}));
    ASSERT_EQ(browser.collectionView->count(), 6);
    auto* longCell = dynamic_cast<PCMPickerCell*>(browser.collectionView->itemWidget(browser.collectionView->item(5)));
    ASSERT_NE(longCell, nullptr);
    EXPECT_LT(longCell->soundLabel->shownText().size(), 200) << "the title is cut to the item";
    // Grabbing paints the whole browser, so the 10000-character title also goes through the
    // drawing code.
    EXPECT_FALSE(browser.grab().isNull());

    // The text is searched for as it stands and not as a pattern: "(.*[" is no valid regular
    // expression, and ".." would match almost any name if it were read as one.
    for (const char* text : {"(.*[", "\\d+$", "..", "/", "[", "*"}) {
        browser.searchSounds(text);
        for (const auto& found : browser.currentSFZs) EXPECT_NE(found.name.find(text), std::string::npos) << text;
    }
    // The loop above would also pass with no results at all, so this search pins down one that
    // must be found.
    browser.searchSounds("(.*[");
    EXPECT_EQ(names(browser.currentSFZs), (std::vector<std::string>{"(.*["}));

    // Rows sharing an id count as one sound: every draw differs from the sound before it.
    std::optional<std::int64_t> previous = browser.selectedSFZ->id;
    // There are six distinct ids, so 40 taps go well past one round and also test the step from a
    // round's last draw to the next round's first. No script is set, so the browser's own random
    // source draws.
    for (int tap = 0; tap < 40; ++tap) {
        browser.diceButton->click();
        ASSERT_EQ(delegate.choices.size(), static_cast<std::size_t>(tap + 1));
        const std::int64_t drawn = delegate.choices.back().second.id;
        // The first draw may return the sound that was already current, so the rule is checked
        // from the second draw on.
        if (tap > 0) {
            EXPECT_NE(drawn, *previous) << "tap " << tap;
        }
        previous = drawn;
    }
}

} // namespace pcm_browser_test
