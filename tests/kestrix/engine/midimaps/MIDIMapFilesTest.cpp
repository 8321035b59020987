// Map files on private folders: the compact form in both copies, hostile files and names, the
// deletion and listing rules and the copy of the built-in maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/support/TempFolders.hpp"

namespace midimap_files_test {

namespace fs = std::filesystem;

// Drives saving, loading, listing, deleting and the built-in copy against real files, judging each
// by its return value, its console lines and what is left on disk. The fixture supplies the
// container and Documents folders, and the tests plant awkward files there before making the call.
// Most cases follow one pattern: run the call inside captured(), bring its result out through a
// local variable, then compare. This constant is the exact text expected for a one-record map,
// with its key order and no blanks, so the comparisons are byte for byte.
constexpr const char* kVolumeMap = R"([{"identifier":"zindlevolumeControl","ccs":[7],"displayName":"Volume"}])";

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison with the expected text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are made first, so a test can fill a folder that does not exist yet. The stream
// is a temporary that closes at the end of its statement, which puts the whole text in the file
// before the code under test opens it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no fixed order, so lists of names are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class MIDIMapFilesTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the two paths
    // below are to be asked for only once these folders are in place.
    kxtest::ScopedFolders folders;
    fs::path container = platform::Paths::appGroupContainer();
    fs::path documents = platform::Paths::documents();

    // The capture lasts as long as the console object, so the text is taken before it goes out of
    // scope. Results of the work come back through variables its lambda holds by reference.
    static std::string captured(const std::function<void()>& work) {
        const kxtest::ConsoleLines console;
        work();
        return console.text();
    }
    /// Every regular file below the temporary root, relative to it.
    std::vector<std::string> allFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folders.root()))
            if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folders.root()).string());
        return sorted(files);
    }
};

TEST_F(MIDIMapFilesTest, SaveWritesTheCompactArrayToBothCopiesAndLoadReadsItBack) {
    const std::vector<MIDICCDefinition> map{{"zindlevolumeControl", {7}, "Volume"}};
    // Starts at the opposite of the expected result, so the check passes only if the call's own
    // answer is stored.
    bool saved = false;
    const std::string out = captured([&] { saved = MIDIMap::saveMIDIMap(map, "My Map"); });
    EXPECT_TRUE(saved);
    // Comparing the whole output also fixes the order: the shared container is written before
    // Documents.
    EXPECT_EQ(out, "MIDI map saved successfully to shared container.\nMIDI map saved successfully to Documents.\n");
    EXPECT_EQ(readFile(container / "My Map.midimap.json"), kVolumeMap);
    EXPECT_EQ(readFile(documents / "My Map.midimap.json"), kVolumeMap);

    std::optional<std::vector<MIDICCDefinition>> loaded;
    EXPECT_EQ(captured([&] { loaded = MIDIMap::loadMIDIMap("My Map"); }),
              "MIDI map loaded successfully from shared container.\n");
    // Has to stop the test here, since reading through an empty optional below is undefined.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, map);

    // Names keep their blanks and case; an empty map is "[]".
    EXPECT_TRUE(MIDIMap::saveMIDIMap({}, "empty"));
    EXPECT_EQ(readFile(container / "empty.midimap.json"), "[]");
}

