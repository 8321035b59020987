// The plug-in unit's saved state, presets and overview list, on the virtual clock: the full state
// read through nlohmann, restores seen in the tree at the delays the conductor and the unit give.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/plugin/state/StateFixture.hpp"

namespace plugin_state_test {

using namespace kxplugin_state;
using kxplugin::PluginEnvironment;
using P = BaseParameter;

// These tests drive one plug-in unit through saving, restoring, choosing presets and listing
// parameters, and check what it leaves in the parameter tree, the current preset, the console and
// the notification counts. A state travels as JSON: a test builds it, restore() turns it into a
// dictionary for setFullState, and a saved one comes back through jsonOf. Restored values arrive
// only when the virtual clock moves, so a test must advance it past the delay before it reads the
// tree. The fixture is built afresh for each test, so no state carries over between them.
class PluginState : public ::testing::Test {
protected:
    // The five virtual seconds let work that creation delays by less than that run out, so it
    // cannot mix with the delays a test measures itself.
    void SetUp() override {
        env.unit = env.make(48000);
        PluginEnvironment::advance(5.0);
    }
    // The reference goes through env.unit, so neither this nor cutoff() may be called once a test
    // has released the unit; such a test keeps its own pointer to the conductor.
    Conductor& conductor() { return *env.unit->conductor; }
    float cutoff() { return treeValue(conductor(), P::cutoff); }

    /// setFullState with the console captured; the console text.
    std::string restore(const Json& state) {
        // The capture lives only as long as this call, so the text holds what setFullState prints
        // before it returns and nothing printed later by the delayed restore.
        const kxtest::ConsoleLines console;
        env.unit->setFullState(stateFrom(state));
        return console.text();
    }

    PluginEnvironment env;
};

// Without a current preset: one key, a snapshot of every published value under the saved-state
// name with the fixed tempo, mod-wheel destination, category and octave.
TEST_F(PluginState, SaveWithoutCurrentPresetIsASnapshotOfEveryValue) {
    // The live tempo is moved to 93 while the snapshot below must still say 120, which shows that
    // the saved tempo is a constant and not read from the sequencer.
    conductor().instrument->seq->setTempo(93);
    conductor().setModwheelDest(ModwheelDestination::cutoff);
    conductor().parameterTree->parameterWithAddress(BaseParameter(P::cutoff).address())->setValue(0.3f);

    // Capturing starts after the setters above, since the exact comparison below would fail on a
    // line printed by them.
    const kxtest::ConsoleLines console;
    const Json state = jsonOf(env.unit->fullState());
    const std::string printed = console.text();
    EXPECT_EQ(printed, "deboog: updating appStatePreset\n");
    // One key means that "lastLoadedPreset" is left out altogether when no preset is current, not
    // written empty.
    ASSERT_EQ(state.size(), 1u) << state.dump();
    const Json& snapshot = state.at("appStatePreset");
    EXPECT_EQ(snapshot["name"], "AUv3 Saved State");
    EXPECT_EQ(snapshot["seqTempo"], 120.0);
    EXPECT_EQ(snapshot["modWheelDestination"], 0);
    EXPECT_EQ(snapshot["presetCategory"], 0);
    EXPECT_EQ(snapshot["keyboardOctave"], 2);
    EXPECT_EQ(snapshot["infoText"], InstrumentPreset::kDefaultInfoText);
    EXPECT_FALSE(snapshot.contains("pathOnDisk"));

    const Json& pairs = snapshot["parameterValues"];
    ASSERT_EQ(pairs.size(), 167u);
    const auto parameters = conductor().parameterTree->allParameters();
    // Pairs are matched by index, so this also fixes their order as that of the tree. Each JSON
    // number is narrowed to float before the comparison, which is exact: the value must survive
    // the trip through text unchanged.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i]["identifier"], parameters[i]->identifier());
        EXPECT_EQ(pairs[i]["value"].get<float>(), parameters[i]->value()) << parameters[i]->identifier();
    }
    EXPECT_NEAR(pairs[0]["value"].get<float>(), treeValue(conductor(), P::mainVolume), 0);
}

