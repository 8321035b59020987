// The screen-awake hold without a session bus: refused, nothing held, release harmless; and the
// fake's bookkeeping that the screens' tests rely on.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/UI/PowerInhibitor.hpp"

namespace {

TEST(PowerInhibitor, WithoutASessionBusNothingIsHeldAndReleaseIsHarmless) {
    // An address nothing listens on: the connection fails at once rather than hanging.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-test-bus", 1);
    platform::DBusPowerInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.inhibit("playing live"));
    EXPECT_FALSE(inhibitor.isInhibited());
    inhibitor.release();
    inhibitor.release();
    EXPECT_FALSE(inhibitor.isInhibited());
}

TEST(PowerInhibitor, FakeCountsOnlyReleasesOfAHold) {
    platform::RecordingPowerInhibitor fake;
    fake.release();
    EXPECT_EQ(fake.releases, 0);
    EXPECT_TRUE(fake.inhibit("a"));
    EXPECT_TRUE(fake.isInhibited());
    fake.release();
    EXPECT_EQ(fake.releases, 1);
    fake.available = false;
    EXPECT_FALSE(fake.inhibit("b"));
    EXPECT_FALSE(fake.isInhibited());
}

} // namespace
