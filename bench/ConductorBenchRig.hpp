#pragma once
// A conductor for the benchmarks: every Paths override points into a fresh temporary folder
// (removed at the end), the main queue is bound to the calling thread and the engine renders
// offline.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Kestrix/Audio/Conductor.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace kxbench {

struct ConductorRig {
    explicit ConductorRig(const std::string& folderPrefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (folderPrefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root = pattern;
            const char* variables[][2] = {{"HOME", "home"},          {"XDG_CONFIG_HOME", "config"},
                                          {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                          {"TMPDIR", "tmp"},         {"KX_RESOURCES_DIR", "resources"}};
            for (const auto& variable : variables) {
                std::filesystem::create_directories(root / variable[1]);
                ::setenv(variable[0], (root / variable[1]).c_str(), 1);
            }
            platform::Paths::forget();
        }
        platform::MainQueue::bindToCurrentThread();
        engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), 512);
        TWManager::setEngine(engine);
        conductor = Conductor::make();
    }
    ~ConductorRig() {
        conductor.reset();
        std::error_code error;
        if (!root.empty()) std::filesystem::remove_all(root, error);
    }
    ConductorRig(const ConductorRig&) = delete;
    ConductorRig& operator=(const ConductorRig&) = delete;

    std::filesystem::path root;
    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<Conductor> conductor;
};

} // namespace kxbench
