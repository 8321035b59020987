// The settings holder: "settings.json" read, applied to a conductor, a keyboard and the session,
// copied back and written; hostile files; the preset store's delegate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace parent_app_settings_test {

// A keyboard that holds plain values and counts what is done to it. Tests write the public fields
// directly to play the user's changes, which leaves the counters alone, while the setters the
// holder calls add to changes even when the value stays the same.
class FakeKeyboard : public SynthKeyboardSettings {
public:
    KeyboardVelocitySetting velocitySetting() const override { return velocitySetting_; }
    void setVelocitySetting(KeyboardVelocitySetting setting) override {
        ++changes;
        velocitySetting_ = setting;
    }
    std::int64_t labelMode() const override { return labelMode_; }
    void setLabelMode(std::int64_t mode) override {
        ++changes;
        labelMode_ = mode;
    }
    std::int64_t octaveCount() const override { return octaveCount_; }
    void setOctaveCount(std::int64_t count) override {
        ++changes;
        octaveCount_ = count;
    }
    bool darkMode() const override { return darkMode_; }
    void setDarkMode(bool dark) override {
        ++changes;
        darkMode_ = dark;
    }
    std::uint8_t currentVelocity() const override { return currentVelocity_; }
    void setCurrentVelocity(std::uint8_t velocity) override {
        ++changes;
        currentVelocity_ = velocity;
    }
    // Counted apart from changes, so a test can tell one redraw after a whole load from one redraw
    // per setter.
    void setNeedsDisplay() override { ++redraws; }

    // These starting values all differ from the record's defaults (fixed, label mode 1, 2 octaves,
    // dark, velocity 90), so a setter that is not called leaves a visible difference.
    KeyboardVelocitySetting velocitySetting_ = KeyboardVelocitySetting::normal;
    std::int64_t labelMode_ = 0;
    std::int64_t octaveCount_ = 5;
    bool darkMode_ = false;
    std::uint8_t currentVelocity_ = 33;
    int changes = 0;
    int redraws = 0;
};

// The container is asked for on each call, so the path follows the private folder in force at that
// moment.
std::filesystem::path settingsPath() { return platform::Paths::appGroupContainer() / "settings.json"; }

// The text reaches the disk as given, valid JSON or not, which the tests with damaged files depend
// on.
void writeSettings(const std::string& text) { platform::JsonStore::save(platform::Paths::appGroupContainer(), "settings.json", text); }

namespace fs = std::filesystem;

// Read in binary so that two files can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parser throws on a missing, empty or malformed file, so a test that reads back a bad store
// fails at this point.
nlohmann::json readSettings() {
    std::ifstream in(settingsPath());
    return nlohmann::json::parse(in);
}

// Keeps the order of the log and drops lines of other sources, so a test can compare the complete
// list of what the named file logged.
std::vector<std::string> linesOf(const platform::LogCapture& capture, std::string_view file) {
    std::vector<std::string> lines;
    for (const std::string& message : capture.messages()) {
        if (message.find(file) != std::string::npos) lines.push_back(message);
    }
    return lines;
}

// The log line TWLog writes for a site: "file:function:line:content (file:function:line)".
std::string logLine(std::string_view function, int line, std::string_view content) {
    // For "saveAppSettings()", 107 and "error saving" the result is
    // "Parent+AppSettings:saveAppSettings():107:error saving
    // (Parent+AppSettings:saveAppSettings():107)". The number is part of the compared text, so
    // moving the logging statement in the settings source means changing the number here.
    const std::string where = "Parent+AppSettings:" + std::string(function) + ":" + std::to_string(line);
    return where + ":" + std::string(content) + " (" + where + ")";
}

