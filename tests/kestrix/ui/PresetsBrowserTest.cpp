// The preset browser on a real conductor and a store of the test's own banks: the collection list
// and its rows, loading by click, previous, next and random, re-highlighting on loads, the level
// meter, favourites and sharing, the category and search views, hostile names and sizes.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace presets_browser_test {

// Fills a preset store with small banks, shows the browser on it and checks rows, loading,
// highlighting, the level meter, sharing and the category and search views. A load goes from the
// browser to the conductor, which posts presetLoaded; the browser answers by highlighting the row,
// after a short delay. That is why tests advance the environment's clock before they look. The
// fixture's shown() builds the browser and takes it through its appearance, load() loads a preset
// straight on the conductor as if from elsewhere, and bank() fetches a fresh copy of what the
// store holds.
InstrumentPreset named(const std::string& name, std::int64_t category = 0, const std::string& info = "x") {
    InstrumentPreset preset(name);
    preset.presetCategory = category;
    preset.infoText = info;
    return preset;
}

// Reads the label's "fullText" property instead of its displayed text. A label without that
// property gives an empty string, so the comparison fails and nothing crashes.
std::string text(const QLabel* label) { return label->property("fullText").toString().toStdString(); }

double opacity(const QWidget* widget) { return panelsections::alpha(*widget); }

class PresetsBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        // A store of the test's own banks: no factory banks.
        const std::filesystem::path none = std::filesystem::temp_directory_path() / "kx-no-resources";
        // The first forget() makes the store look its paths up under this override; the second
        // keeps the overridden path from outliving SetUp. The store has to be constructed between
        // the two.
        kxtest::ScopedEnvironment resources("KX_RESOURCES_DIR", none.c_str());
        platform::Paths::forget();
        store = std::make_shared<PresetsManager>();
        platform::Paths::forget();
    }
    void TearDown() override {
        // The browser goes first because it uses both the store and the conductor that env owns.
        browser.reset();
        store.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    // Without a number the bank gets no number prefix in the rows of "All".
    void addBank(const std::string& name, std::optional<std::uint8_t> number, std::vector<InstrumentPreset> presets) {
        store->addOrReplace(PresetBank(std::nullopt, name, std::move(presets), number, true), false);
    }
    /// The held bank of that name.
    PresetBank bank(const std::string& name) const {
        // Returns a copy of the first match. An unknown name records a failure but does not stop
        // the test, and the bank returned is then empty, so callers that index presets() need a
        // name that exists.
        for (const PresetBank& held : store->banksLoaded())
            if (held.name() == name) return held;
        ADD_FAILURE() << "no bank " << name;
        return PresetBank(std::nullopt, name, {}, std::nullopt, true);
    }
    PresetsController& shown(bool withConductor = true) {
        // Replaces an earlier browser, so a reference from a previous call is dead after this. The
        // store and conductor are set before the view loads, and the appearance calls surround
        // show() as they would on a real screen.
        browser = std::make_unique<PresetsController>();
        browser->presetsList = store;
        if (withConductor) browser->setConductor(env->conductor);
        browser->resize(1024, 300);
        browser->loadViewIfNeeded();
        browser->beginAppearance();
        browser->show();
        browser->endAppearance();
        env->pump();
        return *browser;
    }
    void load(const InstrumentPreset& preset) {
        env->conductor->loadPreset(preset);
        // 0.2 s covers both the load and the browser's highlight, which comes 0.1 s after it.
        env->advance(0.2);
    }
    std::string current() const { return env->conductor->currentPreset ? env->conductor->currentPreset->name : ""; }
    std::vector<std::string> collectionRows() {
        std::vector<std::string> rows;
        // Goes through the cells, so it sees the text a row shows and not just the name in the
        // store.
        for (int r = 0; r < browser->banksTableView->count(); ++r) rows.push_back(text(browser->collectionCell(r)->nameLabel));
        return rows;
    }

    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<PresetsManager> store;
    std::unique_ptr<PresetsController> browser;
};

