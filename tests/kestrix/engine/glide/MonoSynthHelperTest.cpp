// The mono and legato helper: retrigger and fall-back in mono, bends and glides in legato on the
// real filter synths, glides ticked on the main queue by the virtual clock, the render thread.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthAudioUnit.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace mono_synth_helper_test {

/// Equal temperament from the reference, written out here.
double noteFrequency(int note, double reference) { return reference * std::pow(2.0, (note - 69) / 12.0); }

struct NoteEvent {
    bool isOn = false;
    int note = 0;
    int velocity = 0;
    double frequency = 0;
    friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

/// A node that records its notes in a fixed array (nothing allocated when it plays).
class RecordingSynth : public TWPolyphonicNode {
public:
    static std::shared_ptr<RecordingSynth> make() { return std::shared_ptr<RecordingSynth>(new RecordingSynth()); }
    void play(std::uint8_t note, std::uint8_t velocity, double frequency, std::uint8_t) override {
        if (count < events.size()) events[count++] = {true, note, velocity, frequency};
    }
    void stop(std::uint8_t note) override {
        if (count < events.size()) events[count++] = {false, note, 0, 0};
    }
    std::vector<NoteEvent> take() {
        std::vector<NoteEvent> out(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
        count = 0;
        return out;
    }
    std::array<NoteEvent, 64> events{};
    std::size_t count = 0;

private:
    RecordingSynth() = default;
};

NoteEvent on(int note, int velocity, double reference) { return {true, note, velocity, noteFrequency(note, reference)}; }
NoteEvent off(int note) { return {false, note, 0, 0}; }

class MonoSynthHelperTest : public kxtest::ManagerTest {
protected:
    static constexpr double kReference = 442;

    /// Renders the shared engine offline so that queued notes reach the kernel: left channel.
    static std::vector<float> renderEngine(std::uint32_t frames) {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        std::vector<float> left;
        for (std::uint32_t done = 0; done < frames;) {
            const auto n = std::min(kxtest::kMaximumFrames, frames - done);
            EXPECT_EQ(engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
            left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + n);
            done += n;
        }
        return left;
    }

    static std::int32_t stage(const TWPWMOscillatorFilterSynth& synth, int note) {
        return synth.internalAU()->kernel().noteState(note)->stage;
    }

    /// Ticks the glide on the virtual clock until it ends; the bends after each tick.
    static std::vector<double> tickOut(const MonoSynthHelper2& helper, const TWPWMOscillatorFilterSynth& synth) {
        std::vector<double> bends;
        while (helper.isGliding() && bends.size() < 1000) {
            platform::Clock::advance(MonoSynthHelper2::tickInterval);
            bends.push_back(synth.pitchBend());
        }
        return bends;
    }

