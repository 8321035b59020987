// The main of every test executable: GoogleTest and GoogleMock with the render-thread guard, which
// fails a test during which a rendering thread allocated, freed, locked, waited or slept, and with
// a check that fails a test (or a suite's set-up and tear-down) that leaves its thread's
// floating-point mode changed, so that no test depends on the ones run before it.

#include <stdlib.h>

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FloatingPointMode.hpp"
#include "tests/support/RenderGuard.hpp"

namespace {

class RenderGuardListener : public ::testing::EmptyTestEventListener {
public:
    // Whatever a device thread did between two tests belongs to neither.
    void OnTestStart(const ::testing::TestInfo&) override { kxtest::RenderGuard::take(); }
    // Listeners hear the end of a test in reverse order: this runs before the result is printed.
    void OnTestEnd(const ::testing::TestInfo&) override { kxtest::RenderGuard::expectClean(); }
};

class FloatingPointModeListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const ::testing::TestSuite&) override { suite_.emplace(); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        if (suite_) suite_->expectUnchanged(std::string("Test suite ") + suite.name());
        suite_.reset();
    }
    void OnTestStart(const ::testing::TestInfo&) override { test_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (test_) test_->expectUnchanged(std::string("The test ") + info.test_suite_name() + "." + info.name());
        test_.reset();
    }

private:
    std::optional<kxtest::FloatingPointModeWatch> suite_;
    std::optional<kxtest::FloatingPointModeWatch> test_;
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
    ::testing::UnitTest::GetInstance()->listeners().Append(new FloatingPointModeListener);
    return RUN_ALL_TESTS();
}
