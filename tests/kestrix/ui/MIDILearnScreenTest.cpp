// The MIDI learn screen over a real conductor: the table (empty row, mapped rows, colours), the
// number field and its alerts, adding and clearing with what each writes, new maps and their names,
// selecting a row, the phone fonts; the load and save pop-ups with hostile names and a large map;
// and the destination chooser's list, search and re-selection.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDIDestinationController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnShared.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MapPopUps.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/MIDILearnTestSupport.hpp"

namespace midi_learn_screen_test {

using P = BaseParameter;
using Numbers = std::vector<std::uint8_t>;
using kxtest::midilearn::containerMapFile;
using kxtest::midilearn::readFile;

/// The root's part: reset empties every parameter.
class RecordingRoot : public MIDILearnControllerDelegate {
public:
    // Keeps a reference, so the conductor has to outlive any reset made through this delegate.
    explicit RecordingRoot(Conductor& conductor) : conductor_(conductor) {}
    void hideMIDILearnPanel() override { ++hides; }
    void startMIDILearnFromUI(bool fromAboutPage) override { starts.push_back(fromAboutPage); }
    // Counts the call and also does the work on the real conductor, so that tests see emptied
    // parameters as well as the request.
    void resetMIDIMappings() override {
        ++resets;
        MIDIMap::resetMIDIMappings(conductor_);
    }
    int hides = 0;
    int resets = 0;
    std::vector<bool> starts;

private:
    Conductor& conductor_;
};

// Puts a learn screen on a real conductor, with a recording delegate in place of the root and a
// recording presenter in place of alert windows. A test usually prepares parameters or saved maps
// first, calls shown(), acts on the screen's widgets and methods, pumps, and then reads the
// parameters, the map files and the recorded alerts. The map pop-up and chooser fixtures below
// build on it.
class MIDILearnScreen : public ::testing::Test {
protected:
    // The order matters. The host takes its child screen with it, then the deferred deletions run
    // while the conductor still exists, and the environment goes after that. Clearing the injected
    // device keeps the phone size of one test from reaching the next.
    void TearDown() override {
        delete host;
        host = nullptr;
        kxtest::midilearn::deleteDeferred();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    Conductor& conductor() { return *env->conductor; }
    // Dereferences the published control without a check, so it is meant for parameters that have
    // one.
    InstrumentParameter& parameter(BaseParameter p) { return *conductor().publishedControl(p); }
    std::string identifierOf(BaseParameter p) { return parameter(p).identifier(); }
    // A snapshot: the numbers are those the parameter holds at the time of the call, and later
    // changes do not reach the record.
    MIDICCDefinition definitionOf(BaseParameter p) {
        return {identifierOf(p), parameter(p).midiControllers(), std::string(p.displayName())};
    }

    /// The screen shown at `size` inside a host window.
    MIDILearnController& shown(QSize size = QSize(1024, 300)) {
        host = new QWidget;
        host->resize(size);
        screen = new MIDILearnController;
        screen->conductor = env->conductor;
        screen->delegate = &root;
        screen->setParent(host);
        screen->setGeometry(QRect(QPoint(0, 0), size));
        screen->loadViewIfNeeded();
        screen->beginAppearance();
        screen->endAppearance();
        env->pump();
        return *screen;
    }
    int rows() const { return screen->midiMapsTableView->rowCount(); }
    // Gives null for a row that is no mapping row, such as the placeholder of an empty table.
    MIDILearnCell* cell(int row) const { return dynamic_cast<MIDILearnCell*>(screen->midiMapsTableView->row(row)); }
    // Sets the text directly and so goes round the filter on key presses. That is how texts such
    // as "-5" or "300" get as far as the validation.
    void typeNumber(const QString& text) {
        screen->ccNumberTextField->setText(text);
    }
    // Calls what the chooser calls on a pick, without opening the chooser.
    void pickDestination(BaseParameter p) { screen->didSelectDestination(definitionOf(p)); }
    const std::vector<platform::Alert>& alertList() const { return alerts->alerts(); }

    // Members are built in the order written: the environment has to come before root, which
    // dereferences its conductor, and the alert recorder before the scope that installs it.
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    RecordingRoot root{*env->conductor};
    // Owned by the fixture and deleted in TearDown; the screen below belongs to it.
    QWidget* host = nullptr;
    MIDILearnController* screen = nullptr;
};

TEST_F(MIDILearnScreen, EmptyTableShowsOneTallNoDataRow) {
    shown();
    // The placeholder counts as a row, so an empty map gives 1 and not 0.
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(screen->midiMapsTableView->row(0)->objectName().toStdString(), "NoDataCell");
    EXPECT_EQ(screen->midiMapsTableView->rowHeight(0), 140);
    EXPECT_EQ(screen->mapPresetLabel->text().toStdString(), "YOUR MIDI MAP");
}

TEST_F(MIDILearnScreen, MappedRowsShowTheirNumbersOnAlternatingBackgrounds) {
    // The numbers are set before the screen is shown, so the table finds them on its first fill.
    parameter(P::cutoff).setMidiControllers({7, 10});
    parameter(P::resonance).setMidiControllers({3});
    parameter(P::delayMix).setMidiControllers({11});
    shown();
    ASSERT_EQ(rows(), 3);
    // Sorted by display name exactly; each row 44 high.
    std::vector<std::string> names;
    // The expected order is worked out from the display names themselves, with a plain comparison
    // of the strings that tells upper from lower case.
    for (const P p : {P::cutoff, P::resonance, P::delayMix}) names.emplace_back(p.displayName());
    std::sort(names.begin(), names.end());
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(screen->midiMapsTableView->rowHeight(row), 44);
        EXPECT_EQ(cell(row)->paramLabel->text().toStdString(), names[std::size_t(row)]);
        const QColor background = cell(row)->contentBackground;
        EXPECT_NEAR(background.redF(), 17 / 255.0, 1e-6);
        // Rows 0 and 2 are half opaque, row 1 about 0.3. One step of a 16-bit channel is about
        // 0.000015, well within the tolerance; rounding to 8 bits, 77/255 = 0.302, would fall
        // outside it.
        EXPECT_NEAR(background.alphaF(), row % 2 == 0 ? 0.5 : 0.29997, 1e-4); // 16-bit channels
    }
    // The row is looked up because it depends on how the three names sort. The search cannot fail,
    // as the name was put in above.
    const auto cutoffRow = std::find(names.begin(), names.end(), std::string(P(P::cutoff).displayName())) - names.begin();
    EXPECT_EQ(cell(int(cutoffRow))->ccLabel->text().toStdString(), "CC [7, 10]");
}

TEST_F(MIDILearnScreen, NumberFieldTakesDigitsOnlyAndValidatesRange) {
    shown();
    // Key presses are filtered one by one: the letters and both signs are dropped and "12"
    // remains.
    QTest::keyClicks(screen->ccNumberTextField, "a1-b+2x");
    EXPECT_EQ(screen->ccNumberTextField->text().toStdString(), "12");
    struct Case {
        QString text;
        std::optional<std::uint8_t> accepted;
    };
    // The texts go in whole, past the key filter, so the reading itself decides. A sign is allowed
    // if the result is in range, so "+5" gives 5 and "-0" gives 0. Refused are 128 and 300 as too
    // large, -5 as negative, an empty text, a leading space, a digit outside ASCII and a number
    // too long for 32 bits.
    const std::vector<Case> cases{{"127", 127}, {"0", 0},       {"-0", 0},        {"+5", 5},
                                  {"128", {}},  {"300", {}},    {"", {}},         {QString::fromUtf8("٥"), {}},
                                  {"-5", {}},   {" 5", {}},     {"99999999999", {}}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text.toStdString());
        // None of the accepted values is 42, so a 42 afterwards means the text was refused and any
        // other number means it was taken.
        screen->currentMIDICC = 42;
        // The recorder keeps the alerts of earlier cases, so each case compares with the count it
        // started from.
        const std::size_t before = alertList().size();
        typeNumber(each.text);
        screen->validateCCEntry();
        if (each.accepted) {
            EXPECT_EQ(screen->currentMIDICC, each.accepted);
            EXPECT_EQ(alertList().size(), before);
        } else {
            EXPECT_EQ(screen->currentMIDICC, 42); // the earlier number is kept
            // A refusal empties the field but leaves the stored number alone.
            EXPECT_TRUE(screen->ccNumberTextField->text().isEmpty());
            ASSERT_EQ(alertList().size(), before + 1);
            EXPECT_EQ(alertList().back().title, "Must be a MIDI CC #");
            EXPECT_EQ(alertList().back().message, "Please enter a number between 0 and 127.");
            ASSERT_EQ(alertList().back().actions.size(), 1u);
            EXPECT_EQ(alertList().back().actions[0].title, "OK");
        }
    }
    // An Arabic-Indic digit is a digit: it enters the field, and the C-locale reading refuses it.
    screen->ccNumberTextField->clear();
    // Built by hand because the character has no key code of its own here and travels in the
    // event's text. sendEvent delivers at once and does not take ownership, so the event can live
    // on the stack.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("٥"));
    QCoreApplication::sendEvent(screen->ccNumberTextField, &typed);
    EXPECT_EQ(screen->ccNumberTextField->text(), QString::fromUtf8("٥"));
}

