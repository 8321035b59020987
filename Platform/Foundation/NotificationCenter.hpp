#pragma once
// Named notifications broadcast to observers, process-wide or within a private centre.

#include "Platform/Foundation/UserInfo.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue;

struct Notification {
    std::string name;
    const void* sender = nullptr; // identity of the posting object; may be null
    UserInfo userInfo;
};

/// A registration made by `NotificationCenter::addObserver`; opaque.
class NotificationObserver;

/// Identifies a registration for `removeObserver`. Dropping the token does not remove the
/// observer: removal is always explicit.
using ObserverToken = std::shared_ptr<NotificationObserver>;

/// Thread-safe. Observers are called in the order they were added.
///
/// Delivery: without a queue the block runs synchronously on the posting thread, inside `post`;
/// with one, `post` queues it there with `async`. `post` holds no lock while blocks run, so a
/// block may post, add or remove observers.
///
/// Removal: once `removeObserver` returns, no delivery to that observer begins, including ones
/// already queued on its queue and the rest of a post under way on the same thread (an observer
/// that removes itself or another receives nothing further). A delivery already begun on another
/// thread is not waited for and may finish after `removeObserver` returns. Removal also releases
/// the block and the queue.
///
/// An observer added while a post is being delivered does not receive that notification.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process-wide centre.
    static std::shared_ptr<NotificationCenter> defaultCenter();

    /// An empty `name` matches every name; a null `sender` matches every sender.
    ObserverToken addObserver(std::string name, const void* sender, Block block,
                              std::shared_ptr<DispatchQueue> queue = nullptr);

    /// Does nothing for a null token, one already removed, or one from another centre.
    void removeObserver(const ObserverToken& token);

    void post(const Notification& notification);
    void post(std::string name, const void* sender = nullptr, UserInfo userInfo = {});

private:
    struct Registry;
    std::unique_ptr<Registry> registry_;
};

} // namespace platform
