#pragma once
// The one in-memory store of every preset bank: the stored banks of the app-group container
// merged with the factory banks of the resources at creation, the fixed collections ("All",
// "Alphabetical", "Favorites"), look-ups by uid and position, unique names, and every change,
// which writes the changed bank files at once.
//
// Bank order: the banks other than the favourites bank (every bank named "Favorites"), by MIDI
// bank number, a bank without one counting as 0. The store numbers them 0, 1, 2 … in that
// order; numbers are 8-bit, so at most 256 banks carry one and no 257th is numbered.
//
// Threads: every operation on the main thread; no locks. shared() is made once, on first use,
// whichever thread comes first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Kestrix/Audio/PresetCount.hpp"
#include "Kestrix/Presets/AutomaticPresetCollection.hpp"
#include "Kestrix/Presets/PresetBank.hpp"

struct AppSetting;

/// What the store asks of its owner: the settings record, changed in place, and saving it.
class PresetManagerDelegate {
public:
    virtual ~PresetManagerDelegate() = default;
    virtual std::shared_ptr<AppSetting> appSettings() const = 0;
    /// Copies the live state into the settings record and saves "settings.json".
    virtual void storeAppSettings() = 0;
};

class PresetsManager : public PresetCount {
public:
    static constexpr std::string_view kFavoritesName = "Favorites";
    static constexpr std::string_view kAllName = "All";
    static constexpr std::string_view kAlphabeticalName = "Alphabetical";
    /// The settings file in the app-group container, read for the banks the user deleted.
    static constexpr std::string_view kSettingsFileName = "settings.json";

    /// The one store of the app, made and loaded on first use, never released.
    static const std::shared_ptr<PresetsManager>& shared();

    /// A store loaded from the current folders (tests make their own on their own folders).
    PresetsManager();
    PresetsManager(const PresetsManager&) = delete;
    PresetsManager& operator=(const PresetsManager&) = delete;

    const std::shared_ptr<PresetManagerDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<PresetManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<PresetBank>& banksLoaded() const { return banksLoaded_; }

    // Collections and look-ups; none writes.

    /// Every preset of the banks other than the favourites bank, in bank order.
    std::vector<InstrumentPreset> presets() const;
    std::size_t presetCount() const override;
    AutomaticPresetCollection allCollection() const;
    AutomaticPresetCollection alphabetCollection() const;
    /// The first held bank named "Favorites"; else a new empty one (fresh uuid, no number, not
    /// deletable), neither held nor written.
    PresetBank favoritesBank() const;
    /// "All", "Alphabetical" and the favourites bank.
    std::vector<std::shared_ptr<const PresetCollection>> collections() const;
    /// The first preset of presets() with that position.
    std::optional<InstrumentPreset> preset(std::int64_t position) const;
    /// The preset's index in the first bank in bank order that holds its uid; nothing when no
    /// such bank holds it or the index is past 255.
    std::optional<std::uint8_t> programNumber(const InstrumentPreset& preset) const;
    /// The MIDI bank number of that bank; nothing when there is no such bank or it has none.
    std::optional<std::uint8_t> bankNumber(const InstrumentPreset& preset) const;
    /// A name no preset of presets() bears.
    std::string uniquePresetName(std::string_view name) const;
    /// A name that is neither a fixed collection's nor a bank's (the favourites bank aside).
    std::string uniqueBankName(std::string_view name) const;

    // Loading and the primitives every change goes through.

    /// The load at creation: stored banks, new factory banks, deleted banks dropped, a
    /// favourites bank held last, every other bank numbered and written.
    void loadBanks();
    /// Replaces the held bank with the same uuid (no write); else appends a copy, numbered with
    /// the count of held banks (at most 255) when asked, after writing it. A numbered bank is
    /// not added, with "deboog: couldn't add bank <name> <uuid>: no MIDI bank number is left",
    /// when 256 banks other than the favourites bank are held. Whether the bank is held now.
    bool addOrReplace(const PresetBank& bank, bool assignMIDIBankNumber);
    /// Overwrites the first held bank with the same uuid; else prints
    /// "deboog: couldn't find bank <name> <uuid> in memory" and changes nothing.
    void replaceInMemory(const PresetBank& bank);
    /// Numbers the banks other than the favourites bank 0 … n−1 in bank order (past 255: none)
    /// and writes each.
    void renumberBanks();

    // Editing and import; each changed bank is written, then held.

