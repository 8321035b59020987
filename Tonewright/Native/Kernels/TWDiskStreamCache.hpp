#pragma once
// A sound file read ahead by a thread of its own, for a player that moves through it at any rate
// and in either direction. The file is held as blocks of kBlockFrames frames in kSlotCount slots
// (block b in slot b mod kSlotCount); the reader keeps the block being played, the one behind it,
// the block a jump (loop wrap or restart) goes to and the blocks ahead in the direction of play.
// The jump's two blocks go to kJumpSlots slots of their own when the blocks being played hold
// theirs (a loop whose last block shares its first block's slot, for one).
// The render thread never touches the file: it reads samples out of the slots, and a sample whose
// block is not held is a miss, which the player plays as silence and counts.
//
// Each slot is a sequence lock over atomic samples: the reader marks it odd while it refills it,
// and a render read that saw the mark, another block or a change of the mark is a miss.
//
// Threads: open(), waitUntilReady() and waitUntilHeld() belong to the thread that drives the
// player, or to a render thread doing offline work (a render that waits for its data); expect()
// and sample() run on the render thread (or any one thread) and allocate, lock and block nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct platform_audio_reader;

class TWDiskStreamCache {
public:
    static constexpr std::uint32_t kBlockFrames = 4096;
    static constexpr std::uint32_t kSlotCount = 32;
    static constexpr std::uint32_t kJumpSlots = 2;
    static constexpr std::uint32_t kMaxChannels = 2;
    /// Blocks read ahead of the one being played.
    static constexpr std::uint32_t kBlocksAhead = 12;

    struct FileInfo {
        bool opened = false;
        std::uint32_t channels = 0;
        double sampleRate = 0;
        std::uint64_t frames = 0;
    };

    TWDiskStreamCache();
    ~TWDiskStreamCache();
    TWDiskStreamCache(const TWDiskStreamCache&) = delete;
    TWDiskStreamCache& operator=(const TWDiskStreamCache&) = delete;

    /// Replaces the file. A file that cannot be opened, has no channels or more than
    /// kMaxChannels leaves no file: every read is then 0 and none misses.
    FileInfo open(const std::string& path);
    /// Frames of the open file (0 without one).
    std::uint64_t frames() const noexcept { return frames_.load(std::memory_order_acquire); }
    std::uint32_t channels() const noexcept { return channels_.load(std::memory_order_acquire); }

    /// Where play is (a frame position), its direction (+1 or −1) and where the next jump goes.
    /// Wakes the reader.
    void expect(double position, int direction, double jumpTarget) noexcept;
    /// The sample of a channel (channels past the file's read its last) at a whole frame; 0
    /// outside the file. False on a miss.
    bool sample(std::int64_t frame, std::uint32_t channel, float& out) const noexcept;

    /// Blocks until the reader has made a whole pass over what was expected when it was called.
    void waitUntilReady();
    /// Expects play there and blocks until the block holding the position, and the next one in
    /// the direction of play, are read; asks again a few times at most when play moved meanwhile.
    void waitUntilHeld(double position, int direction, double jumpTarget);

private:
    struct Slot {
        std::atomic<std::uint32_t> sequence{0};
        std::atomic<std::int64_t> block{-1};
        std::atomic<std::uint64_t> generation{0};
        std::atomic<float> samples[kBlockFrames * kMaxChannels];
    };

    void run();
    /// One pass: fills every wanted block not yet held. Holds fileMutex_.
    void fillWanted();
    void fillSlot(std::size_t index, std::int64_t block, std::uint64_t generation);
    void invalidateSlots();
    /// The slot holding a block of the current generation, or null; `sequence` is the slot's
    /// sequence seen (even), for the caller to check again once it has read.
    const Slot* find(std::int64_t block, std::uint32_t& sequence) const noexcept;
    /// Whether a block (of the file or outside it) needs no read.
    bool holds(std::int64_t block) const noexcept;

    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint32_t> channels_{0};
    std::atomic<double> position_{0};
    std::atomic<int> direction_{1};
    std::atomic<double> jumpTarget_{0};

    std::mutex fileMutex_; // the file and the slot writes
    platform_audio_reader* reader_ = nullptr;
    std::vector<float> readBuffer_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::condition_variable passDone_;
    std::atomic<bool> woken_{false};
    bool quit_ = false;
    std::uint64_t requested_ = 0;
    std::uint64_t completed_ = 0;
    std::thread thread_;
};
