// The app's folders from the environment, the name join and UUIDs, each checked against the
// environment the fixture sets up.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace paths_test {

namespace fs = std::filesystem;
using platform::Paths::joinName;

// The mask drops the file type but keeps the setuid, setgid and sticky bits with the permissions,
// so a stray special bit also fails a comparison with 0700.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PathsTest : public kxtest::FoldersTest {};

// The executable run as the child of TemporaryFolderGoesAtANormalExit
// (KX_PATHS_EXIT_CHILD=<mode>:<outside folder>): before any test, it makes its temporary folder
// with a file and a link to the outside folder in it, prints the folder and exits normally. In
// mode "fork" a forked child of its own exits normally first, and it prints whether the folder
// outlived that exit.
[[maybe_unused]] const bool pathsExitChildRan = [] {
    const char* request = std::getenv("KX_PATHS_EXIT_CHILD");
    // This runs while the program's globals are initialised, before main. In an ordinary test run
    // the variable is unset and nothing else happens here.
    if (request == nullptr) return false;
    const std::string text = request;
    // Split at the first colon, so the folder may contain colons itself: "fork:/a/b" gives mode
    // "fork" and folder "/a/b".
    const std::size_t colon = text.find(':');
    const fs::path folder = platform::Paths::temporary();
    std::ofstream(folder / "take.wav") << "data";
    fs::create_directory_symlink(text.substr(colon + 1), folder / "outside");
    std::printf("folder %s\n", folder.c_str());
    // Output still buffered at the fork would be copied into the child and printed a second time
    // when the child exits.
    std::fflush(stdout);
    if (text.substr(0, colon) == "fork") {
        const pid_t child = ::fork();
        // std::exit, unlike _exit, runs the exit handlers the child inherited, which is the very
        // case under test.
        if (child == 0) std::exit(0);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Looked up only after waitpid, so the child's exit work is over and the answer does not
        // depend on timing.
        std::printf("after the forked child's exit: %s\n", fs::exists(folder / "take.wav") ? "kept" : "removed");
    }
    // Ends the process before main is reached, still with the normal exit work that removes the
    // folder.
    std::exit(0);
}();

