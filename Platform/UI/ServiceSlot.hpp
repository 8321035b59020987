#pragma once
// The current implementation of a UI service: the Qt one unless a test installs a fake.

#include <memory>
#include <utility>

namespace platform {

template <typename Interface, typename Default>
class ServiceSlot {
public:
    static Interface& current() {
        auto& held = slot();
        if (held == nullptr) held = std::make_shared<Default>();
        return *held;
    }
    /// Installs `service` (null restores the default) and returns the one it replaced.
    static std::shared_ptr<Interface> install(std::shared_ptr<Interface> service) {
        return std::exchange(slot(), std::move(service));
    }

private:
    static std::shared_ptr<Interface>& slot() {
        static std::shared_ptr<Interface> held;
        return held;
    }
};

/// Installs a service for the lifetime of the scope (tests).
template <typename Slot, typename Interface>
class ScopedService {
public:
    explicit ScopedService(std::shared_ptr<Interface> service) : previous_(Slot::install(std::move(service))) {}
    ~ScopedService() { Slot::install(std::move(previous_)); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    std::shared_ptr<Interface> previous_;
};

} // namespace platform