// With a current preset: its name with one trailing star, its category and octave, and the
// preset itself under "lastLoadedPreset".
TEST_F(PluginState, SaveNamesTheSnapshotAfterTheCurrentPreset) {
    kxtest::ConsoleLines console;
    // All trailing stars collapse into one, so saving repeatedly never lengthens the name: "Pad**"
    // and "Pad" both give "Pad*", and "***" gives "*". A star inside the name stays, as in "A*b*".
    const std::vector<std::pair<std::string, std::string>> names{
        {"Pad**", "Pad*"}, {"Pad", "Pad*"}, {"***", "*"}, {"A*b", "A*b*"}};
    for (const auto& [name, saved] : names) {
        SCOPED_TRACE(name);
        InstrumentPreset current(name);
        current.presetCategory = 4;
        current.keyboardOctave = 5;
        current.position = 7;
        conductor().currentPreset = current;
        console.clear();
        const Json state = jsonOf(env.unit->fullState());
        EXPECT_EQ(console.text(),
                  "deboog: updating appStatePreset\ndeboog: updating lastLoadedPreset\n");
        EXPECT_EQ(state["appStatePreset"]["name"], saved);
        EXPECT_EQ(state["appStatePreset"]["presetCategory"], 4);
        EXPECT_EQ(state["appStatePreset"]["keyboardOctave"], 5);
        EXPECT_EQ(state["lastLoadedPreset"]["name"], name);
        EXPECT_EQ(state["lastLoadedPreset"]["uid"], current.uid);
        // The host sees the preset's position as its number, here 7, and the name without the star
        // added for the snapshot.
        EXPECT_EQ(env.unit->currentPreset(), (platform::AudioUnitPreset{7, name}));
    }
}

// "lastLoadedPreset" is loaded at once and heard from 0.1 s; the saved values follow at 0.5 s
// and their preset becomes current.
TEST_F(PluginState, RestoreLoadsTheLastPresetThenTheSavedValues) {
    // The two cutoffs differ, 0.2 and 0.7, so the value in the tree tells which of the two loads
    // has taken effect.
    const Json state{{"lastLoadedPreset", presetJson("Last", {{P::cutoff, 0.2f}})},
                     {"appStatePreset", presetJson("Last*", {{P::cutoff, 0.7f}, {P::resonance, 0.4f}})}};
    const std::string printed = restore(state);
    const std::string prefix = "deboog: got last loaded uuid ";
    ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
    // The preset object carries no uid, so the one the reader gave it is known only from the
    // printed line: the text between the prefix and the first line break. It is compared with the
    // current preset's uid below.
    const std::string uid = printed.substr(prefix.size(), printed.find('\n') - prefix.size());
    EXPECT_NE(printed.find("deboog: getting values from saved state in correct key\n"), std::string::npos);

    // The steps add up to 0.09, 0.11, 0.49 and 0.51 s, one reading just before and one just after
    // each of the two delays.
    PluginEnvironment::advance(0.09);
    EXPECT_NEAR(cutoff(), 1.0f, 1e-6) << "nothing before 0.1 s";
    PluginEnvironment::advance(0.02);
    EXPECT_NEAR(cutoff(), 0.2f, 1e-6);
    ASSERT_TRUE(conductor().currentPreset);
    EXPECT_EQ(conductor().currentPreset->name, "Last");
    EXPECT_EQ(conductor().currentPreset->uid, uid);
    PluginEnvironment::advance(0.38);
    EXPECT_NEAR(cutoff(), 0.2f, 1e-6) << "the saved values wait for 0.5 s";
    PluginEnvironment::advance(0.02);
    EXPECT_NEAR(cutoff(), 0.7f, 1e-6);
    EXPECT_NEAR(treeValue(conductor(), P::resonance), 0.4f, 1e-6);
    EXPECT_EQ(conductor().currentPreset->name, "Last*");
    // One notification for each of the two loads; the count is a lower bound because it runs from
    // the start of the environment.
    EXPECT_GE(env.notifications.count("PresetLoaded"), 2u);
}

