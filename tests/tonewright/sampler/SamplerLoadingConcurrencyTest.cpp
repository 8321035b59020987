// Loading new sounds while the engine renders and notes arrive from another thread: the render
// thread must never read sample memory that loading freed (AddressSanitizer), and every shared
// field must be handed over properly (ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KernelRender.hpp"
#include "tests/support/RenderGuard.hpp"

namespace {

TEST(SamplerLoadingConcurrency, ReloadingWhileNotesPlayNeverReadsFreedSamples) {
    TWSamplerDSP kernel;
    kernel.init(2, coretest::kRate);
    kernel.setParameter(TWSamplerParameterReleaseDuration, 0.01f, false);

    std::atomic<bool> loading{true};
    std::atomic<std::uint64_t> soundingCycles{0};
    std::thread renderThread([&] {
        std::vector<float> left(256), right(256);
        platform::AudioBufferList list;
        list.numberBuffers = 2;
        list.buffers[0] = {1, 256 * sizeof(float), left.data()};
        list.buffers[1] = {1, 256 * sizeof(float), right.data()};
        kernel.setBuffer(&list);
        const kxtest::RenderThread rendering;
        while (loading.load()) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            kernel.process(256, 0);
            kernel.now += 256;
            if (coretest::peak(left) > 0) soundingCycles.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::thread noteThread([&] {
        for (unsigned i = 0; loading.load(); ++i) {
            const unsigned note = 48 + i % 24;
            kernel.playNote(note, 100);
            kernel.sustainPedal(i % 7 == 0);
            kernel.stopNote(48 + (i + 12) % 24, i % 5 == 0);
            if (i % 3 == 0) std::this_thread::yield();
        }
    });

    // Each round replaces the whole sound, as a loader does: stop, unload, load, map, restart.
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) {
        kernel.stopAllVoices();
        kernel.unloadAllSamples();
        for (int note : {48, 60, 72}) {
            // Fresh memory each time, released right after loading: the engine keeps its own copy.
            auto sample = std::make_unique<coretest::SineSample>(coretest::mapping(note + round % 3), 0.05);
            sample->descriptor.sampleDescriptor.minimumNoteNumber = note - 12;
            sample->descriptor.sampleDescriptor.maximumNoteNumber = note + 11;
            kernel.loadSampleData(sample->descriptor);
        }
        kernel.buildKeyMap();
        kernel.restartVoices();
        // Let notes sound on this sound set for at least one render.
        const auto cycles = soundingCycles.load();
        for (int wait = 0; wait < 2000 && soundingCycles.load() == cycles; ++wait) std::this_thread::yield();
    }
    loading.store(false);
    noteThread.join();
    renderThread.join();

    EXPECT_GT(soundingCycles.load(), 0u);
    EXPECT_EQ(kernel.droppedCommandCount(), 0u);
}

} // namespace
