// JSON text to property lists and back, checked against nlohmann's own reading of the same text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Foundation/PropertyListJSON.hpp"

namespace property_list_json_test {

using platform::PropertyList;
using platform::propertyListFromJSON;
using platform::jsonFromPropertyList;
using Json = nlohmann::json;

// Each text reads as a value whose written text nlohmann reads as the same JSON; integers stay
// integers and reals keep every bit.
TEST(PropertyListJSON, ValuesSurviveTheRoundTrip) {
    const std::vector<std::string> texts{
        R"({"name":"Pad \"A\"\\\n\u00e9\ud83c\udfb9","position":3,"seqTempo":120.0,"isUser":false})",
        R"({"parameterValues":[{"identifier":"zindlecutoff","value":0.1},{"identifier":"x","value":1e-300}]})",
        R"({"big":9223372036854775807,"small":-9223372036854775808,"real":0.30000000000000004,"neg":-0.0})",
        R"([1,2.5,[[],{}],"[{\"not nested\"}]",true])",
        R"({"tiny":4.9406564584124654e-324,"max":1.7976931348623157e308,"f":0.123456789})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto value = propertyListFromJSON(text);
        ASSERT_TRUE(value);
        const std::string written = jsonFromPropertyList(*value);
        const Json expected = Json::parse(text), actual = Json::parse(written);
        EXPECT_EQ(actual, expected) << written;
        EXPECT_EQ(actual.dump(), expected.dump());
        EXPECT_EQ(propertyListFromJSON(written), value);
    }
    const auto numbers = propertyListFromJSON(R"({"i":2,"r":2.0,"u":18446744073709551615})");
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->find("i")->kind(), PropertyList::Kind::Integer);
    EXPECT_EQ(numbers->find("r")->kind(), PropertyList::Kind::Real);
    EXPECT_EQ(numbers->find("u")->kind(), PropertyList::Kind::Real) << "past the signed range";
}

// Every float written as its shortest text, read and written again, reads back as the same float.
TEST(PropertyListJSON, FloatValuesReadBackExactly) {
    for (const float f : {0.1f, 1.0f / 3.0f, 0.7f, 1e-7f, 123456.789f, std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), 0.99999994f}) {
        const std::string text = "[" + Json(f).dump() + "]";
        const auto value = propertyListFromJSON(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(Json::parse(jsonFromPropertyList(*value))[0].get<float>(), f) << text;
    }
}

TEST(PropertyListJSON, RefusalsComeBeforeParsingAndNameTheReason) {
    const platform::PropertyListJSONLimits small{.maxBytes = 64, .maxNesting = 3, .maxValues = 6};
    struct Case {
        std::string text;
        const char* why;
    };
    const std::vector<Case> cases{
        {"{\"a\":[1,2", "not JSON"},
        {"", "not JSON"},
        {"{\"a\":1} trailing", "not JSON"},
        {"null", "null"},
        {"[1,2,3,4,5,6]", "more than 6 values"},
        {"{\"a\":[[],[]],\"b\":[[],[]]}", "more than 6 values"},
        {"\"\xff\xfe\"", "not JSON"},
        {"[[[[1]]]]", "deeper than 3"},
        {"{\"k\":\"" + std::string(64, 'x') + "\"}", "longer than 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(propertyListFromJSON(c.text, small, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // Brackets inside strings and escaped quotes do not count as nesting.
    EXPECT_TRUE(propertyListFromJSON(R"([[["[[[[\"[[[["]]])", small));

    // 100,000 nested arrays at the default limits: refused by the scan, without parsing.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string why;
    EXPECT_FALSE(propertyListFromJSON(deep, {}, &why));
    EXPECT_NE(why.find("deeper"), std::string::npos) << why;
}

// A null member or element reads as missing; the rest of the text is kept.
TEST(PropertyListJSON, NullReadsAsMissing) {
    const auto value = propertyListFromJSON(R"({"a":null,"b":[1,null,2],"c":{"d":null}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, PropertyList(PropertyList::Dictionary{
                          {"b", PropertyList::Array{1, 2}}, {"c", PropertyList::Dictionary{}}}));
}

TEST(PropertyListJSON, WritingKeepsWhatJSONCannotHoldReadable) {
    PropertyList::Dictionary dictionary{{"nan", std::numeric_limits<double>::quiet_NaN()},
                                        {"bytes", PropertyList::Data{0, 255}},
                                        {"bad", std::string("a\xff")}};
    const Json written = Json::parse(jsonFromPropertyList(dictionary));
    EXPECT_TRUE(written["nan"].is_null());
    EXPECT_EQ(written["bytes"], Json::array({0, 255}));
    EXPECT_EQ(written["bad"], "a\xef\xbf\xbd");
    // What was written reads back, the real that is not finite as missing.
    const auto back = propertyListFromJSON(jsonFromPropertyList(dictionary));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("nan"), nullptr);
    EXPECT_NE(back->find("bytes"), nullptr);
}

} // namespace property_list_json_test