    // A node the manager holds must outlive TearDown.
    std::shared_ptr<TWNode> output_;
};

} // namespace mono_synth_helper_test

using mono_synth_helper_test::MonoSynthHelperTest;
using mono_synth_helper_test::NoteEvent;
using mono_synth_helper_test::RecordingSynth;
using mono_synth_helper_test::noteFrequency;
using mono_synth_helper_test::off;
using mono_synth_helper_test::on;

TEST_F(MonoSynthHelperTest, MonoRetriggersAndFallsBackToTheLowestHeldKey) {
    const auto synth = RecordingSynth::make();
    MonoSynthHelper2 helper;
    helper.noteOn(60, 100, *synth, kReference);
    EXPECT_EQ(synth->take(), (std::vector<NoteEvent>{on(60, 100, kReference)}));
    helper.noteOn(64, 80, *synth, kReference);
    EXPECT_EQ(synth->take(), (std::vector<NoteEvent>{off(60), on(64, 80, kReference)}));

    // Pressing a held key again adds it once; releasing a key that is not sounding is silent.
    helper.noteOn(72, 90, *synth, kReference);
    helper.noteOn(72, 90, *synth, kReference);
    EXPECT_EQ(helper.heldNotes(), (std::vector<std::uint8_t>{60, 64, 72}));
    helper.noteOn(64, 80, *synth, kReference);
    synth->take();
    helper.noteOff(72, *synth, kReference);
    EXPECT_TRUE(synth->take().empty());
    EXPECT_EQ(helper.heldNotes(), (std::vector<std::uint8_t>{60, 64}));

    // 60 comes back at its own frequency with the velocity of the last note-on.
    helper.noteOff(64, *synth, kReference);
    EXPECT_EQ(synth->take(), (std::vector<NoteEvent>{off(64), on(60, 80, kReference)}));
    EXPECT_EQ(helper.currentNote(), 60);
    helper.noteOff(60, *synth, kReference);
    EXPECT_EQ(synth->take(), (std::vector<NoteEvent>{off(60)}));
    EXPECT_EQ(helper.currentNote(), std::nullopt);
    EXPECT_TRUE(helper.heldNotes().empty());
    EXPECT_EQ(helper.baseNote(), 64) << "mono leaves the base note set";
}

TEST_F(MonoSynthHelperTest, LegatoWithoutGlideBendsThePulseWidthSynthAtOnce) {
    const auto synth = TWPWMOscillatorFilterSynth::make({.attackDuration = 0.001, .filterCutoffFrequency = 2000});
    output_ = synth;
    TWManager::setOutput(synth);
    TWManager::start();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setBasePitchBend(0.5);

    helper.noteOn(60, 100, *synth, 440);
    helper.noteOn(67, 100, *synth, 440);
    EXPECT_EQ(synth->pitchBend(), 7.5);
    EXPECT_FLOAT_EQ(synth->internalAU()->pitchBend(), 7.5f);
    EXPECT_FALSE(helper.isGliding());
    const auto sound = renderEngine(16384);
    EXPECT_NE(stage(*synth, 60), TWFilterSynthDSPKernel::NoteState::stageOff);
    EXPECT_EQ(stage(*synth, 67), TWFilterSynthDSPKernel::NoteState::stageOff) << "no new note";
    // Note 60 bent up 7.5 semitones, measured in the rendered sound.
    const std::vector<float> settled(sound.begin() + 4096, sound.end());
    EXPECT_NEAR(kxtest::measureSine(settled, TWSettings::sampleRate()).frequency, noteFrequency(60, 440) * std::pow(2.0, 7.5 / 12),
                0.5);

    helper.noteOff(67, *synth, 440);
    EXPECT_EQ(synth->pitchBend(), 0.5);
    EXPECT_EQ(helper.currentNote(), 60);
    helper.noteOff(60, *synth, 440);
    renderEngine(512);
    EXPECT_EQ(stage(*synth, 60), TWFilterSynthDSPKernel::NoteState::stageRelease);
    EXPECT_EQ(helper.baseNote(), std::nullopt);
    TWManager::stop();
}

TEST_F(MonoSynthHelperTest, LegatoAlsoBendsTheMorphingSynth) {
    const auto synth = TWMorphingOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setBasePitchBend(-2);
    helper.noteOn(48, 100, *synth, 440);
    helper.noteOn(53, 100, *synth, 440);
    EXPECT_EQ(synth->pitchBend(), 3.0);
    helper.noteOff(53, *synth, 440);
    EXPECT_EQ(synth->pitchBend(), -2.0);
}

// Glide 0.5 s: an octave takes 50 ticks of 0.24 semitone, a tritone 25, each landing exactly on
// its target; the ticks run on the main queue as the virtual clock moves.
TEST_F(MonoSynthHelperTest, GlidesMoveByTicksOfTheVirtualClock) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setGlideTime(0.5);
    helper.setBasePitchBend(0.25);
    struct Case {
        int to, ticks;
    };
    for (const Case c : {Case{72, 50}, Case{66, 25}}) {
        SCOPED_TRACE(c.to);
        helper.noteOn(60, 100, *synth, 440);
        helper.noteOn(static_cast<std::uint8_t>(c.to), 100, *synth, 440);
        EXPECT_EQ(synth->pitchBend(), 0.25) << "nothing moves before the first tick";
        const auto bends = tickOut(helper, *synth);
        ASSERT_EQ(bends.size(), static_cast<std::size_t>(c.ticks));
        for (std::size_t k = 0; k + 1 < bends.size(); ++k) {
            EXPECT_NEAR(bends[k], 0.25 + 0.24 * static_cast<double>(k + 1), 1e-9) << k;
        }
        EXPECT_EQ(bends.back(), 0.25 + (c.to - 60));
        for (int k = 0; k < 10; ++k) platform::Clock::advance(MonoSynthHelper2::tickInterval);
        EXPECT_EQ(synth->pitchBend(), 0.25 + (c.to - 60)) << "the glide has stopped";
        helper.noteOff(static_cast<std::uint8_t>(c.to), *synth, 440);
        helper.noteOff(60, *synth, 440);
        helper.setBasePitchBend(0.25);
        tickOut(helper, *synth);
    }
}

