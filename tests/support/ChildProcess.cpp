/*
 * Starts programs with posix_spawnp, waits for them up to a deadline and reduces the way they
 * ended to one integer. The wait loop is the one place that reaps the child, and it stores the
 * decoded status. Later waits, termination and the destructor look at that stored status first, so
 * a pid that has been reaped is not signalled or waited for again. Running a tool to completion
 * builds on this: spawn, wait, terminate on timeout, then read back the output file.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kxtest {

namespace {

// Whole names up to '=' are compared, and an inherited entry that is overridden is dropped, not
// left beside the new one: HOME=/a with HOME=/b added leaves just HOME=/b.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& added : extra) replaced = replaced || nameOf(added) == nameOf(text);
        if (!replaced) merged.push_back(text);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The result points into the given strings, which must stay alive and unchanged until the spawn.
// The closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const std::filesystem::path& outputPath) {
    if (arguments.empty()) throw std::runtime_error("ChildProcess: no program");
    std::vector<std::string> argv = arguments;
    std::vector<std::string> envp = mergedEnvironment(environment);
    auto argvPointers = pointers(argv);
    auto envpPointers = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = outputPath.empty() ? std::string("/dev/null") : outputPath.string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so stdout must be open by now. Sharing its descriptor gives
    // both streams one file offset, and neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)); // -1 on kernels without it: waits poll
}

ChildProcess::~ChildProcess() {
    // This comes before the close because the wait inside still polls pidfd_.
    if (!status_) terminate();
    if (pidfd_ >= 0) close(pidfd_);
}

std::optional<int> ChildProcess::waitFor(double seconds) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        // Checked before the deadline, so even a wait of zero seconds collects a child that has
        // already ended.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decodeStatus(status);
            return status_;
        }
        // Any error but an interruption would repeat, so it is stored as -1 and ends the waiting.
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            return status_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd_ >= 0) {
            // Readable once the process has ended.
            pollfd entry{pidfd_, POLLIN, 0};
            // The cast above cut off the fraction, so one is added: 12.7 ms left becomes 12, and
            // poll gets 13. Its result is not needed, as the loop asks waitpid again either way.
            poll(&entry, 1, static_cast<int>(left.count()) + 1);
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
}

// Each signal gets its own wait, so this can take twice `seconds`; -1 means that the child was not
// reaped even then.
int ChildProcess::terminate(double seconds) {
    if (status_) return *status_;
    kill(pid_, SIGTERM);
    if (auto status = waitFor(seconds)) return *status;
    kill(pid_, SIGKILL);
    return waitFor(seconds).value_or(-1);
}

ProgramResult runProgram(const std::vector<std::string>& arguments, double seconds,
                         const std::vector<std::string>& environment) {
    const auto outputPath = temporaryPath("kx-program", ".out");
    ProgramResult result;
    {
        // On a timeout exitCode keeps its -1, whatever status the terminated program returns. The
        // block ends the child's lifetime before its output is read.
        ChildProcess child(arguments, environment, outputPath);
        if (auto status = child.waitFor(seconds))
            result.exitCode = *status;
        else
            child.terminate(1.0);
    }
    result.output = readText(outputPath);
    std::error_code ignored;
    std::filesystem::remove(outputPath, ignored);
    return result;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path temporaryPath(const std::string& stem, const std::string& extension) {
    // The pid keeps processes apart and the atomic counter keeps threads apart. Only a name is
    // made, no file.
    static std::atomic<unsigned> counter{0};
    return std::filesystem::temp_directory_path() /
           (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + extension);
}

std::string addressSanitizerRuntime() {
    std::string found;
    // The callback is a plain function pointer and cannot capture, so the result travels through
    // `data`. Returning 1 stops the walk at the first match; a runtime linked statically into the
    // program has no such path and leaves the string empty.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libasan.so") == std::string::npos) return 0;
            *static_cast<std::string*>(data) = name;
            return 1;
        },
        &found);
    return found;
}

} // namespace kxtest
