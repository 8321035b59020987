// The physical-model nodes (bar, drip, string, vocal tract) and the STK instrument nodes (flute,
// clarinet, bells, Rhodes piano, shaker): their trees and first sends, their triggers, rendered
// offline at 44.1 kHz with pitch measured by FFT and decay by the envelope, and hostile values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stk/Flute.h>
#include <stk/Instrmnt.h>
#include <stk/Rhodey.h>
#include <stk/Shakers.h>
#include <stk/Stk.h>
#include <stk/TubeBell.h>

#include "GeneratorNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Generators/PhysicalModels/TWPhysicalModels.hpp"
#include "Tonewright/Common/Nodes/Generators/STK/TWSTKInstruments.hpp"
#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"
#include "tests/support/Spectrum.hpp"

namespace physical_model_node_test {

using namespace generatornodes;
using filternodes::renderEngine;
using platform::ParameterUnit;

// Checks the nodes in two ways: by recording what they send to their kernels, and by rendering
// them offline and measuring the sound. For recording, a scoped replacement of the unit class must
// be in place before the node is made; its kernel logs parameter sends and triggers and passes
// triggers on to the real one. For sound, a node is played on an offline engine and its first
// channel is measured for level, pitch or finite samples. The STK nodes are also compared with
// bare STK instruments driven alike.
constexpr double kModelRate = 44100;
constexpr double kModelNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kModelInf = std::numeric_limits<double>::infinity();

/// Also records the unit's start, stop and triggers, passing them on.
class TriggerRecordingKernel : public TableRecordingKernel {
public:
    using TableRecordingKernel::TableRecordingKernel;
    // The event is logged before it is passed on, so the log shows the order in which the node
    // made its calls.
    void start() override {
        events.push_back("start");
        inner().start();
    }
    void trigger() override {
        events.push_back("trigger");
        inner().trigger();
    }
    void triggerFrequencyAmplitude(float frequency, float amplitude) override {
        // std::to_string writes six decimals, which is why the expected events read like "trigger
        // 110.000000 0.500000".
        events.push_back("trigger " + std::to_string(frequency) + " " + std::to_string(amplitude));
        inner().triggerFrequencyAmplitude(frequency, amplitude);
    }
    void triggerTypeAmplitude(float type, float amplitude) override {
        events.push_back("shake " + std::to_string(type) + " " + std::to_string(amplitude));
        inner().triggerTypeAmplitude(type, amplitude);
    }
    // Kept apart from the parameter sends in calls, so the two lists do not show how a send and a
    // trigger were ordered relative to each other.
    std::vector<std::string> events;
};

// Fixes the recording kernel and leaves only the unit type open, so any node's unit can be wrapped
// the same way.
template <typename Unit>
using TriggerUnit = filternodes::RecordingUnit<Unit, TriggerRecordingKernel>;

// The cast is to a reference, so it throws std::bad_cast if the node was built without the
// recording unit class in place.
template <typename Node>
TriggerRecordingKernel& triggers(const Node& node) {
    return dynamic_cast<TriggerRecordingKernel&>(*node.internalAU()->kernel());
}

// One expected parameter. Its place in the member's list is also its expected address.
struct ModelRow {
    const char* identifier;
    const char* name;
    // Held as double and narrowed to float before comparison, since the tree stores floats.
    double minimum, maximum;
    ParameterUnit unit;
    double sent; ///< what the node's default build sends
};

// What one node type is expected to publish and send. The rows must be in address order, and
// rampAt stays empty for a node without a ramp duration.
struct ModelMember {
    const char* type;
    const char* subType;
    std::vector<ModelRow> rows;
    bool ramped;                          ///< initial values through the ramped set
    std::optional<std::uint64_t> rampAt;  ///< the ramp duration's address
};

class PhysicalModelNodes : public kxtest::ManagerTest {
protected:
    // Stops the engine first, so nothing is being rendered while the base class tears down.
    void TearDown() override {
        TWManager::stop();
        kxtest::ManagerTest::TearDown();
    }
    // Installs the offline engine before playing the node, and returns the node so that making and
    // playing fit in one expression. A test that plays several nodes stops the manager between
    // them.
    template <typename Node>
    static std::shared_ptr<Node> playing(const std::shared_ptr<Node>& node) {
        TWManager::setEngine(offlineEngine());
        play(node);
        return node;
    }

