/*
 * Turns the user's edits of presets and banks into changes of the held banks and their files, and
 * looks up banks and presets for incoming MIDI messages. An edit mostly takes a copy of a held
 * bank, changes the copy, then hands it back through storeBank or replaceInMemory, so nothing
 * shows in the store until that last step. Lookups by name, uid or MIDI value go through
 * sortedIndices, which gives them one shared bank order without the favourites bank. Since the
 * copies go stale once the store changes, banks are read again by name before they are changed
 * further or returned. A refused or failed edit gives an empty result or false.
 */
#include "Kestrix/Presets/PresetEditing.hpp"

#include <algorithm>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/Presets/UniqueName.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"

namespace preset_editing {

namespace {

bool holdsUID(const PresetBank& bank, const std::string& uid) {
    const auto& presets = bank.presets();
    return std::any_of(presets.begin(), presets.end(), [&](const InstrumentPreset& p) { return p.uid == uid; });
}

// Compares uids only: a preset whose uid the bank already has is dropped, and the held one keeps
// its contents.
void appendUnlessHeld(PresetBank& bank, const InstrumentPreset& preset) {
    if (!holdsUID(bank, preset.uid)) bank.presets().push_back(preset);
}

// Matches by uuid, so a copy with another name or other presets still counts as the held bank.
bool isHeld(const PresetsManager& store, const PresetBank& bank) {
    const auto& held = store.banksLoaded();
    return std::any_of(held.begin(), held.end(), [&](const PresetBank& b) { return b.uuid() == bank.uuid(); });
}

/// Indices into the held banks of the banks other than the favourites bank, in bank order (the
/// order sortedBanks gives, without copying a bank).
std::vector<std::size_t> sortedIndices(const PresetsManager& store) {
    const std::vector<PresetBank>& banks = store.banksLoaded();
    std::vector<std::size_t> order;
    order.reserve(banks.size());
    // The collected values are positions in banksLoaded(), so they hold only until the store's
    // list changes.
    for (std::size_t i = 0; i < banks.size(); ++i)
        if (banks[i].name() != PresetsManager::kFavoritesName) order.push_back(i);
    // A bank without a number sorts as 0, and the stable sort leaves equal numbers in held order.
    // Held banks numbered none, 2, 0, 1 give the indices 0, 2, 3, 1.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return banks[a].midiBankChangeNumber().value_or(0) < banks[b].midiBankChangeNumber().value_or(0);
    });
    return order;
}

// The first match in bank order wins. A preset held by the favourites bank alone is not found,
// which makes saveFromRoot treat it as having no original.
std::optional<InstrumentPreset> storedPreset(const PresetsManager& store, const std::string& uid) {
    for (const std::size_t i : sortedIndices(store))
        for (const InstrumentPreset& preset : store.banksLoaded()[i].presets())
            if (preset.uid == uid) return preset;
    return std::nullopt;
}

/// The held bank a visible collection stands for (the favourites bank included), by uuid.
std::optional<PresetBank> heldBankOf(const PresetsManager& store, const PresetCollection* visible) {
    // The cast gives null for a null pointer as well as for a collection that is no PresetBank,
    // such as an AutomaticPresetCollection, so neither has a held bank.
    const auto* bank = dynamic_cast<const PresetBank*>(visible);
    if (bank == nullptr) return std::nullopt;
    // Returns a copy of the store's own bank rather than of the visible one, which may be out of
    // date.
    for (const PresetBank& held : store.banksLoaded())
        if (held.uuid() == bank->uuid()) return held;
    return std::nullopt;
}

/// A new, not yet held "User Bank".
std::optional<PresetBank> newUserBank(PresetsManager& store) { return store.newBank(kUserBankName, false); }

// Takes the bank by value, so the caller's bank and the store stay as they are if storing fails.
// The bank in the result is read back from the store by name.
std::optional<SaveResult> storeInto(PresetsManager& store, PresetBank bank, const InstrumentPreset& preset) {
    appendUnlessHeld(bank, preset);
    if (!storeBank(store, bank)) return std::nullopt;
    return SaveResult{preset, sortedBank(store, bank.name())};
}

} // namespace