// One conductor for the suite; every test starts without a settings file and with the live
// values it reads reset.
class ParentAppSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env_.reset(); }

    void SetUp() override {
        // remove_all and not remove, because some tests put a directory in place of either file; a
        // path that does not exist is no error.
        std::filesystem::remove_all(settingsPath());
        std::filesystem::remove_all(platform::Paths::appGroupContainer() / "settings.json.bad");
        Conductor& c = conductor();
        // The conductor outlives each test, so assignments made by one would otherwise be written
        // out by the next.
        for (InstrumentParameter* parameter : c.allParameterControls()) parameter->setMidiControllers({});
        c.velocityTaper = 1.0;
        c.pitchBendUpperSemitones = 2.0f;
        c.pitchBendLowerSemitones = 2.0f;
        c.omniMode = true;
        c.midiChannelIn = 0;
        c.instrument->core->setChannel(0);
        c.backgroundAudioEnabled = false;
        c.isHeroAnimation = true;
        // Its raw value is 10 while the record's default is 8, so a test can tell whether a load
        // applied a buffer length or left this one.
        TWSettings::setBufferLength(TWSettings::BufferLength::samples1024);
        platform::AudioSession::sharedInstance().clearRefusals();
        // A new holder starts with a default record; nothing a former test loaded or changed in
        // memory carries over.
        holder = std::make_shared<ParentAppSettings>();
        holder->setConductor(env_->conductor);
        holder->setKeyboard(keyboard);
    }
    // The buffer length is a process-wide setting, so it is put back for the suites that follow.
    void TearDown() override { TWSettings::setBufferLength(TWSettings::BufferLength::samples256); }

    static Conductor& conductor() { return *env_->conductor; }
    // The index is the position in the conductor's control list, which is also the order of
    // "midiCCs" in a stored file. It is not checked and has to stay below the number of controls.
    static InstrumentParameter& parameter(std::size_t index) { return *conductor().allParameterControls()[index]; }

    // Shared by the suite, whereas the two members below are made anew for each test, as the
    // framework builds one fixture object per test.
    static inline std::unique_ptr<kxtest::ConductorEnvironment> env_;
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<ParentAppSettings> holder;
};

TEST_F(ParentAppSettingsTest, FirstStartAppliesDefaultsAndWritesEveryParameter) {
    // Moved away from the defaults on purpose: with no file there, the call below has to bring
    // back omni mode, channel 0 and a taper of 1.
    conductor().omniMode = false;
    conductor().midiChannelIn = 9;
    conductor().velocityTaper = 3.0;

    holder->setDefaultsFromAppSettings();
    EXPECT_EQ(keyboard->velocitySetting_, KeyboardVelocitySetting::fixed);
    EXPECT_EQ(keyboard->labelMode_, 1);
    EXPECT_EQ(keyboard->octaveCount_, 2);
    EXPECT_TRUE(keyboard->darkMode_);
    EXPECT_EQ(keyboard->currentVelocity_, 90);
    // One redraw for the whole set, not one for each of the values above.
    EXPECT_EQ(keyboard->redraws, 1);
    EXPECT_TRUE(conductor().omniMode);
    EXPECT_EQ(conductor().midiChannelIn, 0);
    EXPECT_EQ(conductor().instrument->core->channel(), 0);
    EXPECT_EQ(conductor().velocityTaper, 1.0);
    // The raw value is the power of two of the sample count: 8 stands for 256 samples, the length
    // the session is asked for in seconds just below.
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 8);
    EXPECT_DOUBLE_EQ(platform::AudioSession::sharedInstance().preferredIOBufferDuration(),
                     256.0 / TWSettings::sampleRate());

    holder->storeAppSettings();
    const nlohmann::json file = readSettings();
    ASSERT_TRUE(file.is_object());
    // Counts the keys of the record, so adding or removing a stored field has to change this
    // number as well.
    EXPECT_EQ(file.size(), 32u);
    // What the store writes has to be readable by the record's own decoder.
    EXPECT_NO_THROW(AppSetting::decode(file.dump()));
    EXPECT_EQ(file["bufferLengthRawValue"], 8);
    EXPECT_EQ(file["midiChannel"], 0);
    EXPECT_EQ(file["omniMode"], true);
    EXPECT_EQ(file["velocityTaper"], 1.0);
    EXPECT_EQ(file["labelMode"], 1);
    EXPECT_EQ(file["octaveRange"], 2);
    EXPECT_EQ(file["darkMode"], true);
    EXPECT_EQ(file["velocity"], 90);
    EXPECT_EQ(file["velocitySetting"], 0);
    const nlohmann::json& ccs = file["midiCCs"];
    // Stops the test on a wrong count, since the loop below pairs entry i with control i.
    ASSERT_EQ(ccs.size(), 167u);
    for (std::size_t i = 0; i < ccs.size(); ++i) {
        const InstrumentParameter& p = parameter(i);
        EXPECT_EQ(ccs[i]["identifier"], "zindle" + std::string(p.baseParameter().key())) << i;
        EXPECT_EQ(ccs[i]["displayName"], std::string(p.baseParameter().displayName())) << i;
        // A control without assignments is still listed, with an empty array and not null.
        EXPECT_EQ(ccs[i]["ccs"], nlohmann::json::array()) << i;
    }
}

