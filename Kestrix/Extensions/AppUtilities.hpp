#pragma once
// Small helpers shared across the app: the console debug line, the device's model name and the
// MD5 digest of a text. All are free of shared state and callable from any thread.

#include <string>
#include <string_view>

/// Writes "deboog: " followed by the message and a newline to standard output, as one write.
void deboogPrint(std::string_view message);

/// The MD5 digest of the text's bytes (UTF-8, unchanged) as 32 lower-case hex digits. Throws
/// std::runtime_error only when the system's digest is unavailable (an OpenSSL that refuses MD5).
std::string md5HexString(std::string_view text);

/// The marketing name of the machine the app runs on: the uname machine field looked up in the
/// device table, or the identifier itself when the table has no entry.
std::string modelName();

/// The name for a raw machine field: its non-zero bytes in order (zero bytes are skipped, not
/// taken as the end) form the identifier, looked up by whole text.
std::string modelNameForMachine(std::string_view machineField);
