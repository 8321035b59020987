/*
 * Edits a store of three small banks and checks the outcome both in the banks the PresetsManager
 * holds and in the JSON files it writes. SetUp writes the files before it creates the store, which
 * reads them; the helpers then fetch presets from memory or names from disk. Presets are matched
 * by uid, so a favourite is a second copy under the same uid, which an edit may or may not reach.
 * Imports get fresh preset uids and free names, and a file that cannot be used must leave the
 * banks as they were. Some tests construct a second store over the same folders as a restart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Declared by <sanitizer/allocator_interface.h>, which GCC does not ship.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace preset_store_editing_test {

// Heap allocations made on this thread during a call, counted through the sanitizer's hook;
// nothing where no sanitizer counts.
thread_local bool tCountingHeap = false;
// Atomic because the sanitizer calls the hook on whichever thread allocates; relaxed order is
// enough, as the thread with tCountingHeap set does both the adding and the reading.
std::atomic<std::int64_t> gHeapAllocations{0};
std::atomic<std::uint64_t> gHeapBytes{0};

// Runs inside the allocator, so it must not allocate anything itself. Threads that are not
// measuring leave at the flag and do not disturb the counts.
void countHeapAllocation(const volatile void*, std::size_t size) {
    if (!tCountingHeap) return;
    gHeapAllocations.fetch_add(1, std::memory_order_relaxed);
    gHeapBytes.fetch_add(size, std::memory_order_relaxed);
}

// Totals of what was requested: frees are not subtracted, so memory allocated and released again
// during the call still counts.
struct HeapUse {
    std::int64_t allocations = 0;
    std::uint64_t bytes = 0;
};

// Runs the call exactly once in either build and gives its allocations, or nothing where they
// cannot be counted; callers must check for a result before they compare numbers.
template <typename Call>
std::optional<HeapUse> heapUseOf(Call call) {
#if defined(__SANITIZE_ADDRESS__)
    // A static, so repeated use with one Call type installs the hooks once; a non-zero result
    // means they were accepted. It comes before the flag is raised, so installing is not counted.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&countHeapAllocation, [](const volatile void*) {}) != 0;
    gHeapAllocations = 0;
    gHeapBytes = 0;
    tCountingHeap = true;
    call();
    tCountingHeap = false;
    if (!installed) return std::nullopt;
    return HeapUse{gHeapAllocations.load(), gHeapBytes.load()};
#else
    call();
    return std::nullopt;
#endif
}

using store_fixtures::bankObject;
using store_fixtures::Json;
using store_fixtures::presetObject;
using store_fixtures::uuid;
using store_fixtures::writeText;
namespace fs = std::filesystem;

// First (0): EP, Pad; Second (1): Bass; Favorites: EP, Pad.
class PresetStoreEditing : public store_fixtures::StoreTest {
protected:
    // Files first, store second: the store takes its banks from them on construction. Favorites
    // repeats uids 101 and 102 as copies of its own.
    void SetUp() override {
        writeStored(bankObject(uuid(1), "First", {presetObject(uuid(101), "EP"), presetObject(uuid(102), "Pad")}, 0, true));
        writeStored(bankObject(uuid(2), "Second", {presetObject(uuid(103), "Bass")}, 1, true));
        writeStored(bankObject(uuid(9), "Favorites", {presetObject(uuid(101), "EP"), presetObject(uuid(102), "Pad")},
                               std::nullopt));
        store = std::make_unique<PresetsManager>();
    }
    // Returns a copy, which stays as it was while the store changes. The bank must be held. An
    // unknown uid records a failure and yields a placeholder, because gtest's fatal assertions
    // need a void function.
    InstrumentPreset heldPreset(const std::string& bank, int uid) {
        for (const InstrumentPreset& preset : held(*store, bank)->presets()) {
            if (preset.uid == uuid(uid)) return preset;
        }
        ADD_FAILURE() << "no preset " << uid << " in " << bank;
        return InstrumentPreset("missing");
    }
    // Reads the bank's file, not the store, so an edit kept in memory alone would show as a
    // difference.
    std::vector<std::string> storedNames(const std::string& bank) {
        std::vector<std::string> result;
        const Json stored = storedBank(bank);
        for (const Json& preset : stored["presets"]) result.push_back(preset["name"]);
        return result;
    }

    std::unique_ptr<PresetsManager> store;
};

TEST_F(PresetStoreEditing, DeletingAFavoriteRemovesItFromBothBanksAndWritesBoth) {
    store->deletePreset(heldPreset("First", 101));
    EXPECT_EQ(storedUIDs("First"), std::vector<std::string>{uuid(102)});
    EXPECT_EQ(storedUIDs("Favorites"), std::vector<std::string>{uuid(102)});
    EXPECT_EQ(held(*store, "First")->presetUIDs(), std::vector<std::string>{uuid(102)});
    EXPECT_EQ(store->favoritesBank().presetUIDs(), std::vector<std::string>{uuid(102)});
    EXPECT_EQ(storedUIDs("Second"), std::vector<std::string>{uuid(103)});
}

TEST_F(PresetStoreEditing, RenamingChangesTheOwnBankOnlyAndNumbersATakenName) {
    // The preset's own current name counts as taken, so EP becomes EP 1 rather than staying EP.
    EXPECT_EQ(store->rename(heldPreset("First", 101), "EP"), "EP 1");
    EXPECT_EQ(storedNames("First"), (std::vector<std::string>{"EP 1", "Pad"}));
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"EP", "Pad"}));
    EXPECT_EQ(heldPreset("Favorites", 101).name, "EP");
    // Names must be free across banks: Bass is in Second, so Pad in First becomes Bass 1. Low is
    // free and is used as given.
    EXPECT_EQ(store->rename(heldPreset("First", 102), "Bass"), "Bass 1");
    EXPECT_EQ(store->rename(heldPreset("Second", 103), "Low"), "Low");
    EXPECT_EQ(storedNames("Second"), std::vector<std::string>{"Low"});

    InstrumentPreset unknown("Nobody");
    EXPECT_EQ(store->rename(unknown, "X"), std::nullopt);
}

TEST_F(PresetStoreEditing, UpdateChangesTheFavoriteCopyOnlyWhenAsked) {
    const InstrumentPreset stored = heldPreset("First", 101);
    InstrumentPreset edited = stored;
    edited.name = "EP bright";
    edited.seqTempo = 90.0;
    EXPECT_TRUE(store->update(stored, edited, false));
    EXPECT_EQ(heldPreset("First", 101), edited);
    EXPECT_EQ(storedNames("First"), (std::vector<std::string>{"EP bright", "Pad"}));
    EXPECT_EQ(storedBank("First")["presets"][0]["seqTempo"], 90.0);
    EXPECT_EQ(heldPreset("Favorites", 101).name, "EP");
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"EP", "Pad"}));

    edited.name = "EP dark";
    // The argument stored still says EP while the bank now holds EP bright; the update finds the
    // preset all the same, because the uid identifies it, not the content.
    EXPECT_TRUE(store->update(stored, edited, true));
    EXPECT_EQ(storedNames("First"), (std::vector<std::string>{"EP dark", "Pad"}));
    EXPECT_EQ(storedNames("Favorites"), (std::vector<std::string>{"EP dark", "Pad"}));
    EXPECT_EQ(heldPreset("Favorites", 101), edited);

    InstrumentPreset unknown("Nobody");
    EXPECT_FALSE(store->update(unknown, edited, true));
}

TEST_F(PresetStoreEditing, TogglingTwiceRestoresTheFavoritesWithTheOneReAddedLast) {
    const InstrumentPreset ep = heldPreset("First", 101);
    // The result tells the new state: false once removed, true once added. Adding appends, so EP,
    // Pad becomes Pad and then Pad, EP.
    EXPECT_FALSE(store->toggleFavorite(ep));
    EXPECT_EQ(storedUIDs("Favorites"), std::vector<std::string>{uuid(102)});
    EXPECT_TRUE(store->toggleFavorite(ep));
    EXPECT_EQ(storedUIDs("Favorites"), (std::vector<std::string>{uuid(102), uuid(101)}));
    EXPECT_EQ(store->favoritesBank().presetUIDs(), (std::vector<std::string>{uuid(102), uuid(101)}));

    EXPECT_TRUE(store->toggleFavorite(heldPreset("Second", 103)));
    EXPECT_EQ(storedUIDs("Favorites"), (std::vector<std::string>{uuid(102), uuid(101), uuid(103)}));
}

TEST_F(PresetStoreEditing, NewBankIsUniqueNumberedAndNeitherHeldNorWritten) {
    // Passing true asks for a first preset, named after the bank; with false, as for All below,
    // the bank is empty.
    const std::optional<PresetBank> pads = store->newBank("Pads", true);
    ASSERT_TRUE(pads);
    EXPECT_EQ(pads->name(), "Pads");
    ASSERT_EQ(pads->presets().size(), 1U);
    EXPECT_EQ(pads->presets()[0].name, "Pads Init Preset");
    // The numbered banks use 0 and 1, so 2 is next; Favorites has no number and does not count.
    EXPECT_EQ(pads->midiBankChangeNumber(), 2);
    EXPECT_TRUE(pads->canDelete());
    EXPECT_EQ(kx::canonicalUUID(pads->uuid()), pads->uuid());
    EXPECT_EQ(held(*store, "Pads"), nullptr);
    EXPECT_FALSE(fs::exists(bankFile("Pads")));

    EXPECT_EQ(store->newBank("First", false)->name(), "First 1");
    EXPECT_TRUE(store->newBank("All", false)->presets().empty());
    // An exact name gives the held bank with its uuid; second differs in case and so gets a new
    // bank.
    EXPECT_EQ(store->findOrCreateBank("Second")->uuid(), uuid(2));
    EXPECT_EQ(store->findOrCreateBank("second")->name(), "second");
    EXPECT_NE(store->findOrCreateBank("second")->uuid(), uuid(2));
}

TEST_F(PresetStoreEditing, DeletingABankRecordsItAndItStaysAwayAfterARestart) {
    // The deleted bank is also a factory bank, which a restart would otherwise bring back.
    writeFactory("first", bankObject(uuid(1), "First", {presetObject(uuid(101), "EP")}, 0));
    // The delegate supplies the app settings in which the store records the deleted uuid, and
    // counts how often they are stored.
    const auto delegate = std::make_shared<store_fixtures::FakeDelegate>(container());
    store->setDelegate(delegate);
    // A copy, since deleteBank removes the held bank that the pointer refers to.
    const PresetBank first = *held(*store, "First");

    const kxtest::ConsoleLines console;
    store->deleteBank(first);
    EXPECT_EQ(console.text(), "deboog: Deleting bank First " + uuid(1) + "\n");
    EXPECT_FALSE(fs::exists(bankFile("First")));
    EXPECT_TRUE(storedUIDs("Favorites").empty());
    EXPECT_TRUE(store->favoritesBank().presets().empty());
    EXPECT_EQ(delegate->appSettings()->deletedPresetBankIDs, std::set<std::string>{uuid(1)});
    EXPECT_EQ(delegate->stores, 1);
    EXPECT_EQ(held(*store, "First"), nullptr);
    EXPECT_EQ(store->banksLoaded().size(), 2U);
    // The gap closes: Second moves from 1 to 0, in its file too.
    EXPECT_EQ(held(*store, "Second")->midiBankChangeNumber(), 0);
    EXPECT_EQ(storedBank("Second")["midiBankChangeNumber"], 0);

    // The factory bank with uuid 1 is still in place and this store is given no delegate, so the
    // record made above has to keep First out.
    const PresetsManager restarted;
    EXPECT_EQ(held(restarted, "First"), nullptr);
    EXPECT_EQ(restarted.banksLoaded().size(), 2U);
}

// A file nested far deeper than any preset is refused while it is parsed, before a tree of it
// is built: a few allocations, about the file's size.
TEST_F(PresetStoreEditing, AHostilePresetFileIsRefusedByDepthWhileParsing) {
    const fs::path file = folders().root() / "deep.zindle.preset.json";
    // Two shifted left by 20 is 2,097,152 open brackets, none of them closed, so the text is about
    // 2 MiB.
    const std::string text = "{\"name\":\"Deep\",\"x\":" + std::string(std::size_t{2} << 20, '[');
    writeText(file, text);
    const std::vector<PresetBank> before = store->banksLoaded();
    const PresetBank& into = *held(*store, "Second");
    std::optional<InstrumentPreset> imported;
    const kxtest::ConsoleLines console;
    const std::optional<HeapUse> use = heapUseOf([&] { imported = store->importPreset(file, into); });
    EXPECT_EQ(console.text(), "deboog: importPreset URL Data failed: " + file.string() + "\n");
    EXPECT_EQ(imported, std::nullopt);
    EXPECT_EQ(store->banksLoaded(), before);
    if (use) {
        // A tree would take at least one allocation per level, over two million here, so fewer
        // than 100 shows that none was built. The byte limit leaves room for one copy of the text
        // and less than its size again for everything else.
        EXPECT_LT(use->allocations, 100);
        EXPECT_LT(use->bytes, 2 * text.size());
    }
}

TEST_F(PresetStoreEditing, ImportingAPresetTwiceGivesTwoUidsAndANumberedName) {
    const fs::path file = folders().root() / "shared.zindle.preset.json";
    writeText(file, presetObject(uuid(500), "Shared").dump());
    const PresetBank second = *held(*store, "Second");
    const std::optional<InstrumentPreset> one = store->importPreset(file, second);
    ASSERT_TRUE(one);
    // Looked up again because second is a copy from before the first import.
    const std::optional<InstrumentPreset> two = store->importPreset(file, *held(*store, "Second"));
    ASSERT_TRUE(two);
    EXPECT_EQ(one->name, "Shared");
    EXPECT_EQ(two->name, "Shared 1");
    EXPECT_NE(one->uid, two->uid);
    for (const std::string& uid : {one->uid, two->uid}) {
        EXPECT_NE(uid, uuid(500));
        EXPECT_EQ(kx::canonicalUUID(uid), uid);
    }
    EXPECT_EQ(two->originalUid, uuid(500)) << "only the uid is fresh";
    EXPECT_EQ(storedUIDs("Second"), (std::vector<std::string>{uuid(103), one->uid, two->uid}));
    EXPECT_EQ(held(*store, "Second")->presetUIDs(), storedUIDs("Second"));
}

TEST_F(PresetStoreEditing, APresetFileThatIsNoJSONObjectImportsNothing) {
    kxtest::ConsoleLines console;
    const struct {
        const char* what;
        std::string text;
    } files[] = {{"not JSON", "Pad {"},
                 {"an array", "[{\"name\":\"Pad\"}]"},
                 {"a number", "12"},
                 {"empty", ""},
                 // Deeper than the preset reader reads: it would give a default preset.
                 {"65 levels", "{\"name\":\"Deep\",\"x\":" + std::string(63, '[') + "{}" + std::string(63, ']') + "}"}};
    const std::vector<PresetBank> before = store->banksLoaded();
    for (const auto& f : files) {
        const fs::path file = folders().root() / "bad.zindle.preset.json";
        writeText(file, f.text);
        console.clear();
        EXPECT_EQ(store->importPreset(file, *held(*store, "Second")), std::nullopt) << f.what;
        EXPECT_EQ(console.text(), "deboog: importPreset URL Data failed: " + file.string() + "\n");
    }
    // As deep as the reader reads: imported.
    const fs::path deepest = folders().root() / "deepest.zindle.preset.json";
    // The outer object, 62 arrays and the inner {} make 64 levels. The refused text above has 63
    // arrays, so 65.
    writeText(deepest, "{\"name\":\"Deep\",\"x\":" + std::string(62, '[') + "{}" + std::string(62, ']') + "}");
    const std::optional<InstrumentPreset> deep = store->importPreset(deepest, *held(*store, "First"));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->name, "Deep");
    // Taken out again so that the banks can be compared with before at the end.
    store->deletePreset(*deep);
    console.clear();
    EXPECT_EQ(store->importPreset(folders().root() / "missing.json", *held(*store, "Second")), std::nullopt);
    EXPECT_NE(console.text().find("importPreset URL Data failed"), std::string::npos);
    EXPECT_EQ(store->banksLoaded(), before);
    EXPECT_EQ(storedUIDs("Second"), std::vector<std::string>{uuid(103)});
}

TEST_F(PresetStoreEditing, ImportedBankGetsAUniqueNameFreshUidsAndTheNextCount) {
    const fs::path file = folders().root() / "First.zindle.bank.json";
    writeText(file, bankObject(uuid(7), "First", {presetObject(uuid(601), "A"), presetObject(uuid(601), "B")}, 42, true).dump());
    const std::optional<PresetBank> imported = store->importBank(file);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name(), "First 1");
    EXPECT_EQ(imported->uuid(), uuid(7));
    ASSERT_EQ(imported->presets().size(), 2U);
    EXPECT_NE(imported->presets()[0].uid, uuid(601));
    EXPECT_NE(imported->presets()[1].uid, uuid(601));
    EXPECT_NE(imported->presets()[0].uid, imported->presets()[1].uid);
    // First, Second and Favorites make 3, where newBank would give 2; the file's own 42 is
    // ignored.
    EXPECT_EQ(imported->midiBankChangeNumber(), 3) << "every held bank counted, the favourites bank too";
    EXPECT_EQ(*held(*store, "First 1"), *imported);
    const Json stored = storedBank("First 1");
    EXPECT_EQ(stored["midiBankChangeNumber"], 3);
    EXPECT_EQ(storedUIDs("First 1"), imported->presetUIDs());

    const kxtest::ConsoleLines console;
    writeText(file, "[]");
    EXPECT_EQ(store->importBank(file), std::nullopt);
    EXPECT_EQ(console.text(), "deboog: importBank URL Data failed: " + file.string() + "\n");
}

TEST_F(PresetStoreEditing, AHostileBankFileImportsNothingWithOneLine) {
    kxtest::ConsoleLines console;
    const fs::path folder = folders().root() / "imports";
    // A folder with a bank file's name: the path exists but cannot be read as a file.
    fs::create_directories(folder / "a folder.zindle.bank.json");
    const struct {
        const char* what;
        std::optional<std::string> text; // none: no file is written
    } files[] = {
        {"a folder.zindle.bank.json", std::nullopt},
        {"missing.zindle.bank.json", std::nullopt},
        {"text.zindle.bank.json", std::string("Pads {")},
        {"nested.zindle.bank.json", std::string(100000, '[') + std::string(100000, ']')},
        {"number.zindle.bank.json", std::string("1e400")},
    };
    const std::vector<PresetBank> before = store->banksLoaded();
    // The nested text is well formed but 100000 arrays deep, and 1e400 is beyond the range of a
    // double; each must end in the same single line as a missing file.
    for (const auto& f : files) {
        const fs::path file = folder / f.what;
        if (f.text) writeText(file, *f.text);
        console.clear();
        EXPECT_EQ(store->importBank(file), std::nullopt) << f.what;
        EXPECT_EQ(console.text(), "deboog: importBank URL Data failed: " + file.string() + "\n");
    }
    EXPECT_EQ(store->banksLoaded(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(storedFolder()), fs::directory_iterator()), 3);
}

TEST_F(PresetStoreEditing, ABankImportedWhileItsUuidIsHeldGetsItsOwnUuid) {
    const fs::path file = folders().root() / "Second.zindle.bank.json";
    // Name and uuid both clash with the held Second; each is replaced in the import, while the
    // held bank keeps its own.
    writeText(file, bankObject(uuid(2), "Second", {presetObject(uuid(103), "Bass")}, 1, true).dump());
    const std::optional<PresetBank> imported = store->importBank(file);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->name(), "Second 1");
    EXPECT_NE(imported->uuid(), uuid(2));
    ASSERT_NE(held(*store, "Second"), nullptr);
    EXPECT_EQ(held(*store, "Second")->uuid(), uuid(2));
    EXPECT_EQ(held(*store, "Second")->presetUIDs(), std::vector<std::string>{uuid(103)});

    const PresetsManager restarted;
    std::set<std::string> uuids;
    for (const PresetBank& bank : restarted.banksLoaded()) EXPECT_TRUE(uuids.insert(bank.uuid()).second) << bank.name();
    // The three banks of SetUp and the import: neither Second is lost on reading back.
    EXPECT_EQ(restarted.banksLoaded().size(), 4U);
}

} // namespace preset_store_editing_test
