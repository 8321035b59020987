#pragma once
// What the preset screens store when the player saves, renames, duplicates, imports, makes,
// reorders or deletes presets and banks, and which bank or row a MIDI bank select or program
// change picks. No views: the root screen and the preset browser call these and then update
// their tables, the conductor and the display. Every change goes through PresetsManager and
// DiskManager.
//
// Names and categories from the player are checked here: a name with a NUL, or one too long to
// name a file, and a category outside the nine titles are refused with a "deboog: " line.
//
// Threads: main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Kestrix/Presets/PresetBank.hpp"

class Conductor;
class PresetCollection;
class PresetsManager;

namespace preset_editing {

inline constexpr std::string_view kUserBankName = "User Bank";
inline constexpr std::string_view kImportBankName = "Import Bank";
inline constexpr std::string_view kInitPresetName = "Init Preset";
inline constexpr std::string_view kNewPresetName = "New Preset";
inline constexpr std::string_view kUnnamed = "Unnamed";
inline constexpr std::string_view kBankFileEnding = "zindle.bank.json";
inline constexpr std::string_view kPresetFileEnding = "zindle.preset.json";

/// The nine category titles, by `presetCategory`.
inline constexpr std::array<const char*, 9> kCategoryTitles{"Unidentified", "Arp / Seq",    "Bass / Deep",
                                                            "Epic / Pad",   "Keys / EP",    "Lead / Synth",
                                                            "SFX / Fun",    "Pluck / Bell", "Perc / Drums"};

/// What a save or rename pop-over hands its delegate.
struct SaveRequest {
    std::string name;
    bool isEditingPreset = false;
    std::string bankName;
    std::int64_t category = 0;
    bool shouldMakeNewCopy = false;
};

/// Whether a typed preset or bank name can be stored; false, with a "deboog: " line naming the
/// fault, for a NUL or a name too long for a file.
bool isStorableName(std::string_view name);
/// Whether a category index names one of the nine titles.
bool isValidCategory(std::int64_t category);

/// The banks other than the favourites bank in MIDI-bank-number order.
std::vector<PresetBank> sortedBanks(const PresetsManager& store);
/// The first of them with exactly that name.
std::optional<PresetBank> sortedBank(const PresetsManager& store, std::string_view name);
/// The first of them that holds the preset's uid.
std::optional<PresetBank> homeBank(const PresetsManager& store, const InstrumentPreset& preset);
/// The names of `sortedBanks`.
std::vector<std::string> bankNames(const PresetsManager& store);

/// The conductor's current sound as a new preset (fresh uid) with the given fields.
InstrumentPreset snapshot(const Conductor& conductor, std::string name, std::string infoText,
                          bool withPerformanceSettings, std::int64_t category);

/// Writes a held bank and replaces it in memory; adds a bank the store does not hold as a new,
/// numbered one (which writes it). False when the store refuses it (no bank number left).
bool storeBank(PresetsManager& store, const PresetBank& bank);

/// The root screen's save: rename, new copy or overwrite of the conductor's current preset.
/// `bankToShow` is the browser's choice of bank (it also shows it); it is asked only by a new
/// copy. The stored (or renamed) preset and, where the browser then shows it, the bank it went to
/// (a new copy, an overwrite moved to another bank); nothing when the request is
/// refused or a rename finds no bank holding the preset. A request without an original (no
/// current preset, or one no bank holds) is stored as a new copy; an overwrite whose bank name
/// names no bank overwrites in the original's home bank. A new copy keeps the current preset's
/// description (the standard text when it has none), an overwrite the original's.
struct SaveResult {
    InstrumentPreset preset;
    std::optional<PresetBank> bank;
};
std::optional<SaveResult> saveFromRoot(PresetsManager& store, const Conductor& conductor, const SaveRequest& request,
                                       const std::function<PresetBank()>& bankToShow);

/// The browser's rename of the current preset: the new name, or nothing.
std::optional<std::string> renameCurrent(PresetsManager& store, const InstrumentPreset& current, std::string_view to);

/// A copy of `current` with a fresh uid and a unique name, stored in "User Bank", else the bank
/// named `visibleName` (when given), else a new "User Bank"; the copy and its bank.
std::optional<SaveResult> duplicate(PresetsManager& store, const InstrumentPreset& current,
                                    std::optional<std::string> visibleName);

/// A new user preset "Init Preset" (numbered) in "User Bank", else the visible bank (when it is
/// one of the sorted banks), else a new "User Bank".
std::optional<SaveResult> createNewPreset(PresetsManager& store, const PresetCollection* visible);
/// A new bank "User Bank" (numbered) holding one init preset.
std::optional<PresetBank> createNewBank(PresetsManager& store);

/// A picked file: a bank file is added as a new bank; a preset file goes into the visible bank
/// (not the favourites) or "Import Bank", made when missing.
struct ImportedBank {
    PresetBank bank;
};
struct ImportedPreset {
    InstrumentPreset preset;
    PresetBank bank;
};
using ImportResult = std::variant<std::monostate, ImportedBank, ImportedPreset>;
ImportResult importDocument(PresetsManager& store, const std::filesystem::path& file, const PresetCollection* visible);

/// Moves bank row `sourceRow` to `destinationRow` of the collection list (three fixed rows
/// first) and numbers every bank by its new place, writing each; false, with "cannot move <s>
/// to <d>... have <n> items", for rows outside the banks.
bool moveBank(PresetsManager& store, int sourceRow, int destinationRow);
/// Moves a preset within the visible bank (the favourites bank included) and writes it; the
/// automatic collections store nothing. Whether a bank was written.
bool movePreset(PresetsManager& store, const PresetCollection* visible, std::size_t source, std::size_t destination);

/// Done in the description editor: the text goes into every bank but the favourites bank and
/// into the conductor's current preset. False without a current preset.
bool commitDescription(PresetsManager& store, Conductor& conductor, const std::string& text);

/// The bank pop-over's rename: the bank under a unique name, its new file written before the
/// old one goes. The new name; nothing (old name and file kept) when the write fails.
std::optional<std::string> renameBank(PresetsManager& store, const PresetBank& bank, std::string_view newName);

/// Whether a MIDI message on `channel` reaches the conductor (its channel, or omni).
bool acceptsChannel(const Conductor& conductor, std::uint8_t channel);
/// The sorted bank a bank select (controller 0) picks; nothing for another controller, another
/// channel or a value past the banks.
std::optional<PresetBank> bankForBankSelect(const PresetsManager& store, const Conductor& conductor,
                                            std::uint8_t controller, std::uint8_t value, std::uint8_t channel);
/// The visible collection's preset a program change picks; nothing for another channel or a
/// program past its presets.
std::optional<InstrumentPreset> presetForProgramChange(const Conductor& conductor, const PresetCollection* visible,
                                                       std::uint8_t program, std::uint8_t channel);

} // namespace preset_editing
