#pragma once
// JACK servers for tests: jackd with its dummy back end, started when a test needs one and
// stopped by whoever started it. A server already running is used as it is and never stopped.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace kxtest {

class JackServer {
public:
    /// Whether the server of that name (empty: JACK's default) accepts clients now. Never starts one.
    static bool isRunning(const std::string& name = {});
    /// Starts `jackd [-n name] [-S] --no-realtime -d dummy -r rate -p frames` and waits (bounded)
    /// until it accepts clients. Throws std::runtime_error, quoting jackd's output, when it does
    /// not. The server ends with the calling thread at the latest (call it on the main thread).
    /// A synchronous server (-S) waits for every client to finish a cycle before the next one, so
    /// a client that runs late delays the graph rather than missing its cycle.
    static std::unique_ptr<JackServer> start(const std::string& name = {}, unsigned rate = 48000,
                                             unsigned frames = 256, bool synchronous = false);
    /// A name for a private server of the tests, the same for the whole process and no other
    /// process's: kx-<stem>-<default server's name>-<n>, with n the lowest number that no other
    /// living process holds (a lock file in the temporary folder) and no server runs under. JACK
    /// keeps a server's registration when the server is killed and frees it only when a server of
    /// the same name starts again, and it has room for few, so the names are reused by later runs
    /// rather than made unique per process.
    static std::string privateName(const std::string& stem);

    /// Stops the server.
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    /// Empty for the default server.
    const std::string& name() const { return name_; }
    /// The environment that points JACK's programs at this server.
    std::vector<std::string> environment() const;
    /// SIGTERM, bounded wait (15 s), SIGKILL if need be. Idempotent.
    void stop();

private:
    JackServer(std::string name, std::unique_ptr<ChildProcess> process, std::filesystem::path log);

    std::string name_;
    std::unique_ptr<ChildProcess> process_;
    std::filesystem::path log_;
};

/// Base of test suites that need the default server: the suite starts one when none runs and
/// stops it after its last test. Each test fails when no server could be had.
class JackServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

private:
    static std::unique_ptr<JackServer>& startedServer();
    static std::string& startError();
};

} // namespace kxtest