// Where the values come from, the line that says so, and which preset is current afterwards
// (the saved-state name is never adopted). A value no float holds reads as 0
// (the lenient reader's rule) and the tree stays finite.
TEST_F(PluginState, RestoreChoosesTheValuesAndPrintsItsChoice) {
    // The line field is only the end of the printed message, and current is the name expected once
    // the delay has passed.
    struct Case {
        const char* name;
        Json state;
        const char* line;
        float cutoff;
        const char* current;
    };
    // A key whose value is not a dictionary counts as absent, so the search goes on:
    // "appStatePreset", then "savedStatePresetDict", then the state itself as a preset. In the
    // last case the number under "lastLoadedPreset" is ignored without a printed line, and a
    // "parameterValues" that is no list leaves the cutoff at its default of 1.
    const std::vector<Case> cases{
        {"both keys", {{"appStatePreset", presetJson("New", {{P::cutoff, 0.3f}})}, {"savedStatePresetDict", presetJson("Old", {{P::cutoff, 0.6f}})}},
         "correct key", 0.3f, "New"},
        {"the older key", {{"appStatePreset", "not a dictionary"}, {"savedStatePresetDict", presetJson("Old", {{P::cutoff, 0.6f}})}},
         "v1.0 key", 0.6f, "Old"},
        {"a bare preset", presetJson("Bare", {{P::cutoff, 0.4f}}), "old style no key", 0.4f, "Bare"},
        {"numbers past a float", {{"appStatePreset", {{"name", "Huge"}, {"parameterValues", {{{"identifier", identifier(P::cutoff)}, {"value", 1e300}}, {{"identifier", identifier(P::resonance)}, {"value", -1e39}}}}}}},
         "correct key", 0.0f, "Huge"},
        {"the saved-state name", {{"appStatePreset", presetJson("AUv3 Saved State", {{P::cutoff, 0.35f}})}},
         "correct key", 0.35f, "Before"},
        {"values of the wrong kind",
         {{"lastLoadedPreset", 12}, {"appStatePreset", Json::array()}, {"name", "Odd"}, {"parameterValues", "none"}},
         "old style no key", 1.0f, "Odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so a name left by the previous case cannot pass for the result
        // of this one.
        conductor().currentPreset = InstrumentPreset("Before");
        const std::string printed = restore(c.state);
        EXPECT_EQ(printed, std::string("deboog: getting values from saved state in ") + c.line + "\n");
        PluginEnvironment::advance(0.51);
        EXPECT_NEAR(cutoff(), c.cutoff, 1e-6);
        for (const float value : treeValues(*conductor().parameterTree)) ASSERT_TRUE(std::isfinite(value));
        ASSERT_TRUE(conductor().currentPreset);
        EXPECT_EQ(conductor().currentPreset->name, c.current);
    }
}

// An empty state sets every published parameter to its default, as a state that lists every
// default does, and makes the reader's default preset current.
TEST_F(PluginState, AnEmptyStateRestoresEveryDefault) {
    const auto parameters = conductor().parameterTree->allParameters();
    // Puts each parameter 37% of the way up its range, for instance 0.37 in a range of 0 to 1, so
    // that a restore has something to change.
    const auto scramble = [&] {
        for (const auto& parameter : parameters)
            parameter->setValue(parameter->minValue() + (parameter->maxValue() - parameter->minValue()) * 0.37f);
        PluginEnvironment::advance(1.0);
    };
    Json defaults = Json::array();
    for (const InstrumentParameter* control : conductor().allParameterControls())
        defaults.push_back({{"identifier", control->identifier()}, {"value", control->baseParameter().defaultValue()}});

    scramble();
    const std::vector<float> scrambled = treeValues(*conductor().parameterTree);
    restore({{"appStatePreset", {{"name", "Listed"}, {"parameterValues", defaults}}}});
    PluginEnvironment::advance(1.0);
    // This is the reference for the empty state: comparing two restored trees, rather than a tree
    // with raw defaults, treats any limiting by the tree alike on both sides.
    const std::vector<float> listed = treeValues(*conductor().parameterTree);
    EXPECT_NE(listed, scrambled);
    EXPECT_NEAR(cutoff(), BaseParameter(P::cutoff).defaultValue(), 1e-6);
    EXPECT_NEAR(treeValue(conductor(), P::mainVolume), BaseParameter(P::mainVolume).defaultValue(), 1e-6);

    // Without a second scramble the tree would already hold the defaults, and an empty state that
    // did nothing would pass.
    scramble();
    restore(Json::object());
    PluginEnvironment::advance(1.0);
    EXPECT_EQ(treeValues(*conductor().parameterTree), listed);
    ASSERT_TRUE(conductor().currentPreset);
    EXPECT_EQ(conductor().currentPreset->name, "PresetFromDictionary");
}

// The conductor outlives the unit here, so a restore that ran anyway would show in its tree.
TEST_F(PluginState, ReleasingTheUnitDropsThePendingRestore) {
    std::shared_ptr<Conductor> kept = env.unit->conductor;
    const float before = cutoff();
    restore({{"appStatePreset", presetJson("Gone", {{P::cutoff, 0.3f}})}});
    const std::weak_ptr<Drelmont_AudioUnit> weak = env.unit;
    env.unit.reset();
    // The pending restore must not own the unit; if it did, the unit would live on and the checks
    // below would not be testing a release.
    ASSERT_TRUE(weak.expired());
    const std::size_t loaded = env.notifications.count("PresetLoaded");
    // One second goes well past the 0.5 s at which the saved values would have been set.
    PluginEnvironment::advance(1.0);
    EXPECT_NEAR(treeValue(*kept, P::cutoff), before, 1e-6);
    EXPECT_EQ(env.notifications.count("PresetLoaded"), loaded);
    kept.reset();
    PluginEnvironment::pump();
}

// The factory presets are the store's, in bank order, numbered by position; choosing one by name
// loads the first of that name 0.1 s later.
TEST_F(PluginState, FactoryPresetsAndChoosingOneByName) {
    EXPECT_FALSE(env.unit->supportsUserPresets());
    EXPECT_EQ(env.unit->currentPreset(), platform::AudioUnitPreset{}) << "no current preset: an empty one";
    // The bank files must be in place before the new store is made, as it is the one that has to
    // list them.
    writeFixtureBanks(env.folders.root() / "resources");
    env.unit->presetsList = std::make_shared<PresetsManager>();

    // The bank numbered 0 comes first although it was written second, and inside a bank the order
    // is the file's, not that of the positions: 3, 5, 0. Numbers repeat across banks, so 3 alone
    // does not identify a preset.
    const std::vector<platform::AudioUnitPreset> expected{
        {3, "Pad \"Q\" \\ back"}, {5, "Dup"}, {0, "Line\nbreak \u00dcn\u00ef"}, {3, "Beta"}, {1, "Dup"}};
    EXPECT_EQ(env.unit->factoryPresets(), expected);

    // Number 1 with this name matches the second bank's Dup exactly, whose cutoff is 0.65, yet the
    // first bank's is loaded, with 0.35 and position 5.
    env.unit->setCurrentPreset(platform::AudioUnitPreset{1, "Dup"});
    PluginEnvironment::advance(0.11);
    EXPECT_NEAR(cutoff(), 0.35f, 1e-6) << "the first preset named Dup, whatever the number";
    EXPECT_EQ(env.unit->currentPreset(), (platform::AudioUnitPreset{5, "Dup"}));

    // An unknown name is ignored even though its number 3 exists, and so is an empty choice; the
    // preset already loaded stays current.
    for (const auto& ignored : {std::optional<platform::AudioUnitPreset>{{3, "Nowhere"}},
                                std::optional<platform::AudioUnitPreset>{}}) {
        env.unit->setCurrentPreset(ignored);
        PluginEnvironment::advance(1.0);
        EXPECT_NEAR(cutoff(), 0.35f, 1e-6);
        EXPECT_EQ(env.unit->currentPreset(), (platform::AudioUnitPreset{5, "Dup"}));
    }
}

// Counts of 1, 3, 4 and 8 have lists of their own; another count takes that many addresses from
// the start of the tree, limited to its size, and zero or less gives none.
TEST_F(PluginState, OverviewLists) {
    kxtest::ConsoleLines console;
    const auto tree = conductor().parameterTree->allParameters();
    ASSERT_EQ(tree.size(), 167u);
    struct Case {
        std::int64_t count;
        std::vector<platform::AUParameterAddress> expected;
    };
    // The list for 4 is the first half of the list for 8, but the list for 3 is separate and lacks
    // 7 and 8. INT64_MIN is included because it has no positive counterpart, so negating it would
    // overflow.
    const std::vector<Case> cases{
        {1, {7}},
        {3, {0, 16, 102}},
        {4, {7, 8, 0, 16}},
        {8, {7, 8, 0, 16, 1, 3, 102, 67}},
        {2, {tree[0]->address(), tree[1]->address()}},
        {0, {}},
        {-5, {}},
        {INT64_MIN, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        console.clear();
        EXPECT_EQ(env.unit->parametersForOverview(c.count), c.expected);
        EXPECT_EQ(console.text(),
                  "deboog: Host wants the best " + std::to_string(c.count) + " parameters\n");
    }
    std::vector<platform::AUParameterAddress> all;
    for (const auto& parameter : tree) all.push_back(parameter->address());
    EXPECT_EQ(env.unit->parametersForOverview(1000), all);
    // The largest count must be cut to the tree's 167 entries before it is used as a length.
    EXPECT_EQ(env.unit->parametersForOverview(INT64_MAX), all);
}

} // namespace plugin_state_test
