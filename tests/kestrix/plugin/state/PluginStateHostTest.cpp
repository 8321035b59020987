// The plug-in's state and presets as lilv handles them: lilv saves the state of an instance of
// this executable's descriptor (the built bundle's description), writes it as text, reads it back
// and restores it into a fresh instance; and lilv reads the presets the generator writes for
// fixture banks into a copy of the bundle. The main queue runs on the virtual clock.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KestrixAU/LV2/KestrixPlugin.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/kestrix/plugin/state/StateFixture.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/RenderGuard.hpp"

namespace plugin_state_host_test {

using namespace kxplugin_state;
using kestrix_lv2_host::Node;
using kxplugin::PluginEnvironment;

/// urid:map and urid:unmap over one table.
class Urids {
public:
    Urids() : map_{this, &Urids::mapURI}, unmap_{this, &Urids::unmapURID} {}
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }

private:
    static LV2_URID mapURI(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<Urids*>(handle)->uris_;
        for (std::size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    static const char* unmapURID(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        const auto& uris = static_cast<Urids*>(handle)->uris_;
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

/// An instance of this executable's descriptor that lilv can save and restore.
class Instance {
public:
    explicit Instance(Urids& urids) : descriptor_(kestrixLV2Descriptor(0)) {
        mapFeature_ = {LV2_URID__map, urids.map()};
        features_ = {&mapFeature_, nullptr};
        handle_ = descriptor_->instantiate(descriptor_, 48000, "/bundles/kestrix.lv2/", features_.data());
        lilv_ = {descriptor_, handle_, nullptr};
        unit = kestrix_plugin::currentUnit();
    }
    ~Instance() { cleanup(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void cleanup() {
        unit.reset();
        if (handle_ != nullptr) descriptor_->cleanup(handle_);
        handle_ = nullptr;
    }
    LilvInstance* lilv() { return &lilv_; }
    /// Activates the instance and renders one block with no port connected, as a host that has
    /// started playing: a restore after it takes the wall clock's delays.
    void renderABlock() {
        descriptor_->activate(handle_);
        const kxtest::RenderThread rendering;
        descriptor_->run(handle_, 256);
    }

    std::shared_ptr<Drelmont_AudioUnit> unit;

private:
    const LV2_Descriptor* descriptor_;
    LV2_Feature mapFeature_{};
    std::vector<const LV2_Feature*> features_;
    LV2_Handle handle_ = nullptr;
    LilvInstance lilv_{};
};

class PluginStateHost : public ::testing::Test {
protected:
    void SetUp() override { platform::LV2Glue::setOwnsMainQueue(false); }
    void TearDown() override { platform::LV2Glue::setOwnsMainQueue(true); }

    PluginEnvironment env;
    Urids urids;
};

// lilv saves the state of an instance whose every parameter was moved, writes it as text, reads
// it back and restores it into a fresh instance: after the restore delay every tree value equals
// the saved one.
TEST_F(PluginStateHost, LilvRoundTripRestoresEveryTreeValue) {
    const kestrix_lv2_host::BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    EXPECT_TRUE(lilv_plugin_has_extension_data(bundle.plugin(), bundle.uri_(LV2_STATE__interface).get()));

    std::vector<float> saved;
    char* text = nullptr;
    {
        Instance first(urids);
        ASSERT_TRUE(first.unit);
        PluginEnvironment::advance(5.0);
        const auto parameters = first.unit->parameterTree()->allParameters();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const auto& parameter = parameters[i];
            const float fraction = static_cast<float>((i * 37 + 11) % 100) / 100.0f;
            parameter->setValue(parameter->minValue() + (parameter->maxValue() - parameter->minValue()) * fraction);
        }
        PluginEnvironment::advance(1.0);
        saved = treeValues(*first.unit->parameterTree());
        LilvState* state = lilv_state_new_from_instance(bundle.plugin(), first.lilv(), urids.map(), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_NE(state, nullptr);
        text = lilv_state_to_string(bundle.world(), urids.map(), urids.unmap(), state, "urn:kestrix:test:saved", nullptr);
        lilv_state_free(state);
    }
    ASSERT_NE(text, nullptr);
    const std::string turtle = text;
    lilv_free(text);
    EXPECT_NE(turtle.find("#fullState"), std::string::npos) << turtle.substr(0, 2000);

    Instance second(urids);
    ASSERT_TRUE(second.unit);
    PluginEnvironment::advance(5.0);
    ASSERT_NE(treeValues(*second.unit->parameterTree()), saved) << "a fresh instance starts elsewhere";
    LilvState* state = lilv_state_new_from_string(bundle.world(), urids.map(), turtle.c_str());
    ASSERT_NE(state, nullptr);
    lilv_state_restore(state, second.lilv(), nullptr, nullptr, 0, nullptr);
    lilv_state_free(state);
    PluginEnvironment::advance(1.0);
    const std::vector<float> restored = treeValues(*second.unit->parameterTree());
    const auto parameters = second.unit->parameterTree()->allParameters();
    ASSERT_EQ(restored.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(restored[i], saved[i]) << parameters[i]->identifier();
}

// The bundle's Turtle and a state lilv saves from an instance validate against the LV2 schemas
// (lv2_validate runs sord_validate over them with Debian's specification bundles): every state
// key the presets and the saved state use is a declared, labelled property.
TEST_F(PluginStateHost, TheBundleAndASavedStateValidateAgainstTheSchemas) {
    const kestrix_lv2_host::BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    std::string turtle;
    {
        Instance instance(urids);
        ASSERT_TRUE(instance.unit);
        PluginEnvironment::advance(5.0);
        LilvState* state = lilv_state_new_from_instance(bundle.plugin(), instance.lilv(), urids.map(), nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_NE(state, nullptr);
        lilv_state_set_label(state, "Saved"); // a host labels what it saves
        char* text = lilv_state_to_string(bundle.world(), urids.map(), urids.unmap(), state,
                                          "urn:kestrix:test:saved", nullptr);
        lilv_state_free(state);
        ASSERT_NE(text, nullptr);
        turtle = text;
        lilv_free(text);
    }
    const std::filesystem::path saved = kxtest::temporaryPath("kx-saved-state", ".ttl");
    const kxtest::RemoveOnExit removeSaved(saved);
    std::ofstream(saved) << turtle;
    std::vector<std::string> command{"lv2_validate", saved.string()};
    for (const auto& entry : std::filesystem::directory_iterator(kestrix_lv2_host::bundleDir()))
        if (entry.path().extension() == ".ttl") command.push_back(entry.path().string());
    ASSERT_GE(command.size(), 5u) << "the saved state and the bundle's three files";
    const kxtest::ProgramResult validation = kxtest::runProgram(command, 120.0);
    // (It exits with 0 whatever it finds: its count is the verdict.)
    ASSERT_EQ(validation.exitCode, 0) << validation.output.substr(0, 3000);
    EXPECT_NE(validation.output.find("Found 0 errors"), std::string::npos) << validation.output.substr(0, 3000);
}

// A cleanup between the restore and its delayed values leaves nothing behind to run.
TEST_F(PluginStateHost, CleanupBeforeTheDelayedValuesDropsThem) {
    const kestrix_lv2_host::BundleWorld bundle;
    const std::string turtle = R"(@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kestrix:test:saved> a <http://lv2plug.in/ns/ext/presets#Preset> ;
    <http://lv2plug.in/ns/lv2core#appliesTo> <http://kestrix.io/plugins/kestrix> ;
    state:state [ <http://kestrix.io/plugins/kestrix#fullState> "{\"appStatePreset\":{\"name\":\"Late\"}}" ] .
)";
    Instance instance(urids);
    ASSERT_TRUE(instance.unit);
    instance.renderABlock();
    // The conductor outlives the instance here, so values restored anyway would show in its tree
    // (the saved state's defaults would put the cutoff back to 1).
    std::shared_ptr<Conductor> kept = instance.unit->conductor;
    const auto cutoff = [&] { return kept->parameterTree->parameterWithAddress(BaseParameter(BaseParameter::cutoff).rawValue())->value(); };
    kept->parameterTree->parameterWithAddress(BaseParameter(BaseParameter::cutoff).rawValue())->setValue(0.25f);
    LilvState* state = lilv_state_new_from_string(bundle.world(), urids.map(), turtle.c_str());
    ASSERT_NE(state, nullptr);
    lilv_state_restore(state, instance.lilv(), nullptr, nullptr, 0, nullptr);
    lilv_state_free(state);
    const std::size_t loaded = env.notifications.count("PresetLoaded");
    instance.cleanup();
    PluginEnvironment::advance(1.0);
    EXPECT_EQ(kestrix_plugin::currentUnit(), nullptr);
    EXPECT_FLOAT_EQ(cutoff(), 0.25f);
    EXPECT_EQ(env.notifications.count("PresetLoaded"), loaded);
    kept.reset();
    PluginEnvironment::pump();
}

/// A copy of the bundle whose Turtle files the generator wrote for the fixture banks; empty when
/// the generator failed.
std::filesystem::path generatedBundle(const PluginEnvironment& env) {
    namespace fs = std::filesystem;
    const fs::path copy = env.folders.root() / "kestrix.lv2";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(kestrix_lv2_host::bundleDir())) {
        if (entry.path().extension() == ".ttl") fs::copy_file(entry.path(), copy / entry.path().filename());
    }
    fs::create_symlink(kestrix_lv2_host::bundleDir() / "kestrix.so", copy / "kestrix.so");
    writeFixtureBanks(copy / "resources");
    kxtest::ChildProcess generator({KX_LV2_TURTLE_GENERATOR, copy.string(), (copy / "resources").string()}, {},
                                   env.folders.root() / "generator.log");
    if (generator.waitFor(300) != 0) return {};
    return copy;
}

/// The plug-in of the bundle in `folder`, loaded into `world` alone; null when it has none.
const LilvPlugin* loadedPlugin(LilvWorld* world, const std::filesystem::path& folder) {
    const Node bundleURI(lilv_new_file_uri(world, nullptr, (folder.string() + "/").c_str()));
    lilv_world_load_bundle(world, bundleURI.get());
    const Node pluginURI(lilv_new_uri(world, kestrix_lv2_host::kPluginURI));
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginURI.get());
}

// The generator, run on a copy of the bundle with fixture banks, writes one preset per preset of
// the banks; lilv lists them with their names, and restoring one makes it current 0.1 s later.
TEST_F(PluginStateHost, BundlePresetsNameTheirPresets) {
    const std::filesystem::path copy = generatedBundle(env);
    ASSERT_FALSE(copy.empty());

    const std::unique_ptr<LilvWorld, kestrix_lv2_host::WorldDeleter> owner(lilv_world_new());
    LilvWorld* world = owner.get();
    const LilvPlugin* plugin = loadedPlugin(world, copy);
    ASSERT_NE(plugin, nullptr);
    const Node presetClass(lilv_new_uri(world, LV2_PRESETS__Preset));
    const Node label(lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label"));
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass.get());
    ASSERT_NE(presets, nullptr);
    std::multiset<std::string> labels;
    const LilvNode* quoted = nullptr;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(world, preset);
        LilvNodes* names = lilv_world_find_nodes(world, preset, label.get(), nullptr);
        ASSERT_EQ(lilv_nodes_size(names), 1u) << lilv_node_as_uri(preset);
        const std::string name = lilv_node_as_string(lilv_nodes_get_first(names));
        labels.insert(name);
        if (name == "Pad \"Q\" \\ back") quoted = preset;
        lilv_nodes_free(names);
    }
    EXPECT_EQ(labels, (std::multiset<std::string>{"Pad \"Q\" \\ back", "Dup", "Line\nbreak \u00dcn\u00ef", "Beta",
                                                  "Dup"}));
    ASSERT_NE(quoted, nullptr);

    // This executable's instance, its store on the same banks.
    writeFixtureBanks(env.folders.root() / "resources");
    Instance instance(urids);
    ASSERT_TRUE(instance.unit);
    instance.renderABlock();
    instance.unit->presetsList = std::make_shared<PresetsManager>();
    LilvState* state = lilv_state_new_from_world(world, urids.map(), quoted);
    ASSERT_NE(state, nullptr);
    lilv_state_restore(state, instance.lilv(), nullptr, nullptr, 0, nullptr);
    lilv_state_free(state);
    lilv_nodes_free(presets);
    PluginEnvironment::advance(0.09);
    EXPECT_NE(instance.unit->currentPreset()->name, "Pad \"Q\" \\ back");
    PluginEnvironment::advance(0.02);
    EXPECT_EQ(instance.unit->currentPreset(), (platform::AudioUnitPreset{3, "Pad \"Q\" \\ back"}));
    EXPECT_NEAR(treeValue(*instance.unit->conductor, BaseParameter::cutoff), 0.25f, 1e-6);
}

// A generated preset holds its port values and its whole state. lilv hands the host the preset's
// value for each port it sets (the cutoff) and the default for the others, and restoring it into
// an instance whose store lacks it (an older copy of the banks: here none) still sets its values
// and makes it current.
TEST_F(PluginStateHost, GeneratedPresetRestoresWithoutTheStoredBanks) {
    const std::filesystem::path copy = generatedBundle(env);
    ASSERT_FALSE(copy.empty());
    const std::unique_ptr<LilvWorld, kestrix_lv2_host::WorldDeleter> owner(lilv_world_new());
    LilvWorld* world = owner.get();
    const LilvPlugin* plugin = loadedPlugin(world, copy);
    ASSERT_NE(plugin, nullptr);
    const Node preset(lilv_new_uri(world, (std::string(kestrix_lv2_host::kPluginURI) + "#preset-A-3").c_str()));
    lilv_world_load_resource(world, preset.get());
    LilvState* state = lilv_state_new_from_world(world, urids.map(), preset.get());
    ASSERT_NE(state, nullptr);

    Instance instance(urids);
    ASSERT_TRUE(instance.unit);
    PluginEnvironment::advance(5.0);
    ASSERT_TRUE(instance.unit->presetsList->presets().empty());
    const auto parameters = instance.unit->parameterTree()->allParameters();
    ASSERT_EQ(lilv_state_get_num_properties(state), 2u);

    struct Ports {
        std::map<std::string, float> values;
    } ports;
    const auto setValue = [](const char* symbol, void* data, const void* value, std::uint32_t size,
                             std::uint32_t /*type*/) {
        if (size == sizeof(float)) static_cast<Ports*>(data)->values[symbol] = *static_cast<const float*>(value);
    };
    lilv_state_restore(state, instance.lilv(), setValue, &ports, 0, nullptr);
    lilv_state_free(state);
    ASSERT_EQ(ports.values.size(), parameters.size());
    for (const auto& parameter : parameters) {
        const BaseParameter base = *BaseParameter::fromAddress(parameter->address());
        const float expected = base == BaseParameter::cutoff ? 0.45f : std::clamp(base.defaultValue(), parameter->minValue(), parameter->maxValue());
        EXPECT_EQ(ports.values[parameter->identifier()], expected) << parameter->identifier();
    }

    PluginEnvironment::advance(1.0);
    EXPECT_EQ(instance.unit->currentPreset()->name, "Line\nbreak \u00dcn\u00ef");
    EXPECT_NEAR(treeValue(*instance.unit->conductor, BaseParameter::cutoff), 0.45f, 1e-6);
    EXPECT_NEAR(treeValue(*instance.unit->conductor, BaseParameter::verbMix),
                BaseParameter(BaseParameter::verbMix).defaultValue(), 1e-6);
}

} // namespace plugin_state_host_test