// Nothing ticks between glides: the main queue's timer starts with a glide (also one started on a
// render thread) and stops with its last tick.
TEST_F(MonoSynthHelperTest, TheGlideTimerRunsOnlyWhileAGlideRuns) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setGlideTime(0.1);
    platform::Clock::advance(1.0);
    EXPECT_FALSE(helper.isTicking()) << "no timer before a glide";
    for (const bool onRenderThread : {false, true}) {
        SCOPED_TRACE(onRenderThread);
        std::thread([&] {
            std::optional<kxtest::RenderThread> rendering;
            if (onRenderThread) rendering.emplace();
            helper.noteOn(60, 100, *synth, 440);
            helper.noteOn(62, 100, *synth, 440);
        }).join();
        EXPECT_FALSE(helper.isTicking()) << "started on the main queue, not on the note's thread";
        platform::Clock::advance(MonoSynthHelper2::tickInterval);
        EXPECT_TRUE(helper.isTicking());
        EXPECT_TRUE(helper.isGliding());
        tickOut(helper, *synth);
        EXPECT_EQ(synth->pitchBend(), 2.0);
        EXPECT_FALSE(helper.isTicking()) << "stopped with the glide's last tick";
        platform::Clock::advance(1.0);
        EXPECT_FALSE(helper.isTicking());
        helper.noteOff(62, *synth, 440);
        helper.noteOff(60, *synth, 440);
        helper.setBasePitchBend(0);
    }
}

// Glide times that are not exact in binary still take their whole number of ticks: an interval
// glide moves 0.12 / time a tick (an octave in time / 0.01 ticks, a fifth at 0.3 s in 17.5, so 18),
// a glide from the base covers its interval in time / 0.01 ticks.
TEST_F(MonoSynthHelperTest, DecimalGlideTimesTakeTheirExactTickCount) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    struct Case {
        double time;
        int from, to;
        bool fromBase;
        std::size_t ticks;
    };
    const Case cases[] = {{0.1, 60, 72, false, 10},  {0.2, 60, 48, false, 20}, {0.3, 60, 72, false, 30},
                          {0.3, 60, 67, false, 18},  {0.4, 60, 72, false, 40}, {0.07, 60, 72, false, 7},
                          {0.1, 60, 67, true, 10},   {0.3, 60, 55, true, 30},  {0.15, 60, 61, true, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " s, " << c.from << " to " << c.to);
        helper.setGlideTime(c.time);
        helper.noteOn(static_cast<std::uint8_t>(c.from), 100, *synth, 440);
        if (c.fromBase) {
            helper.glideFromBase(static_cast<std::uint8_t>(c.to), *synth);
        } else {
            helper.noteOn(static_cast<std::uint8_t>(c.to), 100, *synth, 440);
        }
        const double span = c.to - c.from;
        const double step = c.fromBase ? span * 0.01 / c.time : std::copysign(0.12 / c.time, span);
        const auto bends = tickOut(helper, *synth);
        ASSERT_EQ(bends.size(), c.ticks);
        for (std::size_t k = 0; k + 1 < bends.size(); ++k) {
            EXPECT_NEAR(bends[k], step * static_cast<double>(k + 1), 1e-9) << k;
        }
        EXPECT_EQ(bends.back(), span);
        helper.noteOff(static_cast<std::uint8_t>(c.to), *synth, 440);
        helper.noteOff(static_cast<std::uint8_t>(c.from), *synth, 440);
        helper.clearHeldNotes();
    }
}

