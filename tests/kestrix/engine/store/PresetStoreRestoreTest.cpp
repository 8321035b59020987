// Restoring the factory presets: shipped presets back in place (by uid), missing ones and deleted
// factory banks back, the deleted list cleared for them, the user's presets and banks untouched;
// no factory banks is a failure that changes nothing.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "tests/kestrix/engine/store/StoreFixtures.hpp"

namespace preset_store_restore_test {

using store_fixtures::bankObject;
using store_fixtures::Json;
using store_fixtures::presetObject;
using store_fixtures::uuid;
namespace fs = std::filesystem;

// Shipped: First (101 EP, 104 Lead), Third (301 Keys). Stored: First with EP renamed, Lead
// deleted and the user's own 105 added; the user's bank Second; Third deleted by the user.
class PresetStoreRestore : public store_fixtures::StoreTest {
protected:
    void SetUp() override {
        writeFactory("first", bankObject(uuid(1), "First", {presetObject(uuid(101), "EP"), presetObject(uuid(104), "Lead")}, 0));
        writeFactory("third", bankObject(uuid(3), "Third", {presetObject(uuid(301), "Keys")}, 1));
        writeStored(bankObject(uuid(1), "First",
                               {presetObject(uuid(101), "EP mine", 0), presetObject(uuid(105), "Mine", 1)}, 0));
        writeStored(bankObject(uuid(2), "Second", {presetObject(uuid(201), "Bass")}, 1, true));
        writeDeletedIDs({uuid(3)});
        store = std::make_unique<PresetsManager>();
        delegate = std::make_shared<store_fixtures::FakeDelegate>(container());
        delegate->appSettings()->deletedPresetBankIDs = {uuid(3)};
        store->setDelegate(delegate);
    }
    std::vector<std::string> heldNames(const std::string& bank) { return names(held(*store, bank)->presets()); }

    std::unique_ptr<PresetsManager> store;
    std::shared_ptr<store_fixtures::FakeDelegate> delegate;
};

TEST_F(PresetStoreRestore, ShippedPresetsAndBanksComeBackAndTheUsersStay) {
    ASSERT_EQ(held(*store, "Third"), nullptr);
    ASSERT_TRUE(store->restoreFactoryPresets());

    EXPECT_EQ(heldNames("First"), (std::vector<std::string>{"EP", "Mine", "Lead"}));
    EXPECT_EQ(storedUIDs("First"), (std::vector<std::string>{uuid(101), uuid(105), uuid(104)}));
    ASSERT_NE(held(*store, "Third"), nullptr);
    EXPECT_EQ(heldNames("Third"), std::vector<std::string>{"Keys"});
    EXPECT_EQ(storedUIDs("Third"), std::vector<std::string>{uuid(301)});
    EXPECT_EQ(heldNames("Second"), std::vector<std::string>{"Bass"});
    EXPECT_EQ(storedUIDs("Second"), std::vector<std::string>{uuid(201)});
    EXPECT_TRUE(delegate->appSettings()->deletedPresetBankIDs.empty());
    EXPECT_GE(delegate->stores, 1);
    EXPECT_EQ(numbers(PresetsManager::banksExcludingFavorites(store->banksLoaded())).size(), 3u);

    const PresetsManager restarted;
    EXPECT_NE(held(restarted, "Third"), nullptr) << "off the deleted list for good";
    EXPECT_NE(held(restarted, "Second"), nullptr);
}

TEST_F(PresetStoreRestore, WithoutFactoryBanksItFailsAndChangesNothing) {
    fs::remove_all(factoryFolder());
    const std::vector<PresetBank> before = store->banksLoaded();
    EXPECT_FALSE(store->restoreFactoryPresets());
    EXPECT_EQ(store->banksLoaded(), before);
    EXPECT_EQ(delegate->appSettings()->deletedPresetBankIDs, std::set<std::string>{uuid(3)});
    EXPECT_EQ(delegate->stores, 0);
}

} // namespace preset_store_restore_test