bool isStorableName(std::string_view name) {
    // fileName would accept a NUL by writing it as %00, so it has to be refused here.
    if (name.find('\0') != std::string_view::npos) {
        deboogPrint("refused name: it holds a NUL character");
        return false;
    }
    // The name must fit with both extensions. The limit applies to the escaped stem: where
    // NAME_MAX is 255, the 19-byte preset extension leaves 236 bytes, so 236 plain letters pass,
    // but 79 slashes, written as 237 bytes, do not.
    if (!DiskManager::fileName(name, DiskManager::kPresetExtension) ||
        !DiskManager::fileName(name, DiskManager::kBankExtension)) {
        deboogPrint("refused name: " + std::to_string(name.size()) + " bytes is too long for a file name");
        return false;
    }
    return true;
}

// A category is an index into kCategoryTitles, so the title count itself is already out of range.
bool isValidCategory(std::int64_t category) {
    return category >= 0 && category < static_cast<std::int64_t>(kCategoryTitles.size());
}

// Gives whole copies for callers that rearrange or change the banks, as moveBank does; the lookups
// use sortedIndices instead.
std::vector<PresetBank> sortedBanks(const PresetsManager& store) {
    std::vector<PresetBank> banks = PresetsManager::banksExcludingFavorites(store.banksLoaded());
    kx::sortByMIDIBankNumber(banks);
    return banks;
}

// With two banks of one name, the first in bank order is returned. The favourites bank is not
// found by its name, so callers cannot pick it as a target this way.
std::optional<PresetBank> sortedBank(const PresetsManager& store, std::string_view name) {
    for (const std::size_t i : sortedIndices(store))
        if (store.banksLoaded()[i].name() == name) return store.banksLoaded()[i];
    return std::nullopt;
}

// Finds the first bank in bank order that has the preset's uid. Membership in the favourites does
// not count as a home.
std::optional<PresetBank> homeBank(const PresetsManager& store, const InstrumentPreset& preset) {
    for (const std::size_t i : sortedIndices(store))
        if (holdsUID(store.banksLoaded()[i], preset.uid)) return store.banksLoaded()[i];
    return std::nullopt;
}

std::vector<std::string> bankNames(const PresetsManager& store) {
    std::vector<std::string> names;
    for (const std::size_t i : sortedIndices(store)) names.push_back(store.banksLoaded()[i].name());
    return names;
}

InstrumentPreset snapshot(const Conductor& conductor, std::string name, std::string infoText,
                          bool withPerformanceSettings, std::int64_t category) {
    std::vector<ParameterValuePair> values;
    values.reserve(conductor.allParameterControls().size());
    // Reads the current value of each control, so the preset holds the sound as it is now,
    // including changes not yet saved. Each control must have a parameter, as it is dereferenced
    // unchecked.
    for (const InstrumentParameter* control : conductor.allParameterControls())
        values.emplace_back(control->identifier(), control->param()->value());
    // Without performance settings the modulation wheel goes to vibrato and the tempo is the
    // default one; the keyboard octave is taken from the conductor in both cases.
    const ModwheelDestination modWheel =
        withPerformanceSettings ? conductor.modwheelDest() : ModwheelDestination::vibrato;
    // The instrument and its sequencer are dereferenced only when performance settings are wanted,
    // and must exist then.
    const double tempo = withPerformanceSettings ? conductor.instrument->seq->tempo() : InstrumentPreset::kDefaultTempo;
    return InstrumentPreset::snapshot(std::move(name), values, std::move(infoText), modWheel, 0, 0, tempo, category,
                                      conductor.keyboardOctave);
}

// A held bank has its file written here before the store takes the new version; a bank not yet
// held is left wholly to addOrReplace. The result is that of addOrReplace in both cases.
bool storeBank(PresetsManager& store, const PresetBank& bank) {
    if (!isHeld(store, bank)) return store.addOrReplace(bank, true);
    DiskManager::save(bank);
    return store.addOrReplace(bank, true);
}

