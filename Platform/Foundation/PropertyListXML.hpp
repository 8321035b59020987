#pragma once
// Reading XML property lists (the platform's "plist" document of version 1.0): dict, array,
// key, string, integer, real, true, false, data and date (read as its text).
//
// Threads: any; nothing here is for the render thread.

#include <filesystem>
#include <string_view>

#include "Platform/Foundation/PropertyList.hpp"

namespace platform {

namespace PropertyListXML {

/// Parses a document. No entity is substituted and nothing is fetched from the network; a text
/// larger than 32 MiB, nested deeper than 64 levels, not well formed or holding an element or
/// value a property list does not have throws platform::Error (Cocoa domain, 3840, with a
/// localized description naming what was wrong).
PropertyList parse(std::string_view text);
/// Reads and parses the file; a file that is not a regular file or cannot be read throws
/// platform::Error as well.
PropertyList read(const std::filesystem::path& path);

} // namespace PropertyListXML

} // namespace platform
