#include "Kestrix/Presets/DiskManager.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

#include "Kestrix/Audio/FileConstants.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"

namespace {

std::string diskManagerDescription(const std::exception& error) {
    if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
        std::string text = platformError->localizedDescription();
        if (auto reason = platformError->failureReason()) text += " (" + *reason + ")";
        return text;
    }
    return error.what();
}

bool diskManagerNeedsEscape(unsigned char c, bool first) {
    return c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F || (first && c == '.');
}

// The stem of a name: unchanged, or with the characters that could leave or hide the file as %XX.
std::string diskManagerStem(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string stem;
    stem.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (diskManagerNeedsEscape(c, i == 0)) {
            stem.push_back('%');
            stem.push_back(kHex[c >> 4]);
            stem.push_back(kHex[c & 0x0F]);
        } else {
            stem.push_back(static_cast<char>(c));
        }
    }
    return stem;
}

// folder/<file name of the typed name>, checked to stay inside the folder; throws as a refused
// write does.
std::filesystem::path diskManagerFile(const std::filesystem::path& folder, std::string_view name,
                                      std::string_view extension) {
    const auto file = DiskManager::fileName(name, extension);
    const std::optional<std::filesystem::path> joined = file ? platform::Paths::joinName(folder, *file) : std::nullopt;
    if (!joined) {
        throw platform::Error("NSCocoaErrorDomain", 514,
                              {{platform::kLocalizedDescriptionKey,
                                "The name \u201c" + std::string(name) + "\u201d cannot be used for a file."}});
    }
    return *joined;
}

std::string diskManagerRelative(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return path.lexically_relative(folder).string();
}

// Keeps the bytes of a refused file beside it, as "<file>.bad", else the first free
// "<file>.<n>.bad" (n = 2, 3 …), so no earlier copy is written over; a copy that already holds
// these bytes is kept as it is. The copy's path relative to the folder; throws when none can be
// written.
std::string diskManagerKeepRefused(const std::filesystem::path& folder, const std::string& file,
                                   std::string_view bytes) {
    static constexpr int kMaxCopies = 1000;
    for (int n = 1; n <= kMaxCopies; ++n) {
        const std::string copy =
            file + (n == 1 ? "" : "." + std::to_string(n)) + std::string(DiskManager::kRefusedExtension);
        if (!platform::JsonStore::exists(folder, copy)) {
            platform::JsonStore::save(folder, copy, bytes);
            return copy;
        }
        try {
            if (platform::JsonStore::retrieve(folder, copy, bytes.size()) == bytes) return copy;
        } catch (const platform::Error&) {
            // Larger or unreadable: another copy, left alone.
        }
    }
    throw platform::Error("NSCocoaErrorDomain", 512,
                          {{platform::kLocalizedDescriptionKey,
                            "Every name for a copy of \u201c" + file + "\u201d is taken."}});
}

} // namespace

std::optional<std::string> DiskManager::fileName(std::string_view name, std::string_view extension) {
    std::string file = diskManagerStem(name);
    file.append(extension);
    if (file.size() > NAME_MAX) return std::nullopt;
    return file;
}

std::optional<std::string> DiskManager::bankFilePath(std::string_view bankName) {
    auto file = fileName(bankName, kBankExtension);
    if (!file) return std::nullopt;
    return std::string(kBankFolder) + "/" + *file;
}

bool DiskManager::save(const PresetBank& bank) {
    std::string relative;
    std::string json;
    try {
        const std::filesystem::path container = platform::Paths::appGroupContainer();
        const std::filesystem::path folder = container / kBankFolder;
        relative = diskManagerRelative(diskManagerFile(folder, bank.name(), kBankExtension), container);
        json = bank.encode();
        platform::JsonStore::save(container, relative, json);
    } catch (const std::exception& error) {
        deboogPrint("error saving preset " + bank.name() + ": " + diskManagerDescription(error),
                    platform::LogType::Error);
        return false;
    }
    try {
        platform::JsonStore::save(platform::Paths::documents(), relative, json);
    } catch (const std::exception&) {
        // The Documents copy is written only; its failure leaves the saved bank as it is.
    }
    return true;
}

