/*
 * Gives writers a temporary file beside the output they mean to replace. Before the first staging
 * in a folder, that folder is swept of leftovers, tracked in a process-wide set under a mutex.
 */
#include "Tonewright/Common/Internals/AudioFile/TWStagedOutput.hpp"

#include <mutex>
#include <set>
#include <system_error>

namespace {

constexpr const char* kStagedPrefix = ".converter-";
constexpr const char* kStagedSuffix = ".tmp";

/// Clears a folder of abandoned staged files once per process.
void twRemoveAbandonedOnce(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> swept;
    std::error_code error;
    std::filesystem::path key = std::filesystem::weakly_canonical(folder, error);
    if (error) key = folder;
    const std::lock_guard lock(mutex);
    // The lock is held until the sweep is over, so another thread cannot stage a file in the
    // folder while it is being cleared.
    if (!swept.insert(key).second) return;
    platform::StagedFile::removeAbandoned(folder, kStagedPrefix, kStagedSuffix);
}

} // namespace

std::unique_ptr<platform::StagedFile> twStageOutput(const std::filesystem::path& output) {
    std::error_code linkError;
    // Resolving a link makes the later rename replace the file it points to, not the link itself.
    const std::filesystem::path link =
        std::filesystem::is_symlink(output, linkError) ? std::filesystem::weakly_canonical(output, linkError) : output;
    const std::filesystem::path target = linkError ? output : link;
    twRemoveAbandonedOnce(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    try {
        return std::make_unique<platform::StagedFile>(target, kStagedPrefix, kStagedSuffix);
    } catch (const std::system_error&) {
        return nullptr;
    }
}