TEST_F(MIDILearnScreen, AddingWithoutDestinationOrNumberAsksForThem) {
    shown();
    // A valid number with no destination: the missing destination is what the alert asks for.
    typeNumber("12");
    screen->addParamMappingTapped();
    ASSERT_FALSE(alertList().empty());
    EXPECT_EQ(alertList().back().title, "Oops!");
    EXPECT_EQ(alertList().back().message, "Please select a paramter destination first");

    const std::size_t before = alertList().size();
    // A refused text keeps the earlier number, so one left from the first attempt would satisfy
    // the check for a number. It is emptied to reach the second message.
    screen->currentMIDICC.reset();
    pickDestination(P::cutoff);
    typeNumber("");
    screen->addParamMappingTapped();
    // Two alerts for one tap: the empty text first fails the range check, then the add finds that
    // there is still no number.
    ASSERT_EQ(alertList().size(), before + 2);
    EXPECT_EQ(alertList()[before].title, "Must be a MIDI CC #");
    EXPECT_EQ(alertList()[before + 1].title, "Oops!");
    EXPECT_EQ(alertList()[before + 1].message, "Please enter a MIDI CC Number first");
    EXPECT_TRUE(parameter(P::cutoff).midiControllers().empty());
}

TEST_F(MIDILearnScreen, AddAndClearOneWriteTheMapClearAllDoesNot) {
    // Resonance already holds the number that cutoff is about to get, which shows that two
    // parameters may share a controller.
    parameter(P::resonance).setMidiControllers({21});
    parameter(P::cutoff).setMidiControllers({1, 2});
    shown();
    const std::string name = screen->currentMapPresetName;
    pickDestination(P::cutoff);
    typeNumber("21");
    screen->addParamMappingTapped();
    env->pump();
    // Both keep 21; the other numbers of cutoff are gone.
    EXPECT_EQ(parameter(P::cutoff).midiControllers(), Numbers{21});
    EXPECT_EQ(parameter(P::resonance).midiControllers(), Numbers{21});
    const auto written = MIDIMap::loadMIDIMap(name);
    ASSERT_TRUE(written.has_value());
    // The file is compared with a map built afresh from the parameters, so what was written
    // matches the conductor's state after the add.
    EXPECT_EQ(*written, MIDIMap::midiMapFromParameters(conductor()));
    EXPECT_EQ(rows(), 2);

    // Clearing one row through its trash button writes the file again.
    const int resonanceRow = cell(0)->paramIdentifier == identifierOf(P::resonance) ? 0 : 1;
    cell(resonanceRow)->clearButton->click();
    env->pump();
    EXPECT_TRUE(parameter(P::resonance).midiControllers().empty());
    // Cutoff's record is left, which shows that the click wrote the file again and did not just
    // change the table.
    ASSERT_EQ(MIDIMap::loadMIDIMap(name)->size(), 1u);
    EXPECT_EQ(rows(), 1);

    // Clear all: the parameters are emptied, the file keeps the old mapping.
    const std::string before = readFile(containerMapFile(name));
    screen->clearAllTapped();
    env->pump();
    // Clear all asks the delegate to do the reset, and asks once.
    EXPECT_EQ(root.resets, 1);
    EXPECT_TRUE(parameter(P::cutoff).midiControllers().empty());
    EXPECT_EQ(readFile(containerMapFile(name)), before);
    EXPECT_EQ(screen->midiMapsTableView->row(0)->objectName().toStdString(), "NoDataCell");
}

