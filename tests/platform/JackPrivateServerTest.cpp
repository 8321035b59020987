// The tests' private JACK servers: two test processes that start the server of one stem at once
// (two runs on one machine) each get a server of their own, under a name the process keeps.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"

namespace {

namespace fs = std::filesystem;

/// Waits at most `milliseconds` until `fd` is readable or its writer has gone.
bool waitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

// Run by the test below in processes of its own: starts the private server of the stem "twin",
// tells its name through the FIFO KX_JACK_READY, and holds the server until KX_JACK_RELEASE
// (a FIFO too) is written.
TEST(JackPrivateServerChild, DISABLED_StartsOneAndHoldsIt) {
    const char* ready = std::getenv("KX_JACK_READY");
    const char* release = std::getenv("KX_JACK_RELEASE");
    ASSERT_TRUE(ready && release);
    const int released = ::open(release, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(released, 0);
    const std::string name = kxtest::JackServer::privateName("twin");
    ASSERT_EQ(kxtest::JackServer::privateName("twin"), name);
    std::unique_ptr<kxtest::JackServer> server;
    ASSERT_NO_THROW(server = kxtest::JackServer::start(name)) << name;
    {
        const int told = ::open(ready, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(told, 0);
        ASSERT_EQ(::write(told, name.data(), name.size()), static_cast<ssize_t>(name.size()));
        ::close(told);
    }
    EXPECT_TRUE(waitReadable(released, 60000));
    ::close(released);
}

TEST(JackPrivateServer, TwoProcessesStartingAtOnceRunServersOfTheirOwn) {
    const fs::path folder = kxtest::temporaryPath("kx-jack-twins", "");
    fs::create_directories(folder);
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } const removeFolder{folder};
    const fs::path release = folder / "release";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);

    constexpr int kChildren = 2;
    std::array<int, kChildren> readyFds{};
    std::array<std::string, kChildren> names;
    std::vector<std::unique_ptr<kxtest::ChildProcess>> children;
    for (int i = 0; i < kChildren; ++i) {
        const fs::path ready = folder / ("ready-" + std::to_string(i));
        ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
        readyFds[i] = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(readyFds[i], 0);
    }
    for (int i = 0; i < kChildren; ++i)
        children.push_back(std::make_unique<kxtest::ChildProcess>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=JackPrivateServerChild.DISABLED_StartsOneAndHoldsIt",
                                     "--gtest_also_run_disabled_tests"},
            std::vector<std::string>{"KX_JACK_READY=" + (folder / ("ready-" + std::to_string(i))).string(),
                                     "KX_JACK_RELEASE=" + release.string()},
            folder / ("log-" + std::to_string(i))));
    const auto log = [&](int i) { return kxtest::readText(folder / ("log-" + std::to_string(i))); };

    // Both servers up at once, each child's name read whole (its writer closes the FIFO).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::array<bool, kChildren> told{};
    while (!(told[0] && told[1])) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << log(0) << log(1);
        for (int i = 0; i < kChildren; ++i) {
            if (told[i]) continue;
            ASSERT_FALSE(children[i]->waitFor(0)) << "child " << i << " ended before its server ran:\n" << log(i);
            if (!waitReadable(readyFds[i], 20)) continue;
            char text[256];
            const ssize_t got = ::read(readyFds[i], text, sizeof text);
            if (got > 0) names[i].append(text, static_cast<std::size_t>(got));
            if (got == 0 && !names[i].empty()) told[i] = true;
        }
    }
    for (const int fd : readyFds) ::close(fd);
    EXPECT_NE(names[0], names[1]);
    for (int i = 0; i < kChildren; ++i) EXPECT_TRUE(kxtest::JackServer::isRunning(names[i])) << names[i];

    {
        const int releasing = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(releasing, 0);
        ASSERT_EQ(::write(releasing, "x", 1), 1);
        ::close(releasing);
    }
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(children[i]->waitFor(30.0), 0) << log(i);
}

} // namespace