// Stored values applied by a load: out-of-range and wrong-typed values apply the bounded ones.
TEST_F(ParentAppSettingsTest, LoadAppliesStoredValuesWithinTheirRanges) {
    struct Case {
        const char* file;
        int bufferRaw;
        int channel;
        bool omni;
        int velocity;
        KeyboardVelocitySetting mode;
    };
    using Mode = KeyboardVelocitySetting;
    // Each file replaces the whole record, so a key left out comes back as its default. Buffer
    // lengths 5 to 12 are taken and 4 or 13 become 8. A channel of 16 falls back to 0, while
    // velocity is clamped: 128 gives 127 and -200 gives 1. A whole 64.0 counts as 64, but 64.5, a
    // string, or a number for a boolean gives the default.
    const Case cases[] = {
        {R"({"bufferLengthRawValue":4})", 8, 0, true, 90, Mode::fixed},
        {R"({"bufferLengthRawValue":13})", 8, 0, true, 90, Mode::fixed},
        {R"({"bufferLengthRawValue":5,"velocitySetting":1})", 5, 0, true, 90, Mode::normal},
        {R"({"bufferLengthRawValue":12,"velocitySetting":2})", 12, 0, true, 90, Mode::inverted},
        {R"({"bufferLengthRawValue":-9223372036854775808,"velocitySetting":7})", 8, 0, true, 90, Mode::fixed},
        {R"({"midiChannel":15,"omniMode":false,"velocitySetting":-1})", 8, 15, false, 90, Mode::fixed},
        {R"({"midiChannel":16,"omniMode":false})", 8, 0, false, 90, Mode::fixed},
        {R"({"midiChannel":-1,"omniMode":false})", 8, 0, false, 90, Mode::fixed},
        {R"({"midiChannel":272,"velocity":0})", 8, 0, true, 1, Mode::fixed},
        {R"({"velocity":128})", 8, 0, true, 127, Mode::fixed},
        {R"({"velocity":-200})", 8, 0, true, 1, Mode::fixed},
        {R"({"velocity":64.0})", 8, 0, true, 64, Mode::fixed},
        {R"({"midiChannel":"3","omniMode":0,"velocity":64.5,"velocitySetting":true})", 8, 0, true, 90, Mode::fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeSettings(c.file);
        holder->loadSettingsFromDevice();
        EXPECT_EQ(TWSettings::bufferLength().rawValue(), c.bufferRaw);
        // ldexp(1.0, n) is 2 to the power n: raw 5 asks for 32 samples and raw 12 for 4096, each
        // divided by the sample rate.
        EXPECT_DOUBLE_EQ(platform::AudioSession::sharedInstance().preferredIOBufferDuration(),
                         std::ldexp(1.0, c.bufferRaw) / TWSettings::sampleRate());
        EXPECT_EQ(conductor().midiChannelIn, c.channel);
        // The channel lives in two places, the conductor and the instrument's core, and a load has
        // to set both alike.
        EXPECT_EQ(conductor().instrument->core->channel(), c.channel);
        EXPECT_EQ(conductor().omniMode, c.omni);
        EXPECT_EQ(keyboard->currentVelocity_, c.velocity);
        EXPECT_EQ(keyboard->velocitySetting_, c.mode);
    }

    // A mode that applied as fixed is stored as 0.
    writeSettings(R"({"velocitySetting":7})");
    holder->loadSettingsFromDevice();
    // The record keeps the odd 7 while the keyboard has been given fixed. The store then copies
    // the keyboard's mode back, so 0 reaches the file.
    EXPECT_EQ(holder->appSettings()->velocitySetting, 7);
    holder->storeAppSettings();
    EXPECT_EQ(readSettings()["velocitySetting"], 0);
}

TEST_F(ParentAppSettingsTest, LoadAppliesMIDIAssignmentsByIdentifier) {
    InstrumentParameter& first = parameter(0);
    InstrumentParameter& second = parameter(1);
    InstrumentParameter& emptied = parameter(2);
    InstrumentParameter& untouched = parameter(3);
    // Given assignments beforehand, so that an entry with an empty list can be told from an entry
    // that is passed over.
    emptied.setMidiControllers({8});
    untouched.setMidiControllers({9});
    // In this library's list syntax a list of pairs led by strings becomes an object and another
    // list an array, so {2, 3} is [2,3]. The empty array is spelled out because empty braces do
    // not make one.
    const nlohmann::json file = {
        {"midiCCs",
         {
             {{"identifier", "zindleNoSuchParameter"}, {"ccs", {5}}},
             {{"identifier", first.identifier()}, {"ccs", {1}}, {"displayName", "Ignored"}},
             {{"identifier", second.identifier()}, {"ccs", {2, 3}}},
             {{"identifier", emptied.identifier()}, {"ccs", nlohmann::json::array()}},
             {{"identifier", untouched.identifier()}, {"ccs", {300}}},
             {{"identifier", first.identifier()}, {"ccs", {4}}},
         }},
    };
    writeSettings(file.dump());
    holder->loadSettingsFromDevice();
    // The first control is listed twice, with 1 and then 4. The later entry replaces the earlier
    // one and does not add to it.
    EXPECT_EQ(first.midiControllers(), (std::vector<std::uint8_t>{4}));
    // The lookup has to follow the list: 4 is found, and the 1 set by the earlier entry is gone.
    EXPECT_TRUE(first.hasMidiController(4));
    EXPECT_FALSE(first.hasMidiController(1));
    EXPECT_EQ(second.midiControllers(), (std::vector<std::uint8_t>{2, 3}));
    EXPECT_TRUE(emptied.midiControllers().empty());
    EXPECT_FALSE(emptied.hasMidiController(8));
    // 300 does not fit the eight bits of a controller number, so the entry changes nothing and the
    // 9 stays.
    EXPECT_EQ(untouched.midiControllers(), (std::vector<std::uint8_t>{9}));

    // Taken back in control order, with the parameters' own display names.
    holder->storeAppSettings();
    const nlohmann::json stored = readSettings()["midiCCs"];
    ASSERT_EQ(stored.size(), 167u);
    EXPECT_EQ(stored[0]["ccs"], nlohmann::json::array({4}));
    EXPECT_EQ(stored[0]["displayName"], std::string(first.baseParameter().displayName()));
    EXPECT_EQ(stored[1]["ccs"], nlohmann::json::array({2, 3}));
    // Taken from the live control; the 300 in the loaded file leaves no trace.
    EXPECT_EQ(stored[3]["ccs"], nlohmann::json::array({9}));
}

TEST_F(ParentAppSettingsTest, TextThatIsNotAnObjectLeavesTheRecordAndAppliesIt) {
    platform::LogCapture capture;
    // Covers broken text, an empty file, valid JSON of another kind, an object cut short and two
    // objects in a row.
    for (const char* text : {"not json {", "", "[1,2]", "\"text\"", "{\"a\":1", "{}{}"}) {
        SCOPED_TRACE(text);
        // Set by hand to values that are not defaults, so a reset of the record would be noticed.
        holder->appSettings()->labelMode = 3;
        holder->appSettings()->midiChannel = 4;
        writeSettings(text);
        keyboard->redraws = 0;
        holder->loadSettingsFromDevice();
        EXPECT_EQ(holder->appSettings()->labelMode, 3);
        // The load still applies the record in memory: the 3 set above reaches the keyboard
        // although the file gave nothing.
        EXPECT_EQ(keyboard->labelMode_, 3);
        EXPECT_EQ(conductor().midiChannelIn, 4);
        EXPECT_EQ(keyboard->redraws, 1);
    }
    // Text of this kind is not treated as a loading error, so no line is logged for any of the
    // six.
    EXPECT_TRUE(linesOf(capture, "Parent+AppSettings").empty());

    // A value nested deeper than any record is passed over, without exhausting the stack.
    holder->appSettings()->labelMode = 3;
    // The key before the nested value is still taken: labelMode goes from 3 to 5, and octaveRange,
    // which the file lacks, is the default 2.
    writeSettings("{\"labelMode\":5,\"a\":" + std::string(300000, '[') + std::string(300000, ']') + "}");
    holder->loadSettingsFromDevice();
    EXPECT_EQ(holder->appSettings()->labelMode, 5);
    EXPECT_EQ(holder->appSettings()->octaveRange, 2);

    // An object replaces the whole record (missing keys are defaults); the next store writes it.
    writeSettings(" \n{\"octaveRange\":4}");
    holder->loadSettingsFromDevice();
    // The 5 of the file before is gone, since this file has no labelMode and the default is 1.
    EXPECT_EQ(holder->appSettings()->labelMode, 1);
    EXPECT_EQ(keyboard->octaveCount_, 4);
    holder->storeAppSettings();
    EXPECT_EQ(readSettings()["octaveRange"], 4);
}

// One value the reader cannot take costs that value only; the file it was in is kept beside the
// one the next store writes.
TEST_F(ParentAppSettingsTest, AFileNotReadWholeKeepsItsOtherFieldsAndIsKeptByTheNextStore) {
    const fs::path kept = platform::Paths::appGroupContainer() / "settings.json.bad";
    InstrumentParameter& learned = parameter(4);
    // These values differ from the defaults and go into a good file first; the rounds below damage
    // copies of that file.
    learned.setMidiControllers({21, 22});
    conductor().midiChannelIn = 7;
    conductor().omniMode = false;
    keyboard->labelMode_ = 3;
    holder->storeAppSettings();
    const std::string stored = fileText(settingsPath());
    // The loop cuts off this closing brace, adds a damaged field and closes the object again.
    ASSERT_EQ(stored.back(), '}');

    // 1e400 is beyond a double, the second number is one below the smallest 64-bit integer, and
    // the third value nests 65 arrays. Each follows the good fields, so the text is still an
    // object with a single value that cannot be taken.
    for (const std::string& damage : {std::string(",\"unknown\":1e400"), std::string(",\"launches\":-9223372036854775809"),
                                      ",\"unknown\":" + std::string(65, '[') + std::string(65, ']')}) {
        SCOPED_TRACE(damage);
        const std::string file = stored.substr(0, stored.size() - 1) + damage + "}";
        writeSettings(file);
        // Removed in each round, so the kept file found later comes from this round's store.
        std::filesystem::remove(kept);
        // The live values go back to their defaults, so what the checks find after the load can
        // only have come from the file.
        learned.setMidiControllers({});
        conductor().midiChannelIn = 0;
        conductor().omniMode = true;
        keyboard->labelMode_ = 1;

        holder->loadSettingsFromDevice();
        EXPECT_EQ(learned.midiControllers(), (std::vector<std::uint8_t>{21, 22}));
        EXPECT_EQ(conductor().midiChannelIn, 7);
        EXPECT_FALSE(conductor().omniMode);
        EXPECT_EQ(keyboard->labelMode_, 3);
        EXPECT_EQ(holder->appSettings()->launches, 0);

        holder->storeAppSettings();
        // Compared byte for byte, damaged field included; the store must not tidy the old file
        // before setting it aside.
        EXPECT_TRUE(fileText(kept) == file) << "the file is kept as it was";
        const nlohmann::json written = readSettings();
        EXPECT_EQ(written["midiChannel"], 7);
        EXPECT_EQ(written["labelMode"], 3);
        EXPECT_EQ(written["midiCCs"][4]["ccs"], nlohmann::json::array({21, 22}));
        // A key the record does not know is not carried into the new file.
        EXPECT_FALSE(written.contains("unknown"));

        // The file the store wrote reads whole: the next store keeps nothing.
        std::filesystem::remove(kept);
        // A load that reads the file whole ends the need to keep it, so the store after it leaves
        // no second file.
        holder->loadSettingsFromDevice();
        holder->storeAppSettings();
        EXPECT_FALSE(std::filesystem::exists(kept));
    }

    // Text that is not an object, and a file too large to read, are kept the same way.
    writeSettings("not json {");
    holder->loadSettingsFromDevice();
    holder->storeAppSettings();
    EXPECT_EQ(fileText(kept), "not json {");
    // The text gave no values, so the record still has channel 7 from the loop and the store
    // writes that.
    EXPECT_EQ(readSettings()["midiChannel"], 7);
    {
        // The inner block closes the stream, so the text is on disk before the file is resized.
        std::ofstream out(settingsPath());
        out << "{\"labelMode\":7}";
    }
    // Lengthens the file to one byte over the limit. The text at its start is a valid object, so
    // size alone decides.
    std::filesystem::resize_file(settingsPath(), ParentAppSettings::kSettingsFileLimit + 1);
    holder->loadSettingsFromDevice();
    holder->storeAppSettings();
    EXPECT_EQ(std::filesystem::file_size(kept), ParentAppSettings::kSettingsFileLimit + 1);
    EXPECT_EQ(readSettings()["midiChannel"], 7);

    // When the old file cannot be kept, nothing is stored over it.
    platform::LogCapture capture;
    writeSettings("{\"labelMode\":1e400}");
    std::filesystem::remove(kept);
    // A directory with something in it cannot be replaced by a file, so setting the old file aside
    // fails.
    std::filesystem::create_directories(kept / "occupied");
    holder->loadSettingsFromDevice();
    holder->storeAppSettings();
    // The old file is the only copy of what was in it, so the store gives up and leaves it
    // untouched.
    EXPECT_EQ(fileText(settingsPath()), "{\"labelMode\":1e400}");
    EXPECT_EQ(linesOf(capture, "Parent+AppSettings"),
              std::vector<std::string>{logLine("saveAppSettings()", 107, "error saving")});
    std::filesystem::remove_all(kept);
}

TEST_F(ParentAppSettingsTest, UnreadableFileAppliesNothingAndFailedSaveIsLogged) {
    platform::LogCapture capture;
    // A directory where the file should be makes both the load and the later save fail.
    std::filesystem::create_directories(settingsPath());
    conductor().midiChannelIn = 5;
    holder->appSettings()->launches = 3;

    holder->loadSettingsFromDevice();
    EXPECT_EQ(linesOf(capture, "Parent+AppSettings"),
              std::vector<std::string>{logLine("loadSettingsFromDevice()", 97, "*** error loading")});
    // Unlike text that is not an object, a file that cannot be read applies nothing at all, not
    // even the record in memory.
    EXPECT_EQ(keyboard->changes, 0);
    EXPECT_EQ(keyboard->redraws, 0);
    EXPECT_EQ(conductor().midiChannelIn, 5);
    // Still the 1024 samples of SetUp; an applied default would give 8.
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 10);
    EXPECT_EQ(holder->appSettings()->launches, 3);

    capture.clear();
    holder->storeAppSettings();
    EXPECT_EQ(linesOf(capture, "Parent+AppSettings"),
              std::vector<std::string>{logLine("saveAppSettings()", 107, "error saving")});
    // The store copies the live values into the record before it writes, so the record has channel
    // 5 although the save failed.
    EXPECT_EQ(holder->appSettings()->midiChannel, 5);

    // Once the path is free the record in memory is written.
    std::filesystem::remove_all(settingsPath());
    // Called directly: it writes the record that the failed store had already filled, including
    // the launches value set at the start.
    holder->saveAppSettings();
    EXPECT_EQ(readSettings()["midiChannel"], 5);
    EXPECT_EQ(readSettings()["launches"], 3);
}

