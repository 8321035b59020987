// The generator node recipe on its eight members: description, registration and tree as each
// member's table gives them, the values sent at build and by the setters, the failure paths, and
// hostile values and tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "GeneratorNodeTestSupport.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Generators/Noise/TWNoiseGenerators.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWFMOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWMorphingOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPWMOscillator.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWPhaseDistortionOscillator.hpp"

namespace generator_node_recipe_test {

using namespace generatornodes;
using filternodes::TableRow;
using platform::ParameterUnit;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// What a member's tables say: subtype, source file and initializer text of its log lines,
/// the rows of its tree, and whether it plays from its construction.
struct MemberTable {
    // Four-character code as text; checkMember passes it through fourCC before comparing it with
    // the description's number.
    const char* subType;
    const char* file;
    // The failure check builds its whole expected log entry from this text, so it has to match the
    // logged signature character for character.
    const char* function;
    // A row's position is the parameter's address, so swapping two rows changes what is expected.
    // In kOscillator the third row, detuningOffset, stands for address 2.
    std::vector<TableRow> rows;
    // True for the noises, which report themselves started straight after make(); false for the
    // oscillators, which wait for start().
    bool playsFromConstruction;
};

// Each row gives identifier, display name, minimum, maximum, unit and default. The detuning limits
// are float literals because they are compared exactly with the tree's: 0.9f widened to double is
// not the double 0.9, which is what the node's own published range holds.
const MemberTable kOscillator{
    "oscl", "TWOscillator.cpp", "init(waveform:frequency:amplitude:detuningOffset:detuningMultiplier:)",
    {{"frequency", "Frequency (Hz)", 0, 20000, ParameterUnit::Hertz, 440},
     {"amplitude", "Amplitude", 0, 10, ParameterUnit::Generic, 1},
     {"detuningOffset", "Frequency offset (Hz)", -1000, 1000, ParameterUnit::Hertz, 0},
     {"detuningMultiplier", "Frequency detuning multiplier", 0.9f, 1.11f, ParameterUnit::Generic, 1}},
    false};

// Five rows take addresses 0 to 4, so checkMember expects the ramp duration at address 5, the row
// count.
const MemberTable kFMOscillator{
    "fosc", "TWFMOscillator.cpp",
    "init(waveform:baseFrequency:carrierMultiplier:modulatingMultiplier:modulationIndex:amplitude:)",
    {{"baseFrequency", "Base Frequency (Hz)", 0, 20000, ParameterUnit::Hertz, 440},
     {"carrierMultiplier", "Carrier Multiplier", 0, 1000, ParameterUnit::Generic, 1},
     {"modulatingMultiplier", "Modulating Multiplier", 0, 1000, ParameterUnit::Generic, 1},
     {"modulationIndex", "Modulation Index", 0, 1000, ParameterUnit::Generic, 1},
     {"amplitude", "Amplitude", 0, 10, ParameterUnit::Generic, 1}},
    false};

// The initializer text names a phase but no row does, since the phase is not a parameter. The
// index default has to be 0 for checkMember to hold as written: it expects defaults to reach the
// kernel unscaled, while an index is sent divided by 3, and 0 / 3 is still 0.
const MemberTable kMorphingOscillator{
    "morf", "TWMorphingOscillator.cpp",
    "init(waveformArray:frequency:amplitude:index:detuningOffset:detuningMultiplier:phase:)",
    {{"frequency", "Frequency (in Hz)", 0, 22050, ParameterUnit::Hertz, 440},
     {"amplitude", "Amplitude (typically a value between 0 and 1).", 0, 1, ParameterUnit::Hertz, 0.5},
     {"index", "Index of the wavetable to use (fractional are okay).", 0, 3, ParameterUnit::Hertz, 0},
     {"detuningOffset", "Frequency offset (Hz)", -1000, 1000, ParameterUnit::Hertz, 0},
     {"detuningMultiplier", "Frequency detuning multiplier", 0.9f, 1.11f, ParameterUnit::Generic, 1}},
    false};

// The pulse width sits at address 2 and pushes the detuning pair to addresses 3 and 4, against 2
// and 3 in kOscillator.
const MemberTable kPWMOscillator{
    "pwmo", "TWPWMOscillator.cpp", "init(frequency:amplitude:pulseWidth:detuningOffset:detuningMultiplier:)",
    {{"frequency", "Frequency (Hz)", 0, 20000, ParameterUnit::Hertz, 440},
     {"amplitude", "Amplitude", 0, 10, ParameterUnit::Hertz, 1},
     {"pulseWidth", "Pulse Width", 0, 1, ParameterUnit::Generic, 0.5},
     {"detuningOffset", "Frequency offset (Hz)", -1000, 1000, ParameterUnit::Hertz, 0},
     {"detuningMultiplier", "Frequency detuning multiplier", 0.9f, 1.11f, ParameterUnit::Generic, 1}},
    false};

const MemberTable kPhaseDistortionOscillator{
    "phdo", "TWPhaseDistortionOscillator.cpp",
    "init(waveform:frequency:amplitude:phaseDistortion:detuningOffset:detuningMultiplier:)",
    {{"frequency", "Frequency (Hz)", 0, 20000, ParameterUnit::Hertz, 440},
     {"amplitude", "Amplitude", 0, 10, ParameterUnit::Generic, 1},
     {"phaseDistortion", "Amount of distortion, within the range [-1, 1]. 0 is no distortion.", -1, 1,
      ParameterUnit::Generic, 0},
     {"detuningOffset", "Frequency offset (Hz)", -1000, 1000, ParameterUnit::Hertz, 0},
     {"detuningMultiplier", "Frequency detuning multiplier", 0.9f, 1.11f, ParameterUnit::Generic, 1}},
    false};

// The noises differ in subtype and file alone, so one row serves them. With a single parameter,
// address 0 is both first and last in checkMember, and the ramp duration lands at address 1.
MemberTable noiseTable(const char* subType, const char* file) {
    return {subType, file, "init(amplitude:)", {{"amplitude", "Amplitude", 0, 1, ParameterUnit::Generic, 1}}, true};
}

// Named functions rather than lambdas because two tests use them: the table check and the one with
// infinities. They pass amplitude 1, the value in the table's row.
std::shared_ptr<TWWhiteNoise> makeWhite() { return TWWhiteNoise::make(1); }
std::shared_ptr<TWPinkNoise> makePink() { return TWPinkNoise::make(1); }
std::shared_ptr<TWBrownianNoise> makeBrownian() { return TWBrownianNoise::make(1); }

// Shared fixture of the recipe tests. A test first puts a substitute unit class in place with
// ScopedUnitClass, then builds a node, and then reads what the node's kernel received through
// recorder(). The order matters, because a node takes its unit while it is being built. Log lines
// are read from the capture member, which tests clear before the step they want to look at.
class GeneratorNodeRecipe : public kxtest::ManagerTest {
protected:
    void TearDown() override {
        // The ramp duration is a global setting that one test changes to 0.05. Without this reset
        // the value would leak into later tests, and the NaN test, which expects a new node to
        // have 0.0002, would depend on the order in which tests run.
        TWSettings::setRampDuration(0.0002);
        kxtest::ManagerTest::TearDown();
    }

