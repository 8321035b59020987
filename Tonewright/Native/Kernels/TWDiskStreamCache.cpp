/*
 * Streams blocks of a sound file from a worker thread into slots that a render thread reads
 * without a lock. expect() publishes the play position, direction and jump target as atomics and
 * wakes the worker; run() then has fillWanted() choose the blocks and fillSlot() copy them in, and
 * sample() checks a slot's sequence before and after its read. open() swaps the file and makes the
 * old slots stale under fileMutex_, which a pass also holds throughout. wakeMutex_ guards the
 * ticket counts that tell waitUntilReady() a pass has finished, and the worker releases it before
 * it reads the file.
 */
#include "Tonewright/Native/Kernels/TWDiskStreamCache.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "Platform/Audio/AudioFileReader.h"

namespace {

/// The block holding a frame position; −1 before the file, saturated far past it.
std::int64_t blockOf(double position) noexcept {
    // Written as a negation so that NaN, which fails every comparison, also returns here and never
    // reaches the integer cast.
    if (!(position >= 0)) return -1;
    // The cap keeps the cast within the range of int64. Below it, position 10000 gives 10000 /
    // 4096 = block 2.
    if (position >= 1e15) return std::int64_t{1} << 50;
    return static_cast<std::int64_t>(position) / TWDiskStreamCache::kBlockFrames;
}

} // namespace

TWDiskStreamCache::TWDiskStreamCache()
    : slots_(std::make_unique<Slot[]>(kSlotCount + kJumpSlots)), readBuffer_(std::size_t{kBlockFrames} * kMaxChannels) {
    // Started in the body, once the slots, mutexes and condition variables that run() uses have
    // been constructed.
    thread_ = std::thread([this] { run(); });
}

