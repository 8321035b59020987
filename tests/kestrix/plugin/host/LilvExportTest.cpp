// The built module in a lilv host rendering as a DAW exports: free-wheeling at 48 kHz, as fast as
// it renders, in blocks of 1, 64, 256, 512 and 2048 frames. What a block's events do must happen
// in that block on the audio's time, at each event's frame, whatever the wall clock does
// meanwhile: every event acts at its frame at every block size, two exports of one
// session are the same to the bit, a bend moves the pitch in the block it arrives in, a note
// played in the first block, or together with a waveform or mode change, sounds, a switch or a
// layer sound moved by its port acts in its block, and a state restored before the first block
// is the sound from the start.
//
// A session is written on a grid of 256-frame steps, its events on steps that begin a block at
// every block size (multiples of 8), or, where the test is their timing, at frames inside blocks.
// The guard hears the module's own render marks, so it watches each run and lets pass only the
// work the module marks as offline.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace kestrix_lilv_export_test {

using namespace kestrix_lv2_host;

constexpr double kRate = 48000;
/// Frames in a step of a session.
constexpr std::uint32_t kStep = 256;

/// Port values by symbol.
using Controls = std::vector<std::pair<std::string, float>>;

/// A MIDI message and its frame in its step.
using TimedMessage = std::pair<std::uint32_t, std::vector<std::uint8_t>>;

/// One step's input: MIDI messages (at its first frame, and `timed` ones at their frames in it),
/// port changes and a state (Turtle text of an LV2 state) restored before the block that holds
/// its first frame.
struct Step {
    std::vector<std::vector<std::uint8_t>> midi;
    Controls controls;
    std::string state;
    std::vector<TimedMessage> timed;
};
/// The steps of a session by number; the steps between are empty.
using Session = std::map<int, Step>;

/// An export: the left and right channels.
struct Take {
    std::vector<float> left, right;
};

