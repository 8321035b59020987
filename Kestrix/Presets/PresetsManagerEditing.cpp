// The store's changes: presets deleted, renamed, replaced and marked as favourites, banks made
// and deleted, preset and bank files imported.

#include <algorithm>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Uuid.hpp"

namespace {

// Matches on uid alone, so a copy whose name or sound was edited is still found. Gives end() when
// nothing matches, and the iterator holds only until the vector next changes.
std::vector<InstrumentPreset>::iterator presetsEditingFind(std::vector<InstrumentPreset>& presets, const std::string& uid) {
    return std::find_if(presets.begin(), presets.end(), [&](const InstrumentPreset& p) { return p.uid == uid; });
}

} // namespace

// Each bank is taken as a copy, edited, saved and then put back with replaceInMemory(), so
// banksLoaded_ is not changed while its own entries are being walked. With no bank containing the
// preset, nothing is written.
void PresetsManager::deletePreset(const InstrumentPreset& preset) {
    for (PresetBank bank : banksContaining(banksLoaded_, preset)) {
        bank.remove(preset);
        DiskManager::save(bank);
        replaceInMemory(bank);
    }
}

// The unique name is worked out once, before any bank changes, so that every renamed copy gets the
// same one; asked for again inside the loop, it would find the name taken by the first copy.
// Returns the name actually given, which may differ from the one wanted, or nothing when no copy
// was renamed.
std::optional<std::string> PresetsManager::rename(const InstrumentPreset& preset, std::string_view to) {
    const std::string name = uniquePresetName(to);
    const std::vector<PresetBank> containing = banksContaining(banksLoaded_, preset);
    if (containing.empty()) return std::nullopt;
    bool changed = false;
    for (const PresetBank& held : containing) {
        // Only banks in bank order count, so the favourites bank's copy keeps its name.
        const std::vector<const PresetBank*> ordered = orderedBankRefs();
        const auto found = std::find_if(ordered.begin(), ordered.end(),
                                        [&](const PresetBank* b) { return b->uuid() == held.uuid(); });
        if (found == ordered.end()) continue;
        // The copy comes from the store as it is now, not from held, which was taken before the
        // loop. The pointers are fetched anew on each turn because replaceInMemory() changes the
        // banks they point into.
        PresetBank bank = **found;
        const auto copy = presetsEditingFind(bank.presets(), preset.uid);
        if (copy == bank.presets().end()) continue;
        copy->name = name;
        DiskManager::save(bank);
        replaceInMemory(bank);
        changed = true;
    }
    return changed ? std::optional<std::string>(name) : std::nullopt;
}

// Puts with in place of the stored preset in each bank that contains it, keeping its position. The
// whole value is replaced, uid included: if with carries another uid, later lookups must use that
// one. Returns false when no bank was written, for instance when only the favourites bank has the
// preset and includingFavorites is false.
bool PresetsManager::update(const InstrumentPreset& preset, const InstrumentPreset& with, bool includingFavorites) {
    const std::vector<PresetBank> containing = banksContaining(banksLoaded_, preset);
    bool wrote = false;
    for (const PresetBank& bank : containing) {
        // The containing banks serve only as a list of uuids; the bank edited is the held one at
        // this index. The index stays good through the turn because the loop replaces slots and
        // does not add or remove any.
        const auto index = heldIndex(bank.uuid());
        if (!index) continue;
        if (!includingFavorites && banksLoaded_[*index].name() == kFavoritesName) continue;
        PresetBank copy = banksLoaded_[*index];
        const auto stored = presetsEditingFind(copy.presets(), preset.uid);
        if (stored != copy.presets().end()) *stored = with;
        DiskManager::save(copy);
        banksLoaded_[*index] = std::move(copy);
        wrote = true;
    }
    return wrote;
}

// The result is the preset's new state: true when it was just added, false when it was removed or
// there is no favourites bank. A favourite is a full copy of the preset, not a reference, which is
// why update() has a choice about including it.
bool PresetsManager::toggleFavorite(const InstrumentPreset& preset) {
    const auto favorites = indexedFavoritesBank(banksLoaded_);
    if (!favorites) return false;
    PresetBank& held = banksLoaded_[favorites->first];
    const std::vector<std::string> uids = favorites->second.presetUIDs();
    if (std::find(uids.begin(), uids.end(), preset.uid) != uids.end()) {
        held.remove(preset);
        DiskManager::save(held);
        return false;
    }
    held.presets().push_back(preset);
    DiskManager::save(held);
    return true;
}

