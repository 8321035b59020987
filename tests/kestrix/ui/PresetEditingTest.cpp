// The preset screens' store-side actions on a real conductor and a store over fixture banks:
// the root's save (new copy, overwrite in place or into another bank, rename, and the cases with
// no original or no bank of that name), duplicate, new presets and banks, import, reordering,
// descriptions, the bank rename, MIDI bank select and program change, and hostile names.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Presets/AutomaticPresetCollection.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/Presets/PresetEditing.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/kestrix/ui/StartedAppInfo.hpp"
#include "tests/support/TestPaths.hpp"

namespace preset_editing_test {

namespace fs = std::filesystem;
namespace pe = preset_editing;
using store_fixtures::bankObject;
using store_fixtures::Json;
using store_fixtures::presetObject;
using store_fixtures::uuid;

/// Stored banks "Leads" (0: Lead, Lead Two), "Pads" (1: Pad, Warm Pad), "Keys" (2: Piano),
/// "Bass" (3: Sub), the favourites holding Lead and Pad, written by the fixture's own JSON into
/// fresh folders; the store is loaded from them.
class PresetEditing : public kxtest::PanelConductorSuite {
protected:
    // Writes the files first, as reload() builds the store from them. Some tests call this again
    // to start a case afresh: the five files are overwritten and the store replaced, but files
    // under other names stay in the folders.
    void SetUp() override {
        write(bankObject(uuid(1), "Leads", {presetObject("L1", "Lead"), presetObject("L2", "Lead Two")}, 0, true));
        write(bankObject(uuid(2), "Pads", {presetObject("P1", "Pad"), presetObject("P2", "Warm Pad")}, 1, true));
        write(bankObject(uuid(3), "Keys", {presetObject("K1", "Piano")}, 2, true));
        write(bankObject(uuid(4), "Bass", {presetObject("B1", "Sub")}, 3, true));
        write(bankObject(uuid(9), "Favorites", {presetObject("L1", "Lead"), presetObject("P1", "Pad")}, std::nullopt));
        reload();
        conductor().currentPreset.reset();
    }
    // Clears the preset a test has put on the conductor, which comes from the base suite and is
    // not rebuilt by this fixture.
    void TearDown() override { conductor().currentPreset.reset(); }

    // Stands for a restart: the old manager is dropped with what it held in memory, so whatever
    // the new one knows has to come from the files. The delegate is made anew with it and kept in
    // a member.
    void reload() {
        store = std::make_shared<PresetsManager>();
        delegate = std::make_shared<store_fixtures::FakeDelegate>(container());
        store->setDelegate(delegate);
    }
    fs::path container() { return folders.root() / "data" / "kestrix"; }
    fs::path bankFile(const std::string& name) { return container() / "PresetBanks" / (name + ".zindle.bank.json"); }
    // Takes the file name from the bank's own "name", so the two agree in the fixture files.
    void write(const Json& bank) { store_fixtures::writeText(bankFile(bank["name"]), bank.dump()); }
    // Reads the file afresh on each call, so a check sees what was written and not what the store
    // holds. A missing file gives a null value and broken JSON a discarded one, without an
    // exception; neither is an object.
    Json stored(const std::string& name) {
        if (!fs::exists(bankFile(name))) return Json();
        return Json::parse(store_fixtures::readText(bankFile(name)), nullptr, false);
    }
    // Gives the names in file order, which lets tests check places as well as contents. A missing
    // or unreadable bank gives an empty list, the same as a bank without presets.
    std::vector<std::string> storedNames(const std::string& bank) {
        std::vector<std::string> names;
        const Json json = stored(bank);
        if (json.is_object())
            for (const Json& preset : json["presets"]) names.push_back(preset["name"]);
        return names;
    }
    std::vector<std::string> heldNames(const std::string& bank) {
        std::vector<std::string> names;
        if (auto held = pe::sortedBank(*store, bank))
            for (const auto& preset : held->presets()) names.push_back(preset.name);
        if (bank == "Favorites")
            for (const auto& preset : store->favoritesBank().presets()) names.push_back(preset.name);
        return names;
    }
    // Returns a copy of the first preset with this uid. An unknown uid gives a preset named
    // "missing" rather than ending the test, so a mistyped uid shows up as a wrong name in the
    // checks that follow.
    InstrumentPreset held(const std::string& uid) {
        for (const auto& preset : store->presets())
            if (preset.uid == uid) return preset;
        return InstrumentPreset("missing");
    }
    // Looks the uid up in the present store, so it has to come after SetUp() or reload(), and
    // again after a further one if the test still needs a current preset.
    void makeCurrent(const std::string& uid) { conductor().currentPreset = held(uid); }
    // Builds a save that is not a rename: the false after the name is the rename flag. The
    // category is 5 throughout, a value the tests can recognise in the saved preset.
    pe::SaveRequest request(std::string name, std::string bank, bool newCopy) {
        return pe::SaveRequest{std::move(name), false, std::move(bank), 5, newCopy};
    }
    /// The browser's bank to show, standing in as "the bank holding the current preset, else Keys".
    std::function<PresetBank()> showKeys() {
        // The lookup runs when the save asks for it, not when the function is made, so it uses the
        // store of that moment. The dereference needs a bank named "Keys" to exist.
        return [this] { return *pe::sortedBank(*store, "Keys"); };
    }
    float cutoff() { return conductor().cutoffControl.param()->value(); }

