#pragma once
// The built bundle as hosts see it: its folder, the plug-in's URI, lilv worlds that load it, and
// the symbols and values the host tests play the plug-in with.
//
// The module a host loads holds its own copies of the platform layer, the framework and the
// engine, singletons included (linked with its symbols bound inside and only lv2_descriptor
// exported); the copies linked into this test executable never see its state, and the reverse.

#include <lilv/lilv.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

} // namespace kestrix_lv2_host