// Only builds the bank: it is neither saved nor added to banksLoaded_, so the caller has to do
// both. Its number is the count of banks other than favourites, so with three held it gets 3. The
// check for a free number comes before that count is narrowed to a byte.
std::optional<PresetBank> PresetsManager::newBank(std::string_view named, bool withInitPreset) {
    const std::size_t number = banksExcludingFavorites(banksLoaded_).size();
    const std::string name = uniqueBankName(named);
    if (!hasFreeBankNumber()) {
        deboogPrint("couldn't make bank " + name + ": no MIDI bank number is left", platform::LogType::Error);
        return std::nullopt;
    }
    std::vector<InstrumentPreset> presets;
    if (withInitPreset) presets.emplace_back(name + " Init Preset");
    return PresetBank(std::nullopt, name, std::move(presets), static_cast<std::uint8_t>(number), true);
}

// Compares names exactly, case included, and returns a copy of the first match in bank order.
// Without a match the result is a new, empty bank that the store does not hold yet, or nothing
// when no number is left.
std::optional<PresetBank> PresetsManager::findOrCreateBank(std::string_view named) {
    for (const PresetBank* bank : orderedBankRefs()) {
        if (bank->name() == named) return *bank;
    }
    return newBank(named, false);
}

// The bank's presets leave the favourites first, while the bank still lists them, and then its
// file, its settings entry and its place in memory follow. Renumbering comes last so that it sees
// only the banks that remain.
void PresetsManager::deleteBank(const PresetBank& bank) {
    if (const auto favorites = indexedFavoritesBank(banksLoaded_)) {
        PresetBank& held = banksLoaded_[favorites->first];
        for (const InstrumentPreset& preset : bank.presets()) held.remove(preset);
    }
    DiskManager::save(favoritesBank());
    if (const auto path = DiskManager::bankFilePath(bank.name())) DiskManager::removeFile(*path);
    // Upper case is the form restoreFactoryPresets() erases from deletedPresetBankIDs; the two
    // must agree or a restored bank would stay marked as deleted.
    const std::string uuid = upperUUID(bank.uuid());
    if (delegate_) {
        if (const std::shared_ptr<AppSetting> settings = delegate_->appSettings()) {
            settings->deletedPresetBankIDs.insert(uuid);
        }
        delegate_->storeAppSettings();
    }
    deboogPrint("Deleting bank " + bank.name() + " " + uuid);
    std::erase_if(banksLoaded_, [&](const PresetBank& held) { return held.uuid() == bank.uuid(); });
    renumberBanks();
}

// The preset gets a fresh uid and a unique name, so importing one file twice gives two separate
// presets. Returns the preset as stored, not as it was in the file.
std::optional<InstrumentPreset> PresetsManager::importPreset(const std::filesystem::path& from, const PresetBank& into) {
    std::optional<InstrumentPreset> read;
    try {
        read = kx::PresetFromJSONData(platform::JsonStore::readOutsideFile(from));
    } catch (const platform::Error&) {
        read.reset();
    }
    if (!read) {
        deboogPrint("importPreset URL Data failed: " + from.string(), platform::LogType::Error);
        return std::nullopt;
    }
    InstrumentPreset preset = std::move(*read);
    preset.uid = platform::makeUUID();
    preset.name = uniquePresetName(preset.name);
    // The saved bank is built from into itself, not from the held bank of the same uuid, so the
    // caller must pass an up-to-date one.
    PresetBank bank = into;
    const std::vector<std::string> uids = bank.presetUIDs();
    if (std::find(uids.begin(), uids.end(), preset.uid) == uids.end()) bank.presets().push_back(preset);
    DiskManager::save(bank);
    replaceInMemory(bank);
    return preset;
}

std::optional<PresetBank> PresetsManager::importBank(const std::filesystem::path& from) {
    std::optional<PresetBank> bank;
    try {
        bank = PresetBank::fromJSONData(platform::JsonStore::readOutsideFile(from));
    } catch (const platform::Error&) {
        bank.reset();
    }
    // The bank is added as a new, numbered one.
    if (!bank || !hasFreeBankNumber()) {
        deboogPrint("importBank URL Data failed: " + from.string(), platform::LogType::Error);
        return std::nullopt;
    }
    bank->setName(uniqueBankName(bank->name()));
    bank->setMidiBankChangeNumber(static_cast<std::uint8_t>(banksExcludingFavorites(banksLoaded_).size()));
    // rename() and update() find copies by uid, so without new ones an edit to an imported preset
    // could also reach the preset it was exported from.
    for (InstrumentPreset& preset : bank->presets()) preset.uid = platform::makeUUID();
    // A bank exported from this store and still held keeps its file; the import gets a uuid of
    // its own, or both files would load as one bank at the next start.
    if (heldIndex(bank->uuid())) {
        *bank = PresetBank(std::nullopt, bank->name(), std::move(bank->presets()), bank->midiBankChangeNumber(),
                           bank->canDelete());
    }
    DiskManager::save(*bank);
    addOrReplace(*bank, true);
    return banksLoaded_.back();
}
