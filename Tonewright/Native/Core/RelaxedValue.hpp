#pragma once
// A setting written on one thread and read by the render thread at its next chunk: an atomic
// written and read whole, without ordering, that reads and assigns like the plain value.

#include <atomic>

namespace TonewrightCore {

template <typename T>
class RelaxedValue {
public:
    RelaxedValue(T value = T{}) noexcept : value_(value) {}
    RelaxedValue(const RelaxedValue&) = delete;
    RelaxedValue& operator=(const RelaxedValue&) = delete;

    RelaxedValue& operator=(T value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return value_.load(std::memory_order_relaxed); }
    T load() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

} // namespace TonewrightCore
