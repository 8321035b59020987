#pragma once
// Sound loads that keep the thread asking for them free: the sample files a load reads are decoded
// on a worker (into the process's shared audio), then the load itself fills its samplers on the
// main queue, where it reads no file. Loads run in the order asked. No render thread waits for
// them: a voice of a sound still loading stays silent. A free-wheeling host's render thread, for
// which nothing is late, finishes them in place before its block (finish()).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DeferredSoundLoads : public std::enable_shared_from_this<DeferredSoundLoads> {
public:
    static std::shared_ptr<DeferredSoundLoads> make();

    /// Queues `load`, which reads the sample maps `maps` into its samplers: their samples are
    /// decoded on a worker, then `load` runs on the main queue (unless finish() ran it before).
    /// Any thread but a render thread.
    void add(std::vector<std::filesystem::path> maps, std::function<void()> load);

    /// Runs every queued load here, in order (reading what the worker has not decoded yet), and
    /// returns when they have all run, also those another thread was running. Any thread but a
    /// real-time render thread.
    void finish();

    /// Loads queued and not yet run. Any thread; never locks.
    bool pending() const noexcept { return queued_.load(std::memory_order_acquire) > 0; }

private:
    DeferredSoundLoads() = default;
    /// Runs the queued loads up to and including `ticket` (all of them for none).
    void runUpTo(std::uint64_t ticket);

    struct Load {
        std::uint64_t ticket;
        std::function<void()> run;
    };
    /// Held while loads run, so that they run one at a time and in order.
    std::mutex running_;
    std::mutex queue_;
    std::vector<Load> loads_;
    std::uint64_t nextTicket_ = 1;
    std::atomic<std::size_t> queued_{0};
};
