/*
 * Checks the JSON forms of presets, banks, app settings and MIDI assignments. Each record has two
 * readers: a strict one, decode, that throws an error with a domain and a code when a key is
 * missing or mistyped, and a lenient one that keeps a default for what it cannot take. The tests
 * build JSON text by hand, change one detail at a time, and compare the record or the error code.
 * Encoded text goes back through both readers to show what survives: all fields in the strict one,
 * fewer in the lenient one. Tests that depend on the app's version swap the main bundle's
 * information for a while.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Error.hpp"

namespace preset_records_test {

// Checks the form alone: groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits. Lower case
// fails, while the version and variant digits are not looked at. The pattern is built once, at the
// first call.
bool isUpperUUID(const std::string& text) {
    static const std::regex pattern("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    return std::regex_match(text, pattern);
}

// Runs the call and gives the decoding error's code (0 when it did not throw).
template <typename Call>
std::int64_t errorCode(Call call, std::string* domain = nullptr) {
    // Only the platform's error type is caught. Any other exception escapes and fails the test, so
    // a 0 means that the call really returned. The domain is left as it was in that case.
    try {
        call();
    } catch (const platform::Error& error) {
        if (domain != nullptr) *domain = error.domain();
        return error.code();
    }
    return 0;
}

// A preset object with every key; `replace` swaps in `"key":value` text for one key (or drops
// it when the value is empty).
std::string presetJSON(const std::string& key = {}, const std::string& value = {}) {
    // The optional "pathOnDisk" is not in the list, so naming it as the key appends it at the end.
    // The numbers differ from field to field, so two mixed-up fields are noticed.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"uid", "\"U\""},
        {"name", "\"N\""},
        {"position", "3"},
        {"infoText", "\"I\""},
        {"modWheelDestination", "2"},
        {"isUser", "true"},
        {"keyboardOctave", "1"},
        {"category", "4"},
        {"bankNumber", "5"},
        {"programChangeNumber", "6"},
        {"presetCategory", "7"},
        {"version", "\"V\""},
        {"originalUid", "\"O\""},
        {"parameterValues", "[{\"identifier\":\"zindlecutoff\",\"value\":0.5}]"},
        {"seqTempo", "99.5"},
    };
    std::string out = "{";
    bool replaced = false;
    for (const auto& [name, text] : fields) {
        std::string v = text;
        if (name == key) {
            replaced = true;
            // The key counts as replaced before it is skipped; otherwise it would be appended
            // after the loop with no value and make the text malformed.
            if (value.empty()) continue;
            v = value;
        }
        // The comma depends on what has been written so far, not on the index, so dropping "uid",
        // the first field, leaves no comma at the front.
        if (out.size() > 1) out += ",";
        out += "\"" + name + "\":" + v;
    }
    // A key that is not in the list goes to the end, as with "extra" or "pathOnDisk".
    if (!replaced && !key.empty()) out += ",\"" + key + "\":" + value;
    return out + "}";
}

// Swaps the main bundle's information for the life of the object and puts the former one back at
// the end, also when an assertion leaves the test early. That information is shared by the whole
// process, so the object needs a name: a temporary would restore it before the next statement.
// Nested uses unwind in reverse order.
class BundleVersion {
public:
    explicit BundleVersion(platform::UserInfo info) : saved_(platform::Bundle::main().infoDictionary()) {
        platform::Bundle::main().setInfoDictionary(std::move(info));
    }
    ~BundleVersion() { platform::Bundle::main().setInfoDictionary(saved_); }

private:
    platform::UserInfo saved_;
};


TEST(PresetRecord, DefaultPresetAndSnapshot) {
    {
        // The inner block ends this version before the next one is set, so each case starts from
        // the original information.
        const BundleVersion bundle({{"CFBundleVersion", std::string("417")}});
        const InstrumentPreset preset("Warm Pad");
        EXPECT_TRUE(isUpperUUID(preset.uid)) << preset.uid;
        EXPECT_EQ(preset.originalUid, preset.uid);
        EXPECT_EQ(preset.name, "Warm Pad");
        EXPECT_EQ(preset.position, 0);
        EXPECT_EQ(preset.infoText, "Zindle Synth Kestrix");
        EXPECT_EQ(preset.modWheelDestination, ModwheelDestination::vibrato);
        EXPECT_FALSE(preset.isUser);
        EXPECT_EQ(preset.keyboardOctave, 2);
        EXPECT_EQ(preset.category + preset.bankNumber + preset.programChangeNumber + preset.presetCategory, 0);
        EXPECT_FALSE(preset.pathOnDisk.has_value());
        EXPECT_EQ(preset.version, "417");
        EXPECT_TRUE(preset.parameterValues.empty());
        EXPECT_EQ(preset.seqTempo, 120.0);
        // The name plays no part in the uid: a second preset of the same name gets another one.
        EXPECT_NE(InstrumentPreset("Warm Pad").uid, preset.uid);
    }
    {
        // The version is a number here, not a string, so it is not converted to "417" but replaced
        // by the fallback text.
        const BundleVersion bundle({{"CFBundleVersion", 417.0}}); // not text
        EXPECT_EQ(InstrumentPreset("x").version, "unknown version");
    }
    const BundleVersion none({});
    const std::vector<ParameterValuePair> sources = {{"zindlevolumeControl", 0.25f}, {"zindlelayer1Sound", 17.0f}};
    // The integers are all different because the arguments are easily swapped: 3 is the bank, 9
    // the program change, 4 the preset category and 1 the keyboard octave, with the tempo 87.5
    // between them.
    const InstrumentPreset snap =
        InstrumentPreset::snapshot("Snap", sources, "About", ModwheelDestination::lfo1rate, 3, 9, 87.5, 4, 1);
    EXPECT_TRUE(isUpperUUID(snap.uid));
    EXPECT_EQ(snap.originalUid, snap.uid);
    EXPECT_EQ(snap.version, "unknown version");
    EXPECT_EQ(snap.infoText, "About");
    EXPECT_EQ(snap.modWheelDestination, ModwheelDestination::lfo1rate);
    EXPECT_EQ(snap.bankNumber, 3);
    EXPECT_EQ(snap.programChangeNumber, 9);
    EXPECT_EQ(snap.seqTempo, 87.5);
    EXPECT_EQ(snap.presetCategory, 4);
    EXPECT_EQ(snap.keyboardOctave, 1);
    EXPECT_EQ(snap.position, 0);
    EXPECT_FALSE(snap.isUser);
    EXPECT_EQ(snap.parameterValues, sources);
}

TEST(PresetRecord, EncodesCompactInFieldOrderWithShortestFloats) {
    InstrumentPreset preset("Bass \"1\"\n\x01");
    preset.uid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    preset.originalUid = "00000000-0000-4000-8000-000000000000";
    preset.position = -7;
    preset.infoText = "caf\xC3\xA9 \xFF"; // a stray byte that is not UTF-8
    preset.modWheelDestination = ModwheelDestination::lfo2rate;
    preset.isUser = true;
    preset.keyboardOctave = 3;
    preset.category = 1;
    preset.bankNumber = 2;
    preset.programChangeNumber = 127;
    preset.pathOnDisk = "/a/b";
    preset.presetCategory = 5;
    preset.version = "1.2";
    preset.parameterValues = {{"zindlecutoff", 0.1f}, {"zindlelayer1Sound", 4096.0f}, {"zindlex", 1e-7f}};
    preset.seqTempo = 120.0;
    // The text is compared as a whole, so a change in key order or number format fails here. 0.1f
    // is written as 0.1 and not with the digits it has as a double, 4096 has no fraction, and the
    // stray byte has become the three bytes of U+FFFD. The path stands between the program change
    // and the preset category.
    EXPECT_EQ(preset.encode(),
              "{\"uid\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"name\":\"Bass \\\"1\\\"\\n\\u0001\","
              "\"position\":-7,\"infoText\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"modWheelDestination\":6,\"isUser\":true,"
              "\"keyboardOctave\":3,\"category\":1,\"bankNumber\":2,\"programChangeNumber\":127,"
              "\"pathOnDisk\":\"/a/b\",\"presetCategory\":5,\"version\":\"1.2\","
              "\"originalUid\":\"00000000-0000-4000-8000-000000000000\",\"parameterValues\":["
              "{\"identifier\":\"zindlecutoff\",\"value\":0.1},{\"identifier\":\"zindlelayer1Sound\",\"value\":4096},"
              "{\"identifier\":\"zindlex\",\"value\":1e-07}],\"seqTempo\":120}");

    // Strict decoding gives the same fields back (the stray byte stays replaced).
    InstrumentPreset expected = preset;
    // The replacement happens while encoding, so the original byte cannot come back and the
    // expected record has to carry the three bytes instead.
    expected.infoText = "caf\xC3\xA9 \xEF\xBF\xBD";
    EXPECT_EQ(InstrumentPreset::decode(preset.encode()), expected);
    preset.pathOnDisk.reset();
    preset.infoText = "plain";
    const std::string text = preset.encode();
    // A missing path leaves the key out altogether instead of writing null.
    EXPECT_EQ(text.find("pathOnDisk"), std::string::npos);
    EXPECT_EQ(InstrumentPreset::decode(text), preset);

    // Every float value survives the round trip bit for bit.
    for (float value : {0.1f, 1.0f / 3.0f, std::numeric_limits<float>::denorm_min(), -0.0f,
                        std::numeric_limits<float>::max(), 0.999999940f}) {
        preset.parameterValues = {{"zindlev", value}};
        const float back = InstrumentPreset::decode(preset.encode()).parameterValues.at(0).value();
        // Minus zero compares equal to zero, so the sign is checked on its own; the next line
        // alone would accept a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
        EXPECT_EQ(back, value) << preset.encode();
    }

    // JSON has no text for NaN or infinity: the encoder refuses, and no representation is made.
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        preset.parameterValues = {{"zindlev", bad}};
        std::string domain;
        // Encoding fails with 4866, while the decoding failures in the tests below give 4864. The
        // domain is the same.
        EXPECT_EQ(errorCode([&] { (void)preset.encode(); }, &domain), 4866);
        EXPECT_EQ(domain, "NSCocoaErrorDomain");
        // The same value that makes encode throw gives an empty result here, so the caller has to
        // check it and needs no catch.
        EXPECT_FALSE(preset.dictionaryRepresentation().has_value());
    }
    // With the parameter list empty, the tempo is the only value left that can make the encoder
    // refuse.
    preset.parameterValues.clear();
    preset.seqTempo = std::nan("");
    EXPECT_EQ(errorCode([&] { (void)preset.encode(); }), 4866);
}

TEST(PresetRecord, StrictDecodingRequiresEveryKeyWithItsType) {
    // The unchanged text has to decode first. Only then can each failure below be put down to the
    // one key that was altered.
    const InstrumentPreset full = InstrumentPreset::decode(presetJSON());
    EXPECT_EQ(full.uid, "U");
    EXPECT_EQ(full.originalUid, "O");
    EXPECT_EQ(full.category, 4);
    EXPECT_EQ(full.modWheelDestination, ModwheelDestination::cutoff);
    EXPECT_EQ(full.seqTempo, 99.5);
    ASSERT_EQ(full.parameterValues.size(), 1u);
    EXPECT_EQ(full.parameterValues[0], ParameterValuePair("zindlecutoff", 0.5f));

    struct Case {
        const char* key;
        const char* value;
    };
    // An empty value drops the key. The destinations run from 0 to 6, so 7 and -1 lie just
    // outside. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, 1e39 is
    // beyond the largest float of about 3.4e38, and 1e400 is beyond any double.
    const Case failures[] = {
        {"seqTempo", ""},
        {"uid", ""},
        {"parameterValues", ""},
        {"modWheelDestination", "7"},
        {"modWheelDestination", "-1"},
        {"modWheelDestination", "\"2\""},
        {"parameterValues", "[{\"value\":0.5}]"},
        {"parameterValues", "[{\"identifier\":\"a\"}]"},
        {"parameterValues", "[{\"identifier\":\"a\",\"value\":1e39}]"}, // no float holds it
        {"parameterValues", "[5]"},
        {"position", "2.5"},
        {"position", "9223372036854775808"},
        // Strictly an integer is a JSON integer: an integral real is refused, as the lenient
        // readers alone take it.
        {"position", "2.0"},
        {"keyboardOctave", "1e0"},
        {"modWheelDestination", "2.0"},
        {"isUser", "1"},
        {"name", "null"},
        {"pathOnDisk", "5"},
        {"seqTempo", "1e400"},
        {"seqTempo", "\"120\""},
    };
    for (const Case& c : failures) {
        std::string domain;
        EXPECT_EQ(errorCode([&] { (void)InstrumentPreset::decode(presetJSON(c.key, c.value)); }, &domain), 4864)
            << c.key << " = " << c.value;
        EXPECT_EQ(domain, "NSCocoaErrorDomain");
    }
    // Besides text that is cut off or holds something other than an object, the last case has a
    // stray character after the closing brace; it must not be ignored.
    for (const char* text : {"", "[]", "{", "\"x\"", "null", "{\"uid\":\"U\"} x"}) {
        EXPECT_EQ(errorCode([&] { (void)InstrumentPreset::decode(text); }), 4864) << text;
    }
    // Nested far beyond any record: refused as a whole, without building the tree.
    EXPECT_EQ(errorCode([&] { (void)InstrumentPreset::decode(std::string(1 << 20, '[')); }), 4864);

    // For the optional path, null means the same as a missing key, while null for the required
    // name is among the failures above.
    EXPECT_FALSE(InstrumentPreset::decode(presetJSON("pathOnDisk", "null")).pathOnDisk.has_value());
    EXPECT_EQ(InstrumentPreset::decode(presetJSON("pathOnDisk", "\"/p\"")).pathOnDisk, "/p");
    EXPECT_EQ(InstrumentPreset::decode(presetJSON("position", "-2")).position, -2);
    EXPECT_EQ(InstrumentPreset::decode(presetJSON("seqTempo", "90")).seqTempo, 90.0); // reals take any number
    // An unknown key is passed over together with its nested value, so text with additional keys
    // still decodes.
    EXPECT_EQ(InstrumentPreset::decode(presetJSON("extra", "{\"any\":[1]}")).name, "N");
}

TEST(PresetRecord, LenientReaderTakesEachKeyOnlyWithItsType) {
    const BundleVersion bundle({{"CFBundleVersion", std::string("88")}});
    // The second argument chooses between keeping the uid found in the text (false) and making a
    // new one (true). With no uid in the text a new one is made either way.
    const InstrumentPreset empty = kx::PresetFromDictionary("{}", false);
    EXPECT_EQ(empty.name, "PresetFromDictionary");
    EXPECT_TRUE(isUpperUUID(empty.uid));
    EXPECT_EQ(empty.originalUid, empty.uid);
    EXPECT_EQ(empty.position, 0);
    EXPECT_EQ(empty.infoText, "Zindle Synth Kestrix");
    EXPECT_EQ(empty.modWheelDestination, ModwheelDestination::vibrato);
    EXPECT_FALSE(empty.isUser);
    EXPECT_EQ(empty.keyboardOctave, 2);
    EXPECT_EQ(empty.category + empty.bankNumber + empty.programChangeNumber + empty.presetCategory, 0);
    EXPECT_EQ(empty.version, "88");
    EXPECT_FALSE(empty.pathOnDisk.has_value());
    EXPECT_EQ(empty.seqTempo, 120.0);
    EXPECT_TRUE(empty.parameterValues.empty());
    // Text that is no object reads as an empty one.
    for (const char* text : {"", "[1]", "nonsense", "\"x\""}) {
        // Text that is not valid JSON and JSON that is no object end the same way, with a preset
        // made of defaults and no error.
        EXPECT_EQ(kx::PresetFromDictionary(text, false).name, "PresetFromDictionary") << text;
    }

    const InstrumentPreset full = kx::PresetFromDictionary(presetJSON(), false);
    EXPECT_EQ(full.uid, "U");
    EXPECT_EQ(full.originalUid, "U"); // "originalUid" is never read
    EXPECT_EQ(full.category, 0);      // nor is "category"
    EXPECT_EQ(full.position, 3);
    EXPECT_EQ(full.modWheelDestination, ModwheelDestination::cutoff);
    EXPECT_TRUE(full.isUser);
    EXPECT_EQ(full.keyboardOctave, 1);
    EXPECT_EQ(full.bankNumber, 5);
    EXPECT_EQ(full.programChangeNumber, 6);
    EXPECT_EQ(full.presetCategory, 7);
    EXPECT_EQ(full.version, "V");
    EXPECT_EQ(full.seqTempo, 99.5);
    EXPECT_EQ(full.parameterValues, std::vector<ParameterValuePair>{ParameterValuePair("zindlecutoff", 0.5f)});

    const InstrumentPreset fresh = kx::PresetFromDictionary(presetJSON(), true);
    // The uid in the text is ignored, and the new one is also the original uid, so the result has
    // no tie to the preset it was read from.
    EXPECT_NE(fresh.uid, "U");
    EXPECT_TRUE(isUpperUUID(fresh.uid));
    EXPECT_EQ(fresh.originalUid, fresh.uid);
    // Empty text is still a string, so it is kept as the uid; only a missing or mistyped one is
    // replaced.
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("uid", "\"\""), false).uid, "");

    // One type rule: integers as JSON integers or integral reals in range, Booleans only
    // true/false, reals any finite number.
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("position", "2.0"), false).position, 2);
    // The limits of the 64-bit range have to be read as integers. Through a double,
    // 9223372036854775807 would round up to 2^63 and fall out of range.
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("position", "-9223372036854775808"), false).position, INT64_MIN);
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("position", "9223372036854775807"), false).position, INT64_MAX);
    // This is -2^63 + 1024, the next double above -2^63, so it is exact although written as a
    // real.
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("position", "-9223372036854774784.0"), false).position,
              -9223372036854774784);
    // Below -2^63 the text rounds to -2^63 as a real: the field keeps its default.
    for (const char* bad : {"2.5", "\"2\"", "true", "1e300", "null", "-9223372036854775809", "-9223372036854776832",
                            "-92233720368547758.09e2", "9223372036854775808", "-1e19"}) {
        // The test has to be made on the text, not on the rounded number: -9223372036854776832 is
        // -2^63 - 1024, halfway between two doubles, and rounds to the even one, -2^63, which
        // would look like a value in range.
        EXPECT_EQ(kx::PresetFromDictionary(presetJSON("position", bad), false).position, 0) << bad;
        // The default octave is 2 and not 0, so this tells a kept default from a value that was
        // read as zero.
        EXPECT_EQ(kx::PresetFromDictionary(presetJSON("keyboardOctave", bad), false).keyboardOctave, 2) << bad;
    }
    EXPECT_FALSE(kx::PresetFromDictionary(presetJSON("isUser", "1"), false).isUser);
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("seqTempo", "90"), false).seqTempo, 90.0);
    // Only the tempo falls back to its default; strict decoding refuses the whole record for the
    // same number.
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("seqTempo", "1e400"), false).seqTempo, 120.0);
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("name", "7"), false).name, "PresetFromDictionary");
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("modWheelDestination", "7"), false).modWheelDestination,
              ModwheelDestination::vibrato);
    // An integral real is accepted for the destination too: 3.0 reads as 3, the tremolo.
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("modWheelDestination", "3.0"), false).modWheelDestination,
              ModwheelDestination::tremolo);
    EXPECT_EQ(kx::PresetFromDictionary(presetJSON("pathOnDisk", "\"/x\""), false).pathOnDisk, "/x");

    // Pairs are never skipped; a missing identifier is empty text, a value no float holds is 0.
    const InstrumentPreset pairs = kx::PresetFromDictionary(
        presetJSON("parameterValues",
                   "[{\"value\":0.25},{\"identifier\":\"a\",\"value\":\"1\"},{\"identifier\":\"b\",\"value\":1e39},"
                   "{\"identifier\":5,\"value\":1}]"),
        false);
    // Four entries in, four pairs out, in the same order: the missing and the numeric identifier
    // both become empty text, and the string "1" and the too large 1e39 both become 0.
    const std::vector<ParameterValuePair> expected = {{"", 0.25f}, {"a", 0.0f}, {"b", 0.0f}, {"", 1.0f}};
    EXPECT_EQ(pairs.parameterValues, expected);
    // Not an array of objects: no pairs.
    EXPECT_TRUE(kx::PresetFromDictionary(presetJSON("parameterValues", "[{\"identifier\":\"a\",\"value\":1},2]"), false)
                    .parameterValues.empty());
}

TEST(PresetRecord, DictionaryRepresentationCopiesThroughTheLenientReader) {
    InstrumentPreset preset("Copy me");
    // Set to something other than its default, so that its loss on the way through the lenient
    // reader can be seen.
    preset.category = 9;
    preset.pathOnDisk = "/p";
    preset.parameterValues = {{"zindlecutoff", 0.3f}};
    const auto dictionary = preset.dictionaryRepresentation();
    ASSERT_TRUE(dictionary.has_value());
    const InstrumentPreset copy = kx::PresetFromDictionary(*dictionary, true);
    InstrumentPreset expected = preset;
    // The new uid cannot be known beforehand, so it is taken from the copy, for both fields; the
    // check that it really is new stands on its own below.
    expected.uid = expected.originalUid = copy.uid;
    // The representation goes back through the lenient reader, which does not read the category,
    // so the 9 returns as the default 0. The path and the values survive.
    expected.category = 0;
    EXPECT_NE(copy.uid, preset.uid);
    EXPECT_EQ(copy, expected);
}

TEST(PresetBankRecord, LenientReader) {
    const auto bank = PresetBank::fromDictionary("{\"name\":\"A\",\"presets\":[],\"canDelete\":true}");
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(bank->name(), "A");
    EXPECT_TRUE(bank->presets().empty());
    // The text says true, yet the bank reports false: this reader requires the key as a Boolean
    // but does not pass its value on.
    EXPECT_FALSE(bank->canDelete());
    EXPECT_FALSE(bank->midiBankChangeNumber().has_value());
    EXPECT_TRUE(isUpperUUID(bank->uuid()));

    // Each text breaks one condition: no "canDelete", a number in its place, no name, presets that
    // are an object, a preset entry that is no object, and text that is no object at all. Any of
    // them refuses the whole bank.
    for (const char* text : {"{\"name\":\"A\",\"presets\":[]}", "{\"name\":\"A\",\"presets\":[],\"canDelete\":1}",
                             "{\"presets\":[],\"canDelete\":true}", "{\"name\":\"A\",\"presets\":{},\"canDelete\":true}",
                             "{\"name\":\"A\",\"presets\":[{},3],\"canDelete\":true}", "[]", ""}) {
        EXPECT_FALSE(PresetBank::fromDictionary(text).has_value()) << text;
    }

    const auto withNumber = [](const std::string& number) {
        return PresetBank::fromDictionary("{\"name\":\"A\",\"presets\":[],\"canDelete\":false,"
                                          "\"midiBankChangeNumber\":" +
                                          number + "}");
    };
    // A number that cannot be used costs only itself: the bank is still read and has no MIDI bank
    // number. The accepted range ends at 255, and 4.0 passes as an integral real.
    for (const char* none : {"300", "-1", "\"3\"", "2.5", "true", "null"}) {
        ASSERT_TRUE(withNumber(none).has_value()) << none;
        EXPECT_FALSE(withNumber(none)->midiBankChangeNumber().has_value()) << none;
    }
    EXPECT_EQ(withNumber("255")->midiBankChangeNumber(), 255);
    EXPECT_EQ(withNumber("4.0")->midiBankChangeNumber(), 4);

    const auto withUuid = [](const std::string& uuid) {
        return PresetBank::fromDictionary("{\"uuid\":" + uuid + ",\"name\":\"A\",\"presets\":[],\"canDelete\":true}")
            ->uuid();
    };
    EXPECT_EQ(withUuid("\"6f9619ff-8b86-d011-b42d-00c04fc964ff\""), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Free text, a last group with 11 digits instead of 12, a number and empty text. None of them
    // refuses the bank; it gets a new uuid instead.
    for (const char* bad : {"\"not a uuid\"", "\"6F9619FF-8B86-D011-B42D-00C04FC964F\"", "12", "\"\""}) {
        const std::string fresh = withUuid(bad);
        EXPECT_TRUE(isUpperUUID(fresh)) << bad;
    }

    // Presets keep their uids and never fail.
    const auto presets = PresetBank::fromDictionary(
        "{\"name\":\"B\",\"presets\":[{\"uid\":\"K\",\"name\":\"one\"},{}],\"canDelete\":true}");
    ASSERT_TRUE(presets.has_value());
    ASSERT_EQ(presets->presets().size(), 2u);
    EXPECT_EQ(presets->presetUIDs()[0], "K");
    // An empty preset object is filled with defaults, so the bank keeps both entries and their
    // order.
    EXPECT_EQ(presets->presets()[1].name, "PresetFromDictionary");

    EXPECT_TRUE(PresetBank::fromJSONData("{\"name\":\"A\",\"presets\":[],\"canDelete\":true}").has_value());
    // An array, text that breaks off, a bare string and a byte that is not valid UTF-8 all give an
    // empty result, without an exception.
    for (const char* text : {"[{\"name\":\"A\"}]", "{\"name\":", "\"A\"", "\xFF"}) {
        EXPECT_FALSE(PresetBank::fromJSONData(text).has_value()) << text;
    }
    // Nesting deeper than any record (here 100 levels under an unknown key, well-formed) is
    // refused before a tree is built, so a hostile file cannot nest millions deep.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    // A few levels under an unknown key do no harm, so the refusal in the next line comes from the
    // depth and not from the key.
    EXPECT_TRUE(PresetBank::fromJSONData("{\"name\":\"A\",\"presets\":[],\"canDelete\":true,\"x\":[[[]]]}"));
    EXPECT_FALSE(PresetBank::fromJSONData("{\"name\":\"A\",\"presets\":[],\"canDelete\":true,\"x\":" + nested + "}"));
    // The settings reader passes over it and reads the rest.
    EXPECT_FALSE(AppSetting::fromDictionary("{\"firstRun\":false,\"x\":" + nested + "}").firstRun);
    // Brackets inside strings do not count.
    EXPECT_FALSE(AppSetting::fromDictionary("{\"firstRun\":false,\"x\":\"" + std::string(100, '[') + "\"}").firstRun);
}

TEST(PresetBankRecord, StrictCodingAndErrors) {
    InstrumentPreset preset("p");
    preset.parameterValues = {{"zindlecutoff", 0.75f}};
    const PresetBank bank(std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "Bank", {preset}, std::nullopt, true);
    const std::string text = bank.encode();
    EXPECT_EQ(text.rfind("{\"uuid\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"name\":\"Bank\",\"presets\":[{", 0), 0u)
        << text;
    // These 20 characters show that "canDelete" follows the presets directly: a bank without a
    // MIDI bank number leaves that key out.
    EXPECT_EQ(text.substr(text.size() - 20), "}],\"canDelete\":true}");
    EXPECT_EQ(PresetBank::decode(text), bank);

    // A given uuid is kept in upper case; text that is no UUID would make a file that never
    // loads, so the bank gets a fresh one.
    EXPECT_EQ(PresetBank(std::string("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "B", {}, 0, true).uuid(),
              "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const PresetBank renamed(std::string("bank-1"), "B", {}, 0, true);
    EXPECT_TRUE(isUpperUUID(renamed.uuid())) << renamed.uuid();
    // The strict decoder refuses a uuid that is none, as the "nope" case below shows, so this
    // round trip works only because the constructor has replaced "bank-1".
    EXPECT_EQ(PresetBank::decode(renamed.encode()), renamed);

    const PresetBank numbered(std::nullopt, "N", {}, 7, false);
    EXPECT_EQ(numbered.encode(), "{\"uuid\":\"" + numbered.uuid() + "\",\"name\":\"N\",\"presets\":[],"
                                                                   "\"midiBankChangeNumber\":7,\"canDelete\":false}");
    EXPECT_EQ(PresetBank::decode(numbered.encode()), numbered);

    // The additional text goes behind "canDelete", although the encoder writes the MIDI number
    // before it: the decoder does not depend on the order of keys.
    const auto bankJSON = [](const std::string& uuid, const std::string& extra) {
        return "{\"uuid\":" + uuid + ",\"name\":\"B\",\"presets\":[],\"canDelete\":true" + extra + "}";
    };
    const std::string good = "\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"";
    EXPECT_FALSE(PresetBank::decode(bankJSON(good, ",\"midiBankChangeNumber\":null")).midiBankChangeNumber());
    // Zero is a number of its own and must not be confused with having none, which is what null
    // means in the line above.
    EXPECT_EQ(PresetBank::decode(bankJSON(good, ",\"midiBankChangeNumber\":0")).midiBankChangeNumber(), 0);
    // The lenient reader would take several of these: a number out of range would only be dropped,
    // 4.0 would become 4, an unusable uuid would be replaced, and the empty preset would be filled
    // with defaults. Here each one refuses the whole bank.
    for (const std::string& bad : {bankJSON(good, ",\"midiBankChangeNumber\":300"),
                                   bankJSON(good, ",\"midiBankChangeNumber\":-1"),
                                   bankJSON(good, ",\"midiBankChangeNumber\":\"3\""),
                                   bankJSON(good, ",\"midiBankChangeNumber\":4.0"), bankJSON("\"nope\"", ""),
                                   bankJSON("5", ""), std::string("{\"uuid\":") + good + ",\"name\":\"B\",\"presets\":[]}",
                                   bankJSON(good, "").replace(bankJSON(good, "").find("[]"), 2, "[{}]")}) {
        std::string domain;
        EXPECT_EQ(errorCode([&] { (void)PresetBank::decode(bad); }, &domain), 4864) << bad;
        EXPECT_EQ(domain, "NSCocoaErrorDomain");
    }
}

TEST(PresetBankRecord, RemoveSortAndIndexWrap) {
    InstrumentPreset first("first");
    InstrumentPreset twin = first;
    twin.name = "twin";
    PresetBank bank(std::nullopt, "B", {first, twin, InstrumentPreset("other")}, 0, true);
    // The twin has the same uid and differs only in its name. One call takes out one entry, the
    // first, and leaves the twin, which moves to the front.
    EXPECT_TRUE(bank.remove(first));
    ASSERT_EQ(bank.presets().size(), 2u);
    EXPECT_EQ(bank.presets()[0].name, "twin");
    // A preset that is not in the bank gives false and leaves the list as it was.
    EXPECT_FALSE(bank.remove(InstrumentPreset("stranger")));
    EXPECT_EQ(bank.presets().size(), 2u);

    std::vector<PresetBank> banks = {PresetBank(std::nullopt, "three", {}, 3, true),
                                     PresetBank(std::nullopt, "none", {}, std::nullopt, false),
                                     PresetBank(std::nullopt, "zero", {}, 0, true),
                                     PresetBank(std::nullopt, "one", {}, 1, true)};
    // A bank without a number goes before the one numbered 0, and the rest follow in rising order.
    kx::sortByMIDIBankNumber(banks);
    std::vector<std::string> names;
    for (const PresetBank& b : banks) names.push_back(b.name());
    EXPECT_EQ(names, (std::vector<std::string>{"none", "zero", "one", "three"}));

    struct Case {
        std::int64_t index, count, expected;
    };
    // The result lies between 0 and count - 1 also for negative indexes, where the C++ remainder
    // would be negative: -7 % 3 is -1, and the expected value is 2. INT64_MIN leaves -2 on
    // division by 3, so 1 is expected; the extremes also show that nothing overflows on the way.
    const Case cases[] = {{5, 3, 2},   {-1, 3, 2}, {-3, 3, 0}, {-4, 3, 2}, {0, 1, 0}, {-7, 3, 2},
                          {127, 128, 127}, {INT64_MIN, 3, 1}, {INT64_MAX, 10, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(kx::positiveModulo(c.index, c.count), c.expected) << c.index << " mod " << c.count;
    }
}

TEST(AppSettingRecord, LenientReaderDefaultsAndTypes) {
    const AppSetting read = AppSetting::fromDictionary("{}");
    // An empty object must give exactly what the default constructor gives, so the defaults of the
    // reader and of the type cannot drift apart. The lines below then fix the values themselves.
    EXPECT_EQ(read, AppSetting());
    // The defaults, as listed for the settings file.
    EXPECT_EQ(read.settingID, "main");
    EXPECT_TRUE(read.firstRun && read.omniMode && read.loadTempoWithPreset && read.isHeroAnimation && read.darkMode &&
                read.shouldReplaceBetaBanks);
    EXPECT_FALSE(read.isPreRelease || read.signedMailingList || read.backgroundAudioOn || read.pushNotifications ||
                 read.bonusPresets || read.isEasterEggUnlocked || read.platinum || read.firstRunAsAUv3);
    EXPECT_EQ(read.midiChannel, 0);
    EXPECT_EQ(read.bufferLengthRawValue, 8);
    EXPECT_EQ(read.pitchBendUpperSemitones, 2.0f);
    EXPECT_EQ(read.pitchBendLowerSemitones, 2.0f);
    EXPECT_EQ(read.velocitySetting, 0);
    EXPECT_EQ(read.velocityTaper, 1.0);
    EXPECT_EQ(read.launches + read.numberOfTipsShown + read.currentBankIndex + read.currentPresetIndex, 0);
    EXPECT_EQ(read.labelMode, 1);
    EXPECT_EQ(read.octaveRange, 2);
    EXPECT_EQ(read.velocity, 90);
    EXPECT_TRUE(read.userEmail.empty() && read.currentPresetUID.empty() && read.deletedPresetBankIDs.empty() &&
                read.midiCCs.empty());
    EXPECT_EQ(AppSetting::fromDictionary("not json"), AppSetting());

    // Neither text nor the number 0 counts as a Boolean, so the default true stays. Only a real
    // false changes it, as two lines further down.
    EXPECT_TRUE(AppSetting::fromDictionary("{\"firstRun\":\"no\"}").firstRun);
    EXPECT_TRUE(AppSetting::fromDictionary("{\"firstRun\":0}").firstRun);
    EXPECT_FALSE(AppSetting::fromDictionary("{\"firstRun\":false}").firstRun);
    // The two mistyped neighbours do not get in the way of the launches, which take 12.0 as the
    // integer 12.
    EXPECT_EQ(AppSetting::fromDictionary("{\"launches\":12.0,\"velocity\":2.5,\"labelMode\":\"3\"}").launches, 12);
    EXPECT_EQ(AppSetting::fromDictionary("{\"velocity\":2.5}").velocity, 90);
    EXPECT_EQ(AppSetting::fromDictionary("{\"velocityTaper\":3}").velocityTaper, 3.0);
    // Reals a field cannot hold keep the default.
    const AppSetting huge = AppSetting::fromDictionary(
        "{\"pitchBendUpperSemitones\":1e300,\"pitchBendLowerSemitones\":-12,\"velocityTaper\":1e308}");
    // 1e300 fits a double but not this float field, so it keeps its default, while the double
    // field below holds 1e308.
    EXPECT_EQ(huge.pitchBendUpperSemitones, 2.0f);
    EXPECT_EQ(huge.pitchBendLowerSemitones, -12.0f);
    EXPECT_EQ(huge.velocityTaper, 1e308);
    // A number beyond any double costs its own field only.
    const AppSetting beyond = AppSetting::fromDictionary("{\"firstRun\":false,\"velocityTaper\":1e400}");
    EXPECT_FALSE(beyond.firstRun);
    EXPECT_EQ(beyond.velocityTaper, 1.0);

    // The repeated "A" is no error; the ids are kept as a set, so it merges with the first.
    const AppSetting ids = AppSetting::fromDictionary("{\"deletedPresetBankIDs\":[\"A\",\"B\",\"A\"],\"unknown\":1}");
    EXPECT_EQ(ids.deletedPresetBankIDs, (std::set<std::string>{"A", "B"}));
    EXPECT_TRUE(AppSetting::fromDictionary("{\"deletedPresetBankIDs\":\"A\"}").deletedPresetBankIDs.empty());
    // One entry of the wrong type empties the whole list; the readable "A" is not kept on its own.
    EXPECT_TRUE(AppSetting::fromDictionary("{\"deletedPresetBankIDs\":[\"A\",1]}").deletedPresetBankIDs.empty());

    const AppSetting ccs = AppSetting::fromDictionary(
        "{\"midiCCs\":[{\"identifier\":\"zindlecutoff\",\"ccs\":[74],\"displayName\":\"Cutoff\"},"
        "{\"identifier\":\"zindlenoccs\",\"displayName\":\"x\"},"
        "{\"identifier\":\"zindlewide\",\"ccs\":[1,300]},"
        "{\"identifier\":\"zindlenegative\",\"ccs\":[-1]},"
        "{\"ccs\":[2]},"
        "{\"identifier\":\"zindleresonance\",\"ccs\":[71,2.0]}]}");
    // Two of the six entries remain. Those without "ccs" or an identifier and those with a
    // controller of 300 or -1 are left out one by one, and 2.0 reads as 2. The display name is not
    // read either, so "Cutoff" turns into "Parameter".
    const std::vector<MIDICCDefinition> expected = {{"zindlecutoff", {74}, "Parameter"},
                                                    {"zindleresonance", {71, 2}, "Parameter"}};
    EXPECT_EQ(ccs.midiCCs, expected);
    // An array element that is no object empties the whole list, unlike an object that is merely
    // incomplete, which costs only itself.
    EXPECT_TRUE(AppSetting::fromDictionary("{\"midiCCs\":[{\"identifier\":\"a\",\"ccs\":[1]},7]}").midiCCs.empty());
}

// One value the reader cannot take, anywhere in the text, costs that value only; the reading
// says the text was not read whole.
TEST(AppSettingRecord, LenientReaderTakesEveryReadableField) {
    // Puts the text under test between fields with values other than their defaults. Those behind
    // it show that reading went on after the bad value and did not just keep what came before.
    const auto around = [](const std::string& inner) {
        return "{\"firstRun\":false,\"labelMode\":4,\"midiCCs\":[{\"identifier\":\"zindlecutoff\",\"ccs\":[74]}]," + inner +
               ",\"deletedPresetBankIDs\":[\"A\"],\"octaveRange\":5}";
    };
    // The 64 brackets and the object around them make 65 levels.
    const std::string deep65 = std::string(64, '[') + std::string(64, ']');
    const std::string deep300k = std::string(300000, '[') + std::string(300000, ']');
    // The expected launches and taper are the defaults 0 and 1.0 unless the case supplies a value
    // that can be read. The flag for a whole reading is false as soon as anything was lost, even
    // under an unknown key. A number too small for a double is no loss: 1e-400 reads as 0 and the
    // text still counts as whole.
    const struct {
        const char* what;
        std::string inner;
        bool whole;
        std::int64_t launches;
        double velocityTaper;
        std::size_t midiCCs; // beside zindlecutoff's
    } cases[] = {
        {"an unknown key beyond any double", "\"unknown\":1e400", false, 0, 1.0, 0},
        {"a negative one", "\"unknown\":-1.5E+309", false, 0, 1.0, 0},
        {"an integer of 400 digits", "\"unknown\":1" + std::string(400, '0'), false, 0, 1.0, 0},
        {"a real field beyond any double", "\"velocityTaper\":1e400", false, 0, 1.0, 0},
        {"an unknown key nested 65 deep", "\"unknown\":" + deep65, false, 0, 1.0, 0},
        {"an unknown key nested 300000 deep", "\"unknown\":{\"x\":" + deep300k + "}", false, 0, 1.0, 0},
        {"an integer just below -2^63", "\"launches\":-9223372036854775809", false, 0, 1.0, 0},
        {"the same as a real", "\"launches\":-92233720368547758.09e2", false, 0, 1.0, 0},
        {"2^63", "\"launches\":9223372036854775808", false, 0, 1.0, 0},
        {"-2^63", "\"launches\":-9223372036854775808", true, INT64_MIN, 1.0, 0},
        {"-2^63 as a real", "\"launches\":-9.223372036854775808e18", true, INT64_MIN, 1.0, 0},
        {"2^63 - 1", "\"launches\":9223372036854775807", true, INT64_MAX, 1.0, 0},
        {"a mistyped known key", "\"launches\":\"3\"", false, 0, 1.0, 0},
        {"a known key holding an object", "\"launches\":{\"n\":3}", false, 0, 1.0, 0},
        {"an in-range unknown key", "\"unknown\":[1,{\"a\":1e300}],\"launches\":3", true, 3, 1.0, 0},
        {"a number too small, read as zero", "\"velocityTaper\":1e-400", true, 0, 0.0, 0},
        {"an entry's unread key beyond any double",
         "\"midiCCs\":[{\"identifier\":\"zindlecutoff\",\"ccs\":[74]},{\"identifier\":\"zindlegain\",\"ccs\":[7],"
         "\"displayName\":1e400}]",
         false, 0, 1.0, 1},
        {"an entry's controller beyond any double",
         "\"midiCCs\":[{\"identifier\":\"zindlecutoff\",\"ccs\":[74]},{\"identifier\":\"zindlegain\",\"ccs\":[1e400]},"
         "{\"identifier\":\"zindlepan\",\"ccs\":[" + deep65 + "]},{\"identifier\":\"zindledrive\",\"ccs\":[3]}]",
         false, 0, 1.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AppSettingReading reading = AppSetting::read(around(c.inner));
        EXPECT_TRUE(reading.isObject);
        EXPECT_EQ(reading.whole, c.whole);
        const AppSetting& read = reading.setting;
        EXPECT_FALSE(read.firstRun);
        EXPECT_EQ(read.labelMode, 4);
        EXPECT_EQ(read.octaveRange, 5);
        EXPECT_EQ(read.deletedPresetBankIDs, std::set<std::string>{"A"});
        EXPECT_EQ(read.launches, c.launches);
        EXPECT_EQ(read.velocityTaper, c.velocityTaper);
        // The cases that bring their own "midiCCs" repeat that key, and the later list replaces
        // the first: two entries are expected, not three. The size is asserted before the first
        // entry is used.
        ASSERT_EQ(read.midiCCs.size(), 1 + c.midiCCs);
        EXPECT_EQ(read.midiCCs[0], (MIDICCDefinition{"zindlecutoff", {74}, "Parameter"}));
    }

    // A record's own text reads whole; text that is no object is neither.
    AppSetting full;
    full.launches = INT64_MIN;
    full.midiCCs = {{"zindlecutoff", {74, 1}, "Cutoff"}};
    full.deletedPresetBankIDs = {"B"};
    const AppSettingReading own = AppSetting::read(full.encode());
    EXPECT_TRUE(own.isObject && own.whole);
    // The display name is the one field that does not come back here. Its loss does not count
    // against a whole reading, as the check above shows.
    full.midiCCs[0].displayName = "Parameter";
    EXPECT_EQ(own.setting, full);
    // Text that is not valid JSON is not read in part: a missing brace, a second object behind the
    // first or a number with a leading zero gives plain defaults, even if fields before the error
    // could be read.
    for (const std::string text : {"", "[1]", "{\"a\":1", "{\"a\":1e400", "{}{}", "{\"a\":01}"}) {
        const AppSettingReading none = AppSetting::read(text);
        EXPECT_FALSE(none.isObject || none.whole) << text;
        EXPECT_EQ(none.setting, AppSetting()) << text;
    }
}

TEST(AppSettingRecord, StrictCodingRoundTrips) {
    AppSetting setting;
    setting.firstRun = false;
    setting.midiChannel = 9;
    setting.userEmail = "a@b.c";
    setting.pitchBendUpperSemitones = 12.0f;
    setting.pitchBendLowerSemitones = 0.1f;
    setting.velocityTaper = 0.4;
    setting.deletedPresetBankIDs = {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "00000000-0000-4000-8000-000000000000"};
    setting.currentPresetUID = "U";
    // The second assignment has no controllers at all. An empty list is valid and has to survive
    // both readers, unlike a missing one.
    setting.midiCCs = {{"zindlecutoff", {74, 1}, "Cutoff"}, {"zindlemute", {}, "Mute"}};
    const std::string text = setting.encode();
    EXPECT_EQ(text.rfind("{\"settingID\":\"main\",\"firstRun\":false,\"isPreRelease\":false,", 0), 0u) << text;
    // The comma belongs to the search: it makes sure that the float ends after 0.1 and is not
    // written with the additional digits of a double.
    EXPECT_NE(text.find("\"pitchBendLowerSemitones\":0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"midiCCs\":[{\"identifier\":\"zindlecutoff\",\"ccs\":[74,1],\"displayName\":\"Cutoff\"},"),
              std::string::npos)
        << text;
    EXPECT_EQ(AppSetting::decode(text), setting);

    // The lenient reader returns every other field of the encoded settings unchanged, so the
    // display names are all that has to be adjusted.
    AppSetting lenient = setting;
    for (MIDICCDefinition& definition : lenient.midiCCs) definition.displayName = "Parameter";
    EXPECT_EQ(AppSetting::fromDictionary(text), lenient);

    // Every one of the 32 keys is required.
    const std::string keys[] = {"settingID", "firstRun", "velocityTaper", "deletedPresetBankIDs", "midiCCs",
                                "shouldReplaceBetaBanks"};
    for (const std::string& key : keys) {
        std::string without = text;
        const std::size_t at = without.find("\"" + key + "\":");
        ASSERT_NE(at, std::string::npos);
        without.replace(at, key.size() + 2, "\"renamed\":");
        EXPECT_EQ(errorCode([&] { (void)AppSetting::decode(without); }), 4864) << key;
    }
    std::string noName = text;
    // The 23 characters are the comma, the key and its value, so the rest stays valid JSON. One
    // assignment without its name is enough to refuse the whole record here.
    noName.replace(noName.find(",\"displayName\":\"Cutoff\""), 23, "");
    EXPECT_EQ(errorCode([&] { (void)AppSetting::decode(noName); }), 4864);
    EXPECT_EQ(errorCode([&] { (void)AppSetting::decode("{}"); }), 4864);
    // Integers strictly as JSON integers, though the lenient reader takes 12.0.
    std::string realLaunches = text;
    // Only the spelling of the number changes, from 0 to 12.0. The same text then goes to both
    // readers, and only the strict one refuses it.
    realLaunches.replace(realLaunches.find("\"launches\":0"), 12, "\"launches\":12.0");
    EXPECT_EQ(AppSetting::fromDictionary(realLaunches).launches, 12);
    EXPECT_EQ(errorCode([&] { (void)AppSetting::decode(realLaunches); }), 4864);

    // A MIDI map: an array of assignments.
    EXPECT_EQ(MIDICCDefinition::encodeArray(setting.midiCCs),
              "[{\"identifier\":\"zindlecutoff\",\"ccs\":[74,1],\"displayName\":\"Cutoff\"},"
              "{\"identifier\":\"zindlemute\",\"ccs\":[],\"displayName\":\"Mute\"}]");
    // The array form keeps the display names, since it goes through the strict decoder and not the
    // lenient one.
    EXPECT_EQ(MIDICCDefinition::decodeArray(MIDICCDefinition::encodeArray(setting.midiCCs)), setting.midiCCs);
    // An object in place of the array, a controller of 256, which is one above the range of a
    // byte, a missing display name and a controller written as a real. Each refuses the whole map,
    // not just its own entry.
    for (const char* bad : {"{}", "[{\"identifier\":\"a\",\"ccs\":[256],\"displayName\":\"b\"}]",
                            "[{\"identifier\":\"a\",\"ccs\":[1]}]",
                            "[{\"identifier\":\"a\",\"ccs\":[2.0],\"displayName\":\"b\"}]"}) {
        EXPECT_EQ(errorCode([&] { (void)MIDICCDefinition::decodeArray(bad); }), 4864) << bad;
    }
}

} // namespace preset_records_test
