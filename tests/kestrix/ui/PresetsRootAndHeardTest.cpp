// The root screen's preset arrows and dice over the browser, a click heard on a rendered
// conductor, and the browser's gallery pictures.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTextEdit>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace presets_root_test {

using P = BaseParameter;

/// A store with no factory banks, on the current folders.
std::shared_ptr<PresetsManager> ownStore() {
    const std::filesystem::path none = std::filesystem::temp_directory_path() / "kx-no-resources";
    kxtest::ScopedEnvironment resources("KX_RESOURCES_DIR", none.c_str());
    // Found folders are forgotten on both sides of the construction: before it, so that the store
    // resolves them under the override, and after it, so that later lookups do not keep them. The
    // second call runs while the variable is still set, as `resources` lives to the end of the
    // function, so no folder may be looked up between it and the return.
    platform::Paths::forget();
    auto store = std::make_shared<PresetsManager>();
    platform::Paths::forget();
    return store;
}

// Members are built in the order they stand, which puts the null audio device into the environment
// before the conductor environment is made. A test fills in `root` itself, after injecting its
// device.
class PresetsRootButtons : public ::testing::Test {
protected:
    void TearDown() override {
        // The root goes before env because it was given env's conductor. The device injected in a
        // test body is cleared here, so that an ASSERT leaving the test early cannot pass it on to
        // the next one.
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::unique_ptr<ParentController> root;
};

TEST_F(PresetsRootButtons, ArrowsShowLoadingStepAndComeBackAndTheDiceTurnsTwice) {
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    auto store = ownStore();
    store->addOrReplace(PresetBank(std::nullopt, "Home", {InstrumentPreset("A"), InstrumentPreset("B")}, 0, true), false);
    root = std::make_unique<ParentController>();
    root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
    root->setConductor(env->conductor);
    root->loadViewIfNeeded();
    PresetsController& browser = *root->presetsController();
    browser.presetsList = store;
    browser.select(store->banksExcludingFavorites(store->banksLoaded()).front());
    env->advance(5.0);

    root->rightPresetPressed();
    env->pump();
    EXPECT_EQ(root->leftButton()->imageName(), "loading");
    EXPECT_EQ(root->rightButton()->imageName(), "loading");
    // The preset has to be in by 0.15 s after the press. The arrows return 0.2 s after the load,
    // so at 0.15 s they cannot be back yet, while at 0.15 + 0.2 = 0.35 s they must be, however
    // late in the first stretch the load came.
    env->advance(0.15);
    ASSERT_TRUE(env->conductor->currentPreset);
    EXPECT_EQ(env->conductor->currentPreset->name, "A");
    EXPECT_EQ(root->rightButton()->imageName(), "loading") << "until 0.2 s after the load";
    env->advance(0.2);
    EXPECT_EQ(root->leftButton()->imageName(), "left-arrow");
    EXPECT_EQ(root->rightButton()->imageName(), "right-arrow");

    // A is the first of the two presets, so a step to the left wraps round to the last, B.
    root->leftPresetPressed();
    env->advance(0.15);
    EXPECT_EQ(env->conductor->currentPreset->name, "B");

    const double start = root->diceButton()->rotation();
    root->randomPressed();
    env->pump();
    EXPECT_EQ(root->leftButton()->imageName(), "loading");
    // The turn must be unfinished at 0.39 s and complete at 0.39 + 0.02 = 0.41 s, which pins its
    // end to about 0.4 s. The angle runs on to start + 2π and is not folded back to start.
    env->advance(0.39);
    EXPECT_LT(root->diceButton()->rotation(), start + 2 * M_PI);
    env->advance(0.02);
    EXPECT_NEAR(root->diceButton()->rotation(), start + 2 * M_PI, 1e-9) << "π, then π again";
    // Two arrow presses came before the one dice press, so a size of 1 also shows that the arrows
    // add nothing to this history.
    EXPECT_EQ(browser.randomPresetHistory.size(), 1u);
    EXPECT_EQ(browser.randomPresetHistory.front().uid, env->conductor->currentPreset->uid);
}

TEST(PresetsBrowserHeard, ClickingAPresetWithOtherLayersChangesTheSound) {
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    {
        kxtest::SynthPanelRig rig;
        InstrumentPreset saw = kxtest::SynthPanelRig::sawPreset();
        // The copy keeps all of `saw` but its uid, name and one volume, so a change of level can
        // be put down to that volume. Without a new uid the two presets would share one.
        InstrumentPreset quiet = saw;
        quiet.uid = "11111111-2222-3333-4444-555555555555";
        quiet.name = "Quiet layer";
        // The pair built with value 0 serves only for its identifier; a matching entry is replaced
        // whole by one of value 0.1.
        for (ParameterValuePair& pair : quiet.parameterValues)
            if (pair.identifier() == kxtest::SynthPanelRig::pair(P::layer2Volume, 0).identifier())
                pair = kxtest::SynthPanelRig::pair(P::layer2Volume, 0.1f);
        auto store = ownStore();
        store->addOrReplace(PresetBank(std::nullopt, "Heard", {saw, quiet}, 0, true), false);
        PresetsController browser;
        browser.presetsList = store;
        browser.setConductor(rig.env->conductor);
        browser.resize(1024, 300);
        browser.loadViewIfNeeded();
        rig.conductor().receivedMIDINoteOn(57, 100, 0, std::nullopt, 0);
        // The first 4800 frames hold the note's onset and are thrown away; the level comes from
        // the next 4800. The second measurement repeats the note and both renders, so that the two
        // levels compare.
        rig.render(4800);
        const double loud = kxtest::SynthPanelRig::rms(rig.render(4800), 0, 4800);
        ASSERT_GT(loud, 0.01);
        browser.didSelectPresetRow(1);
        rig.env->pump();
        rig.env->advance(0.1);
        ASSERT_EQ(rig.conductor().currentPreset->name, "Quiet layer");
        rig.env->advance(1.2);
        rig.conductor().receivedMIDINoteOn(57, 100, 0, std::nullopt, 0);
        rig.render(4800);
        const double quietLevel = kxtest::SynthPanelRig::rms(rig.render(4800), 0, 4800);
        // A loud level of 0.2 would ask for a quiet one under 0.1. The check against zero belongs
        // to it, since a note lost in the preset change would also count as quieter.
        EXPECT_LT(quietLevel, loud * 0.5) << loud << " " << quietLevel;
        EXPECT_GT(quietLevel, 0.0);
    }
    platform::DeviceInfo::clearInjection();
}

// ---- Gallery ----

std::vector<InstrumentPreset> galleryPresets() {
    const char* names[] = {"Warm Pad", "Glass Keys", "Deep Bass", "Bright Lead", "Soft Pluck", "Arp Pulse",
                           "Wide Strings", "Dust FX", "Bell Tower"};
    std::vector<InstrumentPreset> presets;
    // Counting up from 3 modulo 9 gives the names the categories 3, 4, 5, 6, 7, 8, 0, 1, 2, so
    // each of the nine occurs once.
    int category = 3;
    for (const char* name : names) {
        InstrumentPreset preset(name);
        preset.presetCategory = category++ % 9;
        preset.infoText = std::string(name) + ": a sound of the gallery.";
        presets.push_back(preset);
    }
    return presets;
}

/// A browser over a store of three banks in the gallery's own folders, shown.
struct GalleryBrowser {
    // Stands first so that the folders are in place when ownStore() runs for the next member, and
    // remain until browser and store are destroyed.
    kxtest::ScopedFolders folders;
    std::shared_ptr<PresetsManager> store = ownStore();
    std::unique_ptr<PresetsController> browser = std::make_unique<PresetsController>();

