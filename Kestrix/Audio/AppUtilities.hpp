#pragma once
// Small helpers shared across the app: the console lines, the device's model name and the MD5
// digest of a text. All are callable from any thread; the real-time console lines share one
// preallocated queue.
//
// Console lines go to the log (standard output belongs to the plug-in's host), one entry each,
// under consoleLog(); they are debug entries unless the caller gives another level.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Foundation/Log.hpp"

/// The log of the console lines: subsystem "Kestrix", category "console".
const platform::Log& consoleLog();

/// Writes one console line (no trailing newline) to consoleLog(). Not for a render thread:
/// printRealtime is.
void consolePrint(std::string_view line, platform::LogType type = platform::LogType::Debug);

/// consolePrint of "deboog: " followed by the message.
void deboogPrint(std::string_view message, platform::LogType type = platform::LogType::Debug);

/// deboogPrint for a render thread: allocates, locks and blocks nothing. The line is stored in a
/// preallocated lock-free queue and logged, exactly as deboogPrint logs it, by
/// drainRealtimeConsole() on the main queue; a line longer than realtimeConsoleLineLength bytes
/// or one that finds the queue full is dropped and counted.
void deboogPrintRealtime(std::string_view message) noexcept;

/// Stores a console line (its text as given, without a newline) like deboogPrintRealtime; false
/// when it was dropped.
bool printRealtime(std::string_view line) noexcept;

inline constexpr std::size_t realtimeConsoleLineLength = 120;
inline constexpr std::size_t realtimeConsoleCapacity = 256;

/// Logs the stored real-time console lines as consolePrint does, oldest first; returns how many.
/// One thread drains at a time (a second caller meanwhile logs nothing).
std::size_t drainRealtimeConsole();

/// Real-time console lines dropped since the start of the process.
std::uint64_t droppedRealtimeConsoleLines() noexcept;

/// The MD5 digest of the text's bytes (UTF-8, unchanged) as 32 lower-case hex digits. Throws
/// std::runtime_error only when the system's digest is unavailable (an OpenSSL that refuses MD5).
std::string md5HexString(std::string_view text);

/// The marketing name of the machine the app runs on: the uname machine field looked up in the
/// device table, or the identifier itself when the table has no entry.
std::string modelName();

/// The name for a raw machine field: its non-zero bytes in order (zero bytes are skipped, not
/// taken as the end) form the identifier, looked up by whole text.
std::string modelNameForMachine(std::string_view machineField);
