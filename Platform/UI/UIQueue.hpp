#pragma once
// The queue the screens' work runs on. In the app it is the main queue, which Qt's loop pumps on
// the application's thread. A plug-in's screens run on the host's UI thread while a thread of the
// plug-in owns the main queue: that UI thread installs a queue of its own, pumped by Qt's loop
// and by hand (the host's idle calls). Scheduler posts, timers made on that thread and the
// notifications screens observe (Screen::observe) all arrive there.

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;
class NotificationCenter;

class UIQueue {
public:
    UIQueue() = delete;

    /// The installed queue, else the main queue.
    static std::shared_ptr<DispatchQueue> queue();
    /// Whether a queue of its own is installed.
    static bool isInstalled();
    /// True on the thread that runs the screens: the installed queue's, else the main thread.
    static bool isUIThread();

    /// Gives the calling thread a queue of its own (install and uninstall are counted; further
    /// installs on that thread only count). False, with nothing changed, on another thread while
    /// one is installed. Posts schedule a pump on the thread's Qt loop when it has one at install
    /// (woken through a descriptor the loop watches, so a posting thread never calls into Qt).
    static bool install();
    /// One install fewer; the last drops the queue: tasks still queued never run.
    static void uninstall();
    /// Runs the tasks queued when the call starts (work they post waits for the next call);
    /// returns how many. Nothing off the installed thread or while none is installed.
    static std::size_t runPending();

    /// A notification delivered to a screen later on the UI queue keeps what its sender points at
    /// through the copy made by the centre's SenderCopy (without one, the sender pointer is
    /// passed on as it was). Called on the posting thread, during the post.
    using SenderCopy = std::function<std::shared_ptr<const void>(const void* sender)>;
    static void setSenderCopy(const NotificationCenter* center, SenderCopy copy);
    static SenderCopy senderCopy(const NotificationCenter* center);
};

} // namespace platform
