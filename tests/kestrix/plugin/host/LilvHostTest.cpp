// The built module in a host made of lilv, in this process: instantiated at 48 kHz with urid:map
// and a nominal block length of 256, its ports connected, activated, run in 256-frame blocks
// under the render-thread guard, deactivated and cleaned up. Note 69 on layer 2's pulse
// oscillator must sound at 440 Hz, measured from the spectrum of what the module wrote.
//
// The module's platform code marks its own render thread with its own copy of the render marker,
// which this executable's guard does not read: each run is wrapped in kxtest::RenderThread so the
// guard watches it. The module's clock is its own too: the test's virtual clock does not reach
// it, so the instrument's start-up timers run on real time; a note it drops while starting up is
// played again until it sounds (at most 30 s).

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/platform/lv2/LV2TestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace kestrix_lilv_host_test {

using namespace kestrix_lv2_host;

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;

/// An instance of the module with every port connected: the control ports at their Turtle
/// defaults, the outputs to 256-frame buffers and the atom input to a sequence the test chooses.
class Host {
public:
    explicit Host(const BundleWorld& bundle, double rate = kRate) : plugin_(bundle.plugin()) {
        controls_ = defaultControls(plugin_);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        instance_ = lilv_plugin_instantiate(plugin_, rate, host_.features());
        if (instance_ == nullptr) return;
        for (std::uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(instance_, i, &controls_[i]);
        lilv_instance_connect_port(instance_, 0, left_.data());
        lilv_instance_connect_port(instance_, 1, right_.data());
        lilv_instance_connect_port(instance_, 2, empty_.sequence());
    }
    ~Host() {
        if (instance_ == nullptr) return;
        if (active_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool instantiated() const { return instance_ != nullptr; }
    kxtest::lv2::UridMap& map() { return map_; }

    /// Restores an LV2 state given as Turtle text.
    void restore(const BundleWorld& bundle, const std::string& turtle) {
        LilvState* state = lilv_state_new_from_string(bundle.world(), &map_.map(), turtle.c_str());
        ASSERT_NE(state, nullptr);
        lilv_state_restore(state, instance_, nullptr, nullptr, 0, nullptr);
        lilv_state_free(state);
    }

    /// The control port of that symbol; false when the module has none.
    bool setControl(const BundleWorld& bundle, const std::string& symbol, float value) {
        const Node node(lilv_new_string(bundle.world(), symbol.c_str()));
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node.get());
        if (port == nullptr) return false;
        controls_[lilv_port_get_index(plugin_, port)] = value;
        return true;
    }

    void activate() {
        lilv_instance_activate(instance_);
        active_ = true;
    }
    void deactivate() {
        lilv_instance_deactivate(instance_);
        active_ = false;
    }

    /// One block with `events` (null: an empty sequence) on the atom input, as the render thread;
    /// appends what it wrote (left + right) to `out`.
    void run(kxtest::lv2::SequenceBuilder* events, std::vector<float>& out) {
        lilv_instance_connect_port(instance_, 2, events != nullptr ? events->sequence() : empty_.sequence());
        {
            const kxtest::RenderThread rendering;
            lilv_instance_run(instance_, kBlock);
        }
        for (std::uint32_t i = 0; i < kBlock; ++i) out.push_back(left_[i] + right_[i]);
    }

private:
    const LilvPlugin* plugin_;
    HostFeatures host_{static_cast<std::int32_t>(kBlock)};
    kxtest::lv2::UridMap& map_ = host_.map();
    kxtest::lv2::SequenceBuilder empty_{map_};
    std::vector<float> controls_;
    std::vector<float> left_ = std::vector<float>(kBlock);
    std::vector<float> right_ = std::vector<float>(kBlock);
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
};

/// The RMS of n samples of x from `begin`.
double rmsOf(const std::vector<float>& x, std::size_t begin, std::size_t n) {
    double sum = 0;
    for (std::size_t i = begin; i < begin + n; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(n));
}

/// Plays note 69 on layer 2's pulse oscillator until it is heard (at most 30 s: the instrument
/// drops notes while it starts up), then renders on until `out` holds `frames` from the note's
/// start; false when it was never heard. Unless `release` is false the note is then released and
/// the host deactivated.
bool playNote69(const BundleWorld& bundle, Host& host, std::size_t frames, std::vector<float>& out,
                bool release = true) {
    for (const auto& [symbol, value] : pulseOnLayer2()) EXPECT_TRUE(host.setControl(bundle, symbol, value)) << symbol;
    host.activate();
    kxtest::lv2::SequenceBuilder noteOn(host.map());
    noteOn.midi({0x90, 69, 100});
    kxtest::lv2::SequenceBuilder noteOff(host.map());
    noteOff.midi({0x80, 69, 0});
    out.reserve(frames + kBlock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        out.clear();
        host.run(&noteOn, out);
        for (int i = 0; i < 15; ++i) host.run(nullptr, out);
        for (const float sample : out) heard = heard || std::fabs(sample) > 0.01f;
        if (!heard) host.run(&noteOff, out);
    }
    if (!heard) return false;
    while (out.size() < frames) host.run(nullptr, out);
    if (!release) return true;
    host.run(&noteOff, out);
    host.deactivate();
    return true;
}

// Note 69 played through the host's atom input on layer 2's pulse oscillator, chosen through the
// control ports, sounds at 440 Hz; the output is finite, and no run allocates or blocks.
TEST(KestrixLV2LilvHost, Note69FromTheAtomInputSoundsAt440Hz) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr) << "no " << kPluginURI << " in " << bundleDir();
    Host host(bundle);
    ASSERT_TRUE(host.instantiated());
    // 0.1 s from the note's start skipped, then 0.68 s (1.46 Hz bins).
    constexpr std::size_t begin = 4800, n = 32768;
    std::vector<float> out;
    ASSERT_TRUE(playNote69(bundle, host, begin + n, out)) << "note 69 was not heard within 30 s";
    double energy = 0;
    for (const float sample : out) {
        ASSERT_TRUE(std::isfinite(sample));
        energy += double(sample) * sample;
    }
    EXPECT_GT(std::sqrt(energy / double(out.size())), 0.01);
    EXPECT_NEAR(kxtest::peakFrequency(out, begin, n, kRate), 440.0, 1.0);
}

/// With the note sounding in the last four blocks of `out`: runs a block of `events`, then
/// expects the output from `blocks` blocks after it to stay 40 dB below the note for eight blocks.
void expectEventsEndTheNote(Host& host, std::vector<float>& out, kxtest::lv2::SequenceBuilder& events, int blocks) {
    double sounding = 0;
    for (std::size_t i = out.size() - 4 * kBlock; i < out.size(); ++i)
        sounding = std::max(sounding, double(std::fabs(out[i])));
    ASSERT_GT(sounding, 0.01) << "the note is not heard";
    out.clear();
    host.run(&events, out);
    for (int i = 0; i < blocks; ++i) host.run(nullptr, out);
    out.erase(out.begin(), out.end() - kBlock);
    for (int i = 0; i < 8; ++i) host.run(nullptr, out);
    double left = 0;
    for (const float sample : out) left = std::max(left, double(std::fabs(sample)));
    EXPECT_LT(left, 1e-2 * sounding) << "the note sounds on after the events";
}

/// Sends `controller` on channel 1: the note ends from the block after it (after 2 s for 123, the
/// default preset's release).
void expectControllerEndsTheNote(Host& host, std::vector<float>& out, std::uint8_t controller) {
    SCOPED_TRACE(int(controller));
    kxtest::lv2::SequenceBuilder panic(host.map());
    panic.midi({0xB0, controller, 0});
    expectEventsEndTheNote(host, out, panic, controller == 123 ? static_cast<int>(2 * kRate / kBlock) : 1);
}

// A note whose note-off never comes is ended from the atom input by all notes off (controller
// 123: released, 40 dB below the note within 2 s, the default preset's release) and then, the note
// played again, by all sound off (120: from the block after the controller's).
TEST(KestrixLV2LilvHost, ThePanicControllersEndANoteWithoutItsNoteOff) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    Host host(bundle);
    ASSERT_TRUE(host.instantiated());
    std::vector<float> out;
    ASSERT_TRUE(playNote69(bundle, host, 8 * kBlock, out, false)) << "note 69 was not heard within 30 s";
    expectControllerEndsTheNote(host, out, 123);
    kxtest::lv2::SequenceBuilder noteOn(host.map());
    noteOn.midi({0x90, 69, 100});
    out.clear();
    host.run(&noteOn, out);
    for (int i = 0; i < 8; ++i) host.run(nullptr, out);
    expectControllerEndsTheNote(host, out, 120);
    host.deactivate();
}

