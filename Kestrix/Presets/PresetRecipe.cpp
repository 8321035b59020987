// Preset recipes read into banks: the parameter names and value texts come from BaseParameter,
// the LFO destinations from the instrument's destination list, sounds from the sound table.

#include "Kestrix/Presets/PresetRecipe.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"

namespace kx::recipes {
// Named, not anonymous: the library compiles in unity batches.
namespace recipe_parsing {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes beyond ASCII give where char is signed.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, so that text must outlive it. A text of nothing but
// white space comes back empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The whole text must be one finite number: "12x", " 12" and "inf" give nothing, and so does "+5",
// because std::from_chars takes no plus sign. It ignores the locale, so the decimal mark is always
// a point.
std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// The case whose key or display name is `name` (keys first, without regard to case).
std::optional<BaseParameter> parameterNamed(std::string_view name) {
    const std::string wanted = lowered(trimmed(name));
    // Two passes, so that a key wins over another parameter's display name that reads the same.
    for (const BaseParameter p : BaseParameter::allCases())
        if (lowered(p.key()) == wanted) return p;
    for (const BaseParameter p : BaseParameter::allCases())
        if (lowered(p.displayName()) == wanted) return p;
    return std::nullopt;
}

// Parameters whose stored value is the identifier itself rather than a knob position.
// parameterValue hands their number on without normalizing it.
bool isIdentifierCase(BaseParameter p) {
    return p == BaseParameter::layer1Sound || p == BaseParameter::layer2Sound || p == BaseParameter::pad1Destination ||
           p == BaseParameter::pad2Destination;
}

bool isLFODestination(BaseParameter p) {
    return p == BaseParameter::lfo1Dest1Param || p == BaseParameter::lfo1Dest2Param ||
           p == BaseParameter::lfo2Dest1Param || p == BaseParameter::lfo2Dest2Param ||
           p == BaseParameter::lfo3Dest1Param || p == BaseParameter::lfo3Dest2Param;
}

/// The knob positions whose value text a recipe may name: each whole plain value of a short
/// range (so a switch reads 0 or 1), then sixteenths of the knob (the musical divisions).
std::vector<float> candidateKnobs(BaseParameter p) {
    std::vector<float> knobs;
    const auto range = p.range();
    // Ranges wider than 64 add no whole values, so for them a recipe can name only the value texts
    // at the sixteenths.
    if (range.upperBound - range.lowerBound <= 64) {
        for (double v = std::ceil(range.lowerBound); v <= range.upperBound; v += 1) knobs.push_back(p.normalized(v));
    }
    // Seventeen positions, 0, 0.0625, 0.125 up to 1, both ends included.
    for (int k = 0; k <= 16; ++k) knobs.push_back(static_cast<float>(k) / 16.0f);
    return knobs;
}

// An exact match with a candidate's value text wins over a match with its beginning, so a text
// that is complete in itself is never called ambiguous because a longer one starts with it. The
// text must not be empty, since an empty one would begin every value text; parameterValue refuses
// that earlier.
float fromValueText(BaseParameter p, std::string_view text) {
    const std::string wanted = lowered(text);
    const std::vector<float> knobs = candidateKnobs(p);
    for (const float knob : knobs)
        if (lowered(p.valueText(knob)) == wanted) return knob;
    std::optional<float> prefixed;
    for (const float knob : knobs) {
        const std::string shown = lowered(p.valueText(knob));
        if (shown.rfind(wanted, 0) != 0) continue;
        // Several knobs may show the same text, which is no conflict: the first of them is kept.
        // Only a second, different text with the same beginning is refused.
        if (prefixed && lowered(p.valueText(*prefixed)) != shown)
            throw RecipeError("\"" + std::string(text) + "\" names more than one value of " + std::string(p.key()));
        if (!prefixed) prefixed = knob;
    }
    if (prefixed) return *prefixed;
    throw RecipeError("\"" + std::string(text) + "\" is no value of " + std::string(p.key()));
}

// `plain` is already in the parameter's own unit, while `text` is what the recipe said and serves
// the message alone. For "250 ms" they are 0.25 and "250 ms".
float fromPlain(BaseParameter p, double plain, std::string_view text) {
    const auto range = p.range();
    // The small tolerance lets a value through that rounding put just past an end, such as after
    // the division for milliseconds. The clamp below then brings it back to the end exactly.
    if (plain < range.lowerBound - 1e-9 || plain > range.upperBound + 1e-9) {
        throw RecipeError(std::string(text) + " is outside " + std::string(p.key()) + "'s range " +
                          std::to_string(range.lowerBound) + "…" + std::to_string(range.upperBound));
    }
    return p.normalized(std::clamp(plain, range.lowerBound, range.upperBound));
}

// The value is the place in the instrument's destination list, not a knob position, so reordering
// that list changes what stored presets mean. "none" and "---" give 0 without a look at the list.
float lfoDestinationIndex(std::string_view text) {
    const std::string wanted = lowered(trimmed(text));
    if (wanted == "none" || wanted == "---") return 0;
    const auto& list = HalvorInstrument::lfoDestinationList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (lowered(list[i].key()) == wanted || lowered(list[i].displayName()) == wanted) return static_cast<float>(i);
    }
    throw RecipeError("\"" + std::string(text) + "\" is no LFO destination");
}

// One preset as its recipe lines give it. The members start with what holds when a line is left
// out, and presetOf turns the block into the stored preset.
struct Block {
    std::string name;
    // −1 means that no category line was read; bankFromRecipe refuses such a preset.
    std::int64_t category = -1;
    std::string info;
    double tempo = InstrumentPreset::kDefaultTempo;
    std::int64_t octave = InstrumentPreset::kDefaultKeyboardOctave;
    int modWheel = 0;
    // When absent, presetOf derives the uid from the bank and preset names.
    std::optional<std::string> uid;
    // In the order of the recipe's lines. A parameter may occur twice; presetOf writes them in
    // turn, so the last one holds.
    std::vector<std::pair<BaseParameter, float>> values;
};

std::int64_t categoryOf(std::string_view text) {
    const auto& names = categoryNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lowered(names[i]) == lowered(text)) return static_cast<std::int64_t>(i);
    // An index is taken as well as a title: "3" gives 3, while "9" and "2.5" are refused. The
    // range is checked before the cast, so the conversion cannot overflow.
    if (const auto n = number(text); n && *n >= 0 && *n < static_cast<double>(names.size()) && *n == std::floor(*n))
        return static_cast<std::int64_t>(*n);
    throw RecipeError("\"" + std::string(text) + "\" is no preset category");
}

