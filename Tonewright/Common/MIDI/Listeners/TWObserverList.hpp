#pragma once
// A list of observers that may change on any thread while notifications run: every change
// replaces an immutable list, and a notification walks the list it found when it began. Entries
// are weak, so an observer that is gone is skipped and never called.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

template <typename Observer>
class TWObserverList {
public:
    /// Appends (duplicates allowed) and gives the new count.
    std::size_t add(const std::shared_ptr<Observer>& observer) {
        std::lock_guard lock(mutex_);
        auto copy = std::make_shared<List>(*list_);
        copy->push_back(observer);
        list_ = copy;
        return copy->size();
    }
    /// Removes every entry that is the same object, and entries whose observer is gone; gives the
    /// count left.
    std::size_t remove(const Observer* observer) {
        std::lock_guard lock(mutex_);
        auto copy = std::make_shared<List>(*list_);
        std::erase_if(*copy, [&](const std::weak_ptr<Observer>& entry) {
            const auto held = entry.lock();
            return !held || held.get() == observer;
        });
        list_ = copy;
        return copy->size();
    }
    void removeAll() {
        std::lock_guard lock(mutex_);
        list_ = std::make_shared<List>();
    }
    std::size_t count() const { return snapshot()->size(); }
    /// The observers still alive, in order.
    std::vector<std::shared_ptr<Observer>> observers() const {
        std::vector<std::shared_ptr<Observer>> result;
        for (const auto& entry : *snapshot())
            if (auto held = entry.lock()) result.push_back(std::move(held));
        return result;
    }
    /// Calls `call` with every observer alive, in order.
    template <typename Call>
    void forEach(const Call& call) const {
        const auto list = snapshot();
        for (const auto& entry : *list)
            if (const auto held = entry.lock()) call(*held);
    }

private:
    using List = std::vector<std::weak_ptr<Observer>>;
    std::shared_ptr<const List> snapshot() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    mutable std::mutex mutex_;
    std::shared_ptr<const List> list_ = std::make_shared<List>();
};
