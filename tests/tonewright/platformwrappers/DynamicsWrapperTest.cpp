// The four platform dynamics wrappers: descriptions, the initializers' sends (which arguments
// are used, in which order, unclamped), the setters' ranges, and the read-outs asked of the unit
// at every call. The platform unit is a logging stand-in.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlatformWrapperTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"

namespace dynamics_wrapper_test {

using platformwrappers::ParameterCall;
using platformwrappers::ScopedLoggingUnit;
using DynamicsCalls = std::vector<ParameterCall>;

// Passing this to a setter must change neither the stored value nor the log. NaN differs even from
// itself, so the test compares against the value read beforehand.
constexpr double kDynamicsNaN = std::numeric_limits<double>::quiet_NaN();

// Parameter numbers given to the logging unit for the compressor, the expander and the dynamics
// processor. The setters write 0 to 6, while 1000, 2000 and 3000 are only read.
const std::vector<std::uint32_t> kDcmpParameters{0, 1, 2, 3, 4, 5, 6, 1000, 2000, 3000};
// The limiter numbers its parameters from 0 again, so 0 is its attack duration but the threshold
// in the list above.
const std::vector<std::uint32_t> kLmtrParameters{0, 1, 2};

class DynamicsWrapper : public platformwrappers::RegistryKeepingTest {};

// One row per setter with the wrapper's type erased, so that a single loop can drive setters of
// four different classes through the common base.
struct DynamicsSetter {
    std::string name;
    platform::ComponentDescription description;
    std::vector<std::uint32_t> parameters;
    // The one parameter number that this setter is expected to write, a member of the list above.
    std::uint32_t parameter;
    // Builds a node with default arguments. The tests call it while a logging unit for the row's
    // description is alive, because the initializer already sends.
    std::function<std::shared_ptr<TWPlatformEffectWrapper>()> make;
    // Casts the base reference down without a check, so the node must come from the make of the
    // same row or of another row for the same wrapper class.
    std::function<void(TWPlatformEffectWrapper&, double)> set;
    std::function<double(const TWPlatformEffectWrapper&)> get;
};

// Node supplies the description and the default make(), and the two member pointers are captured
// by the lambdas. Both must belong to Node itself, since the casts inside go to exactly that type.
template <typename Node>
DynamicsSetter dynamicsSetter(std::string name, std::uint32_t parameter, void (Node::*set)(double), double (Node::*get)() const) {
    // The subtype picks the parameter list: 'lmtr' gets the three limiter numbers and anything
    // else gets the longer list. A wrapper for a further kind of unit would need its own branch
    // here.
    return {std::move(name),
            Node::ComponentDescription,
            Node::ComponentDescription.componentSubType == platform::fourCC("lmtr") ? kLmtrParameters
                                                                                   : kDcmpParameters,
            parameter,
            [] { return std::static_pointer_cast<TWPlatformEffectWrapper>(Node::make()); },
            [set](TWPlatformEffectWrapper& node, double value) { (static_cast<Node&>(node).*set)(value); },
            [get](const TWPlatformEffectWrapper& node) { return (static_cast<const Node&>(node).*get)(); }};
}

// Builds the table anew at each call. Names must stay unique, because findDynamicsSetter returns
// the first match and the clamp cases refer to rows by name.
std::vector<DynamicsSetter> allDynamicsSetters() {
    using C = TWCompressor;
    using E = TWExpander;
    using D = TWDynamicsProcessor;
    using L = TWPeakLimiter;
    // The numbers are written out as expectations rather than taken from the wrappers. A wrapper
    // is listed only with the parameters it exposes: the compressor skips 2 and 3, the expander
    // skips 0 and 1.
    return {
        dynamicsSetter<C>("compressor threshold", 0, &C::setThreshold, &C::threshold),
        dynamicsSetter<C>("compressor headRoom", 1, &C::setHeadRoom, &C::headRoom),
        dynamicsSetter<C>("compressor attackDuration", 4, &C::setAttackDuration, &C::attackDuration),
        dynamicsSetter<C>("compressor releaseDuration", 5, &C::setReleaseDuration, &C::releaseDuration),
        dynamicsSetter<C>("compressor masterGain", 6, &C::setMasterGain, &C::masterGain),
        dynamicsSetter<E>("expander expansionRatio", 2, &E::setExpansionRatio, &E::expansionRatio),
        dynamicsSetter<E>("expander expansionThreshold", 3, &E::setExpansionThreshold, &E::expansionThreshold),
        dynamicsSetter<E>("expander attackDuration", 4, &E::setAttackDuration, &E::attackDuration),
        dynamicsSetter<E>("expander releaseDuration", 5, &E::setReleaseDuration, &E::releaseDuration),
        dynamicsSetter<E>("expander masterGain", 6, &E::setMasterGain, &E::masterGain),
        dynamicsSetter<D>("processor threshold", 0, &D::setThreshold, &D::threshold),
        dynamicsSetter<D>("processor headRoom", 1, &D::setHeadRoom, &D::headRoom),
        dynamicsSetter<D>("processor expansionRatio", 2, &D::setExpansionRatio, &D::expansionRatio),
        dynamicsSetter<D>("processor expansionThreshold", 3, &D::setExpansionThreshold, &D::expansionThreshold),
        dynamicsSetter<D>("processor attackDuration", 4, &D::setAttackDuration, &D::attackDuration),
        dynamicsSetter<D>("processor releaseDuration", 5, &D::setReleaseDuration, &D::releaseDuration),
        dynamicsSetter<D>("processor masterGain", 6, &D::setMasterGain, &D::masterGain),
        dynamicsSetter<L>("limiter attackDuration", 0, &L::setAttackDuration, &L::attackDuration),
        dynamicsSetter<L>("limiter decayDuration", 1, &L::setDecayDuration, &L::decayDuration),
        dynamicsSetter<L>("limiter preGain", 2, &L::setPreGain, &L::preGain),
    };
}

// Returns a copy, since the table it searches is a temporary that ends with the loop.
DynamicsSetter findDynamicsSetter(const std::string& name) {
    for (auto& s : allDynamicsSetters()) {
        if (s.name == name) return s;
    }
    // A misspelt name in a case table ends the test with an exception instead of handing back a
    // row with empty functions.
    throw std::logic_error("no setter " + name);
}

} // namespace dynamics_wrapper_test

