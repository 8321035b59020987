/*
 * Moves messages from a writing thread to a draining one through two running counters, each stored
 * by one side only, whose remainder by the slot count picks the slot.
 */
#include "Tonewright/Operations/TWQuillMessages.hpp"

#include <cstring>
#include <string>

#include "Tonewright/Common/Internals/TWLog.hpp"

void TWQuillMessages::write(void* ud, int /*stream*/, const char* text) {
    auto* self = static_cast<TWQuillMessages*>(ud);
    const std::uint32_t w = self->written_.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right when the counters wrap. With 70 written and 6 read, 64 are
    // waiting and the ring is full.
    if (w - self->read_.load(std::memory_order_acquire) >= kSlots) {
        self->dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto& slot = self->slots_[w % kSlots];
    // Longer messages are cut to leave room for the terminating zero.
    const std::size_t n = strnlen(text, slot.size() - 1);
    std::memcpy(slot.data(), text, n);
    slot[n] = '\0';
    // Published after the copy, so the reader never sees a half-written slot.
    self->written_.store(w + 1, std::memory_order_release);
}

void TWQuillMessages::drain(const std::function<void(std::string_view)>& consumer) {
    const auto emit = [&](std::string_view text) {
        if (consumer) consumer(text);
        else TWLog(std::string(text));
    };
    std::uint32_t r = read_.load(std::memory_order_relaxed);
    const std::uint32_t w = written_.load(std::memory_order_acquire);
    for (; r != w; ++r) {
        emit(std::string_view(slots_[r % kSlots].data()));
        // The slot is given back only after the consumer returns, because the view points into it.
        read_.store(r + 1, std::memory_order_release);
    }
    if (const std::uint32_t lost = dropped_.exchange(0, std::memory_order_relaxed); lost != 0) {
        emit(std::to_string(lost) + " messages of the operation were dropped.\n");
    }
}
