#pragma once
// LV2 bundles written by the tests: Turtle-only plug-ins (their libraries do not exist), a bundle
// whose Turtle does not parse, and a plug-in that requires a feature no host offers. Listing
// them loads no code; LV2PathScope points the component scan at them.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"

namespace kxtest {

struct TurtlePlugin {
    std::string uri;
    std::string name;
    std::string ports;     // lv2:port objects
    std::string extra;     // more statements about the plug-in
};

/// A stereo-in, stereo-out effect's ports.
inline std::string stereoEffectPorts() {
    return R"([ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol "in_l" ; lv2:name "In L" ] ,
             [ a lv2:AudioPort , lv2:InputPort ; lv2:index 1 ; lv2:symbol "in_r" ; lv2:name "In R" ] ,
             [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 2 ; lv2:symbol "out_l" ; lv2:name "Out L" ] ,
             [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 3 ; lv2:symbol "out_r" ; lv2:name "Out R" ])";
}

inline void writeBundle(const std::filesystem::path& folder, const std::string& manifest) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "manifest.ttl") << manifest;
}

inline std::string pluginTurtle(const TurtlePlugin& plugin) {
    return "<" + plugin.uri + "> a lv2:Plugin ; lv2:binary <missing.so> ; doap:name \"" + plugin.name + "\" ;\n" +
           plugin.extra + " lv2:port " + plugin.ports + " .\n";
}

inline const char* kTurtlePrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix doap: <http://usefulinc.com/ns/doap#> .\n";

/// Sets LV2_PATH for its life and rescans; the previous path is set and scanned again after.
class LV2PathScope {
public:
    explicit LV2PathScope(const std::string& path) {
        if (const char* old = std::getenv("LV2_PATH")) previous_ = old;
        ::setenv("LV2_PATH", path.c_str(), 1);
        platform::AudioUnitComponentManager::shared().rescan();
    }
    ~LV2PathScope() {
        if (previous_) ::setenv("LV2_PATH", previous_->c_str(), 1);
        else ::unsetenv("LV2_PATH");
        platform::AudioUnitComponentManager::shared().rescan();
    }
    LV2PathScope(const LV2PathScope&) = delete;
    LV2PathScope& operator=(const LV2PathScope&) = delete;

private:
    std::optional<std::string> previous_;
};

/// A fresh folder of bundles: three effects named "b", "A" and "a", a broken bundle, one plug-in
/// requiring an unknown feature, and an instrument-less MIDI-less plug-in that is not listed.
class HostedBundles {
public:
    HostedBundles() : root_(std::filesystem::temp_directory_path() / ("kx_hosted_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        const std::vector<TurtlePlugin> effects{
            {"urn:kx:test:b", "b", stereoEffectPorts(), ""},
            {"urn:kx:test:A", "A", stereoEffectPorts(), ""},
            {"urn:kx:test:a", "a", stereoEffectPorts(), ""},
        };
        int n = 0;
        for (const auto& effect : effects)
            writeBundle(root_ / ("effect" + std::to_string(n++) + ".lv2"), kTurtlePrefixes + pluginTurtle(effect));
        writeBundle(root_ / "broken.lv2", std::string(kTurtlePrefixes) + "<urn:kx:test:broken> a lv2:Plugin ; ;; {{ .");
        writeBundle(root_ / "feature.lv2",
                    kTurtlePrefixes + pluginTurtle({"urn:kx:test:feature", "Needs More", stereoEffectPorts(),
                                                    " lv2:requiredFeature <urn:kx:test:unknownFeature> ;"}));
        writeBundle(root_ / "generator.lv2",
                    kTurtlePrefixes +
                        pluginTurtle({"urn:kx:test:generator", "Generator",
                                      R"([ a lv2:AudioPort , lv2:OutputPort ; lv2:index 0 ; lv2:symbol "out" ; lv2:name "Out" ])",
                                      ""}));
    }
    ~HostedBundles() { std::filesystem::remove_all(root_); }
    HostedBundles(const HostedBundles&) = delete;
    HostedBundles& operator=(const HostedBundles&) = delete;

    std::string path() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

} // namespace kxtest