    // Builds one node with the recording unit and compares its description, parameter tree and
    // first sends with the table. A failed ASSERT leaves only this function, so the caller still
    // goes on to the next member. A member with rampAt set must pass setRamp, because calling an
    // empty std::function throws.
    template <typename Node>
    void checkMember(const ModelMember& m, const std::function<std::shared_ptr<Node>()>& make,
                     const std::function<void(Node&, double)>& setRamp = {}) {
        SCOPED_TRACE(m.subType);
        // Must stand before make(): the node gets its unit during construction.
        const ScopedUnitClass<Node, TriggerUnit<typename Node::TWAudioUnitType>> seam;
        const auto node = make();
        const auto& d = Node::ComponentDescription;
        EXPECT_EQ(d.componentType, platform::fourCC(m.type));
        EXPECT_EQ(d.componentSubType, platform::fourCC(m.subType));
        EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
        EXPECT_EQ(d.componentFlags, 2u);
        ASSERT_NE(node->internalAU(), nullptr);
        const auto& children = node->internalAU()->parameterTree()->children();
        // The loop below indexes the children by row, so a wrong count has to end the check here.
        ASSERT_EQ(children.size(), m.rows.size());
        std::vector<Call> expected;
        for (std::size_t i = 0; i < m.rows.size(); ++i) {
            const ModelRow& r = m.rows[i];
            SCOPED_TRACE(r.identifier);
            const auto p = std::dynamic_pointer_cast<platform::Parameter>(children[i]);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->identifier(), r.identifier);
            EXPECT_EQ(p->displayName(), r.name);
            EXPECT_EQ(p->address(), i);
            EXPECT_EQ(p->minValue(), static_cast<float>(r.minimum));
            EXPECT_EQ(p->maxValue(), static_cast<float>(r.maximum));
            EXPECT_EQ(p->unit(), r.unit);
            EXPECT_EQ(p->flags(), 0xC2000000u);
            // The last field is true for a value sent directly and false for one sent through the
            // ramped set, hence the negation.
            expected.push_back({i, static_cast<float>(r.sent), !m.ramped});
        }
        // The tree's own defaults first (ramped), then the node's values in address order.
        auto& k = triggers(*node);
        ASSERT_GE(k.calls.size(), expected.size());
        // Only the tail is compared. For the bar, with 7 rows, that is the last 7 calls; the
        // tree's own defaults come before them.
        EXPECT_EQ(std::vector<Call>(k.calls.end() - static_cast<std::ptrdiff_t>(expected.size()), k.calls.end()),
                  expected);
        if (m.rampAt) {
            // Cleared so that setting the ramp duration must give exactly one call, to the ramp's
            // own address.
            k.calls.clear();
            setRamp(*node, 0.01);
            EXPECT_EQ(k.calls, (std::vector<Call>{{*m.rampAt, 0.01F, false}}));
        }
    }
};

