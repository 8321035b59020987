/*
 * Finds embedded wave tables by name, writes chosen ones into a new temporary folder, and guards
 * the state STK shares across the process. The STK note kernel calls prepareRawWaveFolder, for
 * instruments that read tables, before it takes lockSTKGlobals; under the lock it then sets STK's
 * path and rate and builds the instrument. Each table goes through a staging file, so a
 * half-written one never appears under its final name.
 */
#include "Tonewright/Native/Kernels/TWRawWaves.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

#include <stk/Stk.h>

// The match is exact. The result copies only the view and the span, not the table's bytes.
std::optional<TWRawWave> twRawWave(std::string_view name) {
    for (const TWRawWave& wave : twRawWaves()) {
        if (wave.name == name) return wave;
    }
    return std::nullopt;
}

namespace {

/// Writes the bytes to a new file under a temporary name ("wx": fails when the name exists)
/// and renames it to `target`; false, with nothing left behind, on any failure.
bool rawWaveWriteExclusively(const std::filesystem::path& target, std::span<const unsigned char> bytes,
                             std::string& error) {
    // Staging beside the target lets the rename stay within one folder. For sinewave.raw the name
    // is .sinewave.raw. followed by a UUID and .part.
    const std::filesystem::path staging = target.parent_path() / ("." + target.filename().string() + "." +
                                                                  platform::makeUUID() + ".part");
    std::FILE* file = std::fopen(staging.c_str(), "wbx");
    if (file == nullptr) {
        error = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved before fclose, which may change errno.
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code code;
    if (written && closed) {
        std::filesystem::rename(staging, target, code);
        if (!code) return true;
    } else {
        code = std::error_code(writeErrno, std::generic_category());
    }
    error = code.message();
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    return false;
}

} // namespace

namespace tw {

std::unique_lock<std::mutex> lockSTKGlobals() {
    // Created on the first call, which C++ makes thread-safe. The mutex is not recursive, so a
    // thread that holds the lock must not ask for it again.
    static std::mutex globals;
    return std::unique_lock<std::mutex>(globals);
}

void setSTKSampleRate(double sampleRate) {
    if (stk::Stk::sampleRate() != sampleRate) stk::Stk::setSampleRate(sampleRate);
}

std::optional<std::filesystem::path> prepareRawWaveFolder(std::initializer_list<std::string_view> names) {
    std::error_code code;
    std::filesystem::path folder;
    try {
        folder = platform::Paths::temporary() / ("RawWaves-" + platform::makeUUID());
    } catch (const std::exception& failure) {
        TWLog("Failed to create temporary directory at path", "nil", "with error", failure.what());
        return std::nullopt;
    }
    // create_directory fails when the name exists, so the folder is always a new one; the
    // temporary folder is 0700 already, the raw wave folder is narrowed the same way.
    if (!std::filesystem::create_directory(folder, code) && !code) {
        // For a directory that already exists create_directory returns false but leaves code
        // clear, so the error is supplied here; otherwise the old folder would be used as if new.
        code = std::make_error_code(std::errc::file_exists);
    }
    if (!code) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     code);
    }
    if (code) {
        TWLog("Failed to create temporary directory at path", folder.string(), "with error", code.message());
        return folder;
    }
    for (const std::string_view name : names) {
        const std::optional<TWRawWave> wave = twRawWave(name);
        // Stays as the message when the lookup fails, because the || then skips the write and
        // never touches wave->bytes. One failed table does not stop the rest.
        std::string error = "no such table";
        if (!wave || !rawWaveWriteExclusively(folder / std::string(name), wave->bytes, error)) {
            TWLog("Failed to write raw wave", std::string(name), "to", folder.string(), "with error", error);
        }
    }
    return folder;
}

} // namespace tw
