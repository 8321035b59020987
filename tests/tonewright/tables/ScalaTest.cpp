/*
 * Checks the reading of Scala scale files, from text to ratios to a retuned table.
 * TWTuningTable::frequencies turns a text into a list of ratios that begins with 1.0 and is not
 * yet folded into one octave; scalaFile starts from a file and makes the folded, sorted list the
 * master set. The tests drive the parser with strings and the whole path with files, many of them
 * written to a scratch directory, and use the captured log to tell skipped lines, fatal lines,
 * refused ratios and unreadable files apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "tests/support/TestPaths.hpp"
#include "tests/tonewright/tables/TablesTestSupport.hpp"

namespace fs = std::filesystem;

namespace {

using kxtest::kMiddleC;

// Turns cents into a frequency ratio, 1200 to the octave: 1200 gives 2, and 700 gives 2^(7/12),
// about 1.498.
double cents(double c) { return std::pow(2.0, c / 1200.0); }

class Scala : public kxtest::TablesTest {
protected:
    void SetUp() override {
        TablesTest::SetUp();
        // The process id keeps test processes that run side by side out of each other's directory.
        dir_ = fs::temp_directory_path() / ("kx-scala-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        TablesTest::TearDown();
    }

    fs::path write(const std::string& name, const std::string& bytes) const {
        const auto path = dir_ / name;
        // Binary mode keeps the line breaks and stray bytes of a case as given. The temporary
        // stream closes at the end of this statement, so the file is complete before its path is
        // returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static void expectRatios(const std::optional<std::vector<double>>& actual, const std::vector<double>& expected) {
        ASSERT_TRUE(actual);
        ASSERT_EQ(actual->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ((*actual)[i], expected[i]) << "entry " << i;
    }

    fs::path dir_;
};

} // namespace

TEST_F(Scala, ReadsRatiosAndSetsTheMasterSet) {
    const std::string text = "!c\ndesc\n2\n3/2\n2/1\n";
    // The text holds a comment, a description, the count 2 and two pitches. The 1.0 is supplied by
    // the parser, and 2/1 adds nothing because the octave is the same degree as 1, which leaves
    // two entries.
    expectRatios(TWTuningTable::frequencies(text), {1.0, 1.5});
    EXPECT_EQ(logCount("frequencies: [1.0, 1.5]"), 1u);

    TWTuningTable table;
    EXPECT_EQ(table.scalaFile(write("fifth.scl", text)), 2);
    EXPECT_EQ(table.masterSet(), (std::vector<double>{1.0, 1.5}));

    // Twelve-tone in cents: the octave line adds nothing.
    std::string twelve = "! 12-tet\n12 equal\n 12\n!\n";
    for (int k = 1; k <= 12; ++k) twelve += " " + std::to_string(100 * k) + ".0\n";
    const auto ratios = TWTuningTable::frequencies(twelve);
    ASSERT_TRUE(ratios);
    EXPECT_EQ(ratios->size(), 12u);
    EXPECT_EQ(table.scalaFile(write("twelve.scl", twelve)), 12);
    TWTuningTable reference;
    for (std::uint8_t n = 0; n < 128; ++n) EXPECT_NEAR(table.frequency(n), reference.frequency(n), 1e-9 * reference.frequency(n));
}

// Feeds one pitch line at a time. A decimal point marks cents, otherwise the line is a ratio or
// whole number; text after the number is ignored, while text before it is an error. Lines worth
// exactly 1 or 2 add nothing, so 4/2 vanishes, but 4/1 stays 4.0 since folding into an octave
// happens later, in the table.
TEST_F(Scala, PitchLines) {
    struct Case {
        const char* line;
        std::vector<double> added;
        const char* log; // besides the final list; nullptr for none
    };
    const Case cases[] = {
        {"700.0 cents", {cents(700)}, nullptr},
        {"   700.0", {cents(700)}, nullptr},
        {"3/2 fifth", {1.5}, nullptr},
        {"fifth 3/2", {}, "ERROR: error parsing: fifth 3/2"},
        {"-100.0", {cents(100)}, nullptr},
        {"0.0", {}, nullptr},
        {"-.0", {}, nullptr},
        {".5", {cents(0.5)}, nullptr},
        {"5.", {cents(5)}, nullptr},
        {"1200.0", {}, nullptr},
        {"-1200.0", {}, nullptr},
        {"3", {3.0}, nullptr},
        {"1", {}, nullptr},
        {"2", {}, nullptr},
        {"4/1", {4.0}, nullptr},
        {"1/1", {}, nullptr},
        {"4/2", {}, nullptr},
        {"0/5", {0.0}, nullptr},
        {"3/", {3.0}, nullptr},
        {"99999999999999999999", {}, nullptr},
        {"99999999999999999999/4", {0.0}, nullptr},
        {"\xD9\xA3/2", {}, "ERROR: error parsing: \xD9\xA3/2"}, // an Arabic-Indic digit is not a digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        capture.clear();
        std::vector<double> expected{1.0};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        expectRatios(TWTuningTable::frequencies(std::string("!\nd\n5\n") + c.line + "\n"), expected);
        // One entry is the final list; a line that cannot be parsed adds its error but does not
        // end the parse.
        EXPECT_EQ(capture.entries().size(), c.log ? 2u : 1u);
        if (c.log) {
            EXPECT_EQ(logCount(c.log), 1u);
        }
    }
}

// Unlike a line that cannot be parsed, a ratio or count out of range gives up the whole text: no
// list comes back, and the log holds the cause followed by the general failure.
TEST_F(Scala, FatalLinesEndTheParse) {
    struct Case {
        const char* text;
        const char* log;
    };
    const Case cases[] = {
        {"d\n5\n0\n", "ERROR: invalid ratio: 0"},
        {"d\n5\n-2\n", "ERROR: invalid ratio: -2"},
        {"d\n5\n5/0\n", "ERROR: invalid ratio: 5/0"},
        {"d\n5\n5/99999999999999999999\n", "ERROR: invalid ratio: 5/99999999999999999999"},
        {"d\n0\n3/2\n", "ERROR: number of notes in scala file: 0"},
        {"d\n128\n3/2\n", "ERROR: number of notes in scala file: 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        capture.clear();
        EXPECT_FALSE(TWTuningTable::frequencies(std::string(c.text)));
        const auto messages = capture.messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[0].find(c.log), std::string::npos) << messages[0];
        EXPECT_NE(messages[1].find("FATAL ERROR: cannot parse Scala file"), std::string::npos);
    }
    expectRatios(TWTuningTable::frequencies(std::string("d\n127\n3/2\n")), {1.0, 1.5});

    // A file with a fatal line leaves the table alone.
    TWTuningTable table;
    const auto before = table.masterSet();
    EXPECT_FALSE(table.scalaFile(write("bad.scl", "d\n5\n5/0\n")));
    EXPECT_EQ(table.masterSet(), before);
}

TEST_F(Scala, CountLines) {
    // "12 notes" is no count: it is the pitch 12, and the next line is tried as the count.
    expectRatios(TWTuningTable::frequencies(std::string("d\n12 notes\n2\n3/2\n")), {1.0, 12.0, 1.5});

    // Too many pitches: warned once for each further pitch line, all kept.
    capture.clear();
    // Once 2 is taken as the count, later whole numbers are pitches: 3 and 5 use it up, then 7 is
    // the third and 11 the fourth, one warning each.
    expectRatios(TWTuningTable::frequencies(std::string("d\n2\n3\n5\n7\n11\n")), {1.0, 3, 5, 7, 11});
    EXPECT_EQ(logCount("actual frequency cont: 3 > frequency count: 2"), 1u);
    EXPECT_EQ(logCount("actual frequency cont: 4 > frequency count: 2"), 1u);
    EXPECT_EQ(logCount("actual frequency cont:"), 2u);

    // An empty description is skipped, so the count line becomes the description and the first
    // plain whole number later on becomes the count.
    capture.clear();
    // Until a count is read it stands at 1. With 7 as the description, 100.0 is the first pitch
    // and 200.0 the second, hence the warning 2 > 1; then 5 becomes the count and 3, the third
    // pitch, passes.
    expectRatios(TWTuningTable::frequencies(std::string("!c\n\n7\n100.0\n200.0\n5\n3\n")), {1.0, cents(100), cents(200), 3.0});
    EXPECT_EQ(logCount("actual frequency cont: 2 > frequency count: 1"), 1u);
    EXPECT_EQ(logCount("actual frequency cont:"), 1u);
}

TEST_F(Scala, LineBreaksOfEveryKindReadAlike) {
    const std::vector<double> expected{1.0, 1.5, cents(386.3)};
    const char* breaks[] = {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const char* br : breaks) {
        std::string text;
        for (const char* line : {"! scale", "desc", " 2", "3/2", "386.3"}) text += std::string(line) + br;
        expectRatios(TWTuningTable::frequencies(text), expected);
    }
    TWTuningTable table;
    EXPECT_EQ(table.scalaFile(write("crlf.scl", "! c\r\ndesc\r\n 2\r\n 3/2\r\n 386.3\r\n")), 3);
}

TEST_F(Scala, NothingAndEmptyTexts) {
    // No text at all gives no list and logs nothing, unlike the empty text below, which makes a
    // scale of the unison alone.
    EXPECT_FALSE(TWTuningTable::frequencies(std::nullopt));
    EXPECT_TRUE(capture.entries().empty());
    expectRatios(TWTuningTable::frequencies(std::string()), {1.0});
    EXPECT_EQ(logCount("frequencies: [1.0]"), 1u);

    TWTuningTable table;
    EXPECT_EQ(table.scalaFile(write("empty.scl", "")), 1);
    EXPECT_EQ(table.masterSet(), (std::vector<double>{1.0}));
}

// These texts parse; it is the table that refuses the resulting list, since a ratio of 0 or
// infinity cannot be brought between 1 and 2 by doubling or halving. The call then returns 0.
TEST_F(Scala, RefusedRatiosLeaveTheTable) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"zero.scl", "d\n1\n0/5\n"},
        // 2^(2000000/1200) is an infinity, as is a cents value too long for a double.
        {"huge.scl", "d\n1\n2000000.0\n"},
        {"overflow.scl", "d\n1\n" + std::string(400, '9') + ".0\n"},
    };
    TWTuningTable table;
    table.tuningTable({2, 3});
    const auto before = table.tableData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        EXPECT_EQ(table.scalaFile(write(c.name, c.text)), 0);
        EXPECT_EQ(logCount("Invalid input frequencies"), 1u);
        EXPECT_EQ(table.masterSet(), (std::vector<double>{1.0, 1.5}));
        EXPECT_EQ(table.tableData(), before);
    }
}

TEST_F(Scala, UnreadableFilesAreReportedNotRead) {
    // A missing file, a directory, bytes that are not valid UTF-8, and a file over the size limit:
    // 8 bytes of header plus 2^20 make 1,048,584, past the limit of 1,048,576.
    std::vector<fs::path> paths = {
        dir_ / "missing.scl",
        dir_,
        write("latin1.scl", "d\n1\n3/2 \xE9\n"),
        write("large.scl", "d\n1\n3/2\n" + std::string((1 << 20), '!')),
    };
    const auto fifo = dir_ / "fifo.scl";
    // Opening a pipe for reading waits until a writer comes, and none does here, so a reader that
    // opened it like a regular file would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);

    TWTuningTable table;
    const auto before = table.masterSet();
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        capture.clear();
        EXPECT_FALSE(table.scalaFile(path));
        EXPECT_EQ(logCount("can't read filePath: " + path.string()), 1u);
        EXPECT_EQ(table.masterSet(), before);
    }
    // Exactly at the limit is still read.
    const std::string header = "d\n1\n3/2\n";
    EXPECT_EQ(table.scalaFile(write("limit.scl", header + std::string((1 << 20) - header.size(), '!'))), 2);
    // A byte-order mark does not make the comment line the description.
    capture.clear();
    // If the mark stayed in front of the !, that line would be taken for the description and the d
    // after it would be logged as an error.
    EXPECT_EQ(table.scalaFile(write("bom.scl", "\xEF\xBB\xBF! c\nd\n2\n5/4\n3/2\n")), 3);
    EXPECT_EQ(logCount("ERROR"), 0u);
}

TEST_F(Scala, RealFilesGiveTheFrequenciesTheirLinesDefine) {
    const auto dir = kxtest::testDataDir() / "scala";
    struct Case {
        const char* file;
        std::vector<double> ratios; // as the lines define them, in file order
    };
    std::vector<double> bohlenPierce{1.0};
    for (double c : {146.30423, 292.60846, 438.91269, 585.21692, 731.52115, 877.82539, 1024.12962, 1170.43385,
                     1316.73808, 1463.04231, 1609.34654, 1755.65077}) {
        bohlenPierce.push_back(cents(c));
    }
    bohlenPierce.push_back(3.0); // the period 3/1
    const Case cases[] = {
        {"alpha-78cet.scl", {1.0, cents(78)}},
        {"bohlen-pierce.scl", bohlenPierce},
        {"hd2-07-14.scl", {1.0, 8.0 / 7, 9.0 / 7, 10.0 / 7, 11.0 / 7, 12.0 / 7, 13.0 / 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        capture.clear();
        std::ifstream in(dir / c.file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        expectRatios(TWTuningTable::frequencies(text), c.ratios);
        EXPECT_EQ(logCount("actual frequency cont"), 0u);

        TWTuningTable table;
        ASSERT_EQ(table.scalaFile(dir / c.file), static_cast<std::int64_t>(c.ratios.size()));
        // Each degree sounds its ratio, folded into the octave above middle C.
        std::vector<double> folded;
        for (double r : c.ratios) {
            while (r >= 2) r *= 0.5;
            folded.push_back(r);
        }
        // The table holds its degrees in rising order, while folding breaks the file order: the
        // Bohlen-Pierce 3.0 becomes 1.5 and lands in the middle.
        std::sort(folded.begin(), folded.end());
        const auto n = folded.size();
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_DOUBLE_EQ(table.frequency(static_cast<std::uint8_t>(60 + k)), kMiddleC * folded[k]) << k;
            // The scale repeats every n notes, so a note n lower lies one octave down. With the 14
            // ratios of Bohlen-Pierce, note 46 has half the frequency of note 60.
            EXPECT_DOUBLE_EQ(table.frequency(static_cast<std::uint8_t>(60 - n + k)), kMiddleC * folded[k] / 2) << k;
        }
        EXPECT_DOUBLE_EQ(table.frequency(static_cast<std::uint8_t>(60 + n)), 2 * kMiddleC);
    }
}

TEST_F(Scala, TrimmingRemovesWhiteSpaceAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  a b \t", "a b"},
        {"\n\r x\n", "x"},
        {"\xC2\xA0x\xE3\x80\x80", "x"}, // no-break and ideographic spaces
        {"   ", ""},
        {"", ""},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"}, // a zero-width space is no white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw::stringTrimmedForLeadingAndTrailingWhiteSpacesFromString(std::string(c.in)), std::string(c.out)) << c.in;
    }
    // An absent string stays absent, whereas one made up of white space alone becomes empty.
    EXPECT_FALSE(tw::stringTrimmedForLeadingAndTrailingWhiteSpacesFromString(std::nullopt));
}
