// kestrix_lv2_turtle <bundle folder> [<resources folder>]: writes the bundle's manifest.ttl and
// kestrix.ttl from the instrument's parameter tree, and presets.ttl with one preset per preset of
// the resources folder's banks (none without the folder), each a state that names the preset. The
// build runs it after linking the generator, on the bundle's own resources.
//
// The tree comes from a conductor on an offline engine with the in-process MIDI back end: no
// device is opened. Every folder the engine may touch (home, XDG folders, temporary files,
// resources) points into a private temporary folder removed on exit, and the main queue is never
// pumped, so the conductor's delayed loading tasks never run. Each file is written beside its
// final name and renamed over it, so a failed run leaves the previous text or none.

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Presets/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "KestrixAU/LV2/KestrixPlugin.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/LV2Plugin.hpp"
#include "Platform/AudioUnit/LV2Turtle.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWManagerState.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

namespace fs = std::filesystem;

const platform::LV2PluginDescription kDescription{kestrix_plugin::pluginURI, "Kestrix", "kestrix.so", "kestrix.ttl"};
const std::string kPresetsFileName = "presets.ttl";

/// A fresh folder holding every folder the engine may use, removed when it goes.
class PrivateFolders {
public:
    PrivateFolders() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/kx-lv2-turtle-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
        root_ = name.data();
        static constexpr std::array<std::array<const char*, 2>, 6> kVariables{{{"HOME", "home"},
                                                                                {"XDG_CONFIG_HOME", "config"},
                                                                                {"XDG_DATA_HOME", "data"},
                                                                                {"XDG_CACHE_HOME", "cache"},
                                                                                {"TMPDIR", "tmp"},
                                                                                {"KX_RESOURCES_DIR", "resources"}}};
        for (const auto& [variable, folder] : kVariables) {
            fs::create_directories(root_ / folder);
            ::setenv(variable, (root_ / folder).c_str(), 1);
        }
        platform::Paths::forget();
    }
    ~PrivateFolders() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    fs::path root_;
};

/// One preset per preset of the banks in `resources` (loaded by a store on the private folders,
/// whose container is empty), in the store's order; its state names the preset. A preset's URI
/// is made from its uid, numbered on when an earlier preset took it.
std::vector<platform::LV2PresetDescription> bundlePresets(const fs::path& resources) {
    ::setenv("KX_RESOURCES_DIR", resources.c_str(), 1);
    platform::Paths::forget();
    const PresetsManager store;
    std::vector<platform::LV2PresetDescription> result;
    std::set<std::string> uris;
    const std::string nameProperty = kDescription.uri + platform::LV2StateProperty::CurrentPreset;
    for (const InstrumentPreset& preset : store.presets()) {
        std::string uri = platform::lv2PresetURI(kDescription, preset.uid);
        for (int n = 2; !uris.insert(uri).second; ++n) {
            uri = platform::lv2PresetURI(kDescription, preset.uid + "-" + std::to_string(n));
        }
        result.push_back({uri, preset.name, {{nameProperty, preset.name}}});
    }
    return result;
}

/// Writes `text` to folder/name through a temporary file beside it.
void writeFile(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path target = folder / name;
    const fs::path partial = folder / (name + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, target);
}

int generate(const fs::path& bundle, const std::optional<fs::path>& resources) {
    const PrivateFolders folders;
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    platform::MainQueue::bindToCurrentThread();
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), 4096);
    TWManager::setEngine(engine);

    std::string plugin;
    {
        const std::shared_ptr<Conductor> conductor = Conductor::make();
        plugin = platform::lv2PluginTurtle(kDescription, *conductor->parameterTree);
    }
    tw::manager::resetState();
    engine.reset();

    const std::vector<platform::LV2PresetDescription> presets =
        resources ? bundlePresets(*resources) : std::vector<platform::LV2PresetDescription>{};
    const std::string manifest = platform::lv2ManifestTurtle(kDescription, presets, kPresetsFileName);
    const std::string presetsText = platform::lv2PresetsTurtle(kDescription, presets);

    fs::create_directories(bundle);
    writeFile(bundle, kPresetsFileName, presetsText);
    writeFile(bundle, kDescription.pluginFileName, plugin);
    writeFile(bundle, "manifest.ttl", manifest);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kestrix_lv2_turtle <bundle folder> [<resources folder>]\n");
        return 2;
    }
    try {
        return generate(fs::absolute(argv[1]), argc == 3 ? std::optional(fs::absolute(argv[2])) : std::nullopt);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrix_lv2_turtle: %s\n", error.what());
        return 1;
    }
}
