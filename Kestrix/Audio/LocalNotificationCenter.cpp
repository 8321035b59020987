/*
 * Moves posts from real-time threads to ordinary notification observers. postRealtime flattens a
 * notification into a fixed-size entry, pushes it into a bounded lock-free queue and raises a
 * process-wide signal. deliverRealtimePosts, run through a subscription to that signal or called
 * directly, pops the entries, rebuilds each as a platform notification and posts it on the center.
 * A post that is too long or meets a full queue is dropped and counted instead of waiting.
 */
#include "Kestrix/Audio/LocalNotificationCenter.hpp"

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/RealtimeSignal.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

// One stored real-time post; plain bytes, copied in and out of a slot.
struct LocalNotificationEntry {
    // Not null-terminated: nameLength tells how many bytes count, as objectLength does for the
    // object text.
    char name[LocalNotificationCenter::maxRealtimeNameLength]{};
    std::uint8_t nameLength = 0;
    char object[LocalNotificationCenter::maxRealtimeObjectLength]{};
    std::uint8_t objectLength = 0;
    bool hasObject = false;
    bool hasKey = false;
    bool hasBeatPosition = false;
    bool hasNormalized = false;
    bool hasParam = false;
    bool hasPitchBend = false;
    bool hasChannel = false;
    bool hasControll = false;
    bool hasValue = false;
    std::uint8_t key = 0;
    std::uint8_t channel = 0;
    std::uint8_t controll = 0;
    std::uint8_t value = 0;
    int beatPosition = 0;
    float normalized = 0;
    float pitchBend = 0;
    int param = 0;
};

// Leaves both targets untouched when the source is empty, so it relies on a fresh entry whose
// flags start false.
template <typename T>
void copyOptional(const std::optional<T>& from, bool& has, T& to) {
    if (!from) return;
    has = true;
    to = *from;
}

} // namespace

// A bounded queue for many producers and consumers: each slot's sequence number says whose turn
// it is, so producers and consumers claim slots with one compare-exchange and never wait on
// each other's locks.
struct LocalNotificationCenter::RealtimeQueue {
    struct Slot {
        // For the slot of position p: p means free for the producer of p, p + 1 means filled, and
        // p + capacity means free again one lap later. With a capacity of 8, slot 3 would go 3, 4,
        // 11, 12, 19.
        std::atomic<std::size_t> sequence{0};
        LocalNotificationEntry entry;
    };
    static constexpr std::size_t kLine = 64;

    RealtimeQueue() : slots(new Slot[realtimeCapacity])
    {
        // The mask in push and pop equals a modulo only for a power of two, which also keeps the
        // slot order unbroken when a position wraps around.
        static_assert((realtimeCapacity & (realtimeCapacity - 1)) == 0, "capacity is a power of two");
        for (std::size_t i = 0; i < realtimeCapacity; ++i) {
            slots[i].sequence.store(i, std::memory_order_relaxed);
        }
    }

