// A sound saved as a new copy through the window, as a player does it (the display opens the
// browser, a bank row, the command bar's SAVE, the pop-over's NEW COPY and Save, each clicked at
// its centre), over the factory banks: the copy is a row of its own bank, also after the bank is
// chosen again, and it keeps the original's description.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QTextEdit>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace preset_copy_in_its_bank_test {

class PresetCopyInItsBank : public kxtest::RootWindowAlertsTest {
protected:
    void SetUp() override {
        // The factory banks of the build's resources, as a first start writes them.
        {
            kxtest::ScopedEnvironment resources("KX_RESOURCES_DIR", nullptr);
            platform::Paths::forget();
            store = std::make_shared<PresetsManager>();
            platform::Paths::forget();
        }
        ASSERT_GE(store->banksExcludingFavorites(store->banksLoaded()).size(), 2u) << "the factory banks";
        kxtest::rootwindow::storeSettings({{"firstRun", false}, {"launches", 3}, {"numberOfTipsShown", 99}});

        openRoot({.loaded = [this](ParentController& loaded) {
            browser = loaded.presetsController();
            browser->presetsList = store;
            browser->reloadBanksTable();
            browser->reloadPresetsTable();
        }});
        env->advance(1.0);
        putAwayPages();
    }
    void TearDown() override {
        if (root != nullptr) root->dismissPopover();
        env->pump();
        RootWindowAlertsTest::TearDown();
    }

    /// A click at the centre of a row of one of the browser's tables.
    void clickRow(CellListView& table, int row) {
        QApplication::processEvents(); // the table's rows are laid out
        table.scrollTo(table.model()->index(row, 0));
        QApplication::processEvents();
        const QRect rect = table.visualRect(table.model()->index(row, 0));
        const QPoint at = table.viewport()->mapTo(root, rect.center());
        clickAt(QPointF(at));
        env->advance(0.2);
    }
    int collectionRow(const std::string& name) {
        const auto list = browser->collectionList();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->name() == name) return int(i);
        return -1;
    }
    /// The names on the preset rows, as the table draws them.
    std::vector<std::string> rowNames() {
        std::vector<std::string> names;
        for (int row = 0; row < browser->presetsTableView->count(); ++row) {
            auto* cell = dynamic_cast<PresetCell*>(browser->presetsTableView->paintedCell(row, false));
            names.push_back(cell != nullptr && cell->preset ? cell->preset->name : "?");
        }
        return names;
    }

    std::shared_ptr<PresetsManager> store;
    PresetsController* browser = nullptr;
};

