// The render block with hand-built event lists and host blocks: MIDI, parameter and ramp events,
// the host's tempo and transport, and the audio it renders (pitch against the equal-tempered
// formula, level across block sizes), all under the render-thread guard.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/TextCount.hpp"

namespace plugin_render_test {

using kxplugin::EventList;
using kxplugin::HostOutput;
using kxplugin::PluginEnvironment;
constexpr double kRate = 48000;

double equalTempered(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

/// The host's answers to the unit's musical-context and transport-state blocks.
struct HostTransport {
    bool hasContext = true;
    bool contextAnswers = true;
    bool hasState = true;
    bool stateAnswers = true;
    double tempo = 120;
    double beat = 0;
    std::uint32_t flags = 0;
};

/// One playable unit at 48 kHz for the suite, its host blocks answering from `host`.
class PluginRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new PluginEnvironment();
        env->makePlayable(kRate);
        installHostBlocks();
    }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
    }
    void SetUp() override {
        host = HostTransport{};
        host.hasContext = host.hasState = false;
        conductor().omniMode.store(true);
        conductor().isTransportRunning.store(false);
        conductor().processHostBeatProbe = nullptr;
        silence();
        env->notifications.clear();
    }
    void TearDown() override {
        conductor().processHostBeatProbe = nullptr;
        host.hasContext = host.hasState = false;
    }

    static Drelmont_AudioUnit& unit() { return *env->unit; }
    static Conductor& conductor() { return *env->unit->conductor; }
    static PirrowSequencer& seq() { return *env->unit->conductor->instrument->seq; }

    /// The blocks read `host` (a static) at each call; allocation takes them.
    static void installHostBlocks() {
        unit().deallocateRenderResources();
        unit().setMusicalContextBlock([](double* tempo, double*, std::int64_t*, double* beat, std::int64_t*, double*) {
            if (!host.contextAnswers) return false;
            if (tempo) *tempo = host.tempo;
            if (beat) *beat = host.beat;
            return true;
        });
        unit().setTransportStateBlock([](std::uint32_t* flags, double*, double*, double*) {
            if (!host.stateAnswers) return false;
            if (flags) *flags = host.flags;
            return true;
        });
        unit().allocateRenderResources();
    }

    /// One buffer through the render block; "missing" host blocks answer as absent ones would
    /// (the unit's captured blocks are fixed until the next allocation).
    static platform::OSStatus render(std::uint32_t frames, HostOutput& output, EventList* events = nullptr) {
        const bool answers = host.contextAnswers, stateAnswers = host.stateAnswers;
        host.contextAnswers = answers && host.hasContext;
        host.stateAnswers = stateAnswers && host.hasState;
        const platform::OSStatus status =
            kxplugin::callRenderBlock(unit().internalRenderBlock(), frames, output, events ? events->head() : nullptr);
        host.contextAnswers = answers;
        host.stateAnswers = stateAnswers;
        return status;
    }

    /// `total` frames in blocks of `block`, `events` in the first; the left channel.
    static std::vector<float> play(std::size_t total, std::uint32_t block, EventList* events = nullptr) {
        std::vector<float> out;
        out.reserve(total);
        HostOutput output(block);
        for (std::size_t done = 0; done < total; done += block) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, total - done));
            EXPECT_EQ(render(frames, output, done == 0 ? events : nullptr), 0);
            out.insert(out.end(), output.left.begin(), output.left.begin() + frames);
        }
        return out;
    }

    /// Every note off, the wheels back, the controllers' queued work done, and the release
    /// rendered away.
    static void silence() {
        EventList offs;
        offs.midi(0xB0, 123, 0).midi(0xE0, 0x00, 0x40).midi(0xB0, 1, 0);
        for (int note = 0; note < 128; ++note) offs.midi(0x80, static_cast<std::uint8_t>(note), 0);
        play(256, 256, &offs);
        settleQueues();
        play(9600, 256);
    }

    /// Runs the work the render block handed over: the conductor's main-queue drain (a timer on
    /// the virtual clock), then what it queued on the MIDI queue, then the main queue.
    static void settleQueues() {
        PluginEnvironment::advance(0.05);
        conductor().midiProcessingQueue->sync([] {});
        PluginEnvironment::pump();
    }

    static inline PluginEnvironment* env = nullptr;
    static inline HostTransport host;
};

