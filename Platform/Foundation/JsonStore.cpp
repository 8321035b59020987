/*
 * Stores and reads whole files beneath a given folder, throwing an Error whose code is chosen from
 * errno. Calls that take a relative path first send it through resolve, which checks it by its
 * text alone, without looking at the disk. A save then makes the missing folders, sweeps old
 * temporary files, writes a locked temporary file and renames it over the target. The lock on that
 * file is the agreement between a running save and a sweep in another thread or process. The one
 * piece of state kept between calls is the set of folders already swept.
 */
#include "Platform/Foundation/JsonStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/Error.hpp"

namespace platform::JsonStore {

namespace {

constexpr const char* kJsonStoreDomain = "NSCocoaErrorDomain";

// A posixError of 0 means that no system call failed, so the reason entry is left out of the
// error.
[[noreturn]] void jsonStoreFail(std::int64_t code, const std::string& description, int posixError = 0) {
    UserInfo info{{kLocalizedDescriptionKey, description}};
    if (posixError != 0) info.emplace(kLocalizedFailureReasonErrorKey, std::generic_category().message(posixError));
    throw Error(kJsonStoreDomain, code, std::move(info));
}

// Errors not listed share 512; EIO, for example, ends there.
std::int64_t jsonStoreWriteCode(int posixError) {
    switch (posixError) {
    case EACCES:
    case EPERM: return 513;
    case EROFS: return 642;
    case ENOSPC:
    case EDQUOT: return 640;
    case ENAMETOOLONG: return 514;
    default: return 512;
    }
}

// ENOTDIR counts as a missing file: with a plain file at "a", nothing can exist at "a/b.json".
std::int64_t jsonStoreReadCode(int posixError) {
    switch (posixError) {
    case ENOENT:
    case ENOTDIR: return 260;
    case EACCES:
    case EPERM: return 257;
    case ENAMETOOLONG: return 258;
    default: return 256;
    }
}

// Takes errno by value, so building the message cannot disturb it. Only the last folder is named:
// "/data/sets/a.json" is reported as "a.json" in "sets".
[[noreturn]] void jsonStoreWriteFail(const std::filesystem::path& path, int posixError) {
    jsonStoreFail(jsonStoreWriteCode(posixError),
                  "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be saved in the folder \u201c" +
                      path.parent_path().filename().string() + "\u201d.",
                  posixError);
}

[[noreturn]] void jsonStoreReadFail(const std::filesystem::path& path, int posixError) {
    jsonStoreFail(jsonStoreReadCode(posixError),
                  "The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be opened.", posixError);
}

// Compares whole components, not characters, so "/data/app2/x" is not inside "/data/app" although
// the text begins alike. Symbolic links are not resolved.
bool jsonStoreInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path base = folder.lexically_normal();
    const std::filesystem::path target = path.lexically_normal();
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        // "/data/app/" ends in an empty component that "/data/app/x" lacks; comparing it would
        // reject every file in the folder.
        if (b->empty() && std::next(b) == base.end()) break; // a trailing separator
        if (t == target.end() || *t != *b) return false;
    }
    // Something with a real name must remain after the folder's own components, so the folder does
    // not count as inside itself.
    for (auto rest = t; rest != target.end(); ++rest) {
        if (!rest->empty() && *rest != "." && *rest != "..") return true;
    }
    return false;
}

// Writes everything, retrying short writes and interruptions.
bool jsonStoreWriteAll(int fd, std::string_view text) {
    // Empty text skips the loop and succeeds. On false, errno is still the one write() set, and
    // save() reads it.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Makes the rename itself durable. Failures are ignored because the new file is already in place
// by then.
void jsonStoreSyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The temporary file names save() makes: ".jsonstore-" and six letters or digits, ".tmp".
constexpr std::string_view kTemporaryPrefix = ".jsonstore-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// A match here can lead to deletion, so the test is stricter than isTemporaryFileName: 11 + 6 + 4
// = 21 characters, as in ".jsonstore-aB3xY9.tmp".
bool jsonStoreIsOwnTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + 6 + kTemporarySuffix.size() || !name.starts_with(kTemporaryPrefix) ||
        !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    for (const char c : name.substr(kTemporaryPrefix.size(), 6)) {
        // Plain ranges keep the answer independent of the locale, unlike isalnum.
        const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letterOrDigit) return false;
    }
    return true;
}