// Takes one of four ways: rename only, store a new copy, overwrite in the home bank, or move the
// overwritten preset into another bank. The name and category are checked first, so a refused
// request changes nothing.
std::optional<SaveResult> saveFromRoot(PresetsManager& store, const Conductor& conductor, const SaveRequest& request,
                                       const std::function<PresetBank()>& bankToShow) {
    if (!isStorableName(request.name)) return std::nullopt;
    if (!isValidCategory(request.category)) {
        deboogPrint("refused category " + std::to_string(request.category));
        return std::nullopt;
    }
    const std::string standardInfo(InstrumentPreset::kDefaultInfoText);
    // With no current preset, a snapshot of the controls stands in, so the steps below have a uid,
    // name and description to work with.
    const InstrumentPreset working = conductor.currentPreset
                                         ? *conductor.currentPreset
                                         : snapshot(conductor, request.name, standardInfo, false, request.category);

    // Editing changes the name alone: the request's bank, category and copy flag are not used, and
    // the result carries no bank.
    if (request.isEditingPreset) {
        const auto newName = store.rename(working, request.name);
        if (!newName) {
            deboogPrint("newName was same as old " + request.name);
            return std::nullopt;
        }
        InstrumentPreset renamed = working;
        renamed.name = *newName;
        return SaveResult{renamed, std::nullopt};
    }

    const std::optional<InstrumentPreset> original = storedPreset(store, working.uid);
    if (request.shouldMakeNewCopy || !original) {
        // Without an original there is nothing to overwrite: the sound is kept as a new copy.
        const std::string name = request.name == working.name ? store.uniquePresetName(request.name) : request.name;
        // The copy keeps the description of the sound it was made from.
        const std::string info = working.infoText.empty() ? standardInfo : working.infoText;
        // The sound comes from the live controls, not from the values stored in the working
        // preset, which supplies only the description.
        const InstrumentPreset copy = snapshot(conductor, name, info, true, request.category);
        // The shown bank is the fallback when the requested name matches no bank. The function is
        // called in either case, so it must not be empty on this path.
        PresetBank target = bankToShow();
        if (auto named = sortedBank(store, request.bankName)) target = std::move(*named);
        return storeInto(store, std::move(target), copy);
    }

    // The description comes from the stored original, while the sound, tempo and wheel target come
    // from the conductor.
    const InstrumentPreset replacement = snapshot(conductor, request.name, original->infoText, true, request.category);
    const std::optional<PresetBank> home = homeBank(store, *original);
    const PresetBank favorites = store.favoritesBank();
    // Must be read before the delete below, which can change the favourites; the answer decides
    // whether the replacement is added to them again.
    const bool wasFavorite = holdsUID(favorites, original->uid);
    // A bank name naming no bank ("All", the favourites, a deleted bank) overwrites at home.
    std::optional<PresetBank> target = sortedBank(store, request.bankName);
    if (!target) target = home;
    if (!target) return std::nullopt; // storedPreset found it, so a home bank exists

    // Compared by uuid, since names need not be unique. Within the same bank the preset is updated
    // in place and needs no delete.
    if (home && target->uuid() == home->uuid()) {
        store.update(*original, replacement, true);
        return SaveResult{replacement, std::nullopt};
    }

    store.deletePreset(*original);
    // The target's presets as they are now: the delete may have written it.
    PresetBank moved = sortedBank(store, target->name()).value_or(*target);
    appendUnlessHeld(moved, replacement);
    if (!storeBank(store, moved)) return std::nullopt;
    deboogPrint(std::string("overwrite into another bank, wasFavorite ") + (wasFavorite ? "true" : "false"));
    if (wasFavorite) {
        // The favourites bank is fetched again, because the copy taken before the delete may still
        // list the original.
        if (const auto indexed = store.indexedFavoritesBank(store.banksLoaded())) {
            PresetBank updated = indexed->second;
            appendUnlessHeld(updated, replacement);
            DiskManager::save(updated);
            store.replaceInMemory(updated);
        } else {
            deboogPrint("Warning: Could not find favorites bank instance (UUID: " + favorites.uuid() + ") to update.");
        }
    }
    return SaveResult{replacement, sortedBank(store, moved.name())};
}

std::optional<std::string> renameCurrent(PresetsManager& store, const InstrumentPreset& current, std::string_view to) {
    if (!isStorableName(to)) return std::nullopt;
    auto newName = store.rename(current, to);
    if (!newName) deboogPrint("newName was same as old " + std::string(to));
    return newName;
}