// Note on 60 sounds at its equal-tempered pitch; a note on with velocity 0 ends it like a note off.
TEST_F(PluginRender, NoteOnPlaysAndVelocityZeroStops) {
    for (const std::uint8_t stopStatus : {std::uint8_t{0x90}, std::uint8_t{0x80}}) {
        SCOPED_TRACE(int(stopStatus));
        EventList on;
        on.midi(0x90, 0x3C, 0x64);
        const std::vector<float> sounding = play(4800 + 16384, 256, &on);
        ASSERT_GT(kxplugin::rmsOf(sounding, 4800, 16384), 0.01) << "the note is not heard";
        EXPECT_NEAR(kxtest::peakFrequency(sounding, 4800, 16384, kRate), equalTempered(60), 1.0);

        EventList off;
        off.midi(stopStatus, 0x3C, 0x00);
        const std::vector<float> after = play(9600, 256, &off);
        EXPECT_LT(kxplugin::rmsOf(after, 4800, 4800), 1e-3) << "the note still sounds";
    }
}

// A note whose note-off was lost (hold mode ignores it here) is ended by the host's all notes off
// (123) or all sound off (120): from the block after the controller's, the output is 40 dB below
// the note (what is left is the effects' tail). On a channel not listened to, the controller ends
// nothing.
TEST_F(PluginRender, AllNotesOffAndAllSoundOffEndANoteWithinOneBlock) {
    for (const std::uint8_t controller : {std::uint8_t{123}, std::uint8_t{120}}) {
        SCOPED_TRACE(int(controller));
        conductor().omniMode.store(false);
        conductor().holdMode.store(true);
        EventList on;
        on.midi(0x90, 0x3C, 0x64);
        ASSERT_GT(kxplugin::rmsOf(play(4800 + 4096, 256, &on), 4800, 4096), 0.01) << "the note is not heard";
        EventList lost;
        lost.midi(0x80, 0x3C, 0x00).midi(0xB5, controller, 0);
        EXPECT_GT(kxplugin::rmsOf(play(4096, 256, &lost), 0, 4096), 0.01) << "ended by a lost note-off";

        EventList panic;
        panic.midi(0xB0, controller, 0);
        const std::vector<float> after = play(256 + 4096, 256, &panic);
        EXPECT_LT(kxplugin::rmsOf(after, 256, 4096), 1e-3) << "the note still sounds";
        conductor().holdMode.store(false);
        conductor().omniMode.store(true);
        settleQueues();
    }
}

// The mod wheel from the host: controller 1 at 127 sets the vibrato (note 69 holds no steady
// pitch), and back at 0 turns it off again: 440 Hz, every cycle as long as the next.
TEST_F(PluginRender, AWheelBackAt0StopsTheVibrato) {
    EventList on;
    on.midi(0x90, 69, 100).midi(0xB0, 1, 127);
    play(4800, 256, &on);
    settleQueues();
    const kxtest::SineMeasure wobbling = kxtest::measureSine(play(24000, 256), kRate);
    EventList back;
    back.midi(0xB0, 1, 0);
    play(256, 256, &back);
    settleQueues();
    play(2400, 256);
    const kxtest::SineMeasure steady = kxtest::measureSine(play(24000, 256), kRate);
    EXPECT_LT(wobbling.steadyShare, 0.5);
    EXPECT_GT(steady.steadyShare, 0.99);
    EXPECT_NEAR(steady.frequency, 440.0, 0.5);
    EventList off;
    off.midi(0x80, 69, 0);
    play(256, 256, &off);
}

