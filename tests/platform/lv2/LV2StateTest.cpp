// The glue's state:interface over the sine unit, whose base full state carries its tree values:
// what save stores (read back with nlohmann), what restore hands the unit, and the host values it
// refuses without touching the unit.

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/platform/lv2/LV2GlueTestSupport.hpp"

namespace lv2_state_test {

using kxtest::lv2::GlueHost;
using kxtest::lv2::SineUnit;
using Json = nlohmann::json;

constexpr const char* kURI = "urn:kestrix:test:state";

/// The sine unit, noting the thread each state call runs on.
class StateUnit : public SineUnit {
public:
    using SineUnit::SineUnit;
    void setFullState(const std::optional<platform::PropertyList::Dictionary>& state) override {
        stateThread = std::this_thread::get_id();
        ++restores;
        SineUnit::setFullState(state);
    }
    std::thread::id stateThread;
    int restores = 0;
};

struct Made {
    std::weak_ptr<StateUnit> unit;
    std::thread::id thread;
} gMade;

std::shared_ptr<platform::AudioUnit> makeUnit(const platform::LV2InstanceContext& context) {
    auto unit = platform::AudioUnit::make<StateUnit>(platform::ComponentDescription{}, 0, context.sampleRate);
    gMade = {unit, std::this_thread::get_id()};
    return unit;
}

const platform::LV2PluginDefinition kDefinition{kURI, &makeUnit};

/// A host's state: properties by key, as stored.
struct StateStore {
    struct Entry {
        std::vector<std::uint8_t> bytes;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
    };
    std::map<LV2_URID, Entry> entries;

    void put(LV2_URID key, const void* value, std::size_t size, std::uint32_t type) {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        entries[key] = {{bytes, bytes + size}, type, 0};
    }
    void putString(LV2_URID key, const std::string& text, LV2_URID type) { put(key, text.c_str(), text.size() + 1, type); }

    static LV2_State_Status store(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                                  std::uint32_t type, std::uint32_t flags) {
        auto& self = *static_cast<StateStore*>(handle);
        self.put(key, value, size, type);
        self.entries[key].flags = flags;
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                std::uint32_t* flags) {
        auto& self = *static_cast<StateStore*>(handle);
        const auto found = self.entries.find(key);
        if (found == self.entries.end()) return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = found->second.flags;
        return found->second.bytes.data();
    }
};

class LV2StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::LV2Glue::setOwnsMainQueue(false);
        platform::MainQueue::bindToCurrentThread();
        platform::AudioSession::sharedInstance().reset();
        gMade = {};
    }
    void TearDown() override {
        close();
        platform::LV2Glue::setOwnsMainQueue(true);
        platform::AudioSession::sharedInstance().reset();
    }

    void open() {
        host = std::make_unique<GlueHost>(descriptor);
        handle = host->instantiate(48000);
        ASSERT_NE(handle, nullptr);
        unit = gMade.unit.lock();
        state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        ASSERT_NE(state, nullptr);
    }
    void close() {
        unit.reset();
        if (handle != nullptr) descriptor->cleanup(handle);
        handle = nullptr;
    }

    LV2_URID urid(const std::string& uri) { return host->map()(uri.c_str()); }
    LV2_URID fullStateKey() { return urid(std::string(kURI) + "#fullState"); }
    LV2_URID stringType() { return urid(LV2_ATOM__String); }

    LV2_State_Status save(StateStore& store) {
        return state->save(handle, &StateStore::store, &store, LV2_STATE_IS_POD, nullptr);
    }
    LV2_State_Status restore(StateStore& store) {
        return state->restore(handle, &StateStore::retrieve, &store, 0, nullptr);
    }
    float frequency() const { return unit->parameterTree()->parameterWithAddress(SineUnit::kFrequency)->value(); }
    void setFrequency(float value) { unit->parameterTree()->parameterWithAddress(SineUnit::kFrequency)->setValue(value); }

    const LV2_Descriptor* descriptor = platform::lv2Descriptor(kDefinition);
    std::unique_ptr<GlueHost> host;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::shared_ptr<StateUnit> unit;
};

// Save stores the unit's full state as one portable string property of JSON text; restoring it
// into a fresh instance gives the unit the same dictionary.
TEST_F(LV2StateTest, SaveStoresTheFullStateAsJSONAndRestoreHandsItBack) {
    open();
    setFrequency(660);
    StateStore store;
    ASSERT_EQ(save(store), LV2_STATE_SUCCESS);
    ASSERT_EQ(store.entries.size(), 1u);
    const auto& [key, entry] = *store.entries.begin();
    EXPECT_EQ(key, fullStateKey());
    EXPECT_EQ(entry.type, stringType());
    EXPECT_EQ(entry.flags, std::uint32_t{LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE});
    ASSERT_FALSE(entry.bytes.empty());
    EXPECT_EQ(entry.bytes.back(), 0) << "an atom:String body ends in a null";
    const Json saved = Json::parse(reinterpret_cast<const char*>(entry.bytes.data()));
    EXPECT_EQ(saved["parameters"][std::to_string(SineUnit::kFrequency)], 660.0);
    EXPECT_EQ(saved["parameters"][std::to_string(SineUnit::kGain)], 0.5);

    close();
    open();
    ASSERT_EQ(frequency(), 440.0f);
    EXPECT_EQ(restore(store), LV2_STATE_SUCCESS);
    EXPECT_EQ(frequency(), 660.0f);
    EXPECT_EQ(unit->restores, 1);
}

