// Staged files: the writer's process id in the name, and the removal of files left by writers
// that are gone while those of live writers (and every other name) stay.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "Platform/Foundation/StagedFile.hpp"
#include "tests/support/TempFolders.hpp"

namespace staged_file_test {

namespace fs = std::filesystem;

std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class StagedFileTest : public kxtest::FoldersTest {
protected:
    fs::path folder() { return folders().root() / "tmp"; }
};

TEST_F(StagedFileTest, TheNameCarriesTheWritersProcessId) {
    platform::StagedFile staged(folder() / "take.wav", ".stage-", ".tmp");
    const std::regex pattern("\\.stage-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}\\.tmp");
    EXPECT_TRUE(std::regex_match(staged.path().filename().string(), pattern)) << staged.path();
    EXPECT_TRUE(fs::exists(staged.path()));
}

// A writer that died before committing leaves its file; it is removed, while the file of this
// live process, one of a process that runs under another user (pid 1), files of other prefixes
// and names that only look alike are kept.
TEST_F(StagedFileTest, OnlyFilesOfWritersThatAreGoneAreRemoved) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies without its destructor running, as a crash would.
        new platform::StagedFile(folder() / "take.wav", ".stage-", ".tmp");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::set<std::string> afterCrash = folderNames(folder());
    ASSERT_EQ(afterCrash.size(), 1u);
    const std::string abandoned = *afterCrash.begin();
    ASSERT_EQ(abandoned.rfind(".stage-" + std::to_string(child) + "-", 0), 0u) << abandoned;

    const auto live = std::make_unique<platform::StagedFile>(folder() / "take.wav", ".stage-", ".tmp");
    const std::set<std::string> kept{
        ".stage-1-ABCdef.tmp", // pid 1 always runs (under another user, unless we are root)
        ".other-" + std::to_string(child) + "-ABCdef.tmp", // another prefix
        ".stage-" + std::to_string(child) + "-ABCdef.wav", // another suffix
        ".stage-" + std::to_string(child) + "-ABCde.tmp",  // five random characters
        ".stage-" + std::to_string(child) + "-AB.def.tmp", // a character mkstemp never uses
        ".stage-x" + std::to_string(child) + "-ABCdef.tmp",
        ".stage--ABCdef.tmp",
        ".stage-0-ABCdef.tmp",
        ".stage-99999999999999999999999-ABCdef.tmp", // a pid past the range
        "take.wav",
    };
    for (const std::string& name : kept) std::ofstream(folder() / name) << "x";

    EXPECT_EQ(platform::StagedFile::removeAbandoned(folder(), ".stage-", ".tmp"), 1u);
    std::set<std::string> expected = kept;
    expected.insert(live->path().filename().string());
    EXPECT_EQ(folderNames(folder()), expected);

    // The live writer still commits.
    live->commit();
    EXPECT_FALSE(fs::exists(live->path()));
    EXPECT_TRUE(fs::exists(folder() / "take.wav"));

    EXPECT_EQ(platform::StagedFile::removeAbandoned(folder() / "missing", ".stage-", ".tmp"), 0u);
}

} // namespace staged_file_test
