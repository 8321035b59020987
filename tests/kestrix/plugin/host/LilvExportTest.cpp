// The built module in a lilv host rendering as a DAW exports: free-wheeling, in 256-frame blocks
// at 48 kHz, as fast as it renders. What a block's events do must happen in that block on the
// audio's time, whatever the wall clock does meanwhile: two exports of one session are the same
// to the bit, a bend moves the pitch in the block it arrives in, a note played in the first
// block, or together with a waveform or mode change, sounds, and a state restored before the
// first block is the sound from the start.
//
// Each run is wrapped in kxtest::RenderThread so the guard watches the module's render thread.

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
constexpr std::uint32_t kBlock = 256;

/// Port values by symbol.
using Controls = std::vector<std::pair<std::string, float>>;

/// One block's input: MIDI messages (all at frame 0), port changes and a state (Turtle text of
/// an LV2 state) restored before it.
struct Block {
    std::vector<std::vector<std::uint8_t>> midi;
    Controls controls;
    std::string state;
};
/// The blocks of a session by number; the blocks between are empty.
using Session = std::map<int, Block>;

/// A free-wheeling instance with every port connected, the control ports at their defaults.
class ExportHost {
public:
    explicit ExportHost(const BundleWorld& bundle) : bundle_(bundle), plugin_(bundle.plugin()) {
        controls_ = defaultControls(plugin_);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        instance_ = lilv_plugin_instantiate(plugin_, kRate, host_.features());
        if (instance_ == nullptr) return;
        for (std::uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
        lilv_instance_connect_port(instance_, 0, left_.data());
        lilv_instance_connect_port(instance_, 1, right_.data());
        const Node freeWheeling(lilv_new_string(bundle.world(), "free_wheeling"));
        if (const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, freeWheeling.get()))
            controls_[lilv_port_get_index(plugin_, port)] = 1.0f;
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

    /// Renders `blocks` blocks of the session; returns left and right, interleaved by block.
    std::vector<float> render(const Session& session, int blocks) {
        std::vector<float> out;
        out.reserve(std::size_t(blocks) * kBlock * 2);
        for (int b = 0; b < blocks; ++b) {
            kxtest::lv2::SequenceBuilder events(map_);
            if (const auto found = session.find(b); found != session.end()) {
                for (const auto& [symbol, value] : found->second.controls) {
                    const Node node(lilv_new_string(bundle_.world(), symbol.c_str()));
                    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node.get());
                    EXPECT_NE(port, nullptr) << symbol;
                    if (port != nullptr) controls_[lilv_port_get_index(plugin_, port)] = value;
                }
                for (const auto& message : found->second.midi) events.midi(message);
                if (!found->second.state.empty()) restore(found->second.state);
            }
            lilv_instance_connect_port(instance_, 2, events.sequence());
            {
                const kxtest::RenderThread rendering;
                lilv_instance_run(instance_, kBlock);
            }
            out.insert(out.end(), left_.begin(), left_.end());
            out.insert(out.end(), right_.begin(), right_.end());
        }
        return out;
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
    HostFeatures host_{static_cast<std::int32_t>(kBlock)};
    kxtest::lv2::UridMap& map_ = host_.map();
    std::vector<float> controls_;
    std::vector<float> left_ = std::vector<float>(kBlock);
    std::vector<float> right_ = std::vector<float>(kBlock);
    LilvInstance* instance_ = nullptr;
};

/// The session rendered by a fresh instance, freed after it.
std::vector<float> exportSession(const BundleWorld& bundle, const Session& session, int blocks) {
    ExportHost host(bundle);
    EXPECT_TRUE(host.instantiated());
    if (!host.instantiated()) return {};
    return host.render(session, blocks);
}

/// The session exported twice by fresh instances: the first export, expecting the second the
/// same to the bit (and both `blocks` long).
std::vector<float> exportTwiceAlike(const BundleWorld& bundle, const Session& session, int blocks) {
    const std::vector<float> first = exportSession(bundle, session, blocks);
    const std::vector<float> second = exportSession(bundle, session, blocks);
    EXPECT_EQ(first.size(), std::size_t(blocks) * kBlock * 2);
    EXPECT_EQ(second.size(), first.size());
    if (second.size() != first.size()) return first;
    std::size_t differing = 0, firstDifference = first.size();
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] == second[i]) continue;
        ++differing;
        firstDifference = std::min(firstDifference, i);
    }
    EXPECT_EQ(differing, 0u) << "first difference in block " << firstDifference / (kBlock * 2);
    return first;
}

