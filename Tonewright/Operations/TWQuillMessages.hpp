#pragma once
// The message sink of a runtime that runs on a render thread: write() copies a message into a
// fixed ring (no allocation, no lock, no system call) and drain() hands the messages, in order,
// to a consumer on another thread. One thread writes at a time; one thread drains. Messages that
// find the ring full are counted and dropped.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "Tonewright/Native/Quill/quill.h"

class TWQuillMessages {
public:
    static constexpr std::uint32_t kSlots = 64;

    /// Installs the ring as both message streams of the runtime.
    void attach(quillvm_data* vm) { quillvm_set_log(vm, &TWQuillMessages::write, this); }

    /// Hands every waiting message to `consumer` (the log when empty); then a note of how many
    /// were dropped, if any.
    void drain(const std::function<void(std::string_view)>& consumer = {});

    static void write(void* ud, int stream, const char* text);

private:
    std::array<std::array<char, QUILL_MESSAGE_MAX>, kSlots> slots_{};
    std::atomic<std::uint32_t> written_{0};
    std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint32_t> dropped_{0};
};
