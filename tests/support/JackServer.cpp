#include "tests/support/JackServer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kxtest {

namespace {

// Probes and tools must never start a server of their own.
const std::vector<std::string> kNoStart{"JACK_NO_START_SERVER=1"};

} // namespace

bool JackServer::isRunning(const std::string& name) {
    std::vector<std::string> arguments{"jack_wait", "--check"};
    if (!name.empty()) arguments.insert(arguments.end(), {"--server", name});
    const auto result = runProgram(arguments, 10.0, kNoStart);
    // "running" or "not running" on a line of its own; JACK's connection errors come before.
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (line == "running") return true;
    return false;
}

std::unique_ptr<JackServer> JackServer::start(const std::string& name, unsigned rate, unsigned frames, bool synchronous) {
    // setpriv (util-linux) makes jackd end with the test process, also when that one crashes.
    std::vector<std::string> arguments{"setpriv", "--pdeathsig", "TERM", "jackd"};
    if (!name.empty()) arguments.insert(arguments.end(), {"-n", name});
    if (synchronous) arguments.push_back("-S");
    arguments.insert(arguments.end(), {"--no-realtime", "-d", "dummy", "-r", std::to_string(rate), "-p",
                                       std::to_string(frames)});
    const auto log = temporaryPath("kx-jackd", ".log");
    auto process = std::make_unique<ChildProcess>(arguments, std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"},
                                                  log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!isRunning(name)) {
        // Doubles as the pause between probes, and notices a server that gave up.
        if (auto status = process->waitFor(0.05))
            throw std::runtime_error("jackd exited with status " + std::to_string(*status) + ":\n" + readText(log));
        if (std::chrono::steady_clock::now() > deadline) {
            process->terminate();
            throw std::runtime_error("jackd did not accept clients within 15 s:\n" + readText(log));
        }
    }
    return std::unique_ptr<JackServer>(new JackServer(name, std::move(process), log));
}

std::string JackServer::privateName(const std::string& stem) {
    static std::mutex mutex;
    static std::map<std::string, std::string> names; // stem → name held by this process
    const std::lock_guard lock(mutex);
    if (const auto known = names.find(stem); known != names.end()) return known->second;

    const char* defaultServer = std::getenv("JACK_DEFAULT_SERVER");
    const std::string base = "kx-" + stem + "-" + (defaultServer && *defaultServer ? defaultServer : "default") + "-";
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string user = std::to_string(::getuid());
    for (unsigned slot = 0;; ++slot) {
        std::string name = base + std::to_string(slot);
        // Held, never closed, until the process ends; children do not inherit it.
        const int held = ::open((folder / ("kx-jack-" + user + "-" + name + ".lock")).c_str(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held < 0) throw std::runtime_error("cannot make the lock file of JACK server " + name + ": " +
                                               std::strerror(errno));
        if (::flock(held, LOCK_EX | LOCK_NB) == 0 && !isRunning(name)) return names[stem] = name;
        ::close(held);
    }
}

JackServer::JackServer(std::string name, std::unique_ptr<ChildProcess> process, std::filesystem::path log)
    : name_(std::move(name)), process_(std::move(process)), log_(std::move(log)) {}

JackServer::~JackServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    // A client that outlived its server leaves its semaphore behind (jack_sem.<uid>_<server>_<client>).
    if (!name_.empty())
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
            if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos)
                std::filesystem::remove(entry.path(), ignored);
}

std::vector<std::string> JackServer::environment() const {
    std::vector<std::string> result = kNoStart;
    if (!name_.empty()) result.push_back("JACK_DEFAULT_SERVER=" + name_);
    return result;
}

void JackServer::stop() { process_->terminate(15.0); }

std::unique_ptr<JackServer>& JackServerTest::startedServer() {
    static std::unique_ptr<JackServer> server;
    return server;
}

std::string& JackServerTest::startError() {
    static std::string error;
    return error;
}

void JackServerTest::SetUpTestSuite() {
    startError().clear();
    if (JackServer::isRunning()) return;
    try {
        startedServer() = JackServer::start();
    } catch (const std::exception& error) {
        // Another process may have started one in the meantime, or the running one was too busy
        // to answer the first probe ("server already active"): ask again for a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!JackServer::isRunning()) {
            if (std::chrono::steady_clock::now() > deadline) {
                startError() = error.what();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

void JackServerTest::TearDownTestSuite() { startedServer().reset(); }

void JackServerTest::SetUp() {
    if (!startError().empty()) GTEST_FAIL() << "no JACK server: " << startError();
}

} // namespace kxtest