    /// A member built by `make` (its defaults) against its table: description, registration at
    /// every build, tree, node values, the calls its kernel received, the ramp-duration address,
    /// two nodes apart, and the log line when another unit class answers the description.
    template <typename Node>
    void checkMember(const MemberTable& e, const std::function<std::shared_ptr<Node>()>& make) {
        // The bare class name serves twice: as the trace label and, after "Local ", as the name
        // the build is expected to register.
        const std::string name = tw::unqualifiedTypeName(typeid(Node));
        SCOPED_TRACE(name);
        const auto& d = Node::ComponentDescription;
        EXPECT_EQ(d.componentType, platform::fourCC("augn"));
        EXPECT_EQ(d.componentSubType, platform::fourCC(e.subType));
        EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
        EXPECT_EQ(d.componentFlags, 2u);
        EXPECT_EQ(d.componentFlagsMask, 0u);
        const std::size_t n = e.rows.size();
        auto& registry = platform::ComponentRegistry::shared();
        {
            const ScopedUnitClass<Node, RecordingUnit<typename Node::TWAudioUnitType>> seam;
            // A foreign entry goes in under the same description first. If a build skipped
            // registration when the description was already known, the last entry would stay
            // "Other" and the name check below would fail.
            registry.registerSubclass<TWDCBlockAudioUnit>(d, "Other", 1);
            const auto node = make();
            const auto found = registry.components(d);
            // Fatal on purpose, as back() on an empty list is undefined.
            ASSERT_FALSE(found.empty());
            EXPECT_EQ(found.back().name, "Local " + name) << "every build registers again";
            EXPECT_EQ(found.back().version, 0xFFFFFFFFu);
            // Also fatal, since the lines below dereference this unit.
            ASSERT_NE(node->internalAU(), nullptr);
            EXPECT_TRUE(isAttached(node->avAudioUnit())) << "the instantiation attaches the unit";
            EXPECT_TRUE(node->internalAU()->canProcessInPlace());
            EXPECT_EQ(node->internalAU()->inputBusses(), nullptr) << "a source has no input bus";
            EXPECT_EQ(node->isStarted(), e.playsFromConstruction);
            EXPECT_EQ(node->rampDuration(), TWSettings::rampDuration());

            const auto& children = node->internalAU()->parameterTree()->children();
            // The loop indexes the children by row, so a count that differs has to end the check
            // here.
            ASSERT_EQ(children.size(), n);
            auto& kernel = recorder(*node);
            // The calls the kernel should have seen, as address, value and whether it was set
            // immediately. The loop adds the first half while it checks the tree, and a second
            // pass adds the node's own.
            std::vector<Call> atBuild;
            for (std::size_t i = 0; i < n; ++i) {
                const TableRow& row = e.rows[i];
                SCOPED_TRACE(row.identifier);
                // Children are held by a more general type than Parameter, so the cast comes back
                // null if one of them is something else, and the assertion stops before it is
                // used.
                const auto p = std::dynamic_pointer_cast<platform::Parameter>(children[i]);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->identifier(), row.identifier);
                EXPECT_EQ(p->displayName(), row.displayName);
                EXPECT_EQ(p->address(), i);
                EXPECT_EQ(p->minValue(), row.minimum);
                EXPECT_EQ(p->maxValue(), row.maximum);
                EXPECT_EQ(p->unit(), row.unit);
                EXPECT_EQ(p->flags(), 0xC2000000u);
                // The tree holds a float and the node a double. That is why this line narrows the
                // default while the node's value, two lines down, is compared unnarrowed.
                EXPECT_EQ(p->value(), static_cast<float>(row.value));
                EXPECT_EQ(node->parameter(i), p);
                EXPECT_EQ(node->value(i), row.value);
                atBuild.push_back({i, static_cast<float>(row.value), false});
            }
            // The unit's tree starts at the table's values; then the node's, at once, in address
            // order. The ramp duration is not sent.
            for (std::size_t i = 0; i < n; ++i) atBuild.push_back({i, static_cast<float>(e.rows[i].value), true});
            // Whole-list equality fixes count, order and kind together. For the plain oscillator
            // that is eight calls: addresses 0 to 3 not immediate, then 0 to 3 again immediate. An
            // extra call for the ramp duration would break it.
            EXPECT_EQ(kernel.calls, atBuild);

            kernel.calls.clear();
            node->setRampDuration(0.01);
            // The same duration is set twice and both calls are expected. Unlike a parameter
            // value, an unchanged ramp duration is sent again, to the address after the last
            // parameter.
            node->setRampDuration(0.01);
            EXPECT_EQ(kernel.calls, (std::vector<Call>{{n, 0.01f, false}, {n, 0.01f, false}}));
            EXPECT_EQ(node->internalAU()->rampDuration(), 0.01);

            // A second node of the class works apart from the first.
            const auto other = make();
            ASSERT_NE(other->internalAU(), nullptr);
            EXPECT_NE(other->internalAU(), node->internalAU());
            EXPECT_NE(other->internalAU()->kernel(), node->internalAU()->kernel());
            // Cleared after the second node is built, so anything recorded from here on would mean
            // that the second node's change reached the first node's kernel.
            kernel.calls.clear();
            // The last parameter defaults to 1 in each of the tables, so 0.25 is a real change. It
            // also lies outside the detuning multiplier's range, and the node keeps it as given.
            other->setValue(n - 1, 0.25);
            EXPECT_EQ(other->value(n - 1), 0.25);
            EXPECT_TRUE(kernel.calls.empty());
            EXPECT_EQ(node->value(n - 1), e.rows[n - 1].value);
            // Start one node and stop the other, so that shared play state would show up in one of
            // the two checks whatever state the nodes were built in.
            other->start();
            node->stop();
            EXPECT_TRUE(other->isStarted());
            EXPECT_FALSE(node->isStarted());
        }
        {
            // The unit that answers is now of a class the node does not expect. Building still
            // returns a node, but internalAU() is null and the parameter tree cannot be found.
            const ScopedUnitClass<Node, TWDCBlockAudioUnit> otherClass;
            // Drops the log lines of the first half, because the comparison below is with the
            // complete list of messages and allows exactly one.
            capture.clear();
            const auto node = make();
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->internalAU(), nullptr);
            EXPECT_EQ(capture.messages(),
                      std::vector<std::string>{filternodes::logEntry(
                          e.file, e.function, Node::Traits::logSite.treeFailedLine, "Parameter Tree Failed")});
            // Setters only store; the switch does nothing.
            auto* unit = dynamic_cast<TWAudioUnitBase*>(node->avAudioUnit()->auAudioUnit().get());
            ASSERT_NE(unit, nullptr);
            node->setValue(0, 0.125);
            node->setRampDuration(0.5);
            EXPECT_EQ(node->value(0), 0.125);
            EXPECT_EQ(node->rampDuration(), 0.5);
            EXPECT_EQ(node->parameter(0), nullptr);
            node->start();
            // Holds for the noises too: without a unit of their own they cannot report themselves
            // as started, even though their table says they play from construction.
            EXPECT_FALSE(node->isStarted());
            node->stop();
            // Checked after both start() and stop(). A node that passed stop() on to the unit it
            // could not use would have silenced it.
            EXPECT_TRUE(unit->isPlaying()) << "the unit that came is left alone";
        }
    }
};

} // namespace generator_node_recipe_test