TEST_F(PresetCopyInItsBank, ANewCopyIsARowOfItsBankAlsoWhenTheBankIsChosenAgainAndKeepsTheDescription) {
    // The second factory bank, its third preset, chosen in the browser.
    const PresetBank bank = store->banksExcludingFavorites(store->banksLoaded())[1];
    ASSERT_GE(bank.presets().size(), 3u);
    const InstrumentPreset original = bank.presets()[2];
    ASSERT_FALSE(original.infoText.empty());
    ASSERT_NE(original.infoText, InstrumentPreset::kDefaultInfoText);

    root->displayLabelButtonTouchDown();
    env->advance(0.5);
    ASSERT_TRUE(browser->isVisible()) << "the browser";
    clickRow(*browser->banksTableView, collectionRow(bank.name()));
    ASSERT_EQ(browser->visibleCollectionName, std::optional<std::string>(bank.name()));
    clickRow(*browser->presetsTableView, 2);
    env->advance(0.5);
    ASSERT_TRUE(env->conductor->currentPreset);
    ASSERT_EQ(env->conductor->currentPreset->uid, original.uid);

    clickCentre(root->saveButton());
    auto* save = dynamic_cast<PresetSavePopOver*>(root->presentedScreen());
    ASSERT_NE(save, nullptr);
    clickCentre(save->newCopyButton);
    env->advance(0.7);
    ASSERT_TRUE(save->shouldMakeNewCopy);
    clickCentre(save->saveButton);
    env->advance(0.6);
    const std::string copyName = original.name + " 1";
    ASSERT_TRUE(env->conductor->currentPreset);
    EXPECT_EQ(env->conductor->currentPreset->name, copyName);
    EXPECT_EQ(env->conductor->currentPreset->infoText, original.infoText) << "the copy keeps the description";

    std::vector<std::string> expected;
    for (const InstrumentPreset& preset : bank.presets()) expected.push_back(preset.name);
    expected.push_back(copyName);
    EXPECT_EQ(browser->visibleCollectionName, std::optional<std::string>(bank.name()));
    EXPECT_EQ(rowNames(), expected) << "right after the save";
    EXPECT_EQ(browser->presetsTableView->selectedItem(), std::optional<int>(int(expected.size()) - 1));
    EXPECT_EQ(browser->presetDescriptionField->toPlainText().toStdString(), original.infoText);

    // "All", then the bank again, each by a click on its row.
    clickRow(*browser->banksTableView, collectionRow(std::string(PresetsManager::kAllName)));
    clickRow(*browser->banksTableView, collectionRow(bank.name()));
    EXPECT_EQ(rowNames(), expected) << "the bank chosen again";

    // A new start reads the bank file with the copy.
    PresetsManager reread;
    std::optional<PresetBank> stored;
    for (const PresetBank& held : reread.banksLoaded())
        if (held.uuid() == bank.uuid()) stored = held;
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->presets().size(), expected.size());
    EXPECT_EQ(stored->presets().back().name, copyName);
    EXPECT_EQ(stored->presets().back().infoText, original.infoText);
}

// The same from the main screen: the browser closed while the copy is saved, then opened again.
TEST_F(PresetCopyInItsBank, SavedWithTheBrowserClosedTheCopyIsARowOfItsBankWhenItOpens) {
    const PresetBank bank = store->banksExcludingFavorites(store->banksLoaded())[2];
    ASSERT_GE(bank.presets().size(), 2u);
    const InstrumentPreset original = bank.presets()[1];
    root->displayLabelButtonTouchDown();
    env->advance(0.5);
    clickRow(*browser->banksTableView, collectionRow(bank.name()));
    clickRow(*browser->presetsTableView, 1);
    env->advance(0.5);
    ASSERT_TRUE(env->conductor->currentPreset);
    ASSERT_EQ(env->conductor->currentPreset->uid, original.uid);
    root->displayLabelButtonTouchDown(); // back to the panel
    env->advance(0.5);
    ASSERT_FALSE(browser->isVisible());

    clickCentre(root->saveButton());
    auto* save = dynamic_cast<PresetSavePopOver*>(root->presentedScreen());
    ASSERT_NE(save, nullptr);
    clickCentre(save->newCopyButton);
    env->advance(0.7);
    clickCentre(save->saveButton);
    env->advance(0.6);
    const std::string copyName = original.name + " 1";
    ASSERT_TRUE(env->conductor->currentPreset);
    EXPECT_EQ(env->conductor->currentPreset->name, copyName);

    std::vector<std::string> expected;
    for (const InstrumentPreset& preset : bank.presets()) expected.push_back(preset.name);
    expected.push_back(copyName);
    root->displayLabelButtonTouchDown();
    env->advance(0.5);
    ASSERT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->visibleCollectionName, std::optional<std::string>(bank.name()));
    EXPECT_EQ(rowNames(), expected) << "the browser opened on the copy's bank";
    clickRow(*browser->banksTableView, collectionRow(std::string(PresetsManager::kAllName)));
    clickRow(*browser->banksTableView, collectionRow(bank.name()));
    EXPECT_EQ(rowNames(), expected) << "the bank chosen again";
    EXPECT_EQ(browser->presetDescriptionField->toPlainText().toStdString(), original.infoText);
}

} // namespace preset_copy_in_its_bank_test