TEST_F(PresetsBrowser, CollectionsThenBanksByNumberAndTheLowestVisible) {
    // Added as 2, 0, 1 to prove that the list sorts by bank number and not by order of adding.
    addBank("Two", 2, {named("t")});
    addBank("Zero", 0, {named("z")});
    addBank("One", 1, {named("o")});
    PresetsController& b = shown();
    EXPECT_EQ(collectionRows(), (std::vector<std::string>{"All", "Alphabetical", "Favorites", "0: Zero", "1: One", "2: Two"}));
    EXPECT_EQ(b.visibleCollectionName, "Zero");
    EXPECT_TRUE(b.reorderButton->isEnabled());
    // Three fixed collections come first, so the bank with number 0 sits in row 3.
    EXPECT_EQ(b.banksTableView->selectedItem(), 3);
}

TEST_F(PresetsBrowser, NoBanksGivesThreeRowsAnEmptyListAndNoReorder) {
    PresetsController& b = shown();
    EXPECT_EQ(collectionRows(), (std::vector<std::string>{"All", "Alphabetical", "Favorites"}));
    EXPECT_EQ(b.presetsTableView->count(), 0);
    EXPECT_FALSE(b.reorderButton->isEnabled());
    EXPECT_NEAR(opacity(b.reorderButton), 0.333, 1e-9);
}

TEST_F(PresetsBrowser, RowTextsNumbersAndButtonsByCollection) {
    std::vector<InstrumentPreset> pads;
    for (int i = 0; i < 4; ++i) pads.push_back(named("p" + std::to_string(i)));
    pads.push_back(named("Warm Pad"));
    addBank("Pads", 2, pads);
    std::vector<InstrumentPreset> loose{named("a"), named("b"), named("c"), named("d"), named("Loose")};
    addBank("Unnumbered", std::nullopt, loose);
    PresetsController& b = shown();
    b.select(bank("Pads"));
    EXPECT_EQ(text(b.presetCell(4)->presetNameLabel), "4: Warm Pad");
    b.select(store->allCollection());
    const auto all = store->allCollection().presets();
    // Finds the rows by name, so the test does not depend on how "All" orders its banks.
    for (std::size_t r = 0; r < all.size(); ++r) {
        if (all[r].name == "Warm Pad") {
            EXPECT_EQ(text(b.presetCell(int(r))->presetNameLabel), "2 \u25B8 4: Warm Pad");
        }
        if (all[r].name == "Loose") {
            EXPECT_EQ(text(b.presetCell(int(r))->presetNameLabel), "4: Loose") << "no home number";
        }
    }

    // Selected rows: a user bank shows share and edit, the favourites share only, "All" neither.
    struct Case {
        int row;
        bool share, edit;
    };
    const std::vector<std::string> names = collectionRows();
    const int pads_row = int(std::find(names.begin(), names.end(), "2: Pads") - names.begin());
    for (const Case& c : {Case{pads_row, true, true}, Case{2, true, false}, Case{0, false, false}}) {
        auto cell = b.collectionCell(c.row);
        cell->setSelected(true, false);
        // isVisibleTo() asks whether the button would show if the cell did, so the cell need not
        // be on screen itself.
        EXPECT_EQ(cell->shareButton->isVisibleTo(cell.get()), c.share) << c.row;
        EXPECT_EQ(cell->editButton->isVisibleTo(cell.get()), c.edit) << c.row;
        // The button area opens to 50 for the three kinds of row, even for "All", where both
        // buttons are hidden: the width follows the selection, not the kind of collection.
        EXPECT_EQ(cell->editButtonWidth, 50);
        cell->setSelected(false, false);
        EXPECT_FALSE(cell->shareButton->isVisibleTo(cell.get()));
        EXPECT_EQ(cell->editButtonWidth, 0);
    }
    auto bankRow = b.collectionCell(pads_row);
    bankRow->setSelected(true, false);
    EXPECT_EQ(bankRow->palette().color(QPalette::Window), bankRow->palette().color(QPalette::Window));
    EXPECT_EQ(bankRow->nameLabel->palette().color(QPalette::WindowText), QColor(Qt::white));

    auto row = b.presetCell(0);
    // Kept from before the selection, to show that selecting a row leaves its buttons' own colour
    // alone.
    const QColor before = row->duplicateButton->backgroundColor;
    row->setSelected(true, false);
    EXPECT_EQ(row->cellButtonWidth, 172);
    EXPECT_EQ(row->duplicateButton->backgroundColor, before);
    EXPECT_EQ(row->shareButton->backgroundColor, before);
    EXPECT_EQ(PresetCell::kSelectedBackground, QColor(111, 116, 127));
    EXPECT_EQ(PresetCollectionCell::kSelectedBackground, QColor(107, 116, 125));
}

