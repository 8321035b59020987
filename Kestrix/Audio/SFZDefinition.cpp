/*
 * Turns the bundle's sound table into an ordered list of definitions that can be searched by
 * identifier. makeSoundDatabase finds the sample folder and calls the collection's make, which
 * checks the path, has readTable split the file and passes the rows after the first to
 * SFZDefinition::make. Failures travel up as empty optionals: a bad file loses the whole
 * collection, a bad row only itself. Logging happens only in makeSoundDatabase, when asked, and in
 * logMissingSoundSet.
 */
#include "Kestrix/Audio/SFZDefinition.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "Kestrix/Audio/FileConstants.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/Utilities/SmallFile.hpp"

namespace {

/// Sound tables are small text files; anything larger is not one.
constexpr std::size_t kSoundTableLimit = std::size_t{16} << 20;

/// A whole decimal number with an optional sign that fits 64 bits; nothing otherwise.
std::optional<std::int64_t> soundTableInteger(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes a minus but no plus, so the digits are checked without their sign and only
    // a plus is cut from text: "+12" parses as 12, "-7" keeps its sign, and "+-7" fails because
    // its remainder is not all digits.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 9223372036854775808 is one past the largest value and gives
    // nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void soundTableFailure(std::string_view message) {
    TWLog(message, TWLogOptions{.log = &OSLog::general(), .type = OSLogType::Error});
}

// Keeps empty parts: "a,,b" split at a comma gives three, and empty text gives one empty part. The
// separator must not be empty, or find would match at 0 each time and the loop would never end.
std::vector<std::string> soundTableSplit(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

/// The resource path as a relative path that stays inside its bundle; nothing otherwise.
std::optional<std::filesystem::path> soundTableResource(std::string_view resource) {
    if (resource.empty() || resource.find('\0') != std::string_view::npos) return std::nullopt;
    const std::filesystem::path relative(resource);
    // An absolute right operand would replace the bundle's folder when make joins the two with the
    // path operator.
    if (relative.is_absolute()) return std::nullopt;
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    return relative;
}

} // namespace

std::optional<SFZDefinition> SFZDefinition::make(const std::vector<std::string>& row, std::string_view sfzFolder) {
    if (row.size() < 4) return std::nullopt;
    const std::optional<std::int64_t> id = soundTableInteger(row[0]);
    if (!id) return std::nullopt;
    std::string folder(sfzFolder);
    if (row[3] == "OSC") {
        const std::optional<std::string> oscillators = FileConstants::oscillatorSoundsPath();
        if (!oscillators) return std::nullopt;
        folder = *oscillators;
    }
    // Columns past the fourth are ignored. With the folder "/s", the row "3", "a.sfz", "Pad", "X"
    // gets id 3 and the url "/s/a.sfz"; whether that file exists is not checked here.
    return SFZDefinition{.id = *id, .url = std::filesystem::path(folder + "/" + row[1]), .name = row[2], .card = row[3]};
}

std::optional<DBFileReader::Table> DBFileReader::readTable(const std::filesystem::path& url) {
    // A NUL would end the name early and read another file than the one named.
    if (url.native().find('\0') != std::string::npos) return std::nullopt;
    tw::SmallFile file = tw::readSmallFile(url, kSoundTableLimit);
    if (!file) return std::nullopt;
    // Plain char may be signed, which would make bytes from 128 up negative and let them slip past
    // the comparison, hence the cast.
    if (std::any_of(file.bytes.begin(), file.bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }))
        return std::nullopt;
    const std::string extension = url.extension().string();
    std::string_view separator;
    if (extension == ".csv") {
        separator = ",";
    } else if (extension == ".tsv") {
        separator = "\t";
    } else {
        return std::nullopt;
    }
    Table table;
    // A lone "\n" does not end a row but stays in its column, and quotes have no meaning, so a
    // quoted comma still splits a .csv column.
    for (const std::string& line : soundTableSplit(file.bytes, "\r\n")) {
        std::vector<std::string> columns = soundTableSplit(line, separator);
        if (std::all_of(columns.begin(), columns.end(), [](const std::string& column) { return column.empty(); }))
            continue;
        table.push_back(std::move(columns));
    }
    return table;
}

std::optional<SFZCollectionFromDB> SFZCollectionFromDB::make(std::string_view bundleID, std::string_view pathToTSV,
                                                             std::string_view pathToSFZs) {
    SFZCollectionFromDB collection;
    collection.bundleID = bundleID;
    collection.pathToTSV = pathToTSV;
    collection.pathToSFZs = pathToSFZs;
    if (bundleID != mainBundleID) return std::nullopt;
    const std::optional<std::filesystem::path> resource = soundTableResource(pathToTSV);
    if (!resource) return std::nullopt;
    const std::filesystem::path url = platform::Paths::resources() / *resource;
    std::error_code error;
    if (!std::filesystem::exists(url, error)) return std::nullopt;
    collection.dbURL = url;
    const std::optional<DBFileReader::Table> table = DBFileReader::readTable(url);
    if (!table) return std::nullopt;
    // Row 0 is the header. readTable has already dropped blank rows, so blank lines above the
    // header do not shift it. A table with no further rows still gives a collection, with no
    // definitions.
    for (std::size_t i = 1; i < table->size(); ++i) {
        if (auto definition = SFZDefinition::make((*table)[i], pathToSFZs)) collection.sfzs.push_back(std::move(*definition));
    }
    return collection;
}

const SFZDefinition* SFZCollectionFromDB::definition(std::int64_t id) const {
    const auto found = std::find_if(sfzs.begin(), sfzs.end(), [id](const SFZDefinition& row) { return row.id == id; });
    // The pointer goes into sfzs, so it holds only until that vector changes or is destroyed.
    return found != sfzs.end() ? &*found : nullptr;
}

void logMissingSoundSet(const SFZCollectionFromDB& database, std::int64_t id) {
    soundTableFailure("The sound table " + database.dbURL.string() + " has no usable set " + std::to_string(id) + ".");
}

std::optional<SFZCollectionFromDB> makeSoundDatabase(bool logFailure) {
    const std::optional<std::string> folder = FileConstants::samplerInstrumentsPath();
    if (!folder) {
        if (!logFailure) return std::nullopt;
        soundTableFailure("No sound sets: the folder " +
                           (platform::Paths::resources() / "Sounds" / "Sampler Instruments").string() + " is missing.");
        return std::nullopt;
    }
    auto database =
        SFZCollectionFromDB::make(SFZCollectionFromDB::mainBundleID, SFZCollectionFromDB::soundTablePath, *folder);
    if (!database && logFailure) {
        soundTableFailure("No sound sets: the sound table " +
                           (platform::Paths::resources() / SFZCollectionFromDB::soundTablePath).string() +
                           " is missing or unreadable.");
    }
    return database;
}
