// The built-in MIDI maps of the resources' "MIDIMaps" folder: copied at start into an empty
// container and loaded back with the app's reader, every record naming a learnable parameter on
// an ordinary controller, and the two hardware maps agreeing with the control-change path's own
// handling of their controllers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/TestPaths.hpp"

namespace builtin_midimaps_test {

namespace fs = std::filesystem;
using Controls = std::set<std::string>;

fs::path builtInFolder() { return kxtest::sourceDir() / "Resources" / MIDIMap::kBuiltInFolder; }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// name → file of every built-in map, in name order.
std::map<std::string, fs::path> builtInMaps() {
    std::map<std::string, fs::path> maps;
    for (const auto& entry : fs::directory_iterator(builtInFolder())) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with(MIDIMap::kFileExtension))
            maps[file.substr(0, file.size() - MIDIMap::kFileExtension.size())] = entry.path();
    }
    return maps;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

/// Controllers a shipped map leaves alone: bank select, the mod wheel, data entry, sustain,
/// (N)RPN and the channel-mode messages, which the conductor or MIDI itself gives a meaning.
bool reservedController(int cc) {
    return cc == 0 || cc == 1 || cc == 6 || cc == 32 || cc == 38 || cc == 64 || (cc >= 96 && cc <= 101) || cc >= 120;
}

/// The controls the control-change path's hardware case sets for controller `cc` at value `v`
/// under each hardware map (nothing for a controller it leaves to the learned numbers).
Controls a1Handled(int cc, int v) {
    switch (cc) {
    case 15: return {"zindlemonoEnable"};
    case 16: return {"zindleunison"};
    case 20: return {"zindlelfo1Waveform"};
    case 30: return {"zindlelayer1OscMode", v < 4 ? "zindlelayer1Waveform" : "zindlelayer1Sound"};
    case 33: return {"zindlelayer2OscMode", v < 4 ? "zindlelayer2Waveform" : "zindlelayer2Sound"};
    case 35: return {"zindlelfo2Waveform"};
    default: return {};
    }
}

Controls lead2Handled(int cc, int /*v*/) {
    switch (cc) {
    case 15: return {"zindlemonoEnable"};
    case 16: return {"zindleunison"};
    case 20: return {"zindlelfo1Waveform"};
    case 24: return {"zindlearpEnable"};
    case 30: return {"zindlelayer1Waveform"};
    case 31: return {"zindlelayer2Waveform"};
    case 35: return {"zindleringMod"};
    case 46: return {"zindlefilterTracking"};
    default: return {};
    }
}

class BuiltInMIDIMaps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }
    void SetUp() override {
        // The real resources on this test's own (empty) container; the folders put back the
        // variable's earlier value when they go.
        ::setenv("KX_RESOURCES_DIR", (kxtest::sourceDir() / "Resources").c_str(), 1);
        platform::Paths::forget();
        ASSERT_TRUE(fs::is_directory(builtInFolder())) << builtInFolder();
    }
    static Conductor& c() { return *env->conductor; }
    static std::map<std::string, float> treeValues() {
        std::map<std::string, float> values;
        for (const auto& parameter : c().parameterTree->allParameters())
            values[parameter->identifier()] = parameter->value();
        return values;
    }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
    kxtest::ScopedFolders folders; // after the conductor's: this test's container only
};

// Every built-in map lands in the empty container under its own name and reads back with the
// map reader as the records its file holds; there is one map for each hardware marker the
// conductor recognises, or its flags could never be set.
TEST_F(BuiltInMIDIMaps, CopyAtStartFillsAnEmptyContainerWithMapsThatLoad) {
    const auto maps = builtInMaps();
    ASSERT_FALSE(maps.empty());
    for (const std::string_view marker : {MIDIMap::kNordA1Marker, MIDIMap::kNordLead2Marker}) {
        EXPECT_EQ(std::count_if(maps.begin(), maps.end(),
                                [&](const auto& map) { return upper(map.first).find(marker) != std::string::npos; }),
                  1)
            << marker;
    }
    const fs::path container = platform::Paths::appGroupContainer();
    ASSERT_TRUE(fs::is_empty(container));

    const kxtest::ConsoleLines console;
    MIDIMap::copyBuiltInMIDIMaps();
    const std::string printed = console.text();
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("No data"), std::string::npos) << printed;

    std::vector<std::string> listed = MIDIMap::savedMIDIMapNames();
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> names;
    for (const auto& map : maps) names.push_back(map.first);
    EXPECT_EQ(listed, names);
    for (const auto& [name, file] : maps) {
        SCOPED_TRACE(name);
        const auto loaded = MIDIMap::loadMIDIMap(name);
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(loaded->empty());
        EXPECT_EQ(*loaded, MIDICCDefinition::decodeArray(readText(file)));
    }
}