/// An instance with every port connected, the control ports at their defaults, rendering
/// `blockFrames` at a time (the host's nominal block), free-wheeling unless told otherwise.
class ExportHost {
public:
    ExportHost(const BundleWorld& bundle, std::uint32_t blockFrames, bool freeWheeling = true)
        : bundle_(bundle), plugin_(bundle.plugin()), block_(blockFrames), host_(std::int32_t(blockFrames)) {
        controls_ = defaultControls(plugin_);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        instance_ = lilv_plugin_instantiate(plugin_, kRate, host_.features());
        if (instance_ == nullptr) return;
        EXPECT_TRUE(guardWatchesTheModule());
        for (std::uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
        lilv_instance_connect_port(instance_, 0, left_.data());
        lilv_instance_connect_port(instance_, 1, right_.data());
        const Node freeWheelingSymbol(lilv_new_string(bundle.world(), "free_wheeling"));
        if (const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, freeWheelingSymbol.get()))
            controls_[lilv_port_get_index(plugin_, port)] = freeWheeling ? 1.0f : 0.0f;
        lilv_instance_activate(instance_);
    }
    ~ExportHost() {
        if (instance_ == nullptr) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    ExportHost(const ExportHost&) = delete;
    ExportHost& operator=(const ExportHost&) = delete;

    bool instantiated() const { return instance_ != nullptr; }

    /// Renders the session's first `steps` steps. Each block takes the steps that begin in it
    /// (their port values and states before it runs) and the MIDI messages that fall in it, at
    /// their frames in it.
    Take render(const Session& session, int steps) {
        const std::uint64_t total = std::uint64_t(steps) * kStep;
        Take take;
        take.left.reserve(total);
        take.right.reserve(total);
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> messages;
        for (const auto& [step, input] : session) {
            const std::uint64_t first = std::uint64_t(step) * kStep;
            for (const auto& message : input.midi) messages.emplace_back(first, message);
            for (const auto& [frame, message] : input.timed) messages.emplace_back(first + frame, message);
        }
        std::stable_sort(messages.begin(), messages.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto next = session.begin();
        auto nextMessage = messages.begin();
        kxtest::lv2::SequenceBuilder events(map_, 4096 + 32 * messages.size());
        for (std::uint64_t start = 0; start < total; start += block_) {
            const std::uint32_t frames = std::uint32_t(std::min<std::uint64_t>(block_, total - start));
            for (; next != session.end() && std::uint64_t(next->first) * kStep < start + frames; ++next) {
                for (const auto& [symbol, value] : next->second.controls) {
                    const Node node(lilv_new_string(bundle_.world(), symbol.c_str()));
                    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node.get());
                    EXPECT_NE(port, nullptr) << symbol;
                    if (port != nullptr) controls_[lilv_port_get_index(plugin_, port)] = value;
                }
                if (!next->second.state.empty()) restore(next->second.state);
            }
            const auto blockEnd = std::find_if(nextMessage, messages.end(),
                                               [&](const auto& m) { return m.first >= start + frames; });
            events.clear();
            for (; nextMessage != blockEnd; ++nextMessage)
                events.midi(nextMessage->second, std::int64_t(nextMessage->first - start));
            lilv_instance_connect_port(instance_, 2, events.sequence());
            lilv_instance_run(instance_, frames);
            take.left.insert(take.left.end(), left_.begin(), left_.begin() + frames);
            take.right.insert(take.right.end(), right_.begin(), right_.begin() + frames);
        }
        return take;
    }

private:
    void restore(const std::string& turtle) {
        LilvState* state = lilv_state_new_from_string(bundle_.world(), &map_.map(), turtle.c_str());
        ASSERT_NE(state, nullptr);
        lilv_state_restore(state, instance_, nullptr, nullptr, 0, nullptr);
        lilv_state_free(state);
    }

    const BundleWorld& bundle_;
    const LilvPlugin* plugin_;
    std::uint32_t block_;
    HostFeatures host_;
    kxtest::lv2::UridMap& map_ = host_.map();
    std::vector<float> controls_;
    std::vector<float> left_ = std::vector<float>(block_);
    std::vector<float> right_ = std::vector<float>(block_);
    LilvInstance* instance_ = nullptr;
};

/// The session rendered by a fresh instance, freed after it.
Take exportSession(const BundleWorld& bundle, std::uint32_t blockFrames, const Session& session, int steps,
                   bool freeWheeling = true) {
    ExportHost host(bundle, blockFrames, freeWheeling);
    EXPECT_TRUE(host.instantiated());
    if (!host.instantiated()) return {};
    return host.render(session, steps);
}

/// The first frame at which two takes differ, or their length.
std::size_t firstDifference(const Take& a, const Take& b) {
    const std::size_t frames = std::min(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < frames; ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return i;
    return frames;
}

/// The session exported twice by fresh instances: the first export, expecting the second the
/// same to the bit (and both `steps` long).
Take exportTwiceAlike(const BundleWorld& bundle, std::uint32_t blockFrames, const Session& session, int steps) {
    const Take first = exportSession(bundle, blockFrames, session, steps);
    const Take second = exportSession(bundle, blockFrames, session, steps);
    const std::size_t frames = std::size_t(steps) * kStep;
    EXPECT_EQ(first.left.size(), frames);
    EXPECT_EQ(second.left.size(), frames);
    const std::size_t difference = firstDifference(first, second);
    EXPECT_EQ(difference, std::min(first.left.size(), second.left.size()))
        << "first difference at frame " << difference << " (step " << difference / kStep << ")";
    return first;
}

/// The left channel of steps [first, first + count) of a take.
std::vector<float> leftOf(const Take& take, int first, int count) {
    const auto begin = take.left.begin() + std::ptrdiff_t(first) * kStep;
    return {begin, begin + std::ptrdiff_t(count) * kStep};
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

/// The fundamental of a periodic signal from its autocorrelation: the lag between 60 and 150
/// samples (320…800 Hz at 48 kHz) that correlates best, refined by a parabola through its
/// neighbours.
double autocorrelationFrequency(const std::vector<float>& x) {
    constexpr int lo = 60, hi = 150;
    std::vector<double> r(hi + 2, 0.0);
    double mean = 0;
    for (const float s : x) mean += s;
    mean /= double(x.size());
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i + std::size_t(lag) < x.size(); ++i) sum += (x[i] - mean) * (x[i + std::size_t(lag)] - mean);
        r[std::size_t(lag)] = sum / double(x.size() - std::size_t(lag));
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[std::size_t(lag)] > r[std::size_t(best)]) best = lag;
    const double a = r[std::size_t(best - 1)], b = r[std::size_t(best)], c = r[std::size_t(best + 1)];
    const double denominator = a - 2 * b + c;
    const double shift = denominator != 0 ? 0.5 * (a - c) / denominator : 0;
    return kRate / (best + shift);
}

std::vector<std::uint8_t> bend(int value14) {
    return {0xE0, std::uint8_t(value14 & 0x7F), std::uint8_t((value14 >> 7) & 0x7F)};
}

/// Each test runs at every block size; the session's steps are the same time at each.
class KestrixLV2Export : public ::testing::TestWithParam<std::uint32_t> {
protected:
    std::uint32_t block() const { return GetParam(); }
    const BundleWorld bundle_;
};

// Notes, a held sustain pedal, the mod wheel, a learned-style controller, bends, waveform and
// mode port changes and LFO 1 on layer 2's pulse width: two exports in fresh instances are
// identical to the bit, and they are not silence.
TEST_P(KestrixLV2Export, TwoExportsOfOneSessionAreBitIdentical) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    Controls start = pulseOnLayer2();
    start.insert(start.end(), {{"zindlelfo1Enable", 1.0f}, {"zindlelfo1Dest1Param", 43.0f}, // layer 2's PWM
                               {"zindlelfo1Rate", 0.6f}, {"zindlelfo1Amount", 1.0f}});
    const Session session{
        {0, {{{0x90, 69, 100}}, start}},
        {8, {{{0xB0, 1, 90}}, {}}},                        // mod wheel
        {16, {{bend(16383)}, {}}},                          // bend up
        {24, {{{0xB0, 64, 127}, {0xB0, 74, 30}}, {}}},      // sustain down, a controller
        {32, {{{0x80, 69, 0}, {0x90, 64, 90}}, {}}},       // released into the pedal, another note
        {40, {{bend(0)}, {{"zindlelayer2Waveform", 0.5f}}}}, // bend down, a sampled waveform
        {56, {{{0xB0, 64, 0}, bend(8192)}, {{"zindlelayer2Waveform", 1.0f}}}},
        {64, {{{0x90, 76, 110}}, {{"zindlelayer2OscMode", 1.0f}}}},
        {72, {{{0x90, 72, 110}}, {{"zindlelayer2OscMode", 0.0f}}}},
        {96, {{{0x80, 64, 0}, {0x80, 72, 0}, {0x80, 76, 0}}, {}}},
    };
    constexpr int steps = 120;
    const Take first = exportTwiceAlike(bundle_, block(), session, steps);
    ASSERT_EQ(first.left.size(), std::size_t(steps) * kStep);
    EXPECT_GT(rms(first.left), 0.01);
}