// Removes the temporary file at `path` when it is a regular file (never through a link) whose
// lock nobody holds: its save ended without renaming it.
void jsonStoreRemoveLeftover(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a pipe of that name
    // from blocking it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    struct stat named {};
    // The order matters: once the lock is held, the name is looked up again and must still lead to
    // the same device and inode. Otherwise the unlink could hit a newer file that took over the
    // name. LOCK_NB leaves a file alone while a save is using it.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        ::unlink(path.c_str());
    }
    ::close(fd);
}

// The first save into a folder in a process removes the temporary files that saves there left
// when their process ended before the rename.
void jsonStoreRemoveLeftoversOnce(const std::filesystem::path& folder) {
    // Guards only the set, not the scan. A second save may go ahead while the first is still
    // sweeping; the file locks keep its temporary file from being removed.
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The normal form makes "/data/./app" and "/data/app" one entry. The folder is marked
        // before the scan, so a scan that fails is not repeated.
        if (!cleaned.insert(folder.lexically_normal().string()).second) return;
    }
    std::error_code error;
    // The error_code overloads end the scan quietly on an unreadable folder instead of failing the
    // save.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (jsonStoreIsOwnTemporaryName(it->path().filename().string())) jsonStoreRemoveLeftover(it->path());
    }
}

// A new temporary file beside `path`, locked until the save closes it.
std::pair<int, std::string> jsonStoreCreateTemporary(const std::filesystem::path& path) {
    // Placed in the target's own folder because rename() cannot move a file across file systems.
    const std::string pattern =
        (path.parent_path() / (std::string(kTemporaryPrefix) + "XXXXXX" + std::string(kTemporarySuffix))).string();
    for (int attempt = 0;; ++attempt) {
        // mkostemps overwrites the six X's in place, so each attempt needs a fresh, writable,
        // NUL-terminated copy of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemps(name.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC);
        if (fd < 0) jsonStoreWriteFail(path, errno);
        // A cleaner that came between the creation and the lock has removed the name: again.
        struct stat info {};
        // A link count of 0 means the name is gone though the descriptor still works; data written
        // there could never be renamed into place.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink == 0 && attempt < 3) {
            ::close(fd);
            continue;
        }
        return {fd, std::string(name.data())};
    }
}

