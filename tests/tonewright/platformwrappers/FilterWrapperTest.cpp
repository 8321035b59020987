// The four platform filter wrappers: their descriptions, what the initializer sends and in
// which order (unclamped), and the setters' clamp-store-send rule, seen by a logging unit.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlatformWrapperTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"

namespace filter_wrapper_test {

using platformwrappers::ParameterCall;
using platformwrappers::ScopedLoggingUnit;

constexpr double kFilterNaN = std::numeric_limits<double>::quiet_NaN();
// Unlike NaN, an infinity is ordered, so the setters clamp it to the nearer end of the range.
constexpr double kFilterInf = std::numeric_limits<double>::infinity();

class FilterWrapper : public platformwrappers::RegistryKeepingTest {};

/// A setter of one filter wrapper and the field it stores in.
struct FilterProperty {
    std::string name;
    platform::ComponentDescription description;
    // The number the setter must write: 0 for a cutoff, 1 for a resonance or a gain.
    std::uint32_t parameter;
    // Makes a node with default arguments; a logging unit for the description should already be in
    // place to catch its sends.
    std::function<std::shared_ptr<TWPlatformEffectWrapper>()> make;
    // The downcast inside is unchecked, so pass only nodes of the wrapper class this row was built
    // for.
    std::function<void(TWPlatformEffectWrapper&, double)> set;
    std::function<double(const TWPlatformEffectWrapper&)> get;
};

// Turns a setter and getter pair of Node into calls on the common base. The lambdas hold the
// member pointers by value, so the row can be copied and outlive this call.
template <typename Node>
FilterProperty filterProperty(std::string name, std::uint32_t parameter, void (Node::*set)(double), double (Node::*get)() const) {
    return {std::move(name), Node::ComponentDescription, parameter,
            [] { return std::static_pointer_cast<TWPlatformEffectWrapper>(Node::make()); },
            [set](TWPlatformEffectWrapper& node, double value) { (static_cast<Node&>(node).*set)(value); },
            [get](const TWPlatformEffectWrapper& node) { return (static_cast<const Node&>(node).*get)(); }};
}

// Two rows per wrapper, built afresh at each call. A new row is picked up by the repeat and NaN
// test without further work, but the clamp test covers only the names in its own table.
std::vector<FilterProperty> allFilterProperties() {
    return {filterProperty<TWHighPassFilter>("high-pass cutoff", 0, &TWHighPassFilter::setCutoffFrequency,
                                       &TWHighPassFilter::cutoffFrequency),
            filterProperty<TWHighPassFilter>("high-pass resonance", 1, &TWHighPassFilter::setResonance,
                                       &TWHighPassFilter::resonance),
            filterProperty<TWLowPassFilter>("low-pass cutoff", 0, &TWLowPassFilter::setCutoffFrequency,
                                      &TWLowPassFilter::cutoffFrequency),
            filterProperty<TWLowPassFilter>("low-pass resonance", 1, &TWLowPassFilter::setResonance,
                                      &TWLowPassFilter::resonance),
            filterProperty<TWHighShelfFilter>("high-shelf cutoff", 0, &TWHighShelfFilter::setCutoffFrequency,
                                        &TWHighShelfFilter::cutoffFrequency),
            filterProperty<TWHighShelfFilter>("high-shelf gain", 1, &TWHighShelfFilter::setGain, &TWHighShelfFilter::gain),
            filterProperty<TWLowShelfFilter>("low-shelf cutoff", 0, &TWLowShelfFilter::setCutoffFrequency,
                                       &TWLowShelfFilter::cutoffFrequency),
            filterProperty<TWLowShelfFilter>("low-shelf gain", 1, &TWLowShelfFilter::setGain, &TWLowShelfFilter::gain)};
}

// Returns the first row of that name as a copy, because the searched table is gone once the loop
// ends.
FilterProperty findFilterProperty(const std::string& name) {
    for (auto& p : allFilterProperties()) {
        if (p.name == name) return p;
    }
    // Stops a test whose case table names a property that does not exist.
    throw std::logic_error("no property " + name);
}

} // namespace filter_wrapper_test

using namespace filter_wrapper_test;

