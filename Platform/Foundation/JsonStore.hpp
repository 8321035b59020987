#pragma once
// Whole JSON files at relative paths inside one of the app's folders. A write goes to a
// temporary file in the same folder (".jsonstore-XXXXXX.tmp"), is flushed to disk, renamed over
// the file and the folder is flushed, so a reader sees the old file or the new one, never a
// part. A save holds a lock on its temporary file until the rename; the first save into a folder
// in a process removes the temporary files there whose lock nobody holds (left by a process that
// ended mid-save): regular files named exactly as save() names them, never through a link. A
// relative path must stay inside its folder: no absolute path, no "..", no NUL.
//
// Errors are platform::Error of NSCocoaErrorDomain: 4 no such file (remove), 260 no such file
// (read), 257 read refused, 258 a name too long (read), 263 file too large, 256 other read
// failures (a folder, a pipe with nothing to read yet: reads never wait), 514 a path that leaves
// its folder or a name too long, 513 write refused, 642 read-only volume, 640 disk full, 512
// other write failures.
//
// Threads: any thread but the render thread; writers of one file are not serialised.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::JsonStore {

/// The largest file read from outside the app's own folders (factory and imported files).
inline constexpr std::uintmax_t kOutsideFileLimit = std::uintmax_t{32} << 20;

/// folder/relativePath, lexically normal, or throws (514) when it would not lie strictly inside
/// the folder.
std::filesystem::path resolve(const std::filesystem::path& folder, std::string_view relativePath);

/// Writes `text` as the whole file at folder/relativePath, making missing folders of the path.
void save(const std::filesystem::path& folder, std::string_view relativePath, std::string_view text);
/// The whole file; refused (263) above `limit` bytes before anything is read.
std::string retrieve(const std::filesystem::path& folder, std::string_view relativePath,
                     std::uintmax_t limit = UINTMAX_MAX);
/// The whole file at an absolute path from outside the app's folders, at most kOutsideFileLimit.
std::string readOutsideFile(const std::filesystem::path& path);
/// The file's path; throws (260) when no regular file is there.
std::filesystem::path url(const std::filesystem::path& folder, std::string_view relativePath);
/// Whether something stands at the path (false for a path that leaves its folder).
bool exists(const std::filesystem::path& folder, std::string_view relativePath) noexcept;
/// Removes the file (or empty folder) at folder/relativePath.
void remove(const std::filesystem::path& folder, std::string_view relativePath);
/// Removes the file at an absolute path, which must lie inside `folder` (else 514).
void removeFile(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Whether a file name is one of this store's temporary files (a leading "." and ".tmp"), which
/// readers of a folder skip.
bool isTemporaryFileName(std::string_view fileName) noexcept;

} // namespace platform::JsonStore
