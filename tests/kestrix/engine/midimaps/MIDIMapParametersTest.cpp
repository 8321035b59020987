// Applying a map to a conductor's parameters, taking it back, and the start-up load of the
// chosen map, on one conductor shared by the suite and fresh folders per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace midimap_parameters_test {

namespace fs = std::filesystem;
using Controllers = std::vector<std::uint8_t>;

// Each test puts controller numbers on the shared conductor or a map file in the container, runs a
// MIDIMap call, and compares the parameters, the map name and the two flags afterwards. The
// conductor outlives the single test, so SetUp has to wipe what the previous one left. writeMap
// and readMap touch the files directly, which checks the stored text apart from the code under
// test. loadChosen takes the longer way through the standard default, and learned gives a snapshot
// that position can index.
class MIDIMapParametersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }
    void SetUp() override {
        // The conductor is not rebuilt between tests; without this, numbers from one test would
        // turn up in the next one's learned().
        for (InstrumentParameter* parameter : c().allParameterControls()) parameter->removeAllMidiControllers();
        c().midiMapName = "YOUR MIDI MAP";
        c().isNORD_A1MIDIMap.store(false);
        c().isNORDLEAD2.store(false);
    }

    static Conductor& c() { return *env->conductor; }
    // The console object has to exist before the work runs and is read while still alive. The work
    // runs before captured returns, so lambdas may capture locals by reference.
    static std::string captured(const std::function<void()>& work) {
        const kxtest::ConsoleLines console;
        work();
        return console.text();
    }
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a load reads it.
    void writeMap(const std::string& name, const std::string& content) {
        std::ofstream(container / (name + ".midimap.json"), std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, which differs from the "[]" of a
    // saved empty map.
    std::string readMap(const std::string& name) {
        std::ifstream in(container / (name + ".midimap.json"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    /// Loads the map the standard default names, as the start-up does.
    bool loadChosen(const std::string& name, std::string* out = nullptr) {
        // The name stays in the defaults after the call; a test that needs no chosen map must
        // remove it itself.
        platform::Defaults::standard().setString(MIDIMap::kChosenMapKey, name);
        bool loaded = false;
        const std::string printed = captured([&] { loaded = MIDIMap::loadChosenMIDIMap(c()); });
        if (out != nullptr) *out = printed;
        return loaded;
    }
    /// Every parameter's learned numbers, in allParameterControls order.
    static std::vector<Controllers> learned() {
        // The lists are copied, so a snapshot taken before a reset still holds the old numbers
        // afterwards.
        std::vector<Controllers> all;
        for (const InstrumentParameter* parameter : c().allParameterControls()) all.push_back(parameter->midiControllers());
        return all;
    }
    // Searches by address. A parameter outside the list would give size(), one past the last valid
    // index, so pass only the conductor's own.
    static std::size_t position(const InstrumentParameter& parameter) {
        const auto& all = c().allParameterControls();
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), &parameter) - all.begin());
    }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
    kxtest::ScopedFolders folders; // after the conductor's: this test's files only
    // Members are built in declaration order, so the path is asked for once this test's folders
    // are in place. Keep it below them.
    fs::path container = platform::Paths::appGroupContainer();
};

// Parameters the map does not name end empty; records apply in file order by identifier only.
TEST_F(MIDIMapParametersTest, LoadedMapReplacesEveryLearnedNumber) {
    // Both slots stay empty in the expected lists below, so a load that merely added numbers to
    // the named parameters would fail here.
    c().cutoffControl.setMidiControllers({74});
    c().rezControl.setMidiControllers({71});
    // The unknown identifier is skipped without failing the load. The identifier given twice ends
    // as {2, 3}, not {1, 2, 3}: a later record replaces the earlier list. Number 7 may belong to
    // two parameters at once.
    writeMap("Live Set", R"([)"
                         R"({"identifier":"zindlevolumeControl","ccs":[7],"displayName":"Volume"},)"
                         R"({"identifier":"zindleNoSuchParameter","ccs":[5],"displayName":"Gone"},)"
                         R"({"identifier":"zindlelayer2Volume","ccs":[1],"displayName":"x"},)"
                         R"({"identifier":"zindlecutoffLayer1","ccs":[],"displayName":"Cutoff"},)"
                         R"({"identifier":"zindlelayer2Volume","ccs":[2,3],"displayName":"y"},)"
                         R"({"identifier":"zindlelayer1Volume","ccs":[7],"displayName":"wrong name, same id"}])");
    std::string out;
    ASSERT_TRUE(loadChosen("Live Set", &out));
    // The whole output is compared, so the skipped identifier must not be reported either.
    EXPECT_EQ(out, "MIDI map loaded successfully from shared container.\nLoaded MIDI CCs for map: Live Set\n");

    // Starts with one empty list per parameter and fills three, so the single comparison also
    // covers all the parameters the map leaves out.
    std::vector<Controllers> expected(c().allParameterControls().size());
    expected[position(c().volumeMasterControl)] = {7};
    expected[position(c().layer1VolumeControl)] = {7};
    expected[position(c().layer2VolumeControl)] = {2, 3};
    EXPECT_EQ(learned(), expected);
    EXPECT_TRUE(c().volumeMasterControl.hasMidiController(7));
    EXPECT_TRUE(c().layer1VolumeControl.hasMidiController(7));
    EXPECT_FALSE(c().rezControl.hasMidiController(71));
    EXPECT_EQ(c().midiMapName, "Live Set");
    EXPECT_FALSE(c().isNORD_A1MIDIMap.load());
    EXPECT_FALSE(c().isNORDLEAD2.load());
}

TEST_F(MIDIMapParametersTest, EmptyMapEmptiesEveryParameter) {
    // Every parameter gets numbers first, so one that the load passed over would stand out.
    for (InstrumentParameter* parameter : c().allParameterControls()) parameter->setMidiControllers({1, 2});
    writeMap("Blank", "[]");
    ASSERT_TRUE(loadChosen("Blank"));
    EXPECT_EQ(learned(), std::vector<Controllers>(c().allParameterControls().size()));
    EXPECT_EQ(c().midiMapName, "Blank");
}

// A map that does not load changes nothing: numbers, current name and flags stay.
TEST_F(MIDIMapParametersTest, MapThatDoesNotLoadChangesNothing) {
    c().volumeMasterControl.setMidiControllers({7});
    c().midiMapName = "Before";
    c().isNORD_A1MIDIMap.store(true);
    // The display name plays no part in matching, yet a record without it makes the whole map
    // fail.
    writeMap("No Name", R"([{"identifier":"zindlecutoffLayer1","ccs":[1]}])");
    // 300 does not fit the 8-bit controller number; it must be refused, not wrapped to 44.
    writeMap("Too High", R"([{"identifier":"zindlecutoffLayer1","ccs":[300],"displayName":"Cutoff"}])");
    writeMap("Text", "cutoff = 1");
    // A chosen name that tries to leave the container reads nothing outside it.
    std::ofstream(container.parent_path() / "Outside.midimap.json") << "[]";
    // The file behind the last name holds a valid empty map. Were it read, the load would succeed
    // and wipe the 7 set above.
    for (const char* name : {"No Name", "Too High", "Text", "Missing", "../Outside"}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_FALSE(loadChosen(name, &out));
        EXPECT_EQ(out.rfind("Error loading MIDI map: ", 0), 0U) << out;
        EXPECT_EQ(c().volumeMasterControl.midiControllers(), Controllers{7});
        EXPECT_TRUE(c().cutoffControl.midiControllers().empty());
        EXPECT_EQ(c().midiMapName, "Before");
        EXPECT_TRUE(c().isNORD_A1MIDIMap.load());
    }
    // Having no chosen map is not an error: the load returns false but prints nothing, unlike the
    // failing names above.
    platform::Defaults::standard().removeObject(MIDIMap::kChosenMapKey);
    EXPECT_EQ(captured([] { EXPECT_FALSE(MIDIMap::loadChosenMIDIMap(c())); }), "");
}

// The hardware flags follow the upper-cased name, wherever the words stand.
TEST_F(MIDIMapParametersTest, HardwareFlagsFollowTheName) {
    struct Case {
        const char* name;
        bool a1;
        bool lead2;
    };
    // The rows share one conductor with no reset between them. The third sets both flags and the
    // fourth expects both false, so flags must be cleared as well as set. The doubled space in the
    // fifth shows that the words must match exactly.
    for (const Case& row : {Case{"my n lead a1 set", true, false}, Case{"N LEAD 2", false, true},
                            Case{"xN Lead 2 + n lead a1x", true, true}, Case{"Nord Lead A1", false, false},
                            Case{"N  LEAD 2", false, false}, Case{"plain", false, false}}) {
        SCOPED_TRACE(row.name);
        MIDIMap::applyMIDIMap(c(), row.name, {});
        EXPECT_EQ(c().isNORD_A1MIDIMap.load(), row.a1);
        EXPECT_EQ(c().isNORDLEAD2.load(), row.lead2);
        EXPECT_EQ(c().midiMapName, row.name);
    }
}

// Taken back in allParameterControls order with learned numbers only; saved under midiMapName and
// read back to the same numbers.
TEST_F(MIDIMapParametersTest, MapTakenBackFromTheParametersRoundTrips) {
    // With nothing learned, the save still writes a valid empty array.
    c().midiMapName = "Taken";
    captured([] { EXPECT_TRUE(MIDIMap::saveCurrentMIDIMap(c())); });
    EXPECT_EQ(readMap("Taken"), "[]");

    c().volumeMasterControl.setMidiControllers({7});
    captured([] { EXPECT_TRUE(MIDIMap::saveCurrentMIDIMap(c())); });
    EXPECT_EQ(readMap("Taken"), R"([{"identifier":"zindlevolumeControl","ccs":[7],"displayName":"Volume"}])");

    // Order and the repeated 74 must survive, and 7 is shared with the volume. The 0 added next is
    // a real controller number, not a mark for none.
    c().cutoffControl.setMidiControllers({74, 7, 74});
    c().layer2VolumeControl.addMidiController(0);
    const std::vector<MIDICCDefinition> map = MIDIMap::midiMapFromParameters(c());
    ASSERT_EQ(map.size(), 3U);
    const std::map<const InstrumentParameter*, Controllers> set{
        {&c().volumeMasterControl, {7}}, {&c().cutoffControl, {74, 7, 74}}, {&c().layer2VolumeControl, {0}}};
    std::vector<std::size_t> positions;
    for (const MIDICCDefinition& record : map) {
        const auto& all = c().allParameterControls();
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const InstrumentParameter* p) { return p->identifier() == record.identifier; });
        // A fatal check, because the lines below dereference the iterator.
        ASSERT_NE(it, all.end());
        ASSERT_TRUE(set.contains(*it)) << record.identifier;
        EXPECT_EQ(record.ccs, set.at(*it));
        EXPECT_EQ(record.displayName, (*it)->baseParameter().displayName());
        positions.push_back(static_cast<std::size_t>(it - all.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));

    // Snapshot and save both come before the reset, which empties the parameters they read.
    // Checking for empty lists after it proves that the final numbers come from the file.
    const std::vector<Controllers> before = learned();
    captured([] { EXPECT_TRUE(MIDIMap::saveCurrentMIDIMap(c())); });
    MIDIMap::resetMIDIMappings(c());
    EXPECT_EQ(learned(), std::vector<Controllers>(c().allParameterControls().size()));
    ASSERT_TRUE(loadChosen("Taken"));
    EXPECT_EQ(learned(), before);
}

} // namespace midimap_parameters_test
