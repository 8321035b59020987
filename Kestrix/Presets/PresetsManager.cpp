/*
 * Keeps the preset banks in one list, banksLoaded_, and works out its answers from that list on
 * demand. Construction runs loadBanks, which merges stored and factory banks, drops deleted ones,
 * sees that a favourites bank is held and renumbers the rest, saving as it goes. The methods
 * preset, programNumber and bankNumber walk orderedBankRefs, so the first match in bank order wins
 * and the favourites bank, told apart only by its name, is passed over. Changes find their bank by
 * uuid through heldIndex, so two held banks must not share one.
 */
#include "Kestrix/Presets/PresetsManager.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "Kestrix/Audio/FileConstants.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/UniqueName.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"

// The first call runs the whole load, disk writes included. The heap-held pointer is never
// destroyed, so static objects torn down at exit can still reach the store.
const std::shared_ptr<PresetsManager>& PresetsManager::shared() {
    // A function-local static is made once even when two threads come first together.
    static const auto* const store = new std::shared_ptr<PresetsManager>(std::make_shared<PresetsManager>());
    return *store;
}

namespace {
// The engine reads the shared store through its own interface.
[[maybe_unused]] const bool sharedStoreRegistered =
    (PresetCount::setSharedSource([]() -> std::shared_ptr<const PresetCount> { return PresetsManager::shared(); }), true);
} // namespace

// delegate_ is still null while this load runs, so the deleted-bank list can come only from the
// settings file.
PresetsManager::PresetsManager() { loadBanks(); }

// Text that has no canonical form passes through unchanged, so a comparison with it still works on
// the exact text.
std::string PresetsManager::upperUUID(const std::string& uuid) { return kx::canonicalUUID(uuid).value_or(uuid); }

// ---- Collections and look-ups

std::vector<PresetBank> PresetsManager::banksExcludingFavorites(const std::vector<PresetBank>& banks) {
    std::vector<PresetBank> result;
    for (const PresetBank& bank : banks) {
        if (bank.name() != kFavoritesName) result.push_back(bank);
    }
    return result;
}

// Pointers spare copying each bank with its presets on every look-up. A caller that changes
// banksLoaded_ while walking the result needs orderedBanks instead.
std::vector<const PresetBank*> PresetsManager::orderedBankRefs() const {
    std::vector<const PresetBank*> banks;
    banks.reserve(banksLoaded_.size());
    for (const PresetBank& bank : banksLoaded_) {
        if (bank.name() != kFavoritesName) banks.push_back(&bank);
    }
    // The order of kx::sortByMIDIBankNumber: stable, a bank without a number counting as 0.
    std::stable_sort(banks.begin(), banks.end(), [](const PresetBank* a, const PresetBank* b) {
        // Held numbers 2, none, 0 come out as none, 0, 2: the bank without a number ties with 0
        // and keeps its earlier place in the list.
        return a->midiBankChangeNumber().value_or(0) < b->midiBankChangeNumber().value_or(0);
    });
    return banks;
}

// Returns copies, so renumberBanks can change numbers and write back to banksLoaded_ while it
// walks them.
std::vector<PresetBank> PresetsManager::orderedBanks() const {
    std::vector<PresetBank> banks;
    for (const PresetBank* bank : orderedBankRefs()) banks.push_back(*bank);
    return banks;
}

// Only the uid is compared, so a preset that was renamed or edited since the caller took its copy
// is still found.
std::vector<PresetBank> PresetsManager::banksContaining(const std::vector<PresetBank>& banks,
                                                        const InstrumentPreset& preset) {
    std::vector<PresetBank> result;
    for (const PresetBank& bank : banks) {
        const auto& presets = bank.presets();
        if (std::any_of(presets.begin(), presets.end(), [&](const InstrumentPreset& p) { return p.uid == preset.uid; })) {
            result.push_back(bank);
        }
    }
    return result;
}

// The uuid text must match exactly, letter case included; upperUUID is not applied here.
std::optional<std::size_t> PresetsManager::heldIndex(const std::string& uuid) const {
    for (std::size_t i = 0; i < banksLoaded_.size(); ++i) {
        if (banksLoaded_[i].uuid() == uuid) return i;
    }
    return std::nullopt;
}