// Gives the destination's case index. presetOf stores it twice, as the preset's own field and,
// normalized, as a parameter value.
int modWheelOf(std::string_view text) {
    const BaseParameter p = BaseParameter::modwheelDestination;
    for (int i = 0; i < ModwheelDestination::caseCount; ++i)
        if (lowered(p.valueText(static_cast<float>(i))) == lowered(text)) return i;
    throw RecipeError("\"" + std::string(text) + "\" is no mod-wheel destination");
}

/// The envelope links as the app keeps them (Conductor::applyAttack … applyRelease with a link on,
/// applyAdsrLinkEnable, applyAdsrFilterLinkEnable): a linked stage takes the knob position of layer
/// 1's amplitude stage.
struct EnvelopeLink {
    BaseParameter::Value link;
    // In the order attack, decay, sustain, release, the same as kLayer1Envelope, because presetOf
    // pairs the two arrays by index.
    std::array<BaseParameter::Value, 4> stages;
};
constexpr std::array<BaseParameter::Value, 4> kLayer1Envelope{BaseParameter::attack, BaseParameter::decay,
                                                             BaseParameter::sustain, BaseParameter::release};
constexpr EnvelopeLink kEnvelopeLinks[] = {
    {BaseParameter::adsrLinkEnable,
     {BaseParameter::attack2, BaseParameter::decay2, BaseParameter::sustain2, BaseParameter::release2}},
    {BaseParameter::adsrFilterLinkEnable,
     {BaseParameter::filterAttack, BaseParameter::filterDecay, BaseParameter::filterSustain,
      BaseParameter::filterRelease}},
};