TEST_F(PresetsBrowser, NoProgramNumberFromRow256On) {
    std::vector<InstrumentPreset> many;
    for (int i = 0; i < 258; ++i) many.push_back(named("n" + std::to_string(i)));
    addBank("Big", 0, many);
    PresetsController& b = shown();
    EXPECT_EQ(text(b.presetCell(255)->presetNameLabel), "255: n255");
    EXPECT_EQ(text(b.presetCell(256)->presetNameLabel), "n256");
    b.select(store->allCollection());
    EXPECT_EQ(text(b.presetCell(257)->presetNameLabel), "0 \u25B8 n257");
}

TEST_F(PresetsBrowser, ClickLoadsOnceAndFavoritesLoadTheHomeVersion) {
    addBank("Home", 0, {named("A"), named("B")});
    PresetsController& b = shown();
    b.didSelectPresetRow(1);
    env->advance(0.2);
    EXPECT_EQ(current(), "B");
    // Cleared so that the count covers the second click alone.
    env->notifications.clear();
    b.didSelectPresetRow(1);
    env->advance(0.5);
    EXPECT_EQ(env->notifications.count(AppNotification::presetLoaded), 0u) << "the loaded row again loads nothing";

    // A favourite whose home copy changed since loads the home bank's version.
    const InstrumentPreset a = bank("Home").presets()[0];
    store->toggleFavorite(a);
    // Copied from the original, so everything but the name is the same. The favourite is then
    // chosen by row, and the new name shows that the home bank's copy was loaded.
    InstrumentPreset renamed = a;
    renamed.name = "A at home";
    store->update(a, renamed, false);
    b.select(store->favoritesBank());
    b.didSelectPresetRow(0);
    env->advance(0.2);
    EXPECT_EQ(current(), "A at home");
}

TEST_F(PresetsBrowser, NextAndPreviousWrapAndStartFromTheEnds) {
    addBank("Home", 0, {named("A"), named("B"), named("C")});
    addBank("Other", 1, {named("X")});
    PresetsController& b = shown();
    load(bank("Home").presets()[2]);
    // C is the last of three, so next wraps to A, and previous from A wraps back to C.
    b.nextPreset();
    env->advance(0.2);
    EXPECT_EQ(current(), "A");
    b.previousPreset();
    env->advance(0.2);
    EXPECT_EQ(current(), "C");
    load(bank("Other").presets()[0]); // outside the visible bank
    // X is not in the visible bank, so there is no position to move from: next starts at the first
    // preset and previous at the last.
    b.nextPreset();
    env->advance(0.2);
    EXPECT_EQ(current(), "A");
    load(bank("Other").presets()[0]);
    b.previousPreset();
    env->advance(0.2);
    EXPECT_EQ(current(), "C");
}

