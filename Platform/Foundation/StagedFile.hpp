#pragma once
// A file made whole under a temporary name in its target's folder and renamed over the target
// only then, so the target holds its old content or the new one, never a part. The temporary
// file is removed unless it was committed. Its name carries the writer's process id, so that one
// left by a writer that died can be told from one still being written.
//
// Threads: one object is used from one thread at a time; not for the render thread.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace platform {

class StagedFile {
public:
    /// Creates an empty file named `prefix`, this process's id, "-", six random characters and
    /// `suffix` in the target's folder. Throws std::system_error (a POSIX error) when it cannot be
    /// made.
    StagedFile(std::filesystem::path target, std::string_view prefix, std::string_view suffix);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    /// The temporary file, to be written by path (it may also be removed and made anew).
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    /// Gives the file the target's mode (0644 when there was no target), flushes it to disk,
    /// renames it over the target and flushes the folder. Throws std::system_error and removes
    /// the temporary file when any step fails.
    void commit();
    /// Removes the temporary file; nothing once committed.
    void discard() noexcept;

    /// Removes the files of `folder` named as this class names them with `prefix` and `suffix`
    /// whose writer process no longer exists; a file of a live process (or of a process id that
    /// was reused since) is kept. Returns how many were removed; an unreadable folder gives 0.
    static std::size_t removeAbandoned(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view suffix) noexcept;

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    mode_t mode_ = 0644;
    bool pending_ = true;
};

} // namespace platform
