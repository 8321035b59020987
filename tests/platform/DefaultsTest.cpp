// User defaults: where the suites' files lie, what they hold (read back with a JSON parser of
// their own), hostile files and names, and writes that fail.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/TempFolders.hpp"

namespace defaults_test {

namespace fs = std::filesystem;

// Suites are looked for here as their name plus .json, the standard one as defaults.json.
fs::path configFolder(const kxtest::ScopedFolders& folders) { return folders.root() / "config" / "kestrix"; }

// A missing or malformed file makes parse throw, which fails the test that asked for it.
nlohmann::json readJson(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return nlohmann::json::parse(in);
}

// Replaces the whole file. The folders come first because ofstream does not create them, and the
// unnamed stream closes at the end of the statement, so the text is complete before the next read.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class UserDefaultsTest : public kxtest::FoldersTest {};

TEST_F(UserDefaultsTest, TheStandardSuiteIsDefaultsJsonAndEveryKindIsWrittenAndReadBack)
{
    namespace fs = std::filesystem;
    auto& defaults = platform::Defaults::standard();
    EXPECT_FALSE(defaults.boolForKey("initialLinkFlag"));
    EXPECT_TRUE(defaults.setBool("initialLinkFlag", true));
    EXPECT_TRUE(defaults.setInteger("count", -7));
    EXPECT_TRUE(defaults.setDouble("tempo", 132.5));
    // The quotes and the line break have to be escaped in JSON and come back unchanged.
    EXPECT_TRUE(defaults.setString("name", "Pad \"A\"\n"));
    EXPECT_TRUE(defaults.set("blob", platform::PropertyList(platform::PropertyList::Data{0x00, 0xFF, 0x10, 0x80})));
    EXPECT_TRUE(defaults.set("nested", platform::PropertyList(platform::PropertyList::Dictionary{
                                           {"list", platform::PropertyList(platform::PropertyList::Array{1, 2.5, "x"})},
                                           {"on", false}})));

    // The file, read with a parser of its own: one object, the values in their JSON forms.
    const fs::path file = defaults_test::configFolder(folders()) / "defaults.json";
    ASSERT_TRUE(fs::is_regular_file(file));
    const nlohmann::json json = defaults_test::readJson(file);
    EXPECT_EQ(json["initialLinkFlag"], true);
    EXPECT_EQ(json["count"], -7);
    EXPECT_EQ(json["tempo"], 132.5);
    EXPECT_EQ(json["name"], "Pad \"A\"\n");
    // JSON has no binary kind, so data is stored as base64 in an object with one key. The bytes 00
    // FF 10 give AP8Q, and the 80 left over gives gA==.
    EXPECT_EQ(json["blob"], nlohmann::json({{"$data", "AP8QgA=="}}));
    EXPECT_EQ(json["nested"], nlohmann::json::parse(R"({"list":[1,2.5,"x"],"on":false})"));
    // Written whole through the store: no temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);

    // A second object on the same file reads what the first wrote.
    platform::Defaults reader("");
    // This object was made after the writes, so its values come from the file and not from the
    // memory of the first.
    EXPECT_TRUE(reader.boolForKey("initialLinkFlag"));
    EXPECT_EQ(reader.integerForKey("count"), -7);
    EXPECT_EQ(reader.doubleForKey("tempo"), 132.5);
    EXPECT_EQ(reader.stringForKey("name"), "Pad \"A\"\n");
    EXPECT_EQ(reader.object("blob"), platform::PropertyList(platform::PropertyList::Data{0x00, 0xFF, 0x10, 0x80}));
    EXPECT_EQ(reader.dictionaryRepresentation(), defaults.dictionaryRepresentation());

    EXPECT_TRUE(reader.removeObject("count"));
    // The removal is on disk as soon as removeObject returns, with no synchronize in between.
    EXPECT_FALSE(defaults_test::readJson(file).contains("count"));
    EXPECT_TRUE(defaults.synchronize()); // rereads: the other object's removal shows
    EXPECT_FALSE(defaults.object("count"));
}

TEST_F(UserDefaultsTest, AppGroupSuitesHaveFilesOfTheirOwnAndNamesCannotLeaveTheFolder)
{
    namespace fs = std::filesystem;
    const auto group = platform::Defaults::suite("group.io.kestrix");
    ASSERT_TRUE(group);
    // Asking again for the same name gives the same object, so two callers cannot hold diverging
    // copies.
    EXPECT_EQ(platform::Defaults::suite("group.io.kestrix"), group);
    EXPECT_TRUE(group->setInteger("midiChannel", 3));
    EXPECT_EQ(defaults_test::readJson(defaults_test::configFolder(folders()) / "group.io.kestrix.json")["midiChannel"],
              3);
    // A key set in the group's suite does not show in the standard one.
    EXPECT_FALSE(platform::Defaults::standard().object("midiChannel"));

    // Separators and parent folders in a name would lead to a file elsewhere, so no suite is given
    // for them.
    for (const char* name : {"", "..", "../escape", "a/b", "/abs"}) {
        EXPECT_FALSE(platform::Defaults::suite(name)) << name;
    }
    // The length of 3 keeps the zero byte in the name. A C file call would stop at it and open a
    // file named after the first letter alone.
    EXPECT_FALSE(platform::Defaults::suite(std::string("a\0b", 3))) << "NUL";
    // Nothing was written outside the defaults folder.
    EXPECT_FALSE(fs::exists(folders().root() / "config" / "escape.json"));
}

TEST_F(UserDefaultsTest, AFileThatIsNoJsonObjectReadsAsEmptyAndTheNextChangeReplacesIt)
{
    namespace fs = std::filesystem;
    const fs::path file = defaults_test::configFolder(folders()) / "defaults.json";
    // The brackets balance, so this is valid JSON that is refused for its 100 levels of nesting.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Several texts hold the flag as true, so a store that kept part of a rejected file would be
    // caught.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"initialLinkFlag\": tru"},
        {"an array", "[true]"},
        {"a number", "1e999"},
        {"nested too deep", "{\"a\":" + deep + ",\"initialLinkFlag\":true}"},
        {"binary", std::string("\0\xff\xfe{", 4)},
    };
    for (const auto& c : cases) {
        defaults_test::writeText(file, c.text);
        platform::Defaults defaults("");
        EXPECT_FALSE(defaults.boolForKey("initialLinkFlag")) << c.what;
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << c.what;
        EXPECT_TRUE(defaults.setBool("fresh", true)) << c.what;
        // The file now holds the new key alone; nothing of the rejected text was merged in.
        EXPECT_EQ(defaults_test::readJson(file), nlohmann::json({{"fresh", true}})) << c.what;
    }