// Root mean square of the frames from begin up to but not including end. end must be greater than
// begin, or the division is by zero, and must not pass the vector's size.
double modelRms(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double{x[i]} * x[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// Largest absolute sample, or 0 for an empty vector. std::max keeps its first argument when the
// second is NaN, so NaN samples do not show here; finite() is what the tests use for those.
double modelPeak(const std::vector<float>& x) {
    double most = 0;
    for (float v : x) most = std::max(most, std::fabs(static_cast<double>(v)));
    return most;
}

} // namespace physical_model_node_test

using namespace physical_model_node_test;

TEST_F(PhysicalModelNodes, TreesAndFirstSendsAreAsTabled) {
    const auto H = ParameterUnit::Hertz;
    const auto G = ParameterUnit::Generic;
    const char* bound = "Boundary condition at left end of bar. 1 = clamped, 2 = pivoting, 3 = free";
    const char* rightBound = "Boundary condition at right end of bar. 1 = clamped, 2 = pivoting, 3 = free";
    // The seven values take addresses 0 to 6, so the ramp duration comes next at 7. The other
    // nodes that have a ramp duration follow the same pattern.
    checkMember<TWMetalBar>(
        {"augn", "mbar",
         {{"leftBoundaryCondition", bound, 1, 3, H, 1}, {"rightBoundaryCondition", rightBound, 1, 3, H, 1},
          {"decayDuration", "30db decay time (in seconds).", 0, 10, H, 3},
          {"scanSpeed", "Speed of scanning the output location.", 0, 100, H, 0.25},
          {"position", "Position along bar that strike occurs.", 0, 1, G, 0.2},
          {"strikeVelocity", "Normalized strike velocity", 0, 1000, G, 500},
          {"strikeWidth", "Spatial width of strike.", 0, 1, G, 0.05}},
         false, 7},
        [] { return TWMetalBar::make(); }, [](TWMetalBar& n, double s) { n.setRampDuration(s); });
    checkMember<TWDrip>(
        {"augn", "drip",
         {{"intensity", "The intensity of the dripping sounds.", 0, 100, G, 10},
          {"dampingFactor", "The damping factor. Maximum value is 2.0.", 0, 2, G, 0.2},
          {"energyReturn", "The amount of energy to add back into the system.", 0, 100, G, 0},
          {"mainResonantFrequency", "Main resonant frequency.", 0, 22000, H, 450},
          {"firstResonantFrequency", "The first resonant frequency.", 0, 22000, H, 600},
          {"secondResonantFrequency", "The second resonant frequency.", 0, 22000, H, 750},
          {"amplitude", "Amplitude.", 0, 1, G, 0.3}},
         false, 7},
        [] { return TWDrip::make(); }, [](TWDrip& n, double s) { n.setRampDuration(s); });
    checkMember<TWPluckedString>(
        {"augn", "pluk",
         {{"frequency",
           "Variable frequency. Values less than the initial frequency  will be doubled until it is greater than that.",
           0, 22000, H, 110},
          {"amplitude", "Amplitude", 0, 1, G, 0.5}},
         false, 2},
        [] { return TWPluckedString::make(); }, [](TWPluckedString& n, double s) { n.setRampDuration(s); });
    checkMember<TWVocalTract>(
        {"augn", "vocw",
         {{"frequency", "Glottal frequency.", 0, 22050, H, 160},
          {"tonguePosition", "Tongue position (0-1)", 0, 1, G, 0.5},
          {"tongueDiameter", "Tongue diameter (0-1)", 0, 1, G, 1},
          {"tenseness", "Vocal tenseness. 0 = all breath. 1=fully saturated.", 0, 1, G, 0.6},
          {"nasality", "Sets the velum size. Larger values of this creates more nasally sounds.", 0, 1, G, 0}},
         false, 5},
        [] { return TWVocalTract::make(); }, [](TWVocalTract& n, double s) { n.setRampDuration(s); });
    // Flute, clarinet, bells and Rhodes share these two rows. They differ in how the values are
    // sent: directly for the first two, through the ramped set for the last two.
    const std::vector<ModelRow> note{{"frequency", "Frequency (Hz)", 0, 20000, H, 110}, {"amplitude", "Amplitude", 0, 10, G, 0.5}};
    checkMember<TWFlute>({"augn", "flut", note, false, 2}, [] { return TWFlute::make(); },
                         [](TWFlute& n, double s) { n.setRampDuration(s); });
    // The clarinet has the same subtype code as the flute, so the description alone does not tell
    // them apart. A later test builds both in turn and checks their kernels.
    checkMember<TWClarinet>({"augn", "flut", note, false, 2}, [] { return TWClarinet::make(); },
                            [](TWClarinet& n, double s) { n.setRampDuration(s); });
    checkMember<TWTubularBells>({"augn", "tbel", note, true, 2}, [] { return TWTubularBells::make(); },
                                [](TWTubularBells& n, double s) { n.setRampDuration(s); });
    checkMember<TWRhodesPiano>({"augn", "rhod", note, true, 2}, [] { return TWRhodesPiano::make(); },
                               [](TWRhodesPiano& n, double s) { n.setRampDuration(s); });
    // No ramp address is given, so no ramp setter is passed. The tambourine kind arrives as the
    // number 3.
    checkMember<TWShaker>({"aumu", "shak", {{"Type", "type", 0, 22, G, 3}, {"amplitude", "Amplitude", 0, 10, G, 0.7}},
                           true, std::nullopt},
                          [] { return TWShaker::make(TWShakerType::tambourine, 0.7); });
}

TEST_F(PhysicalModelNodes, UnitsAloneStartAtTheirOwnValues) {
    // What a unit made without a node gives its tree and kernel at construction.
    const platform::ComponentDescription none{};
    // Returns a copy of the calls, which therefore outlives the temporary unit passed in.
    const auto calls = [](const auto& unit) { return dynamic_cast<TriggerRecordingKernel&>(*unit->kernel()).calls; };
    EXPECT_EQ(calls(platform::AudioUnit::make<TriggerUnit<TWTubularBellsAudioUnit>>(none, 0)),
              (std::vector<Call>{{0, 110, false}, {1, 0.5F, false}}));
    // The Rhodes unit alone starts at 440 Hz, while its node sends 110: the node's value replaces
    // the unit's own.
    EXPECT_EQ(calls(platform::AudioUnit::make<TriggerUnit<TWRhodesPianoAudioUnit>>(none, 0)),
              (std::vector<Call>{{0, 440, false}, {1, 0.5F, false}}));
    EXPECT_EQ(calls(platform::AudioUnit::make<TriggerUnit<TWFluteAudioUnit>>(none, 0)),
              (std::vector<Call>{{0, 440, false}, {1, 1, false}}));
    EXPECT_EQ(calls(platform::AudioUnit::make<TriggerUnit<TWClarinetAudioUnit>>(none, 0)),
              (std::vector<Call>{{0, 440, false}, {1, 1, false}}));
    EXPECT_EQ(calls(platform::AudioUnit::make<TriggerUnit<TWShakerAudioUnit>>(none, 0)),
              (std::vector<Call>{{0, 0, false}, {1, 0.5F, false}}));
}

TEST_F(PhysicalModelNodes, BarRingsOnceByItselfThenOnlyWhenStruck) {
    const auto bar = playing(TWMetalBar::make());
    EXPECT_TRUE(bar->isStarted());
    const auto first = renderEngine(44100)[0];
    // Rings, and decays by about 10 dB a second (30 dB in the 3 s decay time).
    const double early = modelRms(first, 2205, 6615);
    EXPECT_GT(early, 1e-3);
    // The envelope only falls, tenth of a second by tenth.
    for (std::size_t t = 1; t < 10; ++t) {
        EXPECT_LT(modelRms(first, t * 4410, t * 4410 + 4410), modelRms(first, (t - 1) * 4410, t * 4410)) << t;
    }
    // Left to itself it does not ring again.
    const auto after = renderEngine(44100 * 3)[0];
    const auto tail = std::vector<float>(after.end() - 4410, after.end());
    // The tail ends 4 s after the strike. At 10 dB a second the level is then about 40 dB down, a
    // factor of 0.01, so the limit of 0.05 leaves room.
    EXPECT_LT(modelPeak(tail), early * 0.05);

    bar->stop();
    EXPECT_FALSE(bar->isStarted());
    EXPECT_TRUE(silent(renderEngine(1024)));
    // A trigger also starts a stopped node, so no separate start() is needed.
    bar->trigger();
    EXPECT_TRUE(bar->isStarted());
    const double struck = modelRms(renderEngine(4410)[0], 0, 4410);
    EXPECT_GT(struck, 10 * modelPeak(tail));
    // Two seconds of decay come first, so the level measured next is due to the new strike and not
    // to the earlier one still ringing.
    renderEngine(44100 * 2);
    bar->trigger();
    EXPECT_GT(modelRms(renderEngine(4410)[0], 0, 4410), 0.5 * struck) << "each trigger strikes again";
}

TEST_F(PhysicalModelNodes, BarStiffnessAndHighFrequencyDampingAreNotUsedAndBoundariesAreLimited) {
    const auto a = TWMetalBar::make(1, 1, 3, 0.25, 0.2, 500, 0.05, 3, 0.001);
    playing(a);
    const auto soundA = renderEngine(8192);
    TWManager::stop();
    // Only the last two arguments differ from the first bar. The renders must match exactly,
    // sample for sample, so neither argument may affect the sound.
    const auto b = TWMetalBar::make(1, 1, 3, 0.25, 0.2, 500, 0.05, 9, 0.5);
    playing(b);
    EXPECT_EQ(renderEngine(8192), soundA);

    b->setLeftBoundaryCondition(5);
    // The node keeps the 5 it was given; the limit of 3 is applied in the kernel and shows only
    // after rendering.
    EXPECT_EQ(b->leftBoundaryCondition(), 5);
    renderEngine(16384); // past the kernel's first ramp of 10000 frames
    EXPECT_EQ(b->internalAU()->parameterWithAddress(0), 3.0F);
}

TEST_F(PhysicalModelNodes, DripBurstsAtTheStartAndAtEachTrigger) {
    const auto drip = playing(TWDrip::make());
    const auto start = renderEngine(22050)[0];
    EXPECT_GT(modelPeak(start), 1e-3);
    const auto settled = renderEngine(44100 * 4)[0];
    // Peak of the last tenth of a second after four more seconds, used as the level of a drip at
    // rest.
    const double quiet = modelPeak(std::vector<float>(settled.end() - 4410, settled.end()));
    EXPECT_LT(quiet, modelPeak(start) * 0.01);
    drip->stop();
    drip->trigger();
    EXPECT_TRUE(drip->isStarted());
    // The added 1e-4 keeps the limit above zero when the resting level is exactly 0.
    EXPECT_GT(modelPeak(renderEngine(22050)[0]), 100 * quiet + 1e-4);

    drip->setDampingFactor(3);
    EXPECT_EQ(drip->dampingFactor(), 3);
    renderEngine(16384);
    // As with the bar's boundary, the node reports the 3 it was given while the kernel holds the
    // limit of 2.
    EXPECT_EQ(drip->internalAU()->parameterWithAddress(1), 2.0F);
}

TEST_F(PhysicalModelNodes, StringIsSilentUntilPluckedAndPlucksAtTheGivenPitch) {
    const auto string = playing(TWPluckedString::make());
    EXPECT_TRUE(silent(renderEngine(4096)));
    string->trigger(220, 1);
    EXPECT_EQ(string->frequency(), 220);
    EXPECT_EQ(string->amplitude(), 1);
    const auto first = renderEngine(16384)[0];
    EXPECT_NEAR(fundamental(kModelRate, first, 2048, 8192, 100, 1000), 220, 1);
    renderEngine(44100 * 2);
    // Without arguments the node plucks again with the values it kept, 220 Hz and amplitude 1.
    string->trigger();
    const auto again = renderEngine(16384)[0];
    EXPECT_NEAR(fundamental(kModelRate, again, 2048, 8192, 100, 1000), 220, 1);
    EXPECT_GT(modelPeak(again), 0.05);
}

TEST_F(PhysicalModelNodes, StringTriggerWithItsCurrentValuesSendsOnlyStartAndTrigger) {
    {
        const ScopedUnitClass<TWPluckedString, TriggerUnit<TWPluckedStringAudioUnit>> seam;
        const auto string = TWPluckedString::make(110, 0.5);
        auto& k = triggers(*string);
        k.calls.clear();
        // Both arguments equal the stored values, so no parameter is sent; the pitch and amplitude
        // travel with the trigger itself.
        string->trigger(110, 0.5);
        EXPECT_TRUE(k.calls.empty());
        EXPECT_EQ(k.events, (std::vector<std::string>{"start", "trigger 110.000000 0.500000"}));
        // The valid 0.7 is dropped along with the NaN: the amplitude stays at 0.5, and the event
        // count stays at the 2 from the trigger before.
        string->trigger(kModelNaN, 0.7);
        EXPECT_EQ(string->amplitude(), 0.5) << "a NaN argument refuses the call";
        EXPECT_EQ(k.events.size(), 2u);
    }
    // Puts an unrelated unit class in place, so the node ends up without a unit of its own type. A
    // trigger must then still store its values and not need the unit.
    const ScopedUnitClass<TWPluckedString, TWDCBlockAudioUnit> otherClass;
    const auto unitless = TWPluckedString::make();
    ASSERT_EQ(unitless->internalAU(), nullptr);
    unitless->trigger(220, 1);
    EXPECT_EQ(unitless->frequency(), 220);
    EXPECT_EQ(unitless->amplitude(), 1);
}

TEST_F(PhysicalModelNodes, VocalTractSoundsOnlyAfterAStartOnceTheEngineRuns) {
    const auto voice = TWVocalTract::make();
    voice->start();
    // Playing allocates the unit, which resets the start made above, so the voice has to be
    // started again afterwards.
    playing(voice);
    EXPECT_FALSE(voice->isStarted()) << "the allocation undid the early start";
    EXPECT_TRUE(silent(renderEngine(4096)));
    voice->start();
    EXPECT_TRUE(voice->isStarted());
    const auto out = renderEngine(16384)[0];
    // Measured from frame 4096 on, which leaves out the onset.
    EXPECT_GT(modelRms(out, 4096, 16384), 1e-3);
    EXPECT_TRUE(finite({out}));

    voice->setTenseness(2);
    EXPECT_EQ(voice->tenseness(), 2);
    renderEngine(16384);
    // Unlike the bar's boundary, tenseness is not limited in the kernel: it holds 2 although the
    // tree publishes a maximum of 1.
    EXPECT_EQ(voice->internalAU()->parameterWithAddress(3), 2.0F);
}

TEST_F(PhysicalModelNodes, STKNodesStartPlayingSilentAndAFluteNotePlaysAtItsPitch) {
    std::vector<std::shared_ptr<TWNode>> nodes{TWFlute::make(), TWClarinet::make(), TWTubularBells::make(),
                                               TWRhodesPiano::make(), TWShaker::make()};
    for (const auto& node : nodes) {
        SCOPED_TRACE(tw::unqualifiedTypeName(typeid(*node)));
        // Started here means ready to play: the node is on from construction but makes no sound
        // until a note is triggered.
        EXPECT_TRUE(dynamic_cast<TWToggleable&>(*node).isStarted());
        playing(node);
        EXPECT_LT(modelPeak(renderEngine(4096)[0]), 1e-6);
        TWManager::stop();
    }
    const auto flute = playing(TWFlute::make());
    flute->stop();
    flute->trigger(220, 0.3);
    EXPECT_TRUE(flute->isStarted());
    EXPECT_EQ(flute->frequency(), 220);
    EXPECT_EQ(flute->amplitude(), 0.3);
    const auto out = renderEngine(32768)[0];
    // STK's flute, driven alike, plays a little sharp: the node plays what it plays.
    stk::Stk::setSampleRate(kModelRate);
    // The argument is the lowest frequency the flute must be able to play, so it has to lie below
    // the 220 Hz note.
    stk::Flute peer(100);
    peer.noteOn(220, 0.3);
    std::vector<float> reference(out.size());
    for (float& x : reference) x = static_cast<float>(peer.tick());
    const double measured = fundamental(kModelRate, out, 8192, 16384, 100, 1000);
    // Two limits: within 0.5 Hz of STK's own flute, and within 2 percent of the requested pitch,
    // which is 4.4 Hz at 220.
    EXPECT_NEAR(measured, fundamental(kModelRate, reference, 8192, 16384, 100, 1000), 0.5);
    EXPECT_NEAR(measured, 220, 220 * 0.02);
}

TEST_F(PhysicalModelNodes, STKNodeTriggersStartOneNoteWhateverTheBufferSize) {
    // Two triggers 4096 frames apart, rendered offline in buffers of 1, 64, 512 and 2048 frames,
    // against the bare STK instrument given one noteOn at each trigger's frame. STK's shaker draws
    // on rand(): both renders start from the same seed.
    struct Note {
        double first; ///< frequency, or the shaker's amplitude
        double amplitude;
    };
    // Pairs a node with its STK counterpart. make and trigger drive the node, peer and noteOn
    // drive the bare instrument, and both get the same notes.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TWNode>()> make;
        std::function<void(TWNode&, const Note&)> trigger;
        std::function<std::unique_ptr<stk::Instrmnt>()> peer;
        std::function<void(stk::Instrmnt&, const Note&)> noteOn;
    };
    // Narrowed to float because the kernel's trigger takes floats. Passing the full doubles could
    // differ in the last bits and break the exact comparison.
    const auto stkNote = [](stk::Instrmnt& peer, const Note& n) {
        peer.noteOn(static_cast<float>(n.first), static_cast<float>(n.amplitude));
    };
    // The shaker takes only an amplitude, so the note's frequency goes unused there. Its kind, 3,
    // reaches STK as the frequency of MIDI note 3: 440 * 2^(-66/12), about 9.72 Hz.
    const std::vector<Case> cases{
        {"tubular bells", [] { return TWTubularBells::make(); },
         [](TWNode& node, const Note& n) { dynamic_cast<TWTubularBells&>(node).trigger(n.first, n.amplitude); },
         [] { return std::make_unique<stk::TubeBell>(); }, stkNote},
        {"Rhodes piano", [] { return TWRhodesPiano::make(); },
         [](TWNode& node, const Note& n) { dynamic_cast<TWRhodesPiano&>(node).trigger(n.first, n.amplitude); },
         [] { return std::make_unique<stk::Rhodey>(); }, stkNote},
        {"shaker", [] { return TWShaker::make(TWShakerType::tambourine); },
         [](TWNode& node, const Note& n) { dynamic_cast<TWShaker&>(node).trigger(n.amplitude); },
         [] { return std::make_unique<stk::Shakers>(0); },
         [](stk::Instrmnt& peer, const Note& n) {
             // The kind acts as a MIDI note number.
             peer.noteOn(440.0 * std::pow(2.0, (3 - 69) / 12.0), static_cast<float>(n.amplitude));
         }},
    };
    const Note notes[] = {{220, 0.4}, {330, 0.8}};
    const std::uint32_t apart = 4096;
    constexpr unsigned seed = 120;
    for (const Case& c : cases) {
        stk::Stk::setSampleRate(kModelRate);
        // Set before the instrument is built, because STK's bell and Rhodes load their wave files
        // in the constructor.
        stk::Stk::setRawwavePath("/usr/share/stk/rawwaves");
        const std::unique_ptr<stk::Instrmnt> peer = c.peer();
        // Seeded after the instrument is built, as it is for the node below, so random numbers
        // drawn during construction cannot shift the sequence the notes use.
        std::srand(seed);
        std::vector<float> expected;
        for (const Note& n : notes) {
            c.noteOn(*peer, n);
            for (std::uint32_t i = 0; i < apart; ++i) expected.push_back(static_cast<float>(peer->tick(0)));
        }
        // A silent reference would match a silent node, so the comparison counts only if the
        // instrument sounds.
        ASSERT_GT(modelPeak(expected), 1e-3) << c.name << " sounds";
        // Each size divides 4096 evenly, so the second trigger falls on a buffer boundary at the
        // same frame in every render.
        for (const std::uint32_t cycle : {1u, 64u, 512u, 2048u}) {
            SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(cycle));
            const auto node = playing(c.make());
            std::srand(seed);
            std::vector<float> out;
            for (const Note& n : notes) {
                c.trigger(*node, n);
                const auto part = renderEngine(apart, cycle)[0];
                out.insert(out.end(), part.begin(), part.end());
            }
            ASSERT_EQ(out.size(), expected.size());
            std::size_t differing = 0;
            std::size_t firstDiffering = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // The counter goes up only for frames that differ, and the index is stored just
                // the first time, while the count is still 0.
                if (out[i] != expected[i] && differing++ == 0) firstDiffering = i;
            }
            EXPECT_EQ(differing, 0u) << "first at frame " << firstDiffering << ": " << out[firstDiffering]
                                     << " instead of " << expected[firstDiffering];
            TWManager::stop();
        }
    }
}

