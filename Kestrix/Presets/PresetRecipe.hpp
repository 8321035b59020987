#pragma once
// Readable preset recipes: the text form the factory banks are written from. A recipe file holds
// one bank: its header, then one block per preset naming only what differs from the parameters'
// defaults, in plain units, knob positions or value texts, and the layer sounds by display name.
//
//   bank: Kestrix Classics            # the bank's name (and file name stem)
//   number: 0                         # its MIDI bank number; the banks together number 0…n−1
//
//   preset: Glass Steps               # starts a preset block
//   category: Arp / Seq               # one of the preset categories by name, or its number
//   info: A bright pulse that climbs. # description (optional)
//   tempo: 118                        # sequencer tempo (optional, 120)
//   octave: 3                         # keyboard octave (optional, 2)
//   modwheel: L1 Cutoff               # mod-wheel target by its text (optional, Vibrato)
//   uid: 0C6A…                        # pins the preset's uid (optional)
//   cutoffLayer1 = 2400 Hz            # a parameter by key or display name = its value
//
// Values: "@0.4" a knob position; a number with an optional unit (Hz, kHz, s, ms, st) a plain
// value in the parameter's range; "35%" a knob position in percent; any other text the value
// text the parameter shows ("Saw", "UP/DN", "1/16", "On"); a quoted name a sound of the sound
// table (layer sounds); a parameter key or display name an LFO destination.
//
// Uids are derived from the bank and preset names unless pinned, so a rebuilt bank keeps them.
//
// Threads: any thread but the render thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Kestrix/Presets/PresetBank.hpp"

namespace kx::recipes {

/// A recipe that cannot be read: the file, the line and what is wrong.
class RecipeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The nine preset categories by row (row 0 is "Unidentified").
const std::vector<std::string>& categoryNames();

/// Sound identifiers by display name, from a sound table (TAB-separated, a header row, then
/// "ID Path Name Card" rows).
class SoundNames {
public:
    SoundNames() = default;
    /// Throws RecipeError when the table cannot be read.
    static SoundNames fromTable(const std::filesystem::path& table);
    void add(std::string name, std::int64_t id) { ids_[std::move(name)] = id; }
    /// The identifier of the first row with this name (compared without regard to case).
    std::optional<std::int64_t> id(std::string_view name) const;

private:
    std::map<std::string, std::int64_t> ids_;
};

/// Loudness trims in dB by preset name, applied to the main volume.
using Trims = std::map<std::string, double>;

/// One recipe file read into a bank: every parameter but `empty` gets a pair (the recipe's value
/// or the default), the main volume trimmed by the preset's trim. A linked envelope (ADSR Link,
/// Filter ADSR Link) is written as layer 1's, as the app's link sets it; a recipe that sets a
/// linked stage is refused. `firstPosition` is the position of the bank's first preset. Throws
/// RecipeError naming the file and line (or the preset).
PresetBank bankFromRecipe(std::string_view text, const std::string& fileName, const SoundNames& sounds,
                          const Trims& trims, std::int64_t firstPosition);

/// Every "*.recipe" file of the folder, in file-name order, read into banks sorted by MIDI bank
/// number; positions count on across the banks. Throws RecipeError unless the numbers are
/// 0…n−1 and preset names are unique across the banks.
std::vector<PresetBank> banksFromFolder(const std::filesystem::path& folder, const SoundNames& sounds,
                                        const Trims& trims);

/// Trims from a TAB-separated file of "preset name, dB" rows ('#' starts a comment); none when the
/// file is missing. Throws RecipeError for a row that is not a name and a number.
Trims readTrims(const std::filesystem::path& file);
/// The trims as readTrims reads them, sorted by name.
std::string trimsText(const Trims& trims);

/// The value a recipe text gives a parameter (the stored form: a knob position, or the plain
/// identifier of the four identifier parameters). Throws RecipeError.
float parameterValue(std::string_view parameterName, std::string_view valueText, const SoundNames& sounds);

/// A uid made from a text: 36 upper-case hexadecimal digits and hyphens, version nibble 8.
std::string stableUUID(std::string_view seed);

/// The bank as its file holds it: the bank's JSON with one preset per line.
std::string bankFileText(const PresetBank& bank);

/// "<name>.zindle.bank.json".
std::string bankFileName(const PresetBank& bank);

} // namespace kx::recipes
