/*
 * Captures rendered input into a test harness that the control thread can swap mid-render. Two
 * atomics carry the handshake: process announces in testInUse_ the harness it took from test_, and
 * replaceHarness swaps test_ first, then waits on testInUse_ before destroying.
 */
#include "Tonewright/Native/Kernels/TWTesterDSPKernel.hpp"

#include <algorithm>
#include <thread>

#include "Tonewright/Native/DSP/sp_test.h"

TWTesterDSPKernel::~TWTesterDSPKernel() { replaceHarness(nullptr); }

void TWTesterDSPKernel::replaceHarness(sp_test* harness) {
    sp_test* old = test_.exchange(harness);
    if (!old) return;
    // A render that still holds the old harness finishes its block before the harness goes.
    while (testInUse_.load() == old) std::this_thread::yield();
    sp_test_destroy(&old);
}

void TWTesterDSPKernel::init(int channelCount, double rate) {
    TWSingleInputKernel::init(channelCount, rate);
    sp_srand(sp, 12345);
}

void TWTesterDSPKernel::deallocate() { replaceHarness(nullptr); }

void TWTesterDSPKernel::setSamples(std::int32_t count) {
    sp_test* harness = nullptr;
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (count < 0 || !sp_test_create(&harness, static_cast<std::uint32_t>(count))) harness = nullptr;
    replaceHarness(harness);
    samples_.store(0, std::memory_order_relaxed);
}

std::string TWTesterDSPKernel::md5() {
    sp_test* harness = test_.load();
    if (!harness) return {};
    // The comparison result is dropped; the call is made for the digest text read next.
    sp_test_compare(harness, "");
    return harness->digest_text;
}

void TWTesterDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    sp_test* harness = nullptr;
    if (started_.load(std::memory_order_relaxed)) {
        harness = test_.load();
        testInUse_.store(harness);
        // Checking test_ again after announcing closes the gap in which a swap could have missed
        // the announcement and destroyed the harness.
        while (test_.load() != harness) { // replaced in between: hold the newer one
            harness = test_.load();
            testInUse_.store(harness);
        }
    }
    const auto channelCount = static_cast<std::uint32_t>(std::max(channels, 0));
    for (std::uint32_t f = bufferOffset; f < bufferOffset + frameCount; ++f) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            const float* in = inputChannel(c);
            if (harness && harness->pos < harness->size && in) sp_test_add_sample(harness, in[f]);
            if (float* out = outputChannel(c)) out[f] = 0.0f;
        }
    }
    if (harness) {
        // The position is read before the release below, after which the harness may be destroyed.
        samples_.store(harness->pos, std::memory_order_relaxed);
        testInUse_.store(nullptr);
    }
}