// Picks the target in the order "User Bank", the visible bank by name, a new bank. An unknown
// visible name, or that of the favourites, falls through to the new bank.
std::optional<SaveResult> duplicate(PresetsManager& store, const InstrumentPreset& current,
                                    std::optional<std::string> visibleName) {
    std::optional<PresetBank> target = sortedBank(store, kUserBankName);
    if (!target && visibleName) target = sortedBank(store, *visibleName);
    if (!target) target = newUserBank(store);
    if (!target) return std::nullopt;
    const std::optional<std::string> dictionary = current.dictionaryRepresentation();
    if (!dictionary) return std::nullopt;
    InstrumentPreset copy = kx::PresetFromDictionary(*dictionary, true);
    // Collects the preset names of the banks other than the favourites, so the copy's name is made
    // unique across them and not just within the target.
    std::vector<std::string> names;
    for (const std::size_t i : sortedIndices(store))
        for (const InstrumentPreset& preset : store.banksLoaded()[i].presets()) names.push_back(preset.name);
    copy.name = kx::makeUniqueName(current.name, names);
    copy.isUser = true;
    return storeInto(store, std::move(*target), copy);
}

std::optional<SaveResult> createNewPreset(PresetsManager& store, const PresetCollection* visible) {
    InstrumentPreset preset(store.uniquePresetName(kInitPresetName));
    preset.isUser = true;
    std::optional<PresetBank> target = sortedBank(store, kUserBankName);
    if (!target) {
        // The visible collection serves as a target only if it stands for a held bank; the
        // favourites bank is passed over, and a new bank is used instead.
        if (auto shown = heldBankOf(store, visible); shown && shown->name() != PresetsManager::kFavoritesName)
            target = std::move(shown);
    }
    if (!target) target = newUserBank(store);
    if (!target) return std::nullopt;
    return storeInto(store, std::move(*target), preset);
}

std::optional<PresetBank> createNewBank(PresetsManager& store) {
    std::optional<PresetBank> bank = store.newBank(kUserBankName, true);
    if (!bank || !store.addOrReplace(*bank, true)) return std::nullopt;
    // Reads the bank back so that the caller gets the store's version of it.
    return sortedBank(store, bank->name());
}

// The file name's ending picks the reader, and another ending gives the empty result. A preset
// goes into the visible bank when that is a held one other than the favourites, else into the
// import bank.
ImportResult importDocument(PresetsManager& store, const std::filesystem::path& file, const PresetCollection* visible) {
    const std::string name = file.filename().string();
    if (name.ends_with(kBankFileEnding)) {
        if (auto bank = store.importBank(file)) return ImportedBank{std::move(*bank)};
        return {};
    }
    if (!name.ends_with(kPresetFileEnding)) return {};

    std::optional<PresetBank> target = heldBankOf(store, visible);
    if (target && target->name() == PresetsManager::kFavoritesName) target.reset();
    if (!target) {
        target = store.findOrCreateBank(kImportBankName);
        if (!target) return {};
        // findOrCreateBank can return a bank the store does not hold yet. The file is tried first,
        // so an unreadable one leaves no empty bank behind.
        if (!isHeld(store, *target)) {
            // A new "Import Bank" joins the store only for a file that reads as a preset.
            bool readable = false;
            try {
                readable = kx::PresetFromJSONData(platform::JsonStore::readOutsideFile(file)).has_value();
            } catch (const platform::Error&) {
            }
            if (!readable) {
                deboogPrint("importPreset URL Data failed: " + file.string(), platform::LogType::Error);
                return {};
            }
            if (!store.addOrReplace(*target, true)) return {};
            target = sortedBank(store, target->name());
        }
    }
    auto preset = store.importPreset(file, *target);
    if (!preset) return {};
    // Read again after the import, since the target is a copy taken before the preset was added.
    auto bank = sortedBank(store, target->name());
    if (!bank) return {};
    return ImportedPreset{std::move(*preset), std::move(*bank)};
}