// Each record names a parameter MIDI learn offers (by identifier, with its display name) on
// controllers a player's hardware sends for knobs, and no controller drives two parameters.
TEST_F(BuiltInMIDIMaps, EveryRecordNamesALearnableParameterOnAnOrdinaryController) {
    std::map<std::string, std::string> learnable;
    for (const InstrumentParameter* parameter : c().allParameterControls())
        learnable.emplace(parameter->identifier(), std::string(parameter->baseParameter().displayName()));
    for (const auto& [name, file] : builtInMaps()) {
        SCOPED_TRACE(name);
        std::set<int> used;
        std::set<std::string> named;
        for (const MIDICCDefinition& record : MIDICCDefinition::decodeArray(readText(file))) {
            SCOPED_TRACE(record.identifier);
            const auto found = learnable.find(record.identifier);
            ASSERT_NE(found, learnable.end()) << "not a learnable parameter";
            EXPECT_EQ(record.displayName, found->second);
            EXPECT_TRUE(named.insert(record.identifier).second) << "named twice";
            EXPECT_FALSE(record.ccs.empty());
            for (const int cc : record.ccs) {
                EXPECT_LE(cc, 127);
                EXPECT_FALSE(reservedController(cc)) << cc;
                EXPECT_TRUE(used.insert(cc).second) << "controller " << cc << " twice";
            }
        }
    }
}

// With a hardware map current, a controller of the hardware case moves exactly the controls the
// case sets at that value: a record putting one of those controllers on another control (say the
// wave on A1's controller 30, whose values from 4 pick a sound) would move that control as well.
TEST_F(BuiltInMIDIMaps, HardwareMapsMoveOnlyWhatTheHardwareCaseSets) {
    const struct {
        std::string_view marker;
        std::function<Controls(int, int)> handled;
        const std::atomic<bool>& flag;
    } hardware[] = {{MIDIMap::kNordA1Marker, a1Handled, c().isNORD_A1MIDIMap},
                    {MIDIMap::kNordLead2Marker, lead2Handled, c().isNORDLEAD2}};
    for (const auto& device : hardware) {
        const auto maps = builtInMaps();
        const auto map = std::find_if(maps.begin(), maps.end(), [&](const auto& entry) {
            return upper(entry.first).find(device.marker) != std::string::npos;
        });
        ASSERT_NE(map, maps.end()) << device.marker;
        SCOPED_TRACE(map->first);
        MIDIMap::applyMIDIMap(c(), map->first, MIDICCDefinition::decodeArray(readText(map->second)));
        ASSERT_TRUE(device.flag.load());

        for (int cc = 0; cc < 128; ++cc) {
            if (device.handled(cc, 0).empty()) continue;
            for (const int v : {0, 1, 2, 3, 4, 10, 64, 127}) {
                SCOPED_TRACE("controller " + std::to_string(cc) + " value " + std::to_string(v));
                const Controls expected = device.handled(cc, v);
                const auto before = treeValues();
                c().applyControlChange(static_cast<std::uint8_t>(cc), static_cast<std::uint8_t>(v));
                kxtest::ConductorEnvironment::pump();
                for (const auto& [identifier, value] : treeValues()) {
                    if (value != before.at(identifier)) {
                        EXPECT_TRUE(expected.count(identifier)) << identifier << " moved";
                    }
                }
            }
        }
    }
    MIDIMap::applyMIDIMap(c(), "YOUR MIDI MAP", {});
}

} // namespace builtin_midimaps_test