using namespace generator_node_recipe_test;

// The node type is written out for each call because it cannot be deduced from a lambda or
// function pointer passed where a std::function is expected.
TEST_F(GeneratorNodeRecipe, EveryMemberIsBuiltAsItsTableSays) {
    checkMember<TWOscillator>(kOscillator, [] { return TWOscillator::make(); });
    checkMember<TWFMOscillator>(kFMOscillator, [] { return TWFMOscillator::make(); });
    checkMember<TWMorphingOscillator>(kMorphingOscillator, [] { return TWMorphingOscillator::make(); });
    checkMember<TWPWMOscillator>(kPWMOscillator, [] { return TWPWMOscillator::make(); });
    checkMember<TWPhaseDistortionOscillator>(kPhaseDistortionOscillator,
                                             [] { return TWPhaseDistortionOscillator::make(); });
    checkMember<TWWhiteNoise>(noiseTable("wnoz", "TWWhiteNoise.cpp"), makeWhite);
    checkMember<TWPinkNoise>(noiseTable("pink", "TWPinkNoise.cpp"), makePink);
    checkMember<TWBrownianNoise>(noiseTable("bron", "TWBrownianNoise.cpp"), makeBrownian);
}

TEST_F(GeneratorNodeRecipe, PublishedRangesAndDefaultsFollowTheTables) {
    EXPECT_EQ(TWOscillator::frequencyRange.upperBound, 20000.0);
    EXPECT_EQ(TWOscillator::amplitudeRange.upperBound, 10.0);
    // Here the limits are doubles, compared with the double literals 0.9 and 1.11, unlike the
    // float literals in the tables above.
    EXPECT_EQ(TWOscillator::detuningMultiplierRange.lowerBound, 0.9);
    EXPECT_EQ(TWOscillator::detuningMultiplierRange.upperBound, 1.11);
    EXPECT_EQ(TWFMOscillator::modulationIndexRange.upperBound, 1000.0);
    EXPECT_EQ(TWFMOscillator::defaultCarrierMultiplier, 1.0);
    EXPECT_EQ(TWMorphingOscillator::frequencyRange.upperBound, 22050.0);
    EXPECT_EQ(TWMorphingOscillator::indexRange.upperBound, 3.0);
    EXPECT_EQ(TWMorphingOscillator::defaultAmplitude, 0.5);
    EXPECT_EQ(TWMorphingOscillator::defaultPhase, 0.0);
    EXPECT_EQ(TWPWMOscillator::pulseWidthRange.upperBound, 1.0);
    EXPECT_EQ(TWPWMOscillator::defaultPulseWidth, 0.5);
    EXPECT_EQ(TWPhaseDistortionOscillator::phaseDistortionRange.lowerBound, -1.0);
    EXPECT_EQ(TWBrownianNoise::amplitudeRange.upperBound, 1.0);
    EXPECT_EQ(TWPinkNoise::defaultAmplitude, 1.0);

    // The arguments are kept as given, outside the ranges too.
    const auto pwm = TWPWMOscillator::make(30000, 12, 1.5, -2000, 2);
    EXPECT_EQ(pwm->frequency(), 30000.0);
    EXPECT_EQ(pwm->amplitude(), 12.0);
    EXPECT_EQ(pwm->pulseWidth(), 1.5);
    EXPECT_EQ(pwm->detuningOffset(), -2000.0);
    EXPECT_EQ(pwm->detuningMultiplier(), 2.0);
    // A node copies the global setting when it is built, so the change has to come before make().
    // TearDown puts the old value back.
    TWSettings::setRampDuration(0.05);
    EXPECT_EQ(TWWhiteNoise::make(1)->rampDuration(), 0.05);
}