// A held note 69 on the pulse (440 Hz) bent up two semitones (493.88 Hz), back, and up again:
// each bend's pitch is heard in the step after the one it arrives in.
TEST_P(KestrixLV2Export, ABendMovesThePitchInTheBlockItArrivesIn) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const double up = 440.0 * std::pow(2.0, 2.0 / 12.0);
    struct Bend {
        int step;
        int value;
        double frequency;
    };
    const std::vector<Bend> bends{{24, 16383, up}, {32, 8192, 440.0}, {40, 16383, up}, {48, 8192, 440.0}};
    Session session{{0, {{{0x90, 69, 100}}, pulseOnLayer2()}}};
    for (const Bend& b : bends) session[b.step].midi.push_back(bend(b.value));
    const Take out = exportSession(bundle_, block(), session, 56);
    ASSERT_FALSE(out.left.empty());
    for (const Bend& b : bends) {
        // Two steps from the one after the bend's: at most one step late.
        const double heard = autocorrelationFrequency(leftOf(out, b.step + 1, 2));
        EXPECT_NEAR(heard, b.frequency, b.frequency * 0.01) << "bend at step " << b.step;
    }
}

// A note played in the first block (with the port changes that choose the pulse), or in the block
// of a waveform or oscillator-mode change, sounds and keeps sounding while held.
TEST_P(KestrixLV2Export, ANoteWithAPortChangeSounds) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    struct Case {
        const char* name;
        Controls start;
        int noteStep;
        Controls withNote;
    };
    const std::vector<Case> cases{
        {"first block", pulseOnLayer2(), 0, {}},
        {"waveform change", {{"zindlelayerMix", 1.0f}}, 8, {{"zindlelayer2Waveform", 1.0f}}},
        {"mode change",
         {{"zindlelayerMix", 1.0f}, {"zindlelayer2Waveform", 1.0f}, {"zindlelayer2OscMode", 1.0f}},
         8,
         {{"zindlelayer2OscMode", 0.0f}}},
    };
    for (const Case& c : cases) {
        Session session;
        session[0].controls = c.start;
        session[c.noteStep].controls.insert(session[c.noteStep].controls.end(), c.withNote.begin(), c.withNote.end());
        session[c.noteStep].midi.push_back({0x90, 69, 100});
        const Take out = exportSession(bundle_, block(), session, c.noteStep + 24);
        ASSERT_FALSE(out.left.empty()) << c.name;
        EXPECT_GT(rms(leftOf(out, c.noteStep + 4, 20)), 0.01) << c.name;
    }
}