    // Declared before the store and the delegate, so it is destroyed after them and the folders
    // outlast both.
    kxtest::ScopedFolders folders;
    std::shared_ptr<PresetsManager> store;
    std::shared_ptr<store_fixtures::FakeDelegate> delegate;
};

TEST_F(PresetEditing, NewCopyNumbersAnUnchangedNameAndSnapshotsTheSound) {
    makeCurrent("L1");
    // Set after the preset became current and before the save, so finding 0.23 in the saved preset
    // shows that the values come from the live parameters.
    conductor().cutoffControl.param()->setValue(0.23f);
    const auto saved = pe::saveFromRoot(*store, conductor(), request("Lead", "Leads", true), showKeys());
    ASSERT_TRUE(saved);
    // The name was left as it was, so the copy gets a number: "Lead" becomes "Lead 1". The next
    // save shows the other case, a changed name that is kept even though it is taken.
    EXPECT_EQ(saved->preset.name, "Lead 1");
    EXPECT_NE(saved->preset.uid, "L1");
    EXPECT_EQ(saved->preset.presetCategory, 5);
    EXPECT_EQ(saved->preset.infoText, "fixture") << "the copy keeps the original's description";
    ASSERT_TRUE(saved->bank);
    EXPECT_EQ(saved->bank->name(), "Leads");
    // The copy goes to the end of the bank and the original stays first.
    EXPECT_EQ(storedNames("Leads"), (std::vector<std::string>{"Lead", "Lead Two", "Lead 1"}));
    // Without this flag the test would pass if the saved preset had no value for the cutoff, since
    // the check inside the loop would then not run.
    bool found = false;
    for (const auto& pair : saved->preset.parameterValues)
        if (pair.identifier() == conductor().cutoffControl.identifier()) {
            EXPECT_FLOAT_EQ(pair.value(), 0.23f);
            found = true;
        }
    EXPECT_TRUE(found);

    // A changed name is used as typed, even when taken; "All" names no bank: the bank to show.
    const auto typed = pe::saveFromRoot(*store, conductor(), request("Piano", "All", true), showKeys());
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->preset.name, "Piano");
    EXPECT_EQ(storedNames("Keys"), (std::vector<std::string>{"Piano", "Piano"}));
}

// The start-up's information (what the app and the plug-in install as they start) gives a saved
// preset the project's release version, in the bank file written.
TEST_F(PresetEditing, ASavedPresetCarriesTheProjectsReleaseVersion) {
    const std::string version = kxtest::projectVersion();
    // An empty version would let the comparisons below pass without showing anything.
    ASSERT_FALSE(version.empty());
    // Has to exist before the save, which takes the version from the information it installs, and
    // stays alive to the end of the test.
    const kxtest::StartedAppInfo started;
    makeCurrent("L1");
    const auto saved = pe::saveFromRoot(*store, conductor(), request("Lead", "Leads", true), showKeys());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->preset.version, version);
    const Json presets = stored("Leads")["presets"];
    // Stops the test unless there are three presets, as indexing a constant JSON array beyond its
    // end is undefined. The new copy is at index 2, behind Lead and Lead Two.
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[2]["version"], version);
}

