/*
 * Checks that a property list value answers only through the accessors that fit its kind, compares
 * by content, and shares nothing with its copies. The first test runs a table with one value of
 * each kind past the accessors; the second builds a nested dictionary, changes a copy deep inside
 * and then looks at the original again. Values are built through implicit conversions from plain
 * C++ types, so the tests also pin down which kind a literal turns into.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Platform/Foundation/PropertyList.hpp"

using platform::PropertyList;

namespace {

TEST(PropertyListTest, EachKindAnswersOnlyItsOwnAccessor) {
    struct Case {
        const char* label;
        PropertyList value;
        PropertyList::Kind kind;
    };
    const Case cases[] = {
        {"dictionary", PropertyList::Dictionary{{"a", 1}}, PropertyList::Kind::Dictionary},
        {"array", PropertyList::Array{1, "two"}, PropertyList::Kind::Array},
        {"integer", std::uint32_t{0xC2000000}, PropertyList::Kind::Integer},
        {"real", 0.25, PropertyList::Kind::Real},
        {"boolean", true, PropertyList::Kind::Boolean},
        {"string", "text", PropertyList::Kind::String},
        {"data", PropertyList::Data{0x00, 0xFF}, PropertyList::Kind::Data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PropertyList& v = c.value;
        EXPECT_EQ(v.kind(), c.kind);
        // Both sides are booleans, so each line checks presence and absence: for the array case
        // `dictionary()` must be null, while `array()` must not be.
        EXPECT_EQ(v.dictionary() != nullptr, c.kind == PropertyList::Kind::Dictionary);
        EXPECT_EQ(v.array() != nullptr, c.kind == PropertyList::Kind::Array);
        EXPECT_EQ(v.integer().has_value(), c.kind == PropertyList::Kind::Integer);
        EXPECT_EQ(v.real().has_value(), c.kind == PropertyList::Kind::Real);
        EXPECT_EQ(v.boolean().has_value(), c.kind == PropertyList::Kind::Boolean);
        EXPECT_EQ(v.string() != nullptr, c.kind == PropertyList::Kind::String);
        EXPECT_EQ(v.data() != nullptr, c.kind == PropertyList::Kind::Data);
        // The one accessor that two kinds share: 0xC2000000 and 0.25 both answer it, `true` does
        // not.
        EXPECT_EQ(v.number().has_value(),
                  c.kind == PropertyList::Kind::Integer || c.kind == PropertyList::Kind::Real);
    }
    // Unsigned 32-bit codes keep their value; a bool never becomes an integer.
    EXPECT_EQ(PropertyList(std::uint32_t{0xC2000000}).integer(), 0xC2000000);
    EXPECT_EQ(PropertyList(false).kind(), PropertyList::Kind::Boolean);
    EXPECT_EQ(PropertyList(7).number(), 7.0);
    // 0.5 is exact in float and in double, so the widened value can be compared without a
    // tolerance.
    EXPECT_EQ(PropertyList(0.5f).real(), 0.5);
    // A value built without an argument is a dictionary, not a separate null kind.
    EXPECT_EQ(PropertyList().kind(), PropertyList::Kind::Dictionary);
}

TEST(PropertyListTest, NestedValuesCompareDeeplyAndCopiesAreIndependent) {
    const PropertyList original = PropertyList::Dictionary{
        {"preset", PropertyList::Dictionary{{"name", "Warm Pad*"},
                                            {"values", PropertyList::Array{0.25, 1, false}},
                                            {"blob", PropertyList::Data{1, 2, 3}}}},
        {"version", 3},
    };
    PropertyList copy = original;
    // Equality before the change shows that the later difference comes from the append alone.
    EXPECT_EQ(copy, original);

    (*copy.dictionary())["preset"].dictionary()->at("values").array()->emplace_back("extra");
    EXPECT_NE(copy, original);
    // Still 0.25, 1 and false; if the copy shared its inner array, this would count four.
    EXPECT_EQ(original.find("preset")->find("values")->array()->size(), 3u);

    // Integer 1 and real 1.0 are different values; so are keys that differ only in case.
    EXPECT_NE(PropertyList(1), PropertyList(1.0));
    PropertyList::Dictionary lower;
    lower.emplace("a", 1);
    PropertyList::Dictionary upper;
    upper.emplace("A", 1);
    EXPECT_NE(PropertyList(lower), PropertyList(upper));
    EXPECT_EQ(original.find("missing"), nullptr);
    // A lookup in a value that is not a dictionary gives null, just as a missing key does.
    EXPECT_EQ(PropertyList(3).find("version"), nullptr);
}

} // namespace