TEST_F(GeneratorNodeRecipe, SettersSendOnlyChangesThroughTheTreeRamped) {
    const ScopedUnitClass<TWOscillator, RecordingUnit<TWOscillatorAudioUnit>> seam;
    // Each value differs from its default, so a default sent in place of an argument would be
    // noticed.
    const auto node = TWOscillator::make(std::make_shared<TWTable>(TWTableType::sine), 220, 0.5, 3, 1.01);
    auto& kernel = recorder(*node);
    const std::vector<Call> sentAtOnce{{0, 220.0f, true}, {1, 0.5f, true}, {2, 3.0f, true}, {3, 1.01f, true}};
    // Only the last four calls are compared. The ones before them come from the tree's starting
    // values, which are not this test's subject.
    EXPECT_EQ(std::vector<Call>(kernel.calls.end() - 4, kernel.calls.end()), sentAtOnce);
    kernel.calls.clear();

    // Both setters repeat what make() was given, 220 and 1.01, so the comparison with the stored
    // value has to stop them.
    node->setFrequency(220);
    node->setDetuningMultiplier(1.01);
    EXPECT_TRUE(kernel.calls.empty()) << "an equal value sends nothing";

    node->setAmplitude(0.75);
    node->setDetuningOffset(-4);
    // The third field is false: these changes went through the tree and may be ramped, in the
    // order in which the setters ran.
    EXPECT_EQ(kernel.calls, (std::vector<Call>{{1, 0.75f, false}, {2, -4.0f, false}}));

    // A unit that reports itself not set up takes a change at once, by address.
    kernel.calls.clear();
    // The recorder is told to claim that it is not set up. The same setter must then bypass the
    // tree, which shows as an immediate call to address 1.
    kernel.reportsSetUp = false;
    node->setAmplitude(0.5);
    EXPECT_EQ(kernel.calls, (std::vector<Call>{{1, 0.5f, true}}));
}

