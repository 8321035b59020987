// The desktop entry installer: the entry starts the given executable with the link as its
// argument and declares the app's link scheme; a path it cannot quote is refused, nothing written.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TestPaths.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own and points the installer's home, data and config
// folders into it, so nothing is written to the user's real ones. The folder is removed
// afterwards.
class DesktopEntryInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kx-desktop-XXXXXX";
        // mkdtemp replaces the X characters in place, so the name must be a writable array, and
        // the base path can be taken from it only after the call.
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path fakeExecutable(const std::string& folderName) {
        const fs::path folder = base / folderName;
        fs::create_directories(folder);
        const fs::path program = folder / "kestrix";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before the permissions change.
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    std::optional<int> install(const fs::path& program) {
        kxtest::ChildProcess script({"bash", (kxtest::sourceDir() / "scripts/install-desktop.sh").string(), program.string()},
                                    {"XDG_DATA_HOME=" + (base / "data").string(), "XDG_CONFIG_HOME=" + (base / "config").string(),
                                     "HOME=" + (base / "home").string(), "PATH=/usr/bin:/bin"});
        return script.waitFor(30.0);
    }

    fs::path entry() const { return base / "data/applications/kestrix.desktop"; }

    fs::path base;
};

TEST_F(DesktopEntryInstallTest, TheEntryStartsTheExecutableWithTheLinkAndDeclaresTheScheme) {
    const fs::path program = fakeExecutable("a folder with spaces");
    ASSERT_EQ(install(program), 0);
    std::ifstream file(entry());
    std::stringstream text;
    text << file.rdbuf();
    const std::string lines = text.str();
    // The newlines in the searched text make it match a whole line. The quotes keep a path with
    // spaces as one argument, and %u stands outside them, where the launcher puts the link.
    EXPECT_NE(lines.find("\nExec=\"" + program.string() + "\" %u\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nMimeType=x-scheme-handler/myappzindle;\n"), std::string::npos) << lines;
    EXPECT_TRUE(lines.starts_with("[Desktop Entry]\n"));
    EXPECT_EQ(lines.find('@'), std::string::npos) << "a placeholder left: " << lines;
}

TEST_F(DesktopEntryInstallTest, APathThatCannotBeQuotedOrNoExecutableIsRefused) {
    // Inside a quoted Exec argument a quote, a dollar sign and a backslash have special meaning,
    // and a percent sign starts a field code.
    for (const char* folder : {"quote\"d", "dollar$HOME", "back\\slash", "per%cent"}) {
        SCOPED_TRACE(folder);
        EXPECT_NE(install(fakeExecutable(folder)), 0);
        // Checked after every attempt, because all of them would write the same entry file.
        EXPECT_FALSE(fs::exists(entry()));
    }
    // This path was never created, so there is no program to start.
    EXPECT_NE(install(base / "missing/kestrix"), 0);
    EXPECT_FALSE(fs::exists(entry()));
}

} // namespace
