/*
 * Saves banks and presets as JSON files, reads them back and looks at the folders around them. A
 * bank goes through DiskManager::save into PresetBanks in the shared container, then into the same
 * folder in Documents, and loadBanks reads the container. Exports take a separate path, into a
 * temp folder below the caches. The helpers read, write and list files without DiskManager, so its
 * results are checked from outside. Names are escaped into file names, failures are reported as
 * console lines, and the last test kills a forked writer to see that a file is replaced as a
 * whole.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Presets/DiskManager.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/support/TempFolders.hpp"

namespace disk_manager_test {

namespace fs = std::filesystem;

// A file that cannot be opened gives empty text, which PresetBank::decode then refuses, so a
// missing file shows up as a decoding error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent folders come first because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed before the next statement reads the file.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry below the folder, relative to it, sorted.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    // The directory iterator throws on a missing folder; here that case counts as an empty one.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are listed as well as files, so a sub-folder made by accident changes the count.
        // The path is shortened as text only, without following links.
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    // The iterator gives its entries in no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The test's own reading of a %XX-escaped stem.
std::string percentDecoded(const std::string& stem) {
    std::string name;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        // Two more characters must follow the percent sign, so a stem ending in "%2" is copied as
        // it is. For "a%2Fb" the sign is at 1, the digits give '/', and the index moves to 3 and
        // then by the loop to 4, the 'b': "a/b".
        if (stem[i] == '%' && i + 2 < stem.size() && std::isxdigit(static_cast<unsigned char>(stem[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(stem[i + 2]))) {
            name.push_back(static_cast<char>(std::stoi(stem.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            name.push_back(stem[i]);
        }
    }
    return name;
}

// Each preset carries 167 values that start at the base and rise by 0.001, so from 0.25 they run
// to about 0.416. Banks with different bases or preset counts therefore cannot be taken for one
// another. Without a given uuid, two banks of one name still differ.
PresetBank makeBank(const std::string& name, int presets, float base) {
    std::vector<InstrumentPreset> list;
    for (int p = 0; p < presets; ++p) {
        InstrumentPreset preset("Preset " + std::to_string(p));
        preset.position = p;
        for (int k = 0; k < 167; ++k) {
            preset.parameterValues.emplace_back("zindleparameter" + std::to_string(k), base + 0.001f * static_cast<float>(k));
        }
        list.push_back(std::move(preset));
    }
    return PresetBank(std::nullopt, name, std::move(list), 1, true);
}

// Asks the platform for the two roots at each call and keeps no copy of them, so the tests look at
// the folders that are in force at that moment.
class DiskManagerFiles : public kxtest::FoldersTest {
protected:
    fs::path container() { return platform::Paths::appGroupContainer(); }
    fs::path documents() { return platform::Paths::documents(); }
    fs::path bankFile(const fs::path& root, const std::string& file) { return root / "PresetBanks" / file; }
};


TEST_F(DiskManagerFiles, SavesBothCopiesAndLoadsEveryBankFile) {
    EXPECT_FALSE(DiskManager::loadBanks().has_value()); // no folder yet

    PresetBank bank = makeBank("Keys", 2, 0.1f);
    ASSERT_TRUE(DiskManager::save(bank));
    const fs::path shared = bankFile(container(), "Keys.zindle.bank.json");
    const fs::path copy = bankFile(documents(), "Keys.zindle.bank.json");
    EXPECT_EQ(PresetBank::decode(readFile(shared)), bank);
    // The two copies are equal byte for byte, not just as decoded records.
    EXPECT_EQ(readFile(copy), readFile(shared));

    // The second write is shorter than the first. Bytes of the old text left at the end would make
    // the decoding below fail.
    bank.presets().pop_back();
    ASSERT_TRUE(DiskManager::save(bank));
    EXPECT_EQ(PresetBank::decode(readFile(shared)).presets().size(), 1u);
    EXPECT_EQ(PresetBank::decode(readFile(copy)).presets().size(), 1u);

    // Two banks of one name share the file: the later write wins.
    const PresetBank other = makeBank("Keys", 0, 0.0f);
    ASSERT_TRUE(DiskManager::save(other));
    EXPECT_EQ(PresetBank::decode(readFile(shared)).uuid(), other.uuid());

    // One valid bank, one without "canDelete", a text file and a leftover temporary file of a
    // write that never finished: one bank.
    std::string noCanDelete = bank.encode();
    // The 17 characters include the leading comma, so the text stays valid JSON and lacks nothing
    // but the key.
    noCanDelete.replace(noCanDelete.find(",\"canDelete\":true"), 17, "");
    writeFile(bankFile(container(), "Old.zindle.bank.json"), noCanDelete);
    writeFile(bankFile(container(), "notes.txt"), "hello");
    // The content is a complete bank that would decode, so only its file name can keep it out of
    // the result.
    writeFile(bankFile(container(), ".jsonstore-Ab12Cd.tmp"), bank.encode());
    auto loaded = DiskManager::loadBanks();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front(), other);

    // A bank in a sub-folder loads like the others.
    const PresetBank nested = makeBank("Nested", 1, 0.5f);
    writeFile(bankFile(container(), "more/deeper/Nested.zindle.bank.json"), nested.encode());
    loaded = DiskManager::loadBanks();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ(loaded->front(), other); // "Keys.zindle.bank.json" before "more/deeper/…"
    EXPECT_EQ(loaded->back(), nested);

    // Only files that fail to decode: nothing, not an empty list.
    fs::remove(shared);
    // The Documents copy of "Keys" is still there, so the empty result also shows that loading
    // does not fall back to it.
    fs::remove_all(bankFile(container(), "more"));
    EXPECT_FALSE(DiskManager::loadBanks().has_value());
}

TEST_F(DiskManagerFiles, RefusedWriteIsReportedAndLeavesNoCopy) {
    const PresetBank bank = makeBank("Blocked", 1, 0.2f);
    // A folder with something in it takes the bank's file name, so a file can neither be opened
    // for writing there nor renamed over it.
    fs::create_directories(bankFile(container(), "Blocked.zindle.bank.json") / "inside");
    kxtest::ConsoleLines console;
    EXPECT_FALSE(DiskManager::save(bank));
    const std::string printed = console.text();
    // A search from the end limited to position 0 is a test for the beginning. The system's own
    // words after the prefix are left open.
    EXPECT_EQ(printed.rfind("deboog: error saving preset Blocked: ", 0), 0u) << printed;
    ASSERT_EQ(console.entries().size(), 1u) << printed;
    EXPECT_EQ(console.entries()[0].type, platform::LogType::Error);
    // The Documents copy is written only after the shared one has succeeded; otherwise the two
    // could disagree after a failure.
    EXPECT_FALSE(fs::exists(documents() / "PresetBanks"));

    // A name too long for a file fails the same way, and nothing is written.
    const std::string longName(250, 'n');
    console.clear();
    // The 250 characters and the 17 of the extension make 267, more than the 255 bytes common file
    // systems allow for one name.
    EXPECT_FALSE(DiskManager::save(makeBank(longName, 0, 0.0f)));
    EXPECT_EQ(console.text().rfind("deboog: error saving preset " + longName + ": ", 0), 0u);
    EXPECT_EQ(tree(container() / "PresetBanks"),
              (std::vector<std::string>{"Blocked.zindle.bank.json", "Blocked.zindle.bank.json/inside"}));
    EXPECT_FALSE(fs::exists(documents() / "PresetBanks"));
    // The path is relative to the container and is already refused here when the name cannot
    // become a file name, before any write is tried.
    EXPECT_FALSE(DiskManager::bankFilePath(longName).has_value());
    EXPECT_EQ(DiskManager::bankFilePath("Keys"), "PresetBanks/Keys.zindle.bank.json");
}

TEST_F(DiskManagerFiles, HostileNamesStayInTheirFolder) {
    kxtest::ConsoleLines console;
    // "%2F" and "a%2Fb" look like the escaped forms of other names, so the percent sign must
    // itself be escaped or "a%2Fb" would share a file with "a/b". The explicit length 5 keeps the
    // zero byte and the 'x' behind it in the name.
    const std::vector<std::string> names = {"../../x", "a/b",  "/abs/x",    "..",          "\\", std::string("nul\0x", 5),
                                            "tab\tname", ".hidden", "%2F",   "a%2Fb",  "Plain name", "caf\xC3\xA9", ""};
    writeFile(container() / "x.zindle.bank.json", "outside"); // where "../../x" would land unescaped
    std::set<std::string> files;
    for (const std::string& name : names) {
        ASSERT_TRUE(DiskManager::save(PresetBank(std::nullopt, name, {}, 0, true))) << name;
    }
    for (const fs::path& root : {container(), documents()}) {
        const auto entries = tree(root / "PresetBanks");
        ASSERT_EQ(entries.size(), names.size()); // no two names share a file, no sub-folders
        std::set<std::string> decoded;
        for (const std::string& file : entries) {
            const std::string extension = ".zindle.bank.json";
            // A file name may be the bare extension: the empty name has an empty stem. The check
            // also keeps the subtraction in the next line from wrapping below zero.
            ASSERT_GT(file.size(), extension.size() - 1);
            ASSERT_EQ(file.substr(file.size() - extension.size()), extension) << file;
            decoded.insert(percentDecoded(file.substr(0, file.size() - extension.size())));
            // The JSON keeps the name as typed.
            EXPECT_EQ(percentDecoded(file.substr(0, file.size() - extension.size())),
                      PresetBank::decode(readFile(root / "PresetBanks" / file)).name());
        }
        EXPECT_EQ(decoded, std::set<std::string>(names.begin(), names.end()));
    }
    std::vector<std::string> expected = {"PresetBanks", "x.zindle.bank.json"};
    for (const std::string& file : tree(container() / "PresetBanks")) expected.push_back("PresetBanks/" + file);
    std::sort(expected.begin(), expected.end());
    // The whole container is compared, so a file written beside PresetBanks would show up here.
    EXPECT_EQ(tree(container()), expected);
    EXPECT_EQ(readFile(container() / "x.zindle.bank.json"), "outside");
    EXPECT_EQ(bankFile(container(), "a%2Fb.zindle.bank.json"), bankFile(container(), *DiskManager::fileName("a/b", ".zindle.bank.json")));

    const auto loaded = DiskManager::loadBanks();
    ASSERT_TRUE(loaded.has_value());
    std::set<std::string> loadedNames;
    for (const PresetBank& bank : *loaded) loadedNames.insert(bank.name());
    // Files load in the order of their escaped names, so the names are compared as sets.
    EXPECT_EQ(loadedNames, std::set<std::string>(names.begin(), names.end()));

    // Removing: only inside the container.
    EXPECT_TRUE(DiskManager::removeFile(*DiskManager::bankFilePath("a/b")));
    EXPECT_FALSE(fs::exists(bankFile(container(), "a%2Fb.zindle.bank.json")));
    writeFile(folders().root() / "victim.json", "keep");
    // A relative path that climbs out, an absolute one and the bare parent folder are each refused
    // with false and a line that names the path as it was given.
    for (const std::string& path : {std::string("../../victim.json"), std::string("/etc/hostname"), std::string("..")}) {
        console.clear();
        EXPECT_FALSE(DiskManager::removeFile(path)) << path;
        EXPECT_EQ(console.text().rfind("deboog: error removing all presets at " + path + " : ", 0), 0u);
    }
    EXPECT_EQ(readFile(folders().root() / "victim.json"), "keep");
    console.clear();
    // A path inside the container with no file behind it also gives false and a console line.
    EXPECT_FALSE(DiskManager::removeFile("PresetBanks/none.zindle.bank.json"));
    EXPECT_NE(console.text().find("none.zindle.bank.json : "), std::string::npos);
}

TEST_F(DiskManagerFiles, ExportsGoToTheCachesTempFolderAndAreRemovedThere) {
    const DiskManager manager;
    InstrumentPreset preset("Lead/2");
    preset.parameterValues = {{"zindlecutoff", 0.1f}};
    const auto presetURL = manager.saveTemporaryPreset(preset);
    ASSERT_TRUE(presetURL.has_value());
    EXPECT_EQ(*presetURL, platform::Paths::caches() / "temp" / "Lead%2F2.zindle.preset.json");
    EXPECT_EQ(InstrumentPreset::decode(readFile(*presetURL)), preset);
    const PresetBank bank = makeBank("..", 1, 0.3f);
    const auto bankURL = manager.saveTemporaryBank(bank);
    ASSERT_TRUE(bankURL.has_value());
    // Only the first dot is escaped: ".." becomes "%2E.", and the extension with its own dot
    // follows.
    EXPECT_EQ(bankURL->filename(), "%2E..zindle.bank.json");
    EXPECT_EQ(bankURL->parent_path(), platform::Paths::caches() / "temp");
    EXPECT_EQ(PresetBank::decode(readFile(*bankURL)), bank);

    DiskManager::removeTemporaryFile(*presetURL);
    EXPECT_FALSE(fs::exists(*presetURL));
    kxtest::ConsoleLines console;
    // The file is already gone, so the second removal has nothing to delete and says so on the
    // console.
    DiskManager::removeTemporaryFile(*presetURL);
    EXPECT_EQ(console.text().rfind("deboog: error removing all presets at " + presetURL->string() + " : ", 0), 0u);

    // A path outside the export folder is not removed.
    ASSERT_TRUE(DiskManager::save(bank));
    const fs::path saved = bankFile(container(), "%2E..zindle.bank.json");
    console.clear();
    DiskManager::removeTemporaryFile(saved);
    // This path begins with the export folder but leaves it through the two parent steps, so
    // comparing the beginning of the text would not be enough.
    DiskManager::removeTemporaryFile(platform::Paths::caches() / "temp" / ".." / ".." / "victim");
    EXPECT_NE(console.text().find("error removing all presets at "), std::string::npos);
    EXPECT_TRUE(fs::exists(saved));

    // A write that fails is reported, even when an older export of that name is there.
    fs::create_directories(platform::Paths::caches() / "temp" / "Stale.zindle.preset.json" / "x");
    console.clear();
    // Something of that name exists after the failed write, so looking for the path afterwards
    // would wrongly report success. The result has to come from the write itself.
    EXPECT_FALSE(manager.saveTemporaryPreset(InstrumentPreset("Stale")).has_value());
    EXPECT_EQ(console.text(),
              "deboog: Save temporary preset failed - no file found at temp/Stale.zindle.preset.json\n");
}

// A child process rewrites one bank over and over, alternating two versions, and is killed at
// random moments: the file always decodes as one whole version, and leftovers never load.
TEST_F(DiskManagerFiles, KilledWriterLeavesTheOldOrTheNewBank) {
    const PresetBank first = makeBank("Survivor", 6, 0.25f);
    // Same uuid and name, so the same file, but ten presets instead of six and other values. A
    // mixture of the two would match neither version.
    PresetBank second(first.uuid(), "Survivor", makeBank("Survivor", 10, 0.75f).presets(), 2, true);
    // The file must exist before the first round, because a child may be killed before it has
    // finished a single write.
    ASSERT_TRUE(DiskManager::save(first));
    const fs::path shared = bankFile(container(), "Survivor.zindle.bank.json");

    std::mt19937 random(20261215);
    int sawFirst = 0;
    int sawSecond = 0;
    for (int round = 0; round < 12; ++round) {
        // The child tells each finished write through a pipe, so the parent waits without
        // spinning, and sees the end of the pipe should the child die on its own.
        int written[2];
        ASSERT_EQ(::pipe2(written, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this block: it writes until it is killed, or ends through _exit,
        // which skips the test framework's cleanup in the copied process.
        if (child == 0) {
            ::close(written[0]);
            for (int i = 0;; ++i) {
                DiskManager::save(i % 2 == 0 ? second : first);
                const char done = 1;
                if (::write(written[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(written[1]);
        // With 0 the kill can fall into the child's first write, with 1 it comes after one
        // finished write.
        const int target = std::uniform_int_distribution<int>(0, 1)(random);
        for (int seen = 0; seen < target;) {
            char done = 0;
            const ssize_t got = ::read(written[0], &done, 1);
            if (got < 0 && errno == EINTR) continue;
            // A read of 0 means that the child has ended. It can be seen only because the parent
            // has closed its own writing end above.
            ASSERT_EQ(got, 1) << "the writer stopped";
            ++seen;
        }
        // Then a random moment inside the next write.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random));
        // Spins for at most 2 ms; a sleep could overrun so short a time and blur the chosen
        // moment.
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting until the child is gone makes sure that nobody is still writing when the files
        // are read below.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(written[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        for (const fs::path& file : {shared, bankFile(documents(), "Survivor.zindle.bank.json")}) {
            const PresetBank read = PresetBank::decode(readFile(file)); // throws on a torn file
            EXPECT_TRUE(read == first || read == second) << file;
            // The two copies are written one after the other, so after a kill they may hold
            // different versions; only the shared one is counted.
            if (file == shared) (read == first ? sawFirst : sawSecond) += 1;
        }
    }
    EXPECT_GT(sawFirst + sawSecond, 0);
    const auto loaded = DiskManager::loadBanks();
    ASSERT_TRUE(loaded.has_value());
    // Temporary files left by the killed writers must not count as banks.
    EXPECT_EQ(loaded->size(), 1u);
}

} // namespace disk_manager_test