// A state restored between two blocks of an export (its main volume 0) silences the blocks after
// it, however fast the host renders; the step before it sounds.
TEST_P(KestrixLV2Export, AStateRestoredWhileFreeWheelingActsInTheNextBlock) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::string silent = R"(@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kestrix:test:silent> a <http://lv2plug.in/ns/ext/presets#Preset> ;
    <http://lv2plug.in/ns/lv2core#appliesTo> <http://kestrix.io/plugins/kestrix> ;
    state:state [ <http://kestrix.io/plugins/kestrix#fullState> "{\"appStatePreset\":{\"name\":\"Silent\",\"parameterValues\":[{\"identifier\":\"zindlevolumeControl\",\"value\":0}]}}" ] .
)";
    Session session{{0, {{{0x90, 69, 100}}, pulseOnLayer2()}}};
    session[24].state = silent;
    const Take out = exportSession(bundle_, block(), session, 34);
    ASSERT_FALSE(out.left.empty());
    const double before = rms(leftOf(out, 23, 1));
    EXPECT_GT(before, 0.01);
    // 40 dB down from the step before (what remains is the effects' tails).
    EXPECT_LT(rms(leftOf(out, 25, 9)), before * 0.01);
}

// Switches that stop or restart notes, moved by their ports in the block of a chord, act in that
// block while free-wheeling: the arpeggiator (the chord plays one note at a time from there), the
// sequencer, mono and the LFOs (each on layer 2's pulse width). Two exports of each are the same
// to the bit.
TEST_P(KestrixLV2Export, ASwitchMovedByItsPortActsInItsBlock) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::vector<std::vector<std::uint8_t>> chord{{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
    struct Case {
        const char* symbol;
        Controls start; // besides the pulse on layer 2
    };
    const auto lfoOnPulseWidth = [](int lfo) {
        const std::string name = "zindlelfo" + std::to_string(lfo);
        return Controls{{name + "Dest1Param", 43.0f}, {name + "Rate", 0.6f}, {name + "Amount", 1.0f}};
    };
    // The arpeggiator switched on over the sequencer switches the sequencer off, and the other way.
    const std::vector<Case> cases{{"zindlearpEnable", {}},
                                  {"zindleseqEnable", {}},
                                  {"zindlemonoEnable", {}},
                                  {"zindlearpEnable", {{"zindleseqEnable", 1.0f}}},
                                  {"zindleseqEnable", {{"zindlearpEnable", 1.0f}}},
                                  {"zindlelfo1Enable", lfoOnPulseWidth(1)},
                                  {"zindlelfo2Enable", lfoOnPulseWidth(2)},
                                  {"zindlelfo3Enable", lfoOnPulseWidth(3)}};
    for (const auto& [symbol, start] : cases) {
        SCOPED_TRACE(std::string(symbol) + (start.empty() ? std::string() : " over " + start.front().first));
        Session session{{0, {{}, pulseOnLayer2()}}};
        session[0].controls.insert(session[0].controls.end(), start.begin(), start.end());
        session[8] = {chord, {{symbol, 1.0f}}};
        session[40] = {{}, {{symbol, 0.0f}}};
        session[64] = {chord, {{symbol, 1.0f}}};
        constexpr int steps = 88;
        const Take first = exportTwiceAlike(bundle_, block(), session, steps);
        ASSERT_EQ(first.left.size(), std::size_t(steps) * kStep);
        EXPECT_GT(rms(leftOf(first, 9, 20)), 0.001);
    }
}

// Layer 1 alone; in the block of a note its sound changes by its port (the default's to layer
// 2's default sound). While free-wheeling the new sound is what the note plays from its first
// frame: the export from that step on is the one of a session that had the sound from the start,
// and differs from one that kept the default. In real time the render thread reads no file: the
// sound loads off it.
TEST_P(KestrixLV2Export, ALayerSoundChosenByItsPortPlaysFromItsBlock) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    constexpr int noteStep = 8, steps = 32;
    const Controls layer1Alone{{"zindlelayerMix", 0.0f}, {"zindlelayer1OscMode", 1.0f}}; // the sampled sounds
    const auto session = [&](Controls atStart, Controls withNote) {
        Session result{{0, {{}, layer1Alone}}};
        result[0].controls.insert(result[0].controls.end(), atStart.begin(), atStart.end());
        result[noteStep] = {{{0x90, 57, 100}}, std::move(withNote)};
        return result;
    };
    const Take chosen = exportTwiceAlike(bundle_, block(), session({}, {{"zindlelayer1Sound", 12.0f}}), steps);
    const Take fromStart = exportSession(bundle_, block(), session({{"zindlelayer1Sound", 12.0f}}, {}), steps);
    const Take kept = exportSession(bundle_, block(), session({}, {}), steps);
    ASSERT_EQ(chosen.left.size(), std::size_t(steps) * kStep);
    ASSERT_EQ(fromStart.left.size(), chosen.left.size());
    ASSERT_EQ(kept.left.size(), chosen.left.size());
    const std::vector<float> heard = leftOf(chosen, noteStep, steps - noteStep);
    const std::vector<float> wanted = leftOf(fromStart, noteStep, steps - noteStep);
    const std::vector<float> other = leftOf(kept, noteStep, steps - noteStep);
    ASSERT_GT(rms(wanted), 0.01);
    std::vector<float> error(heard.size()), apart(heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        error[i] = heard[i] - wanted[i];
        apart[i] = other[i] - wanted[i];
    }
    EXPECT_LT(rms(error), rms(wanted) * 1e-3) << "the chosen sound from the note's first frame";
    EXPECT_GT(rms(apart), rms(wanted) * 0.1) << "the two sounds differ";

    kxtest::RenderGuard::expectClean();
    const Take live = exportSession(bundle_, block(), session({}, {{"zindlelayer1Sound", 12.0f}}), steps, false);
    EXPECT_EQ(live.left.size(), std::size_t(steps) * kStep);
    kxtest::RenderGuard::expectClean();
}