    // Larger than the limit: not read at all.
    {
        // The inner scope closes the stream, so the whole text is on disk before the next object
        // reads it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "{\"initialLinkFlag\":true,\"pad\":\"";
        // The padding alone is as long as the limit, so with the braces and keys around it the
        // file is over it.
        out << std::string(platform::Defaults::kFileLimit, 'x') << "\"}";
    }
    platform::Defaults big("");
    // The flag stands first in well-formed JSON, so the size is what keeps it from being read.
    EXPECT_FALSE(big.boolForKey("initialLinkFlag"));
}

TEST_F(UserDefaultsTest, ValuesOfOtherKindsAndNonFiniteNumbersAreRefusedOrReadAsZero)
{
    auto& defaults = platform::Defaults::standard();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no form for NaN or infinity, so such values are refused when set and not when
    // written.
    EXPECT_FALSE(defaults.setDouble("tempo", std::nan("")));
    EXPECT_FALSE(defaults.setDouble("tempo", inf));
    // One infinite element deep inside refuses the whole value; the array is not stored without
    // it.
    EXPECT_FALSE(defaults.set("list", platform::PropertyList(platform::PropertyList::Array{1.0, -inf})));
    EXPECT_FALSE(defaults.object("tempo"));
    EXPECT_FALSE(defaults.object("list"));

    // Written by hand: the getters convert what they can and read the rest as absent or 0.
    defaults_test::writeText(defaults_test::configFolder(folders()) / "defaults.json",
                             R"({"text":"YES","zero":0,"huge":1e300,"neg":-1e300,"big":18446744073709551615,
                                 "list":[1,null,{"$data":"!!"}],"odd":{"$data":"QQ="}})");
    // No change is waiting to be written, so this takes in the text just put into the file.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_TRUE(defaults.boolForKey("text"));
    EXPECT_FALSE(defaults.boolForKey("zero"));
    // A text that is no number reads as 0, although the same text counts as true for a bool.
    EXPECT_EQ(defaults.integerForKey("text"), 0);
    EXPECT_EQ(defaults.doubleForKey("text"), 0);
    // 1e300 does not fit in 64 bits and is held to the top of the range; the test asks for more
    // than 2^62, about 4.6e18.
    EXPECT_GT(defaults.integerForKey("huge"), std::int64_t{1} << 62);
    // The same at the lower end, where the smallest 64-bit integer is expected exactly.
    EXPECT_EQ(defaults.integerForKey("neg"), std::numeric_limits<std::int64_t>::min());
    // This is 2^64 - 1, too large for a signed 64-bit integer. As a double it rounds to 2^64, and
    // so does the literal here.
    EXPECT_EQ(defaults.doubleForKey("big"), 18446744073709551615.0);
    // Numbers are not turned into text: the key exists, but it has no string value.
    EXPECT_FALSE(defaults.stringForKey("zero"));
    // null and a malformed data entry are dropped, the rest kept.
    EXPECT_EQ(defaults.object("list"), platform::PropertyList(platform::PropertyList::Array{1}));
    // Base64 comes in groups of four characters and QQ= has three, so the entry is malformed and
    // the key reads as absent.
    EXPECT_FALSE(defaults.object("odd"));
}

TEST_F(UserDefaultsTest, AFailedWriteIsReportedKeepsTheValueAndIsDoneBySynchronizeOnceItCanBe)
{
    namespace fs = std::filesystem;
    auto& defaults = platform::Defaults::standard();
    const fs::path file = defaults_test::configFolder(folders()) / "defaults.json";
    EXPECT_FALSE(defaults.boolForKey("initialLinkFlag"));
    // A folder where the file belongs: the rename over it fails.
    fs::create_directories(file / "in-the-way");
    // False reports the failed write. The new value stays in memory, as the next line shows.
    EXPECT_FALSE(defaults.setBool("initialLinkFlag", true));
    EXPECT_TRUE(defaults.boolForKey("initialLinkFlag"));
    EXPECT_FALSE(defaults.synchronize());
    // A synchronize that could not write must not reread either, or the unsaved value would be
    // lost.
    EXPECT_TRUE(defaults.boolForKey("initialLinkFlag"));

    // The obstacle is a folder with another inside it, so a plain remove would fail.
    fs::remove_all(file);
    // With a change still unsaved, synchronize writes it out and does not replace it by what is on
    // disk.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults_test::readJson(file)["initialLinkFlag"], true);
}

} // namespace defaults_test
