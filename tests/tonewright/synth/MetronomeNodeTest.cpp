// The metronome node: its defaults and registers, click times and pitches, the beat it reports,
// reset, and the shared callback on every click.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWMetronome.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace metronome_node_test {

// Turns rendered audio back into a list of clicks, so the tests can check timing and pitch from
// what is heard instead of from the node's own state. The fixture's play() renders the next
// stretch of output, clicks() splits it at the silences, and each Click holds the sample index
// where sound begins and the measured pitch in Hz. Successive play() calls carry on from where the
// last one stopped, so a test's click times add up over its calls, while Click::start counts from
// the beginning of one call's samples.
struct Click {
    std::size_t start;
    double frequency;
};

class MetronomeNode : public kxtest::ManagerTest {
protected:
    // callbackUgen() is one object shared by all metronomes, so a callback left in its userData
    // would still be there for the next test.
    void TearDown() override {
        callbackUgen()->userData = std::any();
        kxtest::ManagerTest::TearDown();
    }
    static std::vector<float> play(const std::shared_ptr<TWNode>& output, double seconds) {
        TWManager::setOutput(output);
        // The engine is started once and left running, which lets a later play() in the same test
        // continue the metronome's clock.
        if (!TWManager::engine()->isRunning()) TWManager::start();
        const auto out =
            filternodes::renderEngine(static_cast<std::uint32_t>(seconds * TWSettings::sampleRate()), 256);
        // The node writes the same signal to both channels, so returning the first one loses
        // nothing.
        EXPECT_EQ(out[0], out[1]);
        return out[0];
    }
    /// Clicks: sound after at least 0.05 s of silence, with the pitch of their first 10 ms.
    static std::vector<Click> clicks(const std::vector<float>& samples) {
        const double rate = TWSettings::sampleRate();
        const auto gap = static_cast<std::size_t>(0.05 * rate);
        std::vector<Click> found;
        // Starting with a full gap lets a sound at sample 0 count as a click, although no silence
        // comes before it.
        std::size_t silent = gap;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] == 0) {
                ++silent;
                continue;
            }
            // A sine can hit exact zero inside a click, but such a run is far shorter than the gap
            // (2205 samples at 44.1 kHz), so it doesn't split the click in two.
            if (silent >= gap) {
                // The window is cut at the end of the render, so a click that starts in the last
                // 10 ms is measured on fewer samples.
                const std::size_t end = std::min(samples.size(), i + static_cast<std::size_t>(0.01 * rate));
                const std::vector<float> body(samples.begin() + long(i), samples.begin() + long(end));
                found.push_back({i, kxtest::measureSine(body, rate).frequency});
            }
            silent = 0;
        }
        return found;
    }
};

} // namespace metronome_node_test

using namespace metronome_node_test;

TEST_F(MetronomeNode, ANewMetronomeHasItsDefaults) {
    const auto metronome = TWMetronome::make();
    EXPECT_EQ(metronome->tempo(), 60);
    EXPECT_EQ(metronome->subdivision(), 4);
    EXPECT_EQ(metronome->frequency1(), 2000);
    EXPECT_EQ(metronome->frequency2(), 1000);
    const auto registers = metronome->parameters();
    ASSERT_EQ(registers.size(), 14u);
    // Register 2 is the beat counter. It holds -1 until a click has sounded, and currentBeat()
    // reports 1 for that.
    EXPECT_EQ(std::vector<double>(registers.begin(), registers.begin() + 5),
              (std::vector<double>{60, 4, -1, 2000, 1000}));
    EXPECT_EQ(metronome->currentBeat(), 1);
    // The program counts clicks up to register 1, stores the count in register 2 and takes the
    // pitch from register 3 when the count is 0, otherwise from register 4.
    EXPECT_EQ(metronome->quill(),
              "(0 p) bpm2rate metro (_triggerFunction fe) dup 0.001 0.01 0.001 tenvx swap (1 p) 0 count dup 2 pset 0 "
              "eq (4 p) (3 p) branch 0.4 sine * dup");
    EXPECT_EQ(metronome->customUgens(), std::vector<std::shared_ptr<TWCustomUgen>>{callbackUgen()});

    metronome->setSubdivision(7);
    EXPECT_EQ(metronome->parameters()[1], 7.0);
    metronome->setTempo(90);
    metronome->setFrequency1(3000);
    metronome->setFrequency2(1500);
    const auto changed = metronome->parameters();
    EXPECT_EQ(std::vector<double>(changed.begin(), changed.begin() + 5), (std::vector<double>{90, 7, -1, 3000, 1500}));
    metronome->setCurrentBeat(3);
    EXPECT_EQ(metronome->parameters()[2], 3);
}