// One block of 10,000 events, as a drawn controller lane and a dense recording send them: notes
// that come and go among modulation-wheel and expression changes, then the held note's note-off
// and all notes off last. Far more than a block's list holds, yet both releases arrive: the note
// has ended 2 s later (the default preset's release).
TEST(KestrixLV2LilvHost, ReleasesLastInABlockOf10000EventsEndTheNote) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    Host host(bundle);
    ASSERT_TRUE(host.instantiated());
    std::vector<float> out;
    ASSERT_TRUE(playNote69(bundle, host, 8 * kBlock, out, false)) << "note 69 was not heard within 30 s";
    constexpr int kEvents = 10000;
    kxtest::lv2::SequenceBuilder flood(host.map(), 32 * kEvents);
    for (int i = 0; i < kEvents - 2; ++i) {
        const auto frame = static_cast<std::int64_t>(i) * (kBlock - 1) / kEvents;
        const auto note = static_cast<std::uint8_t>(40 + i / 3 % 24);
        switch (i % 3) {
        case 0: flood.midi({0x90, note, 90}, frame); break;
        case 1: flood.midi({0x80, note, 0}, frame); break;
        default:
            flood.midi({0xB0, static_cast<std::uint8_t>(i % 2 ? 1 : 11), static_cast<std::uint8_t>(i % 128)}, frame);
        }
    }
    flood.midi({0x80, 69, 0}, kBlock - 1);
    flood.midi({0xB0, 123, 0}, kBlock - 1);
    expectEventsEndTheNote(host, out, flood, static_cast<int>(2 * kRate / kBlock));
    host.deactivate();
}