TEST_F(MonoSynthHelperTest, ANewGlideStopsTheRunningOne) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setGlideTime(0.5);
    helper.noteOn(60, 100, *synth, 440);
    helper.noteOn(72, 100, *synth, 440);
    for (int k = 0; k < 10; ++k) platform::Clock::advance(0.01);
    EXPECT_NEAR(synth->pitchBend(), 2.4, 1e-9);

    // 72 → 66 starts from 72's offset, not from the bend reached, and goes down in 25 ticks.
    helper.noteOn(66, 100, *synth, 440);
    const auto bends = tickOut(helper, *synth);
    ASSERT_EQ(bends.size(), 25u);
    EXPECT_NEAR(bends.front(), 11.76, 1e-9);
    EXPECT_EQ(bends.back(), 6.0);
}

// Releasing every key mid-glide resets the bend; the glide must not go on to bend the next note.
TEST_F(MonoSynthHelperTest, ReleasingEveryKeyEndsTheGlide) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setGlideTime(0.5);
    helper.noteOn(60, 100, *synth, 440);
    helper.noteOn(72, 100, *synth, 440);
    platform::Clock::advance(0.05);
    helper.noteOff(60, *synth, 440);
    helper.noteOff(72, *synth, 440);
    EXPECT_EQ(synth->pitchBend(), 0.0);
    EXPECT_FALSE(helper.isGliding());
    helper.noteOn(64, 100, *synth, 440);
    platform::Clock::advance(0.2);
    EXPECT_EQ(synth->pitchBend(), 0.0);
    EXPECT_EQ(helper.baseNote(), 64);

    // Likewise a mono retrigger.
    helper.noteOn(76, 100, *synth, 440);
    platform::Clock::advance(0.02);
    ASSERT_TRUE(helper.isGliding());
    helper.setIsLegato(false);
    helper.noteOn(70, 100, *synth, 440);
    platform::Clock::advance(0.2);
    EXPECT_EQ(synth->pitchBend(), 0.0);
}

// Started from a thread that runs no main queue, the glide from the base still moves, on the main
// queue: the whole glide time whatever the interval. A target of 0 sets the bend at once.
TEST_F(MonoSynthHelperTest, GlideFromTheBaseRunsOnTheMainQueue) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    MonoSynthHelper2 helper;
    helper.setIsLegato(true);
    helper.setGlideTime(0.5);
    helper.setBasePitchBend(1);
    helper.noteOn(60, 100, *synth, 440);

    std::thread([&] {
        const kxtest::RenderThread rendering;
        helper.glideFromBase(67, *synth);
    }).join();
    EXPECT_EQ(helper.currentNote(), 67);
    const auto bends = tickOut(helper, *synth);
    ASSERT_EQ(bends.size(), 50u);
    EXPECT_NEAR(bends.front(), 1 + 7.0 / 50, 1e-9);
    EXPECT_EQ(bends.back(), 8.0);

    // The step itself, without the timer: each tick one fiftieth of the way down, then the target.
    helper.glideFromBase(55, *synth);
    for (int k = 1; k <= 49; ++k) {
        helper.glideTick();
        ASSERT_NEAR(synth->pitchBend(), 1 - 5.0 * k / 50, 1e-9) << k;
    }
    helper.glideTick();
    EXPECT_EQ(synth->pitchBend(), -4.0);
    EXPECT_FALSE(helper.isGliding());
    helper.glideTick();
    EXPECT_EQ(synth->pitchBend(), -4.0);

    synth->setPitchBend(9);
    helper.glideFromBase(60, *synth);
    EXPECT_EQ(synth->pitchBend(), 1.0);
    EXPECT_FALSE(helper.isGliding());
}

// A helper made inside another queue's work ticks on the main queue: its glides still move once
// that queue is gone.
TEST_F(MonoSynthHelperTest, MadeOnAnotherQueueItTicksOnTheMainQueue) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    std::unique_ptr<MonoSynthHelper2> helper;
    auto queue = platform::DispatchQueue::makeSerial("mono synth helper test");
    queue->sync([&] { helper = std::make_unique<MonoSynthHelper2>(); });
    queue.reset();
    platform::MainQueue::runPending();

    helper->setIsLegato(true);
    helper->setGlideTime(0.5);
    helper->noteOn(60, 100, *synth, 440);
    helper->noteOn(62, 100, *synth, 440);
    const auto bends = tickOut(*helper, *synth);
    ASSERT_EQ(bends.size(), 9u);
    EXPECT_EQ(bends.back(), 2.0);
}