TEST_F(ParentAppSettingsTest, OversizedFileIsRefusedBeforeReading) {
    platform::LogCapture capture;
    {
        std::ofstream out(settingsPath());
        out << "{\"labelMode\":7";
    }
    // One byte over the limit is enough to have the file refused.
    std::filesystem::resize_file(settingsPath(), ParentAppSettings::kSettingsFileLimit + 1);
    holder->loadSettingsFromDevice();
    EXPECT_EQ(linesOf(capture, "Parent+AppSettings").size(), 1u);
    EXPECT_TRUE(capture.contains("*** error loading"));
    // A refused file counts as a failed load, so the keyboard is not touched and the 7 at the
    // start of the file is never taken.
    EXPECT_EQ(keyboard->changes, 0);
    EXPECT_EQ(holder->appSettings()->labelMode, 1);
}

TEST_F(ParentAppSettingsTest, StoreCopiesLiveValuesAndKeepsNonFiniteOnes) {
    Conductor& c = conductor();
    c.omniMode = false;
    c.midiChannelIn = 11;
    c.backgroundAudioEnabled = true;
    c.isHeroAnimation = false;
    c.pitchBendUpperSemitones = 12.0f;
    // JSON has no notation for NaN or infinity. The store passes over such a value and keeps the
    // record's own, here the defaults 2.0 and 1.0 checked below.
    c.pitchBendLowerSemitones = std::numeric_limits<float>::quiet_NaN();
    c.velocityTaper = std::numeric_limits<double>::infinity();
    // Written to the fields directly, as if the user had changed the keyboard; the store has to
    // fetch them through the getters.
    keyboard->velocitySetting_ = KeyboardVelocitySetting::inverted;
    keyboard->labelMode_ = 2;
    keyboard->octaveCount_ = 3;
    keyboard->darkMode_ = false;
    keyboard->currentVelocity_ = 101;
    TWSettings::setBufferLength(TWSettings::BufferLength::samples64);

    holder->storeAppSettings();
    const nlohmann::json file = readSettings();
    EXPECT_EQ(file["omniMode"], false);
    EXPECT_EQ(file["midiChannel"], 11);
    EXPECT_EQ(file["backgroundAudioOn"], true);
    EXPECT_EQ(file["isHeroAnimation"], false);
    EXPECT_EQ(file["pitchBendUpperSemitones"], 12.0);
    EXPECT_EQ(file["pitchBendLowerSemitones"], 2.0);
    EXPECT_EQ(file["velocityTaper"], 1.0);
    EXPECT_EQ(file["velocitySetting"], 2);
    EXPECT_EQ(file["labelMode"], 2);
    EXPECT_EQ(file["octaveRange"], 3);
    EXPECT_EQ(file["darkMode"], false);
    EXPECT_EQ(file["velocity"], 101);
    // 64 samples are 2 to the power 6.
    EXPECT_EQ(file["bufferLengthRawValue"], 6);
}