using namespace dynamics_wrapper_test;

// Three wrappers share one subtype and differ only in which parameters they use, which is why
// other tests can give them the same parameter list.
TEST_F(DynamicsWrapper, DescriptionsNameTheDynamicsProcessorAndThePeakLimiter) {
    struct Case {
        platform::ComponentDescription description;
        std::uint32_t subType;
    };
    // The codes are spelled as plain numbers so that the check does not lean on platform::fourCC,
    // which dynamicsSetter uses.
    const Case cases[] = {{TWCompressor::ComponentDescription, 0x64636D70},
                          {TWExpander::ComponentDescription, 0x64636D70},
                          {TWDynamicsProcessor::ComponentDescription, 0x64636D70},
                          {TWPeakLimiter::ComponentDescription, 0x6C6D7472}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.description.componentType, 0x61756678u);
        EXPECT_EQ(c.description.componentSubType, c.subType);
        EXPECT_EQ(c.description.componentManufacturer, 0x6170706Cu);
        EXPECT_EQ(c.description.componentFlags, 0u);
        EXPECT_EQ(c.description.componentFlagsMask, 0u);
    }
}

// Each block makes one node with defaults and one with explicit arguments, and compares the
// complete list of sends. A missing, extra, reordered or clamped send therefore fails.
TEST_F(DynamicsWrapper, InitializersSendTheArgumentsTheyUseInOrderUnclamped) {
    {
        SCOPED_TRACE("compressor defaults, then out of range");
        // The unit has to exist before make(), because the sends under test happen during
        // construction.
        const ScopedLoggingUnit unit(TWCompressor::ComponentDescription, kDcmpParameters);
        const auto plain = TWCompressor::make();
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments. Fractions are written as floats because that is the precision in which a send
        // is compared.
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{0, -20}, {1, 5}, {4, 0.001f}, {5, 0.05f}, {6, 0}}));
        // Without this the second comparison would still see the five sends of the default node.
        unit.log->sets.clear();
        // All five values lie outside the setters' ranges: setThreshold would turn -60 into -40,
        // and setHeadRoom would turn 50 into 40. Here they must arrive as given.
        const auto node = TWCompressor::make(nullptr, -60, 50, 1, 5, -50);
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{0, -60}, {1, 50}, {4, 1}, {5, 5}, {6, -50}}));
        // The getters too must return the raw arguments, so the node's stored value and the unit's
        // agree after construction.
        EXPECT_EQ(node->threshold(), -60);
        EXPECT_EQ(node->headRoom(), 50);
        EXPECT_EQ(node->attackDuration(), 1);
        EXPECT_EQ(node->releaseDuration(), 5);
        EXPECT_EQ(node->masterGain(), -50);
    }
    {
        // The threshold, head room and read-out arguments are ignored: nothing goes to 0 or 1.
        SCOPED_TRACE("expander");
        const ScopedLoggingUnit unit(TWExpander::ComponentDescription, kDcmpParameters);
        const auto plain = TWExpander::make();
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{2, 2}, {3, 2}, {4, 0.001f}, {5, 0.05f}, {6, 0}}));
        unit.log->sets.clear();
        // The arguments in use are 3, -30, 0.01, 0.5 and 4, which go to parameters 2 to 6 in that
        // order. The -30 is below the 1 to which setExpansionThreshold would raise it.
        const auto node = TWExpander::make(nullptr, -10, 7, 3, -30, 0.01, 0.5, 4, 11, 12, 13);
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{2, 3}, {3, -30}, {4, 0.01f}, {5, 0.5f}, {6, 4}}));
        EXPECT_EQ(node->expansionRatio(), 3);
        EXPECT_EQ(node->expansionThreshold(), -30);
        EXPECT_EQ(node->masterGain(), 4);
    }
    {
        SCOPED_TRACE("dynamics processor");
        const ScopedLoggingUnit unit(TWDynamicsProcessor::ComponentDescription, kDcmpParameters);
        const auto plain = TWDynamicsProcessor::make();
        // The expansion threshold defaults to 0 here, whereas the expander starts it at 2.
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{0, -20}, {1, 5}, {2, 2}, {3, 0}, {4, 0.001f}, {5, 0.05f}, {6, 0}}));
        unit.log->sets.clear();
        // The seven values from -150 to 45 go to parameters 0 to 6 and each is outside its
        // setter's range. The trailing 11, 12 and 13 must leave no trace in the log.
        const auto node = TWDynamicsProcessor::make(nullptr, -150, 0, 60, 10, 1, 4, 45, 11, 12, 13);
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{0, -150}, {1, 0}, {2, 60}, {3, 10}, {4, 1}, {5, 4}, {6, 45}}));
        EXPECT_EQ(node->threshold(), -150);
        EXPECT_EQ(node->expansionThreshold(), 10);
    }
    {
        SCOPED_TRACE("peak limiter");
        const ScopedLoggingUnit unit(TWPeakLimiter::ComponentDescription, kLmtrParameters);
        const auto plain = TWPeakLimiter::make();
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{0, 0.012f}, {1, 0.024f}, {2, 0}}));
        unit.log->sets.clear();
        // 0.1 is above the attack setter's maximum of 0.03 and 0 is below the decay setter's
        // minimum of 0.001, yet both go out unchanged.
        const auto node = TWPeakLimiter::make(nullptr, 0.1, 0, 12);
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{0, 0.1f}, {1, 0}, {2, 12}}));
        // Holds only if the node keeps the double it was given: 0.1f widened back to double is not
        // equal to 0.1.
        EXPECT_EQ(node->attackDuration(), 0.1);
        EXPECT_EQ(node->decayDuration(), 0);
    }
}