// Pitch-wheel values through the conductor's bend (±2 semitones over 0…16384).
TEST_F(PluginRender, PitchWheelBendsByTheFourteenBitAmount) {
    struct Case {
        std::uint8_t lsb, msb;
        double semitones;
    };
    const std::vector<Case> cases = {
        {0x00, 0x40, 0.0},                              // 8192, the centre
        {0x7F, 0x7F, (16383.0 / 16384.0 - 0.5) * 4.0},  // 16383
        {0x00, 0x00, -2.0},                             // 0
        {0x00, 0x60, (12288.0 / 16384.0 - 0.5) * 4.0},  // 12288
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        EventList bend;
        bend.midi(0xE0, c.lsb, c.msb).midi(0x90, 69, 100);
        play(256, 256, &bend);
        settleQueues();
        const std::vector<float> out = play(4800 + 16384, 256);
        EXPECT_NEAR(kxtest::peakFrequency(out, 4800, 16384, kRate), equalTempered(69 + c.semitones), 1.0);
        silence();
    }
}

// The post goes out before the conductor's channel test, with the Conductor's uid as object.
TEST_F(PluginRender, AControllerOnAChannelNotListenedToStillPostsMIDIController) {
    conductor().omniMode.store(false);
    conductor().midiChannelIn.store(0);
    EventList events;
    events.midi(0xB1, 0x07, 0x64);
    const kxtest::ConsoleLines console;
    play(256, 256, &events);
    settleQueues();
    const std::string out = console.text();
    const auto posts = env->notifications.named("MIDIController");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].object, conductor().uid);
    EXPECT_EQ(posts[0].value<std::uint8_t>("channel"), 1);
    EXPECT_EQ(posts[0].value<std::uint8_t>("controll"), 7);
    EXPECT_EQ(posts[0].value<std::uint8_t>("value"), 100);
    EXPECT_EQ(out.find("CC"), std::string::npos) << "the conductor took a controller of another channel: " << out;
}

