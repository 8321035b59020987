// The preset editing actions over a store of 20 banks × 100 presets × 167 parameter pairs: what
// one action costs in wall time and in bytes handed to write() (/proc/self/io wchar, one action
// each), the bank files being written to the container and to Documents.
//
// new_copy:  a copy of a preset appended to a bank and the bank written (the save pop-over's new
//            copy and the duplicate write the same).
// overwrite: a preset replaced in its bank and in the favourites bank, both written.
// bank_move: the last bank dragged to the top; every bank renumbered and written.
// import:    a preset file read and appended to a bank, which is written.
//
//   bench_preset_editing --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/Presets/PresetEditing.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace {

namespace fs = std::filesystem;
using EditBenchJson = nlohmann::json;

constexpr int kEditBenchBanks = 20;
constexpr int kEditBenchPresets = 100;

double editBenchBytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

EditBenchJson editBenchPreset(const std::string& uid, const std::string& name) {
    EditBenchJson pairs = EditBenchJson::array();
    for (std::size_t p = 0; p < 167; ++p) {
        const BaseParameter parameter = BaseParameter::allCases()[p];
        pairs.push_back({{"identifier", "zindle" + std::string(parameter.key())}, {"value", parameter.defaultValue()}});
    }
    return {{"uid", uid},          {"name", name},        {"position", 0},      {"infoText", "Zindle Synth Kestrix"},
            {"modWheelDestination", 0}, {"isUser", false}, {"keyboardOctave", 2}, {"category", 0},
            {"bankNumber", 0},     {"programChangeNumber", 0}, {"presetCategory", 0}, {"version", "1"},
            {"originalUid", uid},  {"parameterValues", pairs}, {"seqTempo", 120.0}};
}

/// Folders of the bench's own with 20 stored banks and a favourites bank, and the store over them.
struct EditBenchStore {
    fs::path root;
    std::unique_ptr<PresetsManager> store;

    EditBenchStore() {
        char name[] = "/tmp/kx-edit-bench-XXXXXX";
        root = ::mkdtemp(name);
        const char* variables[][2] = {{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                      {"XDG_CACHE_HOME", "cache"}, {"KX_RESOURCES_DIR", "resources"}};
        for (const auto& v : variables) {
            fs::create_directories(root / v[1]);
            ::setenv(v[0], (root / v[1]).c_str(), 1);
        }
        platform::Paths::forget();
        const fs::path banks = root / "data" / "kestrix" / "PresetBanks";
        fs::create_directories(banks);
        for (int b = 0; b < kEditBenchBanks; ++b) {
            EditBenchJson presets = EditBenchJson::array();
            for (int i = 0; i < kEditBenchPresets; ++i)
                presets.push_back(editBenchPreset(uid(b, i), "Preset " + std::to_string(b) + "-" + std::to_string(i)));
            char uuid[40];
            std::snprintf(uuid, sizeof uuid, "10000000-0000-4000-8000-%012d", b);
            const EditBenchJson bank{{"uuid", uuid},     {"name", "Bank " + std::to_string(b)}, {"presets", presets},
                                     {"midiBankChangeNumber", b}, {"canDelete", true}};
            std::ofstream(banks / ("Bank " + std::to_string(b) + ".zindle.bank.json")) << bank.dump();
        }
        const EditBenchJson favorites{{"uuid", "20000000-0000-4000-8000-000000000000"},
                                      {"name", "Favorites"},
                                      {"presets", EditBenchJson::array({editBenchPreset(uid(3, 7), "Preset 3-7")})},
                                      {"canDelete", false}};
        std::ofstream(banks / "Favorites.zindle.bank.json") << favorites.dump();
        std::ofstream(root / "shared.zindle.preset.json") << editBenchPreset(uid(99, 0), "Shared").dump();
        store = std::make_unique<PresetsManager>();
    }
    ~EditBenchStore() {
        store.reset();
        std::error_code error;
        fs::remove_all(root, error);
    }
    static std::string uid(int bank, int index) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", bank * 1000 + index);
        return text;
    }
    InstrumentPreset preset(const std::string& uid) const {
        for (InstrumentPreset& preset : store->presets())
            if (preset.uid == uid) return preset;
        return InstrumentPreset("missing");
    }
};

EditBenchStore& editBenchStore() {
    static EditBenchStore store;
    return store;
}

/// Times `action`; `undo` (untimed, its writes not counted) puts the store back.
template <typename Action, typename Undo>
void editBenchRun(benchmark::State& state, Action action, Undo undo) {
    double bytes = 0;
    int actions = 0;
    for (auto _ : state) {
        const double before = editBenchBytesWritten();
        action();
        bytes += editBenchBytesWritten() - before;
        ++actions;
        state.PauseTiming();
        undo();
        state.ResumeTiming();
    }
    state.counters["MB_written"] = benchmark::Counter(bytes / 1e6 / actions);
}

void BM_PresetEditNewCopy(benchmark::State& state) {
    EditBenchStore& s = editBenchStore();
    const InstrumentPreset original = s.preset(EditBenchStore::uid(5, 10));
    std::optional<preset_editing::SaveResult> copy;
    editBenchRun(
        state,
        [&] {
            copy = preset_editing::duplicate(*s.store, original, std::string("Bank 5"));
            if (!copy) state.SkipWithError("no copy");
        },
        [&] {
            if (copy) s.store->deletePreset(copy->preset);
        });
}

void BM_PresetEditOverwrite(benchmark::State& state) {
    EditBenchStore& s = editBenchStore();
    // The preset swaps between two uids, one per overwrite; later runs start from the last one.
    InstrumentPreset current = s.preset(EditBenchStore::uid(3, 7));
    if (current.uid != EditBenchStore::uid(3, 7)) current = s.preset(EditBenchStore::uid(3, 900));
    editBenchRun(state, [&] {
        InstrumentPreset replacement = current;
        replacement.uid = current.uid == EditBenchStore::uid(3, 7) ? EditBenchStore::uid(3, 900) : EditBenchStore::uid(3, 7);
        if (!s.store->update(current, replacement, true)) state.SkipWithError("nothing overwritten");
        current = replacement;
    }, [] {});
}

void BM_PresetEditBankMove(benchmark::State& state) {
    EditBenchStore& s = editBenchStore();
    editBenchRun(state, [&] {
        if (!preset_editing::moveBank(*s.store, 3 + kEditBenchBanks - 1, 3)) state.SkipWithError("not moved");
    }, [] {});
}

void BM_PresetEditImport(benchmark::State& state) {
    EditBenchStore& s = editBenchStore();
    std::optional<InstrumentPreset> imported;
    editBenchRun(
        state,
        [&] {
            const auto bank = preset_editing::sortedBank(*s.store, "Bank 8");
            const auto result = preset_editing::importDocument(*s.store, s.root / "shared.zindle.preset.json", &*bank);
            imported.reset();
            if (const auto* preset = std::get_if<preset_editing::ImportedPreset>(&result)) imported = preset->preset;
            if (!imported) state.SkipWithError("not imported");
        },
        [&] {
            if (imported) s.store->deletePreset(*imported);
        });
}

} // namespace

BENCHMARK(BM_PresetEditNewCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresetEditOverwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresetEditBankMove)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresetEditImport)->Unit(benchmark::kMillisecond)->UseRealTime();