// A favourite sits in the favourites bank as well as its own, so leaving that bank out keeps it
// from being listed twice.
std::vector<InstrumentPreset> PresetsManager::presets() const {
    const std::vector<const PresetBank*> banks = orderedBankRefs();
    std::vector<InstrumentPreset> result;
    result.reserve(presetCount());
    for (const PresetBank* bank : banks) {
        result.insert(result.end(), bank->presets().begin(), bank->presets().end());
    }
    return result;
}

std::size_t PresetsManager::presetCount() const {
    std::size_t count = 0;
    for (const PresetBank* bank : orderedBankRefs()) count += bank->presets().size();
    return count;
}

AutomaticPresetCollection PresetsManager::allCollection() const {
    return AutomaticPresetCollection(std::string(kAllName), presets(), 0);
}

AutomaticPresetCollection PresetsManager::alphabetCollection() const {
    std::vector<InstrumentPreset> sorted = presets();
    kx::sortByName(sorted);
    return AutomaticPresetCollection(std::string(kAlphabeticalName), std::move(sorted), 1);
}

// The result is a copy, so changing it does not touch the store. While no favourites bank is held,
// each call makes another one with a different uuid; loadBanks therefore holds one before anything
// relies on that uuid.
PresetBank PresetsManager::favoritesBank() const {
    for (const PresetBank& bank : banksLoaded_) {
        if (bank.name() == kFavoritesName) return bank;
    }
    return PresetBank(std::nullopt, std::string(kFavoritesName), {}, std::nullopt, false);
}

// Searches the caller's list, not the held one. With no favourites bank held, the uuid is a new
// one that no bank in the list has, and the result is nothing.
std::optional<std::pair<std::size_t, PresetBank>> PresetsManager::indexedFavoritesBank(
    const std::vector<PresetBank>& banks) const {
    const std::string uuid = favoritesBank().uuid();
    for (std::size_t i = 0; i < banks.size(); ++i) {
        if (banks[i].uuid() == uuid) return std::make_pair(i, banks[i]);
    }
    return std::nullopt;
}

// The collections are snapshots taken now; later changes to the store do not show in them.
std::vector<std::shared_ptr<const PresetCollection>> PresetsManager::collections() const {
    return {std::make_shared<const AutomaticPresetCollection>(allCollection()),
            std::make_shared<const AutomaticPresetCollection>(alphabetCollection()),
            std::make_shared<const PresetBank>(favoritesBank())};
}