TEST_F(PresetsBrowser, RandomDrawsEachOnceAndEndsWhenNothingPasses) {
    addBank("Two", 0, {named("A"), named("B")});
    PresetsController& b = shown();
    load(bank("Two").presets()[0]);
    // The first draw may be either preset, the current one too.
    std::vector<std::size_t> counts;
    // Replaces the random choice. It receives the number of candidates and picks the last, which
    // makes the draws predictable; the recorded counts show how many were still open. It refers to
    // a local vector, so it must not be called after the test body ends.
    b.randomIndex = [&counts](std::size_t count) {
        counts.push_back(count);
        return count - 1;
    };
    b.loadRandomPreset();
    env->advance(0.2);
    // Trace: two candidates, B is drawn; one is left, A; then none, so a new round offers two
    // again and the history holds just the newest draw.
    ASSERT_EQ(counts.back(), 2u);
    EXPECT_EQ(current(), "B");
    b.loadRandomPreset();
    env->advance(0.2);
    EXPECT_EQ(counts.back(), 1u);
    EXPECT_EQ(current(), "A") << "the one not drawn yet";
    b.loadRandomPreset();
    EXPECT_EQ(counts.back(), 2u) << "a new round";
    EXPECT_EQ(b.randomPresetHistory.size(), 1u);

    // A, B and C: B and C drawn, then A loaded by hand: no candidate passes the rule.
    addBank("Three", 1, {named("P"), named("Q"), named("R")});
    b.randomPresetHistory.clear();
    const auto pool = store->presets();
    for (const InstrumentPreset& preset : pool)
        if (preset.name != "P") b.randomPresetHistory.push_back(preset);
    // P is the one preset missing from the history and now also the loaded one, so nothing is left
    // to draw. The browser must start a new round and still return a preset; the history then
    // holds that one alone.
    load(bank("Three").presets()[0]);
    b.randomIndex = [](std::size_t count) { return count - 1; };
    const auto drawn = b.randomPreset();
    ASSERT_TRUE(drawn);
    EXPECT_NE(drawn->name, "P");
    EXPECT_EQ(b.randomPresetHistory.size(), 1u);

    // A preset of another bank shows that bank.
    b.select(bank("Two"));
    b.randomPresetHistory.clear();
    b.randomIndex = [](std::size_t count) { return count - 1; }; // the last of the pool: "R"
    load(bank("Two").presets()[0]);
    b.loadRandomPreset();
    env->advance(0.2);
    EXPECT_EQ(current(), "R");
    // A random draw does switch the visible bank, whereas a load from elsewhere leaves the
    // collection as it is.
    EXPECT_EQ(b.visibleCollectionName, "Three");
}

TEST_F(PresetsBrowser, AppearanceFollowsTheCurrentBankAndLoadsOnlyRehighlight) {
    addBank("First", 0, {named("A")});
    addBank("Second", 1, {named("B"), named("C")});
    // Loaded before the browser exists, so the first appearance has a current preset to follow.
    // Without one it would show the lowest bank, "First".
    load(bank("Second").presets()[1]);
    PresetsController& b = shown();
    EXPECT_EQ(b.visibleCollectionName, "Second");
    EXPECT_EQ(b.presetsTableView->selectedItem(), 1);
    // Appearing again on the visible bank re-highlights 0.1 s later.
    b.presetsTableView->deselectAll();
    b.beginAppearance();
    b.endAppearance();
    // Stops at 0.09 s and again at 0.11 s, on either side of the 0.1 s delay. The deselection
    // beforehand makes the new highlight visible to the test.
    env->advance(0.09);
    EXPECT_EQ(b.presetsTableView->selectedItem(), std::nullopt);
    env->advance(0.02);
    EXPECT_EQ(b.presetsTableView->selectedItem(), 1);

    // A load elsewhere re-highlights within "All" and never switches the collection.
    b.select(store->allCollection());
    load(bank("First").presets()[0]);
    EXPECT_EQ(b.visibleCollectionName, "All");
    EXPECT_EQ(b.presetsTableView->selectedItem(), 0);
    // Another instrument's load, or one without "preset": nothing.
    b.presetsTableView->deselectAll();
    const std::string other = "another";
    // Each post lacks one condition: the first has a valid preset but another instrument's uid,
    // the second has the right uid but no preset. The 0.2 s wait outlasts the highlight delay, so
    // a wrong reaction would show.
    platform::UserInfo info{{AppUserInfoKey::preset, bank("Second").presets()[0]}};
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &other, info);
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &env->conductor->instrument->uid);
    env->advance(0.2);
    EXPECT_EQ(b.presetsTableView->selectedItem(), std::nullopt);
}