// Indices run from 0 to 3 for four tables, but the kernel takes a position from 0 to 1, so the
// index is divided by 3 on the way out. The node keeps the index itself: 1.5 is sent as 0.5, and 2
// is sent as two thirds but read back as 2.
TEST_F(GeneratorNodeRecipe, TheMorphingIndexIsSentAsAPositionAndReadBackAsSet) {
    const ScopedUnitClass<TWMorphingOscillator, RecordingUnit<TWMorphingOscillatorAudioUnit>> seam;
    const auto node = TWMorphingOscillator::make(
        {std::make_shared<TWTable>(TWTableType::triangle), std::make_shared<TWTable>(TWTableType::square),
         std::make_shared<TWTable>(TWTableType::sine), std::make_shared<TWTable>(TWTableType::sawtooth)},
        330, 0.25, 1.5, 2, 1.05, 0.75);
    auto& kernel = recorder(*node);
    const std::vector<Call> sentAtOnce{
        {0, 330.0f, true}, {1, 0.25f, true}, {2, 1.5f / 3.0f, true}, {3, 2.0f, true}, {4, 1.05f, true}};
    EXPECT_EQ(std::vector<Call>(kernel.calls.end() - 5, kernel.calls.end()), sentAtOnce)
        << "the phase is never sent";
    EXPECT_EQ(node->phase(), 0.75);
    kernel.calls.clear();

    node->setIndex(2);
    EXPECT_EQ(node->index(), 2.0);
    EXPECT_EQ(kernel.calls, (std::vector<Call>{{2, 2.0f / 3.0f, false}}));
    kernel.calls.clear();
    // The comparison for change is made on the stored index, not on the scaled position, so
    // repeating 2 sends nothing.
    node->setIndex(2);
    EXPECT_TRUE(kernel.calls.empty());

    // The four tables, each handed over whole under its own number.
    for (std::uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(kernel.handedOver(n), node->waveformArray()[n]->content()) << "table " << n;
    }
}