TEST_F(PathsTest, FoldersFollowTheEnvironmentAndAreMadeWithTheirModes) {
    const fs::path root = folders().root();
    struct Case {
        fs::path (*folder)();
        fs::path expected;
        unsigned mode;
    };
    const Case cases[] = {
        {platform::Paths::documents, root / "home/Documents/Kestrix", 0755},
        {platform::Paths::appGroupContainer, root / "data/kestrix", 0700},
        {platform::Paths::userDefaultsFolder, root / "config/kestrix", 0700},
        {platform::Paths::caches, root / "cache/kestrix", 0700},
    };
    for (const Case& c : cases) {
        // The folder must be absent first, or the checks below would not show that the call made
        // it.
        ASSERT_FALSE(fs::exists(c.expected)) << c.expected;
        EXPECT_EQ(c.folder(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
        EXPECT_EQ(modeOf(c.expected), c.mode) << c.expected;
    }
    EXPECT_EQ(platform::Paths::userDefaultsFile(), root / "config/kestrix/defaults.json");
    // Only ".json" is added to a suite name; a dot inside the name stays.
    EXPECT_EQ(platform::Paths::userDefaultsFile("group.presets"), root / "config/kestrix/group.presets.json");
    EXPECT_EQ(platform::Paths::resources(), root / "resources");
}

TEST_F(PathsTest, HostileSuiteNamesAreRefused) {
    // Each of these names would lead out of the settings folder or into a folder below it.
    for (const char* suite : {"../escape", "a/b", ".."}) {
        EXPECT_THROW(platform::Paths::userDefaultsFile(suite), platform::Error) << suite;
    }
}

TEST_F(PathsTest, DocumentsComeFromUserDirsWhenTheyNameThem) {
    const fs::path root = folders().root();
    // The comment and the desktop entry must be passed over, and $HOME replaced by the fixture's
    // home folder.
    std::ofstream(root / "config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                   << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(platform::Paths::documents(), root / "home/Papers/Kestrix");
    // Cached until forgotten.
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (root / "elsewhere").string() << "\"\n";
    EXPECT_EQ(platform::Paths::documents(), root / "home/Papers/Kestrix");
    platform::Paths::forget();
    // A path written out in full works as well as one that starts with $HOME, and the app's own
    // folder name is added to both.
    EXPECT_EQ(platform::Paths::documents(), root / "elsewhere/Kestrix");
    EXPECT_EQ(modeOf(root / "elsewhere/Kestrix"), 0755u);
}

TEST_F(PathsTest, TemporaryIsAPrivateFolderInsideTmpdirNeverTmpdirItself) {
    const fs::path tmp = folders().root() / "tmp";
    const fs::path folder = platform::Paths::temporary();
    EXPECT_EQ(folder.parent_path(), tmp);
    EXPECT_NE(folder, tmp);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    // Later calls give the same folder, not a new one each time.
    EXPECT_EQ(platform::Paths::temporary(), folder);
}

TEST_F(PathsTest, AMissingTmpdirIsMadeAndHoldsTheTemporaryFolder) {
    // Two levels are missing here, so making only the last one would not be enough.
    const fs::path missing = folders().root() / "tmp/missing/deeper";
    ::setenv("TMPDIR", missing.c_str(), 1);
    platform::Paths::forget();
    const fs::path folder = platform::Paths::temporary();
    EXPECT_EQ(folder.parent_path(), missing);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
}

// A TMPDIR that cannot hold a folder is an error, never a guessable name someone else could
// make first; once TMPDIR is usable again the next call makes the folder.
TEST_F(PathsTest, ATmpdirThatCannotHoldTheFolderIsAnError) {
    const fs::path notAFolder = folders().root() / "tmp/plain-file";
    std::ofstream(notAFolder) << "not a folder";
    ::setenv("TMPDIR", notAFolder.c_str(), 1);
    platform::Paths::forget();
    try {
        const fs::path folder = platform::Paths::temporary();
        ADD_FAILURE() << "no error, returned " << folder;
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
        EXPECT_EQ(error.code(), ENOTDIR);
        // The message has to name the path, so that a user can tell which setting is wrong.
        EXPECT_NE(error.localizedDescription().find(notAFolder.string()), std::string::npos) << error.description();
    }
    // The failed call must not have replaced the file with a folder.
    EXPECT_TRUE(fs::is_regular_file(notAFolder));

    const fs::path tmp = folders().root() / "tmp";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // There is no forget() before this call: a failure is not cached, so TMPDIR is read again.
    const fs::path folder = platform::Paths::temporary();
    EXPECT_EQ(folder.parent_path(), tmp);
    EXPECT_TRUE(fs::is_directory(folder));
}

// A removed temporary folder stays missing; a link or another user's folder put at its name is
// refused rather than written into.
TEST_F(PathsTest, WhatStandsAtARemovedTemporaryFolderMustBeOurOwn) {
    const fs::path folder = platform::Paths::temporary();
    const fs::path elsewhere = folders().root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(folder);
    // The cached path is still returned, but nothing is made again at that name.
    EXPECT_EQ(platform::Paths::temporary(), folder);
    EXPECT_FALSE(fs::exists(folder));

    // Calls temporary() with something foreign at the cached path and expects EPERM. A call that
    // returns normally is reported as a failure under the given label.
    auto expectRefused = [&](const char* what) {
        try {
            (void)platform::Paths::temporary();
            ADD_FAILURE() << what << ": no error";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain") << what;
            EXPECT_EQ(error.code(), EPERM) << what;
        }
    };
    // The link leads to a real folder of our own, so a check that followed it would find nothing
    // wrong; the link itself has to be examined.
    fs::create_directory_symlink(elsewhere, folder);
    expectRefused("link");
    fs::remove(folder);
    // Giving a folder to another user needs root, so this case runs only then.
    if (::geteuid() == 0) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        expectRefused("another user's folder");
        fs::remove(folder);
    }
    // A plain folder of our own at the same name is accepted, so the earlier refusals leave no
    // lasting mark.
    fs::create_directory(folder);
    EXPECT_EQ(platform::Paths::temporary(), folder);
}

// The process that made the folder removes it, contents and all, when it exits normally: a link
// inside goes without what it points to, and a forked child's exit leaves the folder alone.
TEST_F(PathsTest, TemporaryFolderGoesAtANormalExit) {
    const fs::path tmp = folders().root() / "tmp";
    const fs::path outside = folders().root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept.txt") << "kept";
    // On Linux this link names the running program. Started again with the variable set, it takes
    // the child's path above and runs no tests.
    const std::string executable = fs::read_symlink("/proc/self/exe").string();
    for (const std::string mode : {"exit", "fork"}) {
        SCOPED_TRACE(mode);
        const auto result =
            kxtest::runProgram({executable}, 60, {"KX_PATHS_EXIT_CHILD=" + mode + ":" + outside.string()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::smatch made;
        ASSERT_TRUE(std::regex_search(result.output, made, std::regex("folder (\\S+)\n"))) << result.output;
        const fs::path folder = made[1].str();
        EXPECT_EQ(folder.parent_path(), tmp);
        // symlink_status does not follow links, so even a dangling link left at this name would
        // count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
        // This process has not asked for its own temporary folder in this test, so anything found
        // here was left by the child.
        EXPECT_TRUE(fs::is_empty(tmp));
        // Shows that the link was removed as a link, without emptying the folder behind it.
        EXPECT_TRUE(fs::exists(outside / "kept.txt"));
        if (mode == "fork") {
            EXPECT_NE(result.output.find("after the forked child's exit: kept"), std::string::npos) << result.output;
        }
    }
}

TEST_F(PathsTest, RelativeOrMissingXdgVariablesFallBackToHome) {
    const fs::path root = folders().root();
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::unsetenv("XDG_CACHE_HOME");
    platform::Paths::forget();
    // The relative value and the missing one both end at the default folder under HOME.
    EXPECT_EQ(platform::Paths::appGroupContainer(), root / "home/.local/share/kestrix");
    EXPECT_EQ(platform::Paths::caches(), root / "home/.cache/kestrix");
}

TEST(PathsJoinTest, NamesStayInTheirFolder) {
    const fs::path folder = "/data/folder";
    EXPECT_EQ(joinName(folder, "take.caf"), folder / "take.caf");
    // Only the exact names "." and ".." are special; two dots inside a longer name are ordinary
    // characters.
    EXPECT_EQ(joinName(folder, "..take"), folder / "..take");
    EXPECT_EQ(joinName(folder, "take..caf"), folder / "take..caf");
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal. Without it "take\0.caf" would end at the
    // null character and arrive as the acceptable name "take".
    for (const std::string& name : {""s, "."s, ".."s, "../take.caf"s, "a/b"s, "/etc/passwd"s, "sub/../../x"s,
                                    "take\0.caf"s, "take.caf/"s}) {
        EXPECT_EQ(joinName(folder, name), std::nullopt) << name;
    }
}

TEST(PathsJoinTest, ExtensionsAreLowerCasedWithoutTheirDot) {
    // Only the last dot of the last path part counts: the dot in "/a.b/" is ignored and
    // "take.tar.Caf" gives "caf". A leading dot marks a hidden file, not an extension, and a dot
    // at the end leaves nothing after it.
    const std::pair<const char*, const char*> cases[] = {
        {"take.WAV", "wav"}, {"/a.b/take.AiFf", "aiff"}, {"take.tar.Caf", "caf"},
        {"take", ""},        {".hidden", ""},            {"take.", ""}};
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(platform::Paths::lowerCasedExtension(name), extension) << name;
    }
}

TEST(PathsFixtureTest, TheFixtureRestoresTheEnvironmentAndRemovesItsFolder) {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the environment
    // changes. The marker text lets an unset variable be compared like a set one.
    const std::string saved = before != nullptr ? before : "<unset>";
    fs::path root;
    {
        kxtest::ScopedFolders scoped;
        root = scoped.root();
        EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), (root / "config").string());
        // The call also makes a folder inside the root, so the removal checked at the end has
        // contents to deal with.
        EXPECT_EQ(platform::Paths::caches().parent_path(), root / "cache");
    }
    const char* after = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(after != nullptr ? std::string(after) : "<unset>", saved);
    EXPECT_FALSE(fs::exists(root));
}

TEST(UuidTest, VersionFourUpperCaseAndFresh) {
    // The third group starts with the version digit 4, and the fourth with 8, 9, A or B, whose top
    // two bits are the variant 10. Lower-case letters do not match.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = platform::makeUUID();
        ASSERT_TRUE(std::regex_match(uuid, shape)) << uuid;
        seen.insert(uuid);
    }
    // A repeated UUID would be stored once and leave the set short of 1000.
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace paths_test
