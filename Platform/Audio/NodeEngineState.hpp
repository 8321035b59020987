#pragma once
// Internal to the engine: what an engine records about each node it holds, and the render
// epoch that tells when no render cycle can still be using something. Not for use outside
// Platform/Audio.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/AudioNode.hpp"

namespace platform {

/// Counts of render cycles begun and ended. Cycles run one at a time, so once `finished`
/// reaches the value `started` had at some moment, every cycle begun before it has ended.
struct RenderEpoch {
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};

    bool hasFinishedCyclesBefore(std::uint64_t startedMark) const {
        return finished.load(std::memory_order_acquire) >= startedMark;
    }
};

struct AudioNode::EngineState {
    // Guarded by the graph lock of the engine the node is attached to.
    std::vector<std::shared_ptr<Tap>> taps; // by output bus; null where untapped
    std::vector<std::uint32_t> tapChannels; // each tap's channel count
    bool allocated = false;
    std::uint32_t allocatedFrames = 0;
    std::vector<AudioFormat> allocatedFormats; // input buses, then output buses

    // Guarded by nodeMembershipMutex(): the epoch of the engine the node was last detached
    // from, and that engine's `started` count once the node was out of its render snapshot.
    std::shared_ptr<const RenderEpoch> detachedFrom;
    std::uint64_t detachedAt = 0;
};

/// Guards every node's engine_ pointer and detach record. Taken after an engine's graph lock,
/// never before it; no node code runs under it.
std::mutex& nodeMembershipMutex();

} // namespace platform