TEST_F(GeneratorNodeRecipe, AMorphingOscillatorTakesExactlyFourTables) {
    const auto table = std::make_shared<TWTable>(TWTableType::sine);
    // The counts lie on both sides of four and include the empty list, which is refused like the
    // others rather than replaced by default tables.
    for (std::size_t count : {0u, 1u, 3u, 5u}) {
        SCOPED_TRACE(count);
        // The log is cleared for each count, so the expected single line belongs to this attempt
        // alone.
        capture.clear();
        const auto node = TWMorphingOscillator::make(TWMorphingOscillator::Tables(count, table));
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(logCount("Morphing oscillator refused: it takes 4 wave tables, not " + std::to_string(count)), 1u);
    }
    // The same table four times over is accepted: the number of entries is what is checked, not
    // whether they differ.
    EXPECT_NE(TWMorphingOscillator::make(TWMorphingOscillator::Tables(4, table)), nullptr);
}

TEST_F(GeneratorNodeRecipe, OneTableIsHandedOverWholeAndAnEmptyOneAsSizeZero) {
    const ScopedUnitClass<TWOscillator, RecordingUnit<TWOscillatorAudioUnit>> seam;
    const auto node = TWOscillator::make();
    const std::vector<float> sine = recorder(*node).handedOver(0);
    // The size is settled before the loop indexes by it, and the formula below divides by the same
    // 4096.
    ASSERT_EQ(sine.size(), 4096u);
    for (std::size_t i = 0; i < sine.size(); ++i) {
        // Fatal, so that a wrong table reports its first bad point and not up to 4096 of them. The
        // tolerance covers single-precision storage.
        ASSERT_NEAR(sine[i], std::sin(2 * std::numbers::pi * double(i) / 4096), 1e-6) << i;
    }
    EXPECT_EQ(node->waveform()->count(), 4096);

    const auto empty = TWOscillator::make(std::make_shared<TWTable>(std::vector<float>{}, 0.0f));
    const auto& calls = recorder(*empty).tableCalls;
    // One call in all: a setup with size 0 and no points after it. An empty table is therefore
    // announced to the kernel, whereas a refused table causes no call at all.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].setup);
    EXPECT_EQ(calls[0].indexOrSize, 0u);

    // The pulse-width oscillator takes no table.
    const ScopedUnitClass<TWPWMOscillator, RecordingUnit<TWPWMOscillatorAudioUnit>> pwmSeam;
    // The node is a temporary that lives until the end of this full expression. Keeping a
    // reference to its recorder beyond this line would leave it dangling.
    EXPECT_TRUE(recorder(*TWPWMOscillator::make()).tableCalls.empty());
}

