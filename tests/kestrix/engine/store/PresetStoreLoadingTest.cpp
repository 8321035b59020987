/*
 * Drives a PresetsManager against bank files in a test folder tree and checks both the banks it
 * holds and the JSON left on disk. Loading happens in the constructor, so each test first writes
 * its stored and factory files and then builds the store; a second store built on the same folder
 * stands for a restart. Recurring subjects are the merge of factory banks into stored ones,
 * consecutive MIDI bank numbers from 0 to 255, and the favourites bank, which carries no number.
 * Where messages matter, a ConsoleLines object has to exist before the call that prints them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"

namespace preset_store_loading_test {

using store_fixtures::bankObject;
using store_fixtures::Json;
using store_fixtures::presetObject;
using store_fixtures::readText;
using store_fixtures::uuid;
using store_fixtures::writeText;
namespace fs = std::filesystem;

// Adds one shared factory set to the store fixture. Its numbers 1, 5 and none sort as Pads,
// Basses, Leads and load as 0, 1, 2, so the set shows both the ordering and the closing of gaps.
class PresetStoreLoading : public store_fixtures::StoreTest {
protected:
    // Factory order is by number (none counting as 0), not by file name.
    void writeThreeFactoryBanks() {
        writeFactory("a", bankObject(uuid(11), "Basses", {presetObject(uuid(101), "Sub")}, 1));
        writeFactory("b", bankObject(uuid(12), "Leads", {presetObject(uuid(102), "Saw")}, 5));
        writeFactory("c", bankObject(uuid(13), "Pads", {presetObject(uuid(103), "Warm")}, std::nullopt));
        // This record has no canDelete, and the text file below is not a bank at all. Both have to
        // be skipped without stopping the three good banks from loading.
        writeFactory("d-no-canDelete", Json{{"uuid", uuid(14)}, {"name", "Broken"}, {"presets", Json::array()}});
        writeText(factoryFolder() / "notes.txt", "not a bank");
    }
};

TEST_F(PresetStoreLoading, FirstLaunchWritesTheFactoryBanksNumberedThenAnEmptyFavoritesLast) {
    const struct {
        const char* state;
        // A plain function pointer is enough because the lambdas capture nothing; the fixture
        // reaches them as an argument.
        void (*prepare)(PresetStoreLoading&);
    } starts[] = {
        {"no PresetBanks folder", [](PresetStoreLoading&) {}},
        {"an empty PresetBanks folder", [](PresetStoreLoading& t) { fs::create_directories(t.storedFolder()); }},
        {"only undecodable files",
         [](PresetStoreLoading& t) {
             // Two ways to be undecodable: text that is not JSON, and valid JSON that has a name
             // but none of the other bank fields. Neither may count as a stored bank, or the start
             // would no longer be a first launch.
             writeText(t.storedFolder() / "junk.zindle.bank.json", "{");
             writeText(t.storedFolder() / "Old.zindle.bank.json", Json{{"name", "Old"}}.dump());
         }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.state);
        // The starts share one fixture, so both folders are wiped each time. Banks left by the
        // previous pass would turn this into a second launch.
        fs::remove_all(container());
        fs::remove_all(factoryFolder());
        writeThreeFactoryBanks();
        start.prepare(*this);

        const PresetsManager store;
        EXPECT_EQ(names(store.banksLoaded()), (std::vector<std::string>{"Pads", "Basses", "Leads", "Favorites"}));
        // The helper shows a bank without a number as -1, which here is Favorites. The factory
        // number 5 of Leads has become 2.
        EXPECT_EQ(numbers(store.banksLoaded()), (std::vector<int>{0, 1, 2, -1}));
        const std::vector<std::pair<std::string, int>> files{{"Pads", 0}, {"Basses", 1}, {"Leads", 2}};
        for (const auto& [name, number] : files) {
            // The new numbers must be in the files as well as in memory, since the next launch
            // reads them from there.
            const Json file = storedBank(name);
            ASSERT_TRUE(file.is_object()) << name;
            EXPECT_EQ(file["midiBankChangeNumber"], number) << name;
        }
        EXPECT_EQ(storedUIDs("Basses"), std::vector<std::string>{uuid(101)});

        const Json favorites = storedBank("Favorites");
        ASSERT_TRUE(favorites.is_object());
        EXPECT_FALSE(favorites.contains("midiBankChangeNumber"));
        EXPECT_TRUE(favorites["presets"].empty());
        EXPECT_EQ(favorites["canDelete"], false);
        const std::string favoritesUUID = favorites["uuid"];
        // A uuid that its canonical form leaves unchanged is already canonical. The value itself
        // is generated, so the test checks its form, that it differs from the factory uuids, and
        // that file and memory agree.
        EXPECT_EQ(kx::canonicalUUID(favoritesUUID), favoritesUUID);
        for (const int known : {11, 12, 13}) EXPECT_NE(favoritesUUID, uuid(known));
        EXPECT_EQ(store.banksLoaded().back().uuid(), favoritesUUID);
    }
}

TEST_F(PresetStoreLoading, SecondLaunchAddsNoFactoryBankKeepsTheFavoritesFileAndRenumbersTheRest) {
    // The first store lives only inside its own block, so it is gone before the files it wrote are
    // edited below.
    writeThreeFactoryBanks();
    { const PresetsManager first; }
    // The user's favourites and a bank whose stored number left a gap, in a layout the store
    // never writes, so a rewrite shows.
    const std::string favoritesUUID = storedBank("Favorites")["uuid"];
    const std::string favoritesText =
        bankObject(favoritesUUID, "Favorites", {presetObject(uuid(102), "Saw")}, std::nullopt).dump(4);
    writeText(bankFile("Favorites"), favoritesText);
    // Basses moves from 1 to 7, behind Leads at 2. The stored numbers are now 0, 2 and 7.
    writeStored(bankObject(uuid(11), "Basses", {presetObject(uuid(101), "Sub")}, 7));
    const std::string bassesBefore = readText(bankFile("Basses"));

    const PresetsManager second;
    // Three factory banks and Favorites: the factory uuids are already stored, so merging them
    // again adds nothing.
    ASSERT_EQ(second.banksLoaded().size(), 4U);
    EXPECT_EQ(readText(bankFile("Favorites")), favoritesText) << "found by name, not written";
    EXPECT_EQ(second.favoritesBank().uuid(), favoritesUUID);
    EXPECT_EQ(second.favoritesBank().presetUIDs(), std::vector<std::string>{uuid(102)});
    EXPECT_EQ(names(PresetsManager::banksExcludingFavorites(second.banksLoaded())).size(), 3U);
    // The order by stored number is Pads 0, Leads 2, Basses 7, which closes up to 0, 1, 2. Basses
    // therefore changes on disk, while the favourites file has no number to correct and keeps its
    // bytes.
    EXPECT_EQ(storedBank("Pads")["midiBankChangeNumber"], 0);
    EXPECT_EQ(storedBank("Leads")["midiBankChangeNumber"], 1);
    EXPECT_EQ(storedBank("Basses")["midiBankChangeNumber"], 2);
    EXPECT_NE(readText(bankFile("Basses")), bassesBefore);
}

TEST_F(PresetStoreLoading, MergesNewFactoryBanksBehindStoredOnesAndDropsDeletedBanks) {
    // The stored banks have the numbers 0 to 4 without a gap, so each change of number below comes
    // from the merge or from a deleted bank.
    writeStored(bankObject(uuid(1), "Keys", {presetObject(uuid(201), "EP")}, 0, true));
    writeStored(bankObject(uuid(2), "Basses renamed", {presetObject(uuid(202), "Sub")}, 1));
    writeStored(bankObject(uuid(3), "pads", {}, 2, true));
    writeStored(bankObject(uuid(4), "Leads", {}, 3, true));
    writeStored(bankObject(uuid(10), "Gone", {}, 4, true));
    writeStored(bankObject(uuid(9), "Favorites", {presetObject(uuid(201), "EP")}, std::nullopt));
    writeFactory("1", bankObject(uuid(2), "Basses", {}, 0));    // renamed by the user
    writeFactory("2", bankObject(uuid(7), "Strings", {}, 0));   // new
    writeFactory("3", bankObject(uuid(5), "Leads", {}, 1));     // a user bank bears its name
    writeFactory("4", bankObject(uuid(6), "Pads", {}, 1));      // new: names differ in case
    writeFactory("5", bankObject(uuid(8), "Deleted", {}, 2));   // deleted by the user
    // One deleted id belongs to a factory bank and the other to a stored one, so the list is
    // tested both against adding a bank and against loading one.
    writeDeletedIDs({uuid(8), uuid(10)});

    const PresetsManager store;
    const std::vector<PresetBank> order = PresetsManager::banksExcludingFavorites(store.banksLoaded());
    // The held order is the stored banks followed by the two accepted factory banks. It is not the
    // number order, which the sorted copy below shows.
    EXPECT_EQ(names(order), (std::vector<std::string>{"Keys", "Basses renamed", "pads", "Leads", "Strings", "Pads"}));
    std::vector<PresetBank> sorted = order;
    kx::sortByMIDIBankNumber(sorted);
    // A factory bank goes in at its own number, behind a stored bank with the same one. Keys 0,
    // Strings 0, Basses renamed 1, Pads 1, pads 2, Leads 3 become 0 to 5 in that order.
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"Keys", "Strings", "Basses renamed", "Pads", "pads", "Leads"}));
    EXPECT_EQ(numbers(sorted), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(storedBank("Strings")["midiBankChangeNumber"], 1);
    EXPECT_EQ(storedBank("Pads")["midiBankChangeNumber"], 3);
    EXPECT_EQ(storedBank("pads")["midiBankChangeNumber"], 4);
    // Its uuid is on the deleted list, so the factory bank must not be written to the stored
    // folder either.
    EXPECT_FALSE(fs::exists(bankFile("Deleted")));
    EXPECT_EQ(store.favoritesBank().uuid(), uuid(9));
    EXPECT_EQ(held(store, "Gone"), nullptr);
}

TEST_F(PresetStoreLoading, WithoutFactoryBanksTheStoredBanksStayAsTheyAre) {
    const struct {
        const char* state;
        bool keepResources;
    } cases[] = {{"no resources folder", false}, {"resources without PresetBanks", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        fs::remove_all(container());
        // Removing the whole resources folder gives the first case; the second puts back an empty
        // one, so the lookup fails one level deeper.
        fs::remove_all(folders().root() / "resources");
        if (c.keepResources) fs::create_directories(folders().root() / "resources");
        writeStored(bankObject(uuid(1), "Keys", {presetObject(uuid(201), "EP")}, 3, true));
        const std::string favoritesText =
            bankObject(uuid(9), "Favorites", {presetObject(uuid(201), "EP")}, std::nullopt).dump(2);
        writeText(bankFile("Favorites"), favoritesText);

        const PresetsManager store;
        // Compared as text, so even a rewrite with the same content but another layout would fail.
        EXPECT_EQ(readText(bankFile("Favorites")), favoritesText);
        EXPECT_EQ(store.favoritesBank().presetUIDs(), std::vector<std::string>{uuid(201)});
        EXPECT_EQ(store.banksLoaded().size(), 2U);
        // Numbers are still closed up when there is nothing to merge: the one numbered bank goes
        // from 3 to 0 and keeps its presets.
        EXPECT_EQ(storedBank("Keys")["midiBankChangeNumber"], 0);
        EXPECT_EQ(storedUIDs("Keys"), std::vector<std::string>{uuid(201)});
    }
}

TEST_F(PresetStoreLoading, TwoStoredBanksWithOneUuidAreHeldApartAndDeletingOneKeepsTheOther) {
    // Both files carry uuid 2 but have different presets, so the checks can tell which bank a
    // result came from. The numbers 0 and 1 decide which comes first.
    writeStored(bankObject(uuid(2), "Second", {presetObject(uuid(103), "Bass")}, 0, true));
    writeStored(bankObject(uuid(2), "Second 1", {presetObject(uuid(104), "Sub")}, 1, true));
    PresetsManager store;
    const PresetBank* second = held(store, "Second");
    const PresetBank* copy = held(store, "Second 1");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(second->uuid(), uuid(2)) << "the first in bank order keeps its uuid";
    EXPECT_NE(copy->uuid(), uuid(2));
    EXPECT_EQ(kx::canonicalUUID(copy->uuid()), copy->uuid());
    EXPECT_EQ(second->presetUIDs(), std::vector<std::string>{uuid(103)});
    EXPECT_EQ(copy->presetUIDs(), std::vector<std::string>{uuid(104)});
    // The replacement uuid must reach the file. Otherwise the two banks would share a uuid again
    // at the next start.
    EXPECT_EQ(storedBank("Second 1")["uuid"], copy->uuid());
    EXPECT_EQ(numbers(PresetsManager::banksExcludingFavorites(store.banksLoaded())), (std::vector<int>{0, 1}));

    // The local shared pointer keeps the delegate alive for the rest of the test, however the
    // store refers to it.
    const auto delegate = std::make_shared<store_fixtures::FakeDelegate>(container());
    store.setDelegate(delegate);
    // Bank pointers taken before this call are not used after it; the checks look the banks up
    // again by name.
    store.deleteBank(*copy);
    ASSERT_NE(held(store, "Second"), nullptr);
    EXPECT_EQ(held(store, "Second")->presetUIDs(), std::vector<std::string>{uuid(103)});
    // A new store reads the folder afresh, which shows that the deletion reached the right file
    // and that Second was not put on the deleted list through the uuid they once shared.
    const PresetsManager restarted;
    ASSERT_NE(held(restarted, "Second"), nullptr);
    EXPECT_EQ(held(restarted, "Second 1"), nullptr);
}

TEST_F(PresetStoreLoading, PrimitivesReplaceHeldBanksWithoutWritingAndRefuseUnknownOnes) {
    writeStored(bankObject(uuid(1), "Keys", {presetObject(uuid(201), "EP")}, 0, true));
    PresetsManager store;
    // A copy of the list, so a later change in the store cannot also change what it is compared
    // with.
    const std::vector<PresetBank> before = store.banksLoaded();
    const std::string keysText = readText(bankFile("Keys"));

    // Created after the store, so messages from loading are not in the text compared below.
    const kxtest::ConsoleLines console;
    // A uuid that is not held makes this call print one line and leave the list alone; it does not
    // add the bank.
    store.replaceInMemory(PresetBank(std::string("ABCDEF00-0000-4000-8000-000000000000"), "Nowhere", {}, 0, true));
    EXPECT_EQ(console.text(),
              "deboog: couldn't find bank Nowhere ABCDEF00-0000-4000-8000-000000000000 in memory\n");
    EXPECT_EQ(store.banksLoaded(), before);

    // Works on a copy: clearing its presets changes nothing in the store until the bank is handed
    // back under the same uuid.
    PresetBank edited = *held(store, "Keys");
    edited.presets().clear();
    store.addOrReplace(edited, true);
    EXPECT_EQ(held(store, "Keys")->presets().size(), 0U);
    EXPECT_EQ(held(store, "Keys")->midiBankChangeNumber(), 0) << "replaced as given, not numbered";
    EXPECT_EQ(readText(bankFile("Keys")), keysText) << "a held uuid is replaced without a write";

    // An unknown uuid is added and written. With false as the second argument the bank stays
    // without a number.
    store.addOrReplace(PresetBank(uuid(2), "Loose", {}, std::nullopt, true), false);
    ASSERT_NE(held(store, "Loose"), nullptr);
    EXPECT_EQ(held(store, "Loose")->midiBankChangeNumber(), std::nullopt);
    EXPECT_TRUE(storedBank("Loose").is_object());
    // With true the new bank is numbered by the count of held banks. Keys, Favorites and Loose
    // make 3, although Keys is the only one with a number, so 1 and 2 stay unused.
    store.addOrReplace(PresetBank(uuid(3), "Numbered", {}, std::nullopt, true), true);
    EXPECT_EQ(held(store, "Numbered")->midiBankChangeNumber(), 3) << "counts every held bank";
    EXPECT_EQ(storedBank("Numbered")["midiBankChangeNumber"], 3);
}

TEST_F(PresetStoreLoading, NoBankPastTheTwoHundredFiftySixthIsNumbered) {
    // 257 stored banks; the first holds 257 presets.
    std::vector<Json> many;
    // Preset uuids start at 10000 to stay clear of the bank uuids 1 to 257, 998 and 999.
    for (int i = 0; i < 257; ++i) many.push_back(presetObject(uuid(10000 + i), "P" + std::to_string(i)));
    for (int i = 0; i < 257; ++i) {
        char name[16];
        // Three padded digits make the order by name the same as the order by index.
        std::snprintf(name, sizeof name, "Bank %03d", i);
        // The stored number stops at 255, so Bank 255 and Bank 256 both claim it and loading has
        // to settle the tie.
        writeStored(bankObject(uuid(i + 1), name, i == 0 ? many : std::vector<Json>{}, std::min(i, 255), true));
    }
    writeText(folders().root() / "import.zindle.bank.json", bankObject(uuid(999), "Imported", {}, 0).dump());
    PresetsManager store;

    const PresetBank* last = held(store, "Bank 256");
    ASSERT_NE(last, nullptr);
    // Bank 255 keeps the last number and Bank 256 is still loaded, but without one. The key is
    // also gone from its file, where 255 was written.
    EXPECT_EQ(last->midiBankChangeNumber(), std::nullopt);
    EXPECT_FALSE(storedBank("Bank 256").contains("midiBankChangeNumber"));
    EXPECT_EQ(held(store, "Bank 255")->midiBankChangeNumber(), 255);

    const std::vector<PresetBank> before = store.banksLoaded();
    // Not const, because it is cleared before the import so that the import's message can be
    // compared alone.
    kxtest::ConsoleLines console;
    EXPECT_EQ(store.newBank("More", true), std::nullopt);
    const std::string newBankLines = console.text();
    EXPECT_EQ(std::count(newBankLines.begin(), newBankLines.end(), '\n'), 1) << newBankLines;
    // A name already held is found even when no number is left; index 7 has uuid 8. A name that
    // would need a new bank gives nothing.
    EXPECT_EQ(store.findOrCreateBank("Bank 007")->uuid(), uuid(8));
    EXPECT_EQ(store.findOrCreateBank("More"), std::nullopt);
    console.clear();
    EXPECT_EQ(store.importBank(folders().root() / "import.zindle.bank.json"), std::nullopt);
    EXPECT_EQ(console.text(),
              "deboog: importBank URL Data failed: " + (folders().root() / "import.zindle.bank.json").string() + "\n");
    store.addOrReplace(PresetBank(uuid(998), "Extra", {}, std::nullopt, true), true);
    // One comparison covers the refused creation, import and addition: none of them may leave a
    // trace in the held list.
    EXPECT_EQ(store.banksLoaded(), before);
    EXPECT_FALSE(storedBank("Imported").is_object());
    EXPECT_FALSE(storedBank("Extra").is_object());

    const PresetBank& first = *held(store, "Bank 000");
    // The program number is the preset's index and ends at 255. The preset at index 256 has no
    // program number but still reports its bank's number, 0.
    EXPECT_EQ(store.programNumber(first.presets()[255]), 255);
    EXPECT_EQ(store.programNumber(first.presets()[256]), std::nullopt);
    EXPECT_EQ(store.bankNumber(first.presets()[256]), 0);
}

// The names in a folder, sorted.
std::vector<std::string> presetStoreLoadingListing(const fs::path& folder) {
    // A directory iterator gives entries in no specified order, so sorting is what lets the result
    // be compared with a fixed list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PresetStoreLoading, ARefusedBankFileIsKeptBesideItAndWhatTheLenientReaderReadsStaysLoaded) {
    // A mod-wheel destination no version of the records knows makes strict decoding refuse the
    // whole file; the other presets are good.
    Json later = presetObject(uuid(302), "Later");
    later["modWheelDestination"] = 7;
    // The refused preset stands between two good ones, so a reader that stopped at the first bad
    // record would lose the third.
    const std::string favoritesText =
        bankObject(uuid(9), "Favorites", {presetObject(uuid(301), "EP"), later, presetObject(uuid(303), "Pad")},
                   std::nullopt)
            .dump(2);
    writeText(bankFile("Favorites"), favoritesText);
    // The user's copy of a factory bank, refused the same way; an older copy already beside it.
    Json sub = presetObject(uuid(402), "My Sub");
    sub["modWheelDestination"] = 7;
    const std::string bassesText =
        bankObject(uuid(11), "Basses", {presetObject(uuid(401), "My Bass"), sub}, 0, true).dump();
    writeText(bankFile("Basses"), bassesText);
    // The plain .bad name is taken here, so the new copy has to move on to .2.bad and leave this
    // one untouched.
    writeText(storedFolder() / "Basses.zindle.bank.json.bad", "an older copy");
    writeStored(bankObject(uuid(1), "Keys", {presetObject(uuid(201), "Keys EP")}, 1, true));
    // Has the uuid of the refused bank. If that bank counted as absent, this copy would be merged
    // and its preset 101 would appear instead of 401 and 402.
    writeFactory("a", bankObject(uuid(11), "Basses", {presetObject(uuid(101), "Factory Sub")}, 0));
    writeFactory("b", bankObject(uuid(12), "Leads", {presetObject(uuid(102), "Factory Saw")}, 1));

    const kxtest::ConsoleLines console;
    // An optional lets the test destroy the store and build it again in place as the next start.
    std::optional<PresetsManager> store(std::in_place);
    const std::string lines = console.text();

    const std::vector<std::string> favoriteUIDs{uuid(301), uuid(302), uuid(303)};
    EXPECT_EQ(store->favoritesBank().uuid(), uuid(9));
    // A fatal check, because the next one indexes the third preset.
    ASSERT_EQ(store->favoritesBank().presetUIDs(), favoriteUIDs);
    // The values are checked as well as the uuids, so a preset read with its parameters lost would
    // fail.
    EXPECT_EQ(store->favoritesBank().presets()[2].parameterValues,
              (std::vector<ParameterValuePair>{{"zindlevolumeControl", 0.5f}, {"zindlelayer1Sound", 12.0f}}));
    EXPECT_EQ(storedUIDs("Favorites"), favoriteUIDs);
    // The kept copy holds the exact bytes that were refused, not a rewritten form.
    EXPECT_EQ(readText(storedFolder() / "Favorites.zindle.bank.json.bad"), favoritesText);

    ASSERT_NE(held(*store, "Basses"), nullptr);
    EXPECT_EQ(held(*store, "Basses")->presetUIDs(), (std::vector<std::string>{uuid(401), uuid(402)}))
        << "the factory copy is not taken in its place";
    EXPECT_TRUE(held(*store, "Basses")->canDelete());
    EXPECT_EQ(storedUIDs("Basses"), (std::vector<std::string>{uuid(401), uuid(402)}));
    EXPECT_EQ(readText(storedFolder() / "Basses.zindle.bank.json.bad"), "an older copy");
    EXPECT_EQ(readText(storedFolder() / "Basses.zindle.bank.json.2.bad"), bassesText);
    // Basses 0 and Keys 1 come first, and the factory bank Leads, also numbered 1, goes in behind
    // Keys.
    EXPECT_EQ(names(PresetsManager::banksExcludingFavorites(store->banksLoaded())),
              (std::vector<std::string>{"Basses", "Keys", "Leads"}));

    // Each message is checked as two pieces around the decoder's reason, so the wording of that
    // reason is left open.
    for (const char* line : {"deboog: refused bank file PresetBanks/Favorites.zindle.bank.json: ",
                             "; kept as PresetBanks/Favorites.zindle.bank.json.bad; read leniently with 3 presets\n",
                             "deboog: refused bank file PresetBanks/Basses.zindle.bank.json: ",
                             "; kept as PresetBanks/Basses.zindle.bank.json.2.bad; read leniently with 2 presets\n"}) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << " in\n" << lines;
    }

    // The next start neither copies a copy nor copies the same bytes again.
    store.reset();
    store.emplace();
    EXPECT_EQ(store->favoritesBank().presetUIDs(), favoriteUIDs);
    // The full listing catches extra files: a copy of a copy or a further numbered copy would show
    // up as another name.
    EXPECT_EQ(presetStoreLoadingListing(storedFolder()),
              (std::vector<std::string>{"Basses.zindle.bank.json", "Basses.zindle.bank.json.2.bad",
                                        "Basses.zindle.bank.json.bad", "Favorites.zindle.bank.json",
                                        "Favorites.zindle.bank.json.bad", "Keys.zindle.bank.json",
                                        "Leads.zindle.bank.json"}));
}

TEST_F(PresetStoreLoading, ADamagedFavoritesFileIsKeptBesideTheNewEmptyOne) {
    // The cut at 200 characters leaves the JSON unclosed, so here the lenient reader has nothing
    // to recover either.
    const std::string damaged =
        bankObject(uuid(9), "Favorites", {presetObject(uuid(301), "EP")}, std::nullopt).dump().substr(0, 200);
    writeText(bankFile("Favorites"), damaged);
    // Keys holds the same preset uuid as the damaged favourites, yet Favorites must come back
    // empty.
    writeStored(bankObject(uuid(1), "Keys", {presetObject(uuid(301), "EP")}, 0, true));

    const kxtest::ConsoleLines console;
    const PresetsManager store;
    const std::string lines = console.text();
    EXPECT_TRUE(store.favoritesBank().presets().empty());
    EXPECT_EQ(readText(storedFolder() / "Favorites.zindle.bank.json.bad"), damaged);
    // The message uses typographic apostrophes, written as escapes. Searching for it, not
    // comparing the whole text, allows other lines beside it.
    EXPECT_NE(lines.find("deboog: refused bank file PresetBanks/Favorites.zindle.bank.json: The data couldn\u2019t be "
                         "read because it isn\u2019t in the correct format. (The given data was not valid JSON.); "
                         "kept as PresetBanks/Favorites.zindle.bank.json.bad; nothing of it could be read\n"),
              std::string::npos)
        << lines;
}

// With 255 numbered banks and the favourites bank held, one number is left: a new bank is
// made with it and an imported one takes it, renumbering keeps every bank numbered, and after
// it no call gives the caller a bank it does not hold.
TEST_F(PresetStoreLoading, TheTwoHundredFiftySixthBankIsAddedAndNoBankAfterIt) {
    for (int i = 0; i < 255; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Bank %03d", i);
        writeStored(bankObject(uuid(i + 1), name, {}, i, true));
    }
    // Has no number, so the 256 held banks use just the numbers 0 to 254.
    writeStored(bankObject(uuid(999), "Favorites", {}, std::nullopt));
    const fs::path importFile = folders().root() / "import.zindle.bank.json";
    writeText(importFile, bankObject(uuid(998), "Imported", {presetObject(uuid(5000), "Init")}, 0, true).dump());
    PresetsManager store;
    // The expected result once the last number is taken: 0 to 255, each once.
    std::vector<int> all(256);
    std::iota(all.begin(), all.end(), 0);
    // Captures the store by reference, so each call sorts a fresh copy of the banks held at that
    // moment.
    const auto orderedNumbers = [&store] {
        std::vector<PresetBank> ordered = PresetsManager::banksExcludingFavorites(store.banksLoaded());
        kx::sortByMIDIBankNumber(ordered);
        return numbers(ordered);
    };
    // The bank is returned with the number 255 but is not held yet, so the number stays free for
    // the import below.
    const std::optional<PresetBank> made = store.newBank("More", true);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->midiBankChangeNumber(), 255);

    const std::optional<PresetBank> imported = store.importBank(importFile);
    ASSERT_TRUE(imported.has_value());
    ASSERT_NE(held(store, "Imported"), nullptr);
    // The file says 0, but the import gives the bank the free number 255 and moves no other bank.
    EXPECT_EQ(held(store, "Imported")->midiBankChangeNumber(), 255);
    EXPECT_EQ(storedBank("Imported")["midiBankChangeNumber"], 255);
    // 257 banks are now held, Favorites among them. Counting Favorites here would push the last
    // bank past 255 and cost it its number.
    store.renumberBanks();
    EXPECT_EQ(orderedNumbers(), all);
    EXPECT_EQ(held(store, "Imported")->midiBankChangeNumber(), 255);

    const std::vector<PresetBank> full = store.banksLoaded();
    const kxtest::ConsoleLines console;
    EXPECT_EQ(store.newBank("Again", false), std::nullopt);
    EXPECT_EQ(store.importBank(importFile), std::nullopt);
    // The bank still carries 255 from before, but its uuid is not held, so it counts as new and is
    // refused.
    EXPECT_FALSE(store.addOrReplace(*made, true)) << "made before the import took the number";
    // The whole text is compared, so each refused call prints exactly one line, in call order.
    EXPECT_EQ(console.text(),
              "deboog: couldn't make bank Again: no MIDI bank number is left\n"
              "deboog: importBank URL Data failed: " +
                  importFile.string() +
                  "\n"
                  "deboog: couldn't add bank More " +
                  made->uuid() + ": no MIDI bank number is left\n");
    EXPECT_EQ(store.banksLoaded(), full);
    // A refused call must not leave a file behind, since the next start would load it as a stored
    // bank.
    for (const char* name : {"Again", "Imported 1", "More"}) EXPECT_FALSE(fs::exists(bankFile(name))) << name;
}

} // namespace preset_store_loading_test