TEST_F(ParentAppSettingsTest, DeletedBankIsRecordedThroughTheDelegate) {
    auto store = std::make_shared<PresetsManager>();
    store->setDelegate(holder);
    const std::optional<PresetBank> bank = store->newBank("Doomed Bank", true);
    ASSERT_TRUE(bank);
    ASSERT_TRUE(DiskManager::save(*bank));
    // An ID already in the record shows that a deletion adds to the set and does not replace it.
    holder->appSettings()->deletedPresetBankIDs.insert("EARLIER");

    store->deleteBank(*bank);
    // Read straight after the deletion without a call to storeAppSettings: the delegate itself has
    // written the file.
    const nlohmann::json ids = readSettings()["deletedPresetBankIDs"];
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), "EARLIER") != ids.end());
    std::string uuid = bank->uuid();
    // The ID is recorded in upper case, so the bank's own is raised before the search. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : uuid) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), uuid) != ids.end()) << ids.dump();
    store->setDelegate(nullptr);
}

// Without a conductor, at the framework's default rate of 44.1 kHz.
class ParentAppSettingsAloneTest : public ::testing::Test {
protected:
    // No conductor environment is built here, so the fixture binds the main queue and resets the
    // manager state itself.
    void SetUp() override {
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
        TWSettings::setBufferLength(TWSettings::BufferLength::samples1024);
    }
    void TearDown() override {
        TWSettings::setBufferLength(TWSettings::BufferLength::samples256);
        kxtest::restoreManagerState();
    }

