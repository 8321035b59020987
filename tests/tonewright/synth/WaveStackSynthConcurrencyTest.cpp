// The wave-stack synth's kernel rendering while notes, the pedal and parameter values arrive
// from three other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"
#include "tests/support/RenderGuard.hpp"

TEST(WaveStackSynthConcurrency, NotesPedalAndValuesFromThreeThreadsWhileRendering) {
    TWSynthDSP kernel;
    kernel.init(2, 48000);
    // A released note is over within four 256-frame blocks, as 0.02 s at 48000 Hz is 960 samples.
    kernel.setParameter(TWSynthParameterReleaseDuration, 0.02f, false);
    // Each thread makes a bounded number of calls; the render thread renders until all are done.
    constexpr unsigned kCalls = 3000;
    std::atomic<int> finished{0};
    std::atomic<int> ready{0};
    std::atomic<std::uint64_t> calls{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        ready.fetch_add(1);
        for (unsigned i = 0; i < kCalls; ++i) {
            const unsigned note = 36 + i % 60;
            doTWSynthPlayNote(&kernel, note, 1 + i % 127, 440.0f * std::exp2((static_cast<float>(note) - 69) / 12));
            // Adding 30 modulo 60 names the note started 30 passes earlier: at i = 30 the loop
            // plays 66 and stops 36. The first 30 stops name notes this loop has not started yet.
            // Every fifth stop is immediate.
            doTWSynthStopNote(&kernel, 36 + (i + 30) % 60, i % 5 == 0);
            calls.fetch_add(2, std::memory_order_relaxed);
        }
        finished.fetch_add(1);
    });
    threads.emplace_back([&] {
        ready.fetch_add(1);
        for (unsigned i = 0; i < kCalls; ++i) {
            doTWSynthSustainPedal(&kernel, i % 2 == 0);
            calls.fetch_add(1, std::memory_order_relaxed);
        }
        finished.fetch_add(1);
    });
    threads.emplace_back([&] {
        ready.fetch_add(1);
        for (unsigned i = 0; i < kCalls; ++i) {
            const auto address = static_cast<std::uint64_t>(i % 15);
            const float value = address == TWSynthParameterRampDuration ? 0.01f : static_cast<float>(i % 7) / 7;
            // Because 15 is a multiple of 3, the flag depends on the address alone: 0, 3, 6, 9 and
            // 12 are always set with true, the other addresses always with false. To test both
            // ways for one address, the flag needs a different period.
            kernel.setParameter(address, value, i % 3 == 0);
            (void)kernel.getParameter(address);
            calls.fetch_add(1, std::memory_order_relaxed);
        }
        finished.fetch_add(1);
    });

    std::vector<float> left(256), right(256);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 256 * sizeof(float), left.data()};
    list.buffers[1] = {1, 256 * sizeof(float), right.data()};
    kernel.setBuffer(&list);
    while (ready.load() < 3) std::this_thread::yield();
    bool finite = true;
    {
        const kxtest::RenderThread rendering;
        // Forty blocks are the minimum. Past that the loop runs until the three threads have
        // counted themselves finished, so none of their calls comes after the last block has begun
        // unnoticed.
        for (int block = 0; block < 40 || finished.load() < 3; ++block) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            kernel.process(256, 0);
            kernel.now += 256;
            for (std::size_t i = 0; i < 256; ++i) finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        }
    }
    for (std::thread& t : threads) t.join();
    // The kernel is declared before the list and the vectors and so outlives them; it has to let
    // go of them here.
    kernel.setBuffer(nullptr);
    EXPECT_TRUE(finite);
    EXPECT_GT(calls.load(), 0u);
    int busy = 0;
    for (const TonewrightCore::SynthVoice& v : kernel.data->voice) busy += v.noteNumber >= 0;
    EXPECT_LE(busy, 32);
}