TEST_F(DynamicsWrapper, SettersClampToEachWrappersOwnRanges) {
    struct Case {
        // Must match a name in allDynamicsSetters exactly.
        std::string dynamicsSetter;
        double set;
        // Expected from the getter as a double and, rounded to float, from the unit.
        double stored;
    };
    // The same input can end differently per wrapper: a threshold of -60 becomes -40 in the
    // compressor but stays -60 in the processor, whose range reaches down to -100. Rows such as
    // preGain 12 check that a value within the range passes untouched.
    const Case cases[] = {
        {"compressor threshold", -60, -40},
        {"compressor threshold", 25, 20},
        {"compressor threshold", -30, -30},
        {"compressor headRoom", 0, 0.1},
        {"compressor headRoom", 41, 40},
        {"compressor attackDuration", 0, 0.0001},
        {"compressor attackDuration", 0.3, 0.2},
        {"compressor releaseDuration", 0.001, 0.01},
        {"compressor releaseDuration", 4, 3},
        {"compressor masterGain", -41, -40},
        {"compressor masterGain", 41, 40},
        {"expander expansionRatio", 0.5, 1},
        {"expander expansionRatio", 60, 50},
        // The expander's expansion threshold shares the ratio's range.
        {"expander expansionThreshold", -30, 1},
        {"expander expansionThreshold", 51, 50},
        {"expander attackDuration", 0.3, 0.2},
        {"expander releaseDuration", 0, 0.01},
        {"expander masterGain", 100, 40},
        {"processor threshold", -60, -60},
        {"processor threshold", -150, -100},
        {"processor threshold", 21, 20},
        {"processor headRoom", -1, 0.1},
        {"processor expansionRatio", 0, 1},
        {"processor expansionThreshold", -30, -30},
        {"processor expansionThreshold", 10, 0},
        {"processor expansionThreshold", -121, -120},
        {"processor attackDuration", 0.0001, 0.001},
        {"processor attackDuration", 0.5, 0.3},
        {"processor releaseDuration", 3.5, 3},
        {"processor masterGain", -1e30, -40},
        {"limiter attackDuration", 0.1, 0.03},
        {"limiter attackDuration", 0, 0.001},
        {"limiter decayDuration", 0, 0.001},
        {"limiter decayDuration", 0.1, 0.06},
        {"limiter decayDuration", 0.002, 0.002},
        {"limiter preGain", 12, 12},
        {"limiter preGain", -50, -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dynamicsSetter + " = " + std::to_string(c.set));
        const auto s = findDynamicsSetter(c.dynamicsSetter);
        const ScopedLoggingUnit unit(s.description, s.parameters);
        const auto node = s.make();
        // Drops the initializer's sends, so that the log holds only what the setter causes.
        unit.log->sets.clear();
        s.set(*node, c.set);
        EXPECT_EQ(s.get(*node), c.stored);
        // Exactly one send, to this parameter, with the clamped value. For limiter attackDuration
        // 0.1 the log must be {0, 0.03f}.
        EXPECT_EQ(unit.log->sets, (DynamicsCalls{{s.parameter, static_cast<float>(c.stored)}}));
    }
}