bool moveBank(PresetsManager& store, int sourceRow, int destinationRow) {
    // Row 3 stands for the first bank, and smaller rows are clamped to it below.
    const int s = sourceRow - 3;
    const int d = destinationRow - 3;
    std::vector<PresetBank> banks = sortedBanks(store);
    const int count = static_cast<int>(banks.size());
    if (s >= count || d >= count) {
        deboogPrint("cannot move " + std::to_string(s) + " to " + std::to_string(d) + "... have " +
                    std::to_string(count) + " items");
        return false;
    }
    const auto from = static_cast<std::size_t>(std::max(s, 0));
    const auto to = static_cast<std::size_t>(std::max(d, 0));
    PresetBank moving = std::move(banks[from]);
    banks.erase(banks.begin() + static_cast<std::ptrdiff_t>(from));
    // The destination is an index into the list after the removal. With banks A, B, C, moving row
    // 3 to row 5 gives from 0 and to 2: removing A leaves B, C, and inserting at 2, the end, gives
    // B, C, A.
    banks.insert(banks.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
    // The whole list is renumbered from 0, because moving one bank also shifts those between the
    // two places. The favourites bank is not in the list and keeps its number.
    for (std::size_t i = 0; i < banks.size(); ++i) {
        banks[i].setMidiBankChangeNumber(static_cast<std::uint8_t>(i));
        DiskManager::save(banks[i]);
        store.replaceInMemory(banks[i]);
    }
    return true;
}

// Works on held banks, the favourites included; an automatic collection has no stored order and is
// refused.
bool movePreset(PresetsManager& store, const PresetCollection* visible, std::size_t source, std::size_t destination) {
    std::optional<PresetBank> bank = heldBankOf(store, visible);
    if (!bank) return false;
    auto& presets = bank->presets();
    // Both indices must lie within the full list. The destination then stays valid after the
    // removal, where the last index becomes the insertion point at the end.
    if (source >= presets.size() || destination >= presets.size()) return false;
    InstrumentPreset moving = std::move(presets[source]);
    presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(source));
    // With presets A, B, C, D, source 0 and destination 2, removing A leaves B, C, D and the
    // insertion gives B, C, A, D.
    presets.insert(presets.begin() + static_cast<std::ptrdiff_t>(destination), std::move(moving));
    DiskManager::save(*bank);
    store.replaceInMemory(*bank);
    return true;
}

bool commitDescription(PresetsManager& store, Conductor& conductor, const std::string& text) {
    if (!conductor.currentPreset) return false;
    InstrumentPreset edited = *conductor.currentPreset;
    edited.infoText = text;
    // The store gets the preset as it was and as edited, so this has to come before the current
    // preset's text is changed.
    store.update(*conductor.currentPreset, edited, false);
    conductor.currentPreset->infoText = text;
    return true;
}

// Returns the name really given, which uniqueBankName may have made different from the one asked
// for. The copy keeps its uuid, so it remains the same bank to lookups by uuid.
std::optional<std::string> renameBank(PresetsManager& store, const PresetBank& bank, std::string_view newName) {
    if (!isStorableName(newName)) return std::nullopt;
    const std::string oldName = bank.name();
    const std::string name = store.uniqueBankName(newName);
    PresetBank renamed = bank;
    renamed.setName(name);
    // The new file is written before the old one is removed, so a failed write leaves the old file
    // and the store unchanged.
    if (!DiskManager::save(renamed)) {
        deboogPrint("did not rename bank " + oldName + " to " + name + ": the new file could not be written",
                    platform::LogType::Error);
        return std::nullopt;
    }
    if (const auto path = DiskManager::bankFilePath(oldName)) DiskManager::removeFile(*path);
    store.replaceInMemory(renamed);
    deboogPrint("did rename bank " + oldName + " to " + name);
    return name;
}

// In omni mode the channel is not looked at.
bool acceptsChannel(const Conductor& conductor, std::uint8_t channel) {
    return conductor.omniMode.load() || conductor.midiChannelIn.load() == channel;
}

std::optional<PresetBank> bankForBankSelect(const PresetsManager& store, const Conductor& conductor,
                                            std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
    // Controller 0 is the MIDI Bank Select message; other controllers give nothing.
    if (controller != 0 || !acceptsChannel(conductor, channel)) return std::nullopt;
    const std::vector<std::size_t> order = sortedIndices(store);
    // The value is a position in bank order, not a stored bank number. With banks numbered 0, 5
    // and 7, value 1 selects the bank numbered 5, and value 5 selects nothing.
    if (value >= order.size()) return std::nullopt;
    return store.banksLoaded()[order[value]];
}

std::optional<InstrumentPreset> presetForProgramChange(const Conductor& conductor, const PresetCollection* visible,
                                                       std::uint8_t program, std::uint8_t channel) {
    if (visible == nullptr || !acceptsChannel(conductor, channel)) return std::nullopt;
    // The program number is a zero-based index into whatever collection is visible, automatic ones
    // included; one past the end gives nothing.
    if (program >= visible->presets().size()) return std::nullopt;
    return visible->presets()[program];
}

} // namespace preset_editing
