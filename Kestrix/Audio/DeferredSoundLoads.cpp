#include "Kestrix/Audio/DeferredSoundLoads.hpp"

#include <exception>
#include <limits>
#include <utility>

#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"

std::shared_ptr<DeferredSoundLoads> DeferredSoundLoads::make() {
    struct Constructible : DeferredSoundLoads {};
    return std::make_shared<Constructible>();
}

void DeferredSoundLoads::add(std::vector<std::filesystem::path> maps, std::function<void()> load) {
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(queue_);
        ticket = nextTicket_++;
        loads_.push_back({ticket, std::move(load)});
        queued_.store(loads_.size(), std::memory_order_release);
    }
    const std::weak_ptr<DeferredSoundLoads> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, ticket, maps = std::move(maps)] {
        // The decoded audio is held until the load has taken it up on the main queue.
        auto held = std::make_shared<std::vector<std::shared_ptr<const TonewrightCore::SampleAudio>>>();
        for (const std::filesystem::path& map : maps) {
            if (weak.expired()) return;
            for (auto& audio : readSFZSampleAudio(map)) held->push_back(std::move(audio));
        }
        platform::DispatchQueue::main()->async([weak, ticket, held] {
            if (const auto loads = weak.lock()) loads->runUpTo(ticket);
        });
    });
}

void DeferredSoundLoads::finish() { runUpTo(std::numeric_limits<std::uint64_t>::max()); }

void DeferredSoundLoads::runUpTo(std::uint64_t ticket) {
    const std::lock_guard running(running_);
    for (;;) {
        Load load;
        {
            const std::lock_guard lock(queue_);
            if (loads_.empty() || loads_.front().ticket > ticket) return;
            load = std::move(loads_.front());
            loads_.erase(loads_.begin());
        }
        try {
            load.run();
        } catch (const std::exception&) {
            // A load that failed leaves its samplers as the loader left them; the next goes on.
        }
        // Counted down once the load has run: pending() stays true while one is running.
        const std::lock_guard lock(queue_);
        queued_.store(loads_.size(), std::memory_order_release);
    }
}