// Setting an equal value is not skipped: two identical sets give two sends, and the NaN that
// follows adds no third.
TEST_F(DynamicsWrapper, EverySetReachesTheUnitAndNaNNone) {
    for (const auto& s : allDynamicsSetters()) {
        SCOPED_TRACE(s.name);
        const ScopedLoggingUnit unit(s.description, s.parameters);
        const auto node = s.make();
        // The default serves as the repeated value, so it must lie within the setter's range;
        // otherwise the first set would clamp it and the comparisons with it would fail.
        const double before = s.get(*node);
        unit.log->sets.clear();
        s.set(*node, before);
        s.set(*node, before);
        // NaN fails every ordered comparison, so a plain min/max clamp could let it through. The
        // setter has to drop it before both storing and sending.
        s.set(*node, kDynamicsNaN);
        EXPECT_EQ(s.get(*node), before);
        EXPECT_EQ(unit.log->sets,
                  (DynamicsCalls{{s.parameter, static_cast<float>(before)}, {s.parameter, static_cast<float>(before)}}));
    }
}

TEST_F(DynamicsWrapper, ReadOutsAskTheUnitEveryTime) {
    struct Case {
        std::string name;
        // Returns the base that declares the three read-outs, so one loop serves all three
        // wrappers.
        std::function<std::shared_ptr<TWPlatformDynamicsProcessorWrapper>()> make;
    };
    const Case cases[] = {{"compressor", [] { return TWCompressor::make(); }},
                          {"expander", [] { return TWExpander::make(); }},
                          {"processor", [] { return TWDynamicsProcessor::make(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The compressor's description serves all three cases because the three wrappers have
        // equal descriptions.
        const ScopedLoggingUnit unit(TWCompressor::ComponentDescription, kDcmpParameters);
        const auto node = c.make();
        unit.log->reads.clear();
        // The logging unit answers half the parameter number.
        EXPECT_EQ(node->compressionAmount(), 500);
        // The second, identical call shows that nothing is cached: 1000 must appear twice in the
        // log below.
        EXPECT_EQ(node->compressionAmount(), 500);
        EXPECT_EQ(node->inputAmplitude(), 1000);
        EXPECT_EQ(node->outputAmplitude(), 1500);
        // The order of the entries ties each getter to its parameter: 2000 is the input amplitude,
        // answered with 1000, and 3000 the output amplitude, answered with 1500.
        EXPECT_EQ(unit.log->reads, (std::vector<std::uint32_t>{1000, 1000, 2000, 3000}));
    }
}

TEST_F(DynamicsWrapper, AReadTheUnitRefusesGivesZero) {
    // A unit without the three read-outs answers every read with an error status.
    const ScopedLoggingUnit unit(TWDynamicsProcessor::ComponentDescription, {0, 1, 2, 3, 4, 5, 6});
    // Construction still works as usual, since parameters 0 to 6 are present and only the
    // read-outs are absent.
    const auto node = TWDynamicsProcessor::make();
    EXPECT_EQ(node->compressionAmount(), 0);
    EXPECT_EQ(node->inputAmplitude(), 0);
    EXPECT_EQ(node->outputAmplitude(), 0);
    EXPECT_TRUE(unit.log->reads.empty());
}