    bool push(const LocalNotificationEntry& entry) noexcept
    {
        std::size_t position = enqueuePosition.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots[position & (realtimeCapacity - 1)];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            // Unsigned subtraction read as signed keeps the comparison right even after the
            // counters wrap.
            const auto difference = static_cast<std::ptrdiff_t>(sequence - position);
            if (difference == 0) {
                // Relaxed order is enough here because the slot's sequence hands over the data. A
                // failed exchange, spurious or lost to another producer, reloads position and the
                // loop tries again.
                if (enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.entry = entry;
                    // Published only after the copy: until this release store a consumer sees the
                    // claimed slot as unfinished and leaves it alone.
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false; // full
            } else {
                position = enqueuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(LocalNotificationEntry& entry) noexcept
    {
        std::size_t position = dequeuePosition.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots[position & (realtimeCapacity - 1)];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::ptrdiff_t>(sequence - (position + 1));
            if (difference == 0) {
                if (dequeuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    entry = slot.entry;
                    // Hands the slot to the producer one lap ahead, and only once the entry has
                    // been copied out, so it cannot be overwritten during the copy.
                    slot.sequence.store(position + realtimeCapacity, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false; // empty, or the oldest entry is still being written
            } else {
                position = dequeuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    const std::unique_ptr<Slot[]> slots;
    // Each counter starts its own 64-byte block, so producers and consumers don't keep
    // invalidating each other's cache line.
    alignas(kLine) std::atomic<std::size_t> enqueuePosition{0};
    alignas(kLine) std::atomic<std::size_t> dequeuePosition{0};
    alignas(kLine) std::atomic<std::uint64_t> dropped{0};
};

LocalNotificationCenter::LocalNotificationCenter()
    : center(std::make_shared<platform::NotificationCenter>()), realtime_(std::make_unique<RealtimeQueue>())
{
}

// Defaulted here, where RealtimeQueue is complete, as the unique_ptr needs to delete it.
LocalNotificationCenter::~LocalNotificationCenter() = default;

LocalNotificationCenter& LocalNotificationCenter::shared()
{
    // Never destroyed: posts may come while static objects are torn down.
    static LocalNotificationCenter* const instance = new LocalNotificationCenter();
    return *instance;
}

bool LocalNotificationCenter::postRealtime(const RealtimeNotification& notification) noexcept
{
    // Oversized texts are refused whole, not truncated; this check also bounds the copies below.
    if (notification.name.size() > maxRealtimeNameLength ||
        (notification.object != nullptr && notification.object->size() > maxRealtimeObjectLength)) {
        realtime_->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    LocalNotificationEntry entry;
    // An empty name may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!notification.name.empty()) {
        std::memcpy(entry.name, notification.name.data(), notification.name.size());
    }
    entry.nameLength = static_cast<std::uint8_t>(notification.name.size());
    if (notification.object != nullptr) {
        // Set even for an empty text, so delivery can tell an empty object from none.
        entry.hasObject = true;
        entry.objectLength = static_cast<std::uint8_t>(notification.object->size());
        if (entry.objectLength > 0) {
            std::memcpy(entry.object, notification.object->data(), entry.objectLength);
        }
    }
    copyOptional(notification.key, entry.hasKey, entry.key);
    copyOptional(notification.beatPosition, entry.hasBeatPosition, entry.beatPosition);
    copyOptional(notification.normalized, entry.hasNormalized, entry.normalized);
    copyOptional(notification.pitchBend, entry.hasPitchBend, entry.pitchBend);
    copyOptional(notification.channel, entry.hasChannel, entry.channel);
    copyOptional(notification.controll, entry.hasControll, entry.controll);
    copyOptional(notification.value, entry.hasValue, entry.value);
    if (notification.param) {
        entry.hasParam = true;
        entry.param = notification.param->rawValue();
    }
    if (!realtime_->push(entry)) {
        realtime_->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Raised after the push, so a delivery woken by it can find the entry.
    realtimeSignal().raise();
    return true;
}

std::size_t LocalNotificationCenter::deliverRealtimePosts()
{
    std::size_t delivered = 0;
    // Reused between pops; pop assigns the whole entry, so no flag carries over from the post
    // before.
    LocalNotificationEntry entry;
    std::string object; // reused: the uid texts of a batch share one buffer
    // The cap ends the batch even if producers keep posting; entries left over stay queued for a
    // later call.
    while (delivered < realtimeCapacity && realtime_->pop(entry)) {
        object.assign(entry.object, entry.objectLength);
        // The object pointer refers to the local buffer, which the next pass overwrites, so an
        // observer must copy the text to keep it.
        platform::Notification notification{std::string(entry.name, entry.nameLength),
                                            entry.hasObject ? &object : nullptr, {}};
        if (entry.hasKey) {
            notification.userInfo.emplace(AppUserInfoKey::key, entry.key);
        }
        if (entry.hasBeatPosition) {
            notification.userInfo.emplace(AppUserInfoKey::beatPosition, entry.beatPosition);
        }
        if (entry.hasNormalized) {
            notification.userInfo.emplace(AppUserInfoKey::normalized, entry.normalized);
        }
        if (entry.hasParam) {
            // A raw value that matches no parameter leaves the key out, but the notification is
            // still posted.
            if (const auto param = BaseParameter::fromRawValue(entry.param)) {
                notification.userInfo.emplace(AppUserInfoKey::param, *param);
            }
        }
        if (entry.hasPitchBend) {
            notification.userInfo.emplace(AppUserInfoKey::pitchBend, entry.pitchBend);
        }
        if (entry.hasChannel) {
            notification.userInfo.emplace(AppUserInfoKey::channel, entry.channel);
        }
        if (entry.hasControll) {
            notification.userInfo.emplace(AppUserInfoKey::controll, entry.controll);
        }
        if (entry.hasValue) {
            notification.userInfo.emplace(AppUserInfoKey::value, entry.value);
        }
        ++delivered;
        center->post(notification);
    }
    return delivered;
}

std::uint64_t LocalNotificationCenter::droppedRealtimePosts() const noexcept
{
    return realtime_->dropped.load(std::memory_order_relaxed);
}

namespace {
// Constant initialisation makes the signal usable before any dynamic initialisation runs. All
// centers share it, so a post on one raises it for the subscribers of the others too.
constinit platform::RealtimeSignal gRealtimeSignal;
} // namespace

platform::RealtimeSignal& LocalNotificationCenter::realtimeSignal() noexcept
{
    return gRealtimeSignal;
}

// The shared_ptr<void> remembers how to destroy the real subscription, so dropping this object
// releases its share without knowing the type.
LocalNotificationCenter::RealtimeDelivery::RealtimeDelivery(std::shared_ptr<void> subscription)
    : subscription_(std::move(subscription))
{
}

LocalNotificationCenter::RealtimeDelivery::~RealtimeDelivery() = default;

std::unique_ptr<LocalNotificationCenter::RealtimeDelivery> LocalNotificationCenter::startRealtimeDelivery(
    double interval)
{
    // NaN, infinity, zero and negative intervals fall back to the default.
    if (!std::isfinite(interval) || interval <= 0) {
        interval = realtimeDeliveryInterval;
    }
    // The callback holds a plain this, so the center must outlive the subscription.
    std::shared_ptr<platform::RealtimeSignal::Subscription> subscription =
        realtimeSignal().subscribe(interval, [this] { deliverRealtimePosts(); });
    return std::make_unique<RealtimeDelivery>(std::move(subscription));
}
