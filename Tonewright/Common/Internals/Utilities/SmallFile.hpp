#pragma once
// Reading a small text file whole, safely: only a regular file, opened without blocking (a FIFO
// at the path cannot stall the caller), and only up to a size limit (a device or a huge file
// cannot exhaust memory).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tw {

struct SmallFile {
    enum class Failure : std::uint8_t { none, cannotOpen, notRegularFile, tooLarge, cannotRead };

    std::string bytes;
    Failure failure = Failure::none;
    /// errno of a failed open or read.
    int systemError = 0;
    /// The size the file system reported; for a file that grew past the limit while being read,
    /// the limit plus one.
    std::uint64_t size = 0;

    explicit operator bool() const { return failure == Failure::none; }
};

/// The bytes of the regular file at `path` when it holds at most `limit` bytes. A path holding a
/// NUL cannot be opened (EINVAL).
SmallFile readSmallFile(const std::filesystem::path& path, std::size_t limit);

} // namespace tw