// A session opened and exported at once: its saved state (the pulse on layer 2, tuned a fifth up)
// is restored before the first block, as a command-line export or a bounce right after opening
// does. Note 69 played in the first block sounds the session's sound from there (659.26 Hz, not
// the default sound's 440 Hz), and two exports are the same to the bit.
TEST_P(KestrixLV2Export, AStateRestoredBeforeTheFirstBlockIsTheSoundFromTheStart) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::string fifth = R"(@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kestrix:test:fifth> a <http://lv2plug.in/ns/ext/presets#Preset> ;
    <http://lv2plug.in/ns/lv2core#appliesTo> <http://kestrix.io/plugins/kestrix> ;
    state:state [ <http://kestrix.io/plugins/kestrix#fullState> "{\"appStatePreset\":{\"name\":\"Fifth\",\"parameterValues\":[{\"identifier\":\"zindlelayer2OscMode\",\"value\":0},{\"identifier\":\"zindlelayer2Waveform\",\"value\":1},{\"identifier\":\"zindlelayerMix\",\"value\":1},{\"identifier\":\"zindlelayer2Semi\",\"value\":0.6458333}]}}" ] .
)";
    Session session{{0, {{{0x90, 69, 100}}, {}, fifth}}};
    constexpr int steps = 24;
    const Take first = exportTwiceAlike(bundle_, block(), session, steps);
    ASSERT_EQ(first.left.size(), std::size_t(steps) * kStep);
    EXPECT_GT(rms(leftOf(first, 0, 4)), 0.01) << "the note sounds from the first block";
    const double fifthUp = 440.0 * std::pow(2.0, 7.0 / 12.0);
    EXPECT_NEAR(autocorrelationFrequency(leftOf(first, 1, 3)), fifthUp, fifthUp * 0.01);
    EXPECT_NEAR(autocorrelationFrequency(leftOf(first, 12, 3)), fifthUp, fifthUp * 0.01);
}

