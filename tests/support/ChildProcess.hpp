#pragma once
// Programs that tests start: servers kept running in the background and tools run to completion.
// Every wait is bounded.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

/// A program found on PATH, started with the current environment plus `environment`
/// ("NAME=value" entries, replacing variables of the same name). Its standard output and error go
/// to `outputPath`, or to /dev/null when that is empty.
class ChildProcess {
public:
    /// Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                 const std::filesystem::path& outputPath = {});
    /// Terminates the program when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    /// The exit status once the program has ended (128 + signal number when a signal ended it);
    /// waits at most `seconds`.
    std::optional<int> waitFor(double seconds);
    /// SIGTERM, then SIGKILL when it has not ended within `seconds`. Returns the exit status.
    int terminate(double seconds = 5.0);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
};

struct ProgramResult {
    /// Exit status; -1 when the program outlived the time limit and was killed.
    int exitCode = -1;
    /// Standard output and error together.
    std::string output;
};

/// Runs a program to its end, killing it after `seconds`.
ProgramResult runProgram(const std::vector<std::string>& arguments, double seconds = 10.0,
                         const std::vector<std::string>& environment = {});

/// A file's whole text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

/// A fresh path in the temporary folder, unique within the process: <stem>-<pid>-<n><extension>.
std::filesystem::path temporaryPath(const std::string& stem, const std::string& extension);

/// The path of the AddressSanitizer runtime this process runs with; empty when it has none (what
/// an uninstrumented host is given in LD_PRELOAD to load an instrumented module).
std::string addressSanitizerRuntime();

/// Removes a file when it goes out of scope, whatever the test's outcome.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::filesystem::path path_;
};

} // namespace kxtest