// Builds the values in layers, and the order counts: defaults first, then the recipe's lines, then
// the linked envelope stages, which copy the final layer 1 stages, and last the loudness trim.
// Throws RecipeError without file or line; the caller adds the file name.
InstrumentPreset presetOf(const Block& block, const std::string& bankName, const Trims& trims,
                          std::int64_t position, std::int64_t bankNumber, std::int64_t program) {
    InstrumentPreset preset(block.name);
    // The derived uid depends on nothing but the two names, so a rebuilt bank keeps its uids,
    // while renaming the bank or the preset gives a new one. A preset that must keep its identity
    // through a rename needs a uid line.
    preset.uid = block.uid.value_or(stableUUID("kestrix factory preset/" + bankName + "/" + block.name));
    preset.originalUid = preset.uid;
    preset.position = position;
    // Without an info line the text that the InstrumentPreset constructor set stays.
    if (!block.info.empty()) preset.infoText = block.info;
    preset.modWheelDestination = ModwheelDestination(static_cast<ModwheelDestination::Value>(block.modWheel));
    preset.keyboardOctave = block.octave;
    preset.bankNumber = bankNumber;
    preset.programChangeNumber = program;
    preset.presetCategory = block.category;
    preset.version = "factory";
    preset.seqTempo = block.tempo;

    // Indexed by the parameter's raw value, which must therefore lie between 0 and caseCount − 1.
    std::array<float, BaseParameter::caseCount> values{};
    for (const BaseParameter p : BaseParameter::allCases()) values[static_cast<std::size_t>(p.rawValue())] = p.defaultValue();
    values[BaseParameter::modwheelDestination] = BaseParameter(BaseParameter::modwheelDestination).normalized(block.modWheel);
    for (const auto& [p, v] : block.values) values[static_cast<std::size_t>(p.rawValue())] = v;
    for (const EnvelopeLink& link : kEnvelopeLinks) {
        // The value may come from the parameter's default, so a link can be in force without a
        // line in the recipe.
        if (values[link.link] <= 0) continue;
        for (std::size_t stage = 0; stage < link.stages.size(); ++stage) {
            const BaseParameter linked = link.stages[stage];
            // A line for a linked stage is refused even if it gives the same value, since the copy
            // below would silently replace it.
            for (const auto& [p, v] : block.values) {
                if (p == linked) {
                    throw RecipeError("preset \"" + block.name + "\": " + std::string(linked.key()) + " follows " +
                                      std::string(BaseParameter(kLayer1Envelope[stage]).key()) + " while " +
                                      std::string(BaseParameter(link.link).displayName()) + " is on");
                }
            }
            // Copies the knob position, not the plain value. With adsrLinkEnable at 1 and "attack
            // = @0.3", attack2 becomes 0.3 too.
            values[link.stages[stage]] = values[kLayer1Envelope[stage]];
        }
    }
    // Trims are found by preset name alone, which is why banksFromFolder keeps names unique across
    // all banks.
    if (const auto trim = trims.find(block.name); trim != trims.end()) {
        // The main volume takes the trim; what it cannot take (beyond its range) the two layer
        // volumes take alike, within theirs.
        double gain = std::pow(10.0, trim->second / 20.0);
        // Say a trim of +6 dB, a gain of about 1.995, meets a main volume of 0.8 whose upper bound
        // is 1. The main volume goes to 1 and a gain of 0.8 × 1.995 / 1 ≈ 1.596 is left, which
        // takes layer volumes of 0.5 to about 0.798. Gains are applied to plain values and
        // normalized again afterwards.
        for (const BaseParameter volume : {BaseParameter::mainVolume, BaseParameter::layer1Volume}) {
            const double before = volume.plainValue(values[static_cast<std::size_t>(volume.rawValue())]);
            const double after = std::min(before * gain, volume.range().upperBound);
            // Layer 2 gets the same remaining gain in the round for layer 1, before `gain`
            // changes, so the balance of the layers holds until one of them reaches its upper
            // bound.
            if (volume == BaseParameter::layer1Volume) {
                const BaseParameter other = BaseParameter::layer2Volume;
                const double plain2 = other.plainValue(values[BaseParameter::layer2Volume]) * gain;
                values[BaseParameter::layer2Volume] = other.normalized(std::min(plain2, other.range().upperBound));
            }
            values[static_cast<std::size_t>(volume.rawValue())] = volume.normalized(after);
            // A volume of 0 stays 0 under any gain, and going on would divide 0 by 0.
            if (before <= 0) break;
            gain = before * gain / after;
            // Nothing is left once the volume took the full gain, so a negative trim changes the
            // main volume only.
            if (gain <= 1) break;
        }
    }
    // Every parameter is written out, those left at their default included, so the stored preset
    // does not depend on later changes to the defaults. `empty` is only a placeholder case and
    // gets no entry.
    for (const BaseParameter p : BaseParameter::allCases()) {
        if (p == BaseParameter::empty) continue;
        preset.parameterValues.emplace_back(std::string(InstrumentParameter::identifierPrefix) + std::string(p.key()),
                                            values[static_cast<std::size_t>(p.rawValue())]);
    }
    return preset;
}

