#pragma once
// The preset record: one storable sound (name, description, performance settings and one value
// per instrument parameter) and its JSON form, strict and lenient.
//
// Threads: plain values; made and changed on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Audio/MIDISettings.hpp"

/// One parameter's stored value: normalised 0…1, or a plain number for the four parameters
/// whose tree range is 0…10000. Never changed once made.
class ParameterValuePair {
public:
    ParameterValuePair(std::string identifier, float value) : identifier_(std::move(identifier)), value_(value) {}

    /// "zindle" followed by the parameter's key ("zindlevolumeControl").
    const std::string& identifier() const { return identifier_; }
    float value() const { return value_; }

    friend bool operator==(const ParameterValuePair&, const ParameterValuePair&) = default;

private:
    std::string identifier_;
    float value_;
};

struct InstrumentPreset {
    /// "Zindle Synth" and the model designation.
    static constexpr std::string_view kDefaultInfoText = "Zindle Synth Kestrix";
    /// The name the lenient reader gives a preset without one.
    static constexpr std::string_view kDictionaryName = "PresetFromDictionary";
    static constexpr double kDefaultTempo = 120.0;
    static constexpr std::int64_t kDefaultKeyboardOctave = 2;
    /// The deepest nesting of arrays and objects the preset and bank readers take.
    static constexpr int kMaxNesting = 64;

    std::string uid;
    std::string name;
    std::int64_t position = 0;
    std::string infoText{kDefaultInfoText};
    ModwheelDestination modWheelDestination = ModwheelDestination::vibrato;
    bool isUser = false;
    std::int64_t keyboardOctave = kDefaultKeyboardOctave;
    std::int64_t category = 0;
    std::int64_t bankNumber = 0;
    std::int64_t programChangeNumber = 0;
    std::optional<std::string> pathOnDisk;
    std::int64_t presetCategory = 0;
    std::string version;
    std::string originalUid;
    std::vector<ParameterValuePair> parameterValues;
    double seqTempo = kDefaultTempo;

    /// A default preset: one fresh upper-case UUID as uid and originalUid, the version text, no
    /// pairs.
    explicit InstrumentPreset(std::string name);

    /// A snapshot of the instrument: init(name:) with the given settings and one pair per source,
    /// in order (callers pass each published control's identifier and tree value).
    static InstrumentPreset snapshot(std::string name, const std::vector<ParameterValuePair>& sources,
                                     std::string infoText, ModwheelDestination modWheelDestination,
                                     std::int64_t bankNumber, std::int64_t programChangeNumber, double seqTempo,
                                     std::int64_t presetCategory, std::int64_t keyboardOctave);

    /// The main bundle's "CFBundleVersion" when it is text, else "unknown version".
    static std::string versionText();

    /// The compact JSON object, keys in field order, "pathOnDisk" only when present, each value
    /// as the shortest text that reads back as the same float. Throws platform::Error
    /// (NSCocoaErrorDomain 4866) for a value or tempo that is not finite, which JSON cannot hold.
    std::string encode() const;
    /// Strict decoding: every key but "pathOnDisk" with its type (an integer as a JSON integer,
    /// not 2.0). Throws platform::Error
    /// (NSCocoaErrorDomain 4864) naming the first missing or mistyped key.
    static InstrumentPreset decode(std::string_view json);

    /// The preset as the text of a JSON object, for the lenient reader; nothing when it cannot
    /// be encoded.
    std::optional<std::string> dictionaryRepresentation() const;

    friend bool operator==(const InstrumentPreset&, const InstrumentPreset&) = default;
};

namespace kx {

/// The lenient reader over the text of a JSON object; never fails. A key counts only with its
/// JSON type (integers: JSON integers or integral reals in range; Booleans: true or false;
/// reals: any number), else its default; "originalUid" and "category" are never read. Text
/// that is not a JSON object reads as an empty one.
InstrumentPreset PresetFromDictionary(std::string_view dictionary, bool freshUid);
/// JSON bytes of an imported file: nothing unless they parse as one object (nesting deeper than
/// InstrumentPreset::kMaxNesting is refused before any of it is built), then
/// PresetFromDictionary keeping the uid.
std::optional<InstrumentPreset> PresetFromJSONData(std::string_view data);

} // namespace kx
