/*
 * Checks the lookups of the shared container and the sound folders against a temporary folder
 * tree. The tests steer them through environment variables: XDG_DATA_HOME for the container,
 * KX_RESOURCES_DIR for the resources. The container path is remembered once resolved, so a changed
 * variable takes effect only after platform::Paths::forget(). A folder that cannot be made or does
 * not exist comes back as nullopt, not as a path.
 */
#include "Kestrix/Audio/FileConstants.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "Platform/Foundation/Paths.hpp"
#include "tests/support/TempFolders.hpp"

namespace file_constants_test {

namespace fs = std::filesystem;

class FileConstantsTest : public kxtest::FoldersTest {};

TEST_F(FileConstantsTest, ContainerIsTheAppGroupFolderAndFollowsPathsWhenItForgets) {
    const fs::path expected = folders().root() / "data" / "kestrix";
    ASSERT_EQ(FileConstants::sharedContainerPath(), expected.string());
    EXPECT_TRUE(fs::is_directory(expected));

    const fs::path moved = folders().root() / "data2";
    ::setenv("XDG_DATA_HOME", moved.c_str(), 1);
    EXPECT_EQ(FileConstants::sharedContainerPath(), expected.string()) << "kept until Paths forgets";
    platform::Paths::forget();
    EXPECT_EQ(FileConstants::sharedContainerPath(), (moved / "kestrix").string());
}

TEST_F(FileConstantsTest, ContainerThatCannotBeMadeIsAbsent) {
    // A plain file where the data folder should be: nothing can be made below it.
    const fs::path blocked = folders().root() / "blocked";
    { std::FILE* f = std::fopen(blocked.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
    platform::Paths::forget();
    EXPECT_EQ(FileConstants::sharedContainerPath(), std::nullopt);
}

TEST_F(FileConstantsTest, SoundFoldersOfTheResourcesAreAbsentUntilTheyExist) {
    const fs::path sounds = folders().root() / "resources" / "Sounds";
    // These absent answers must not be remembered: the same calls below find the folders once they
    // exist, with no forget() in between.
    EXPECT_EQ(FileConstants::samplerInstrumentsPath(), std::nullopt);
    EXPECT_EQ(FileConstants::oscillatorSoundsPath(), std::nullopt);
    fs::create_directories(sounds / "Sampler Instruments");
    fs::create_directories(sounds / "OSC");
    EXPECT_EQ(FileConstants::samplerInstrumentsPath(), (sounds / "Sampler Instruments").string());
    EXPECT_EQ(FileConstants::oscillatorSoundsPath(), (sounds / "OSC").string());

    const fs::path other = folders().root() / "other";
    // Only one of the two folders is made here, so the oscillator lookup must turn absent again
    // instead of falling back to the earlier resources folder.
    fs::create_directories(other / "Sounds" / "Sampler Instruments");
    ::setenv("KX_RESOURCES_DIR", other.c_str(), 1);
    platform::Paths::forget();
    EXPECT_EQ(FileConstants::samplerInstrumentsPath(), (other / "Sounds" / "Sampler Instruments").string());
    EXPECT_EQ(FileConstants::oscillatorSoundsPath(), std::nullopt);
}

} // namespace file_constants_test
