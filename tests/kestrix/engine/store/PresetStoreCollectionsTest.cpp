/*
 * Checks how a PresetsManager presents its banks as lists: the automatic collections, look-ups by
 * number and uid, and the choice of free names. The store reads its bank files when it is
 * constructed, so the tests write them first and add a further bank in memory afterwards. A last
 * test needs no store: it takes a collection through JSON and back, then feeds the decoder input
 * it must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrix/Presets/AutomaticPresetCollection.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/Error.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"

namespace preset_store_collections_test {

using store_fixtures::bankObject;
using store_fixtures::presetObject;
using store_fixtures::uuid;
using store_fixtures::writeText;

class PresetStoreCollections : public store_fixtures::StoreTest {};

// No bank is written here, yet a Favorites bank and the three collections exist, so a caller finds
// them even without presets.
TEST_F(PresetStoreCollections, WithOnlyTheFavoritesBankTheThreeCollectionsAreThereAndEmpty) {
    const PresetsManager store;
    ASSERT_EQ(names(store.banksLoaded()), std::vector<std::string>{"Favorites"});
    EXPECT_TRUE(store.presets().empty());
    const auto collections = store.collections();
    ASSERT_EQ(collections.size(), 3U);
    const std::vector<std::string> expected{"All", "Alphabetical", "Favorites"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(collections[i]->name(), expected[i]);
        EXPECT_TRUE(collections[i]->presets().empty());
    }
    EXPECT_EQ(store.allCollection().position(), 0);
    EXPECT_EQ(store.alphabetCollection().position(), 1);
    EXPECT_EQ(store.preset(0), std::nullopt);
}

TEST_F(PresetStoreCollections, BankOrderCollectionsAndLookUps) {
    // Number 1 puts these presets behind First's, although this bank is written earlier. The third
    // argument of presetObject is the number store.preset() looks up; arp shares 5 with bass in
    // First.
    writeStored(bankObject(uuid(2), "Second", {presetObject(uuid(203), "arp", 5), presetObject(uuid(204), "\u00C9mile"),
                                               presetObject(uuid(205), "zoe"), presetObject(uuid(206), "Pad 3")},
                           1, true));
    writeStored(bankObject(uuid(1), "First", {presetObject(uuid(201), "bass", 5), presetObject(uuid(202), "Bass", 2),
                                              presetObject(uuid(207), "Pad 4")},
                           0, true));
    writeStored(bankObject(uuid(9), "Favorites", {presetObject(uuid(202), "Bass", 2), presetObject(uuid(299), "Only here")},
                           std::nullopt));
    // A second bank of that name, further down: not the favourites bank, and still no bank.
    writeText(storedFolder() / "old" / "Favorites.zindle.bank.json",
              bankObject(uuid(8), "Favorites", {presetObject(uuid(298), "Hidden")}, 3).dump());
    PresetsManager store;
    // A bank without a number counts as 0, behind First.
    InstrumentPreset y("y"), x("x");
    y.uid = uuid(301);
    x.uid = uuid(302);
    store.addOrReplace(PresetBank(uuid(3), "Loose", {y, x}, std::nullopt, true), false);

    // First (0) gives bass, Bass, Pad 4; Loose, counted as 0, gives y, x in its own order; Second
    // (1) follows. Only here and Hidden are absent, being in banks named Favorites.
    EXPECT_EQ(names(store.presets()),
              (std::vector<std::string>{"bass", "Bass", "Pad 4", "y", "x", "arp", "\u00C9mile", "zoe", "Pad 3"}));
    EXPECT_EQ(names(store.allCollection().presets()), names(store.presets())) << "a favourite is listed once";
    // Letter case does not decide the order: by bytes, Bass and Pad 3 would come before arp. The
    // accented É is not folded to E, so Émile lands after zoe.
    EXPECT_EQ(names(store.alphabetCollection().presets()),
              (std::vector<std::string>{"arp", "bass", "Bass", "Pad 3", "Pad 4", "x", "y", "zoe", "\u00C9mile"}));
    EXPECT_EQ(store.favoritesBank().uuid(), uuid(9));
    EXPECT_EQ(names(store.collections()[2]->presets()), (std::vector<std::string>{"Bass", "Only here"}));

    EXPECT_EQ(store.preset(5)->uid, uuid(201)) << "the first in bank order";
    EXPECT_EQ(store.preset(2)->uid, uuid(202));
    EXPECT_EQ(store.preset(77), std::nullopt);

    // The name matches no held preset, so a look-up can succeed by uid alone.
    const auto presetWithUID = [](int n) {
        InstrumentPreset preset("any");
        preset.uid = uuid(n);
        return preset;
    };
    const struct {
        int uid;
        std::optional<std::uint8_t> program;
        std::optional<std::uint8_t> bank;
    } lookUps[] = {
        {202, 1, 0},                       // in First and in Favorites
        {206, 3, 1},                       //
        {302, 1, std::nullopt},            // its bank has no number
        {299, std::nullopt, std::nullopt}, // only a favourite
        {298, std::nullopt, std::nullopt}, // only in the second "Favorites"
        {404, std::nullopt, std::nullopt},
    };
    // The program is the preset's index in its bank, not its stored number: uid 202 has number 2
    // but stands second in First, hence 1. Pad 3 stands fourth in Second, hence 3.
    for (const auto& l : lookUps) {
        EXPECT_EQ(store.programNumber(presetWithUID(l.uid)), l.program) << l.uid;
        EXPECT_EQ(store.bankNumber(presetWithUID(l.uid)), l.bank) << l.uid;
    }

    // All and Alphabetical are taken by the automatic collections, though no bank bears those
    // names.
    EXPECT_EQ(store.uniqueBankName("All"), "All 1");
    EXPECT_EQ(store.uniqueBankName("Alphabetical"), "Alphabetical 1");
    EXPECT_EQ(store.uniqueBankName("Favorites"), "Favorites 1");
    EXPECT_EQ(store.uniqueBankName("First"), "First 1");
    EXPECT_EQ(store.uniqueBankName("first"), "first");
    // Preset names: those of every bank but the ones named "Favorites", the unnumbered bank's too.
    const struct {
        const char* wanted;
        const char* unique;
    } presetNames[] = {
        {"Pad 3", "Pad 5"},         // Pad 3 and Pad 4 taken, in two banks
        {"Pad 4", "Pad 5"},         //
        {"Pad", "Pad"},             // only numbered ones taken
        {"bass", "bass 1"},         //
        {"BASS", "BASS"},           // names compare exactly
        {"y", "y 1"},               // in the bank without a number
        {"Only here", "Only here"}, // only a favourite
        {"Hidden", "Hidden"},       // only in the second "Favorites"
    };
    // A trailing number is counted up until the name is free: Pad 3 meets Pad 4 and ends at Pad 5,
    // while a taken name without a number gets 1 appended.
    for (const auto& n : presetNames) EXPECT_EQ(store.uniquePresetName(n.wanted), n.unique) << n.wanted;
}

TEST_F(PresetStoreCollections, AutomaticCollectionReadsBackItsJSON) {
    InstrumentPreset preset("Pad \"1\"");
    preset.position = 4;
    const AutomaticPresetCollection collection("Alphabetical", {preset}, 1);
    EXPECT_EQ(AutomaticPresetCollection::decode(collection.encode()), collection);
    // Refused in turn: a missing position, a preset object without its fields, and a top level
    // that is no object.
    EXPECT_THROW(AutomaticPresetCollection::decode(R"({"name":"All","presets":[]})"), platform::Error);
    EXPECT_THROW(AutomaticPresetCollection::decode(R"({"name":"All","presets":[{}],"position":0})"), platform::Error);
    EXPECT_THROW(AutomaticPresetCollection::decode("[1]"), platform::Error);
}

} // namespace preset_store_collections_test
