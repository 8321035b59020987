// The mono helper played from the MIDI thread, the clock's render thread and the main thread at
// once, while the main queue ticks its glides.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace mono_synth_helper_concurrency_test {

/// Counts notes with atomics only.
class CountingSynth : public TWPolyphonicNode {
public:
    static std::shared_ptr<CountingSynth> make() { return std::shared_ptr<CountingSynth>(new CountingSynth()); }
    void play(std::uint8_t, std::uint8_t, double, std::uint8_t) override { plays.fetch_add(1); }
    void stop(std::uint8_t) override { stops.fetch_add(1); }
    std::atomic<int> plays{0};
    std::atomic<int> stops{0};

private:
    CountingSynth() = default;
};

constexpr int kRounds = 2000;

/// Holds `anchor` throughout and ends holding it; presses and releases the eight keys above it,
/// calling `each` after every round.
template <typename Each>
void playKeys(MonoSynthHelper2& helper, TWPolyphonicNode& node, std::uint8_t anchor, std::atomic<int>& ready,
              Each each) {
    helper.noteOn(anchor, 100, node, 440);
    ready.fetch_add(1);
    while (ready.load() < 3) {
    }
    for (int round = 0; round < kRounds; ++round) {
        const auto key = static_cast<std::uint8_t>(anchor + 1 + round % 8);
        helper.noteOn(key, static_cast<std::uint8_t>(1 + round % 127), node, 440);
        if (round % 3 == 0) helper.setIsLegato(round % 2 == 0);
        helper.noteOff(key, node, 440);
        each(round);
    }
    helper.noteOn(anchor, 100, node, 440);
}

/// The engine and main queue of the node graph, for the real pulse-width synth.
class MonoSynthHelperSynthConcurrencyTest : public kxtest::ManagerTest {};

} // namespace mono_synth_helper_concurrency_test

using mono_synth_helper_concurrency_test::CountingSynth;
using mono_synth_helper_concurrency_test::MonoSynthHelperSynthConcurrencyTest;
using mono_synth_helper_concurrency_test::kRounds;
using mono_synth_helper_concurrency_test::playKeys;

// Each thread keeps its own anchor key down while it plays: afterwards exactly the three anchors
// are held, however the presses and releases interleaved.
TEST(MonoSynthHelperConcurrencyTest, HeldKeysSurviveThreeThreadsAtOnce) {
    platform::MainQueue::bindToCurrentThread();
    const platform::VirtualTimeScope virtualTime;
    const auto synth = CountingSynth::make();
    {
        MonoSynthHelper2 helper;
        helper.setGlideTime(0.05);
        std::atomic<int> ready{0};
        std::atomic<bool> done{false};
        std::thread midi([&] { playKeys(helper, *synth, 40, ready, [](int) {}); });
        std::thread render([&] {
            const kxtest::RenderThread rendering;
            playKeys(helper, *synth, 80, ready, [](int) {});
        });
        std::thread settings([&] {
            for (int k = 0; !done.load(); ++k) helper.setBasePitchBend(k % 5 - 2);
        });
        // The main thread also ticks the glides the other threads start.
        playKeys(helper, *synth, 60, ready, [](int round) {
            if (round % 10 == 0) platform::Clock::advance(MonoSynthHelper2::tickInterval);
        });
        midi.join();
        render.join();
        done.store(true);
        settings.join();
        while (helper.isGliding()) platform::Clock::advance(MonoSynthHelper2::tickInterval);

        EXPECT_EQ(helper.heldNotes(), (std::vector<std::uint8_t>{40, 60, 80}));
        EXPECT_GT(synth->plays.load(), 0);
        helper.clearHeldNotes();
        EXPECT_EQ(helper.heldNoteCount(), 0);
    }
    platform::MainQueue::runPending();
}


// The helper is destroyed on another thread while the main queue is inside one of its glide
// ticks (held in the synth's setter): the destructor returns only once that tick has set its bend,
// so the node, which the helper's owner may free next, is not touched after it.
TEST_F(MonoSynthHelperSynthConcurrencyTest, DestroyingAHelperWaitsForItsRunningTick) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    auto helper = std::make_unique<MonoSynthHelper2>();
    helper->setIsLegato(true);
    helper->setGlideTime(0.5);
    helper->noteOn(60, 100, *synth, 440);
    helper->noteOn(72, 100, *synth, 440);

    std::atomic<bool> inTick{false}, destroying{false}, destroyed{false};
    TWPWMOscillatorFilterSynth::setSetterObserverForTesting(
        [&](const TWPWMOscillatorFilterSynth&, const char*, float) {
            if (!platform::MainQueue::isMainThread() || inTick.exchange(true)) return;
            while (!destroying.load()) std::this_thread::yield();
            // A destructor that does not wait returns meanwhile; one that waits holds on.
            for (int k = 0; k < 20000 && !destroyed.load(); ++k) std::this_thread::yield();
        });
    double bendOnReturn = -1;
    std::thread owner([&] {
        while (!inTick.load()) std::this_thread::yield();
        destroying.store(true);
        helper.reset();
        bendOnReturn = synth->pitchBend();
        destroyed.store(true);
    });
    platform::Clock::advance(MonoSynthHelper2::tickInterval);
    owner.join();
    TWPWMOscillatorFilterSynth::setSetterObserverForTesting(nullptr);

    EXPECT_TRUE(inTick.load());
    EXPECT_NEAR(bendOnReturn, 0.24, 1e-9);
    EXPECT_NEAR(synth->pitchBend(), 0.24, 1e-9);
    platform::Clock::advance(0.1);
    EXPECT_NEAR(synth->pitchBend(), 0.24, 1e-9) << "no tick after the helper is gone";
}

// Legato bends from the clock's render thread while the main thread moves the wheel on the same
// synth (as the generator bank does): the node's stored bend is shared by both threads.
TEST_F(MonoSynthHelperSynthConcurrencyTest, RenderThreadBendsWhileTheMainThreadMovesTheWheel) {
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    std::atomic<bool> done{false};
    std::thread render([&] {
        const kxtest::RenderThread rendering;
        helper.noteOn(60, 100, *synth, 440);
        for (int round = 0; round < kRounds; ++round) {
            helper.noteOn(67, 100, *synth, 440);
            helper.noteOff(67, *synth, 440);
        }
        helper.noteOff(60, *synth, 440);
        done.store(true);
    });
    for (int k = 0; !done.load(); ++k) {
        const double wheel = k % 5 - 2;
        synth->setPitchBend(wheel);
        helper.setBasePitchBend(wheel);
    }
    render.join();

    // Whichever write came last, the bend is a wheel position, bent up a fifth or not.
    const double bend = synth->pitchBend();
    const double wheel = std::round(bend) == bend && std::abs(bend) <= 2 ? bend : bend - 7;
    EXPECT_TRUE(std::round(wheel) == wheel && std::abs(wheel) <= 2) << bend;
    EXPECT_EQ(helper.baseNote(), std::nullopt);
}