TEST_F(MIDILearnScreen, NewMapTakesAFreeNameAndWritesNothingUntilTheFirstAdd) {
    // Both flags are raised first, so that finding them false later shows that the new map cleared
    // them.
    conductor().isNORD_A1MIDIMap = true;
    conductor().isNORDLEAD2 = true;
    parameter(P::cutoff).setMidiControllers({4});
    shown();
    screen->newPresetTapped();
    env->pump();
    // No file has this name yet, so it is free and is taken without a number.
    EXPECT_EQ(screen->currentMapPresetName, "YOUR MIDI MAP");
    EXPECT_EQ(platform::Defaults::standard().stringForKey("chosenMIDMapFilename"), "YOUR MIDI MAP");
    EXPECT_FALSE(conductor().isNORD_A1MIDIMap.load());
    EXPECT_FALSE(conductor().isNORDLEAD2.load());
    EXPECT_TRUE(parameter(P::cutoff).midiControllers().empty());
    EXPECT_FALSE(std::filesystem::exists(containerMapFile("YOUR MIDI MAP")));

    // Puts an empty map on disk under the plain name. The name is now in use, and the next new map
    // has to move on to "YOUR MIDI MAP 1".
    ASSERT_TRUE(MIDIMap::saveMIDIMap({}, "YOUR MIDI MAP"));
    screen->newPresetTapped();
    env->pump();
    EXPECT_EQ(screen->currentMapPresetName, "YOUR MIDI MAP 1");
    // The new name has to reach the conductor as well as the screen and its label.
    EXPECT_EQ(conductor().midiMapName, "YOUR MIDI MAP 1");
    EXPECT_EQ(screen->mapPresetLabel->text().toStdString(), "YOUR MIDI MAP 1");
    EXPECT_FALSE(std::filesystem::exists(containerMapFile("YOUR MIDI MAP 1")));
    pickDestination(P::resonance);
    typeNumber("9");
    screen->addParamMappingTapped();
    // There is no pump before this check, so the add has to write the file before it returns.
    EXPECT_TRUE(std::filesystem::exists(containerMapFile("YOUR MIDI MAP 1")));
}