// The container copy is the one read back: when it cannot be written the caller hears so (a
// rename then keeps the old file), and the Documents copy is still written.
TEST_F(MIDIMapFilesTest, FailedContainerWriteIsReportedAndDocumentsIsStillWritten) {
    // A folder already bearing the map's file name blocks the container write, while the same name
    // in Documents stays free.
    fs::create_directories(container / "Blocked.midimap.json");
    bool saved = true;
    const std::string out = captured([&] { saved = MIDIMap::saveMIDIMap({{"zindlevolumeControl", {7}, "Volume"}}, "Blocked"); });
    EXPECT_FALSE(saved);
    // rfind with position 0 can only match at the start, so this is a prefix test; the error text
    // after the prefix is left open.
    EXPECT_EQ(out.rfind("Error saving MIDI map to shared container: ", 0), 0U) << out;
    EXPECT_NE(out.find("\nMIDI map saved successfully to Documents.\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(documents / "Blocked.midimap.json"), kVolumeMap);
}

// A file is taken whole or not at all; extra keys are ignored.
TEST_F(MIDIMapFilesTest, LoadRefusesWholeFilesThatAreNotCompleteRecords) {
    // The records count is looked at only for cases that load.
    struct Case {
        const char* what;
        std::string content;
        bool loads;
        std::size_t records;
    };
    // Controller numbers 0 and 255 load, while -1, 300 and 7.5 do not. In "no displayName" the
    // first record is complete, yet the second one sinks the whole file. The last case is valid
    // JSON, an empty array padded with kFileLimit blanks, so its size of kFileLimit + 2 bytes is
    // the only ground for refusing it.
    const std::vector<Case> cases{
        {"empty array", "[]", true, 0},
        {"extra key", R"([{"identifier":"a","ccs":[0,255],"displayName":"A","colour":1}])", true, 1},
        {"no displayName", R"([{"identifier":"a","ccs":[1],"displayName":"A"},{"identifier":"b","ccs":[2]}])", false, 0},
        {"no ccs", R"([{"identifier":"a","displayName":"A"}])", false, 0},
        {"cc 300", R"([{"identifier":"a","ccs":[7,300],"displayName":"A"}])", false, 0},
        {"cc -1", R"([{"identifier":"a","ccs":[-1],"displayName":"A"}])", false, 0},
        {"cc 7.5", R"([{"identifier":"a","ccs":[7.5],"displayName":"A"}])", false, 0},
        {"identifier a number", R"([{"identifier":1,"ccs":[],"displayName":"A"}])", false, 0},
        {"object, not array", R"({"identifier":"a","ccs":[],"displayName":"A"})", false, 0},
        {"not JSON", "MIDI map", false, 0},
        {"empty file", "", false, 0},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, 0},
        {"over the size limit", "[" + std::string(MIDIMap::kFileLimit, ' ') + "]", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file, so none can see the content of an earlier one.
        writeFile(container / "case.midimap.json", c.content);
        std::optional<std::vector<MIDICCDefinition>> loaded;
        const std::string out = captured([&] { loaded = MIDIMap::loadMIDIMap("case"); });
        ASSERT_EQ(loaded.has_value(), c.loads);
        if (c.loads) {
            EXPECT_EQ(loaded->size(), c.records);
        } else {
            EXPECT_EQ(out.rfind("Error loading MIDI map: ", 0), 0U) << out;
        }
    }
    // Starts out holding an empty list, so the final check shows that the failed load itself
    // returned no value.
    std::optional<std::vector<MIDICCDefinition>> missing = std::vector<MIDICCDefinition>{};
    EXPECT_EQ(captured([&] { missing = MIDIMap::loadMIDIMap("absent"); }).rfind("Error loading MIDI map: ", 0), 0U);
    EXPECT_FALSE(missing);
}

// A name is free text: separators and dots stay in the file's name as %XX, so no name writes,
// reads or removes outside the container's root, and listing gives the names back.
TEST_F(MIDIMapFilesTest, NamesWithSeparatorsOrDotsStayInTheContainerRoot) {
    // Covers a parent step, a subfolder, a bare "..", a leading dot, an absolute path, the escape
    // character itself and a backslash.
    const std::vector<std::string> names{"../escape", "a/b", "..", ".hidden", "/etc/x", "100% mine", "back\\slash"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The name also goes into the record, so its special characters have to survive the JSON
        // text as well as the file name.
        captured([&] { EXPECT_TRUE(MIDIMap::saveMIDIMap({{"zindle" + name, {1}, name}}, name)); });
        std::optional<std::vector<MIDICCDefinition>> loaded;
        captured([&] { loaded = MIDIMap::loadMIDIMap(name); });
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->size(), 1U);
        EXPECT_EQ((*loaded)[0].displayName, name);
    }
    // Seven names must give seven plain files in each folder. An unescaped "a/b" would leave a
    // subfolder here, which the regular-file check rejects.
    for (const fs::path& folder : {container, documents}) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path();
            ++count;
        }
        EXPECT_EQ(count, names.size()) << folder;
    }
    // Counts 14 files below the whole temporary root, so one that landed beside the two folders
    // would raise the total.
    EXPECT_EQ(allFiles().size(), 2 * names.size()) << "a file outside the two folders";
    EXPECT_EQ(sorted(MIDIMap::savedMIDIMapNames()), sorted(names));

    for (const std::string& name : names) captured([&] { MIDIMap::deleteMIDIMap(name); });
    EXPECT_TRUE(MIDIMap::savedMIDIMapNames().empty());
    // Deleting leaves the Documents copies, so all seven are still there.
    EXPECT_EQ(std::distance(fs::directory_iterator(documents), fs::directory_iterator()), std::ptrdiff_t(names.size()));
}