std::string jsonStoreReadWhole(const std::filesystem::path& path, std::uintmax_t limit) {
    // Non-blocking, so a pipe without a writer (or without data) is no wait; regular files
    // read as ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) jsonStoreReadFail(path, errno);
    // Closes the descriptor on every way out, including the throws below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) jsonStoreReadFail(path, errno);
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) jsonStoreReadFail(path, EISDIR);
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > limit) {
        jsonStoreFail(263, "The file \u201c" + path.filename().string() + "\u201d is too large to be read.");
    }
    std::string text;
    // Only spares regrowth; the loop reads to the end whatever size was reported.
    if (S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // A pipe that has a writer but no data gives EAGAIN here, which becomes code 256.
        if (got < 0) {
            if (errno == EINTR) continue;
            jsonStoreReadFail(path, errno);
        }
        if (got == 0) break;
        // A file that grows while it is read, or a pipe, is held to the same bound.
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            // Exactly `limit` bytes are accepted: with a limit of 10 and 8 bytes held, 2 more fit
            // and 3 are refused.
            jsonStoreFail(263, "The file \u201c" + path.filename().string() + "\u201d is too large to be read.");
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

std::filesystem::path resolve(const std::filesystem::path& folder, std::string_view relativePath) {
    const std::filesystem::path relative{std::string(relativePath)};
    // A NUL would cut the path short in the system calls, and an absolute path would replace the
    // folder when joined with "/".
    if (relativePath.empty() || relativePath.find('\0') != std::string_view::npos || relative.is_absolute()) {
        jsonStoreFail(514, "The path \u201c" + std::string(relativePath) + "\u201d does not name a file in its folder.");
    }
    // Refuses ".." anywhere, even in "a/../b.json", which looks harmless once normalised: if "a"
    // is a symbolic link, the disk would lead elsewhere.
    for (const auto& part : relative) {
        if (part == "..") {
            jsonStoreFail(514, "The path \u201c" + std::string(relativePath) + "\u201d leaves its folder.");
        }
    }
    const std::filesystem::path path = (folder / relative).lexically_normal();
    // "sub/" lies inside the folder but has an empty file name, so it is refused too.
    if (!jsonStoreInside(path, folder) || path.filename().empty()) {
        jsonStoreFail(514, "The path \u201c" + std::string(relativePath) + "\u201d does not name a file in its folder.");
    }
    return path;
}

void save(const std::filesystem::path& folder, std::string_view relativePath, std::string_view text) {
    const std::filesystem::path path = resolve(folder, relativePath);
    // Checked before anything is created. The temporary name is short, so a target name that is
    // too long would otherwise fail only at the rename, after all the writing.
    if (path.filename().string().size() > NAME_MAX) jsonStoreWriteFail(path, ENAMETOOLONG);
    const std::filesystem::path parent = path.parent_path();
    std::error_code made;
    std::filesystem::create_directories(parent, made);
    if (made) jsonStoreWriteFail(path, made.value());

    // Needs the folder to exist, hence after create_directories.
    jsonStoreRemoveLeftoversOnce(parent);
    const auto [fd, temporary] = jsonStoreCreateTemporary(path);

    // A new file gets 0644; a replaced one keeps its mode.
    struct stat old {};
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640. It is set
    // explicitly because mkostemps creates files as 0600.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // Until the descriptor is closed, failures are noted here instead of thrown, so the clean-up
    // below still runs.
    int failure = 0;
    // The chain stops at the first failure, so errno belongs to that step. The fsync comes before
    // the rename; otherwise a crash could leave the final name on incomplete data.
    if (::fchmod(fd, mode) != 0 || !jsonStoreWriteAll(fd, text) || ::fsync(fd) != 0) failure = errno;
    // Renamed before the close drops the lock, so no cleaner takes the finished file for a leftover.
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    ::close(fd);
    if (failure != 0) {
        ::unlink(temporary.c_str());
        jsonStoreWriteFail(path, failure);
    }
    jsonStoreSyncFolder(parent);
}

std::string retrieve(const std::filesystem::path& folder, std::string_view relativePath, std::uintmax_t limit) {
    return jsonStoreReadWhole(resolve(folder, relativePath), limit);
}

std::string readOutsideFile(const std::filesystem::path& path) { return jsonStoreReadWhole(path, kOutsideFileLimit); }

std::filesystem::path url(const std::filesystem::path& folder, std::string_view relativePath) {
    const std::filesystem::path path = resolve(folder, relativePath);
    std::error_code error;
    // With the error_code overload, a status that cannot be read also ends as 260.
    if (!std::filesystem::is_regular_file(path, error)) {
        jsonStoreFail(260, "No file was found at \u201c" + std::string(relativePath) + "\u201d.");
    }
    return path;
}

bool exists(const std::filesystem::path& folder, std::string_view relativePath) noexcept {
    try {
        std::error_code error;
        // symlink_status looks at the link itself, so a dangling link counts as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(resolve(folder, relativePath), error));
    } catch (...) {
        return false;
    }
}

void remove(const std::filesystem::path& folder, std::string_view relativePath) {
    removeFile(resolve(folder, relativePath), folder);
}

void removeFile(const std::filesystem::path& path, const std::filesystem::path& folder) {
    if (!jsonStoreInside(path, folder)) {
        jsonStoreFail(514, "The file \u201c" + path.string() + "\u201d is not inside \u201c" + folder.string() + "\u201d.");
    }
    // The inside check judged the normal form, so that same form is the one removed.
    const std::filesystem::path normal = path.lexically_normal();
    if (::remove(normal.c_str()) != 0) {
        // Saved first, since building the message may change errno.
        const int failure = errno;
        jsonStoreFail(failure == ENOENT ? 4 : jsonStoreWriteCode(failure),
                      "\u201c" + normal.filename().string() + "\u201d couldn\u2019t be removed.", failure);
    }
}

// Looser than the sweep's test: ".x.tmp" matches, while ".tmp" alone does not. The size check
// comes first, so front() is not called on an empty name.
bool isTemporaryFileName(std::string_view fileName) noexcept {
    constexpr std::string_view suffix = ".tmp";
    return fileName.size() > suffix.size() && fileName.front() == '.' &&
           fileName.substr(fileName.size() - suffix.size()) == suffix;
}

} // namespace platform::JsonStore