TEST_F(MIDILearnScreen, SelectingARowFillsDestinationAndNumberForARemap) {
    parameter(P::cutoff).setMidiControllers({7, 10});
    shown();
    // The table's own selection is set first, then the screen is told of the chosen row.
    screen->midiMapsTableView->selectRow(0);
    screen->selectMapping(0);
    env->pump();
    ASSERT_TRUE(screen->currentMIDIParam.has_value());
    EXPECT_EQ(screen->currentMIDIParam->identifier, identifierOf(P::cutoff));
    // With [7, 10] on the parameter, the first number is the one offered for editing.
    EXPECT_EQ(screen->currentMIDICC, 7);
    EXPECT_EQ(screen->paramSelectButton->text().toStdString(), std::string(P(P::cutoff).displayName()));
    EXPECT_EQ(screen->ccNumberTextField->text().toStdString(), "7");
    typeNumber("30");
    screen->addParamMappingTapped();
    // The add replaces the whole list: [7, 10] becomes [30], not [30, 10].
    EXPECT_EQ(parameter(P::cutoff).midiControllers(), Numbers{30});
}

TEST_F(MIDILearnScreen, PhoneAtMost812WideGetsSmallerLabelsAndLargerTitles) {
    // The two widths lie on either side of the limit: 812 still gets the phone sizes, 813 does
    // not.
    for (const int width : {812, 813}) {
        SCOPED_TRACE(width);
        // The device is injected before the screen is shown, because the fonts are set when it
        // appears.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, width, 375);
        shown(QSize(width, 300));
        std::vector<QLabel*> labels;
        collectLabels(screen, labels);
        std::vector<TitleLabel*> titles;
        collectTitleLabels(screen, titles);
        // Keeps the test from passing without having checked a single title.
        ASSERT_FALSE(titles.empty());
        for (QLabel* label : labels) {
            if (screen->midiMapsTableView->isAncestorOf(label)) continue; // rows made after the appearance
            // The list of labels can hold title labels too, so each one is sorted by its real
            // type: 14 pixels for a title, 10 for the rest.
            const bool title = dynamic_cast<TitleLabel*>(label) != nullptr;
            if (width == 812) {
                EXPECT_EQ(label->font().pixelSize(), title ? 14 : 10) << label->text().toStdString();
            } else {
                // Above the limit the test does not fix a size; it just rules out the small phone
                // size.
                EXPECT_NE(label->font().pixelSize(), 10) << label->text().toStdString();
            }
        }
        // The next round calls shown() again and would overwrite the pointer. After the last
        // round, the null makes the delete in TearDown harmless.
        delete host;
        host = nullptr;
    }
}

// ---- The map pop-ups ----

class MIDILearnMapPopUps : public MIDILearnScreen {
protected:
    // Shows a new screen, opens the pop-up through its segue and returns it as its real type.
    // Saved maps have to be on disk before the call if the pop-up is to list them. As the call
    // builds a whole screen, the tests use it once and reopen pop-ups with performSegue. The check
    // is an EXPECT because ASSERT needs a function that returns void.
    template <class PopUp>
    PopUp& presented(const char* segue) {
        shown();
        screen->performSegue(segue);
        env->pump();
        auto* popUp = dynamic_cast<PopUp*>(screen->presentedScreen());
        EXPECT_NE(popUp, nullptr);
        return *popUp;
    }
    bool isOpen() const { return screen->presentedScreen() != nullptr; }
};

