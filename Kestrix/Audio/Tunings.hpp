#pragma once
// The state of an alternative tuning, and the app's two Scala entry points on the framework's
// tuning table: the framework's reader with the app's own log texts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/UserInfo.hpp"

class Conductor;
class TWTuningTable;

class Tunings {
public:
    /// Refers back to its owner without keeping it alive.
    std::weak_ptr<Conductor> conductor;
    /// The options the app was launched with, keyed by the launch-option names.
    std::optional<platform::UserInfo> launchOptions;
    std::string tuningName;
    std::vector<double> tuningMasterSet;
    /// The tuning app to return to.
    std::optional<std::string> redirectHost;
    std::string redirectFriendlyName = "Qualmar";
};

namespace kx {

/// Reads a Scala file (a regular file of at most 1 MiB of UTF-8) and makes it the table's
/// master set: tuningTable(fromFrequencies)'s result, nothing when the file cannot be read
/// ("can't read filePath: <path>") or its text not parsed.
std::optional<std::int64_t> scalaFile2(TWTuningTable& table, const std::filesystem::path& path);
/// The ratios of Scala text, the leading 1 included, as TWTuningTable::frequencies gives them;
/// nothing for nothing or a fatal error in the text. Lists no frequencies in the log.
std::optional<std::vector<double>> frequencies2(const std::optional<std::string>& fromScalaString);

} // namespace kx