// Program change, channel and key aftertouch print the console line; SysEx, a stray data byte and
// a system byte are passed over in silence.
TEST_F(PluginRender, OtherMessagesPrintAndSysExIsSilent) {
    kxtest::ConsoleLines console;
    struct Case {
        const char* name;
        std::uint8_t status, data1, data2;
        int lines;
    };
    const std::vector<Case> cases = {
        {"program change", 0xC0, 0x05, 0x00, 1}, {"channel aftertouch", 0xD3, 0x40, 0x00, 1},
        {"key aftertouch", 0xA0, 0x3C, 0x40, 1}, {"data byte", 0x3C, 0x40, 0x40, 0},
        {"clock", 0xF8, 0x00, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventList events;
        events.midi(c.status, c.data1, c.data2);
        console.clear();
        const std::vector<float> out = play(256, 256, &events);
        settleQueues();
        const std::string printed = console.text();
        const auto lines = static_cast<int>(kxtest::occurrences(printed, "deboog: non midi note event\n"));
        EXPECT_EQ(lines, c.lines) << printed;
        EXPECT_LT(kxplugin::rmsOf(out, 0, 256), 1e-4);
    }

    const std::uint8_t sysEx[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    env->notifications.clear();
    EventList events;
    events.sysEx(sysEx, sizeof sysEx);
    console.clear();
    const std::vector<float> out = play(256, 256, &events);
    settleQueues();
    EXPECT_EQ(console.text(), "");
    EXPECT_LT(kxplugin::rmsOf(out, 0, 256), 1e-4);
    EXPECT_TRUE(env->notifications.all().empty());
}

// A parameter event sets the tree's value before the buffer renders: cutoff 0.5 is
// 50 + 19950 × 0.5^4.04 Hz; a ramp's target takes effect at once; the later of two events wins.
TEST_F(PluginRender, ParameterAndRampEventsSetTheTreeAtOnce) {
    const auto cutoff = unit().parameterTree()->parameterWithAddress(BaseParameter(BaseParameter::cutoff).rawValue());
    ASSERT_TRUE(cutoff);
    const auto text = [](double hz) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f", hz);
        return std::string(buffer);
    };

    EventList half;
    half.parameter(cutoff->address(), 0.5f);
    HostOutput output(256);
    render(256, output, &half);
    EXPECT_NEAR(cutoff->value(), 0.5f, 1e-6);
    EXPECT_EQ(cutoff->stringFromValue(cutoff->value()), text(50 + 19950 * std::pow(0.5, 4.04)));
    EXPECT_EQ(text(50 + 19950 * std::pow(0.5, 4.04)), "1262.78");

    EventList ramps;
    ramps.parameter(cutoff->address(), 0.25f, true).parameter(cutoff->address(), 0.75f, true);
    render(256, output, &ramps);
    EXPECT_NEAR(cutoff->value(), 0.75f, 1e-6);
    EXPECT_EQ(cutoff->stringFromValue(cutoff->value()), text(50 + 19950 * std::pow(0.75, 4.04)));

    EventList back;
    back.parameter(cutoff->address(), 1.0f);
    render(256, output, &back);
}

// Hostile parameter events: unknown addresses are skipped, a value that is no number keeps the
// parameter's value, a huge one is held to the range; the audio stays finite and audible.
TEST_F(PluginRender, HostileParameterEventsKeepTheAudioFinite) {
    const auto volume = unit().parameterTree()->parameterWithAddress(BaseParameter(BaseParameter::mainVolume).rawValue());
    ASSERT_TRUE(volume);
    const float before = volume->value();
    EventList events;
    events.parameter(9999, 1.0f)
        .parameter(std::numeric_limits<platform::AUParameterAddress>::max(), 1.0f)
        .parameter(188, 1.0f)
        .parameter(volume->address(), std::nanf(""))
        .parameter(volume->address(), std::numeric_limits<float>::infinity())
        .midi(0x90, 69, 100);
    const std::vector<float> kept = play(4800, 256, &events);
    EXPECT_NEAR(volume->value(), before, 1e-6);

    EventList huge;
    huge.parameter(volume->address(), 1e30f).parameter(BaseParameter(BaseParameter::cutoff).rawValue(), -1e30f, true);
    const std::vector<float> out = play(9600, 256, &huge);
    EXPECT_EQ(volume->value(), volume->maxValue());
    std::size_t notFinite = 0;
    for (const float x : kept) notFinite += std::isfinite(x) ? 0 : 1;
    for (const float x : out) notFinite += std::isfinite(x) ? 0 : 1;
    EXPECT_EQ(notFinite, 0u);
    EXPECT_GT(kxplugin::rmsOf(kept, 2400, 2400), 0.01);

    EventList restore;
    restore.parameter(volume->address(), before).parameter(BaseParameter(BaseParameter::cutoff).rawValue(), 1.0f);
    play(256, 256, &restore);
}

struct HostBeatCall {
    std::uint32_t frames;
    double beat;
    bool running;
    double tempo;
    int stepIndex, arpIndex;
    double nextStep, gateEnd, previousStep, previousBeat;
};

/// Records each processHostBeat call of the render block (not the LFO timer's) with the
/// sequencer's state at that moment (no allocation: the list has room).
class HostBeatProbe {
public:
    explicit HostBeatProbe(Conductor& conductor) : conductor_(conductor) {
        calls.reserve(64);
        conductor.processHostBeatProbe = [this](std::uint32_t frames, double beat) {
            const PirrowSequencer& s = *conductor_.instrument->seq;
            if (platform::isRenderThread() && calls.size() < calls.capacity())
                calls.push_back({frames, beat, conductor_.isTransportRunning.load(), s.tempo(), s.currentStepIndex(),
                                 s.arpIndex(), s.nextStepPosition(), s.nextGateEndPosition(),
                                 s.previousStepPosition(), s.previousBeatPosition()});
        };
    }
    ~HostBeatProbe() { conductor_.processHostBeatProbe = nullptr; }
    HostBeatProbe(const HostBeatProbe&) = delete;
    HostBeatProbe& operator=(const HostBeatProbe&) = delete;

    std::vector<HostBeatCall> calls;

private:
    Conductor& conductor_;
};

void scramble(PirrowSequencer& s) {
    s.setCurrentStepIndex(5);
    s.setArpIndex(7);
    s.setPositions(-3);
}

// The first moving Position: reset, running, "TransportStarted" (object: the uid), the host
// beat for the buffer, and the host's tempo; then speed 0 stops with "TransportStopped".
TEST_F(PluginRender, TheFirstMovingBufferStartsTheTransportAndAStillOneStopsIt) {
    HostBeatProbe probe(conductor());
    host.hasContext = host.hasState = true;
    host.tempo = 100;
    host.beat = 9.5;
    host.flags = platform::TransportStateFlag::Changed | platform::TransportStateFlag::Moving;
    scramble(seq());
    HostOutput output(512);
    EXPECT_EQ(render(512, output), 0);
    PluginEnvironment::pump();

    ASSERT_EQ(probe.calls.size(), 1u);
    const HostBeatCall& call = probe.calls[0];
    EXPECT_EQ(call.frames, 512u);
    EXPECT_EQ(call.beat, 9.5);
    EXPECT_TRUE(call.running);
    EXPECT_EQ(call.tempo, 100);
    EXPECT_EQ(call.stepIndex, 0);
    EXPECT_EQ(call.arpIndex, 0);
    for (const double position : {call.nextStep, call.gateEnd, call.previousStep, call.previousBeat})
        EXPECT_EQ(position, 9.5);
    EXPECT_TRUE(conductor().isTransportRunning.load());
    const auto started = env->notifications.named(AppNotification::transportStarted);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].object, conductor().instrument->uid);
    EXPECT_EQ(env->notifications.count(AppNotification::transportStopped), 0u);

    // Moving on without a change: the host beat runs, nothing is reset or posted.
    host.flags = platform::TransportStateFlag::Moving;
    host.beat = 9.5 + 512.0 / kRate * 100.0 / 60.0;
    scramble(seq());
    render(512, output);
    ASSERT_EQ(probe.calls.size(), 2u);
    EXPECT_EQ(probe.calls[1].beat, host.beat);
    EXPECT_EQ(probe.calls[1].stepIndex, 5);
    EXPECT_EQ(probe.calls[1].previousBeat, -3);

    // Relocated while moving: the sequencer restarts its steps at the new beat.
    host.flags = platform::TransportStateFlag::Changed | platform::TransportStateFlag::Moving;
    host.beat = 32;
    render(512, output);
    ASSERT_EQ(probe.calls.size(), 3u);
    EXPECT_EQ(probe.calls[2].stepIndex, 0);
    EXPECT_EQ(probe.calls[2].nextStep, 32);
    EXPECT_EQ(probe.calls[2].previousBeat, 32);

    host.flags = platform::TransportStateFlag::Changed;
    host.beat = 40;
    scramble(seq());
    render(512, output);
    PluginEnvironment::pump();
    EXPECT_EQ(probe.calls.size(), 3u);
    EXPECT_FALSE(conductor().isTransportRunning.load());
    EXPECT_EQ(env->notifications.count(AppNotification::transportStopped), 1u);
    EXPECT_EQ(env->notifications.count(AppNotification::transportStarted), 1u);
    EXPECT_EQ(seq().currentStepIndex(), 0);
    EXPECT_EQ(seq().previousStepPosition(), 40);
}

