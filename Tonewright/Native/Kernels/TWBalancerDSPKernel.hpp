#pragma once
// The balancer's kernel: each channel of the signal is scaled so that its level follows the
// level of the matching comparator channel, one balance module per channel. A comparator with
// fewer channels lends its last channel to the rest (none, or one without memory: a silent
// comparator). A signal or output channel without memory is skipped.
//
// Threads: process runs on the render thread; init and destroyModules while the unit does not
// render; the started flag may be set from any thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

struct sp_bal;

class TWBalancerDSPKernel final : public TWSingleInputKernel {
public:
    TWBalancerDSPKernel() = default;
    ~TWBalancerDSPKernel() override;

    /// The base's init, then one balance module per channel (the earlier ones freed). With a
    /// module missing (no memory, or a rate outside 1 … kMaximumRate) the kernel passes the
    /// signal through.
    void init(int channelCount, double rate) override;
    void destroyModules();
    void deallocate() override { destroyModules(); }
    std::size_t moduleCount() const noexcept { return bals.size(); }

    /// Set by the render block before each render, with the signal and output lists.
    void setComparatorBuffer(platform::AudioBufferList* comparator) noexcept { compBufferList = comparator; }

    /// Started: output := the balanced signal; stopped: output := the signal. A non-finite
    /// sample reaches a module as 0, so no NaN lingers in its followers; a gain beyond float's
    /// range (a signal long silent) gives 0.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    void start() noexcept { started.store(true, std::memory_order_relaxed); }
    void stop() noexcept { started.store(false, std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return started.load(std::memory_order_relaxed); }

private:
    platform::AudioBufferList* compBufferList = nullptr;
    std::vector<sp_bal*> bals;
    std::atomic<bool> started{true};
};