/// The left channel of blocks [first, first + count) of a render.
std::vector<float> leftOf(const std::vector<float>& render, int first, int count) {
    std::vector<float> left;
    for (int b = first; b < first + count; ++b) {
        const auto begin = render.begin() + std::ptrdiff_t(b) * kBlock * 2;
        left.insert(left.end(), begin, begin + kBlock);
    }
    return left;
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

// Notes, a held sustain pedal, the mod wheel, a learned-style controller, bends, waveform and
// mode port changes and LFO 1 on layer 2's pulse width: two exports in fresh instances are
// identical to the bit, and they are not silence.
TEST(KestrixLV2Export, TwoExportsOfOneSessionAreBitIdentical) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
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
    constexpr int blocks = 120;
    const std::vector<float> first = exportTwiceAlike(bundle, session, blocks);
    ASSERT_EQ(first.size(), std::size_t(blocks) * kBlock * 2);
    EXPECT_GT(rms(first), 0.01);
}

// A held note 69 on the pulse (440 Hz) bent up two semitones (493.88 Hz), back, and up again:
// each bend's pitch is heard in the block after the one it arrives in.
TEST(KestrixLV2Export, ABendMovesThePitchInTheBlockItArrivesIn) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const double up = 440.0 * std::pow(2.0, 2.0 / 12.0);
    struct Bend {
        int block;
        int value;
        double frequency;
    };
    const std::vector<Bend> bends{{20, 16383, up}, {30, 8192, 440.0}, {40, 16383, up}, {50, 8192, 440.0}};
    Session session{{0, {{{0x90, 69, 100}}, pulseOnLayer2()}}};
    for (const Bend& b : bends) session[b.block].midi.push_back(bend(b.value));
    const std::vector<float> out = exportSession(bundle, session, 60);
    ASSERT_FALSE(out.empty());
    for (const Bend& b : bends) {
        // Two blocks from the one after the bend's: at most one block late.
        const double heard = autocorrelationFrequency(leftOf(out, b.block + 1, 2));
        EXPECT_NEAR(heard, b.frequency, b.frequency * 0.01) << "bend in block " << b.block;
    }
}

// A note played in the first block (with the port changes that choose the pulse), or in the block
// of a waveform or oscillator-mode change, sounds and keeps sounding while held.
TEST(KestrixLV2Export, ANoteWithAPortChangeSounds) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    struct Case {
        const char* name;
        Controls start;
        int noteBlock;
        Controls withNote;
    };
    const std::vector<Case> cases{
        {"first block", pulseOnLayer2(), 0, {}},
        {"waveform change", {{"zindlelayerMix", 1.0f}}, 10, {{"zindlelayer2Waveform", 1.0f}}},
        {"mode change",
         {{"zindlelayerMix", 1.0f}, {"zindlelayer2Waveform", 1.0f}, {"zindlelayer2OscMode", 1.0f}},
         10,
         {{"zindlelayer2OscMode", 0.0f}}},
    };
    for (const Case& c : cases) {
        Session session;
        session[0].controls = c.start;
        session[c.noteBlock].controls.insert(session[c.noteBlock].controls.end(), c.withNote.begin(),
                                             c.withNote.end());
        session[c.noteBlock].midi.push_back({0x90, 69, 100});
        const std::vector<float> out = exportSession(bundle, session, c.noteBlock + 24);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_GT(rms(leftOf(out, c.noteBlock + 4, 20)), 0.01) << c.name;
    }
}

// A state restored between two blocks of an export (its main volume 0) silences the blocks after
// it, however fast the host renders; the block before it sounds.
TEST(KestrixLV2Export, AStateRestoredWhileFreeWheelingActsInTheNextBlock) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::string silent = R"(@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kestrix:test:silent> a <http://lv2plug.in/ns/ext/presets#Preset> ;
    <http://lv2plug.in/ns/lv2core#appliesTo> <http://kestrix.io/plugins/kestrix> ;
    state:state [ <http://kestrix.io/plugins/kestrix#fullState> "{\"appStatePreset\":{\"name\":\"Silent\",\"parameterValues\":[{\"identifier\":\"zindlevolumeControl\",\"value\":0}]}}" ] .
)";
    Session session{{0, {{{0x90, 69, 100}}, pulseOnLayer2()}}};
    session[20].state = silent;
    const std::vector<float> out = exportSession(bundle, session, 30);
    ASSERT_FALSE(out.empty());
    const double before = rms(leftOf(out, 19, 1));
    EXPECT_GT(before, 0.01);
    // 40 dB down from the block before (what remains is the effects' tails).
    EXPECT_LT(rms(leftOf(out, 21, 9)), before * 0.01);
}

