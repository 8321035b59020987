#pragma once
// The built bundle as hosts see it: its folder, the plug-in's URI, lilv worlds that load it, and
// the symbols and values the host tests play the plug-in with.
//
// The module a host loads holds its own copies of the platform layer, the framework and the
// engine, singletons included (linked with its symbols bound inside and only lv2_descriptor
// exported); the copies linked into this test executable never see its state, and the reverse.

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Audio/RenderThread.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"
#include "tests/support/Spectrum.hpp"

namespace kestrix_lv2_host {

inline constexpr const char* kPluginURI = "http://kestrix.io/plugins/kestrix";

/// lv2/kestrix.lv2 of the build tree.
inline std::filesystem::path bundleDir() { return KX_LV2_BUNDLE_DIR; }

/// What LV2_PATH holds for a host to find the bundle and nothing else.
inline std::string bundleSearchPath() { return bundleDir().parent_path().string(); }

/// Layer 2 on the pulse oscillator and the layer mix all on layer 2: the
/// control values the host tests play note 69 with (the port symbols are the tree's identifiers).
inline const std::vector<std::pair<std::string, float>>& pulseOnLayer2() {
    static const std::vector<std::pair<std::string, float>> values{
        {"zindlelayer2OscMode", 0.0f}, // the oscillators, not the sampled sounds
        {"zindlelayer2Waveform", 1.0f}, // the pulse, its width modulated
        {"zindlelayerMix", 1.0f}, // layer 2 alone
    };
    return values;
}

struct NodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct WorldDeleter {
    void operator()(LilvWorld* world) const { lilv_world_free(world); }
};

/// A lilv world that has loaded the bundle alone (no other bundle, not even the specifications').
class BundleWorld {
public:
    BundleWorld() : world_(lilv_world_new()) {
        const std::string uri = "file://" + bundleDir().string() + "/";
        const Node bundle(lilv_new_uri(world_.get(), uri.c_str()));
        lilv_world_load_bundle(world_.get(), bundle.get());
        const Node pluginURI(uri_(kPluginURI));
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_.get()), pluginURI.get());
    }

    LilvWorld* world() const { return world_.get(); }
    /// Null when the bundle does not describe the plug-in.
    const LilvPlugin* plugin() const { return plugin_; }
    Node uri_(const char* uri) const { return Node(lilv_new_uri(world_.get(), uri)); }

private:
    std::unique_ptr<LilvWorld, WorldDeleter> world_;
    const LilvPlugin* plugin_ = nullptr;
};

/// The features a test host instantiates with: urid:map and options giving a nominal block length.
class HostFeatures {
public:
    explicit HostFeatures(std::int32_t nominalBlockLength) : nominal_(nominalBlockLength) {
        options_ = {
            {LV2_OPTIONS_INSTANCE, 0, map_(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t),
             map_(LV2_ATOM__Int), &nominal_},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        mapFeature_ = {LV2_URID__map, &map_.map()};
        optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
        features_ = {&mapFeature_, &optionsFeature_, nullptr};
    }
    HostFeatures(const HostFeatures&) = delete;
    HostFeatures& operator=(const HostFeatures&) = delete;

    kxtest::lv2::UridMap& map() { return map_; }
    const LV2_Feature* const* features() const { return features_.data(); }

private:
    kxtest::lv2::UridMap map_;
    std::int32_t nominal_;
    std::vector<LV2_Options_Option> options_;
    LV2_Feature mapFeature_{};
    LV2_Feature optionsFeature_{};
    std::vector<const LV2_Feature*> features_;
};

/// Lets the render-thread guard hear the loaded sound module's own render marks: its run()
/// marks the thread rendering, and offline work inside it not, through the module's copy of the
/// platform's marker, which this executable does not share. False when the module is not loaded
/// or has no marker.
inline bool guardWatchesTheModule() {
    void* module = dlopen((bundleDir() / "kestrix.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return false;
    void* marker = dlsym(module, "_ZN8platform6detail20renderThreadObserverE");
    if (marker != nullptr) {
        static_cast<std::atomic<const platform::RenderThreadObserver*>*>(marker)->store(
            platform::detail::renderThreadObserver.load());
    }
    dlclose(module);
    return marker != nullptr;
}

/// One value per port: the Turtle default of each control port, 0 elsewhere.
inline std::vector<float> defaultControls(const LilvPlugin* plugin) {
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(ports, 0.0f);
    std::vector<float> defaults(ports, NAN);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (std::uint32_t i = 0; i < ports; ++i)
        if (!std::isnan(defaults[i])) controls[i] = defaults[i];
    return controls;
}

} // namespace kestrix_lv2_host