// Here newCopy is false and the bank is the one that already holds L1. The preset is replaced at
// index 0 in Leads and at index 0 in the favourites, so both lists keep their order.
TEST_F(PresetEditing, OverwriteInItsOwnBankKeepsThePlaceWithANewUidFavouriteInPlace) {
    makeCurrent("L1");
    const auto saved = pe::saveFromRoot(*store, conductor(), request("Lead X", "Leads", false), showKeys());
    ASSERT_TRUE(saved);
    // An overwrite gives the preset a new uid, unlike a rename, so the favourites entry has to be
    // brought along with it.
    EXPECT_NE(saved->preset.uid, "L1");
    EXPECT_EQ(saved->preset.infoText, "fixture"); // the replaced preset's description
    EXPECT_EQ(storedNames("Leads"), (std::vector<std::string>{"Lead X", "Lead Two"}));
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"Lead X", "Pad"}));
    // The returned preset and the one in the file must agree on the new uid, or a later lookup by
    // uid would miss it.
    EXPECT_EQ(stored("Leads")["presets"][0]["uid"], saved->preset.uid);
}

// Saving L1 into Pads takes it out of Leads and adds it behind Pad and Warm Pad. The favourites go
// from Lead, Pad to Pad, Lead: the old entry is removed and the new one added at the end.
TEST_F(PresetEditing, OverwriteIntoAnotherBankMovesItAndTheFavouriteToTheEnd) {
    makeCurrent("L1");
    const auto saved = pe::saveFromRoot(*store, conductor(), request("Lead", "Pads", false), showKeys());
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->bank);
    EXPECT_EQ(saved->bank->name(), "Pads");
    EXPECT_EQ(storedNames("Leads"), (std::vector<std::string>{"Lead Two"}));
    EXPECT_EQ(storedNames("Pads"), (std::vector<std::string>{"Pad", "Warm Pad", "Lead"}));
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"Pad", "Lead"}));
    // The moved favourite carries the new uid, so it still refers to the preset now in Pads.
    EXPECT_EQ(stored("Favorites")["presets"][1]["uid"], saved->preset.uid);
}

// Mended: an overwrite with nothing to overwrite, or naming no bank, used to store nothing while
// the sound was announced as saved.
TEST_F(PresetEditing, OverwriteWithoutAnOriginalOrABankStillStoresTheSound) {
    struct Case {
        const char* label;
        std::optional<std::string> current; // uid, or none; "X" is a preset no bank holds
        std::string bankName;
        std::string expectedBank;
        std::vector<std::string> expectedNames;
    };
    // With no original to replace, "Mine" is added at the end of the bank asked for. With L2 as
    // the original and a bank name that cannot take a preset, it replaces Lead Two at its place in
    // Leads, the original's own bank, and not in Keys, the bank to show.
    const std::vector<Case> cases{
        {"no current preset", std::nullopt, "Leads", "Leads", {"Lead", "Lead Two", "Mine"}},
        {"preset no bank holds", std::string("X"), "Pads", "Pads", {"Pad", "Warm Pad", "Mine"}},
        {"bank All", std::string("L2"), "All", "Leads", {"Lead", "Mine"}},
        {"bank Favorites", std::string("L2"), "Favorites", "Leads", {"Lead", "Mine"}},
        {"deleted bank", std::string("L2"), "Gone", "Leads", {"Lead", "Mine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Restores the banks and clears the current preset, since the cases before have changed
        // Leads and Pads. The first case relies on that cleared preset.
        SetUp();
        if (c.current && *c.current == "X") {
            // Built here instead of taken from the store, so no bank has its uid.
            conductor().currentPreset = InstrumentPreset("Loose");
        } else if (c.current) {
            makeCurrent(*c.current);
        }
        const auto saved = pe::saveFromRoot(*store, conductor(), request("Mine", c.bankName, false), showKeys());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->preset.name, "Mine");
        EXPECT_EQ(storedNames(c.expectedBank), c.expectedNames);
    }
}

// P1 is called "Pad" and asks for "Warm Pad", which P2 in the same bank already has, so it becomes
// "Warm Pad 1". A rename keeps the uid and the place at index 0, and the favourites go on showing
// "Pad".
TEST_F(PresetEditing, RenameFromTheRootNumbersATakenNameAndKeepsTheFavouritesName) {
    makeCurrent("P1");
    // The true is the rename flag; with it set, newCopy being false does not make this an
    // overwrite with a new uid.
    pe::SaveRequest rename{"Warm Pad", true, "Pads", 0, false};
    const auto saved = pe::saveFromRoot(*store, conductor(), rename, showKeys());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->preset.name, "Warm Pad 1");
    EXPECT_EQ(saved->preset.uid, "P1");
    EXPECT_EQ(storedNames("Pads"), (std::vector<std::string>{"Warm Pad 1", "Warm Pad"}));
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"Lead", "Pad"}));
}