    // Made before SetUp and destroyed after TearDown, so each test has its own folders and starts
    // without a settings file.
    kxtest::ScopedFolders folders;
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
};

TEST_F(ParentAppSettingsAloneTest, RefusedBufferDurationIsLoggedAndTheRestApplied) {
    // The durations in the expected log lines hold for this rate only: 256 / 44100 is
    // 0.005804988662131519.
    ASSERT_EQ(TWSettings::sampleRate(), 44100.0);
    platform::LogCapture capture;
    platform::AudioSession::sharedInstance().refuse(platform::SessionCall::SetPreferredIOBufferDuration,
                                                    kxtest::kRefusal);
    ParentAppSettings holder;
    holder.setKeyboard(keyboard);
    holder.setDefaultsFromAppSettings();
    // A refusal logs two lines, first the duration that was asked for and then the error the
    // session gave.
    EXPECT_EQ(linesOf(capture, "Parent+AppSettings"),
              (std::vector<std::string>{
                  logLine("setDefaultsFromAppSettings()", 35,
                          "TWSettings Error: Cannot set Preferred IOBufferDuration to 0.005804988662131519 ( = 256 "
                          "samples)"),
                  logLine("setDefaultsFromAppSettings()", 37,
                          "TWSettings Error: Error Domain=TestDomain Code=561017449 \"refused\")"),
              }));
    // The framework's buffer length is set even though the session refused the matching duration,
    // and the keyboard values are applied after it.
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 8);
    EXPECT_EQ(keyboard->currentVelocity_, 90);
    EXPECT_EQ(keyboard->redraws, 1);

    // A platform exception raised by the session is caught the same way.
    capture.clear();
    platform::AudioSession::sharedInstance().clearRefusals();
    platform::AudioSession::sharedInstance().raiseOn(platform::SessionCall::SetPreferredIOBufferDuration,
                                                     platform::Exception("NSGenericException", "busy"));
    // 9 stands for 512 samples, so the message names a duration twice as long and cannot be
    // mistaken for the first one.
    holder.appSettings()->bufferLengthRawValue = 9;
    holder.setDefaultsFromAppSettings();
    const std::vector<std::string> lines = linesOf(capture, "Parent+AppSettings");
    // Stops the test on a wrong count, as both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("Parent+AppSettings:setDefaultsFromAppSettings():35:TWSettings Error: Cannot set "
                            "Preferred IOBufferDuration to 0.011609977324263039 ( = 512 samples)"),
              0u)
        << lines[0];
    // Of the second line only its place and the error domain are checked. An exception arrives
    // under the framework's domain, a refusal under the session's own.
    EXPECT_NE(lines[1].find(":37:TWSettings Error: Error Domain=" + TWError::domainName()), std::string::npos) << lines[1];
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 9);

    // Accepted, the session gets 256 / 44100 s.
    holder.appSettings()->bufferLengthRawValue = 8;
    // Ends the raised exception as well, so the session accepts the next request.
    platform::AudioSession::sharedInstance().clearRefusals();
    holder.setDefaultsFromAppSettings();
    EXPECT_DOUBLE_EQ(platform::AudioSession::sharedInstance().preferredIOBufferDuration(), 256.0 / 44100.0);
}

