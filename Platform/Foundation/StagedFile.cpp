#include "Platform/Foundation/StagedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace {

[[noreturn]] void stagedFileFail(int posixError, const std::filesystem::path& path) {
    throw std::system_error(posixError, std::generic_category(), path.string());
}

} // namespace

StagedFile::StagedFile(std::filesystem::path target, std::string_view prefix, std::string_view suffix)
    : target_(std::move(target)) {
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) stagedFileFail(errno, target_);
    ::close(fd);
    path_ = name.data();
    // A replaced file keeps its mode.
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0) mode_ = old.st_mode & 07777;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::commit() {
    int failure = 0;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = errno;
    } else {
        if (::fchmod(fd, mode_) != 0 || ::fsync(fd) != 0) failure = errno;
        if (::close(fd) != 0 && failure == 0) failure = errno;
    }
    if (failure == 0 && ::rename(path_.c_str(), target_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        discard();
        stagedFileFail(failure, target_);
    }
    pending_ = false;
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

void StagedFile::discard() noexcept {
    if (!pending_) return;
    pending_ = false;
    ::unlink(path_.c_str());
}

} // namespace platform
