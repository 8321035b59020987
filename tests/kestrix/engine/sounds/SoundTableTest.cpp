// The sound table: splitting a table file, turning rows into definitions, and the collection
// read from the resource bundle.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/SFZDefinition.hpp"
#include "tests/support/TempFolders.hpp"

namespace sound_table_test {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Checks three stages of the sound table against real files in temporary folders: splitting a
// table's bytes into rows and columns, turning one row into a definition, and going from a bundle
// id and a relative path to a list of definitions. Whole optional results are compared, so a
// refusal (nullopt) stays distinct from a table that was read but holds nothing. The fixture's
// helpers only build paths and write files, so each test lays out the folders it needs before it
// calls the code.
class SoundTable : public kxtest::FoldersTest {
protected:
    fs::path resources() { return folders().root() / "resources"; }
    fs::path write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // Binary mode keeps "\r\n" and a lone "\n" as given; text mode on Windows would turn the
        // bare line feeds into the very separator the cases tell apart. The stream is a temporary,
        // so the file is flushed and closed when this statement ends, before the caller reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(SoundTable, ReadsRowsAtCarriageReturnLineFeedAndColumnsByExtension) {
    struct Case {
        const char* name;
        std::string bytes;
        // nullopt means the file was refused, while an empty Rows means it was read and held
        // nothing, as for empty.csv.
        std::optional<Rows> rows;
    };
    const std::vector<Case> cases = {
        {"t.tsv", "id\tpath\r\n1\ta.sfz\tA\tX\r\n", Rows{{"id", "path"}, {"1", "a.sfz", "A", "X"}}},
        // A final "\r\n" gives one empty column, dropped; so are rows of empty columns only.
        {"end.tsv", "h\r\n\t\t\r\n2\t\tB\r\n", Rows{{"h"}, {"2", "", "B"}}},
        // Bare line feeds split nothing: one row.
        {"lf.tsv", "h\n1\ta\n", Rows{{"h\n1", "a\n"}}},
        {"c.csv", "h,x\r\n3,b.sfz,C,D\r\n", Rows{{"h", "x"}, {"3", "b.sfz", "C", "D"}}},
        // The extension decides: a comma in a tsv is text, a TAB in a csv is text.
        {"mixed.tsv", "1,2\t3", Rows{{"1,2", "3"}}},
        {"mixed.csv", "1,2\t3", Rows{{"1", "2\t3"}}},
        {"empty.csv", "", Rows{}},
        {"upper.TSV", "h\r\n1\ta\tb\tc\r\n", std::nullopt},
        {"none", "h\r\n", std::nullopt},
        {"t.txt", "h\r\n", std::nullopt},
        {"accent.tsv", "h\r\n1\t\xC3\xA9.sfz\tE\tX\r\n", std::nullopt},
        {"high.tsv", "h\r\n\x80", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBFileReader::readTable(write(folders().root() / "tables" / c.name, c.bytes)), c.rows);
    }
    // The same text at its normal size would be a valid table, which leaves the size as the reason
    // for the refusal below.
    const fs::path large = write(folders().root() / "tables" / "large.tsv", "h\r\n1\ta\tb\tc\r\n");
    // 16 << 20 is 16777216, so the file becomes 16777217 bytes, one past 16 MiB. The added bytes
    // read as zeros, which are still below 0x80.
    fs::resize_file(large, (std::uintmax_t{16} << 20) + 1); // sparse
    EXPECT_EQ(DBFileReader::readTable(large), std::nullopt);
    EXPECT_EQ(DBFileReader::readTable(folders().root() / "missing.tsv"), std::nullopt);
    EXPECT_EQ(DBFileReader::readTable(folders().root() / "tables"), std::nullopt) << "a folder";
    // A name cut short at its NUL would read t.tsv, as a csv.
    EXPECT_EQ(DBFileReader::readTable(folders().root() / "tables" / std::string("t.tsv\0.csv", 10)), std::nullopt);
}

TEST_F(SoundTable, RowsMakeDefinitionsOnlyFromFourColumnsAndAWholeNumber) {
    fs::create_directories(resources() / "Sounds" / "OSC");
    // The row's path is appended whole to this folder, so "OSC/Wave.sfz" ends in
    // "OSC/OSC/Wave.sfz". Only the exact category "OSC" leads here; "osc" stays under "/s".
    const std::string osc = (resources() / "Sounds" / "OSC").string();
    struct Case {
        std::vector<std::string> row;
        std::optional<SFZDefinition> definition;
    };
    const std::vector<Case> cases = {
        {{"7", "Piano/P.sfz", "Piano", "Keys"}, SFZDefinition{7, "/s/Piano/P.sfz", "Piano", "Keys"}},
        {{"+12", "a.sfz", "A", "B"}, SFZDefinition{12, "/s/a.sfz", "A", "B"}},
        {{"-3", "a.sfz", "", ""}, SFZDefinition{-3, "/s/a.sfz", "", ""}},
        {{"9223372036854775807", "a", "n", "c"}, SFZDefinition{9223372036854775807, "/s/a", "n", "c"}},
        {{"-9223372036854775808", "a", "n", "c"}, SFZDefinition{INT64_MIN, "/s/a", "n", "c"}},
        {{"1", "a", "n", "c", "extra", "more"}, SFZDefinition{1, "/s/a", "n", "c"}},
        {{"256", "OSC/Wave.sfz", "Wave", "OSC"}, SFZDefinition{256, osc + "/OSC/Wave.sfz", "Wave", "OSC"}},
        {{"1", "a", "n", "osc"}, SFZDefinition{1, "/s/a", "n", "osc"}},
        {{"1", "a", "n"}, std::nullopt},
        {{"12a", "a", "n", "c"}, std::nullopt},
        {{" 12", "a", "n", "c"}, std::nullopt},
        {{"12 ", "a", "n", "c"}, std::nullopt},
        {{"", "a", "n", "c"}, std::nullopt},
        {{"+", "a", "n", "c"}, std::nullopt},
        {{"+-1", "a", "n", "c"}, std::nullopt},
        {{"1.0", "a", "n", "c"}, std::nullopt},
        {{"0x10", "a", "n", "c"}, std::nullopt},
        {{"12345678901234567890", "a", "n", "c"}, std::nullopt},
        {{"9223372036854775808", "a", "n", "c"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The column count is part of the trace because several rows start with "1" and differ in
        // length: "1 6", "1 4" and "1 3".
        SCOPED_TRACE(c.row[0] + " " + std::to_string(c.row.size()));
        // The test creates nothing under "/s", so a definition is made without its map having to
        // exist.
        EXPECT_EQ(SFZDefinition::make(c.row, "/s"), c.definition);
    }
    // Without the resources' OSC folder an oscillator row has no folder to point into.
    fs::remove(resources() / "Sounds" / "OSC");
    // This row gave a definition in the cases above, so the removed folder alone accounts for the
    // refusal.
    EXPECT_EQ(SFZDefinition::make({"256", "OSC/Wave.sfz", "Wave", "OSC"}, "/s"), std::nullopt);
}

TEST_F(SoundTable, CollectionReadsTheBundlesTableOnceAndKeepsUsableRowsInOrder) {
    fs::create_directories(resources() / "Sounds" / "OSC");
    // This folder is never created here; the collection takes it as text to put in front of the
    // rows' paths.
    const std::string instruments = (resources() / "Sounds" / "Sampler Instruments").string();
    // Of the rows after the header, "x1" fails as a number, "4" has three columns instead of four,
    // and the blank line has no content. That leaves 256 and 3, in file order and not sorted by
    // id.
    const fs::path table = write(resources() / "Sounds" / "ZINDLE-SFZDB.tsv",
                                 "ID\tPath\tName\tCard\r\n"
                                 "256\tOSC/Square.sfz\tSquare\tOSC\r\n"
                                 "x1\tbad.sfz\tBad\tKeys\r\n"
                                 "3\tPiano/Piano 1.sfz\tPiano 1\tKeys\r\n"
                                 "4\tshort.sfz\tShort\r\n"
                                 "\r\n");
    const auto collection =
        SFZCollectionFromDB::make(SFZCollectionFromDB::mainBundleID, SFZCollectionFromDB::soundTablePath, instruments);
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->dbURL, table);
    EXPECT_EQ(collection->bundleID, SFZCollectionFromDB::mainBundleID);
    EXPECT_EQ(collection->pathToTSV, "Sounds/ZINDLE-SFZDB.tsv");
    EXPECT_EQ(collection->pathToSFZs, instruments);
    const std::vector<SFZDefinition> expected = {
        {256, resources() / "Sounds/OSC/OSC/Square.sfz", "Square", "OSC"},
        {3, instruments + "/Piano/Piano 1.sfz", "Piano 1", "Keys"},
    };
    EXPECT_EQ(collection->sfzs, expected);

    // Read once: a later change of the file does not reach it.
    write(table, "ID\r\n");
    EXPECT_EQ(collection->sfzs.size(), 2u);

    // A table of bare line feeds is one header row: a collection without definitions.
    write(table, "ID\tPath\tName\tCard\n3\tp.sfz\tP\tKeys\n");
    const auto lineFeeds = SFZCollectionFromDB::make(SFZCollectionFromDB::mainBundleID, "Sounds/ZINDLE-SFZDB.tsv", "/s");
    ASSERT_TRUE(lineFeeds);
    // A table that can be read but has no usable row still gives a collection, unlike one that
    // cannot be read.
    EXPECT_TRUE(lineFeeds->sfzs.empty());
}

TEST_F(SoundTable, NoCollectionWithoutBundleTableOrReadableText) {
    // The files hold a row of the same shape, so the results differ by file name, by the accented
    // byte or by location.
    write(resources() / "Sounds" / "ZINDLE-SFZDB.tsv", "ID\r\n1\ta\tb\tc\r\n");
    write(resources() / "Sounds" / "Table.TSV", "ID\r\n1\ta\tb\tc\r\n");
    write(resources() / "Sounds" / "Accents.tsv", "ID\r\n1\t\xC3\xA9\tb\tc\r\n");
    write(folders().root() / "outside.tsv", "ID\r\n1\ta\tb\tc\r\n");
    const auto make = [](std::string_view bundle, std::string_view path) {
        return SFZCollectionFromDB::make(bundle, path, "/s").has_value();
    };
    // The one accepted call shows that the folders are set up properly, so each refusal below
    // comes from its own cause.
    EXPECT_TRUE(make(SFZCollectionFromDB::mainBundleID, "Sounds/ZINDLE-SFZDB.tsv"));
    EXPECT_FALSE(make("org.example.other", "Sounds/ZINDLE-SFZDB.tsv"));
    EXPECT_FALSE(make(SFZCollectionFromDB::mainBundleID, "Sounds/Missing.tsv"));
    EXPECT_FALSE(make(SFZCollectionFromDB::mainBundleID, "Sounds/Table.TSV"));
    EXPECT_FALSE(make(SFZCollectionFromDB::mainBundleID, "Sounds/Accents.tsv"));
    // From the resources folder this leads to the outside.tsv written above, a readable table, so
    // it is refused for leaving the folder and not for being absent.
    EXPECT_FALSE(make(SFZCollectionFromDB::mainBundleID, "../outside.tsv"));
    // Joining an absolute path with std::filesystem's "/" discards the left side, so a plain join
    // would reach this existing file.
    EXPECT_FALSE(make(SFZCollectionFromDB::mainBundleID, (folders().root() / "outside.tsv").string()));
    EXPECT_FALSE(make(SFZCollectionFromDB::mainBundleID, ""));
}

} // namespace sound_table_test