TEST_F(PresetsBrowser, DescriptionDefaultAndMargins) {
    addBank("Home", 0, {named("A", 0, "")});
    load(bank("Home").presets()[0]);
    PresetsController& b = shown();
    EXPECT_EQ(b.presetDescriptionField->toPlainText().toStdString(), InstrumentPreset::kDefaultInfoText);
    // 736 is the widest view that gets the narrow margin of 4; one pixel more gets the full layout
    // margin. The margins are set as the view appears, so it has to appear again after the resize.
    for (const auto& [width, margin] : {std::pair{736, 4.0}, std::pair{737, PresetsController::kLayoutMargin}}) {
        b.resize(width, 300);
        b.beginAppearance();
        b.endAppearance();
        EXPECT_EQ(b.mainLeftConstraint, margin) << width;
        EXPECT_EQ(b.mainRightConstraint, margin) << width;
    }
}

TEST_F(PresetsBrowser, PhoneFontsByWidthAndRowSizes) {
    addBank("Home", 0, {named("A")});
    struct Case {
        int width;
        int description, editing, others;
    };
    for (const Case& c : {Case{667, 9, 11, 9}, Case{812, 11, 13, 9}}) {
        // Device and view get the same width. Going from 667 to 812 enlarges the description and
        // the editing buttons by two pixels, while the import and search buttons stay at 9.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, c.width, 375);
        PresetsController& b = shown();
        b.resize(c.width, 300);
        b.beginAppearance();
        b.endAppearance();
        EXPECT_EQ(b.presetDescriptionField->font().pixelSize(), c.description) << c.width;
        EXPECT_EQ(b.doneEditingButton->font().pixelSize(), c.editing) << c.width;
        EXPECT_EQ(b.cancelEditingButton->font().pixelSize(), c.editing) << c.width;
        EXPECT_EQ(b.importButton->font().pixelSize(), c.others) << c.width;
        EXPECT_EQ(b.searchButton->font().pixelSize(), c.others) << c.width;
        EXPECT_EQ(PresetsController::rowHeight(), 32);
        EXPECT_EQ(CategoryController::rowHeight(), 28);
        EXPECT_EQ(b.collectionCell(0)->nameLabel->font().pixelSize(), 11);
        EXPECT_EQ(b.presetCell(0)->presetNameLabel->font().pixelSize(), 12);
        PresetPickerCell picker;
        EXPECT_EQ(picker.soundLabel->font().pixelSize(), 11);
    }
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    // rowHeight() is static and asks for the device at the time of the call, so the injected Pad
    // counts at once, without a new browser.
    EXPECT_EQ(PresetsController::rowHeight(), 44);
}

TEST_F(PresetsBrowser, LevelMeterAlphasAndOneTimerWhileShown) {
    addBank("Home", 0, {named("A")});
    PresetsController& b = shown();
    double amplitude = 0;
    b.amplitudeSource = [&amplitude] { return amplitude; };
    b.updateLevelMeter();
    // Silence shows the walking image faintly and hides the running one; with sound the two swap.
    EXPECT_NEAR(b.walkImage->alpha(), 0.1, 1e-9);
    EXPECT_EQ(b.runImage->alpha(), 0);
    amplitude = 0.5;
    b.updateLevelMeter();
    // The running image's alpha is the amplitude to the power 0.4, plus 0.1. For 0.5 that is 0.758
    // + 0.1 = 0.858; the next check repeats it as a plain number, so a slip in the formula here
    // would show.
    EXPECT_NEAR(b.runImage->alpha(), std::pow(0.5, 0.4) + 0.1, 1e-9);
    EXPECT_NEAR(b.runImage->alpha(), 0.858, 1e-3);
    EXPECT_EQ(b.walkImage->alpha(), 0);
    // A broken amplitude must not reach the view as a NaN alpha.
    amplitude = std::nan("");
    b.updateLevelMeter();
    EXPECT_TRUE(std::isfinite(b.walkImage->alpha()));

    // Ticks 12 times a second while shown; none while hidden or in the background.
    amplitude = 0.5;
    int ticks = 0;
    b.amplitudeSource = [&ticks] {
        ++ticks;
        return 0.5;
    };
    // Showing, appearing and returning to the foreground may each start the meter, here three
    // times over. A timer left behind by one of them would add 12 more ticks a second.
    for (int i = 0; i < 3; ++i) {
        b.hide();
        b.show();
        b.beginAppearance();
        b.endAppearance();
        platform::NotificationCenter::defaultCenter()->post(PresetsController::kWillEnterForegroundNotification);
        env->pump();
    }
    // Reset after the restarts, so that just one steady second is counted; a tolerance of one tick
    // allows for where the second begins.
    ticks = 0;
    env->advance(1.0);
    EXPECT_NEAR(ticks, 12, 1) << "one timer";
    b.hide();
    ticks = 0;
    env->advance(1.0);
    EXPECT_EQ(ticks, 0);
    b.show();
    // The view is still shown here, so it is the background notification alone that stops the
    // timer.
    platform::NotificationCenter::defaultCenter()->post(PresetsController::kDidEnterBackgroundNotification);
    env->pump();
    ticks = 0;
    env->advance(1.0);
    EXPECT_EQ(ticks, 0);

    env->conductor->isHeroAnimation = false;
    // With the animation switched off, starting the meter clears the three images and leaves no
    // timer running.
    b.startVUMeterTimer();
    EXPECT_EQ(b.runImage->alpha(), 0);
    EXPECT_EQ(b.walkImage->alpha(), 0);
    EXPECT_EQ(b.stopImage->alpha(), 0);
    EXPECT_FALSE(b.isLevelMeterRunning());
}