TEST_F(MIDILearnMapPopUps, LoadListsNamesSortedUpperCasedWithDeleteButtons) {
    // The same names in two different orders: "Alpha" and "alpha" count as equal when sorting and
    // keep the order they came in, so the results differ.
    EXPECT_EQ(LoadMapPopUp::sortedMapNames({"beta", "Alpha", "alpha"}), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_EQ(LoadMapPopUp::sortedMapNames({"beta", "alpha", "Alpha"}), (std::vector<std::string>{"alpha", "Alpha", "beta"}));
    for (const char* name : {"beta", "Alpha", "alpha"}) ASSERT_TRUE(MIDIMap::saveMIDIMap({}, name));
    auto& load = presented<LoadMapPopUp>(MIDILearnController::loadMapSegue);
    ASSERT_EQ(load.cells().size(), 3u);
    // The list keeps the names as saved; upper case is applied to the row's label and not to the
    // name used for loading and deleting.
    EXPECT_EQ(load.availableMaps.back(), "beta");
    for (MapCell* row : load.cells()) {
        EXPECT_EQ(row->objectName().toStdString(), "MapCell");
        EXPECT_EQ(row->textLabel->text(), row->textLabel->text().toUpper());
        EXPECT_EQ(row->textLabel->font().pixelSize(), 13);
        // The button fills the row's full height over the last 40 pixels: in a row 300 wide it
        // starts at x = 260.
        EXPECT_EQ(row->deleteButton->geometry(), QRect(row->width() - 40, 0, 40, row->height()));
    }
    EXPECT_EQ(load.cells()[0]->textLabel->text().toStdString(), "ALPHA");
    EXPECT_EQ(load.cells()[2]->textLabel->text().toStdString(), "BETA");
    EXPECT_EQ(MapCell::kText, QColor(238, 238, 238));
    EXPECT_EQ(MapCell::kBackground, QColor(24, 24, 24));

    // Deleting asks nothing: the container file goes, the Documents copy stays.
    load.cells()[2]->deleteButton->click();
    env->pump();
    EXPECT_EQ(load.availableMaps, (std::vector<std::string>{"Alpha", "alpha"}));
    EXPECT_EQ(load.cells().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(containerMapFile("beta")));
    // Saving had written the map to two places, and deleting removes one of them.
    EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / *MIDIMap::fileName("beta")));
}

TEST_F(MIDILearnMapPopUps, LoadNeedsAChoiceStaysOpenOnAVanishedFileAndReloadsTheCurrentMapByDefault) {
    ASSERT_TRUE(MIDIMap::saveMIDIMap({definitionOf(P::cutoff)}, "YOUR MIDI MAP"));
    ASSERT_TRUE(MIDIMap::saveMIDIMap({}, "gone"));
    auto& load = presented<LoadMapPopUp>(MIDILearnController::loadMapSegue);
    // The pop-up opens with the current map already chosen, so the choice has to be emptied below
    // to reach the message about a missing one.
    EXPECT_EQ(load.selectedMapName, "YOUR MIDI MAP");
    load.selectedMapName.reset();
    const kxtest::ConsoleLines captured;
    load.loadButtonTapped();
    EXPECT_EQ(captured.text(), "Please select a map to load.\n");
    EXPECT_TRUE(isOpen());

    // Removed after the pop-up has read its list, so the name can still be chosen although its
    // file is gone.
    std::filesystem::remove(containerMapFile("gone"));
    // The row is found by name, so the test does not depend on where "gone" is sorted.
    load.didSelectRow(int(std::find(load.availableMaps.begin(), load.availableMaps.end(), "gone") - load.availableMaps.begin()));
    load.loadButtonTapped();
    EXPECT_TRUE(isOpen());

    // The default choice, the current map: its numbers come back.
    parameter(P::cutoff).setMidiControllers({});
    // The record is made after the parameter was emptied and gets 74 by hand. The 74 is now in the
    // file and not in the parameter, so finding it there later means it was loaded.
    MIDICCDefinition mapped = definitionOf(P::cutoff);
    mapped.ccs = {74};
    ASSERT_TRUE(MIDIMap::saveMIDIMap({mapped}, "YOUR MIDI MAP"));
    // Puts the default choice back, since the test has chosen another row in between.
    load.selectedMapName = "YOUR MIDI MAP";
    load.loadButtonTapped();
    env->pump();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(parameter(P::cutoff).midiControllers(), Numbers{74});
    // One reset for three taps on load: the attempts without a choice and with the vanished file
    // did not touch the parameters.
    EXPECT_EQ(root.resets, 1);
    EXPECT_EQ(platform::Defaults::standard().stringForKey("chosenMIDMapFilename"), "YOUR MIDI MAP");
}