TEST_F(LV2StateTest, RestoreWithoutPropertiesChangesNothingAndAPresetNameSetsTheCurrentPreset) {
    open();
    StateStore empty;
    EXPECT_EQ(restore(empty), LV2_STATE_SUCCESS);
    EXPECT_EQ(unit->restores, 0);
    EXPECT_FALSE(unit->currentPreset());

    StateStore named;
    named.putString(urid(std::string(kURI) + "#currentPreset"), "Pad \"A\"", stringType());
    EXPECT_EQ(restore(named), LV2_STATE_SUCCESS);
    EXPECT_EQ(unit->currentPreset(), (platform::AudioUnitPreset{0, "Pad \"A\""}));
    EXPECT_EQ(unit->restores, 0);
}

// Hostile host values are refused with a log line; the unit never sees them.
TEST_F(LV2StateTest, BadValuesAreRefusedWithoutChange) {
    open();
    const std::string oversized = "{\"k\":\"" + std::string(platform::kLV2StateTextLimit, 'x') + "\"}";
    struct Case {
        const char* name;
        std::string text;
        bool asString;
        const char* logged;
    };
    std::string manyValues = "{\"parameters\": {\"10\": 880}, \"padding\": [0";
    for (std::size_t i = 0; i < platform::kLV2StateMaxValues; ++i) manyValues += ",0";
    manyValues += "]}";
    const std::vector<Case> cases{
        {"not JSON", "{\"parameters\": {\"10\": 880", true, "not JSON"},
        {"too many values", manyValues, true, "more than"},
        {"an array", "[{\"parameters\": {\"10\": 880}}]", true, "no JSON object"},
        {"a number", "880", true, "no JSON object"},
        {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']'), true, "deeper"},
        {"over 32 MiB", oversized, true, "longer than"},
        {"not a string", "{\"parameters\": {\"10\": 880}}", false, "not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateStore store;
        if (c.asString) {
            store.putString(fullStateKey(), c.text, stringType());
        } else {
            store.putString(fullStateKey(), c.text, urid(LV2_ATOM__Chunk));
        }
        // With a preset name beside it: the whole state is refused, the name too.
        store.putString(urid(std::string(kURI) + "#currentPreset"), "Pad", stringType());
        platform::LogCapture log;
        EXPECT_EQ(restore(store), LV2_STATE_ERR_BAD_TYPE);
        EXPECT_FALSE(unit->currentPreset());
        EXPECT_EQ(unit->restores, 0);
        EXPECT_EQ(frequency(), 440.0f);
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.messages());
        EXPECT_TRUE(log.contains(kURI));
    }
    // A preset name that is no string refuses the state, a good full state with it too.
    StateStore badName;
    badName.putString(urid(std::string(kURI) + "#currentPreset"), "Pad", urid(LV2_ATOM__Chunk));
    badName.putString(fullStateKey(), "{\"parameters\":{\"10\":880}}", stringType());
    EXPECT_EQ(restore(badName), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_FALSE(unit->currentPreset());
    EXPECT_EQ(frequency(), 440.0f);

    // A body without its terminating null is read to its end.
    StateStore unterminated;
    const std::string text = "{\"parameters\":{\"10\":880}}";
    unterminated.put(fullStateKey(), text.data(), text.size(), stringType());
    EXPECT_EQ(restore(unterminated), LV2_STATE_SUCCESS);
    EXPECT_EQ(frequency(), 880.0f);

    // A value no float holds leaves its parameter as it was.
    StateStore huge;
    huge.putString(fullStateKey(), "{\"parameters\":{\"10\":1e300}}", stringType());
    EXPECT_EQ(restore(huge), LV2_STATE_SUCCESS);
    EXPECT_EQ(frequency(), 880.0f);
}

// After a restore the control ports' values as they stand (kept by the host from before, or
// written with the state) do not act; a later move of a port does.
TEST_F(LV2StateTest, PortsFollowTheRestoredState) {
    open();
    const auto parameters = unit->parameterTree()->allParameters();
    std::vector<float> ports;
    std::size_t frequencyPort = 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        ports.push_back(parameters[i]->value());
        if (parameters[i]->address() == SineUnit::kFrequency) frequencyPort = i;
    }
    std::vector<float> left(64), right(64);
    for (std::uint32_t i = 0; i < ports.size(); ++i)
        descriptor->connect_port(handle, platform::LV2Port::FirstParameter + i, &ports[i]);
    descriptor->connect_port(handle, platform::LV2Port::LeftOutput, left.data());
    descriptor->connect_port(handle, platform::LV2Port::RightOutput, right.data());
    descriptor->activate(handle);

    StateStore store;
    store.putString(fullStateKey(), "{\"parameters\":{\"10\":660}}", stringType());
    ASSERT_EQ(restore(store), LV2_STATE_SUCCESS);
    ports[frequencyPort] = 550;  // the host's port value from before the restore
    descriptor->run(handle, 64);
    EXPECT_EQ(unit->frequency(), 660.0);

    ports[frequencyPort] = 330;
    descriptor->run(handle, 64);
    EXPECT_EQ(unit->frequency(), 330.0);
}

// With the glue's own main-queue thread, save and restore reach the unit on that thread.
TEST_F(LV2StateTest, StateCallsRunOnTheMainQueueThread) {
    platform::LV2Glue::setOwnsMainQueue(true);
    open();
    ASSERT_NE(gMade.thread, std::this_thread::get_id());
    StateStore store;
    ASSERT_EQ(save(store), LV2_STATE_SUCCESS);
    EXPECT_EQ(restore(store), LV2_STATE_SUCCESS);
    EXPECT_EQ(unit->stateThread, gMade.thread);
    close();
    platform::MainQueue::bindToCurrentThread();
}

} // namespace lv2_state_test
