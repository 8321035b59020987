#include "Tonewright/Common/Internals/Utilities/SmallFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tw {

SmallFile readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    SmallFile file;
    // The system would read the name only up to a NUL and open another file than the one named.
    if (path.native().find('\0') != std::string::npos) {
        file.failure = SmallFile::Failure::cannotOpen;
        file.systemError = EINVAL;
        return file;
    }
    // Non-blocking, so that opening a FIFO returns at once; it is then refused as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        file.failure = SmallFile::Failure::cannotOpen;
        file.systemError = errno;
        return file;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        file.failure = SmallFile::Failure::notRegularFile;
    } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
        file.failure = SmallFile::Failure::tooLarge;
        file.size = static_cast<std::uint64_t>(info.st_size);
    } else {
        file.size = static_cast<std::uint64_t>(info.st_size);
        // One byte more than the reported size shows a file that grew meanwhile; it may grow up
        // to the limit, and one byte past the limit refuses it.
        std::string& buffer = file.bytes;
        buffer.resize(static_cast<std::size_t>(file.size) + 1);
        std::size_t filled = 0;
        while (true) {
            if (filled == buffer.size()) {
                if (buffer.size() > limit) break;
                buffer.resize(std::min(limit + 1, buffer.size() * 2));
            }
            const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                file.failure = SmallFile::Failure::cannotRead;
                file.systemError = errno;
            }
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (file.failure == SmallFile::Failure::none && filled > limit) {
            file.failure = SmallFile::Failure::tooLarge;
            file.size = filled;
        }
        if (file.failure == SmallFile::Failure::none) {
            buffer.resize(filled);
        } else {
            buffer = std::string();
        }
    }
    ::close(fd);
    return file;
}

} // namespace tw
