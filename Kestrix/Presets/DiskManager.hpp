#pragma once
// The preset storage's files: each bank as "PresetBanks/<stem>.zindle.bank.json" in the
// app-group container, with a second copy at the same path in Documents, and exports as
// "temp/<stem>.zindle.preset.json" or "temp/<stem>.zindle.bank.json" in the caches folder.
// Every write goes through platform::JsonStore (whole files, atomically).
//
// A name becomes a file stem unchanged unless it holds "/", "\", "%", NUL, a control character
// or starts with "."; those characters are then written as %XX, so no two names share a file
// and the stem decodes back to the name. A path is checked to lie under its folder before any
// write or remove.
//
// Threads: synchronous on the caller's thread (the main thread); no locking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Presets/PresetBank.hpp"

class DiskManager {
public:
    static constexpr std::string_view kBankFolder = "PresetBanks";
    static constexpr std::string_view kExportFolder = "temp";
    static constexpr std::string_view kBankExtension = ".zindle.bank.json";
    static constexpr std::string_view kPresetExtension = ".zindle.preset.json";
    /// Ends the copy kept of a stored bank file that strict decoding refuses.
    static constexpr std::string_view kRefusedExtension = ".bad";

    /// The file name a typed name is stored under (see above); nothing when it would be longer
    /// than a file name can be.
    static std::optional<std::string> fileName(std::string_view name, std::string_view extension);
    /// "PresetBanks/<stem>.zindle.bank.json"; nothing for an over-long name.
    static std::optional<std::string> bankFilePath(std::string_view bankName);

    /// Writes the bank into the container, then (on success only) into Documents; false and
    /// "deboog: error saving preset <name>: <error>" when the container write fails.
    static bool save(const PresetBank& bank);
    /// Every bank file below the container's "PresetBanks" (sub-folders too), in the byte order
    /// of their paths, decoded strictly; other files that do not decode, the store's temporary
    /// files and the ".bad" copies are skipped. A "*.zindle.bank.json" file that strict decoding
    /// refuses is copied beside itself first, as "<file>.bad" or, when that name holds other
    /// bytes, the first free "<file>.<n>.bad" (n = 2, 3 …); the bank the lenient reader makes of
    /// it (canDelete kept) is loaded; one line reports it:
    /// "deboog: refused bank file <path>: <error>; kept as <copy>; read leniently with <n>
    /// presets" (or "; nothing of it could be read", or "no copy could be kept: <error>").
    /// Nothing when the container or the folder is missing or no bank was read.
    static std::optional<std::vector<PresetBank>> loadBanks();
    /// Removes container/relativePath (e.g. bankFilePath(name)); false, with "error removing
    /// all presets at <path> : <error>", when it fails or leaves the container.
    static bool removeFile(std::string_view atContainerPath);

    /// Writes the preset to the export folder and gives its path; nothing, with "Save temporary
    /// preset failed - no file found at <path>", when no file is there afterwards.
    std::optional<std::filesystem::path> saveTemporaryPreset(const InstrumentPreset& preset) const;
    /// The same for a bank ("Save temporary bank failed - no file found at <path>").
    std::optional<std::filesystem::path> saveTemporaryBank(const PresetBank& bank) const;
    /// Removes an exported file (only one inside the export folder); a failure is printed.
    static void removeTemporaryFile(const std::filesystem::path& url);

    /// The export folder: "temp" in the caches folder.
    static std::filesystem::path exportFolder();
};