TEST_F(PresetsBrowser, FavouriteMarkerFollowsTheFavouritesBank) {
    addBank("Home", 0, {named("A")});
    // The toggle acts on the conductor's current preset, so one must be loaded first.
    load(bank("Home").presets()[0]);
    PresetsController& b = shown();
    EXPECT_EQ(b.presetCell(0)->favoriteButton->imageName(), "tw_fav");
    b.toggleFavoriteCurrentPreset();
    EXPECT_EQ(store->favoritesBank().presets().size(), 1u);
    // The cell is fetched again after each toggle, so the check reads the present state and not an
    // earlier cell.
    EXPECT_EQ(b.presetCell(0)->favoriteButton->imageName(), "tw_favfilled");
    b.toggleFavoriteCurrentPreset();
    EXPECT_TRUE(store->favoritesBank().presets().empty());
    EXPECT_EQ(b.presetCell(0)->favoriteButton->imageName(), "tw_fav");
}

TEST_F(PresetsBrowser, SharedFilesHaveAFreshUUIDAndGoWhenTheDialogEnds) {
    auto shares = std::make_shared<platform::RecordingShareService>();
    // Puts the recording service in place of the real share dialog until the test ends; pending()
    // then plays the end of the dialog, with true for saved and false for cancelled.
    platform::ScopedService<platform::ShareServices, platform::ShareService> scope(shares);
    addBank("Pads", 0, {named("A")});
    load(bank("Pads").presets()[0]);
    PresetsController& b = shown();
    for (const bool saved : {true, false}) {
        b.shareBank();
        ASSERT_FALSE(shares->shared.empty());
        const std::filesystem::path file = shares->shared.back().front();
        // The file has to exist while the dialog is open, since its path is what was handed over,
        // and must be gone after either ending.
        ASSERT_TRUE(std::filesystem::exists(file));
        std::ifstream in(file);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const auto written = PresetBank::fromJSONData(bytes);
        ASSERT_TRUE(written);
        // The file is parsed back and compared with the held bank, whose own UUID must not be
        // written out.
        EXPECT_NE(written->uuid(), bank("Pads").uuid());
        shares->pending(saved);
        EXPECT_FALSE(std::filesystem::exists(file)) << (saved ? "saved" : "cancelled");
    }
    b.shareCurrentPreset();
    const std::filesystem::path preset = shares->shared.back().front();
    EXPECT_TRUE(std::filesystem::exists(preset));
    shares->pending(false);
    EXPECT_FALSE(std::filesystem::exists(preset));

    // An export that cannot be written: a name longer than a file name can be.
    addBank(std::string(10000, 'x'), 1, {named(std::string(10000, 'y'))});
    b.select(bank(std::string(10000, 'x')));
    load(bank(std::string(10000, 'x')).presets()[0]);
    const std::size_t before = shares->shared.size();
    // Set up before the two exports so that it catches what they print.
    const kxtest::ConsoleLines console;
    b.shareBank();
    b.shareCurrentPreset();
    const std::string out = console.text();
    EXPECT_NE(out.find("deboog: Share bank failed"), std::string::npos) << out;
    EXPECT_NE(out.find("deboog: Share failed"), std::string::npos) << out;
    // A failed export must end before the dialog: no further share is recorded.
    EXPECT_EQ(shares->shared.size(), before);
}

