// The sampler-layer panel's share of a preset load: the load's fan-out (every parameter applied,
// its change posted, the shown panel's controls set on the main queue, both sound buttons
// retitled) on virtual time, beside the two titles alone (from the kept table, and each reading
// the table afresh as before) and the table read alone in rows per second. The table is the shipped one; its maps are not needed.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ConductorBenchRig.hpp"

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace {

kxbench::ConductorRig* rig = nullptr;

/// The shipped sound table in the rig's resources, beside an empty sampler-instruments folder.
void installSoundTable() {
    const std::filesystem::path sounds = platform::Paths::resources() / "Sounds";
    std::filesystem::create_directories(sounds / "Sampler Instruments");
    std::filesystem::copy_file(std::filesystem::path(KX_SOURCE_ROOT) / "Resources" / "Sounds" / "ZINDLE-SFZDB.tsv",
                               sounds / "ZINDLE-SFZDB.tsv", std::filesystem::copy_options::overwrite_existing);
}

void pump() {
    while (platform::MainQueue::runPending() > 0) {
    }
}

/// Every published parameter at its current value, the layer sounds among them.
InstrumentPreset currentValues(Conductor& conductor) {
    InstrumentPreset preset("Bench");
    for (const InstrumentParameter* control : conductor.allParameterControls())
        preset.parameterValues.emplace_back(control->identifier(), control->param()->value());
    return preset;
}

void BM_PresetLoadFanOutWithThePanelShown(benchmark::State& state) {
    MoreController panel;
    panel.didShowTips = true;
    panel.setConductor(rig->conductor);
    panel.loadViewIfNeeded();
    panel.beginAppearance();
    panel.endAppearance();
    pump();
    const InstrumentPreset preset = currentValues(*rig->conductor);
    for (auto _ : state) {
        rig->conductor->loadPreset(preset);
        platform::Clock::advance(1.2);
        pump();
    }
    benchmark::DoNotOptimize(panel.layer1SoundButton->text());
}

void BM_PresetLoadFanOutWithoutPanel(benchmark::State& state) {
    const InstrumentPreset preset = currentValues(*rig->conductor);
    for (auto _ : state) {
        rig->conductor->loadPreset(preset);
        platform::Clock::advance(1.2);
        pump();
    }
}

void BM_BothSoundTitles(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(soundTitle(1));
        benchmark::DoNotOptimize(soundTitle(12));
    }
}

/// The titles as they were made before the parsed table was kept: a table read per title.
void BM_BothSoundTitlesReadAfresh(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::int64_t id : {1, 12}) {
            const auto database = makeSoundDatabase();
            const SFZDefinition* row = database ? database->definition(id) : nullptr;
            benchmark::DoNotOptimize(row != nullptr ? QString::fromStdString(row->name) : QStringLiteral("n/a"));
        }
    }
}

void BM_SoundTableRead(benchmark::State& state) {
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto database = makeSoundDatabase();
        rows = database ? database->sfzs.size() : 0;
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
    state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_PresetLoadFanOutWithThePanelShown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetLoadFanOutWithoutPanel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BothSoundTitles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BothSoundTitlesReadAfresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoundTableRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("KX_LOG_STDERR", "0", 0);
    QApplication application(argc, argv);
    platform::VirtualTimeScope time;
    kxbench::ConductorRig conductorRig("kx-more-panel-bench");
    rig = &conductorRig;
    installSoundTable();
    platform::Clock::advance(5.0); // start-up: the oscillator sets and the first sounds
    pump();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig = nullptr;
    return 0;
}
