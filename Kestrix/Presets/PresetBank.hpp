#pragma once
// The preset bank: a named, ordered list of presets with a stable uuid and an optional MIDI
// bank number, stored as one JSON file; its lenient reader, the bank-list sort and the index
// wrap of preset stepping.
//
// Threads: plain values; made and changed on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetCollection.hpp"

class PresetBank : public PresetCollection {
public:
    /// A fresh uuid when none is given, or when the given text is no UUID; a given UUID is kept,
    /// in upper case.
    PresetBank(std::optional<std::string> uuid, std::string name, std::vector<InstrumentPreset> presets,
               std::optional<std::uint8_t> midiBankChangeNumber, bool canDelete);

    /// The lenient reader over the text of a JSON object: nothing unless "name" is text,
    /// "presets" an array of objects and "canDelete" a Boolean; presets through the lenient
    /// preset reader keeping their uids; a MIDI bank number only as an integer 0…255; a uuid
    /// text that is no UUID gives a fresh one; canDelete is always false.
    static std::optional<PresetBank> fromDictionary(std::string_view dictionary);
    /// JSON bytes of an imported file: nothing unless they parse as one object, then
    /// fromDictionary.
    static std::optional<PresetBank> fromJSONData(std::string_view data);
    /// A stored bank file that strict decoding refuses, read as fromJSONData does but keeping
    /// its canDelete.
    static std::optional<PresetBank> fromStoredData(std::string_view data);

    /// The 36-character upper-case UUID text.
    const std::string& uuid() const { return uuid_; }
    const std::string& name() const override { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::vector<InstrumentPreset>& presets() const override { return presets_; }
    std::vector<InstrumentPreset>& presets() { return presets_; }
    std::optional<std::uint8_t> midiBankChangeNumber() const { return midiBankChangeNumber_; }
    void setMidiBankChangeNumber(std::optional<std::uint8_t> number) { midiBankChangeNumber_ = number; }
    bool canDelete() const { return canDelete_; }
    void setCanDelete(bool canDelete) { canDelete_ = canDelete; }

    /// The presets' uids in order.
    std::vector<std::string> presetUIDs() const;
    /// Removes the first preset with the preset's uid; false when there is none.
    bool remove(const InstrumentPreset& preset);

    /// {"uuid", "name", "presets", "midiBankChangeNumber" (only when present), "canDelete"},
    /// compact. Throws as InstrumentPreset::encode does.
    std::string encode() const override;
    /// Strict decoding: a valid UUID, a name, every preset strictly, canDelete, and a MIDI bank
    /// number that is missing, null or an integer 0…255. Throws platform::Error
    /// (NSCocoaErrorDomain 4864).
    static PresetBank decode(std::string_view json);

    friend bool operator==(const PresetBank& a, const PresetBank& b) {
        return a.uuid_ == b.uuid_ && a.name_ == b.name_ && a.presets_ == b.presets_ &&
               a.midiBankChangeNumber_ == b.midiBankChangeNumber_ && a.canDelete_ == b.canDelete_;
    }

private:
    std::string uuid_;
    std::string name_;
    std::vector<InstrumentPreset> presets_;
    std::optional<std::uint8_t> midiBankChangeNumber_;
    bool canDelete_ = false;
};

namespace kx {

/// The UUID text in upper case, or nothing unless it is 8-4-4-4-12 hexadecimal digits.
std::optional<std::string> canonicalUUID(std::string_view text);

/// Stable ascending sort by MIDI bank number, a bank without one counting as 0.
void sortByMIDIBankNumber(std::vector<PresetBank>& banks);

/// The index wrapped into 0…count−1 for a positive count (the mathematical modulo); 0 for a
/// count of 0 or below.
std::int64_t positiveModulo(std::int64_t index, std::int64_t count);

} // namespace kx