std::optional<std::vector<PresetBank>> DiskManager::loadBanks() {
    const auto containerPath = FileConstants::sharedContainerPath();
    if (!containerPath) return std::nullopt;
    const std::filesystem::path container(*containerPath);
    const std::filesystem::path folder = container / kBankFolder;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error);
    if (error) return std::nullopt;
    // The listing in path order, so banks of equal number come back in the same order everywhere.
    std::vector<std::string> files;
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (platform::JsonStore::isTemporaryFileName(name) || name.ends_with(kRefusedExtension)) continue;
        std::error_code kind;
        if (entry.is_regular_file(kind)) files.push_back(diskManagerRelative(entry.path(), container));
    }
    std::sort(files.begin(), files.end());
    std::vector<PresetBank> banks;
    for (const std::string& file : files) {
        std::string data;
        std::string refusal;
        try {
            data = platform::JsonStore::retrieve(container, file);
            banks.push_back(PresetBank::decode(data));
            continue;
        } catch (const std::exception& failure) {
            refusal = diskManagerDescription(failure);
        }
        // Another kind of file is skipped. A refused bank file (a value of a later version, a
        // hand edit, damage) would be written over by the favourites or a factory bank of its
        // name, or by its own bank: its bytes are kept first, and what the lenient reader can
        // read of it stays loaded.
        if (data.empty() || !file.ends_with(kBankExtension)) continue;
        std::string line = "refused bank file " + file + ": " + refusal + "; ";
        try {
            line += "kept as " + diskManagerKeepRefused(container, file, data);
        } catch (const std::exception& failure) {
            line += "no copy could be kept: " + diskManagerDescription(failure);
        }
        if (auto bank = PresetBank::fromStoredData(data)) {
            line += "; read leniently with " + std::to_string(bank->presets().size()) + " presets";
            banks.push_back(std::move(*bank));
        } else {
            line += "; nothing of it could be read";
        }
        deboogPrint(line, platform::LogType::Default);
    }
    if (banks.empty()) return std::nullopt;
    return banks;
}

bool DiskManager::removeFile(std::string_view atContainerPath) {
    const auto containerPath = FileConstants::sharedContainerPath();
    if (!containerPath) return false;
    try {
        platform::JsonStore::remove(std::filesystem::path(*containerPath), atContainerPath);
        return true;
    } catch (const std::exception& error) {
        deboogPrint("error removing all presets at " + std::string(atContainerPath) + " : " +
                        diskManagerDescription(error), platform::LogType::Error);
        return false;
    }
}

std::filesystem::path DiskManager::exportFolder() { return platform::Paths::caches() / kExportFolder; }

namespace {

template <typename Record>
std::optional<std::filesystem::path> diskManagerExport(const Record& record, const std::string& name,
                                                       std::string_view extension, const char* failure) {
    const std::filesystem::path folder = DiskManager::exportFolder();
    const std::filesystem::path caches = folder.parent_path();
    const auto file = DiskManager::fileName(name, extension);
    const std::string relative = std::string(DiskManager::kExportFolder) + "/" + file.value_or(name);
    try {
        platform::JsonStore::save(caches, diskManagerRelative(diskManagerFile(folder, name, extension), caches),
                                  record.encode());
        return platform::JsonStore::url(caches, relative);
    } catch (const std::exception&) {
        // A failed write is not covered by an older export of the same name.
        deboogPrint(failure + relative, platform::LogType::Error);
        return std::nullopt;
    }
}

} // namespace

std::optional<std::filesystem::path> DiskManager::saveTemporaryPreset(const InstrumentPreset& preset) const {
    return diskManagerExport(preset, preset.name, kPresetExtension, "Save temporary preset failed - no file found at ");
}

std::optional<std::filesystem::path> DiskManager::saveTemporaryBank(const PresetBank& bank) const {
    return diskManagerExport(bank, bank.name(), kBankExtension, "Save temporary bank failed - no file found at ");
}

void DiskManager::removeTemporaryFile(const std::filesystem::path& url) {
    try {
        platform::JsonStore::removeFile(url, exportFolder());
    } catch (const std::exception& error) {
        deboogPrint("error removing all presets at " + url.string() + " : " + diskManagerDescription(error),
                    platform::LogType::Error);
    }
}