TWDiskStreamCache::~TWDiskStreamCache() {
    {
        // Set under the mutex, so the worker cannot test quit_, find it false and then miss the
        // notification as it goes to wait.
        std::lock_guard lock(wakeMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Closed after the join, because a pass still running would be reading through it.
    platform_audio_reader_close(reader_);
}

TWDiskStreamCache::FileInfo TWDiskStreamCache::open(const std::string& path) {
    FileInfo info;
    // A FIFO or device would block the open or the reader; only regular files are streamed.
    std::error_code error;
    platform_audio_reader* fresh =
        std::filesystem::is_regular_file(path, error) ? platform_audio_reader_open(path.c_str()) : nullptr;
    if (fresh) {
        info.channels = platform_audio_reader_channels(fresh);
        info.sampleRate = platform_audio_reader_sample_rate(fresh);
        // The total counts the samples of all channels, so 88200 samples in stereo are 44100
        // frames. The test avoids a division by zero.
        info.frames = info.channels ? platform_audio_reader_total_samples(fresh) / info.channels : 0;
        info.opened = info.channels >= 1 && info.channels <= kMaxChannels;
        // Slots and readBuffer_ have room for kMaxChannels per frame; a file with more would write
        // past their ends.
        if (!info.opened) {
            platform_audio_reader_close(fresh);
            fresh = nullptr;
        }
    }
    {
        // The new file was opened before the lock was taken, so the swap waits for a running pass
        // but no pass waits for the open.
        std::lock_guard lock(fileMutex_);
        // With a count of 0, sample() answers silence while the channels and slots change. The
        // real count goes in last, so a thread that sees it also sees the new channel count.
        frames_.store(0, std::memory_order_release);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        invalidateSlots();
        platform_audio_reader_close(reader_);
        reader_ = fresh;
        channels_.store(info.opened ? info.channels : 0, std::memory_order_release);
        frames_.store(info.opened ? info.frames : 0, std::memory_order_release);
    }
    woken_.store(true);
    wake_.notify_one();
    return info;
}

// Needs fileMutex_, as the slots allow one writer at a time. Moving each sequence on by two makes
// a read already under way fail its second check, and block −1 matches no lookup, since negative
// blocks are turned away before find().
void TWDiskStreamCache::invalidateSlots() {
    for (std::uint32_t i = 0; i < kSlotCount + kJumpSlots; ++i) {
        Slot& slot = slots_[i];
        const std::uint32_t s = slot.sequence.load(std::memory_order_relaxed);
        slot.sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slot.block.store(-1, std::memory_order_relaxed);
        slot.sequence.store(s + 2, std::memory_order_release);
    }
}

// Wakes the worker only when a block or the direction changes: going from frame 4095 to 4096 does,
// from 4096 to 4097 does not. The three stores are separate, so a pass may see a mixture, but
// woken_ is set after them and causes another pass.
void TWDiskStreamCache::expect(double position, int direction, double jumpTarget) noexcept {
    const std::int64_t before = blockOf(position_.load(std::memory_order_relaxed));
    const int directionBefore = direction_.load(std::memory_order_relaxed);
    const std::int64_t jumpBefore = blockOf(jumpTarget_.load(std::memory_order_relaxed));
    position_.store(position, std::memory_order_relaxed);
    direction_.store(direction < 0 ? -1 : 1, std::memory_order_relaxed);
    jumpTarget_.store(jumpTarget, std::memory_order_relaxed);
    if (before != blockOf(position) || directionBefore != direction_.load(std::memory_order_relaxed) ||
        jumpBefore != blockOf(jumpTarget)) {
        woken_.store(true);
        wake_.notify_one();
    }
}

bool TWDiskStreamCache::sample(std::int64_t frame, std::uint32_t channel, float& out) const noexcept {
    const std::uint64_t frames = frames_.load(std::memory_order_acquire);
    // Outside the file, or without one, the answer is silence and not a miss, so running past an
    // end counts no underrun.
    if (frame < 0 || static_cast<std::uint64_t>(frame) >= frames) {
        out = 0;
        return true;
    }
    const std::uint32_t channels = channels_.load(std::memory_order_acquire);
    // A file swap between the two loads can leave no channels here; channels - 1 below would then
    // wrap round.
    if (channels == 0) return false;
    std::uint32_t s = 0;
    const Slot* slot = find(frame / kBlockFrames, s);
    if (!slot) return false;
    const std::uint32_t c = std::min(channel, channels - 1);
    // Samples are interleaved: in stereo, frame 5000 of channel 1 lies in block 1 at 904 * 2 + 1 =
    // 1809.
    const auto index = static_cast<std::size_t>(frame % kBlockFrames) * channels + c;
    const float value = slot->samples[index].load(std::memory_order_relaxed);
    // Keeps the sample load ahead of the second sequence load. An unchanged sequence then means
    // that no refill touched the slot during the read.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot->sequence.load(std::memory_order_relaxed) != s) return false;
    out = std::isfinite(value) ? value : 0.0F;
    return true;
}

const TWDiskStreamCache::Slot* TWDiskStreamCache::find(std::int64_t block, std::uint32_t& sequence) const noexcept {
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    const auto heldIn = [&](std::size_t index) -> const Slot* {
        const Slot& slot = slots_[index];
        // Acquire pairs with the release store that ends a refill, so an even value brings that
        // refill's block, generation and samples with it.
        sequence = slot.sequence.load(std::memory_order_acquire);
        const bool held = (sequence & 1U) == 0 && slot.block.load(std::memory_order_relaxed) == block &&
                          slot.generation.load(std::memory_order_relaxed) == generation;
        return held ? &slot : nullptr;
    };
    // The block must not be negative, or the remainder would become a huge index. Block 33 is
    // looked for in slot 1 first, then in the jump slots.
    if (const Slot* slot = heldIn(static_cast<std::size_t>(block % kSlotCount))) return slot;
    for (std::size_t index = kSlotCount; index < kSlotCount + kJumpSlots; ++index) {
        if (const Slot* slot = heldIn(index)) return slot;
    }
    return nullptr;
}

void TWDiskStreamCache::waitUntilReady() {
    std::unique_lock lock(wakeMutex_);
    // A pass already running took an older ticket and may have missed the latest expect(). If this
    // ticket is 5, that pass completes 4 and the wait goes on until the next one completes 5.
    const std::uint64_t ticket = ++requested_;
    woken_.store(true);
    wake_.notify_one();
    passDone_.wait(lock, [&] { return completed_ >= ticket || quit_; });
}

bool TWDiskStreamCache::holds(std::int64_t block) const noexcept {
    const std::uint64_t frames = frames_.load(std::memory_order_acquire);
    const auto blocks = static_cast<std::int64_t>((frames + kBlockFrames - 1) / kBlockFrames);
    // Blocks outside the file count as held; otherwise a wait at either end of the file would use
    // up its attempts on a block that cannot be read.
    if (block < 0 || block >= blocks) return true;
    std::uint32_t s = 0;
    return find(block, s) != nullptr;
}

void TWDiskStreamCache::waitUntilHeld(double position, int direction, double jumpTarget) {
    constexpr int kAttempts = 4;
    const std::int64_t block = blockOf(position);
    const std::int64_t next = block + (direction < 0 ? -1 : 1);
    // Each attempt states the position again, because the render thread may have replaced it
    // through expect() before the pass read it.
    for (int attempt = 0; attempt < kAttempts && !(holds(block) && holds(next)); ++attempt) {
        expect(position, direction, jumpTarget);
        waitUntilReady();
    }
}

void TWDiskStreamCache::run() {
    std::unique_lock lock(wakeMutex_);
    while (!quit_) {
        // Ticket and flag are taken before the pass, so a request or wake-up that arrives during
        // it still shows afterwards and leads to another pass.
        const std::uint64_t ticket = requested_;
        woken_.store(false);
        lock.unlock();
        fillWanted();
        lock.lock();
        completed_ = std::max(completed_, ticket);
        passDone_.notify_all();
        if (quit_ || requested_ != ticket || woken_.load()) continue;
        // The render thread's wake-up carries no lock, so the wait is also bounded.
        wake_.wait_for(lock, std::chrono::milliseconds(2),
                       [&] { return quit_ || requested_ != ticket || woken_.load(); });
    }
}

void TWDiskStreamCache::fillWanted() {
    std::lock_guard lock(fileMutex_);
    if (!reader_) return;
    const std::uint64_t frames = frames_.load(std::memory_order_relaxed);
    // Rounded up to count a partial last block: 10000 frames make 3 blocks, so the last is 2.
    const auto lastBlock = static_cast<std::int64_t>((frames + kBlockFrames - 1) / kBlockFrames) - 1;
    const std::uint64_t generation = generation_.load(std::memory_order_relaxed);
    const int direction = direction_.load(std::memory_order_relaxed);
    const std::int64_t here = std::clamp<std::int64_t>(blockOf(position_.load(std::memory_order_relaxed)), 0, lastBlock);
    const std::int64_t jump = std::clamp<std::int64_t>(blockOf(jumpTarget_.load(std::memory_order_relaxed)), 0, lastBlock);

    // In order of need; a slot claimed by an earlier entry is not taken by a later one. The
    // jump's blocks (entries 2 and 3) take a jump slot when their own is claimed.
    std::int64_t wanted[kBlocksAhead + 5];
    std::size_t count = 0;
    // With here = 40 and direction 1 the order is 40, 41, the jump's two blocks, 39, then 42 to
    // 52.
    wanted[count++] = here;
    wanted[count++] = here + direction;
    wanted[count++] = jump;
    wanted[count++] = jump + direction;
    wanted[count++] = here - direction;
    for (std::uint32_t i = 2; i <= kBlocksAhead; ++i) wanted[count++] = here + direction * static_cast<std::int64_t>(i);

    // Relaxed loads are enough, as slots are written only under fileMutex_, which this pass holds.
    const auto holding = [&](std::size_t index, std::int64_t block) {
        return slots_[index].block.load(std::memory_order_relaxed) == block &&
               slots_[index].generation.load(std::memory_order_relaxed) == generation;
    };
    bool claimed[kSlotCount + kJumpSlots] = {};
    // Jump slots already holding a wanted jump block keep it.
    for (std::size_t index = kSlotCount; index < kSlotCount + kJumpSlots; ++index) {
        claimed[index] = holding(index, wanted[2]) || holding(index, wanted[3]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t block = wanted[i];
        if (block < 0 || block > lastBlock) continue;
        const auto index = static_cast<std::size_t>(block % kSlotCount);
        if (holding(index, block)) {
            // Claimed though nothing is read, so that a later entry sharing the slot cannot evict
            // the block.
            claimed[index] = true;
            continue;
        }
        const bool jumpBlock = i == 2 || i == 3;
        if (jumpBlock) {
            bool held = false;
            for (std::size_t j = kSlotCount; j < kSlotCount + kJumpSlots; ++j) held = held || holding(j, block);
            if (held) continue;
        }
        // Playing forward at block 32 with a jump to 0, blocks 32 and 33 claim slots 0 and 1, so
        // blocks 0 and 1 go to the jump slots 32 and 33.
        if (!claimed[index]) {
            claimed[index] = true;
            fillSlot(index, block, generation);
            continue;
        }
        if (!jumpBlock) continue;
        for (std::size_t j = kSlotCount; j < kSlotCount + kJumpSlots; ++j) {
            if (claimed[j]) continue;
            claimed[j] = true;
            fillSlot(j, block, generation);
            break;
        }
    }
}

// Needs fileMutex_ and an open reader_. The disk read goes to readBuffer_ first, so the slot is
// marked odd only for a copy in memory.
void TWDiskStreamCache::fillSlot(std::size_t index, std::int64_t block, std::uint64_t generation) {
    const std::uint32_t channels = channels_.load(std::memory_order_relaxed);
    const std::uint64_t wanted = std::uint64_t{kBlockFrames} * channels;
    // The seek counts samples, not frames: block 3 in stereo starts at 3 * 8192 = 24576.
    platform_audio_reader_seek(reader_, static_cast<std::uint64_t>(block) * wanted);
    const std::uint64_t got = platform_audio_reader_read(reader_, readBuffer_.data(), wanted);
    // A short read, as at the end of the file, would otherwise leave samples of an earlier block
    // in the buffer.
    std::fill(readBuffer_.begin() + static_cast<std::ptrdiff_t>(got), readBuffer_.begin() + static_cast<std::ptrdiff_t>(wanted), 0.0F);

    Slot& slot = slots_[index];
    const std::uint32_t s = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(s + 1, std::memory_order_relaxed);
    // Keeps the odd mark ahead of the sample stores, so a reader that picks up a new sample also
    // finds the sequence changed.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::uint64_t i = 0; i < wanted; ++i) slot.samples[i].store(readBuffer_[i], std::memory_order_relaxed);
    slot.block.store(block, std::memory_order_relaxed);
    slot.generation.store(generation, std::memory_order_relaxed);
    slot.sequence.store(s + 2, std::memory_order_release);
}
