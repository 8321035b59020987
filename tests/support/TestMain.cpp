// The main of every test executable: GoogleTest and GoogleMock with the render-thread guard, which
// fails a test during which a rendering thread allocated, freed, locked, waited or slept.

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/RenderGuard.hpp"

namespace {

class RenderGuardListener : public ::testing::EmptyTestEventListener {
public:
    // Whatever a device thread did between two tests belongs to neither.
    void OnTestStart(const ::testing::TestInfo&) override { kxtest::RenderGuard::take(); }
    // Listeners hear the end of a test in reverse order: this runs before the result is printed.
    void OnTestEnd(const ::testing::TestInfo&) override { kxtest::RenderGuard::expectClean(); }
};

} // namespace

namespace kxtest {
// Test executables that need more of the process (a QApplication) define this strongly.
__attribute__((weak)) void prepareTestProcess(int& /*argc*/, char** /*argv*/) {}
} // namespace kxtest

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Tests never play through the machine's PulseAudio server: those that need one start their
    // own and point PULSE_SERVER at it.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/kx-tests", 1);
    kxtest::prepareTestProcess(argc, argv);
    kxtest::RenderGuard::install();
    ::testing::UnitTest::GetInstance()->listeners().Append(new RenderGuardListener);
    return RUN_ALL_TESTS();
}