// A name too long for a file name is refused by each operation with its own line.
TEST_F(MIDIMapFilesTest, OverLongNameIsRefusedByEveryOperation) {
    // 300 characters exceed the 255-byte limit on a file name that common file systems set, even
    // before the extension is added.
    const std::string name(300, 'n');
    bool saved = true;
    const std::string out = captured([&] { saved = MIDIMap::saveMIDIMap({}, name); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(out.rfind("Error saving MIDI map to shared container: ", 0), 0U) << out;
    // The leading line break requires the Documents error on a line of its own after the
    // container's: the first failure does not stop the second attempt.
    EXPECT_NE(out.find("\nError saving MIDI map to Documents: "), std::string::npos) << out;
    std::optional<std::vector<MIDICCDefinition>> loaded = std::vector<MIDICCDefinition>{};
    EXPECT_EQ(captured([&] { loaded = MIDIMap::loadMIDIMap(name); }).rfind("Error loading MIDI map: ", 0), 0U);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(captured([&] { MIDIMap::deleteMIDIMap(name); }).rfind("Failed to delete MIDI map: ", 0), 0U);
    // A refused save leaves nothing behind, not even a partial or temporary file.
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(MIDIMapFilesTest, DeleteRemovesOnlyTheContainerCopy) {
    captured([] { MIDIMap::saveMIDIMap({}, "Gone"); });
    const std::string deleted = captured([] { MIDIMap::deleteMIDIMap("Gone"); });
    EXPECT_EQ(deleted, "Attempting to delete file at path: " + (container / "Gone.midimap.json").string() +
                           "\nDeleted MIDI map: Gone\n");
    EXPECT_FALSE(fs::exists(container / "Gone.midimap.json"));
    EXPECT_TRUE(fs::exists(documents / "Gone.midimap.json"));

    // With the container copy gone, a second delete reports the file as not found and still does
    // not turn to the Documents copy.
    const std::string again = captured([] { MIDIMap::deleteMIDIMap("Gone"); });
    EXPECT_EQ(again, "Attempting to delete file at path: " + (container / "Gone.midimap.json").string() +
                         "\nFile not found: Gone.midimap.json\n");
    EXPECT_TRUE(fs::exists(documents / "Gone.midimap.json"));
}

// Only files ending in ".midimap.json" whose stem this code would write; the name keeps inner dots.
TEST_F(MIDIMapFilesTest, ListingKeepsMapFilesAndDecodesTheirStems) {
    // "x.json" lacks the full ending and the ".bak" file has more after it. "%zz" is not a hex
    // escape; "%2f" would decode to a slash, but the escapes are written in capitals, so only
    // "A%2FB" is listed, as "A/B".
    for (const char* file : {"a.b.midimap.json", "x.json", "plain.midimap.json", "A%2FB.midimap.json",
                             "bad%zz.midimap.json", "lower%2fhex.midimap.json", "notes.midimap.json.bak",
                             ".jsonstore-abc123.tmp"})
        writeFile(container / file, "[]");
    // A folder is left out even when its name has the right ending.
    fs::create_directories(container / "folder.midimap.json");
    fs::create_directories(container / "PresetBanks");
    EXPECT_EQ(sorted(MIDIMap::savedMIDIMapNames()), (std::vector<std::string>{"A/B", "a.b", "plain"}));
}

TEST_F(MIDIMapFilesTest, ListingAnUnreadableContainerGivesNothing) {
    fs::remove_all(container);
    // Puts a plain file where the container folder was, so that iterating over it fails.
    writeFile(container, "not a folder");
    std::vector<std::string> names{"x"};
    const std::string out = captured([&] { names = MIDIMap::savedMIDIMapNames(); });
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(out.rfind("Error loading available maps: ", 0), 0U) << out;
}

// Shipped maps are copied once: a file already in the container is kept even if it differs.
TEST_F(MIDIMapFilesTest, BuiltInMapsAreCopiedOnlyWhenTheContainerHasNone) {
    const fs::path shipped = platform::Paths::resources() / "MIDIMaps";
    // Same record as kVolumeMap with other key order and spacing. The copy must equal kVolumeMap,
    // which shows that a shipped map is decoded and saved again in compact form, not copied byte
    // for byte.
    writeFile(shipped / "Shipped.midimap.json",
              R"([ {"displayName": "Volume", "ccs": [7], "identifier": "zindlevolumeControl"} ])");
    writeFile(shipped / "Existing.midimap.json", "[]");
    writeFile(shipped / "Broken.midimap.json", R"([{"identifier":"a","ccs":[300],"displayName":"A"}])");
    writeFile(shipped / "Empty.midimap.json", "");
    // Holds a valid empty array, so only its name can keep it from being copied.
    writeFile(shipped / "readme.txt", "[]");
    const std::string kept = R"([{"identifier":"zindlecutoff","ccs":[74],"displayName":"Cutoff"}])";
    writeFile(container / "Existing.midimap.json", kept);

    const std::string out = captured([] { MIDIMap::copyBuiltInMIDIMaps(); });
    EXPECT_EQ(readFile(container / "Shipped.midimap.json"), kVolumeMap);
    EXPECT_EQ(readFile(documents / "Shipped.midimap.json"), kVolumeMap);
    EXPECT_EQ(readFile(container / "Existing.midimap.json"), kept);
    // A map skipped because the container has it is not written to Documents either.
    EXPECT_FALSE(fs::exists(documents / "Existing.midimap.json"));
    EXPECT_FALSE(fs::exists(container / "Broken.midimap.json"));
    EXPECT_FALSE(fs::exists(container / "Empty.midimap.json"));
    EXPECT_FALSE(fs::exists(container / "readme.txt"));

    EXPECT_NE(out.find("Copying file: Shipped.midimap.json to " + (container / "Shipped.midimap.json").string() + "\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("Copying file: Existing"), std::string::npos) << out;
    // Broken and empty files are each reported with their path, and neither keeps the Shipped map
    // from being copied.
    EXPECT_NE(out.find("Error decoding file at path: " + (shipped / "Broken.midimap.json").string() + "\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("No data found at path: " + (shipped / "Empty.midimap.json").string() + "\n"),
              std::string::npos) << out;

    // A second start copies nothing.
    EXPECT_EQ(captured([] { MIDIMap::copyBuiltInMIDIMaps(); }).find("Copying file: Shipped"), std::string::npos);
}

TEST_F(MIDIMapFilesTest, BuiltInCopyWithoutTheFolderCopiesNothing) {
    const std::string out = captured([] { MIDIMap::copyBuiltInMIDIMaps(); });
    // Some message must be printed when the folder is absent, but its wording is left open.
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find("Copying file"), std::string::npos);
    EXPECT_TRUE(MIDIMap::savedMIDIMapNames().empty());
}

} // namespace midimap_files_test