// Without an answer from both blocks, or with numbers that are no numbers, nothing of the host's
// is taken over; the buffer is still rendered and the status is a success.
TEST_F(PluginRender, WithoutBothHostAnswersNothingIsTakenOver) {
    struct Case {
        const char* name;
        HostTransport host;
    };
    HostTransport moving;
    moving.tempo = 150;
    moving.beat = 4;
    moving.flags = platform::TransportStateFlag::Changed | platform::TransportStateFlag::Moving;
    std::vector<Case> cases(6, Case{"", moving});
    cases[0].name = "no musical context";
    cases[0].host.hasContext = false;
    cases[1].name = "musical context answers false";
    cases[1].host.contextAnswers = false;
    cases[2].name = "no transport state";
    cases[2].host.hasState = false;
    cases[3].name = "transport state answers false";
    cases[3].host.stateAnswers = false;
    cases[4].name = "tempo not a number";
    cases[4].host.tempo = std::nan("");
    cases[5].name = "infinite beat";
    cases[5].host.beat = std::numeric_limits<double>::infinity();

    HostBeatProbe probe(conductor());
    const double tempo = seq().tempo();
    EventList note;
    note.midi(0x90, 69, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = c.host;
        const std::vector<float> out = play(4800, 256, &note);
        EXPECT_GT(kxplugin::rmsOf(out, 2400, 2400), 0.01) << "the audio is rendered";
        EXPECT_TRUE(probe.calls.empty());
        EXPECT_FALSE(conductor().isTransportRunning.load());
        EXPECT_EQ(seq().tempo(), tempo);
        silence();
    }
    EXPECT_EQ(env->notifications.count(AppNotification::transportStarted), 0u);
}