// The seed takes the place of the usual offset basis, which lets stableUUID draw two different
// hashes from one text. The product wraps modulo 2^64, as unsigned arithmetic is defined to.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace recipe_parsing

using namespace recipe_parsing;

// The position of a title is the number stored as the preset's category, so reordering the list
// would give existing presets another category. The titles and their order match kCategoryTitles
// in the preset editing header.
const std::vector<std::string>& categoryNames() {
    static const std::vector<std::string> names{"Unidentified", "Arp / Seq",    "Bass / Deep",
                                                "Epic / Pad",   "Keys / EP",    "Lead / Synth",
                                                "SFX / Fun",    "Pluck / Bell", "Perc / Drums"};
    return names;
}

// Reads a tab-separated table with one header row: the identifier is in the first column, the name
// in the third. Rows that are too short or have no whole number as identifier are passed over
// without an error.
SoundNames SoundNames::fromTable(const std::filesystem::path& table) {
    std::ifstream in(table, std::ios::binary);
    if (!in) throw RecipeError("cannot read the sound table " + table.string());
    SoundNames names;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // The file is opened as binary, so the carriage return of a Windows line end would
        // otherwise stick to the last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> columns;
        std::stringstream row(line);
        std::string column;
        while (std::getline(row, column, '\t')) columns.push_back(column);
        // std::getline yields no column after a final tab, so a row whose fourth and last column
        // is empty counts as three and is skipped.
        if (columns.size() < 4) continue;
        const auto id = number(trimmed(columns[0]));
        if (!id || *id != std::floor(*id)) continue;
        const std::string key = lowered(trimmed(columns[2]));
        // When two rows share a name, the first keeps it.
        if (names.ids_.find(key) == names.ids_.end()) names.ids_[key] = static_cast<std::int64_t>(*id);
    }
    return names;
}

