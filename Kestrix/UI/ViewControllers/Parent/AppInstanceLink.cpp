/*
 * Keeps one listening instance per folder and lets later starts pass it their links. listen takes
 * a file lock, binds a Unix socket beside it and starts a thread, which serves one connection at a
 * time: it reads a prefixed link to the end of the stream, queues it for the main thread and
 * answers. handOver is the sending side and waits for that answer. The lock, not the socket file,
 * decides who is the instance, so it is taken before the socket is touched and let go last.
 */
#include "Kestrix/UI/ViewControllers/Parent/AppInstanceLink.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"

namespace fs = std::filesystem;

namespace instance_link {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";

// Reads errno, so call it before anything else can change that value.
void logFailure(const std::string& what) {
    deboogPrint("single instance: " + what + ": " + std::strerror(errno), platform::LogType::Error);
}

// The folder made or checked: a real folder (no link) of this user, mode 0700.
bool prepareFolder(const fs::path& folder) {
    // An existing folder is fine here and goes through the same checks as a new one. mkdir makes
    // just the last part of the path, so the parent has to exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        logFailure("cannot make " + folder.string());
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        logFailure("cannot open " + folder.string());
        return false;
    }
    struct stat info {};
    // The checks run on the open descriptor, so the folder examined is the one whose mode is
    // changed. Order matters: fchmod is reached only for a directory of this user, so one with
    // mode 0755 is tightened to 0700 and another user's is refused.
    const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                      ((info.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ours)
        deboogPrint("single instance: " + folder.string() + " is not a private folder of this user",
                    platform::LogType::Error);
    return ours;
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The copy below includes the closing zero, so a path that exactly fills sun_path is already
    // too long.
    if (text.size() >= sizeof(address.sun_path)) {
        deboogPrint("single instance: socket path too long: " + text, platform::LogType::Error);
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Holds the lock on success (the descriptor), -1 when another process holds it, -2 on failure.
int takeLock(const fs::path& folder) {
    // The lock belongs to this open descriptor and ends when it is closed, also when the process
    // dies, so a lock file left on disk blocks nobody. O_CLOEXEC keeps a program started from here
    // from holding it on.
    const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logFailure("cannot open the lock");
        return -2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // Saved because close may overwrite errno, which both the test and the log line need.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return -1;
    errno = error;
    logFailure("cannot lock");
    return -2;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL a peer that has already closed would raise SIGPIPE, which by
        // default ends the process; this way the call just fails.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void setTimeouts(int fd, double seconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    // The fraction goes into microseconds: 2.5 seconds becomes 2 and 500000.
    timeout.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(timeout.tv_sec)) * 1e6);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool isLinkText(std::string_view url) {
    if (url.empty()) return false;
    for (char c : url) {
        // Leaves the printable ASCII characters 0x21 to 0x7E; spaces, line breaks, control
        // characters and raw UTF-8 bytes make the link malformed.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    return true;
}

} // namespace instance_link

fs::path AppInstanceLink::runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative value gives an empty path, which listen refuses.
    if (runtime == nullptr || runtime[0] != '/') return {};
    return fs::path(runtime) / "kestrix";
}

std::unique_ptr<AppInstanceLink> AppInstanceLink::listen(const fs::path& folder, Receiver receiver, Claim& claim) {
    // Set first so that every early return reports a failure unless a more exact claim replaces
    // it.
    claim = Claim::failed;
    if (folder.empty() || !instance_link::prepareFolder(folder)) return nullptr;
    const fs::path socketPath = folder / instance_link::kSocketName;
    const auto address = instance_link::socketAddress(socketPath);
    if (!address) return nullptr;
    const int lockFd = instance_link::takeLock(folder);
    // Only -1 means that someone else holds the lock; -2 leaves the claim at failed.
    if (lockFd == -1) claim = Claim::otherInstance;
    if (lockFd < 0) return nullptr;

    // Whatever stands at the socket's name is left from an instance that ended without removing it.
    ::unlink(socketPath.c_str());
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The private folder guards the socket until its own mode is set.
    const bool bound = socketFd >= 0 && ::bind(socketFd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                       ::chmod(socketPath.c_str(), 0600) == 0;
    // One value stands for the whole chain: a failed socket, bind, chmod, listen or eventfd each
    // ends as -1 and is undone in the block below.
    const int wakeFd = bound && ::listen(socketFd, 8) == 0 ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (wakeFd < 0) {
        instance_link::logFailure("cannot listen on " + socketPath.string());
        if (socketFd >= 0) ::close(socketFd);
        ::unlink(socketPath.c_str());
        ::close(lockFd);
        return nullptr;
    }
    claim = Claim::listening;
    return std::unique_ptr<AppInstanceLink>(new AppInstanceLink(lockFd, socketFd, wakeFd, socketPath, std::move(receiver)));
}

AppInstanceLink::AppInstanceLink(int lockFd, int socketFd, int wakeFd, fs::path socketPath, Receiver receiver)
    : lockFd_(lockFd), socketFd_(socketFd), wakeFd_(wakeFd), socketPath_(std::move(socketPath)),
      receiver_(std::make_shared<const Receiver>(std::move(receiver))) {
    // Started in the body, after the members are initialised, because run uses them at once.
    thread_ = std::thread([this] { run(); });
}

// The order matters. The eventfd write wakes poll, and join waits out a connection still being
// served, so the descriptors are not closed under the thread. The socket's name is removed while
// the lock is still held; otherwise it could be the new socket of a following instance.
AppInstanceLink::~AppInstanceLink() {
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {}
    thread_.join();
    ::unlink(socketPath_.c_str());
    ::close(socketFd_);
    ::close(wakeFd_);
    ::close(lockFd_); // lets the lock go
}

void AppInstanceLink::run() {
    pollfd watched[2] = {{socketFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            instance_link::logFailure("poll");
            return;
        }
        // Looked at before the socket, so a stop request wins over waiting connections.
        if (watched[1].revents != 0) return;
        if (watched[0].revents == 0) continue;
        const int connection = ::accept4(socketFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        serve(connection);
        ::close(connection);
    }
}

void AppInstanceLink::serve(int connection) {
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid()) {
        deboogPrint("single instance: refused a connection of another user", platform::LogType::Default);
        return;
    }
    instance_link::setTimeouts(connection, kReadTimeoutSeconds);
    // The whole read ends by the deadline, however slowly the bytes come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kReadTimeoutSeconds);
    std::string message;
    char buffer[4096];
    bool ended = false;
    // The socket timeout limits a single recv, and this deadline limits their sum, since a sender
    // of one byte at a time would renew the former again and again.
    while (message.size() <= kMessageLimit && std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Only an orderly end of the stream counts. After a timeout or an error the link may
            // be cut short, so it is refused.
            ended = got == 0;
            break;
        }
        // Keeps at most one byte beyond the limit, enough to tell a message that is too long from
        // one that just fits.
        message.append(buffer, std::min(static_cast<std::size_t>(got), kMessageLimit + 1 - message.size()));
    }
    // The min keeps substr from throwing when the message is shorter than the prefix.
    const std::string_view url = std::string_view(message).substr(std::min(message.size(), kPrefix.size()));
    const bool wellFormed = ended && message.size() <= kMessageLimit && message.starts_with(kPrefix) && instance_link::isLinkText(url);
    if (!wellFormed || pending_->load() >= kPendingLimit) {
        deboogPrint(wellFormed ? "single instance: refused a link: too many waiting" : "single instance: refused a malformed message");
        instance_link::sendAll(connection, "refused\n");
        return;
    }
    // The test above and this increment can be separate steps because only the serving thread
    // adds; the main queue only subtracts, so the count cannot pass the limit.
    pending_->fetch_add(1);
    // The block captures the receiver and the counter instead of `this`, as it may run after the
    // link object is gone.
    platform::DispatchQueue::main()->async([receiver = receiver_, pending = pending_, link = std::string(url)] {
        pending->fetch_sub(1);
        if (*receiver) (*receiver)(link);
    });
    // Tells the sender that the link is queued, not that it has been handled.
    instance_link::sendAll(connection, "ok\n");
}

// True only when the running instance answered "ok"; a refusal, a timeout or no instance gives
// false.
bool AppInstanceLink::handOver(const fs::path& folder, std::string_view url) {
    const fs::path socketPath = folder / instance_link::kSocketName;
    const auto address = instance_link::socketAddress(socketPath);
    if (!address) return false;
    // Only a socket of this user, in a folder of this user's alone.
    struct stat folderInfo {};
    if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || folderInfo.st_uid != ::geteuid() ||
        (folderInfo.st_mode & 077) != 0) {
        return false;
    }
    // Bounds the wait for an instance that holds the lock but does not accept connections yet.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        struct stat socketInfo {};
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::lstat(socketPath.c_str(), &socketInfo) == 0 && S_ISSOCK(socketInfo.st_mode) && socketInfo.st_uid == ::geteuid() &&
            ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            instance_link::setTimeouts(fd, 2.0);
            std::string message(kPrefix);
            message += url;
            // Shutting down the sending side gives serve the end of stream it waits for; without
            // it the read would run into its timeout and the link would be refused. The receiving
            // side stays open for the answer.
            bool taken = instance_link::sendAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
            char answer[16] = {};
            std::size_t got = 0;
            // The answer may arrive in pieces, so it is read until the other side closes or 15
            // bytes are in.
            while (taken && got < sizeof answer - 1) {
                const ssize_t n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ::close(fd);
            return taken && std::string_view(answer, got) == "ok\n";
        }
        ::close(fd);
        // A starting instance holds the lock before it listens; with the lock free none runs.
        const int lockFd = instance_link::takeLock(folder);
        if (lockFd >= 0) ::close(lockFd);
        // Tries again, 20 ms later, only while another process holds the lock and the two seconds
        // last. A lock obtained here was just a probe and is already released.
        if (lockFd != -1 || std::chrono::steady_clock::now() >= giveUp) return false;
        ::usleep(20'000);
    }
}