// All sound off in an instance's first blocks, the note it ends in its attack: nothing of the
// note is left from the block after the controller's (the effects start where the tree set them,
// so none has taken the note into its lines).
TEST(KestrixLV2LilvHost, AllSoundOffInAFreshInstanceSilencesTheNote) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    Host host(bundle);
    ASSERT_TRUE(host.instantiated());
    std::vector<float> out;
    ASSERT_TRUE(playNote69(bundle, host, 8 * kBlock, out, false)) << "note 69 was not heard within 30 s";
    expectControllerEndsTheNote(host, out, 120);
    host.deactivate();
}

// Two instances in one process, as on two tracks: one plays note 69 (440 Hz), the other note 76
// (659.26 Hz), their blocks interleaved; each output holds its own note alone. The first is then
// freed and the second plays on; a third made after it plays too.
TEST(KestrixLV2LilvHost, TwoInstancesPlayTheirOwnNotesAndOutliveEachOther) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    const double note76 = 440.0 * std::pow(2.0, 7.0 / 12.0);
    auto first = std::make_unique<Host>(bundle);
    auto second = std::make_unique<Host>(bundle);
    ASSERT_TRUE(first->instantiated());
    ASSERT_TRUE(second->instantiated());
    for (Host* host : {first.get(), second.get()}) {
        for (const auto& [symbol, value] : pulseOnLayer2()) EXPECT_TRUE(host->setControl(bundle, symbol, value));
        host->activate();
    }
    kxtest::lv2::SequenceBuilder on69(first->map()), on76(second->map());
    on69.midi({0x90, 69, 100});
    on76.midi({0x90, 76, 100});
    // 0.1 s skipped, then 0.68 s.
    constexpr std::size_t begin = 4800, n = 32768;
    std::vector<float> a, b;
    first->run(&on69, a);
    second->run(&on76, b);
    while (a.size() < begin + n) {
        first->run(nullptr, a);
        second->run(nullptr, b);
    }
    EXPECT_NEAR(kxtest::peakFrequency(a, begin, n, kRate), 440.0, 1.0);
    EXPECT_NEAR(kxtest::peakFrequency(b, begin, n, kRate), note76, 1.0);

    // A state restored into the second (its main volume 0; free-wheeling, so it applies at once)
    // silences the second alone.
    const std::string silent = R"(@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:kestrix:test:silent> a <http://lv2plug.in/ns/ext/presets#Preset> ;
    <http://lv2plug.in/ns/lv2core#appliesTo> <http://kestrix.io/plugins/kestrix> ;
    state:state [ <http://kestrix.io/plugins/kestrix#fullState> "{\"appStatePreset\":{\"name\":\"Silent\",\"parameterValues\":[{\"identifier\":\"zindlevolumeControl\",\"value\":0}]}}" ] .
)";
    const double before = rmsOf(b, b.size() - 4096, 4096);
    ASSERT_TRUE(second->setControl(bundle, "free_wheeling", 1.0f));
    {
        // The first free-wheeling block finishes the sound loads still waiting in place, as
        // offline work the module marks with its own marker, which this executable's guard does
        // not read (see above); the blocks after it are watched again.
        const kxtest::RenderGuardPause offlineWork;
        second->run(nullptr, b);
    }
    second->restore(bundle, silent);
    a.clear();
    b.clear();
    for (int i = 0; i < 40; ++i) {
        first->run(nullptr, a);
        second->run(nullptr, b);
    }
    EXPECT_GT(rmsOf(a, a.size() - 4096, 4096), 0.01) << "the first went silent";
    EXPECT_LT(rmsOf(b, b.size() - 4096, 4096), 0.01 * before) << "the second still sounds";
    ASSERT_TRUE(second->setControl(bundle, "free_wheeling", 0.0f));

    first->deactivate();
    first.reset();
    // The second plays on after the first is freed (its volume back up).
    b.clear();
    ASSERT_TRUE(second->setControl(bundle, "zindlevolumeControl", 0.4f));
    while (b.size() < begin + n) second->run(nullptr, b);
    EXPECT_NEAR(kxtest::peakFrequency(b, begin, n, kRate), note76, 1.0) << "after the first was freed";

    Host third(bundle);
    ASSERT_TRUE(third.instantiated());
    std::vector<float> c;
    ASSERT_TRUE(playNote69(bundle, third, begin + n, c));
    EXPECT_NEAR(kxtest::peakFrequency(c, begin, n, kRate), 440.0, 1.0);
    second->deactivate();
}

