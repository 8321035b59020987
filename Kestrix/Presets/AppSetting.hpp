#pragma once
// The app's settings record (the content of "settings.json") and the MIDI-learn assignment
// record it keeps one of per parameter.
//
// Threads: none of its own; the one record is read and changed on the main thread.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// One MIDI-learn assignment; a MIDI-map file is a JSON array of them.
struct MIDICCDefinition {
    /// "zindle" followed by the parameter's key.
    std::string identifier;
    std::vector<std::uint8_t> ccs;
    std::string displayName;

    /// {"identifier", "ccs", "displayName"}, compact.
    std::string encode() const;
    /// All three keys required, every controller number an integer 0…255. Throws platform::Error
    /// (NSCocoaErrorDomain 4864).
    static MIDICCDefinition decode(std::string_view json);
    /// A MIDI map: a JSON array of definitions.
    static std::string encodeArray(const std::vector<MIDICCDefinition>& definitions);
    static std::vector<MIDICCDefinition> decodeArray(std::string_view json);

    friend bool operator==(const MIDICCDefinition&, const MIDICCDefinition&) = default;
};

struct AppSettingReading;

/// Held by its owner through a shared pointer; the screens change the one record in place.
struct AppSetting {
    std::string settingID = "main";
    bool firstRun = true;
    bool isPreRelease = false;
    bool signedMailingList = false;
    bool backgroundAudioOn = false;
    std::int64_t midiChannel = 0;
    bool omniMode = true;
    bool pushNotifications = false;
    std::string userEmail;
    bool bonusPresets = false;
    std::int64_t bufferLengthRawValue = 8;
    float pitchBendUpperSemitones = 2.0f;
    float pitchBendLowerSemitones = 2.0f;
    bool isEasterEggUnlocked = false;
    std::int64_t velocitySetting = 0;
    double velocityTaper = 1.0;
    std::int64_t launches = 0;
    std::int64_t numberOfTipsShown = 0;
    bool loadTempoWithPreset = true;
    bool isHeroAnimation = true;
    std::set<std::string> deletedPresetBankIDs;
    bool platinum = false;
    std::int64_t labelMode = 1;
    std::int64_t octaveRange = 2;
    bool darkMode = true;
    std::int64_t velocity = 90;
    std::int64_t currentBankIndex = 0;
    std::int64_t currentPresetIndex = 0;
    std::string currentPresetUID;
    bool firstRunAsAUv3 = false;
    bool shouldReplaceBetaBanks = true;
    std::vector<MIDICCDefinition> midiCCs;

    /// The display name every lenient reading gives a MIDI-learn assignment.
    static constexpr std::string_view kReadDisplayName = "Parameter";

    /// The lenient reader over the text of a JSON object, field by field: each key with the
    /// field's JSON type (integers: JSON integers or integral reals in [-2^63, 2^63); Booleans:
    /// true or false; reals: any number a field can hold), else the default; "midiCCs" entries
    /// need a text "identifier" and "ccs" of integers 0…255 (others are dropped) and read with the
    /// display name "Parameter". A value it cannot take (a number beyond any double, nesting
    /// deeper than InstrumentPreset::kMaxNesting) costs that value only. Text that is not a JSON
    /// object reads as an empty one.
    static AppSettingReading read(std::string_view dictionary);
    /// read(dictionary).setting.
    static AppSetting fromDictionary(std::string_view dictionary);

    /// All 32 keys, compact. Throws platform::Error (NSCocoaErrorDomain 4866) for a real that is
    /// not finite.
    std::string encode() const;
    /// Strict decoding: all 32 keys with their types (an integer as a JSON integer). Throws platform::Error
    /// (NSCocoaErrorDomain 4864).
    static AppSetting decode(std::string_view json);

    friend bool operator==(const AppSetting&, const AppSetting&) = default;
};

/// What the lenient reader made of a text.
struct AppSettingReading {
    AppSetting setting;
    /// The text is one JSON object (its numbers of any size, its nesting of any depth).
    bool isObject = false;
    /// An object that was read whole: no known key's value was refused and nothing in it lies
    /// beyond every double or nests deeper than InstrumentPreset::kMaxNesting. Unknown keys are
    /// ignored.
    bool whole = false;
};
