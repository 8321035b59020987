/*
 * Turns platform folders into path strings, giving nothing for a path that is not an existing
 * directory, so a caller can tell a missing folder from one that is there.
 */
#include "Kestrix/Audio/FileConstants.hpp"

#include <filesystem>
#include <system_error>

#include "Platform/Foundation/Paths.hpp"

namespace {

std::optional<std::string> fileConstantsFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // With the error_code argument a path that cannot be examined counts as no directory instead
    // of throwing.
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder.string();
}

} // namespace

std::optional<std::string> FileConstants::sharedContainerPath() {
    return fileConstantsFolder(platform::Paths::appGroupContainer());
}

std::optional<std::string> FileConstants::samplerInstrumentsPath() {
    return fileConstantsFolder(platform::Paths::resources() / "Sounds" / "Sampler Instruments");
}

std::optional<std::string> FileConstants::oscillatorSoundsPath() {
    return fileConstantsFolder(platform::Paths::resources() / "Sounds" / "OSC");
}
