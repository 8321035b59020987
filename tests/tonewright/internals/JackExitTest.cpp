// A program that returns from main while the engine runs on JACK, with a player and taps
// running too, ends cleanly and at once: kx_exit_running (beside the test executable), whose
// device thread would read a table its static objects have freed if it still rendered while they
// go, run many times, half of them returning the moment the engine has started, since what goes
// wrong in an exit depends on where each thread is when it begins.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/TempFolders.hpp"

namespace jack_exit_test {

TEST(JackExit, AProgramReturningFromMainWithTheEngineRunningExitsCleanlyAndQuickly) {
    const std::string name = kxtest::JackServer::privateName("exit");
    auto server = kxtest::JackServer::start(name, 48000, 256);
    kxtest::ScopedFolders folders;
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kx_exit_running";
    const auto folder = std::filesystem::temp_directory_path();
    auto environment = server->environment();
    environment.push_back("KX_AUDIO_DEVICE=jack");

    constexpr int kRuns = 20;
    constexpr double kExitBound = 5.0; // seconds from the printed line to the end of the process
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto outputPath = kxtest::temporaryPath("exit-running", ".txt");
        kxtest::RemoveOnExit removeOutput(outputPath);
        std::vector<std::string> arguments{program.string(), folder.string()};
        if (run % 2 == 1) arguments.push_back("at-once");
        kxtest::ChildProcess child(arguments, environment, outputPath);

        // Up to the line: starting under a sanitizer on a loaded machine may take a while.
        std::optional<int> status;
        const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (kxtest::readText(outputPath).find("running on JACK") == std::string::npos &&
               std::chrono::steady_clock::now() < startDeadline) {
            if ((status = child.waitFor(0.01))) break;
        }
        const std::string printed = kxtest::readText(outputPath);
        ASSERT_NE(printed.find("running on JACK"), std::string::npos) << printed;
        ASSERT_NE(printed.find("at 48000 Hz"), std::string::npos) << printed;

        if (!status) status = child.waitFor(kExitBound);
        if (!status) child.terminate(1.0);
        ASSERT_TRUE(status.has_value()) << "still running " << kExitBound << " s after its line:\n"
                                        << kxtest::readText(outputPath);
        ASSERT_EQ(*status, 0) << kxtest::readText(outputPath);
    }
}

} // namespace jack_exit_test
