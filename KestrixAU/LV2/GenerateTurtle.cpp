// kestrix_lv2_turtle <bundle folder>: writes the bundle's manifest.ttl and kestrix.ttl from the
// instrument's parameter tree. The build runs it after linking the generator.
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
#include <string>
#include <system_error>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Platform/Audio/AudioEngine.hpp"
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

const platform::LV2PluginDescription kDescription{
    "http://kestrix.io/plugins/kestrix", "Kestrix", "kestrix.so", "kestrix.ttl"};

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

int generate(const fs::path& bundle) {
    const PrivateFolders folders;
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    platform::MainQueue::bindToCurrentThread();
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), 4096);
    TWManager::setEngine(engine);

    std::string manifest, plugin;
    {
        const std::shared_ptr<Conductor> conductor = Conductor::make();
        manifest = platform::lv2ManifestTurtle(kDescription);
        plugin = platform::lv2PluginTurtle(kDescription, *conductor->parameterTree);
    }
    tw::manager::resetState();
    engine.reset();

    fs::create_directories(bundle);
    writeFile(bundle, "manifest.ttl", manifest);
    writeFile(bundle, kDescription.pluginFileName, plugin);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrix_lv2_turtle <bundle folder>\n");
        return 2;
    }
    try {
        return generate(fs::absolute(argv[1]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrix_lv2_turtle: %s\n", error.what());
        return 1;
    }
}