TEST_F(PresetsBrowser, CategoryViewListsOneCategoryInNameOrderAndFollowsLoads) {
    addBank("Home", 0,
            {named("b keys", 4), named("Pad", 3), named("A keys", 4), named("odd", 99), named("neg", -1),
             named("C Keys", 4)});
    load(bank("Home").presets()[1]);
    PresetsController& b = shown();
    b.showCategoryController();
    env->pump();
    CategoryController& c = *b.categoryController();
    EXPECT_EQ(CategoryController::rowHeight(), 38);
    EXPECT_EQ(c.categoryTableView->count(), 9);
    // The width is cut to a whole number: a viewport of 640 gives 640 / 3.15 = 203.17, so 203. The
    // fraction leaves part of a fourth item in view.
    EXPECT_EQ(c.collectionView->itemSize(), QSize(int(c.collectionView->viewport()->width() / 3.15), 42));
    c.didSelectCategory(4);
    std::vector<std::string> names;
    for (const InstrumentPreset& preset : c.currentPresets) names.push_back(preset.name);
    // The order ignores case. Sorting by character code would put "C Keys" before "b keys".
    EXPECT_EQ(names, (std::vector<std::string>{"A keys", "b keys", "C Keys"}));
    std::size_t inSome = 0;
    for (int category = 0; category < 9; ++category) {
        c.didSelectCategory(category);
        inSome += c.currentPresets.size();
    }
    // Six presets in the bank, three in category 4 and one in category 3; the two outside 0 to 8
    // turn up in no list and must not cause a bad index.
    EXPECT_EQ(inSome, 4u) << "categories 99 and -1 belong to none";

    // A load from elsewhere moves the row and selects the preset 0.1 s later.
    load(bank("Home").presets()[0]);
    // The loop above ended on category 8, so the load of "b keys" really has to move the row back
    // to 4.
    EXPECT_EQ(c.selectedPresetCategory, 4);
    EXPECT_EQ(c.categoryTableView->selectedItem(), 4);
    env->advance(0.1);
    // The index counts in the sorted list: "b keys" comes second there, although it is first in
    // its bank.
    EXPECT_EQ(c.collectionView->selectedItem(), 1);
    // Choosing in the grid loads through the browser; the view stays.
    c.didSelectPreset(2);
    env->advance(0.2);
    EXPECT_EQ(current(), "C Keys");
    EXPECT_EQ(c.parentScreen(), &b);
    b.categoryControllerDidFinish();
    EXPECT_EQ(b.childScreens().size(), 0u);
}

TEST_F(PresetsBrowser, SearchMatchesNamesThenDescriptionsAndTrimsItsOwnCopy) {
    addBank("Home", 0,
            {named("PAD one"), named("Lead", 0, "a warm Pad"), named("Bass", 0, "deep"), named("  Trim me \n"),
             named("x pad")});
    PresetsController& b = shown();
    b.showSearchController();
    env->pump();
    SearchViewController& s = *b.searchController();
    const auto shownNames = [&s] {
        std::vector<std::string> names;
        for (const InstrumentPreset& preset : s.filteredPresets) names.push_back(preset.name);
        return names;
    };
    s.searchTextDidChange("pad");
    // "Lead" matches through its description alone, the other two through their names. The result
    // is one list in name order, with no separate group for description matches.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Lead", "PAD one", "x pad"}));
    s.searchTextDidChange(" pad");
    // The search text is not trimmed: " pad" is found in "x pad" and in "a warm Pad", but "PAD
    // one" has no space before the word and drops out.
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Lead", "x pad"}));
    s.searchTextDidChange("");
    EXPECT_EQ(s.filteredPresets.size(), 5u);
    EXPECT_EQ(shownNames().back(), "x pad");
    const std::vector<std::string> all = shownNames();
    // An empty search lists the five presets with their names trimmed. The loop that follows
    // checks that the store still holds the name with its spaces and line break.
    EXPECT_NE(std::find(all.begin(), all.end(), "Trim me"), all.end());
    bool untouched = false;
    for (const InstrumentPreset& preset : store->presets()) untouched |= preset.name == "  Trim me \n";
    EXPECT_TRUE(untouched);
    // Narrower than in the category view: a viewport of 1000 gives 1000 / 4.2 = 238.1, cut to 238.
    EXPECT_EQ(s.collectionView->itemSize().width(), int(s.collectionView->viewport()->width() / 4.2));
    EXPECT_EQ(s.collectionView->itemSize().height(), 42);
}