/// A MIDI message at a frame of a session.
struct FrameMessage {
    std::uint64_t frame;
    std::vector<std::uint8_t> bytes;
};

/// A session of port values at its start and messages at their frames.
Session sessionAt(const Controls& start, const std::vector<FrameMessage>& messages) {
    Session session{{0, {{}, start}}};
    for (const FrameMessage& m : messages)
        session[int(m.frame / kStep)].timed.emplace_back(std::uint32_t(m.frame % kStep), m.bytes);
    return session;
}

// Notes, releases, a pedal, a bend and a channel mode message at frames inside blocks: each acts
// at its own frame, however long the host's blocks are, so a host at 2048-frame blocks and one at
// 64 hear it at the same time. The take with the event parts from the take without it no earlier
// than the event's frame and no later than where the voice answers it: there, or one frame on for
// a note (its envelope starts from 0) and a bend (it moves the read position from the next frame),
// as at 1-frame blocks, where every event falls on a block's first frame. The sampled wave's pitch
// and release move at its control steps, every 16 frames of sample time whatever the blocks: a
// bend or a pedal there is heard from the next step's frame and one on.
TEST_P(KestrixLV2Export, EveryEventActsAtItsFrame) {
    ASSERT_NE(bundle_.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::vector<std::uint8_t> on69{0x90, 69, 100};
    // The oscillator sampler (a sampled wave; it holds notes under the pedal) beside the pulse.
    const Controls sampled{{"zindlelayerMix", 1.0f}, {"zindlelayer2OscMode", 0.0f}, {"zindlelayer2Waveform", 0.5f}};
    // Frames from `frame` to the sampled wave's next control step, and one on.
    const auto untilControlStep = [](std::uint64_t frame) -> std::uint64_t { return (16 - frame % 16) % 16 + 1; };
    struct Case {
        const char* name;
        std::vector<FrameMessage> before;
        FrameMessage event;
        std::uint64_t lag;
        Controls start = pulseOnLayer2();
    };
    const std::vector<Case> cases{
        {"note on", {}, {1000, on69}, 1},
        {"note on, sampled wave", {}, {1000, on69}, 1, sampled},
        {"a second note 13 frames after the first", {{1000, on69}}, {1013, {0x90, 76, 100}}, 1},
        {"note off", {{1000, on69}}, {7777, {0x80, 69, 0}}, 0},
        {"note on of velocity 0", {{1000, on69}}, {6001, {0x90, 69, 0}}, 0},
        {"all notes off", {{1000, on69}}, {4321, {0xB0, 123, 0}}, 0},
        {"bend, sampled wave", {{1000, on69}}, {5001, bend(16383)}, untilControlStep(5001), sampled},
        {"pedal up, sampled wave",
         {{1000, on69}, {1201, {0xB0, 64, 127}}, {3003, {0x80, 69, 0}}},
         {9999, {0xB0, 64, 0}},
         untilControlStep(9999),
         sampled},
    };
    constexpr int steps = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameMessage> with = c.before;
        with.push_back(c.event);
        const Take without = exportSession(bundle_, block(), sessionAt(c.start, c.before), steps);
        const Take heard = exportSession(bundle_, block(), sessionAt(c.start, with), steps);
        ASSERT_EQ(heard.left.size(), std::size_t(steps) * kStep);
        const std::size_t parted = firstDifference(without, heard);
        EXPECT_GE(parted, c.event.frame);
        EXPECT_LE(parted, c.event.frame + c.lag);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, KestrixLV2Export, ::testing::Values(1u, 64u, 256u, 512u, 2048u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& block) {
                             return std::to_string(block.param) + "Frames";
                         });

} // namespace kestrix_lilv_export_test
