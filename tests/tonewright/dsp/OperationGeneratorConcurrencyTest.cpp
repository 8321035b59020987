// Recompiling the operation generator while a render thread renders it: every program is built,
// initialised and destroyed off the render thread, takes over between two renders, and its
// messages reach the control thread in order.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace operation_generator_concurrency_test {

constexpr std::uint32_t kBlock = 256;
constexpr int kPrograms = 200;

/// Program i plays 1 (odd i) or 2 (even i) on both channels, prints i once when it first renders,
/// makes a table at create and a copy of the custom word at init; both are freed when it goes.
std::string programText(int i) {
    return "_t 64 zeros " + std::to_string(i) + " _n print 0 * " + (i % 2 == 1 ? "1" : "2") +
           " + 0 'triggerFunction' fe + dup";
}

TEST(OperationGeneratorConcurrency, RecompilesWhileRenderingSwapWholeRendersAndNeverTouchTheRenderThreadsHeap) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    auto unit = platform::AudioUnit::make<TWOperationGeneratorAudioUnit>(platform::ComponentDescription{}, 0);
    std::string messages;
    unit->operationKernel().setMessageConsumer([&messages](std::string_view text) { messages += text; });
    unit->addCustomUgen(std::make_shared<TWCustomUgen>(
        "zero", "f", std::any(), [](TWCustomUgen&, TWQuillStack& stack, std::any&) { stack.pushFloat(0 * stack.popFloat()); }));
    unit->allocateRenderResources();
    unit->setQuill(programText(1));
    unit->start();

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> renders{0};
    std::atomic<std::uint64_t> mixedRenders{0};
    std::atomic<std::uint64_t> ones{0};
    std::atomic<std::uint64_t> twos{0};
    std::thread renderer([&] {
        kxtest::Channels out{2, kBlock};
        double time = 0;
        while (!done.load()) {
            {
                const kxtest::RenderThread rendering;
                platform::RenderActionFlags flags = 0;
                unit->render(flags, kxtest::stampAt(time), kBlock, 0, out.list, {});
            }
            time += kBlock;
            const float first = out.samples[0][0];
            bool whole = first == 1.0f || first == 2.0f;
            for (const auto& channel : out.samples) {
                for (const float x : channel) whole = whole && x == first;
            }
            if (!whole) mixedRenders.fetch_add(1);
            (first == 1.0f ? ones : twos).fetch_add(1);
            renders.fetch_add(1);
        }
    });

    for (int i = 1; i <= kPrograms; ++i) {
        if (i > 1) unit->setQuill(programText(i));
        // Two more renders: at least one of them began after the swap.
        const std::uint64_t seen = renders.load();
        while (renders.load() < seen + 2) std::this_thread::yield();
    }
    done.store(true);
    renderer.join();
    unit->operationKernel().drainMessages([&messages](std::string_view text) { messages += text; });

    EXPECT_EQ(mixedRenders.load(), 0u) << "every render is one program's output";
    EXPECT_GT(ones.load(), 0u);
    EXPECT_GT(twos.load(), 0u);
    std::string expected;
    for (int i = 1; i <= kPrograms; ++i) expected += "n: \"" + std::to_string(i) + "\",\n";
    EXPECT_EQ(messages, expected) << "each program's print, in order, none lost";

    unit.reset();
    TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
}

} // namespace operation_generator_concurrency_test