// Trims and lowers the name just as fromTable does for its keys; the two must stay alike or
// lookups miss.
std::optional<std::int64_t> SoundNames::id(std::string_view name) const {
    const auto it = ids_.find(lowered(trimmed(name)));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

// What the number means depends on the parameter: an identifier, a place in the LFO destination
// list, or a knob position from 0 to 1. The branches are tried in that order, so "@0.5" is no knob
// position for an identifier or an LFO destination.
float parameterValue(std::string_view parameterName, std::string_view valueText, const SoundNames& sounds) {
    const auto found = parameterNamed(parameterName);
    if (!found || *found == BaseParameter::empty)
        throw RecipeError("\"" + std::string(parameterName) + "\" is no parameter");
    const BaseParameter p = *found;
    const std::string_view text = trimmed(valueText);
    if (text.empty()) throw RecipeError(std::string(p.key()) + " has no value");

    if (isIdentifierCase(p)) {
        // The size check keeps a single quote mark from counting as both the opening and the
        // closing one.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            const auto id = sounds.id(text.substr(1, text.size() - 2));
            if (!id) throw RecipeError("no sound named " + std::string(text) + " in the sound table");
            return static_cast<float>(*id);
        }
        const auto id = number(text);
        // Whole numbers up to 10000 are exact in a float, so the identifier survives the
        // conversion.
        if (!id || *id < 0 || *id > 10000 || *id != std::floor(*id))
            throw RecipeError(std::string(text) + " is no identifier for " + std::string(p.key()));
        return static_cast<float>(*id);
    }
    if (isLFODestination(p)) return lfoDestinationIndex(text);
    // An "@" gives the knob position directly: "@0.25" is a quarter of the knob's travel, whatever
    // the plain range.
    if (text.front() == '@') {
        const auto knob = number(text.substr(1));
        if (!knob || *knob < 0 || *knob > 1) throw RecipeError(std::string(text) + " is no knob position 0…1");
        return static_cast<float>(*knob);
    }
    // A number and an optional unit.
    std::size_t split = 0;
    // Takes the longest run of characters a number can have, "e" for exponents included. "-12 st"
    // splits into "-12" and "st", "1/16" into "1" and "/16".
    while (split < text.size() && (std::isdigit(static_cast<unsigned char>(text[split])) || text[split] == '.' ||
                                   text[split] == '-' || text[split] == '+' || text[split] == 'e'))
        ++split;
    // The run must end in a digit to be tried as a number. If number refuses it, as with "+5", the
    // whole text is looked up among the value texts instead.
    if (split > 0 && std::isdigit(static_cast<unsigned char>(text[split - 1])) &&
        (split == text.size() || !std::isalpha(static_cast<unsigned char>(text[0])))) {
        if (const auto value = number(text.substr(0, split))) {
            const std::string unit = lowered(trimmed(text.substr(split)));
            if (unit == "%") {
                // The percentage is of the knob's travel, not of the plain range: "50%" is knob
                // position 0.5.
                if (*value < 0 || *value > 100) throw RecipeError(std::string(text) + " is no knob percentage");
                return static_cast<float>(*value / 100);
            }
            if (unit.empty() || unit == "hz" || unit == "s" || unit == "sec" || unit == "st" || unit == "semi")
                return fromPlain(p, *value, text);
            // Times are plain in seconds and frequencies in hertz, so "250 ms" becomes 0.25 and
            // "1.2 kHz" becomes 1200 before the range check.
            if (unit == "ms") return fromPlain(p, *value / 1000, text);
            if (unit == "khz") return fromPlain(p, *value * 1000, text);
            // Otherwise a value text that begins with a number ("1/16", "2 Bars", "8-bit").
        }
    }
    return fromValueText(p, text);
}