TEST_F(PresetEditing, DuplicateNumbersFromTheCurrentNameAndMakesAUserBankWhenNeeded) {
    makeCurrent("P1");
    // "All" is a collection and not a stored bank, so it cannot take the copy. No "User Bank"
    // exists yet, and one is made.
    const auto first = pe::duplicate(*store, *conductor().currentPreset, std::string("All"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->preset.name, "Pad 1");
    EXPECT_TRUE(first->preset.isUser);
    EXPECT_NE(first->preset.uid, "P1");
    ASSERT_TRUE(first->bank);
    EXPECT_EQ(first->bank->name(), "User Bank");
    // A bank without a number counts as 0 here and fails the check.
    EXPECT_GT(first->bank->midiBankChangeNumber().value_or(0), 3); // numbered after Bass (3)
    // Duplicating "Pad 1" gives "Pad 2" and not "Pad 1 1": the number at the end is counted on
    // from the name before it. The bank made by the first call is used again.
    const auto second = pe::duplicate(*store, first->preset, std::string("All"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->preset.name, "Pad 2");
    EXPECT_EQ(storedNames("User Bank"), (std::vector<std::string>{"Pad 1", "Pad 2"}));
}

TEST_F(PresetEditing, NewPresetsGoToUserBankElseTheVisibleBankElseANewUserBank) {
    // A pointer to one of these two tells createNewPreset what the browser is showing; the calls
    // below differ in that and in whether "User Bank" exists.
    const auto all = store->allCollection();
    const auto keys = *pe::sortedBank(*store, "Keys");
    // No "User Bank", "Keys" visible: into Keys.
    auto made = pe::createNewPreset(*store, &keys);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->preset.name, "Init Preset");
    EXPECT_TRUE(made->preset.isUser);
    EXPECT_EQ(storedNames("Keys"), (std::vector<std::string>{"Piano", "Init Preset"}));
    // "All" visible: a new "User Bank".
    made = pe::createNewPreset(*store, &all);
    ASSERT_TRUE(made);
    // Numbered although the new bank is empty: the "Init Preset" made just before lies in Keys, so
    // names are compared across banks.
    EXPECT_EQ(made->preset.name, "Init Preset 1");
    EXPECT_EQ(made->bank->name(), "User Bank");
    // Now "User Bank" exists: it takes the next one even while Keys is visible.
    made = pe::createNewPreset(*store, &keys);
    ASSERT_TRUE(made);
    EXPECT_EQ(storedNames("User Bank"), (std::vector<std::string>{"Init Preset 1", "Init Preset 2"}));

    const auto bank = pe::createNewBank(*store);
    ASSERT_TRUE(bank);
    // "User Bank" is taken by now, so the new bank gets a number. It does not start empty: it
    // holds one preset whose name begins with the bank's.
    EXPECT_EQ(bank->name(), "User Bank 1");
    EXPECT_EQ(storedNames("User Bank 1"), (std::vector<std::string>{"User Bank 1 Init Preset"}));
}

TEST_F(PresetEditing, ImportTakesBankAndPresetFilesByTheirExactEndings) {
    // Lies beside the store's own folder and not in it, so reloading the store does not pick these
    // files up by itself.
    const fs::path outside = folders.root() / "picked";
    store_fixtures::writeText(outside / "Pads.zindle.bank.json",
                              bankObject(uuid(20), "Pads", {presetObject("Q1", "Shared Pad")}, 7).dump());
    // The same text goes into all four files. The two that are ignored therefore fail by their
    // endings and not their contents, and the repeated imports below bring in the same name each
    // time.
    const std::string presetText = presetObject("Q2", "Shared Lead").dump();
    for (const char* name : {"x.ZINDLE.PRESET.JSON", "notes.txt", "a.zindle.preset.json", "b.zindle.preset.json"})
        store_fixtures::writeText(outside / name, presetText);

    const auto all = store->allCollection();
    const auto bank = pe::importDocument(*store, outside / "Pads.zindle.bank.json", &all);
    ASSERT_TRUE(std::holds_alternative<pe::ImportedBank>(bank));
    // A bank named "Pads" is already stored, so the imported one is numbered and the stored file
    // is left as it is.
    EXPECT_EQ(std::get<pe::ImportedBank>(bank).bank.name(), "Pads 1");
    EXPECT_EQ(storedNames("Pads 1"), (std::vector<std::string>{"Shared Pad"}));

    // Counted after the bank import, so a change can come only from the two files that should be
    // ignored.
    const std::size_t banksBefore = store->banksLoaded().size();
    for (const char* ignored : {"x.ZINDLE.PRESET.JSON", "notes.txt"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(pe::importDocument(*store, outside / ignored, &all)));
    EXPECT_EQ(store->banksLoaded().size(), banksBefore);

    // Into the visible user bank.
    const auto pads = *pe::sortedBank(*store, "Pads");
    // The first "Shared Lead" in the store, so its name is kept. The imports after it are numbered
    // from 1.
    auto imported = pe::importDocument(*store, outside / "a.zindle.preset.json", &pads);
    ASSERT_TRUE(std::holds_alternative<pe::ImportedPreset>(imported));
    EXPECT_EQ(storedNames("Pads"), (std::vector<std::string>{"Pad", "Warm Pad", "Shared Lead"}));

    // "All" or the favourites visible: "Import Bank", the same one again, also after a restart.
    imported = pe::importDocument(*store, outside / "a.zindle.preset.json", &all);
    ASSERT_TRUE(std::holds_alternative<pe::ImportedPreset>(imported));
    EXPECT_EQ(std::get<pe::ImportedPreset>(imported).bank.name(), "Import Bank");
    // The unnumbered name is now in Pads, so the copy for Import Bank becomes "Shared Lead 1",
    // though that bank has no preset of the name.
    EXPECT_EQ(std::get<pe::ImportedPreset>(imported).preset.name, "Shared Lead 1");
    const PresetBank favorites = store->favoritesBank();
    pe::importDocument(*store, outside / "b.zindle.preset.json", &favorites);
    // The new store knows Import Bank from its file alone. If the bank were not found again by
    // name, the next import would make "Import Bank 1", which the last check rules out.
    reload();
    const auto allAfter = store->allCollection();
    pe::importDocument(*store, outside / "b.zindle.preset.json", &allAfter);
    EXPECT_EQ(storedNames("Import Bank"), (std::vector<std::string>{"Shared Lead 1", "Shared Lead 2", "Shared Lead 3"}));
    EXPECT_FALSE(fs::exists(bankFile("Import Bank 1")));
}

// The first three rows are fixed collections, so row 5 is bank 2, Keys. Destination 3 is bank 0.
// Destination 1 lies among the fixed rows and also ends at bank 0, so both runs give the same
// order.
TEST_F(PresetEditing, MovingABankRenumbersAndWritesEveryBank) {
    // Rows: All, Alphabetical, Favorites, Leads, Pads, Keys, Bass.
    for (const int destination : {3, 1}) {
        SCOPED_TRACE(destination);
        SetUp();
        // With the files gone, the numbers read below prove that each bank was written again, Bass
        // included, whose number stays 3.
        for (const char* name : {"Leads", "Pads", "Keys", "Bass"}) fs::remove(bankFile(name));
        ASSERT_TRUE(pe::moveBank(*store, 5, destination));
        EXPECT_EQ(pe::bankNames(*store), (std::vector<std::string>{"Keys", "Leads", "Pads", "Bass"}));
        // The banks are numbered from 0 without gaps in their new order: Keys 0, Leads 1, Pads 2,
        // Bass 3.
        int number = 0;
        for (const char* name : {"Keys", "Leads", "Pads", "Bass"}) EXPECT_EQ(stored(name)["midiBankChangeNumber"], number++);
    }
    const kxtest::ConsoleLines captured;
    // Rows are turned into bank places by taking off the three fixed rows. Row 7 is place 4, one
    // past the last of four banks, and destination 9 is place 6. The messages show these places,
    // not the rows.
    EXPECT_FALSE(pe::moveBank(*store, 7, 3));
    EXPECT_FALSE(pe::moveBank(*store, 4, 9));
    const std::string console = captured.text();
    EXPECT_NE(console.find("deboog: cannot move 4 to 0... have 4 items"), std::string::npos) << console;
    EXPECT_NE(console.find("deboog: cannot move 1 to 6... have 4 items"), std::string::npos) << console;
}

TEST_F(PresetEditing, MovingAPresetWritesItsBankButNotAnAutomaticCollection) {
    const auto pads = *pe::sortedBank(*store, "Pads");
    EXPECT_TRUE(pe::movePreset(*store, &pads, 1, 0));
    EXPECT_EQ(storedNames("Pads"), (std::vector<std::string>{"Warm Pad", "Pad"}));
    const auto all = store->allCollection();
    // A write to Leads would bring the file back, so its absence after the refused move shows that
    // nothing was written.
    fs::remove(bankFile("Leads"));
    EXPECT_FALSE(pe::movePreset(*store, &all, 0, 1));
    EXPECT_FALSE(fs::exists(bankFile("Leads")));
    // Pads has two presets, at 0 and 1, so 2 is out of range as a destination.
    EXPECT_FALSE(pe::movePreset(*store, &pads, 0, 2));
}

TEST_F(PresetEditing, DescriptionGoesIntoEveryBankButTheFavouritesAndTheCurrentPreset) {
    // SetUp() leaves no current preset, so there is nothing to describe and the text is refused.
    EXPECT_FALSE(pe::commitDescription(*store, conductor(), "ignored"));
    makeCurrent("L1");
    EXPECT_TRUE(pe::commitDescription(*store, conductor(), "Bright and wide"));
    // The conductor has its own copy of the preset, so it must be updated along with the stored
    // one or the two would differ.
    EXPECT_EQ(conductor().currentPreset->infoText, "Bright and wide");
    EXPECT_EQ(stored("Leads")["presets"][0]["infoText"], "Bright and wide");
    // L1 is also a favourite, but that entry keeps the description it was written with.
    EXPECT_EQ(stored("Favorites")["presets"][0]["infoText"], "fixture");
}

TEST_F(PresetEditing, BankRenameWritesTheNewFileBeforeTheOldGoesAndKeepsItOnAFailedWrite) {
    const auto leads = *pe::sortedBank(*store, "Leads");
    // "Pads" belongs to another bank, so the new name is numbered, and the returned name says
    // which one was used.
    const auto renamed = pe::renameBank(*store, leads, "Pads");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, "Pads 1");
    EXPECT_FALSE(fs::exists(bankFile("Leads")));
    EXPECT_EQ(storedNames("Pads 1"), (std::vector<std::string>{"Lead", "Lead Two"}));
    // The bank is the same one under another name, so its uuid goes into the new file.
    EXPECT_EQ(stored("Pads 1")["uuid"], uuid(1));

    // Mended: a failed write used to remove the old file anyway.
    fs::create_directories(bankFile("Keys 1")); // the new name's path cannot be written
    const auto keys = *pe::sortedBank(*store, "Keys");
    // Asking for the bank's own name counts as asking for a taken one and leads to "Keys 1", where
    // a directory now stands in the way. The write fails and the rename returns nothing.
    EXPECT_FALSE(pe::renameBank(*store, keys, "Keys"));
    EXPECT_TRUE(fs::exists(bankFile("Keys")));
    // After the failure the bank is still held under its old name; the reload then shows that the
    // old file is still complete enough to load.
    EXPECT_TRUE(pe::sortedBank(*store, "Keys"));
    reload();
    EXPECT_TRUE(pe::sortedBank(*store, "Keys"));
}

TEST_F(PresetEditing, BankSelectAndProgramChangeFollowChannelAndRange) {
    // The conductor belongs to the base suite, so both settings are kept here and put back at the
    // end for the tests that follow.
    const bool omni = conductor().omniMode.load();
    const std::uint8_t channel = conductor().midiChannelIn.load();
    // The banks have the numbers 0 to 3: 2 finds Keys and 4 finds none. A 1 in the argument before
    // the number also finds none, even though bank 2 exists.
    EXPECT_EQ(pe::bankForBankSelect(*store, conductor(), 0, 2, 5)->name(), "Keys");
    EXPECT_FALSE(pe::bankForBankSelect(*store, conductor(), 0, 4, 5));
    EXPECT_FALSE(pe::bankForBankSelect(*store, conductor(), 1, 2, 5));
    const auto pads = *pe::sortedBank(*store, "Pads");
    // Programs count from 0 within the bank passed in: 0 is Pad, 1 is Warm Pad, and 2 is past the
    // end of this bank of two.
    EXPECT_EQ(pe::presetForProgramChange(conductor(), &pads, 0, 5)->name, "Pad");
    EXPECT_FALSE(pe::presetForProgramChange(conductor(), &pads, 2, 5));
    // With omni off, the channel has to match. A message on channel 5 is now ignored for both
    // kinds, though the same one was accepted above, and channel 3 gets through.
    conductor().omniMode = false;
    conductor().midiChannelIn = 3;
    EXPECT_FALSE(pe::presetForProgramChange(conductor(), &pads, 0, 5));
    EXPECT_FALSE(pe::bankForBankSelect(*store, conductor(), 0, 2, 5));
    EXPECT_EQ(pe::presetForProgramChange(conductor(), &pads, 1, 3)->name, "Warm Pad");
    conductor().omniMode = omni;
    conductor().midiChannelIn = channel;
}

TEST_F(PresetEditing, HostileNamesAndCategoriesAreRefusedAndNoFileLeavesTheBankFolder) {
    makeCurrent("L1");
    // Starts before the refused calls, so their messages are caught.
    const kxtest::ConsoleLines captured;
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_FALSE(pe::saveFromRoot(*store, conductor(), request(std::string("a\0b", 3), "Leads", true), showKeys()));
    EXPECT_FALSE(pe::saveFromRoot(*store, conductor(), request(std::string(100000, 'x'), "Leads", true), showKeys()));
    pe::SaveRequest category = request("Fine", "Leads", true);
    // Only the category is changed from a request that would otherwise be accepted, so the refusal
    // is due to the 300.
    category.category = 300;
    EXPECT_FALSE(pe::saveFromRoot(*store, conductor(), category, showKeys()));
    const auto leads = *pe::sortedBank(*store, "Leads");
    EXPECT_FALSE(pe::renameBank(*store, leads, std::string(100000, 'y')));
    const std::string console = captured.text();
    EXPECT_NE(console.find("deboog: refused name: it holds a NUL character"), std::string::npos);
    EXPECT_NE(console.find("deboog: refused category 300"), std::string::npos);
    // None of the refused saves or the refused rename left a trace in the stored bank.
    EXPECT_EQ(storedNames("Leads"), (std::vector<std::string>{"Lead", "Lead Two"}));

    // Slashes and dots stay inside the bank folder.
    for (const char* name : {"../../escape", "a/b", ".."}) {
        // Looked up again in each round, because the rename before has changed the name. The bank
        // keeps its place, so index 2 is still the one that began as Keys.
        const auto keys = *pe::sortedBank(*store, pe::bankNames(*store)[2]);
        // These names are accepted, not refused, so the file name has to be made harmless on the
        // way to the disk.
        ASSERT_TRUE(pe::renameBank(*store, keys, name));
    }
    // Searches from the root, above the bank folder. Used as it stands, "../../escape" would climb
    // from data/kestrix/PresetBanks to data, and "a/b" would need a folder "a"; both would show a
    // parent other than PresetBanks.
    for (const auto& entry : fs::recursive_directory_iterator(folders.root())) {
        if (entry.is_regular_file() && entry.path().string().find(".zindle.bank.json") != std::string::npos) {
            EXPECT_EQ(entry.path().parent_path().filename(), "PresetBanks") << entry.path();
        }
    }
}

TEST_F(PresetEditing, HostileFilesImportNothingAndAddNoBank) {
    const fs::path outside = folders.root() / "picked";
    // Makes well-formed JSON with 200 arrays inside one another, so it can be turned down for its
    // depth but not for a syntax error.
    std::string deep = "{\"name\": \"Deep\", \"x\": ";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    store_fixtures::writeText(outside / "deep.zindle.preset.json", deep);
    // NaN is not a JSON value, so the text as a whole fails to parse.
    store_fixtures::writeText(outside / "nan.zindle.preset.json",
                              R"({"name": "Not a number", "parameterValues": [{"identifier": "zindlecutoffControl", "value": NaN}]})");
    store_fixtures::writeText(outside / "huge.zindle.preset.json", "{}");
    // 32 shifted left by 20 is 33,554,432 bytes, or 32 MiB; the one added puts the file a single
    // byte above that. resize_file lengthens it without the test having to write the contents.
    fs::resize_file(outside / "huge.zindle.preset.json", (std::uintmax_t{32} << 20) + 1);
    store_fixtures::writeText(outside / "huge.zindle.bank.json", "{}");
    fs::resize_file(outside / "huge.zindle.bank.json", (std::uintmax_t{32} << 20) + 1);
    const auto all = store->allCollection();
    // Taken before the imports and compared after them: a refused preset must not leave behind an
    // Import Bank that was made for it.
    const std::size_t banks = store->banksLoaded().size();
    const kxtest::ConsoleLines captured;
    for (const char* name : {"deep.zindle.preset.json", "nan.zindle.preset.json", "huge.zindle.preset.json",
                             "huge.zindle.bank.json"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(pe::importDocument(*store, outside / name, &all)));
    }
    const std::string console = captured.text();
    // The message names the file by its full path, so the one about this file is told apart from
    // those about the others.
    EXPECT_NE(console.find("deboog: importPreset URL Data failed: " + (outside / "nan.zindle.preset.json").string()),
              std::string::npos) << console;
    EXPECT_NE(console.find("deboog: importBank URL Data failed: " + (outside / "huge.zindle.bank.json").string()),
              std::string::npos) << console;
    EXPECT_EQ(store->banksLoaded().size(), banks);
    EXPECT_FALSE(fs::exists(bankFile("Import Bank")));
}

TEST_F(PresetEditing, NoTwoHundredFiftySeventhBankByNewImportOrDuplicate) {
    // SetUp() has used the numbers 0 to 3, so 4 to 255 fill all 256. The uuids run from 104 to
    // 355, clear of those the fixture uses.
    for (int i = 4; i < 256; ++i)
        write(bankObject(uuid(100 + i), "Bank " + std::to_string(i), {}, i, true));
    // The files were added after SetUp() had built the store, so a new one has to read them.
    reload();
    // The rest of the test means something only if the store is exactly full.
    ASSERT_EQ(pe::sortedBanks(*store).size(), 256u);
    // Counts the files whatever they are, the favourites included, for comparison at the end.
    const std::size_t files = std::distance(fs::directory_iterator(container() / "PresetBanks"), fs::directory_iterator());
    makeCurrent("P1");
    const fs::path outside = folders.root() / "picked";
    // The file asks for number 0, which Leads has. The import would need a free number, and there
    // is none.
    store_fixtures::writeText(outside / "More.zindle.bank.json", bankObject(uuid(30), "More", {}, 0).dump());
    store_fixtures::writeText(outside / "p.zindle.preset.json", presetObject("Q", "Q").dump());
    const auto all = store->allCollection();
    const kxtest::ConsoleLines captured;
    EXPECT_FALSE(pe::createNewBank(*store));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(pe::importDocument(*store, outside / "More.zindle.bank.json", &all)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(pe::importDocument(*store, outside / "p.zindle.preset.json", &all)));
    // No "User Bank" and "All" visible: the duplicate would need a new bank.
    EXPECT_FALSE(pe::duplicate(*store, *conductor().currentPreset, std::string("All")));
    // "All" is visible and there is no "User Bank", so a new preset would need a new bank as well
    // and is refused.
    EXPECT_FALSE(pe::createNewPreset(*store, &all));
    const std::string console = captured.text();
    EXPECT_NE(console.find("no MIDI bank number is left"), std::string::npos);
    EXPECT_EQ(pe::sortedBanks(*store).size(), 256u);
    // Checks the disk as well as the store, since a refused bank whose file had been written would
    // come back at the next start.
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(container() / "PresetBanks"), fs::directory_iterator())), files);
}

} // namespace preset_editing_test