    GalleryBrowser() {
        store->addOrReplace(PresetBank(std::nullopt, "Pads", galleryPresets(), 0, true), false);
        store->addOrReplace(PresetBank(std::nullopt, "Leads", {InstrumentPreset("Saw Lead")}, 1, true), false);
        store->addOrReplace(PresetBank(std::nullopt, "User Bank", {InstrumentPreset("Init Preset")}, 2, true), false);
        store->toggleFavorite(store->presets()[1]);
        browser->presetsList = store;
        browser->resize(1024, 300);
        browser->loadViewIfNeeded();
        // Work that runs may queue more, so the queue is drained until a pass finds nothing.
        while (platform::MainQueue::runPending() > 0) {
        }
    }
};

std::unique_ptr<QWidget> galleryWidget(const std::function<void(PresetsController&)>& prepare) {
    auto made = std::make_shared<GalleryBrowser>();
    prepare(*made->browser);
    while (platform::MainQueue::runPending() > 0) {
    }
    // From here `made` no longer owns the browser. The connection's lambda keeps `made` alive and
    // goes with the browser, so a pointer left in it would have the browser deleted a second time.
    auto* browser = made->browser.release();
    // The store and folders live as long as the picture's widget.
    QObject::connect(browser, &QObject::destroyed, [made] {});
    return std::unique_ptr<QWidget>(browser);
}

KX_GALLERY_WIDGET(presetsBank, "presets-browser-bank", QSize(1024, 300), [] {
    return galleryWidget([](PresetsController& b) {
        b.banksTableView->selectItem(3, CellListView::ScrollPosition::none);
        b.presetsTableView->selectItem(1, CellListView::ScrollPosition::none);
        b.presetDescriptionField->setPlainText("Glass Keys: a sound of the gallery.");
        b.walkImage->setAlpha(0.1);
    });
});

KX_GALLERY_WIDGET(presetsAll, "presets-browser-all", QSize(1024, 300), [] {
    return galleryWidget([](PresetsController& b) {
        b.select(b.presetsList->allCollection());
        while (platform::MainQueue::runPending() > 0) {
        }
        // Row 2 and the description agree because "Deep Bass" stands at index 2 of
        // galleryPresets(). The rows are picked only after the work queued by select() has run.
        b.banksTableView->selectItem(0, CellListView::ScrollPosition::none);
        b.presetsTableView->selectItem(2, CellListView::ScrollPosition::none);
        b.presetDescriptionField->setPlainText("Deep Bass: a sound of the gallery.");
        // This browser was given no conductor, so a fixed level stands in for the sound and the
        // meter is updated by hand.
        b.amplitudeSource = [] { return 0.5; };
        b.updateLevelMeter();
    });
});

KX_GALLERY_WIDGET(presetsCategory, "presets-browser-category", QSize(1024, 300), [] {
    return galleryWidget([](PresetsController& b) {
        b.showCategoryController();
        b.categoryController()->categoryTableView->reloadData();
        // Category 4 is the one galleryPresets() gives to "Glass Keys". Choosing it and
        // highlighting its row are separate calls, and both are made so that the two lists agree.
        b.categoryController()->didSelectCategory(4);
        b.categoryController()->categoryTableView->selectItem(4, CellListView::ScrollPosition::none);
    });
});

KX_GALLERY_WIDGET(presetsSearch, "presets-browser-search", QSize(1024, 300), [] {
    return galleryWidget([](PresetsController& b) {
        b.showSearchController();
        b.searchController()->searchBar->searchField->setText("a");
        b.searchController()->searchTextDidChange("a");
    });
});

} // namespace presets_root_test
