#pragma once
// STK's raw wave tables, compiled into the program at build time (cmake/EmbedRawWaves.cmake),
// and the folder of raw wave files that the STK instruments read them from.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

struct TWRawWave {
    std::string_view name;
    std::span<const unsigned char> bytes;
};

/// Every embedded table, by file name ("sinewave.raw", …).
std::span<const TWRawWave> twRawWaves();
/// The embedded table of that name, or nullopt.
std::optional<TWRawWave> twRawWave(std::string_view name);

namespace tw {

/// Makes a fresh folder with an unguessable name (mode 0700) inside the process's temporary
/// folder and writes the named tables into it, each created exclusively under a temporary name
/// and renamed into place. A folder that cannot be made is logged ("Failed to create temporary
/// directory at path … with error …") and its path returned all the same; a table that cannot
/// be written is logged and left out (STK then fails to read it). Nothing, logged, when there
/// is no temporary folder at all. Not for the render thread.
std::optional<std::filesystem::path> prepareRawWaveFolder(std::initializer_list<std::string_view> names);

/// STK keeps process-wide state: the raw wave path (read by instrument constructors), the
/// sample rate (read by constructors and by noteOn and the setters of every instrument) and the
/// list of objects told of a rate change. Every kernel holds this lock while it sets them and
/// while it makes or destroys instruments, so two inits on two threads never mix their paths.
/// The render thread never takes it.
std::unique_lock<std::mutex> lockSTKGlobals();
/// Stk::setSampleRate, only when the rate differs from STK's: an equal rate writes nothing that
/// a rendering instrument reads. A different rate retunes every live STK object of the process
/// (STK's own rate alerts): STK has one rate per process. Call with lockSTKGlobals held.
void setSTKSampleRate(double sampleRate);

} // namespace tw