TEST_F(PluginRender, TheHostsOfflineRenderingReachesTheConductor) {
    host.hasContext = host.hasState = true;
    HostOutput output(256);
    for (const bool offline : {true, false, true}) {
        unit().setRenderingOffline(offline);
        render(256, output);
        EXPECT_EQ(conductor().isAUv3RenderingOffline.load(), offline);
    }
    unit().setRenderingOffline(false);
}

// A run of notes, controllers, bends, aftertouch and parameter changes: the render-thread guard
// fails the test on any heap or blocking call made while rendering.
TEST_F(PluginRender, ARunWithEveryKindOfEventStaysRealtimeSafe) {
    host.hasContext = host.hasState = true;
    host.flags = platform::TransportStateFlag::Moving | platform::TransportStateFlag::Changed;
    const auto cutoff = BaseParameter(BaseParameter::cutoff).rawValue();
    const auto layerMix = BaseParameter(BaseParameter::layerMix).rawValue();
    std::vector<EventList> lists(48);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const auto note = static_cast<std::uint8_t>(48 + i % 24);
        lists[i].midi(0x90, note, 90).midi(0xB0, 1, static_cast<std::uint8_t>(i)).midi(0xB0, 7, 100);
        lists[i].midi(0xE0, static_cast<std::uint8_t>(i), 0x40).midi(0xD0, 20).midi(0xC0, 3);
        lists[i].parameter(cutoff, static_cast<float>(i) / 48.0f).parameter(layerMix, 1.0f, true);
        if (i >= 4) lists[i].midi(0x80, static_cast<std::uint8_t>(48 + (i - 4) % 24), 0);
    }
    HostOutput output(256);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        host.beat = static_cast<double>(i) * 0.1;
        if (i == 1) host.flags = platform::TransportStateFlag::Moving;
        if (i == 40) host.flags = 0;
        EXPECT_EQ(render(256, output, &lists[i]), 0);
    }
    settleQueues();
    EventList back;
    back.parameter(cutoff, 1.0f);
    play(256, 256, &back);
}

// Note 69 at each host rate: 440 Hz.
TEST(PluginPitch, Note69Sounds440HzAtEachHostRate) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        PluginEnvironment env;
        env.makePlayable(rate);
        EventList note;
        note.midi(0x90, 69, 100);
        HostOutput output(256);
        std::vector<float> out;
        const platform::InternalRenderBlock block = env.unit->internalRenderBlock();
        for (std::size_t done = 0; done < 4800 + 32768; done += 256) {
            ASSERT_EQ(kxplugin::callRenderBlock(block, 256, output, done == 0 ? note.head() : nullptr),
                      Drelmont_AudioUnit::noHostContextStatus);
            out.insert(out.end(), output.left.begin(), output.left.end());
        }
        ASSERT_GT(kxplugin::rmsOf(out, 4800, 32768), 0.01);
        EXPECT_NEAR(kxtest::peakFrequency(out, 4800, 32768, rate), 440.0, 1.0);
    }
}

// Blocks of 1, 7 and 8192 frames (the last above the engine's 4096, rendered in chunks) keep the
// pitch and level of 256-frame blocks.
TEST_F(PluginRender, BlockSizesKeepPitchAndLevel) {
    using namespace kxplugin;
    expectBlockLengthsKeepPitchAndLevel([&](std::uint32_t block) {
        EventList note;
        note.midi(0x90, 69, 100);
        const std::vector<float> out = play(blockCaseFrames, block, &note);
        EventList off;
        off.midi(0x80, 69, 0);
        play(256, 256, &off);
        silence();
        return std::pair{kxtest::peakFrequency(out, blockCaseBegin, blockCaseLength, kRate),
                         rmsOf(out, blockCaseBegin, blockCaseLength)};
    });
}

} // namespace plugin_render_test