// At every host rate from 8 kHz to 192 kHz note 69 sounds at 440 Hz within 3 cents; a rate above
// or below is refused at instantiate.
TEST(KestrixLV2LilvHost, EveryRateFrom8To192kHzPlaysInTune) {
    const BundleWorld bundle;
    ASSERT_NE(bundle.plugin(), nullptr);
    for (const double rate : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Host host(bundle, rate);
        ASSERT_TRUE(host.instantiated());
        // 0.1 s skipped, then at least 0.5 s in a power-of-two window.
        const auto begin = static_cast<std::size_t>(rate / 10);
        std::size_t n = 4096;
        while (double(n) < rate / 2) n *= 2;
        std::vector<float> out;
        ASSERT_TRUE(playNote69(bundle, host, begin + n, out)) << "note 69 was not heard within 30 s";
        const double frequency = kxtest::peakFrequency(out, begin, n, rate);
        EXPECT_NEAR(1200 * std::log2(frequency / 440.0), 0.0, 3.0) << frequency << " Hz";
    }
    for (const double rate : {4000.0, 7999.0, 192001.0, 384000.0, 768000.0}) {
        const Host host(bundle, rate);
        EXPECT_FALSE(host.instantiated()) << rate;
    }
}

} // namespace kestrix_lilv_host_test