TEST_F(MIDILearnMapPopUps, SaveRenamesOnlyAfterAGoodWrite) {
    parameter(P::cutoff).setMidiControllers({5});
    // The current map needs a file on disk, so that the test can see when the old name disappears.
    ASSERT_TRUE(MIDIMap::saveMIDIMap(MIDIMap::midiMapFromParameters(conductor()), "YOUR MIDI MAP"));
    auto& save = presented<SaveMapPopUp>(MIDILearnController::saveMapSegue);
    EXPECT_EQ(save.mapNameTextField->text().toStdString(), "YOUR MIDI MAP");
    // The pop-up already holds the records to be saved, here the one for cutoff.
    ASSERT_EQ(save.myMidiCCs.size(), 1u);

    const kxtest::ConsoleLines captured;
    save.mapNameTextField->setText("");
    save.saveButtonTapped();
    EXPECT_EQ(captured.text(), "Please enter a map name.\n");
    EXPECT_TRUE(isOpen());

    // A name the file system cannot take: nothing is written, the old map stays current and on disk.
    save.mapNameTextField->setText(QString(300, QChar(u'x')));
    save.saveButtonTapped();
    EXPECT_TRUE(isOpen());
    // The old file may go only after the new one has been written, so a failed save loses nothing.
    EXPECT_TRUE(std::filesystem::exists(containerMapFile("YOUR MIDI MAP")));
    EXPECT_EQ(conductor().midiMapName, "YOUR MIDI MAP");

    save.mapNameTextField->setText("Knobs");
    save.saveButtonTapped();
    env->pump();
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(std::filesystem::exists(containerMapFile("Knobs")));
    EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / *MIDIMap::fileName("Knobs")));
    // A good save works as a rename in the container: the new file is there and the old one is
    // gone.
    EXPECT_FALSE(std::filesystem::exists(containerMapFile("YOUR MIDI MAP")));
    EXPECT_EQ(conductor().midiMapName, "Knobs");
    EXPECT_EQ(screen->currentMapPresetName, "Knobs");
    EXPECT_EQ(platform::Defaults::standard().stringForKey("chosenMIDMapFilename"), "Knobs");

    // The unchanged name closes without writing.
    std::filesystem::remove(containerMapFile("Knobs"));
    // Reopens the pop-up on the screen already shown; presented() would build a second screen.
    auto* again = [&] {
        screen->performSegue(MIDILearnController::saveMapSegue);
        return dynamic_cast<SaveMapPopUp*>(screen->presentedScreen());
    }();
    ASSERT_NE(again, nullptr);
    again->saveButtonTapped();
    EXPECT_FALSE(isOpen());
    EXPECT_FALSE(std::filesystem::exists(containerMapFile("Knobs")));
}