    /// Removes the preset (by uid) from every held bank that holds it.
    void deletePreset(const InstrumentPreset& preset);
    /// Renames the preset in its banks other than the favourites bank to a unique name; that
    /// name, or nothing when no bank changed.
    std::optional<std::string> rename(const InstrumentPreset& preset, std::string_view to);
    /// Replaces the stored preset (by uid) with the edited value in every held bank that holds
    /// it, the favourites bank only when asked; true when a bank was written.
    bool update(const InstrumentPreset& preset, const InstrumentPreset& with, bool includingFavorites);
    /// Adds the preset to the favourites bank or removes it; whether it is a favourite now.
    bool toggleFavorite(const InstrumentPreset& preset);
    /// A new deletable bank with a unique name and the next number, holding "<name> Init
    /// Preset" when asked; neither held nor written. Nothing, with
    /// "deboog: couldn't make bank <name>: no MIDI bank number is left", when no bank number
    /// is free (hasFreeBankNumber).
    std::optional<PresetBank> newBank(std::string_view named, bool withInitPreset);
    /// The first bank in bank order with exactly that name, else newBank(named, false).
    std::optional<PresetBank> findOrCreateBank(std::string_view named);
    /// Removes the bank, its file and its presets from the favourites bank, records its uuid in
    /// the delegate's settings and saves them, and renumbers the rest.
    void deleteBank(const PresetBank& bank);
    /// Reads a preset file leniently, gives it a fresh uid and a unique name and appends it to
    /// the given bank, which is written and held; nothing, with
    /// "deboog: importPreset URL Data failed: <path>", for a file that is not a JSON object.
    std::optional<InstrumentPreset> importPreset(const std::filesystem::path& from, const PresetBank& into);
    /// Reads a bank file leniently and adds it with a unique name, fresh preset uids and the
    /// next number (a fresh uuid when its uuid is held already); the bank as held. Nothing,
    /// with "deboog: importBank URL Data failed: <path>", for an unreadable file or when no
    /// number is left.
    std::optional<PresetBank> importBank(const std::filesystem::path& from);

    /// Puts every factory bank and preset back as shipped: a held factory bank (by uuid) gets
    /// each factory preset back by uid, in place or appended, and keeps the user's other presets;
    /// a deleted one comes back with its uuid taken off the deleted list. User banks are left
    /// alone. False, with nothing changed in memory for the bank that failed, when there are
    /// no factory banks or a bank file cannot be written.
    bool restoreFactoryPresets();

    /// The banks, in order, whose name is not "Favorites".
    static std::vector<PresetBank> banksExcludingFavorites(const std::vector<PresetBank>& banks);
    /// The first bank with the favourites bank's uuid, with its index.
    std::optional<std::pair<std::size_t, PresetBank>> indexedFavoritesBank(const std::vector<PresetBank>& banks) const;
    /// The banks, in order, that hold a preset with the preset's uid.
    static std::vector<PresetBank> banksContaining(const std::vector<PresetBank>& banks, const InstrumentPreset& preset);

private:
    /// MIDI bank and program numbers are 8-bit: 0 … 255.
    static constexpr std::size_t kMIDINumberCount = 256;
    /// Whether a further bank can be numbered: fewer than 256 banks other than the favourites
    /// bank are held. The one limit of newBank, importBank and numbered adding, and the count
    /// renumberBanks numbers.
    bool hasFreeBankNumber() const;
    /// A bank uuid in its upper-case text form, as the deleted-bank list holds it.
    static std::string upperUUID(const std::string& uuid);

    /// The readable factory banks of the resources by MIDI bank number; nothing without a
    /// resources folder. Each file that cannot be read as a bank, and a missing folder, is
    /// reported with a console line naming it.
    std::optional<std::vector<PresetBank>> loadFactoryBanks() const;
    /// The factory banks whose uuid and name no stored bank has.
    static std::vector<PresetBank> newFactoryBanks(const std::vector<PresetBank>& factory,
                                                   const std::vector<PresetBank>& stored);
    /// The deleted-bank list of "settings.json" and of the delegate's settings.
    std::set<std::string> deletedBankIDs() const;
    /// The banks other than the favourites bank in bank order.
    std::vector<PresetBank> orderedBanks() const;
    /// The same banks, held where they are: valid until banksLoaded_ changes.
    std::vector<const PresetBank*> orderedBankRefs() const;
    std::optional<std::size_t> heldIndex(const std::string& uuid) const;

    std::shared_ptr<PresetManagerDelegate> delegate_;
    std::vector<PresetBank> banksLoaded_;
};
