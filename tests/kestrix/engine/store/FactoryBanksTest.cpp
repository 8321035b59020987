// The factory banks as a first start meets them: the resources folder's real banks written into
// an empty container, numbered, with the favourites last; and a broken resources folder, which
// leaves the store with what it can read and a line naming what failed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"
#include "tests/support/TestPaths.hpp"

namespace factory_banks_test {

using store_fixtures::bankObject;
using store_fixtures::Json;
using store_fixtures::presetObject;
using store_fixtures::readText;
using store_fixtures::uuid;
using store_fixtures::writeText;
namespace fs = std::filesystem;

/// One factory bank file as its own JSON says (read here, not by the store's reader).
struct ShippedBank {
    std::string file;
    std::string name;
    int number = 0;
    std::vector<std::string> uids;
};

std::vector<ShippedBank> shippedBanks(const fs::path& folder) {
    std::vector<ShippedBank> banks;
    if (!fs::is_directory(folder)) return banks;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(".zindle.bank.json")) continue;
        const Json bank = Json::parse(readText(entry.path()));
        ShippedBank shipped{file, bank.at("name"), bank.value("midiBankChangeNumber", 0), {}};
        for (const Json& preset : bank.at("presets")) shipped.uids.push_back(preset.at("uid"));
        banks.push_back(std::move(shipped));
    }
    // The factory order: by number (none counting as 0), files of one number by name.
    std::sort(banks.begin(), banks.end(), [](const ShippedBank& a, const ShippedBank& b) { return a.file < b.file; });
    std::stable_sort(banks.begin(), banks.end(),
                     [](const ShippedBank& a, const ShippedBank& b) { return a.number < b.number; });
    return banks;
}

class FactoryBanks : public store_fixtures::StoreTest {
protected:
    void useResources(const fs::path& folder) {
        // The folders put the variable's earlier value back when they go.
        ::setenv("KX_RESOURCES_DIR", folder.c_str(), 1);
        platform::Paths::forget();
    }
};

// The project's own banks on empty data and config folders: every bank file is written into the
// container's PresetBanks, numbered 0 … n−1 in factory order with its presets, and an empty
// "Favorites" without a number comes last.
TEST_F(FactoryBanks, FreshStartWritesEveryShippedBankNumberedWithTheFavoritesLast) {
    const fs::path resources = kxtest::sourceDir() / "Resources";
    const std::vector<ShippedBank> shipped = shippedBanks(resources / "PresetBanks");
    if (shipped.empty()) GTEST_SKIP() << "no factory banks in " << resources;
    useResources(resources);
    ASSERT_FALSE(fs::exists(storedFolder()));

    const kxtest::ConsoleLines console;
    const PresetsManager store;
    const std::string printed = console.text();
    EXPECT_EQ(printed.find("factory bank"), std::string::npos) << printed;

    const std::vector<PresetBank>& held = store.banksLoaded();
    ASSERT_EQ(held.size(), shipped.size() + 1);
    for (std::size_t i = 0; i < shipped.size(); ++i) {
        SCOPED_TRACE(shipped[i].file);
        EXPECT_EQ(held[i].name(), shipped[i].name);
        EXPECT_EQ(held[i].midiBankChangeNumber(), static_cast<int>(i));
        const Json file = storedBank(shipped[i].name);
        ASSERT_TRUE(file.is_object()) << "not written";
        EXPECT_EQ(file["midiBankChangeNumber"], i);
        EXPECT_EQ(storedUIDs(shipped[i].name), shipped[i].uids);
    }
    EXPECT_EQ(held.back().name(), PresetsManager::kFavoritesName);
    EXPECT_EQ(held.back().midiBankChangeNumber(), std::nullopt);
    const Json favorites = storedBank(std::string(PresetsManager::kFavoritesName));
    ASSERT_TRUE(favorites.is_object());
    EXPECT_TRUE(favorites["presets"].empty());
    EXPECT_FALSE(favorites.contains("midiBankChangeNumber"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(storedFolder())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, shipped.size() + 1);
}

// A bank file that cannot be used, among good ones: the good banks load and are numbered, and
// each bad file gets one line naming its path.
TEST_F(FactoryBanks, AFileThatFailsIsNamedAndTheOthersLoad) {
    writeFactory("1 Good", bankObject(uuid(1), "Good", {presetObject(uuid(101), "Pad")}, 0));
    writeFactory("4 Also Good", bankObject(uuid(4), "Also Good", {presetObject(uuid(104), "Lead")}, 1));
    const struct {
        const char* file;
        std::string text;
    } broken[] = {{"2 Cut Short", R"({"uuid":")" + uuid(2) + R"(","name":"Cut)"},
                  {"3 Not A Bank", "[1,2,3]"},
                  {"5 Empty", ""}};
    for (const auto& bad : broken) writeText(factoryFolder() / (std::string(bad.file) + ".zindle.bank.json"), bad.text);

    const kxtest::ConsoleLines console;
    const PresetsManager store;
    const std::string printed = console.text();

    EXPECT_EQ(names(store.banksLoaded()), (std::vector<std::string>{"Good", "Also Good", "Favorites"}));
    EXPECT_EQ(numbers(store.banksLoaded()), (std::vector<int>{0, 1, -1}));
    for (const auto& bad : broken) {
        const std::string path = (factoryFolder() / (std::string(bad.file) + ".zindle.bank.json")).string();
        const std::string line = "deboog: skipped factory bank file " + path + ": ";
        const std::size_t at = printed.find(line);
        EXPECT_NE(at, std::string::npos) << bad.file << "\n" << printed;
        EXPECT_EQ(printed.find(path, at + line.size()), std::string::npos) << "named once: " << bad.file;
    }
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
}

// No resources folder at all: the store still starts, with an empty favourites bank alone, and
// says which folder it looked for; a resources folder without banks says which folder is missing.
TEST_F(FactoryBanks, AMissingFolderIsNamedAndTheStoreStartsEmpty) {
    kxtest::ConsoleLines console;
    const fs::path nowhere = folders().root() / "no such resources";
    const struct {
        const char* state;
        fs::path resources;
        std::string line;
    } cases[] = {
        {"no resources folder", nowhere, "deboog: no factory banks: no resources folder at " + nowhere.string() + "\n"},
        {"no PresetBanks folder", factoryFolder().parent_path(),
         "deboog: no factory banks: cannot list " + factoryFolder().string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        fs::remove_all(container());
        useResources(c.resources);
        console.clear();
        const PresetsManager store;
        const std::string printed = console.text();
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(names(store.banksLoaded()), std::vector<std::string>{"Favorites"});
    }
}

} // namespace factory_banks_test