TEST_F(PhysicalModelNodes, FluteAndClarinetBuiltInTurnEachHaveTheirOwnModel) {
    const auto flute = TWFlute::make();
    const auto clarinet = TWClarinet::make();
    // Made after the clarinet, so it would show if building a clarinet changed the kernel that the
    // next flute gets.
    const auto flute2 = TWFlute::make();
    for (TWGeneratorAudioUnitBase* unit :
         {static_cast<TWGeneratorAudioUnitBase*>(flute->internalAU().get()),
          static_cast<TWGeneratorAudioUnitBase*>(flute2->internalAU().get())}) {
        ASSERT_NE(unit, nullptr);
        EXPECT_NE(dynamic_cast<TWFluteDSP*>(unit->kernel()), nullptr);
    }
    ASSERT_NE(clarinet->internalAU(), nullptr);
    EXPECT_NE(dynamic_cast<TWClarinetDSP*>(clarinet->internalAU()->kernel()), nullptr);
}

TEST_F(PhysicalModelNodes, BellsAndRhodesSettersOnlySetTheTreeParameter) {
    const ScopedUnitClass<TWTubularBells, TriggerUnit<TWTubularBellsAudioUnit>> seam;
    const auto bells = TWTubularBells::make(220, 0.4);
    auto& k = triggers(*bells);
    k.calls.clear();
    bells->setFrequency(330);
    // The setter makes one send through the tree's ramped path, with no second, direct one.
    EXPECT_EQ(k.calls, (std::vector<Call>{{0, 330.0F, false}}));
    bells->trigger(440, 0.6);
    EXPECT_EQ(k.events, (std::vector<std::string>{"start", "trigger 440.000000 0.600000"}));
}