TEST_F(ParentAppSettingsAloneTest, StoreWithoutConductorKeepsItsRealsAndWritesNoAssignments) {
    auto holder = std::make_shared<ParentAppSettings>();
    // A reference to the holder's own record, so these lines change what the store below starts
    // from.
    AppSetting& record = *holder->appSettings();
    record.velocityTaper = 0.5;
    record.pitchBendUpperSemitones = 7.0f;
    record.isHeroAnimation = false;
    record.midiChannel = 6;
    record.omniMode = false;
    record.backgroundAudioOn = true;
    record.labelMode = 4;
    record.midiCCs.push_back(MIDICCDefinition{"zindlemainVolume", {7}, "Volume"});

    // An expired conductor counts as none; without a keyboard its fields stay.
    holder->setConductor(std::weak_ptr<Conductor>());
    holder->storeAppSettings();
    const nlohmann::json file = readSettings();
    // Without a conductor these fields go to their defaults and do not keep the record's values:
    // channel 6 becomes 0, omni mode turns on, background audio turns off and the one assignment
    // is dropped.
    EXPECT_EQ(file["midiChannel"], 0);
    EXPECT_EQ(file["omniMode"], true);
    EXPECT_EQ(file["backgroundAudioOn"], false);
    EXPECT_EQ(file["midiCCs"], nlohmann::json::array());
    // The taper, the bend range and the hero flag behave the other way and keep what the record
    // had.
    EXPECT_EQ(file["velocityTaper"], 0.5);
    EXPECT_EQ(file["pitchBendUpperSemitones"], 7.0);
    EXPECT_EQ(file["isHeroAnimation"], false);
    EXPECT_EQ(file["labelMode"], 4);
    // The buffer length comes from the framework's setting and needs no conductor: 1024 samples
    // from SetUp give 10.
    EXPECT_EQ(file["bufferLengthRawValue"], 10);
}

} // namespace parent_app_settings_test