// Each bad table is checked before anything is handed over, so the kernel receives neither a size
// nor part of the points. The node still holds the table object it was given.
TEST_F(GeneratorNodeRecipe, TablesWithNonFiniteValuesOrTooManyPointsAreRefusedWhole) {
    const ScopedUnitClass<TWPhaseDistortionOscillator, RecordingUnit<TWPhaseDistortionOscillatorAudioUnit>> seam;
    std::vector<float> withNaN(512, 0.5f);
    // Placed in the middle of the table, so looking at the first or last value alone would miss
    // it; the infinity below sits at the very first point.
    withNaN[300] = std::nanf("");
    std::vector<float> withInfinity(512, 0.5f);
    withInfinity[0] = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<std::vector<float>, std::string>> cases{
        {withNaN, "a value is not finite"},
        {withInfinity, "a value is not finite"},
        {std::vector<float>((std::size_t{1} << 24) + 1, 0.25f), "more than 16777216 points"},
    };
    for (const auto& [values, reason] : cases) {
        SCOPED_TRACE(reason);
        capture.clear();
        const auto node = TWPhaseDistortionOscillator::make(std::make_shared<TWTable>(values, 0.0f));
        // Not even the setup call may arrive, otherwise the kernel would be left with a sized
        // table and no contents.
        EXPECT_TRUE(recorder(*node).tableCalls.empty());
        EXPECT_EQ(logCount("Wave table refused: " + reason), 1u);
        EXPECT_NE(node->waveform(), nullptr) << "the node keeps what it was given";
    }
    // 2^24 points pass.
    capture.clear();
    const auto largest = TWPhaseDistortionOscillator::make(
        std::make_shared<TWTable>(std::vector<float>(std::size_t{1} << 24, 0.25f), 0.0f));
    // One call per point, counted up to exactly the limit. Together with the refusal at one point
    // more, this pins the boundary.
    EXPECT_EQ(recorder(*largest).pointCalls, std::size_t{1} << 24);
    EXPECT_EQ(logCount("Wave table refused"), 0u);

    // A refused table in a morphing oscillator's four is skipped; the others go.
    const ScopedUnitClass<TWMorphingOscillator, RecordingUnit<TWMorphingOscillatorAudioUnit>> morphSeam;
    // A length of 64 tells this table apart from the 512-point bad one by size alone.
    const auto sine = std::make_shared<TWTable>(TWTableType::sine, 0.0f, 64);
    const auto morph =
        TWMorphingOscillator::make({sine, std::make_shared<TWTable>(withNaN, 0.0f), nullptr, sine});
    ASSERT_NE(morph, nullptr);
    auto& kernel = recorder(*morph);
    EXPECT_EQ(kernel.handedOver(0).size(), 64u);
    EXPECT_TRUE(kernel.handedOver(1).empty());
    EXPECT_TRUE(kernel.handedOver(2).empty());
    EXPECT_EQ(kernel.handedOver(3).size(), 64u);
}

TEST_F(GeneratorNodeRecipe, WithoutATreeTheNodeLogsAndSendsOnlyWhileTheUnitIsNotSetUp) {
    // Here the unit is of the right class but has no parameter tree. That differs from the
    // wrong-class case in checkMember: the log line is the same, yet internalAU() exists and can
    // still take tables and direct sets.
    const ScopedUnitClass<TWOscillator, TreelessUnit<TWOscillatorAudioUnit>> seam;
    const auto node = TWOscillator::make(std::make_shared<TWTable>(TWTableType::sine), 220);
    EXPECT_EQ(capture.messages().back(),
              filternodes::logEntry("TWOscillator.cpp",
                                    "init(waveform:frequency:amplitude:detuningOffset:detuningMultiplier:)",
                                    TWOscillatorTraits::logSite.treeFailedLine, "Parameter Tree Failed"));
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->frequencyParameter(), nullptr);
    auto& kernel = recorder(*node);
    // The build-time values of the node would be immediate calls, so the absence of any immediate
    // call shows that they were held back.
    for (const Call& c : kernel.calls) EXPECT_FALSE(c.immediate) << "the initial values are not sent";
    EXPECT_EQ(kernel.handedOver(0).size(), 4096u) << "the table came before the tree was looked up";

    kernel.calls.clear();
    // With no tree there is no ramped route, and the direct route is taken only by a unit that is
    // not set up, so this change has nowhere to go.
    node->setFrequency(330);
    EXPECT_TRUE(kernel.calls.empty()) << "dropped while the unit is set up";
    kernel.reportsSetUp = false;
    // 440 differs from both earlier frequencies, 220 and 330, so this counts as a change whichever
    // of them the node compares with.
    node->setFrequency(440);
    EXPECT_EQ(kernel.calls, (std::vector<Call>{{0, 440.0f, true}}));
    EXPECT_EQ(node->frequency(), 440.0);
}