TEST_F(PhysicalModelNodes, ShakerKindsTriggersAndMIDI) {
    // 22 is the highest valid kind. 23 is the first number past it and 255 the largest a byte can
    // hold; both give no kind.
    EXPECT_EQ(shakerType(22), TWShakerType::tunedBambooChimes);
    EXPECT_EQ(shakerType(23), std::nullopt);
    EXPECT_EQ(shakerType(255), std::nullopt);
    {
        const ScopedUnitClass<TWShaker, TriggerUnit<TWShakerAudioUnit>> seam;
        const auto shaker = TWShaker::make(TWShakerType::guiro, 0.5);
        auto& k = triggers(*shaker);
        k.calls.clear();
        shaker->setType(TWShakerType::guiro);
        EXPECT_TRUE(k.calls.empty()) << "an unchanged type sends nothing";
        // A negative amplitude is not stored, but the shaker still shakes, at the 0.5 it had. That
        // is the first "shake" event below.
        shaker->trigger(-1);
        EXPECT_EQ(shaker->amplitude(), 0.5);
        shaker->trigger(0.8);
        EXPECT_EQ(shaker->amplitude(), 0.8);
        // NaN refuses the whole call, so it adds neither a start nor a shake: three triggers leave
        // only two pairs of events.
        shaker->trigger(kModelNaN);
        EXPECT_EQ(k.events, (std::vector<std::string>{"start", "shake 19.000000 0.500000", "start",
                                                      "shake 19.000000 0.800000"}));
        // One send in all, from the 0.8 trigger; neither the negative nor the NaN amplitude
        // reached the parameter.
        EXPECT_EQ(k.calls, (std::vector<Call>{{1, 0.8F, false}}));
    }
    // MIDI scheduled into the unit: one shake per event, kind and amplitude from its bytes.
    const auto shaker = playing(TWShaker::make());
    auto* kernel = dynamic_cast<TWShakerDSP*>(shaker->internalAU()->kernel());
    ASSERT_NE(kernel, nullptr);
    // A note-on message: the note number 3 selects the kind, and the velocity 127 becomes an
    // amplitude of 127 / 127 = 1.
    const std::uint8_t bytes[3] = {0x90, 3, 127};
    shaker->internalAU()->scheduleMIDIEventBlock()(platform::kEventSampleTimeImmediate, 0, 3, bytes);
    const auto out = renderEngine(8192)[0];
    EXPECT_EQ(kernel->type(), 3);
    EXPECT_EQ(kernel->amplitude(), 1.0F);
    EXPECT_GT(modelPeak(out), 1e-3);
}