// Switches that stop or restart notes, moved by their ports in the block of a chord, act in that
// block while free-wheeling: the arpeggiator (the chord plays one note at a time from there), the
// sequencer and mono. Two exports of each are the same to the bit.
TEST(KestrixLV2Export, ASwitchMovedByItsPortActsInItsBlock) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::vector<std::vector<std::uint8_t>> chord{{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
    struct Case {
        const char* symbol;
        const char* onAtStart; // a switch on from the first block, or null
    };
    // The arpeggiator switched on over the sequencer switches the sequencer off, and the other way.
    const std::vector<Case> cases{{"zindlearpEnable", nullptr},
                                  {"zindleseqEnable", nullptr},
                                  {"zindlemonoEnable", nullptr},
                                  {"zindlearpEnable", "zindleseqEnable"},
                                  {"zindleseqEnable", "zindlearpEnable"}};
    for (const auto& [symbol, onAtStart] : cases) {
        SCOPED_TRACE(std::string(symbol) + (onAtStart ? std::string(" over ") + onAtStart : std::string()));
        Session session{{0, {{}, pulseOnLayer2()}}};
        if (onAtStart != nullptr) session[0].controls.emplace_back(onAtStart, 1.0f);
        session[10] = {chord, {{symbol, 1.0f}}};
        session[40] = {{}, {{symbol, 0.0f}}};
        session[60] = {chord, {{symbol, 1.0f}}};
        constexpr int blocks = 90;
        const std::vector<float> first = exportTwiceAlike(bundle, session, blocks);
        ASSERT_EQ(first.size(), std::size_t(blocks) * kBlock * 2);
        EXPECT_GT(rms(leftOf(first, 11, 20)), 0.001);
    }
}

// A session opened and exported at once: its saved state (the pulse on layer 2, tuned a fifth up)
// is restored before the first block, as a command-line export or a bounce right after opening
// does. Note 69 played in the first block sounds the session's sound from there (659.26 Hz, not
// the default sound's 440 Hz), and two exports are the same to the bit.
TEST(KestrixLV2Export, AStateRestoredBeforeTheFirstBlockIsTheSoundFromTheStart) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    const std::string fifth = R"(@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kestrix:test:fifth> a <http://lv2plug.in/ns/ext/presets#Preset> ;
    <http://lv2plug.in/ns/lv2core#appliesTo> <http://kestrix.io/plugins/kestrix> ;
    state:state [ <http://kestrix.io/plugins/kestrix#fullState> "{\"appStatePreset\":{\"name\":\"Fifth\",\"parameterValues\":[{\"identifier\":\"zindlelayer2OscMode\",\"value\":0},{\"identifier\":\"zindlelayer2Waveform\",\"value\":1},{\"identifier\":\"zindlelayerMix\",\"value\":1},{\"identifier\":\"zindlelayer2Semi\",\"value\":0.6458333}]}}" ] .
)";
    Session session{{0, {{{0x90, 69, 100}}, {}, fifth}}};
    constexpr int blocks = 24;
    const std::vector<float> first = exportTwiceAlike(bundle, session, blocks);
    ASSERT_EQ(first.size(), std::size_t(blocks) * kBlock * 2);
    EXPECT_GT(rms(leftOf(first, 0, 4)), 0.01) << "the note sounds from the first block";
    const double fifthUp = 440.0 * std::pow(2.0, 7.0 / 12.0);
    EXPECT_NEAR(autocorrelationFrequency(leftOf(first, 1, 3)), fifthUp, fifthUp * 0.01);
    EXPECT_NEAR(autocorrelationFrequency(leftOf(first, 12, 3)), fifthUp, fifthUp * 0.01);
}

} // namespace kestrix_lilv_export_test