// NaN compares unequal to everything, itself included, so a check for changed values would let it
// through each time. It needs a refusal of its own: a setter keeps the old value and an
// initializer argument falls back to its default.
TEST_F(GeneratorNodeRecipe, NaNIsRefusedByEverySetterAndInitializerArgument) {
    const double nan = std::nan("");
    const ScopedUnitClass<TWFMOscillator, RecordingUnit<TWFMOscillatorAudioUnit>> seam;
    // NaN alternates with valid values, so that each fallback is seen next to arguments that must
    // be kept.
    const auto fm = TWFMOscillator::make(std::make_shared<TWTable>(TWTableType::sine), nan, 2, nan, 3, nan);
    EXPECT_EQ(fm->baseFrequency(), 440.0);
    EXPECT_EQ(fm->carrierMultiplier(), 2.0);
    EXPECT_EQ(fm->modulatingMultiplier(), 1.0);
    EXPECT_EQ(fm->modulationIndex(), 3.0);
    EXPECT_EQ(fm->amplitude(), 1.0);
    auto& kernel = recorder(*fm);
    // Asked with isnan, because a NaN in a call would never compare equal to an expected call.
    for (const Call& c : kernel.calls) EXPECT_FALSE(std::isnan(c.value));
    kernel.calls.clear();
    // Goes through all five addresses. The list must stay empty, and the ramp duration below is
    // refused in the same way.
    for (std::size_t address = 0; address < 5; ++address) fm->setValue(address, nan);
    fm->setRampDuration(nan);
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_EQ(fm->rampDuration(), 0.0002);

    EXPECT_EQ(TWBrownianNoise::make(nan)->amplitude(), 1.0);
    const auto morph = TWMorphingOscillator::make(TWMorphingOscillator::Tables(4, std::make_shared<TWTable>(TWTableType::sine)),
                                                  440, 0.5, nan, 0, 1, nan);
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(morph->index(), 0.0);
    EXPECT_EQ(morph->phase(), 0.0);
}

TEST_F(GeneratorNodeRecipe, InfinitiesAndHugeValuesAreStoredLimitedAndNeverReachTheAudio) {
    // Every parameter of every member, in turn, at each hostile value, while the node plays.
    struct Member {
        const char* name;
        std::function<std::shared_ptr<TWNode>()> make;
        std::size_t count;
        std::function<void(TWNode&, std::size_t, double)> set;
        std::function<double(TWNode&, std::size_t)> get;
        std::function<void(TWNode&)> start;
    };
    // The node type cannot be deduced from the lambdas passed in, so it is given explicitly as
    // member.operator()<Type>(...). The factory is captured by value, because the parameter is
    // gone once this call returns.
    auto member = []<typename Node>(const char* name, std::function<std::shared_ptr<Node>()> make) {
        return Member{name, [make] { return std::static_pointer_cast<TWNode>(make()); }, Node::parameterCount,
                      [](TWNode& n, std::size_t a, double v) { static_cast<Node&>(n).setValue(a, v); },
                      [](TWNode& n, std::size_t a) { return static_cast<Node&>(n).value(a); },
                      [](TWNode& n) { static_cast<Node&>(n).start(); }};
    };
    const std::vector<Member> members{
        member.operator()<TWOscillator>("oscillator", [] { return TWOscillator::make(); }),
        member.operator()<TWFMOscillator>("FM", [] { return TWFMOscillator::make(); }),
        member.operator()<TWMorphingOscillator>("morphing", [] { return TWMorphingOscillator::make(); }),
        member.operator()<TWPWMOscillator>("pulse width", [] { return TWPWMOscillator::make(); }),
        member.operator()<TWPhaseDistortionOscillator>("phase distortion",
                                                       [] { return TWPhaseDistortionOscillator::make(); }),
        member.operator()<TWWhiteNoise>("white", makeWhite),
        member.operator()<TWPinkNoise>("pink", makePink),
        member.operator()<TWBrownianNoise>("Brownian", makeBrownian),
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        TWManager::setEngine(offlineEngine());
        const auto node = m.make();
        // Play comes before start: attaching the node to the engine initialises its kernel again
        // and would undo an earlier start of an oscillator.
        play(node);
        m.start(*node);
        // Values are not put back between addresses, so later parameters are driven while the
        // earlier ones still hold -1e30.
        for (std::size_t address = 0; address < m.count; ++address) {
            // Going from plus to minus infinity is the hard step: a ramp that subtracted one from
            // the other would get NaN. 1e30 is finite and fits a float, but can overflow once
            // multiplied.
            for (const double value : {kInfinity, -kInfinity, 1e30, -1e30}) {
                SCOPED_TRACE(testing::Message() << "address " << address << " = " << value);
                m.set(*node, address, value);
                // The node returns the value untouched, infinity included, while the rendered
                // samples must stay finite, so the limiting happens beyond the node.
                EXPECT_EQ(m.get(*node, address), value);
                ASSERT_TRUE(finite(filternodes::renderEngine(1024)));
            }
        }
        // Stops this member's engine before the next pass installs a new one.
        TWManager::stop();
    }
}
