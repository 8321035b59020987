// The preset browser over 2,000 presets in 20 banks, shown offscreen with a real conductor, beside
// a QListView over a QStringListModel of the same row texts (the peer: the least a list of these
// rows costs in Qt).
//
// reload_highlight: both tables reloaded from the store ("All" visible, so every row's home bank and
// index are looked up), the visible collection's and the current preset's rows highlighted, the
// main queue run and the window painted. Peer: two string lists set, a row selected and scrolled
// to, the window painted.
//
// search_keystroke: one keystroke in the search view over every preset ("pa" and "pad" in turn),
// the grid reloaded and painted. Peer: the same filter over the row texts into a string list,
// painted.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <QStringListModel>

#include <cstdlib>
#include <memory>
#include <string>

#include "ConductorBenchRig.hpp"

#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"

namespace {

struct BrowserRig : kxbench::ConductorRig {
    BrowserRig() : ConductorRig("kx-presets-browser-bench") {
        store = std::make_shared<PresetsManager>();
        for (int bank = 0; bank < 20; ++bank) {
            std::vector<InstrumentPreset> presets;
            for (int i = 0; i < 100; ++i) {
                InstrumentPreset preset((i % 2 ? "Pad " : "Lead ") + std::to_string(bank) + "-" + std::to_string(i));
                preset.infoText = i % 5 ? "warm and wide" : "a pad for evenings";
                presets.push_back(std::move(preset));
            }
            store->addOrReplace(PresetBank(std::nullopt, "Bank " + std::to_string(bank), presets, std::uint8_t(bank), true),
                                false);
        }
        conductor->currentPreset = store->presets()[1500];
        browser = std::make_unique<PresetsController>();
        browser->presetsList = store;
        browser->setConductor(conductor);
        browser->resize(1024, 300);
        browser->loadViewIfNeeded();
        browser->select(store->allCollection());
        settle();
    }
    static void settle() {
        while (platform::MainQueue::runPending() > 0) {
        }
    }
    std::shared_ptr<PresetsManager> store;
    std::unique_ptr<PresetsController> browser;
};

BrowserRig& rig() {
    static BrowserRig made;
    return made;
}

QStringList rowTexts(const PresetsManager& store) {
    QStringList rows;
    for (const InstrumentPreset& preset : store.presets()) rows << QString::fromStdString(preset.name);
    return rows;
}

void BM_ReloadHighlight(benchmark::State& state) {
    BrowserRig& r = rig();
    PresetsController& b = *r.browser;
    for (auto _ : state) {
        b.reloadBanksTable();
        b.selectVisibleCollectionRow();
        b.reloadPresetsTable();
        b.selectCurrentPresetRow();
        BrowserRig::settle();
        benchmark::DoNotOptimize(b.grab());
    }
}
BENCHMARK(BM_ReloadHighlight)->Name("reload_highlight")->Unit(benchmark::kMillisecond);

void BM_ReloadHighlightPeer(benchmark::State& state) {
    BrowserRig& r = rig();
    QWidget window;
    window.resize(1024, 300);
    auto* banks = new QListView(&window);
    auto* presets = new QListView(&window);
    banks->setGeometry(12, 10, 270, 280);
    presets->setGeometry(290, 10, 420, 280);
    QStringListModel bankModel, presetModel;
    banks->setModel(&bankModel);
    presets->setModel(&presetModel);
    for (auto _ : state) {
        QStringList bankRows{"All", "Alphabetical", "Favorites"};
        for (const PresetBank& bank : PresetsManager::banksExcludingFavorites(r.store->banksLoaded()))
            bankRows << QString::fromStdString(bank.name());
        bankModel.setStringList(bankRows);
        presetModel.setStringList(rowTexts(*r.store));
        banks->setCurrentIndex(bankModel.index(0));
        presets->setCurrentIndex(presetModel.index(1500));
        presets->scrollTo(presetModel.index(1500), QAbstractItemView::PositionAtCenter);
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_ReloadHighlightPeer)->Name("reload_highlight_peer")->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    BrowserRig& r = rig();
    PresetsController& b = *r.browser;
    b.showSearchController();
    SearchViewController& search = *b.searchController();
    search.filteredPresets = search.presets;
    bool longer = false;
    for (auto _ : state) {
        search.searchTextDidChange(longer ? "pad" : "pa");
        longer = !longer;
        benchmark::DoNotOptimize(b.grab());
    }
    b.searchControllerDidFinish();
    BrowserRig::settle();
}
BENCHMARK(BM_SearchKeystroke)->Name("search_keystroke")->Unit(benchmark::kMillisecond);

void BM_SearchKeystrokePeer(benchmark::State& state) {
    BrowserRig& r = rig();
    QWidget window;
    window.resize(1024, 300);
    auto* grid = new QListView(&window);
    grid->setGeometry(12, 52, 1000, 240);
    grid->setViewMode(QListView::IconMode);
    grid->setGridSize(QSize(240, 52));
    grid->setUniformItemSizes(true);
    QStringListModel model;
    grid->setModel(&model);
    std::vector<std::pair<std::string, std::string>> lowered;
    QStringList names;
    for (const InstrumentPreset& preset : r.store->presets()) {
        lowered.emplace_back(kx::unicodeLowercased(preset.name), kx::unicodeLowercased(preset.infoText));
        names << QString::fromStdString(preset.name);
    }
    bool longer = false;
    for (auto _ : state) {
        const std::string query = longer ? "pad" : "pa";
        longer = !longer;
        QStringList found;
        for (std::size_t i = 0; i < lowered.size(); ++i)
            if (lowered[i].first.find(query) != std::string::npos || lowered[i].second.find(query) != std::string::npos)
                found << names[int(i)];
        found.sort(Qt::CaseInsensitive);
        model.setStringList(found);
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_SearchKeystrokePeer)->Name("search_keystroke_peer")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("KX_LOG_STDERR", "0", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
