#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "tests/support/TempFolders.hpp"

namespace json_store_test {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Call>
std::int64_t jsonStoreErrorCode(Call call) {
    try {
        call();
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
        return error.code();
    }
    return 0;
}

// Every entry below the folder, as paths relative to it.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class JsonStore : public kxtest::FoldersTest {
protected:
    fs::path folder() { return folders().root() / "store"; }
};


TEST_F(JsonStore, SavesWholeFilesAndLeavesNoTemporaryFile) {
    namespace store = platform::JsonStore;
    store::save(folder(), "PresetBanks/deep/a.json", "{\"a\":1}");
    EXPECT_EQ(fileText(folder() / "PresetBanks/deep/a.json"), "{\"a\":1}");
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "PresetBanks/deep/a.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ::chmod((folder() / "PresetBanks/deep/a.json").c_str(), 0600);
    store::save(folder(), "PresetBanks/deep/a.json", "[2]");
    EXPECT_EQ(store::retrieve(folder(), "PresetBanks/deep/a.json"), "[2]");
    ASSERT_EQ(::stat((folder() / "PresetBanks/deep/a.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // a replaced file keeps its mode
    store::save(folder(), "PresetBanks/deep/a.json", "");
    EXPECT_EQ(store::retrieve(folder(), "PresetBanks/deep/a.json"), "");
    EXPECT_EQ(listing(folder()), (std::vector<std::string>{"PresetBanks", "PresetBanks/deep", "PresetBanks/deep/a.json"}));

    EXPECT_TRUE(store::exists(folder(), "PresetBanks/deep"));
    EXPECT_FALSE(store::exists(folder(), "PresetBanks/b.json"));
    EXPECT_EQ(store::url(folder(), "PresetBanks/./deep/a.json"), folder() / "PresetBanks/deep/a.json");
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::url(folder(), "PresetBanks/deep"); }), 260);
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::retrieve(folder(), "PresetBanks/none.json"); }), 260);
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::retrieve(folder(), "PresetBanks/deep"); }), 256);

    store::remove(folder(), "PresetBanks/deep/a.json");
    EXPECT_FALSE(store::exists(folder(), "PresetBanks/deep/a.json"));
    EXPECT_EQ(jsonStoreErrorCode([&] { store::remove(folder(), "PresetBanks/deep/a.json"); }), 4);

    // A refused write (a folder stands where the file goes) leaves neither file nor leftover.
    fs::create_directories(folder() / "x/taken.json/inner");
    EXPECT_NE(jsonStoreErrorCode([&] { store::save(folder(), "x/taken.json", "{}"); }), 0);
    EXPECT_EQ(listing(folder() / "x"), (std::vector<std::string>{"taken.json", "taken.json/inner"}));
    // A file where a folder of the path should be.
    std::ofstream(folder() / "plain") << "x";
    EXPECT_EQ(jsonStoreErrorCode([&] { store::save(folder(), "plain/a.json", "{}"); }), 512);
    // A file name longer than the file system takes.
    EXPECT_EQ(jsonStoreErrorCode([&] { store::save(folder(), std::string(300, 'n') + ".json", "{}"); }), 514);

    EXPECT_TRUE(store::isTemporaryFileName(".jsonstore-Ab12Cd.tmp"));
    for (const char* name : {"a.tmp", ".hidden.json", ".tmp", "bank.zindle.bank.json", ""}) {
        EXPECT_FALSE(store::isTemporaryFileName(name)) << name;
    }
}

