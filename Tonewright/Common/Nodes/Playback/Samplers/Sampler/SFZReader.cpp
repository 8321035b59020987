/*
 * Turns the text of an SFZ map into region records. readSFZText loads the file as ASCII, sfzLines
 * cuts the text into views, and readLine takes those lines in file order, with finish called after
 * the last one to hand over a region still open. One state record is shared by the whole text, so
 * a region inherits each value it doesn't set from the lines before it. The views point into the
 * caller's text, which must stay alive and unchanged while they are read.
 */
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SFZReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "Tonewright/Common/Internals/Utilities/SmallFile.hpp"

namespace tw {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

/// The text between the part's first "=" and the next one (or the part's end).
std::optional<std::string_view> opcodeValue(std::string_view part) {
    const auto equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view rest = part.substr(equals + 1);
    return rest.substr(0, rest.find('='));
}

// The whole text must be digits: "60" reads, while "", "+60", "-1", "60x" and "256" give nothing.
// Callers then leave the old value in place.
std::optional<std::uint8_t> wholeNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<float> decimalNumber(std::string_view text) {
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", so finiteness is checked separately.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

// Equal temperament from note 69 at 440 Hz: note 57 gives 440 · 2^(-1) = 220 Hz, and the default
// 60 about 261.63 Hz.
float SFZRegion::rootFrequency() const {
    return static_cast<float>(440.0 * std::pow(2.0, (static_cast<double>(rootNote) - 69.0) / 12.0));
}

std::vector<std::string_view> sfzLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each terminator ends a line by itself, so "a\r\nb" yields "a", "" and "b"; readLine
        // skips the empty one.
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// What is returned is the region opened by an earlier header, never the one this line starts,
// because a region's opcodes may continue on the following lines.
std::optional<SFZRegion> SFZReader::readLine(std::string_view rawLine) {
    const std::string_view line = trimmed(rawLine);
    if (line.empty() || line.starts_with("//")) return std::nullopt;

    constexpr std::string_view kGroup = "<group>";
    constexpr std::string_view kRegion = "<region>";
    if (line.front() != '<') {
        if (scope_ == Scope::Group || scope_ == Scope::Region) applyOpcodes(line, line);
        return std::nullopt;
    }
    // Must run before this header's opcodes are applied: they write into the same state, and would
    // otherwise end up in the finished region.
    std::optional<SFZRegion> completed = closeRegion();
    if (line.starts_with(kGroup)) {
        scope_ = Scope::Group;
        applyOpcodes(line.substr(kGroup.size()), line);
    } else if (line.starts_with(kRegion)) {
        scope_ = Scope::Region;
        regionOpen_ = true;
        applyOpcodes(line.substr(kRegion.size()), line);
    } else {
        // Opcodes under such a header are skipped until the next group or region, but the values
        // gathered so far stay in the state.
        scope_ = Scope::Other;
    }
    return completed;
}

std::optional<SFZRegion> SFZReader::finish() {
    std::optional<SFZRegion> completed = closeRegion();
    scope_ = Scope::None;
    return completed;
}

// Hands out a copy and leaves the state as it is, which is how the next region inherits. Clearing
// the flag keeps a region from being returned twice.
std::optional<SFZRegion> SFZReader::closeRegion() {
    if (!regionOpen_) return std::nullopt;
    regionOpen_ = false;
    return state_;
}

// Splits the text at white space and applies each "name=value" part in order, so a later part
// overrides an earlier one: "key=60 lokey=48" ends with root 60, low 48, high 60. The whole line
// is passed along for the sample path alone.
void SFZReader::applyOpcodes(std::string_view text, std::string_view wholeLine) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto begin = text.find_first_not_of(kWhiteSpace, position);
        if (begin == std::string_view::npos) break;
        auto end = text.find_first_of(kWhiteSpace, begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(begin, end - begin);
        position = end;

        const std::optional<std::string_view> value = opcodeValue(part);
        if (!value) continue;
        const auto setNote = [&](auto apply) {
            if (const auto number = wholeNumber(*value)) apply(*number);
        };
        const auto setDecimal = [&](float& field) {
            if (const auto number = decimalNumber(*value)) field = *number;
        };
        // Matched by how the part begins, first match wins.
        if (part.starts_with("key")) {
            setNote([&](std::uint8_t n) { state_.rootNote = state_.lowNote = state_.highNote = n; });
        } else if (part.starts_with("lokey")) {
            setNote([&](std::uint8_t n) { state_.lowNote = n; });
        } else if (part.starts_with("hikey")) {
            setNote([&](std::uint8_t n) { state_.highNote = n; });
        } else if (part.starts_with("pitch_keycenter")) {
            setNote([&](std::uint8_t n) { state_.rootNote = n; });
        } else if (part.starts_with("lovel")) {
            setNote([&](std::uint8_t n) { state_.lowVelocity = n; });
        } else if (part.starts_with("hivel")) {
            setNote([&](std::uint8_t n) { state_.highVelocity = n; });
        } else if (part.starts_with("loop_mode")) {
            state_.loopMode = std::string(*value);
        } else if (part.starts_with("loop_start")) {
            setDecimal(state_.loopStart);
        } else if (part.starts_with("loop_end")) {
            setDecimal(state_.loopEnd);
        } else if (part.starts_with("sample")) {
            // The rest of the whole line, so that the path may hold spaces.
            constexpr std::string_view kSample = "sample=";
            // The part itself stops at the first space. For "sample=Grand Piano.wav" it is
            // "sample=Grand", while the search in the whole line yields "Grand Piano.wav".
            const auto start = wholeLine.find(kSample);
            // Reached by a part that merely begins like the opcode, such as "sample_x=1".
            if (start == std::string_view::npos) continue;
            std::string_view path = wholeLine.substr(start + kSample.size());
            // A second "sample=" on the line ends the path; without one, find gives npos and the
            // rest is kept.
            path = path.substr(0, path.find(kSample));
            state_.samplePath = std::string(trimmed(path));
        }
    }
}

// Writes to the failure text only when it returns nothing, so callers should look at it only then.
std::optional<std::string> readSFZText(const std::filesystem::path& url, std::size_t limit, std::string& failure,
                                       std::string (*tooLarge)(std::uint64_t size, std::size_t limit)) {
    std::string shown = url.filename().string();
    const bool nameHoldsNul = shown.find('\0') != std::string::npos;
    // A NUL would cut the message short wherever it is handled as a C string, so a visible
    // character takes its place. The path that is opened stays untouched.
    std::replace(shown.begin(), shown.end(), '\0', '?');
    const std::string name = "The file “" + shown + "”";
    SmallFile file = readSmallFile(url, limit);
    switch (file.failure) {
    case SmallFile::Failure::none: break;
    case SmallFile::Failure::cannotOpen:
        failure = name + " couldn’t be opened: " +
                  (nameHoldsNul ? "its name holds a NUL character." : std::strerror(file.systemError));
        return std::nullopt;
    case SmallFile::Failure::notRegularFile:
        failure = name + " couldn’t be read: it is not a regular file.";
        return std::nullopt;
    case SmallFile::Failure::tooLarge:
        failure = name + " couldn’t be read: " + tooLarge(file.size, limit);
        return std::nullopt;
    case SmallFile::Failure::cannotRead:
        failure = name + " couldn’t be read: " + std::strerror(file.systemError);
        return std::nullopt;
    }
    // The cast matters where char is signed: bytes above 127 would be negative there and pass the
    // comparison unnoticed.
    if (std::any_of(file.bytes.begin(), file.bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) {
        failure = name + " couldn’t be read as ASCII text.";
        return std::nullopt;
    }
    return std::move(file.bytes);
}

} // namespace tw