// Notes from the clock's render thread: retrigger, legato bends and a glide's start allocate and
// lock nothing; the glide then runs on the main queue.
TEST_F(MonoSynthHelperTest, RenderThreadNotesAllocateNothing) {
    const platform::VirtualTimeScope virtualTime;
    const auto synth = TWPWMOscillatorFilterSynth::make();
    const auto recorder = RecordingSynth::make();
    MonoSynthHelper2 helper;
    helper.setGlideTime(0.5);
    {
        const kxtest::RenderThread rendering;
        helper.noteOn(60, 100, *recorder, 440);
        helper.noteOn(62, 100, *recorder, 440);
        helper.noteOff(62, *recorder, 440);
        helper.noteOff(60, *recorder, 440);
        helper.setIsLegato(true);
        helper.noteOn(60, 100, *synth, 440);
        helper.noteOn(64, 100, *synth, 440);
        helper.noteOn(67, 100, *synth, 440);
        helper.noteOff(67, *synth, 440);
    }
    EXPECT_EQ(recorder->take(), (std::vector<NoteEvent>{on(60, 100, 440), off(60), on(62, 100, 440), off(62),
                                                        on(60, 100, 440), off(60)}));
    // 67 → 60, the lowest held key: from offset 7 down to 0 in steps of 0.24, the last one short.
    const auto bends = tickOut(helper, *synth);
    ASSERT_EQ(bends.size(), 30u);
    EXPECT_NEAR(bends.front(), 6.76, 1e-9);
    EXPECT_NEAR(bends[28], 0.04, 1e-9);
    EXPECT_EQ(bends.back(), 0.0);
}

// Hostile settings and extreme notes: refused values keep the previous one, and nothing reaches
// the synth as NaN.
TEST_F(MonoSynthHelperTest, HostileValuesKeepUsableSettings) {
    const platform::VirtualTimeScope virtualTime;
    const auto recorder = RecordingSynth::make();
    MonoSynthHelper2 helper;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    helper.setGlideTime(0.3);
    helper.setGlideTime(nan);
    EXPECT_EQ(helper.glideTime(), 0.3);
    helper.setGlideTime(-1);
    EXPECT_EQ(helper.glideTime(), 0.0);
    helper.setGlideTime(1e300);
    EXPECT_EQ(helper.glideTime(), MonoSynthHelper2::maximumGlideTime);
    helper.setBasePitchBend(2);
    for (const double bad : {nan, inf, -inf}) helper.setBasePitchBend(bad);
    EXPECT_EQ(helper.basePitchBend(), 2.0);

    // A reference that is not finite and positive plays at the last usable one (440 at first).
    const double references[] = {nan, 0, -440, inf, 415, nan};
    const double heard[] = {440, 440, 440, 440, 415, 415};
    for (std::size_t i = 0; i < std::size(references); ++i) {
        helper.noteOn(69, 100, *recorder, references[i]);
        helper.noteOff(69, *recorder, references[i]);
        const auto events = recorder->take();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].frequency, heard[i]) << i;
    }

    // Notes across the whole byte: held in order, and legato bends spanning ±255 semitones.
    for (const std::uint8_t note : {255, 0, 128, 64, 191, 63}) helper.updateHeldNotes(note, true);
    EXPECT_EQ(helper.heldNotes(), (std::vector<std::uint8_t>{0, 63, 64, 128, 191, 255}));
    EXPECT_EQ(helper.lowestHeldNote(), 0);
    helper.clearHeldNotes();
    EXPECT_EQ(helper.heldNoteCount(), 0);

    const auto synth = TWPWMOscillatorFilterSynth::make();
    helper.setIsLegato(true);
    helper.setBasePitchBend(0);
    helper.setGlideTime(0.05);
    struct Case {
        std::uint8_t from, to;
        double bend;
    };
    for (const Case c : {Case{0, 255, 255}, Case{255, 0, -255}}) {
        helper.noteOn(c.from, 100, *synth, 440);
        helper.noteOn(c.to, 100, *synth, 440);
        const auto bends = tickOut(helper, *synth);
        ASSERT_FALSE(bends.empty());
        EXPECT_EQ(bends.back(), c.bend);
        helper.noteOff(c.to, *synth, 440);
        helper.noteOff(c.from, *synth, 440);
        EXPECT_EQ(synth->pitchBend(), 0.0);
    }
}
