#pragma once
// One running app per user: the first start holds "instance.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR/kestrix, mode 0700) and listens on the socket "instance.socket" beside it; a
// later start hands its link to that instance (handOver) and ends.
//
// A message is "kestrix-url 1\n" followed by the link, at most kMessageLimit bytes in all,
// ended by the sender shutting down its side; the answer is "ok\n" or "refused\n". The listener
// takes messages only from processes of the same user, one connection at a time, reads for at
// most kReadTimeoutSeconds and refuses anything else: another prefix, a byte outside printable
// ASCII in the link, a longer message, and every link while kPendingLimit taken ones wait for
// the main queue.
//
// Threads: the listener has a thread of its own; links are delivered on the main queue.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class AppInstanceLink {
public:
    static constexpr std::string_view kPrefix = "kestrix-url 1\n";
    static constexpr std::size_t kMessageLimit = 16 * 1024;
    static constexpr std::size_t kPendingLimit = 16;
    static constexpr double kReadTimeoutSeconds = 1.0;

    /// Called on the main queue with each link handed over.
    using Receiver = std::function<void(const std::string& url)>;

    enum class Claim { listening, otherInstance, failed };

    /// $XDG_RUNTIME_DIR/kestrix; empty when XDG_RUNTIME_DIR is not set or not absolute.
    static std::filesystem::path runtimeFolder();

    /// Makes `folder` (mode 0700; an existing one must be a real folder of this user, and is set
    /// to 0700) and, when no other process holds its lock, listens there. `claim` says what
    /// happened; the link is null unless it is `listening`. A failure is logged.
    static std::unique_ptr<AppInstanceLink> listen(const std::filesystem::path& folder, Receiver receiver, Claim& claim);

    /// Hands `url` to the instance listening in `folder`: true when it took it. False at once
    /// when none runs; waits up to two seconds for one that is starting.
    static bool handOver(const std::filesystem::path& folder, std::string_view url);

    /// Stops listening, removes the socket and lets the lock go.
    ~AppInstanceLink();
    AppInstanceLink(const AppInstanceLink&) = delete;
    AppInstanceLink& operator=(const AppInstanceLink&) = delete;

private:
    AppInstanceLink(int lockFd, int socketFd, int wakeFd, std::filesystem::path socketPath, Receiver receiver);
    void run();
    void serve(int connection);

    int lockFd_;
    int socketFd_;
    int wakeFd_;
    std::filesystem::path socketPath_;
    std::shared_ptr<const Receiver> receiver_;
    std::shared_ptr<std::atomic<std::size_t>> pending_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::thread thread_;
};