// Reads line by line with one piece of state, whether a preset has begun: fields before the first
// "preset:" line belong to the bank, later ones to the latest preset. Presets are built only after
// the last line, when the bank's name and number are known.
PresetBank bankFromRecipe(std::string_view text, const std::string& fileName, const SoundNames& sounds,
                          const Trims& trims, std::int64_t firstPosition) {
    std::string bankName;
    std::optional<std::int64_t> bankNumber;
    std::optional<std::string> bankUUID;
    std::vector<Block> blocks;
    std::istringstream lines{std::string(text)};
    std::string raw;
    int lineNumber = 0;
    while (std::getline(lines, raw)) {
        ++lineNumber;
        try {
            std::string_view line = raw;
            // A "#" starts a comment anywhere in a line, so no name, info text or value can
            // contain one.
            if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
            line = trimmed(line);
            if (line.empty()) continue;
            const auto equals = line.find('=');
            const auto colon = line.find(':');
            // Whichever sign comes first decides the kind of line. "info: a = b" is a field with
            // the value "a = b", because its colon stands before the equals sign.
            if (equals != std::string_view::npos && (colon == std::string_view::npos || equals < colon)) {
                if (blocks.empty()) throw RecipeError("a parameter before the first preset");
                const std::string_view name = trimmed(line.substr(0, equals));
                const float value = parameterValue(name, line.substr(equals + 1), sounds);
                // The name can be looked up again without a check, since parameterValue has thrown
                // for one that is unknown.
                blocks.back().values.emplace_back(*parameterNamed(name), value);
                continue;
            }
            if (colon == std::string_view::npos) throw RecipeError("expected \"field: value\" or \"parameter = value\"");
            const std::string field = lowered(trimmed(line.substr(0, colon)));
            const std::string value(trimmed(line.substr(colon + 1)));
            if (field == "preset") {
                if (value.empty()) throw RecipeError("a preset without a name");
                // All other members keep the defaults declared in Block.
                blocks.push_back(Block{.name = value});
                continue;
            }
            if (blocks.empty()) {
                if (field == "bank") bankName = value;
                else if (field == "number") {
                    const auto n = number(value);
                    // The limits are those of the std::uint8_t the number is cast to when the bank
                    // is made.
                    if (!n || *n < 0 || *n > 255 || *n != std::floor(*n)) throw RecipeError("a bank number is 0…255");
                    bankNumber = static_cast<std::int64_t>(*n);
                } else if (field == "uuid") {
                    bankUUID = canonicalUUID(value);
                    if (!bankUUID) throw RecipeError(value + " is no UUID");
                } else throw RecipeError("unknown bank field \"" + field + "\"");
                continue;
            }
            Block& block = blocks.back();
            if (field == "category") block.category = categoryOf(value);
            else if (field == "info") block.info = value;
            else if (field == "tempo") {
                const auto n = number(value);
                if (!n || *n < 20 || *n > 400) throw RecipeError("a tempo is 20…400");
                block.tempo = *n;
            } else if (field == "octave") {
                const auto n = number(value);
                if (!n || *n < -2 || *n > 8 || *n != std::floor(*n)) throw RecipeError("an octave is −2…8");
                block.octave = static_cast<std::int64_t>(*n);
            } else if (field == "modwheel") block.modWheel = modWheelOf(value);
            else if (field == "uid") {
                block.uid = canonicalUUID(value);
                if (!block.uid) throw RecipeError(value + " is no UUID");
            } else throw RecipeError("unknown preset field \"" + field + "\"");
        } catch (const RecipeError& error) {
            // Each error inside a line gets its place here, so the functions called need not know
            // the file or the line.
            throw RecipeError(fileName + ":" + std::to_string(lineNumber) + ": " + error.what());
        }
    }
    if (bankName.empty()) throw RecipeError(fileName + ": no \"bank:\" line");
    if (!bankNumber) throw RecipeError(fileName + ": no \"number:\" line");
    std::vector<InstrumentPreset> presets;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].category < 0) throw RecipeError(fileName + ": preset \"" + blocks[i].name + "\" has no category");
        // Names are compared exactly, case included. Two equal ones would also derive the same uid
        // and share a trim.
        for (std::size_t j = 0; j < i; ++j)
            if (blocks[j].name == blocks[i].name) throw RecipeError(fileName + ": two presets named " + blocks[i].name);
        try {
            // The position counts on from `firstPosition` across banks, while the program number
            // starts at 0 in each bank.
            presets.push_back(presetOf(blocks[i], bankName, trims, firstPosition + static_cast<std::int64_t>(i),
                                       *bankNumber, static_cast<std::int64_t>(i)));
        } catch (const RecipeError& error) {
            throw RecipeError(fileName + ": " + error.what());
        }
    }
    // A MIDI program change carries 0 to 127, so a later preset could not be picked by one.
    if (presets.size() > 128) throw RecipeError(fileName + ": more than 128 presets");
    // The final false marks the bank as one that cannot be deleted. Without a uuid line its
    // identity follows from its name, as with the presets.
    return PresetBank(bankUUID.value_or(stableUUID("kestrix factory bank/" + bankName)), bankName, std::move(presets),
                      static_cast<std::uint8_t>(*bankNumber), false);
}

std::vector<PresetBank> banksFromFolder(const std::filesystem::path& folder, const SoundNames& sounds,
                                        const Trims& trims) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".recipe") files.push_back(entry.path());
    if (error) throw RecipeError("cannot list " + folder.string() + ": " + error.message());
    // Directory order is unspecified. Sorting makes the presets' positions, which are counted in
    // file name order, the same on every run.
    std::sort(files.begin(), files.end());
    std::vector<PresetBank> banks;
    std::int64_t position = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // This catches a file that could not be opened. An empty file passes and is refused by
        // bankFromRecipe for its missing bank line.
        if (!in) throw RecipeError("cannot read " + file.string());
        banks.push_back(bankFromRecipe(text.str(), file.filename().string(), sounds, trims, position));
        position += static_cast<std::int64_t>(banks.back().presets().size());
    }
    sortByMIDIBankNumber(banks);
    std::map<std::string, std::string> names;
    for (std::size_t i = 0; i < banks.size(); ++i) {
        // After the sort, each number must equal its index, which rules out gaps and duplicates at
        // once: with 0, 1 and 3 the third bank has 3 at index 2 and is refused.
        if (banks[i].midiBankChangeNumber() != i)
            throw RecipeError("bank \"" + banks[i].name() + "\": the banks' numbers must be 0…" + std::to_string(banks.size() - 1));
        for (const auto& preset : banks[i].presets()) {
            // A failed emplace leaves the earlier entry in place, so the message can name the bank
            // that had the preset first.
            if (!names.emplace(preset.name, banks[i].name()).second)
                throw RecipeError("preset \"" + preset.name + "\" is in " + names[preset.name] + " and " + banks[i].name());
        }
    }
    return banks;
}

