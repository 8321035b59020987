#pragma once
// The tester's kernel: collects the first samples of its input, interleaved by frame, into a
// test harness and outputs silence; the MD5 digest of the harness's whole buffer is its text.
//
// Threads: process runs on the render thread; samples() may be read from any thread. setSamples
// and the digest belong to the thread that manages the unit, the digest once the samples are all
// in. setSamples may run while rendering: the harness is published atomically and an old one is
// destroyed once the render thread no longer holds it.

#include <atomic>
#include <cstdint>
#include <string>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"

struct sp_test;

class TWTesterDSPKernel final : public TWSingleInputKernel {
public:
    TWTesterDSPKernel() = default;
    ~TWTesterDSPKernel() override;

    /// The base's init, then the context's random generator seeded with 12345.
    void init(int channelCount, double rate) override;
    /// Destroys the harness.
    void deallocate() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    /// A fresh harness of `count` samples that collects from the start. A negative count, or one
    /// the harness refuses (above 2^27 samples, or out of memory), leaves no harness and
    /// collects nothing. Waits for a render that holds the old harness to finish its block.
    void setSamples(std::int32_t count);
    /// Samples collected so far.
    std::int32_t samples() const { return static_cast<std::int32_t>(samples_.load(std::memory_order_relaxed)); }
    /// 32 lowercase hexadecimal digits of the buffer's MD5 (entries not yet collected are 0);
    /// empty without a harness.
    std::string md5();

    void start() { started_.store(true, std::memory_order_relaxed); }
    void stop() { started_.store(false, std::memory_order_relaxed); }

private:
    /// Publishes `harness` and destroys the one it replaces once the render thread lets it go.
    void replaceHarness(sp_test* harness);

    std::atomic<sp_test*> test_{nullptr};
    /// The harness the render thread holds, published before it is checked against test_.
    std::atomic<sp_test*> testInUse_{nullptr};
    std::atomic<std::uint32_t> samples_{0};
    std::atomic<bool> started_{true};
};