std::optional<InstrumentPreset> PresetsManager::preset(std::int64_t position) const {
    for (const PresetBank* bank : orderedBankRefs()) {
        for (const InstrumentPreset& preset : bank->presets()) {
            if (preset.position == position) return preset;
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> PresetsManager::programNumber(const InstrumentPreset& preset) const {
    for (const PresetBank* bank : orderedBankRefs()) {
        const auto& presets = bank->presets();
        const auto found = std::find_if(presets.begin(), presets.end(),
                                        [&](const InstrumentPreset& p) { return p.uid == preset.uid; });
        if (found == presets.end()) continue;
        const auto index = static_cast<std::size_t>(found - presets.begin());
        // The 256th preset has index 255 and still fits; the 257th has index 256, which the cast
        // would wrap to 0. The search ends here and does not try later banks.
        if (index >= kMIDINumberCount) return std::nullopt;
        return static_cast<std::uint8_t>(index);
    }
    return std::nullopt;
}

std::optional<std::uint8_t> PresetsManager::bankNumber(const InstrumentPreset& preset) const {
    for (const PresetBank* bank : orderedBankRefs()) {
        const auto& presets = bank->presets();
        if (std::any_of(presets.begin(), presets.end(), [&](const InstrumentPreset& p) { return p.uid == preset.uid; })) {
            // The first bank holding the uid decides, even when it has no number and a later one
            // does.
            return bank->midiBankChangeNumber();
        }
    }
    return std::nullopt;
}

std::string PresetsManager::uniquePresetName(std::string_view name) const {
    // The views point into the names inside banksLoaded_, which must not change until the unique
    // name has been made.
    std::unordered_set<std::string_view> taken;
    for (const PresetBank& bank : banksLoaded_) {
        if (bank.name() == kFavoritesName) continue;
        for (const InstrumentPreset& preset : bank.presets()) taken.insert(preset.name);
    }
    return kx::makeUniqueNameAmong(name, taken);
}

std::string PresetsManager::uniqueBankName(std::string_view name) const {
    // The fixed names count as taken because a bank is recognised as the favourites bank by name
    // alone: a user bank called "Favorites" would drop out of the ordering, numbering and
    // look-ups.
    std::vector<std::string> taken{std::string(kAllName), std::string(kAlphabeticalName), std::string(kFavoritesName)};
    for (const PresetBank* bank : orderedBankRefs()) taken.push_back(bank->name());
    return kx::makeUniqueName(name, taken);
}

// ---- Loading

std::optional<std::vector<PresetBank>> PresetsManager::loadFactoryBanks() const {
    std::error_code error;
    const std::filesystem::path resources = platform::Paths::resources();
    if (!std::filesystem::is_directory(resources, error)) {
        deboogPrint("no factory banks: no resources folder at " + resources.string(), platform::LogType::Error);
        return std::nullopt;
    }
    const std::filesystem::path folder = resources / DiskManager::kBankFolder;
    // The listing is sorted by file name, so the factory order does not depend on the file system.
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator it(folder, error);
    if (error) deboogPrint("no factory banks: cannot list " + folder.string() + ": " + error.message());
    // A listing that breaks off midway ends the loop, and the files gathered so far are still
    // loaded.
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string fileName = it->path().filename().string();
        // The strict size test leaves out a file whose whole name is the extension.
        const bool bankFile = fileName.size() > DiskManager::kBankExtension.size() &&
                              fileName.ends_with(DiskManager::kBankExtension);
        // A separate error code keeps one file whose type cannot be read from ending the listing
        // through the loop's own error.
        std::error_code typeError;
        if (bankFile && it->is_regular_file(typeError)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::vector<PresetBank> banks;
    // A file that fails is skipped with a line naming it; the other banks still load.
    for (const std::filesystem::path& file : files) {
        try {
            if (auto bank = PresetBank::fromDictionary(platform::JsonStore::readOutsideFile(file))) {
                banks.push_back(std::move(*bank));
            } else {
                deboogPrint("skipped factory bank file " + file.string() + ": it does not read as a bank",
                            platform::LogType::Default);
            }
        } catch (const platform::Error& failure) {
            deboogPrint("skipped factory bank file " + file.string() + ": " + failure.localizedDescription(),
                        platform::LogType::Default);
        }
    }
    // Banks with equal numbers stay in file name order, since this sort is stable.
    kx::sortByMIDIBankNumber(banks);
    // A missing or empty bank folder gives an empty list here; only a missing resources folder
    // gives nothing.
    return banks;
}

// The uuid match recognises a factory bank the user has renamed, and the name match one stored
// under another uuid. Factory banks are compared with the stored ones only, not with each other.
std::vector<PresetBank> PresetsManager::newFactoryBanks(const std::vector<PresetBank>& factory,
                                                        const std::vector<PresetBank>& stored) {
    std::vector<PresetBank> result;
    for (const PresetBank& bank : factory) {
        const bool known = std::any_of(stored.begin(), stored.end(), [&](const PresetBank& s) {
            return s.uuid() == bank.uuid() || s.name() == bank.name();
        });
        if (!known) result.push_back(bank);
    }
    return result;
}

std::set<std::string> PresetsManager::deletedBankIDs() const {
    // The store is made before its owner reads the settings, so it reads the stored list itself.
    std::set<std::string> deleted;
    if (const auto container = FileConstants::sharedContainerPath()) {
        try {
            const std::string text = platform::JsonStore::retrieve(std::filesystem::path(*container), kSettingsFileName,
                                                                   platform::JsonStore::kOutsideFileLimit);
            deleted = AppSetting::fromDictionary(text).deletedPresetBankIDs;
        } catch (const platform::Error&) {
            // No settings yet, or unreadable: nothing was deleted that the store can know of.
        }
    }
    // Both lists are joined, so a deletion known to only one of them still counts.
    if (delegate_) {
        if (const std::shared_ptr<AppSetting> settings = delegate_->appSettings()) {
            deleted.insert(settings->deletedPresetBankIDs.begin(), settings->deletedPresetBankIDs.end());
        }
    }
    return deleted;
}

void PresetsManager::loadBanks() {
    const auto container = FileConstants::sharedContainerPath();
    std::optional<std::vector<PresetBank>> stored;
    if (container && platform::JsonStore::exists(std::filesystem::path(*container), DiskManager::kBankFolder)) {
        stored = DiskManager::loadBanks();
    }
    if (stored) {
        // Without factory banks the stored ones are kept as they are: never the first-run path,
        // which would write an empty "Favorites" over the user's.
        const std::vector<PresetBank> factory = loadFactoryBanks().value_or(std::vector<PresetBank>{});
        std::vector<PresetBank> banks = std::move(*stored);
        kx::sortByMIDIBankNumber(banks);
        // A new factory bank keeps its shipped number until renumberBanks runs. With A 0 and B 1
        // stored and C 0 new, the order becomes A, C, B and the numbers 0, 1, 2.
        for (PresetBank& bank : newFactoryBanks(factory, banks)) banks.push_back(std::move(bank));
        const std::set<std::string> deleted = deletedBankIDs();
        // This must follow the merge: a deleted factory bank has no stored file, so it would
        // otherwise come back as new. The list holds upper-case uuids, hence the conversion.
        std::erase_if(banks, [&](const PresetBank& bank) { return deleted.count(upperUUID(bank.uuid())) != 0; });
        // Two stored files with one uuid (an import of a held bank by an earlier version) would
        // be held as one bank: every look-up and change by uuid reaches the first only. Each
        // later one gets a fresh uuid, written with its number below.
        std::set<std::string> uuids;
        for (PresetBank& bank : banks) {
            if (!uuids.insert(bank.uuid()).second) {
                bank = PresetBank(std::nullopt, bank.name(), std::move(bank.presets()), bank.midiBankChangeNumber(),
                                  bank.canDelete());
                uuids.insert(bank.uuid());
            }
        }
        banksLoaded_ = std::move(banks);
    } else {
        // Starting from an empty list, addOrReplace numbers by count, so shipped numbers 0, 5, 9
        // become 0, 1, 2.
        for (const PresetBank& bank : loadFactoryBanks().value_or(std::vector<PresetBank>{})) {
            DiskManager::save(bank);
            addOrReplace(bank, true);
        }
    }
    // A favourites bank already held is replaced by its own copy without a write; otherwise the
    // new empty one is saved and appended. It takes no number, so none is used up.
    addOrReplace(favoritesBank(), false);
    renumberBanks();
}

// ---- Primitives

bool PresetsManager::hasFreeBankNumber() const {
    // The favourites bank is left out because it carries no number; counting it would cut the
    // limit to 255 banks.
    return banksExcludingFavorites(banksLoaded_).size() < kMIDINumberCount;
}

bool PresetsManager::addOrReplace(const PresetBank& bank, bool assignMIDIBankNumber) {
    // A held bank is replaced even when no number is free, and keeps the number the caller gave
    // it, whatever assignMIDIBankNumber says.
    if (const auto index = heldIndex(bank.uuid())) {
        banksLoaded_[*index] = bank;
        return true;
    }
    PresetBank copy = bank;
    if (assignMIDIBankNumber) {
        if (!hasFreeBankNumber()) {
            deboogPrint("couldn't add bank " + bank.name() + " " + upperUUID(bank.uuid()) +
                        ": no MIDI bank number is left",
                        platform::LogType::Error);
            return false;
        }
        // The count includes the favourites bank; with 255 numbered banks and the favourites
        // held it reaches 256, and the one number left is 255.
        copy.setMidiBankChangeNumber(
            static_cast<std::uint8_t>(std::min(banksLoaded_.size(), kMIDINumberCount - 1)));
    }
    // Saving comes before holding, so an exception from the save leaves banksLoaded_ as it was.
    DiskManager::save(copy);
    banksLoaded_.push_back(std::move(copy));
    return true;
}

void PresetsManager::replaceInMemory(const PresetBank& bank) {
    if (const auto index = heldIndex(bank.uuid())) {
        banksLoaded_[*index] = bank;
        return;
    }
    deboogPrint("couldn't find bank " + bank.name() + " " + upperUUID(bank.uuid()) + " in memory");
}

// The order is fixed on copies before the first number changes, so new numbers cannot disturb the
// walk. Numbers 0, 2, 4 become 0, 1, 2, which closes the gaps left by a removed bank or by
// counting the favourites bank in addOrReplace.
void PresetsManager::renumberBanks() {
    std::vector<PresetBank> banks = orderedBanks();
    for (std::size_t i = 0; i < banks.size(); ++i) {
        PresetBank& bank = banks[i];
        bank.setMidiBankChangeNumber(i < kMIDINumberCount ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(i))
                                                                    : std::nullopt);
        DiskManager::save(bank);
        replaceInMemory(bank);
    }
}