// A missing or unreadable file counts as no trims, so banks can be built before any were measured.
// A malformed line does throw.
Trims readTrims(const std::filesystem::path& file) {
    Trims trims;
    std::ifstream in(file, std::ios::binary);
    if (!in) return trims;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        line = std::string(trimmed(line));
        if (line.empty()) continue;
        // Splits at the last tab, so a name may itself contain tabs. A line with nothing after its
        // tab has lost that tab to the trimming and is refused.
        const auto tab = line.rfind('\t');
        const auto db = tab == std::string::npos ? std::nullopt : number(trimmed(std::string_view(line).substr(tab + 1)));
        if (!db) throw RecipeError(file.filename().string() + ":" + std::to_string(lineNumber) + ": expected \"name<TAB>dB\"");
        trims[std::string(trimmed(std::string_view(line).substr(0, tab)))] = *db;
    }
    return trims;
}

// Writes the format that readTrims reads: the heading starts with "#" and is skipped there. Values
// are rounded to two decimals, so 3.456 comes back as 3.46.
std::string trimsText(const Trims& trims) {
    std::string text = "# Loudness trims of the factory presets in dB (main volume), written by kx_preset_banks --calibrate.\n";
    char db[32];
    for (const auto& [name, trim] : trims) {
        std::snprintf(db, sizeof db, "%.2f", trim);
        text += name + "\t" + db + "\n";
    }
    return text;
}

// Turns a text into the same UUID on every run and platform. The constants and the seed texts the
// callers build are part of the result: changing either gives every factory bank and preset
// without an explicit id a new identity.
std::string stableUUID(std::string_view seed) {
    const std::uint64_t high = fnv1a(seed, 0xcbf29ce484222325ULL);
    // Seeding the second hash from the first makes the two halves differ although both read the
    // same text.
    const std::uint64_t low = fnv1a(seed, high ^ 0x9e3779b97f4a7c15ULL);
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        // The highest byte goes first by shifting, so the machine's byte order has no effect.
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // Sets the version digit to 8, the UUID version for custom schemes, and on the next line the
    // two variant bits to binary 10. A byte 0x3C here becomes 0x8C, and 0xFF there becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x80);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give the usual grouping of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        out += hex;
    }
    return out;
}

// Encodes the bank without its presets, then puts each preset's own encoding on a line of its own
// into the empty list, so that a changed preset shows as one changed line as long as its encoding
// has no line breaks.
std::string bankFileText(const PresetBank& bank) {
    PresetBank shell(bank.uuid(), bank.name(), {}, bank.midiBankChangeNumber(), bank.canDelete());
    std::string text = shell.encode();
    std::string presets;
    for (std::size_t i = 0; i < bank.presets().size(); ++i) {
        presets += i == 0 ? "\n" : ",\n";
        presets += bank.presets()[i].encode();
    }
    presets += "\n";
    // Must match to the character what PresetBank::encode writes for an empty list; if it were not
    // found, the insert position below would be meaningless.
    const std::string empty = "\"presets\":[]";
    const auto at = text.rfind(empty);
    // Lands just before the closing bracket: the pattern has 12 characters, so the presets go in
    // 11 after its start.
    text.insert(at + empty.size() - 1, presets);
    return text + "\n";
}

// The ending must stay equal to kBankFileEnding in the preset editing header.
std::string bankFileName(const PresetBank& bank) { return bank.name() + ".zindle.bank.json"; }

} // namespace kx::recipes
