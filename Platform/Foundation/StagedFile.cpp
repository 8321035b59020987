/*
 * Replaces a file in one step: a uniquely named temporary is created in the target's folder, and
 * `commit` flushes it and renames it over the target. The content has to be written to `path_`
 * between construction and `commit`. Until a commit succeeds, `pending_` marks the temporary as
 * this object's to delete, which the destructor or a failed commit does through `discard`. Names
 * carry the writer's process id, which lets `removeAbandoned` find files left by processes that
 * ended without cleaning up.
 */
#include "Platform/Foundation/StagedFile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace {

[[noreturn]] void stagedFileFail(int posixError, const std::filesystem::path& path) {
    throw std::system_error(posixError, std::generic_category(), path.string());
}

/// The writer's process id of a name made as `prefix` pid "-" six characters `suffix`.
std::optional<pid_t> stagedFileWriter(std::string_view name, std::string_view prefix, std::string_view suffix) {
    constexpr std::size_t kRandom = 6;
    // The 2 stands for at least one digit and the dash. With prefix "p-" and suffix ".t",
    // "p-412-a1B2c3.t" leaves the middle "412-a1B2c3", whose digits are "412".
    if (name.size() < prefix.size() + 2 + kRandom + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::string_view digits = middle.substr(0, middle.size() - kRandom - 1);
    if (middle[digits.size()] != '-') return std::nullopt;
    for (const char c : middle.substr(digits.size() + 1)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Zero and negative ids are refused because kill would take them as process groups, not as one
    // writer.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

} // namespace

StagedFile::StagedFile(std::filesystem::path target, std::string_view prefix, std::string_view suffix)
    : target_(std::move(target)) {
    // Staying in the target's folder keeps the later rename within one directory; a bare file name
    // means the current one.
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::string pattern =
        (folder / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX" + std::string(suffix))).string();
    // mkostemps overwrites the six X in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The suffix length tells it where the X end. The file is created exclusively, so two writers
    // cannot share one.
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) stagedFileFail(errno, target_);
    ::close(fd);
    path_ = name.data();
    // A replaced file keeps its mode.
    struct stat old {};
    // With no existing target, stat fails and `mode_` keeps its initial value.
    if (::stat(target_.c_str(), &old) == 0) mode_ = old.st_mode & 07777;
}

StagedFile::~StagedFile() { discard(); }

// The order matters: mode and data reach the disk before the rename, so a crash should not leave
// the target's name on half-written content.
void StagedFile::commit() {
    int failure = 0;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = errno;
    } else {
        if (::fchmod(fd, mode_) != 0 || ::fsync(fd) != 0) failure = errno;
        // Keeps the first error; a later close failure does not hide it.
        if (::close(fd) != 0 && failure == 0) failure = errno;
    }
    if (failure == 0 && ::rename(path_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        // `failure` already holds the errno, which the unlink here may change.
        discard();
        stagedFileFail(failure, target_);
    }
    // The temporary's name is gone after the rename, so the destructor must not unlink it.
    pending_ = false;
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder makes the rename itself durable. The target is already replaced by now,
    // so an error here is not reported.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

// Repeated calls do nothing, so the destructor may follow a failed commit.
void StagedFile::discard() noexcept {
    if (!pending_) return;
    pending_ = false;
    ::unlink(path_.c_str());
}

std::size_t StagedFile::removeAbandoned(const std::filesystem::path& folder, std::string_view prefix,
                                        std::string_view suffix) noexcept {
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A folder that cannot be opened, or an error midway, ends the loop, and the count so far is
    // returned.
    for (std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const std::optional<pid_t> writer = stagedFileWriter(name, prefix, suffix);
        // Only a process that is gone (not merely one of another user) gave up its file.
        if (!writer || ::kill(*writer, 0) == 0 || errno != ESRCH) continue;
        // Counts only files this call unlinked, not ones that another cleaner removed first.
        if (::unlink(entries->path().c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace platform