TEST_F(MetronomeNode, ClicksAtTheTempoHighOnTheFirstBeatOfEachBar) {
    const auto metronome = TWMetronome::make();
    metronome->setTempo(120);
    metronome->setSubdivision(3);
    metronome->start();
    const auto found = clicks(play(metronome, 2.2));
    // At 120 bpm clicks fall at 0, 0.5, 1, 1.5 and 2 s, and with three beats to the bar the fourth
    // is high again.
    ASSERT_EQ(found.size(), 5u);
    const double rate = TWSettings::sampleRate();
    const double expected[] = {2000, 1000, 1000, 2000, 1000};
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].frequency, expected[i], expected[i] * 0.02) << "click " << i;
        // The first audible sample of a click depends on the sine's phase by a few samples.
        if (i > 0) {
            // The tolerance of 0.0002 s is about 9 samples at 44.1 kHz.
            EXPECT_NEAR(double(found[i].start - found[i - 1].start) / rate, 0.5, 0.0002) << "click " << i;
        }
    }
}

TEST_F(MetronomeNode, TheCurrentBeatIsTheBeatThatSoundsNext) {
    const auto metronome = TWMetronome::make();
    metronome->start();
    // At 60 bpm the clicks fall at 0, 1, 2 and 3 s.
    play(metronome, 0.5);
    EXPECT_EQ(metronome->currentBeat(), 2);
    play(metronome, 1.0);
    EXPECT_EQ(metronome->currentBeat(), 3);
    // 3.5 s have now been rendered, so the bar's fourth click has sounded and the beat wraps from
    // 4 to 1.
    play(metronome, 2.0);
    EXPECT_EQ(metronome->currentBeat(), 1) << "after the bar's last click";

    metronome->setTempo(120);
    play(metronome, 0.6);
    // If the beat were already 1 here, the check after reset() would prove nothing.
    ASSERT_NE(metronome->currentBeat(), 1);
    metronome->reset();
    EXPECT_EQ(metronome->currentBeat(), 1);
    // 1.2 s at 120 bpm holds the clicks at 0, 0.5 and 1 s, which leaves beat 4 as the next one.
    const auto found = clicks(play(metronome, 1.2));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_LT(found[0].start, 10u) << "at once";
    EXPECT_NEAR(found[0].frequency, 2000, 40) << "the next click begins a bar";
    EXPECT_NEAR(found[1].frequency, 1000, 20);
    EXPECT_EQ(metronome->currentBeat(), 4);

    // A bar of zero beats has no next beat to work out, so 1 is reported even though three clicks
    // were counted.
    metronome->setSubdivision(0);
    EXPECT_EQ(metronome->currentBeat(), 1);
}

TEST_F(MetronomeNode, TheLastCallbackSetServesEveryMetronomeOncePerClick) {
    static std::atomic<int> first{0};
    static std::atomic<int> second{0};
    static std::atomic<int> offRender{0};
    // Statics keep their values when the test is repeated in one process, so they are zeroed here.
    first = second = offRender = 0;
    const auto a = TWMetronome::make();
    const auto b = TWMetronome::make();
    a->setCallback([] { first.fetch_add(1); });
    b->setCallback([] {
        second.fetch_add(1);
        if (!platform::isRenderThread()) offRender.fetch_add(1);
    });
    b->setTempo(120);
    a->start();
    b->start();
    play(TWMixer::make({a, b}), 2.2);
    // a clicks at 0, 1, 2 s; b at 0, 0.5, ..., 2 s.
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 3 + 5);
    EXPECT_EQ(offRender.load(), 0);
}
