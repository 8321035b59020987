/*
 * Delivers posted notifications to observers registered by name and sender. A post collects the
 * matching observers under the registry's mutex, releases it, then runs each block at once or
 * through that observer's queue. Removal takes the observer off the list and then empties it, so
 * deliveries that have not begun yet find nothing to run. The registry's mutex and an observer's
 * mutex are never held together.
 */
#include "Platform/Foundation/NotificationCenter.hpp"

#include "Platform/Foundation/DispatchQueue.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {

// The object behind a token. It may outlive its registration, in a post's list or in queued work,
// so being removed is a state of its own: the block is null.
class NotificationObserver {
public:
    NotificationObserver(const void* center, std::string name, const void* sender,
                         NotificationCenter::Block block, std::shared_ptr<DispatchQueue> queue)
        : center_(center), name_(std::move(name)), sender_(sender),
          block_(std::make_shared<NotificationCenter::Block>(std::move(block))), queue_(std::move(queue))
    {
    }

    // Only compared by address, to recognise tokens of another center.
    const void* center() const { return center_; }

    // An empty name or a null sender is a wildcard: an observer for "saved" with a null sender
    // hears "saved" from anyone. It reads only const fields, so it needs no lock.
    bool matches(const Notification& notification) const
    {
        return (name_.empty() || name_ == notification.name) &&
               (sender_ == nullptr || sender_ == notification.sender);
    }

    // Runs the block unless the observer was removed.
    void deliver(const Notification& notification)
    {
        // The block runs with the mutex released, because it may remove its own observer, and
        // deactivate() locks the same mutex.
        std::shared_ptr<NotificationCenter::Block> block;
        {
            std::lock_guard lock(mutex_);
            block = block_;
        }
        if (block) {
            (*block)(notification);
        }
    }

    std::shared_ptr<DispatchQueue> queue()
    {
        std::lock_guard lock(mutex_);
        return queue_;
    }

    void deactivate()
    {
        // Destroying a block runs the destructors of its captures, which may call back into the
        // center; these locals carry that work past the lock.
        std::shared_ptr<NotificationCenter::Block> block;
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(mutex_);
            block = std::move(block_);
            queue = std::move(queue_);
        }
        // Released outside the lock; a delivery under way keeps its own reference to the block.
    }

private:
    const void* const center_;
    const std::string name_;
    const void* const sender_;
    // Guards block_ and queue_; the other fields never change.
    std::mutex mutex_;
    std::shared_ptr<NotificationCenter::Block> block_;
    std::shared_ptr<DispatchQueue> queue_;
};

struct NotificationCenter::Registry {
    std::mutex mutex;
    std::vector<ObserverToken> observers; // in the order added
};

NotificationCenter::NotificationCenter() : registry_(std::make_unique<Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter()
{
    // Never destroyed: notifications may be posted while static objects are torn down.
    static auto* center = new std::shared_ptr<NotificationCenter>(std::make_shared<NotificationCenter>());
    return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* sender, Block block,
                                              std::shared_ptr<DispatchQueue> queue)
{
    // Refused here, since an empty function would otherwise throw later, in the middle of
    // somebody's post.
    if (!block) {
        throw std::invalid_argument("NotificationCenter::addObserver: empty block");
    }
    auto observer = std::make_shared<NotificationObserver>(this, std::move(name), sender, std::move(block),
                                                           std::move(queue));
    std::lock_guard lock(registry_->mutex);
    registry_->observers.push_back(observer);
    return observer;
}

void NotificationCenter::removeObserver(const ObserverToken& token)
{
    if (!token || token->center() != this) {
        return;
    }
    {
        std::lock_guard lock(registry_->mutex);
        auto& observers = registry_->observers;
        // A token that was already removed is not found, so a second removal does nothing.
        const auto found = std::find(observers.begin(), observers.end(), token);
        if (found == observers.end()) {
            return;
        }
        observers.erase(found);
    }
    // Reaches posts that collected this observer before the erase. A block already running is not
    // waited for and may still be busy when this returns.
    token->deactivate();
}

void NotificationCenter::post(const Notification& notification)
{
    // Collected first so that blocks can add, remove or post without deadlock. An observer added
    // by one of them does not get this notification.
    std::vector<ObserverToken> receivers;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& observer : registry_->observers) {
            if (observer->matches(notification)) {
                receivers.push_back(observer);
            }
        }
    }
    // Queued work may run after the caller's notification is gone, so it needs its own copy. It is
    // made for the first queued receiver and shared by the rest: three queued receivers, one copy.
    std::shared_ptr<const Notification> queuedCopy;
    for (const auto& observer : receivers) {
        auto queue = observer->queue();
        if (!queue) { // no queue, or removed meanwhile (then `deliver` does nothing)
            observer->deliver(notification);
            continue;
        }
        if (!queuedCopy) {
            queuedCopy = std::make_shared<const Notification>(notification);
        }
        // The captured token keeps the observer alive, and deliver() looks again when the work
        // runs, so a removal in between still takes effect.
        queue->async([observer, queuedCopy] { observer->deliver(*queuedCopy); });
    }
}

void NotificationCenter::post(std::string name, const void* sender, UserInfo userInfo)
{
    post(Notification{std::move(name), sender, std::move(userInfo)});
}

} // namespace platform