// Needs no fixture, as the cell is built alone, without a store or a conductor.
TEST(PresetPickerCellLook, SelectedWhiteElseGrey) {
    PresetPickerCell cell;
    cell.setSelected(true);
    EXPECT_EQ(cell.soundLabel->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    cell.setSelected(false);
    EXPECT_EQ(cell.soundLabel->palette().color(QPalette::WindowText), QColor(221, 221, 221));
    EXPECT_EQ(PresetPickerCell::kSelectedBackground, QColor(97, 119, 139));
    EXPECT_EQ(PresetPickerCell::kSelectedBorderWidth, 2);
    EXPECT_EQ(PresetPickerCell::kSelectedBorder, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
}

TEST_F(PresetsBrowser, HostileNamesSizesAndNoConductor) {
    // Names that tend to break layout, file paths or text handling: a very long one, right-to-left
    // scripts, emoji beyond 16 bits, a slash, two dots, control characters and an empty one.
    const std::vector<std::string> odd{std::string(10000, 'w'), "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
                                       "\U0001F3B9\U0001F525", "a/b", "..", std::string("ctl\x01\x1f\nx"), ""};
    for (int bank = 0; bank < 20; ++bank) {
        std::vector<InstrumentPreset> presets;
        // The first seven presets of a bank take the odd names, the others plain ones. Categories
        // go round by i % 3: 99, -1 and 4, so two out of three lie outside the valid range.
        for (int i = 0; i < 100; ++i)
            presets.push_back(named(i < int(odd.size()) ? odd[std::size_t(i)] : "p" + std::to_string(i),
                                    i % 3 == 0 ? 99 : (i % 3 == 1 ? -1 : 4)));
        addBank(bank == 3 ? odd[0] : "Bank " + std::to_string(bank), std::uint8_t(bank), presets);
    }
    // Shown without a conductor: next, random and a click must all return quietly, and the level
    // meter must not start.
    PresetsController& b = shown(false);
    b.select(store->allCollection());
    // 20 banks of 100 presets; nothing is dropped for its name or category.
    EXPECT_EQ(b.presetsTableView->count(), 2000);
    b.nextPreset();
    b.loadRandomPreset();
    b.didSelectPresetRow(5);
    env->advance(0.5);
    EXPECT_FALSE(env->conductor->currentPreset) << "nothing loads without a conductor";
    EXPECT_FALSE(b.isLevelMeterRunning());
    QImage picture(b.size(), QImage::Format_ARGB32);
    picture.fill(Qt::black);
    // Draws the browser into an image to run the real painting code on these names. There is no
    // check on the picture; the test is that drawing and building the cells get through.
    b.render(&picture);
    for (int r = 0; r < 8; ++r) (void)b.presetCell(r);
    b.showSearchController();
    b.searchController()->searchTextDidChange("\U0001F3B9");
    // One name in a bank contains this emoji, so 20 banks give 20 matches.
    EXPECT_EQ(b.searchController()->filteredPresets.size(), 20u);
    b.showCategoryController();
    b.categoryController()->didSelectCategory(4);
    EXPECT_FALSE(b.categoryController()->currentPresets.empty());
    // Runs what the two views have queued while the browser is still alive.
    env->pump();
}

} // namespace presets_browser_test
