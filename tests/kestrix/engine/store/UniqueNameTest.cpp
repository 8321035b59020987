#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/Presets/UniqueName.hpp"

TEST(UniqueName, EveryRowOfTheNamingTable) {
    const struct {
        std::string wanted;
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {"Pad", {}, "Pad"},
        {"Pad", {"Pad"}, "Pad 1"},
        {"Pad", {"Pad", "Pad 1"}, "Pad 2"},
        {"Pad 3", {"Pad 3"}, "Pad 4"},
        {"Pad 3", {"Pad 3", "Pad 4"}, "Pad 5"},
        {"Pad -1", {"Pad -1"}, "Pad 0"},
        {"Pad 03", {"Pad 03"}, "Pad 3"},
        {"7", {"7"}, "7 1"},
        {"pad", {"Pad"}, "pad"},
        {"My  Pad 2", {"My  Pad 2"}, "My Pad 2"},
        {"", {""}, " 1"},
        // A plus sign is dropped and the number counts on; a sign alone or a mixed word is no number.
        {"Pad +7", {"Pad +7", "Pad 7"}, "Pad 8"},
        {"Pad -", {"Pad -"}, "Pad - 1"},
        {"Pad 2a", {"Pad 2a"}, "Pad 2a 1"},
        // Only U+0020 separates words; leading and trailing blanks go from a numbered result.
        {"Pad\t2", {"Pad\t2"}, "Pad\t2 1"},
        {" Pad 2 ", {" Pad 2 ", "Pad 2"}, "Pad 3"},
        // Negative counters cross zero without a "-0".
        {"Pad -2", {"Pad -2", "Pad -1", "Pad 0"}, "Pad 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx::makeUniqueName(c.wanted, c.taken), c.expected) << '"' << c.wanted << '"';
    }
}

TEST(UniqueName, CounterGoesPastTheLargestAndSmallest64BitValues) {
    const struct {
        std::string wanted;
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {"Pad 9223372036854775807", {"Pad 9223372036854775807"}, "Pad 9223372036854775808"},
        {"Pad 9223372036854775806",
         {"Pad 9223372036854775806", "Pad 9223372036854775807", "Pad 9223372036854775808"},
         "Pad 9223372036854775809"},
        {"Pad -9223372036854775808", {"Pad -9223372036854775808"}, "Pad -9223372036854775807"},
        // One past the largest value is no number: the whole name is the base.
        {"Pad 9223372036854775808", {"Pad 9223372036854775808"}, "Pad 9223372036854775808 1"},
        {"Pad 99", {"Pad 99"}, "Pad 100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kx::makeUniqueName(c.wanted, c.taken), c.expected) << c.wanted;
    }
}

TEST(UniqueName, SuffixIsAppendedToEachTakenCandidate) {
    EXPECT_EQ(kx::makeUniqueName("Map", {"Map", "Map copy"}, std::string_view(" copy")), "Map copy copy");
    EXPECT_EQ(kx::makeUniqueName("Map", {"Other"}, std::string_view(" copy")), "Map");
    // An empty suffix never changes a taken candidate: it numbers the name instead of looping.
    EXPECT_EQ(kx::makeUniqueName("Map", {"Map"}, std::string_view("")), "Map 1");
}

TEST(UniqueName, ManyTakenNamesEndWithTheFirstFreeNumber) {
    std::vector<std::string> taken{"Bass"};
    for (int i = 1; i <= 5000; ++i) taken.push_back("Bass " + std::to_string(i));
    EXPECT_EQ(kx::makeUniqueName("Bass", taken), "Bass 5001");
}

TEST(UnicodeCase, LowercasesByUnicodeRulesInAnyLocale) {
    const struct {
        const char* text;
        const char* lowered;
    } cases[] = {
        {"Bass", "bass"},
        {"\u00C9MILE", "\u00E9mile"},                 // ÉMILE
        {"\u0130", "i\u0307"},                        // İ: i with a combining dot, not Turkish rules
        {"\u1E9E", "\u00DF"},                         // capital sharp s
        {"\u01C5", "\u01C6"},                         // title-case digraph
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"}, // ΣΑΣ: final sigma
        {"\xFF" "A", "\xEF\xBF\xBD" "a"},             // not UTF-8: U+FFFD
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kx::unicodeLowercased(c.text), c.lowered) << c.text;
}