TEST_F(PhysicalModelNodes, HostileValuesAreRefusedOrStayOutOfTheAudio) {
    const auto string = playing(TWPluckedString::make());
    string->setFrequency(kModelNaN);
    EXPECT_EQ(string->frequency(), 110);
    // Zero, negative and very large pitches are each combined with infinite and ordinary
    // amplitudes. Only finite output is required, not any particular sound.
    for (const double f : {0.0, -220.0, 1e9, 1e30}) {
        for (const double a : {kModelInf, -kModelInf, 1.0}) {
            string->trigger(f, a);
            EXPECT_TRUE(finite(renderEngine(1024)));
        }
    }
    TWManager::stop();
    // Generic, because the four note instruments share the same trigger and setter names but have
    // separate types.
    const auto hostileNotes = [](const auto& node) {
        SCOPED_TRACE(tw::unqualifiedTypeName(typeid(*node)));
        playing(node);
        for (const double f : {0.0, -220.0, 1e9, 1e30}) {
            for (const double a : {kModelInf, -kModelInf, 1.0}) {
                node->trigger(f, a);
                EXPECT_TRUE(finite(renderEngine(1024)));
            }
        }
        node->setFrequency(kModelNaN);
        node->setAmplitude(kModelNaN);
        node->setRampDuration(kModelNaN);
        // The last pass of the loops triggered 1e30 with amplitude 1.0. The node still reports
        // these, so the NaN setters changed nothing.
        EXPECT_EQ(node->frequency(), 1e30);
        EXPECT_EQ(node->amplitude(), 1.0);
        TWManager::stop();
    };
    hostileNotes(TWFlute::make());
    hostileNotes(TWClarinet::make());
    hostileNotes(TWTubularBells::make());
    hostileNotes(TWRhodesPiano::make());
    const auto shaker = playing(TWShaker::make(TWShakerType::sleighBells, kModelNaN));
    // A NaN amplitude at construction leaves the default of 0.5.
    EXPECT_EQ(shaker->amplitude(), 0.5);
    for (const double a : {kModelInf, -kModelInf, 1e30}) {
        shaker->trigger(a);
        EXPECT_TRUE(finite(renderEngine(1024)));
    }
    TWManager::stop();
    // Mixes NaN, infinite and huge arguments in one call, so the strike below has to cope with all
    // of them together.
    const auto bar = playing(TWMetalBar::make(kModelNaN, 1e30, -1e30, kModelInf, kModelNaN, 1e30, -kModelInf));
    EXPECT_EQ(bar->leftBoundaryCondition(), 1) << "a NaN argument keeps the default";
    bar->trigger();
    EXPECT_TRUE(finite(renderEngine(4096)));
    TWManager::stop();
    const auto voice = playing(TWVocalTract::make(1e9, kModelInf, -kModelInf, 1e30, kModelNaN));
    // Started after playing, since allocation undoes an earlier start and the check would
    // otherwise only see silence.
    voice->start();
    voice->setFrequency(-5);
    EXPECT_TRUE(finite(renderEngine(4096)));
    TWManager::stop();
    const auto drip = playing(TWDrip::make(1e30, kModelInf, -1e30, 1e9, -1, kModelNaN, kModelInf));
    drip->trigger();
    EXPECT_TRUE(finite(renderEngine(4096)));
}