// Temporary files of saves whose process ended before the rename: the first save into their
// folder removes them, and nothing else.
TEST_F(JsonStore, FirstSaveIntoAFolderRemovesTheLeftoversOfInterruptedSaves) {
    namespace store = platform::JsonStore;
    const fs::path sub = folder() / "PresetBanks";
    fs::create_directories(sub);
    const auto plant = [](const fs::path& path) { std::ofstream(path) << "{\"half\":"; };
    for (const char* name : {".jsonstore-Ab12Cd.tmp", ".jsonstore-000000.tmp", ".jsonstore-zzzzzz.tmp"}) {
        plant(folder() / name);
    }
    plant(sub / ".jsonstore-Qw3rTy.tmp");
    // Not of the store's own pattern.
    const std::vector<std::string> strangers = {".jsonstore-Ab12C.tmp",   ".jsonstore-Ab12Cde.tmp", ".jsonstore-Ab-2Cd.tmp",
                                                ".jsonstore-Ab12Cd.tmp~", "x.jsonstore-Ab12Cd.tmp", "jsonstore-Ab12Cd.tmp",
                                                ".jsonstore-Ab12Cd.TMP",  ".other-Ab12Cd.tmp",     "a.json"};
    for (const std::string& name : strangers) plant(folder() / name);
    // Named like one, but a folder, and a link to a file outside (neither the link nor what it
    // names may go).
    fs::create_directories(folder() / ".jsonstore-Folder.tmp/inner");
    plant(folders().root() / "outside.json");
    fs::create_symlink(folders().root() / "outside.json", folder() / ".jsonstore-LinkTo.tmp");
    // A save still running in another process holds its temporary file's lock.
    plant(folder() / ".jsonstore-Living.tmp");
    const int living = ::open((folder() / ".jsonstore-Living.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(living, 0);
    ASSERT_EQ(::flock(living, LOCK_EX), 0);

    store::save(folder(), "settings.json", "{}");
    std::vector<std::string> expected = strangers;
    for (const char* name : {".jsonstore-Folder.tmp", ".jsonstore-Folder.tmp/inner", ".jsonstore-LinkTo.tmp",
                             ".jsonstore-Living.tmp", "PresetBanks", "PresetBanks/.jsonstore-Qw3rTy.tmp", "settings.json"}) {
        expected.emplace_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(folder()), expected);
    EXPECT_EQ(fileText(folders().root() / "outside.json"), "{\"half\":");
    ::close(living);

    // The sub-folder is cleaned by the first save into it.
    store::save(folder(), "PresetBanks/a.zindle.bank.json", "{}");
    EXPECT_EQ(listing(sub), std::vector<std::string>{"a.zindle.bank.json"});
}

TEST_F(JsonStore, PathsNeverLeaveTheirFolder) {
    namespace store = platform::JsonStore;
    fs::create_directories(folder());
    std::ofstream(folders().root() / "outside.json") << "keep";
    const std::string refused[] = {"../outside.json", "/abs/x.json", "a/../../outside.json", "", ".", "a/..",
                                   "..", std::string("a\0b", 3), "./", "a/../"};
    for (const std::string& path : refused) {
        EXPECT_EQ(jsonStoreErrorCode([&] { store::save(folder(), path, "{}"); }), 514) << path;
        EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::retrieve(folder(), path); }), 514) << path;
        EXPECT_EQ(jsonStoreErrorCode([&] { store::remove(folder(), path); }), 514) << path;
        EXPECT_FALSE(store::exists(folder(), path)) << path;
    }
    EXPECT_EQ(jsonStoreErrorCode([&] { store::removeFile(folder() / "../outside.json", folder()); }), 514);
    EXPECT_EQ(jsonStoreErrorCode([&] { store::removeFile(folders().root() / "outside.json", folder()); }), 514);
    EXPECT_EQ(jsonStoreErrorCode([&] { store::removeFile(folder(), folder()); }), 514);
    EXPECT_EQ(fileText(folders().root() / "outside.json"), "keep");
    EXPECT_TRUE(listing(folder()).empty());

    // A relative path holds no ".." at all; an absolute one is taken once it is normal.
    EXPECT_EQ(jsonStoreErrorCode([&] { store::save(folder(), "a/../b.json", "1"); }), 514);
    store::save(folder(), "b.json", "1");
    EXPECT_EQ(fileText(folder() / "b.json"), "1");
    store::removeFile(folder() / "sub/../b.json", folder());
    EXPECT_FALSE(fs::exists(folder() / "b.json"));
}

TEST_F(JsonStore, OutsideFilesAboveTheLimitAreRefusedUnread) {
    namespace store = platform::JsonStore;
    const fs::path big = folders().root() / "big.zindle.bank.json";
    {
        std::ofstream out(big);
        out << "{}";
    }
    EXPECT_EQ(store::readOutsideFile(big), "{}");
    // Sparse files: the size is known without writing 32 MiB.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(store::kOutsideFileLimit) + 1), 0);
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::readOutsideFile(big); }), 263);
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(store::kOutsideFileLimit)), 0);
    EXPECT_EQ(store::readOutsideFile(big).size(), store::kOutsideFileLimit);
    EXPECT_EQ(store::kOutsideFileLimit, 32u * 1024 * 1024);

    // A caller's own limit holds too.
    fs::create_directories(folder());
    std::ofstream(folder() / "f.json") << "12345";
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::retrieve(folder(), "f.json", 4); }), 263);
    EXPECT_EQ(store::retrieve(folder(), "f.json", 5), "12345");
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::readOutsideFile(folders().root() / "missing.json"); }), 260);
}

TEST_F(JsonStore, APipeNamedLikeAFileNeverBlocksTheReader) {
    namespace store = platform::JsonStore;
    fs::create_directories(folder());
    const fs::path pipe = folder() / "pipe.zindle.bank.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // No writer: an empty text, which no reader takes as a record.
    EXPECT_EQ(store::readOutsideFile(pipe), "");
    EXPECT_EQ(store::retrieve(folder(), "pipe.zindle.bank.json"), "");
    // A writer that has sent nothing yet: refused as unreadable, not waited for.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(jsonStoreErrorCode([&] { (void)store::readOutsideFile(pipe); }), 256);
    ::close(writer);
}

} // namespace json_store_test
