// One app per user: a second start hands its link to the first over the runtime folder's socket;
// the listener refuses other users, garbage, long messages and floods, and never waits long.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Kestrix/UI/ViewControllers/Parent/AppInstanceLink.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace fs = std::filesystem;

namespace {

// Exercises the hand-over between two starts of the app over real Unix sockets, in a new temporary
// folder for each test. Listeners made by listen() collect the links they take in `received`, but
// delivery waits until the test runs the main queue. AppInstanceLink::handOver plays the second
// start, while rawExchange sends arbitrary bytes to the same socket and returns the listener's
// answer. The listener's callback writes into the fixture, so a listener must be gone before the
// fixture is.
class AppInstanceLinkConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main queue outlives a test, so tasks left by an earlier one are run before this one
        // counts anything.
        platform::MainQueue::runPending();
        // mkdtemp writes the real name over the six X's, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/kxil-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        folder = base / "kestrix";
    }
    void TearDown() override {
        platform::MainQueue::runPending();
        fs::remove_all(base);
    }

    std::unique_ptr<AppInstanceLink> listen(AppInstanceLink::Claim& claim) {
        return AppInstanceLink::listen(folder, [this](const std::string& url) { received.push_back(url); }, claim);
    }

    // A client of its own: connects, sends `bytes`, optionally ends its side, reads the answer.
    std::string rawExchange(const std::string& bytes, bool endSending = true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The short base under /tmp matters: the whole path is 40 characters, which fits the small
        // fixed array sun_path.
        std::strcpy(address.sun_path, (folder / "instance.socket").c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return "no connection";
        }
        std::size_t sent = 0;
        // send may take only part of the bytes, so the loop goes on from `sent` until all are out
        // or a call fails.
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // would end the whole test program.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break; // the listener stopped reading and closed
            sent += static_cast<std::size_t>(n);
        }
        // Ends only the sending half: the listener sees the end of the message while the answer
        // can still be read.
        if (endSending) ::shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[64];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return answer;
    }

    fs::path base;
    fs::path folder;
    std::vector<std::string> received;
};

TEST_F(AppInstanceLinkConcurrencyTest, ASecondStartHandsItsLinkToTheFirstOnTheMainQueue) {
    AppInstanceLink::Claim claim{};
    auto first = listen(claim);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(claim, AppInstanceLink::Claim::listening);

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((folder / "instance.socket").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 077, 0u) << "only its user may connect";

    AppInstanceLink::Claim secondClaim{};
    EXPECT_EQ(listen(secondClaim), nullptr);
    EXPECT_EQ(secondClaim, AppInstanceLink::Claim::otherInstance);

    EXPECT_TRUE(AppInstanceLink::handOver(folder, "myappzindle://item?id=42"));
    EXPECT_TRUE(received.empty()) << "delivered on the main queue only";
    platform::MainQueue::runPending();
    EXPECT_EQ(received, std::vector<std::string>{"myappzindle://item?id=42"});

    first.reset();
    EXPECT_FALSE(fs::exists(folder / "instance.socket"));
    EXPECT_FALSE(AppInstanceLink::handOver(folder, "myappzindle://aboutme")) << "nobody runs";
    auto next = listen(claim);
    EXPECT_NE(next, nullptr) << "the next start listens";
}

TEST_F(AppInstanceLinkConcurrencyTest, ASocketLeftBehindIsReplacedAndAFolderOfOthersIsRefused) {
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    {
        // bind creates the socket file and close does not remove it, which leaves the same state
        // as an app that died without cleaning up.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (folder / "instance.socket").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the socket file stays, nobody listens
    }
    AppInstanceLink::Claim claim{};
    auto link = listen(claim);
    ASSERT_NE(link, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder is made private";
    EXPECT_TRUE(AppInstanceLink::handOver(folder, "myappzindle://moreapps"));
    link.reset();

    // A link standing at the folder's name is not followed.
    const fs::path elsewhere = base / "elsewhere";
    fs::create_directory(elsewhere);
    fs::remove_all(folder);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(listen(claim), nullptr);
    EXPECT_EQ(claim, AppInstanceLink::Claim::failed);
    EXPECT_FALSE(AppInstanceLink::handOver(folder, "myappzindle://moreapps"));
}

TEST_F(AppInstanceLinkConcurrencyTest, GarbageLongMessagesSilentClientsAndFloodsAreRefused) {
    AppInstanceLink::Claim claim{};
    auto link = listen(claim);
    ASSERT_NE(link, nullptr);
    const std::string prefix(AppInstanceLink::kPrefix);
    struct Garbage {
        const char* what;
        std::string bytes;
    };
    // Starts like a good message and then adds 1,048,576 plain letters, so that its length is what
    // gets it refused.
    std::string huge = prefix + "myappzindle://item?id=42&pad=";
    huge.append(std::size_t{1} << 20, 'a');
    const std::vector<Garbage> garbage = {
        {"no prefix", "myappzindle://item?id=42"},
        {"another prefix", "kestrix-url 2\nmyappzindle://item?id=42"},
        {"empty link", prefix},
        {"nothing", ""},
        {"control bytes", prefix + "myappzindle://item?id=42\n\x01"},
        {"a NUL", prefix + std::string("myappzindle://item\0?id=42", 25)},
        {"a space", prefix + "myappzindle://item?id=4 2"},
        {"high bytes", prefix + "myappzindle://\xc3\xa9"},
        {"a megabyte", huge},
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(rawExchange(g.bytes), "refused\n");
    }
    // A client that never finishes is cut off, and the next one is served.
    EXPECT_EQ(rawExchange(prefix + "myappzindle://aboutme", false), "refused\n");
    // The answer arrives while this thread waits in recv, so the listener cannot depend on the
    // main queue, which this same thread runs.
    EXPECT_EQ(rawExchange(prefix + "myappzindle://aboutme"), "ok\n");
    platform::MainQueue::runPending();
    // One link only: neither the garbage nor the cut-off copy of this same link was queued.
    EXPECT_EQ(received, std::vector<std::string>{"myappzindle://aboutme"});

    // While the main queue does not run, at most kPendingLimit links wait.
    received.clear();
    std::size_t taken = 0;
    // Offers three times the limit without running the queue, so a third of the links is taken and
    // the rest are refused.
    for (std::size_t i = 0; i < 3 * AppInstanceLink::kPendingLimit; ++i) {
        taken += AppInstanceLink::handOver(folder, "myappzindle://item?id=" + std::to_string(i)) ? 1 : 0;
    }
    EXPECT_EQ(taken, AppInstanceLink::kPendingLimit);
    platform::MainQueue::runPending();
    EXPECT_EQ(received.size(), AppInstanceLink::kPendingLimit);
    EXPECT_TRUE(AppInstanceLink::handOver(folder, "myappzindle://item?id=1")) << "taken again once delivered";
}

TEST_F(AppInstanceLinkConcurrencyTest, TheRuntimeFolderIsTheUsersOwn) {
    {
        kxtest::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/4242");
        EXPECT_EQ(AppInstanceLink::runtimeFolder(), fs::path("/run/user/4242/kestrix"));
    }
    // The cast gives the list one element type; a bare nullptr beside string literals could not be
    // deduced. Each of these values must yield an empty path instead of a folder relative to the
    // working directory.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        kxtest::ScopedEnvironment runtime("XDG_RUNTIME_DIR", value);
        EXPECT_TRUE(AppInstanceLink::runtimeFolder().empty());
    }
}

} // namespace
