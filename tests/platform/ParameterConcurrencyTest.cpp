// Observers and implementor callbacks added, removed and replaced on one thread while a rendering
// thread sets and reads values: every call finds a whole snapshot (no torn or freed callback), an
// observer removed before a change never hears it, and the render side stays heap- and lock-free
// (the guard fails the test otherwise).

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/support/RenderGuard.hpp"

namespace parameter_concurrency_test {

using platform::AUValue;
using platform::Parameter;
using platform::ParameterTree;

TEST(ParameterConcurrency, ObserversChangeWhileARenderingThreadSetsValues) {
    auto cutoff = ParameterTree::createParameter("cutoff", "Cutoff", 0, 0, 1, platform::ParameterUnit::Generic,
                                                 std::nullopt, platform::ParameterFlag::IsWritable, {}, {});
    auto group = ParameterTree::createGroup("filter", "Filter", {cutoff});
    auto tree = ParameterTree::createTree({group});

    std::atomic<bool> done{false};
    std::atomic<long> implementorCalls{0};
    std::atomic<long> permanentCalls{0};
    // Each change carries its number; a change numbered above the count read after an observer's
    // removal started after it, and that observer must not hear it.
    std::atomic<long> changes{0};
    struct Probe {
        std::atomic<long> removedAt{std::numeric_limits<long>::max()};
        std::atomic<long> heardAfterRemoval{0};
    };
    std::vector<std::unique_ptr<Probe>> probes;
    probes.reserve(2000);
    tree->tokenByAddingParameterObserver([&](platform::AUParameterAddress, AUValue) { ++permanentCalls; });
    tree->setImplementorValueObserver([&](Parameter&, AUValue) { ++implementorCalls; });

    kxtest::RenderGuard::expectClean();
    std::thread render([&] {
        const kxtest::RenderThread rendering;
        while (!done.load(std::memory_order_acquire)) {
            cutoff->setValue(static_cast<AUValue>(++changes));
            cutoff->setValueFromUnit(static_cast<AUValue>(++changes));
            (void)cutoff->value();
        }
    });

    for (int round = 0; round < 2000; ++round) {
        probes.push_back(std::make_unique<Probe>());
        Probe* const probe = probes.back().get();
        const auto token = group->tokenByAddingParameterObserver([probe](platform::AUParameterAddress, AUValue value) {
            if (static_cast<long>(value) > probe->removedAt.load()) ++probe->heardAfterRemoval;
        });
        if (round % 3 == 0) {
            tree->setImplementorValueObserver([&](Parameter&, AUValue) { ++implementorCalls; });
            tree->setImplementorValueProvider([](const Parameter&) { return 0.5f; });
        }
        group->removeParameterObserver(token);
        probe->removedAt.store(changes.load());
    }
    // Let the render thread run a little after the last change before stopping it.
    const long before = permanentCalls.load();
    while (permanentCalls.load() < before + 100) std::this_thread::yield();
    done.store(true, std::memory_order_release);
    render.join();
    kxtest::RenderGuard::expectClean();

    long heardAfterRemoval = 0;
    for (const auto& probe : probes) heardAfterRemoval += probe->heardAfterRemoval.load();
    EXPECT_EQ(heardAfterRemoval, 0);
    EXPECT_GT(implementorCalls.load(), 0);
    EXPECT_EQ(cutoff->value(), 0.5f);
}

} // namespace parameter_concurrency_test
