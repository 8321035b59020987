// The resources folder of a plug-in bundle: taken unless KX_RESOURCES_DIR names one, and cleared
// back to the build's fallbacks.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Foundation/Paths.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace paths_bundle_resources_test {

namespace fs = std::filesystem;

// The bundle folder is state of the whole process that forget() does not clear, so it is emptied
// before and after each test. TearDown also drops the cached folders, so the next test works them
// out afresh.
struct PathsBundleResourcesTest : ::testing::Test {
    void SetUp() override { platform::Paths::setBundleResources({}); }
    void TearDown() override {
        platform::Paths::setBundleResources({});
        platform::Paths::forget();
    }
};

TEST_F(PathsBundleResourcesTest, TheBundlesFolderComesAfterTheEnvironmentAndBeforeTheFallbacks) {
    kxtest::ScopedEnvironment unset("KX_RESOURCES_DIR", nullptr);
    platform::Paths::forget();
    // Remembered so that the last step can show that clearing the bundle folder leads back to this
    // same answer.
    const fs::path fallback = platform::Paths::resources();

    platform::Paths::setBundleResources("/plugins/kestrix.lv2/resources");
    EXPECT_EQ(platform::Paths::resources(), fs::path("/plugins/kestrix.lv2/resources")) << "replaces the cached one";
    platform::Paths::forget();
    EXPECT_EQ(platform::Paths::resources(), fs::path("/plugins/kestrix.lv2/resources")) << "kept by forget()";

    {
        kxtest::ScopedEnvironment set("KX_RESOURCES_DIR", "/chosen/resources");
        // resources() answers from its cache, so a changed variable shows only after forget().
        platform::Paths::forget();
        EXPECT_EQ(platform::Paths::resources(), fs::path("/chosen/resources"));
    }

    // No forget() follows: clearing the bundle folder must itself drop the cached answer.
    platform::Paths::setBundleResources({});
    EXPECT_EQ(platform::Paths::resources(), fallback);
    EXPECT_NE(fallback, fs::path("/plugins/kestrix.lv2/resources"));
}

} // namespace paths_bundle_resources_test
