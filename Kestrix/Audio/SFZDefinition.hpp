#pragma once
// The sound table: one text table in the resource bundle that lists the instrument's sound sets
// (SFZ sample maps) by identifier, path, display name and card. DBFileReader reads and splits a
// table, SFZDefinition is one usable row and SFZCollectionFromDB is the whole table, read once.
//
// Threads: any thread but the render thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One sound set: its identifier and where its SFZ file lies.
struct SFZDefinition {
    std::int64_t id = 0;
    std::filesystem::path url;
    std::string name;
    std::string card;

    /// A definition from one table row: at least four columns, column 0 a whole decimal number
    /// (optional sign, no spaces) that fits 64 bits. The folder is `sfzFolder`, or the resources'
    /// "Sounds/OSC" for the card "OSC" (nothing when that folder is missing).
    static std::optional<SFZDefinition> make(const std::vector<std::string>& row, std::string_view sfzFolder);

    friend bool operator==(const SFZDefinition&, const SFZDefinition&) = default;
};

class DBFileReader {
public:
    using Table = std::vector<std::vector<std::string>>;

    std::optional<std::string> dbFilePath;
    std::optional<Table> dbFileData;

    /// The rows of a table split at "\r\n", each split at a comma ("csv") or a TAB ("tsv"); rows
    /// whose columns are all empty are dropped. Nothing for another extension (compared
    /// exactly), a file that is not ASCII text, not a regular file or larger than 16 MiB, and a
    /// name holding a NUL.
    static std::optional<Table> readTable(const std::filesystem::path& url);
};

class SFZCollectionFromDB {
public:
    /// The identifier of the resource bundle (Paths::resources()).
    static constexpr std::string_view mainBundleID = "io.kestrix.Kestrix";
    /// The sound table's path in the resource bundle.
    static constexpr std::string_view soundTablePath = "Sounds/ZINDLE-SFZDB.tsv";

    std::filesystem::path dbURL;
    std::string pathToTSV;
    std::string pathToSFZs;
    std::string bundleID;
    std::vector<SFZDefinition> sfzs;

    /// Reads the table `pathToTSV` of the bundle `bundleID`, skips its header row and keeps the
    /// rows that make a definition, in order, with `pathToSFZs` as their folder. Nothing when
    /// the bundle is unknown, the table is missing (or its path leaves the bundle) or unreadable.
    static std::optional<SFZCollectionFromDB> make(std::string_view bundleID, std::string_view pathToTSV,
                                                   std::string_view pathToSFZs);

    /// The first row with this identifier, or null.
    const SFZDefinition* definition(std::int64_t id) const;
};

/// The sound database: the resource bundle's sound table, its maps in the sampler-instruments
/// folder, rows in table order. Nothing when the bundle, that folder or the table is missing or
/// the table cannot be read; then, when asked, an error line naming the folder or the table.
std::optional<SFZCollectionFromDB> makeSoundDatabase(bool logFailure = false);

/// One error line on the framework's general log: the table lists no usable set of this id.
void logMissingSoundSet(const SFZCollectionFromDB& database, std::int64_t id);