// The four wrappers must differ in subtype alone; type, manufacturer and both flag fields are the
// same for all.
TEST_F(FilterWrapper, DescriptionsNameThePlatformFilters) {
    struct Case {
        platform::ComponentDescription description;
        std::uint32_t subType;
    };
    // Each subtype packs four ASCII characters into one number with the first in the highest byte,
    // as the type and manufacturer codes below do.
    const Case cases[] = {{TWHighPassFilter::ComponentDescription, 0x68706173},
                          {TWLowPassFilter::ComponentDescription, 0x6C706173},
                          {TWHighShelfFilter::ComponentDescription, 0x68736866},
                          {TWLowShelfFilter::ComponentDescription, 0x6C736866}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.description.componentType, 0x61756678u);  // 'aufx'
        EXPECT_EQ(c.description.componentSubType, c.subType);
        EXPECT_EQ(c.description.componentManufacturer, 0x6170706Cu);  // 'appl'
        EXPECT_EQ(c.description.componentFlags, 0u);
        EXPECT_EQ(c.description.componentFlagsMask, 0u);
    }
}

// Each case checks two results of one construction: what the getters return and what the unit was
// sent, in sequence.
TEST_F(FilterWrapper, InitializersStoreAndSendTheirValuesUnclampedInTheUnitsOrder) {
    struct Case {
        std::string name;
        platform::ComponentDescription description;
        std::function<std::shared_ptr<TWPlatformEffectWrapper>()> make;
        // Reads both properties as a plain vector, so that wrappers with a resonance and wrappers
        // with a gain fit in the same table.
        std::function<std::vector<double>(const TWPlatformEffectWrapper&)> fields;
        // Cutoff first, then resonance or gain. This order is that of the reader lambdas and does
        // not follow the order of the sends.
        std::vector<double> expectedFields;
        // Compared as a whole, so the order counts as much as the values.
        std::vector<ParameterCall> expectedCalls;
    };
    // The four readers cast to the concrete wrapper without a check, so each case must pair its
    // make with the reader for the same class.
    const auto hp = [](const TWPlatformEffectWrapper& n) {
        const auto& f = static_cast<const TWHighPassFilter&>(n);
        return std::vector{f.cutoffFrequency(), f.resonance()};
    };
    const auto lp = [](const TWPlatformEffectWrapper& n) {
        const auto& f = static_cast<const TWLowPassFilter&>(n);
        return std::vector{f.cutoffFrequency(), f.resonance()};
    };
    const auto hs = [](const TWPlatformEffectWrapper& n) {
        const auto& f = static_cast<const TWHighShelfFilter&>(n);
        return std::vector{f.cutoffFrequency(), f.gain()};
    };
    const auto ls = [](const TWPlatformEffectWrapper& n) {
        const auto& f = static_cast<const TWLowShelfFilter&>(n);
        return std::vector{f.cutoffFrequency(), f.gain()};
    };
    // The non-default cases use values that the setters would change. The high-pass -5 would
    // become 0 and its 50 would become 40, yet both must be stored and sent as they are. The
    // high-shelf gain of 6 is the exception: it is within range, and only the cutoff of 5000 lies
    // below its minimum.
    const Case cases[] = {
        {"high-pass defaults", TWHighPassFilter::ComponentDescription, [] { return TWHighPassFilter::make(); }, hp,
         {6900, 0}, {{0, 6900}, {1, 0}}},
        {"high-pass below range", TWHighPassFilter::ComponentDescription,
         [] { return TWHighPassFilter::make(nullptr, -5, 50); }, hp, {-5, 50}, {{0, -5}, {1, 50}}},
        // The low-pass unit hears its resonance first.
        {"low-pass defaults", TWLowPassFilter::ComponentDescription, [] { return TWLowPassFilter::make(); }, lp,
         {6900, 0}, {{1, 0}, {0, 6900}}},
        {"low-pass out of range", TWLowPassFilter::ComponentDescription,
         [] { return TWLowPassFilter::make(nullptr, 5, -30); }, lp, {5, -30}, {{1, -30}, {0, 5}}},
        {"high-shelf defaults", TWHighShelfFilter::ComponentDescription, [] { return TWHighShelfFilter::make(); },
         hs, {10000, 0}, {{0, 10000}, {1, 0}}},
        {"high-shelf below range", TWHighShelfFilter::ComponentDescription,
         [] { return TWHighShelfFilter::make(nullptr, 5000, 6); }, hs, {5000, 6}, {{0, 5000}, {1, 6}}},
        {"low-shelf defaults", TWLowShelfFilter::ComponentDescription, [] { return TWLowShelfFilter::make(); }, ls,
         {80, 0}, {{0, 80}, {1, 0}}},
        {"low-shelf out of range", TWLowShelfFilter::ComponentDescription,
         [] { return TWLowShelfFilter::make(nullptr, 500, -50); }, ls, {500, -50}, {{0, 500}, {1, -50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the node, since the sends being checked happen inside make(). Both
        // parameters are offered, which is all these units need.
        const ScopedLoggingUnit unit(c.description, {0, 1});
        const auto node = c.make();
        EXPECT_EQ(c.fields(*node), c.expectedFields);
        EXPECT_EQ(unit.log->sets, c.expectedCalls);
    }
}

// The stored value and the sent value must both be the clamped one, so the getter never disagrees
// with the unit by more than float rounding.
TEST_F(FilterWrapper, SettersClampStoreAndSendEveryTime) {
    struct Case {
        // Must match a name in allFilterProperties exactly.
        std::string filterProperty;
        double set;
        double stored;
    };
    // The cutoff ranges differ per wrapper: 5 is raised to 10 by the low-pass, 5000 is raised to
    // 10000 by the high-shelf, and 500 is lowered to 200 by the low-shelf. Values on a bound, such
    // as 22050 for the low-pass, must stay as they are, while 22051 falls back to 22050.
    const Case cases[] = {
        {"high-pass cutoff", -5, 0},         {"high-pass cutoff", 0, 0},          {"high-pass cutoff", 1000, 1000},
        {"high-pass cutoff", 30000, 22050},  {"high-pass resonance", -25, -20},   {"high-pass resonance", 45, 40},
        {"low-pass cutoff", 5, 10},          {"low-pass cutoff", 22050, 22050},   {"low-pass cutoff", 22051, 22050},
        {"low-pass resonance", -20, -20},    {"low-pass resonance", 12.5, 12.5},  {"high-shelf cutoff", 5000, 10000},
        {"high-shelf cutoff", 15000, 15000}, {"high-shelf cutoff", 1e30, 22050},  {"high-shelf gain", -41, -40},
        {"high-shelf gain", 41, 40},         {"low-shelf cutoff", 500, 200},      {"low-shelf cutoff", 5, 10},
        {"low-shelf cutoff", 120, 120},      {"low-shelf gain", -kFilterInf, -40},      {"low-shelf gain", kFilterInf, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filterProperty + " = " + std::to_string(c.set));
        const auto p = findFilterProperty(c.filterProperty);
        const ScopedLoggingUnit unit(p.description, {0, 1});
        const auto node = p.make();
        // Removes the two sends of the initializer, which would otherwise come before the one
        // under test.
        unit.log->sets.clear();
        p.set(*node, c.set);
        EXPECT_EQ(p.get(*node), c.stored);
        // One send and no more: for a low-shelf cutoff of 500 the log must be {0, 200}, with
        // nothing sent to the gain.
        EXPECT_EQ(unit.log->sets, (std::vector<ParameterCall>{{p.parameter, static_cast<float>(c.stored)}}));
    }
}

TEST_F(FilterWrapper, AnUnchangedValueStillReachesTheUnitAndNaNNeverDoes) {
    for (const auto& p : allFilterProperties()) {
        SCOPED_TRACE(p.name);
        const ScopedLoggingUnit unit(p.description, {0, 1});
        const auto node = p.make();
        // The default is within the setter's range, so setting it again changes nothing and any
        // send comes from the call itself.
        const double before = p.get(*node);
        unit.log->sets.clear();

        p.set(*node, before);
        p.set(*node, before);
        // A setter that skipped equal values would leave the log empty here.
        EXPECT_EQ(unit.log->sets.size(), 2u);

        // The count must stay at 2 and the getter must still give the old value, so a NaN neither
        // replaces the state nor triggers a resend of it.
        p.set(*node, kFilterNaN);
        EXPECT_EQ(p.get(*node), before);
        EXPECT_EQ(unit.log->sets.size(), 2u);
    }
}

// An initializer treats NaN differently from a setter: it does not skip the send but falls back to
// the default and sends that.
TEST_F(FilterWrapper, ANaNInitializerValueKeepsTheDefault) {
    const ScopedLoggingUnit unit(TWHighPassFilter::ComponentDescription, {0, 1});
    // Both arguments are NaN, so each must fall back on its own: the cutoff to 6900 and the
    // resonance to 0.
    const auto node = TWHighPassFilter::make(nullptr, kFilterNaN, kFilterNaN);
    EXPECT_EQ(node->cutoffFrequency(), 6900);
    EXPECT_EQ(node->resonance(), 0);
    // The same two sends as for make() without arguments, so the unit is never left without a
    // starting value.
    EXPECT_EQ(unit.log->sets, (std::vector<ParameterCall>{{0, 6900}, {1, 0}}));
}