TEST_F(MIDILearnMapPopUps, HostileNamesAndALargeMapStayInTheContainer) {
    const std::filesystem::path container = platform::Paths::appGroupContainer();
    const std::filesystem::path outside = container.parent_path();
    // Lists what lies next to the container. The names are sorted because a directory iterator
    // gives them in no fixed order.
    const auto entriesOutside = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(outside)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken before the first save, so that a file written beside the container shows up as a
    // difference.
    const auto before = entriesOutside();
    auto& save = presented<SaveMapPopUp>(MIDILearnController::saveMapSegue);
    // One name with a path separator, one that means the parent folder, one too long for a file
    // name, one with an emoji, and the plain current name.
    for (const std::string& name : {std::string("a/b"), std::string(".."), std::string(300, 'n'),
                                    std::string("🎛️ knobs"), std::string("YOUR MIDI MAP")}) {
        save.currentMapPresetName = "YOUR MIDI MAP";
        save.mapNameTextField->setText(QString::fromStdString(name));
        save.saveButtonTapped();
        screen->dismissPopover();
        screen->performSegue(MIDILearnController::saveMapSegue);
    }
    EXPECT_EQ(entriesOutside(), before);
    // The names come back exactly as typed, although "a/b" and ".." cannot be file names as they
    // stand.
    const auto names = MIDIMap::savedMIDIMapNames();
    for (const char* name : {"a/b", "..", "🎛️ knobs"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // A separator taken literally would have made a folder "a" in here, so anything but a regular
    // file fails.
    for (const auto& entry : std::filesystem::directory_iterator(container))
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();

    // Ten thousand records load without trouble; the later record of an identifier wins.
    std::vector<MIDICCDefinition> large;
    const auto& all = conductor().allParameterControls();
    // The index runs round the parameters again and again, so identifiers repeat with different
    // numbers, from 0 to 127.
    for (std::size_t i = 0; i < 10000; ++i)
        large.push_back({all[i % all.size()]->identifier(), {std::uint8_t(i % 128)}, "x"});
    ASSERT_TRUE(MIDIMap::saveMIDIMap(large, "large"));
    // The save pop-up is closed first, so that the load pop-up can be presented in its place.
    screen->dismissPopover();
    screen->performSegue(MIDILearnController::loadMapSegue);
    auto* load = dynamic_cast<LoadMapPopUp*>(screen->presentedScreen());
    ASSERT_NE(load, nullptr);
    load->selectedMapName = "large";
    load->loadButtonTapped();
    env->pump();
    // The expected number comes from the last index that falls on parameter 0. With 150 parameters
    // that would be 9999 / 150 * 150 = 9900, and 9900 % 128 = 44.
    EXPECT_EQ(all[0]->midiControllers(), Numbers{std::uint8_t((9999 / all.size() * all.size()) % 128)});
    EXPECT_EQ(screen->currentMapPresetName, "large");
}

// ---- The destination chooser ----

class MIDILearnChooser : public MIDILearnScreen {
protected:
    // Opens the chooser through the screen's own button action and fetches it from the screen's
    // cached pointer, which becomes null once the chooser is deleted.
    MIDIDestinationController& chooser() {
        shown();
        screen->paramSelectTapped();
        auto* made = screen->midiDestinationCache.data();
        EXPECT_NE(made, nullptr);
        env->pump();
        return *made;
    }
    // The display names in the order of the current list, so that tests can compare order and
    // content at once.
    static std::vector<std::string> listed(const MIDIDestinationController& c) {
        std::vector<std::string> names;
        for (const auto& d : c.availableDestinations) names.push_back(d.displayName);
        return names;
    }
};

TEST_F(MIDILearnChooser, ListsEveryLearnableParameterButTheExcludedSortedByLowercasedName) {
    MIDIDestinationController& c = chooser();
    EXPECT_EQ(c.parentWidget(), screen);
    EXPECT_EQ(c.geometry(), screen->rect());
    std::size_t excluded = 0;
    for (InstrumentParameter* p : conductor().allParameterControls()) {
        const std::string key(p->baseParameter().key());
        const bool isExcludedKey = std::find(MIDIDestinationController::excludedDestinationKeys.begin(),
                                             MIDIDestinationController::excludedDestinationKeys.end(),
                                             key) != MIDIDestinationController::excludedDestinationKeys.end();
        // A bool adds 0 or 1, so this counts the excluded parameters for the size check further
        // down.
        excluded += isExcludedKey;
        const bool shownInList = std::any_of(c.availableDestinations.begin(), c.availableDestinations.end(),
                                             [&](const MIDICCDefinition& d) { return d.identifier == p->identifier(); });
        EXPECT_EQ(shownInList, !isExcludedKey) << key;
        if (isExcludedKey) {
            // Not even when the search names it.
            c.filterDestinations(QString::fromStdString(std::string(p->baseParameter().displayName())));
            EXPECT_TRUE(std::none_of(c.availableDestinations.begin(), c.availableDestinations.end(),
                                     [&](const MIDICCDefinition& d) { return d.identifier == p->identifier(); }))
                << key;
            // Brings the full list back after the search; the next parameter in the loop is looked
            // up in it.
            c.refreshDestinations();
        }
    }
    // Guards against an exclusion list that matches hardly anything, with which the checks in the
    // loop would say little.
    EXPECT_GT(excluded, 10u);
    // The loop shows that the right parameters are listed; the count adds that there are no extra
    // or doubled records.
    EXPECT_EQ(c.availableDestinations.size(), conductor().allParameterControls().size() - excluded);
    std::vector<std::string> lowered;
    // The names are lowered with the Unicode helper before the order is checked, so an upper-case
    // letter does not sort ahead of the lower-case ones.
    for (const auto& name : listed(c)) lowered.push_back(kx::unicodeLowercased(name));
    EXPECT_TRUE(std::is_sorted(lowered.begin(), lowered.end()));
    const QSizeF item = c.MIDIDestinationCollectionView->itemSize();
    // The item width follows the view: a view 945 wide gives items 300 wide. The height is fixed.
    EXPECT_DOUBLE_EQ(item.width(), c.MIDIDestinationCollectionView->width() / 3.15);
    EXPECT_DOUBLE_EQ(item.height(), 42);
}

TEST_F(MIDILearnChooser, SearchFiltersInAnyCaseAndAnEmptyTextKeepsTheLastList) {
    MIDIDestinationController& c = chooser();
    const std::size_t full = c.availableDestinations.size();
    c.searchPressed();
    EXPECT_TRUE(c.isSearchMode);
    EXPECT_FALSE(c.searchContainer->isHidden());
    // Mixed case on purpose: the hits are compared in lower case against "cut".
    QTest::keyClicks(c.searchField, "cUT");
    ASSERT_FALSE(c.availableDestinations.empty());
    EXPECT_LT(c.availableDestinations.size(), full);
    for (const auto& name : listed(c)) EXPECT_NE(kx::unicodeLowercased(name).find("cut"), std::string::npos) << name;
    // Two steps back leave "c", whose hits are kept for the comparison; the third empties the
    // field, and the list has to stay at those hits.
    QTest::keyClick(c.searchField, Qt::Key_Backspace);
    QTest::keyClick(c.searchField, Qt::Key_Backspace);
    const auto filtered = listed(c); // "c"
    QTest::keyClick(c.searchField, Qt::Key_Backspace);
    EXPECT_TRUE(c.searchField->text().isEmpty());
    EXPECT_EQ(listed(c), filtered);
    c.searchButtonClicked(); // the keyboard's search key with an empty text: the full list
    EXPECT_EQ(c.availableDestinations.size(), full);

    QTest::keyClicks(c.searchField, "cut");
    // Capturing starts after the typing, so the text holds just what cancelling writes when it
    // rebuilds the list.
    const kxtest::ConsoleLines captured;
    c.cancelSearch();
    const std::string console = captured.text();
    EXPECT_FALSE(c.isSearchMode);
    EXPECT_TRUE(c.searchContainer->isHidden());
    EXPECT_EQ(c.availableDestinations.size(), full);
    EXPECT_EQ(c.parentScreen(), screen); // cancel ends the search only
    // One "destination id: " line per record, in display order.
    std::string expected;
    for (const auto& d : c.availableDestinations) expected += "destination id: " + d.identifier + "\n";
    EXPECT_EQ(console, expected);
}

TEST_F(MIDILearnChooser, APickReachesTheScreenAtOnceAndIsSelectedAfterATenthOfASecond) {
    MIDIDestinationController& c = chooser();
    const auto at = std::find_if(c.availableDestinations.begin(), c.availableDestinations.end(),
                                 [&](const MIDICCDefinition& d) { return d.identifier == identifierOf(P::resonance); });
    ASSERT_NE(at, c.availableDestinations.end());
    const int item = int(at - c.availableDestinations.begin());
    c.selectItem(item);
    ASSERT_TRUE(screen->currentMIDIParam.has_value());
    EXPECT_EQ(screen->currentMIDIParam->identifier, identifierOf(P::resonance));
    // The pick has already reached the screen, while the collection view has no selection until
    // the delay has passed.
    EXPECT_FALSE(c.MIDIDestinationCollectionView->selectedItem().has_value());
    // Moves the environment's time on, so the test does not have to wait in real time.
    env->advance(0.1);
    EXPECT_EQ(c.MIDIDestinationCollectionView->selectedItem(), item);
    EXPECT_EQ(screen->paramSelectButton->text().toStdString(), std::string(P(P::resonance).displayName()));

    // A search that keeps it selects it again at its new place.
    c.filterDestinations(QString::fromStdString(std::string(P(P::resonance).displayName())).left(3).toUpper());
    // Selecting again after a search waits for the same delay as the first pick.
    env->advance(0.1);
    const auto again = std::find_if(c.availableDestinations.begin(), c.availableDestinations.end(),
                                    [&](const MIDICCDefinition& d) { return d.identifier == identifierOf(P::resonance); });
    ASSERT_NE(again, c.availableDestinations.end());
    EXPECT_EQ(c.MIDIDestinationCollectionView->selectedItem(), int(again - c.availableDestinations.begin()));

    // DONE closes it through the screen.
    c.doneButton->click();
    // The chooser is deleted later and not inside its button's click, so the cached pointer is
    // checked after the deferred deletions.
    kxtest::midilearn::deleteDeferred();
    EXPECT_EQ(screen->midiDestinationCache.data(), nullptr);
}

TEST_F(MIDILearnChooser, EqualNamesReselectTheFirstAndAnEmptyListWritesNothing) {
    // Stands alone, without a screen or a delegate, so its list can be filled by hand.
    MIDIDestinationController c;
    c.loadViewIfNeeded();
    c.resize(900, 300);
    // "Other" sorts first. The two equal names stay in the order given, "zindleb" before
    // "zindlea", so identifiers do not break the tie.
    c.allDestinations = {{"zindleb", {}, "Same"}, {"zindlea", {}, "Same"}, {"zindlec", {}, "Other"}};
    kxtest::ConsoleLines captured;
    c.refreshDestinations();
    EXPECT_EQ(captured.text(), "destination id: zindlec\ndestination id: zindleb\ndestination id: zindlea\n");
    // Item 2 is "zindlea", but the selection lands on 1, "zindleb": the item is found again by its
    // display name, and the first match wins.
    c.selectItem(2);
    env->advance(0.1);
    EXPECT_EQ(c.MIDIDestinationCollectionView->selectedItem(), 1);

    c.allDestinations.clear();
    // Drops the lines of the first refresh, so that an empty text means the second one wrote
    // nothing.
    captured.clear();
    c.refreshDestinations();
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(c.MIDIDestinationCollectionView->itemCount(), 0);
}

} // namespace midi_learn_screen_test
