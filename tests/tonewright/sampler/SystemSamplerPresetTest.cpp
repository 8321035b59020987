// Sampler presets: the builder's text (exact fragments, escaping, the document checked by
// xmllint and read back), presets loaded from a path and set in memory, played on their keys.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/PropertyListXML.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWAUPresetBuilder.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWAppleSampler.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWPresetManager.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/sampler/SystemSamplerRender.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace system_sampler_preset_test {

using platform::PropertyList;
using samplertest::cents;
using samplertest::rms;
using samplertest::SystemSamplerRenderer;
using Builder = TWAUPresetBuilder;

// Peaks are measured at the renderer's rate, not at the 44100 Hz of the files the tests write.
constexpr double kRate = samplertest::kSystemSamplerRate;

// A file that cannot be opened gives an empty text, so a search in it finds nothing.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reference points into d, so the outer dictionary must be kept in a variable while the result
// is used. A missing key throws and fails the test.
const PropertyList::Dictionary& at(const PropertyList::Dictionary& d, const std::string& key) {
    return *d.at(key).dictionary();
}
const PropertyList::Array& arrayAt(const PropertyList::Dictionary& d, const std::string& key) {
    return *d.at(key).array();
}
std::int64_t integerAt(const PropertyList::Dictionary& d, const std::string& key) { return *d.at(key).integer(); }

TEST(PresetBuilderText, FragmentsAreWrittenExactly) {
    // The waveform written is the sum of the base and the offset: 268435457 + 1 = 268435458. The
    // closing tag is indented one space deeper than the opening one, and the comparison holds the
    // builder to that too.
    EXPECT_EQ(Builder::zoneXML(3, 60, 48, 72, 268435457, 1, true),
              "                    <dict>\n"
              "                        <key>ID</key>\n                        <integer>3</integer>\n"
              "                        <key>enabled</key>\n                        <true/>\n"
              "                        <key>loop enabled</key>\n                        <true/>\n"
              "                        <key>max key</key>\n                        <integer>72</integer>\n"
              "                        <key>min key</key>\n                        <integer>48</integer>\n"
              "                        <key>root key</key>\n                        <integer>60</integer>\n"
              "                        <key>waveform</key>\n                        <integer>268435458</integer>\n"
              "                     </dict>\n");
    // Waveform 0 leaves the waveform key out altogether, and the whole rate 3 is still written as
    // a real, 3.0.
    EXPECT_EQ(Builder::lfoXML(2, 0, 0.25, 3),
              "                        <dict>\n"
              "                            <key>ID</key>\n                            <integer>2</integer>\n"
              "                            <key>delay</key>\n                            <real>0.25</real>\n"
              "                            <key>enabled</key>\n                            <true/>\n"
              "                            <key>rate</key>\n                            <real>3.0</real>\n"
              "                        </dict>\n");
    // Any difference from the case above comes from the second argument: 5 brings the waveform key
    // in.
    EXPECT_NE(Builder::lfoXML(0, 5, 0, 3).find("<key>waveform</key>\n                            <integer>5</integer>"),
              std::string::npos);
    // Forty characters are the 34 spaces of indentation and the six of the tag.
    EXPECT_EQ(Builder::connectionXML(1, 536871168, 1343226112, -96, true).substr(0, 40),
              std::string(34, ' ') + "<dict>");
    // Here the whole number is written without a decimal point, unlike the LFO's rate.
    EXPECT_NE(
        Builder::connectionXML(1, 536871168, 1343226112, -96, true).find(std::string(38, ' ') + "<real>-96</real>\n"),
        std::string::npos);
    // The plist and its outer dict are left open, so the header is no document by itself and later
    // text has to close both.
    EXPECT_EQ(Builder::headerXML(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n    <dict>\n        <key>AU version</key>\n        <real>1</real>\n");
    // Caller texts are escaped; fragments handed in are not.
    EXPECT_EQ(Builder::fileRefXML(268435457, "/a&b/<c>.wav"),
              "            <key>Sample:268435457</key>\n            <string>/a&amp;b/&lt;c&gt;.wav</string>\n");
    // Double quotes are escaped as well, though XML would allow them bare in element text.
    EXPECT_NE(Builder::nameXML("Tom & \"Jerry\"").find("<string>Tom &amp; &quot;Jerry&quot;</string>"),
              std::string::npos);
    EXPECT_NE(Builder::buildInstrument("x", "", "", "", "", "<raw/>\n", "", "").find("<raw/>\n"), std::string::npos);
}

TEST(SampleTriggerModeText, WordsMatchExactly) {
    EXPECT_EQ(SampleTriggerMode::fromRawValue("repeat"), SampleTriggerMode(SampleTriggerMode::Repeat));
    EXPECT_EQ(SampleTriggerMode(SampleTriggerMode::Hold).rawValue(), "hold");
    // The match is case-sensitive, and a word that is not a mode gives an empty result rather than
    // a default.
    EXPECT_FALSE(SampleTriggerMode::fromRawValue("Loop"));
    // A mode hashes as its word does.
    EXPECT_EQ(std::hash<SampleTriggerMode>{}(SampleTriggerMode::Loop), std::hash<std::string_view>{}("loop"));
}

class PresetBuilderFiles : public samplertest::TempFolderTest {
protected:
    // The frame count is cut to a whole number: 0.25 s gives 11025 frames. The tone peaks at half
    // of full scale.
    std::filesystem::path sine(const std::string& name, double frequency, double seconds) {
        const auto frames = static_cast<std::size_t>(seconds * 44100);
        std::vector<float> data(frames);
        for (std::size_t i = 0; i < frames; ++i)
            data[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 44100));
        const auto path = folder_ / name;
        // A fatal ASSERT can only be used in a function returning void, so a failed write is
        // recorded here and the test goes on.
        EXPECT_TRUE(kxtest::writeWav(path, {data}, 44100, 24));
        return path;
    }
    static int xmllint(const std::filesystem::path& path) {
        // The result is 0 only when the program ran and found the document well formed; a machine
        // without xmllint fails these checks. The quotes keep a path with spaces in one piece.
        return std::system(("xmllint --noout '" + path.string() + "' 2>/dev/null").c_str());
    }
    PropertyList::Dictionary written(const std::filesystem::path& path) {
        // On failure the document's text is printed, since the temporary folder is not there to
        // look into afterwards.
        EXPECT_EQ(xmllint(path), 0) << readText(path);
        // The dictionary is returned by value, as the property list it is taken from ends with
        // this statement.
        return *platform::PropertyListXML::read(path).dictionary();
    }
};

TEST_F(PresetBuilderFiles, SamplesBecomeLayersWithSharedFileReferences) {
    const auto path = folder_ / "two.aupreset";
    // The first two samples name the same file, the second has a start note but no end note, and
    // the last has a root note beyond MIDI's 127.
    std::vector<Builder::Description> samples{
        {{"filename", "/s/a&b.wav"}, {"rootnote", 60}, {"triggerMode", "repeat"}},
        {{"filename", "/s/a&b.wav"}, {"rootnote", 60}, {"startnote", 48}, {"triggerMode", "hold"}},
        {{"filename", "/s/c.wav"}, {"rootnote", 62}, {"startnote", 61}, {"endnote", 64}, {"triggerMode", "loop"}},
        {{"filename", "/s/d.wav"}, {"rootnote", 300}},
    };
    // Kept to show that building the preset leaves the caller's descriptions as they were.
    const auto before = samples;
    Builder::createAUPreset(samples, path.string(), "Tom <&> Jerry", 0.01, 0.5);
    EXPECT_EQ(samples, before);
    const auto document = written(path);
    EXPECT_EQ(*document.at("name").string(), "Tom <&> Jerry");
    EXPECT_EQ(integerAt(document, "voice count"), 16);
    const auto& references = at(document, "file-references");
    // Each distinct file name takes the next number from 268435457, so two samples share the
    // first. The file of the fourth sample is still listed, although that sample gets no layer.
    EXPECT_EQ(references, (PropertyList::Dictionary{{"Sample:268435457", "/s/a&b.wav"},
                                                    {"Sample:268435458", "/s/c.wav"},
                                                    {"Sample:268435459", "/s/d.wav"}}));
    const auto& layers = arrayAt(at(document, "Instrument"), "Layers");
    ASSERT_EQ(layers.size(), 3U); // the fourth sample has no usable root note
    // The second row has 60 for both ends of its range: without an end note the start note 48 is
    // not used either, and the zone falls back to the root key alone.
    const struct {
        std::int64_t waveform, root, min, max;
        bool loop, oneShot;
    } expected[] = {{268435457, 60, 60, 60, false, true},
                    {268435457, 60, 60, 60, false, false},
                    {268435458, 62, 61, 64, true, false}};
    // Layers are numbered from 1 but their zones from 0, so the second layer has ID 2 and holds
    // zone 1.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& layer = *layers[i].dictionary();
        EXPECT_EQ(integerAt(layer, "ID"), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(integerAt(layer, "voice count"), 1);
        // Of the three modes here only repeat writes the trigger mode key; its presence is what is
        // checked, not its value.
        EXPECT_EQ(layer.count("trigger mode") == 1, expected[i].oneShot) << i;
        const auto& zone = *arrayAt(layer, "Zones").at(0).dictionary();
        EXPECT_EQ(integerAt(zone, "ID"), static_cast<std::int64_t>(i));
        EXPECT_EQ(integerAt(zone, "waveform"), expected[i].waveform) << i;
        EXPECT_EQ(integerAt(zone, "root key"), expected[i].root) << i;
        EXPECT_EQ(integerAt(zone, "min key"), expected[i].min) << i;
        EXPECT_EQ(integerAt(zone, "max key"), expected[i].max) << i;
        EXPECT_EQ(zone.at("loop enabled").boolean(), expected[i].loop) << i;
    }
    const auto& first = *layers[0].dictionary();
    const auto& connections = arrayAt(first, "Connections");
    // The entries below are taken by position, so the count must be settled first, and their order
    // is part of the check.
    ASSERT_EQ(connections.size(), 3U);
    EXPECT_EQ(integerAt(*connections[0].dictionary(), "destination"), 816840960);
    EXPECT_EQ(integerAt(*connections[1].dictionary(), "destination"), 1343226112);
    EXPECT_EQ(integerAt(*connections[1].dictionary(), "source"), 536871168);
    // The spelling of the numbers is lost once the list is parsed, so the raw text is searched.
    // 0.004999999888241291 is 0.005 held as a float and then printed as a double.
    const std::string text = readText(path);
    for (const char* line : {"<real>0.01</real>", "<real>0.5</real>", "<real>0.0</real>", "<real>1.0</real>",
                             "<real>0.004999999888241291</real>", "<real>20000.0</real>"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Once there are samples, the placeholder for the zones must have been replaced.
    EXPECT_EQ(text.find("***ZONES***"), std::string::npos);
}

TEST_F(PresetBuilderFiles, EmptyListsMissingTimesAndNamesFollowTheirRules) {
    const auto empty = folder_ / "empty.aupreset";
    // Without samples the missing times do not matter and a file is still written; the same gap
    // with a sample stops the builder further down.
    Builder::createAUPreset({}, empty.string(), "Empty", std::nullopt, std::nullopt);
    EXPECT_EQ(xmllint(empty), 0);
    // The zones' placeholder is text inside the array, so the document is XML but no preset.
    const std::string text = readText(empty);
    EXPECT_NE(text.find("                    <array>\n***ZONES***\n                    </array>\n"), std::string::npos);
    EXPECT_NE(text.find("        <key>file-references</key>\n        <dict>\n        </dict>\n"), std::string::npos);
    // The search resumes one character past each hit. The document without samples carries eight
    // connections, where the sample layer of the test above has three.
    std::size_t connections = 0;
    for (std::size_t at = text.find("<key>control</key>"); at != std::string::npos;
         at = text.find("<key>control</key>", at + 1))
        ++connections;
    EXPECT_EQ(connections, 8U);
    EXPECT_EQ(text.find("<key>voice count</key>"), text.rfind("<key>voice count</key>")); // the document's only
    EXPECT_NE(text.find("                    <key>ID</key>\n                    <integer>0</integer>\n"),
              std::string::npos);

    // Capturing starts here, so the messages checked below come from the calls that follow.
    platform::LogCapture log;
    const auto none = folder_ / "none.aupreset";
    // A sample with one of the two times missing yields neither a file nor a message.
    Builder::createAUPreset({Builder::generateDictionary(60, "/a.wav", 48, 72)}, none.string(), "n", std::nullopt, 0.5);
    EXPECT_FALSE(std::filesystem::exists(none));
    // This check has to come before the next calls, which do log.
    EXPECT_TRUE(log.messages().empty());
    Builder::createAUPreset({{{"rootnote", 60}}}, none.string(), "n", 0.01, 0.5);
    EXPECT_TRUE(log.contains("No filename provided in PresetBuilder"));
    // One usable sample does not save the preset: the entry without a file name makes the builder
    // give up the whole document.
    Builder::createAUPreset({Builder::generateDictionary(60, "/a.wav", 48, 72), {{"rootnote", 60}}}, none.string(), "n",
                            0.01, 0.5);
    EXPECT_TRUE(log.contains("Unable to load new sound in PresetBuilder"));
    // None of the three calls aimed at this path may have left a file, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(none));
    // The folder is never created, so the write itself fails; that is logged and not thrown.
    Builder::createAUPreset({}, (folder_ / "missing" / "x.aupreset").string(), "n", 0.01, 0.5);
    EXPECT_TRUE(log.contains("Could not write to " + (folder_ / "missing" / "x.aupreset").string()));
}

TEST_F(PresetBuilderFiles, AWrittenPresetLoadedByPathPlaysEachZoneOnItsKeys) {
    const auto low = sine("low.wav", 440, 1.0), high = sine("high.wav", 660, 1.0);
    const auto path = folder_ / "keys.aupreset";
    // The two zones meet between keys 63 and 64, and the cases below play both sides of that
    // border.
    Builder::createAUPreset(
        {Builder::generateDictionary(60, low.string(), 0, 63),
         {{"filename", high.string()}, {"rootnote", 64}, {"startnote", 64}, {"endnote", 127}, {"triggerMode", "hold"}}},
        path.string(), "keys", 0.0, 0.0);
    auto node = TWAppleSampler::make();
    node->loadPath(path.string());
    const struct {
        std::uint8_t key;
        double hertz;
    } cases[] = {{60, 440}, {63, 440 * std::pow(2.0, 3.0 / 12)}, {64, 660}, {76, 1320}};
    // Key 63 is three semitones above the low file's root, 440 * 2^(3/12) = 523.25 Hz, and key 76
    // is an octave above the high file's root 64, so 660 becomes 1320.
    for (const auto& c : cases) {
        SystemSamplerRenderer renderer(*node->internalAU());
        renderer.send(0x90, c.key, 127);
        // The tone is measured over 16384 frames after the first 4800, which leaves out the start
        // of the note.
        const auto out = renderer.render(4800 + 16384);
        EXPECT_NEAR(cents(kxtest::peakFrequency(out[0], 4800, 16384, kRate), c.hertz), 0.0, 1.0) << int(c.key);
    }
    node->detach();
}

TEST_F(PresetBuilderFiles, PresetManagerZonesPlayWholeAtTheirOwnPitch) {
    const auto a = sine("A.wav", 440, 0.25), b = sine("B.wav", 660, 0.25);
    auto sampler = platform::SystemSampler::make();
    auto& unit = *sampler->unit();
    // The expectations below rest on each path getting a key of its own, counted from 0 in the
    // order given, on which the file sounds untransposed.
    TWSamplerPreset::setPreset(*sampler, TWPresetManager::presetWithFilePaths({a.string(), b.string()}, true));
    // The preset is read back from the sampler, so the zone count is that of what it took, not of
    // what was handed in.
    const auto preset = TWSamplerPreset::preset(*sampler);
    ASSERT_TRUE(preset);
    EXPECT_EQ(TWAUPreset::zones(*preset)->size(), 2U);
    const struct {
        std::uint8_t key;
        double hertz;
    } cases[] = {{0, 440}, {1, 660}};
    for (const auto& c : cases) {
        SystemSamplerRenderer renderer(unit);
        renderer.send(0x90, c.key, 127);
        // The key is released before a single frame is rendered, so the sound can only last its
        // whole length if the note-off does not end it.
        renderer.send(0x80, c.key, 0);
        // The pitch window of 8192 frames lies wholly inside the 12000 that sound.
        const auto out = renderer.render(16384);
        // 0.25 s at 48 kHz is 12000 frames: whole, then silent.
        EXPECT_NEAR(cents(kxtest::peakFrequency(out[0], 0, 8192, kRate), c.hertz), 0.0, 2.0) << int(c.key);
        // Frames 10000 to 11799, just short of the end, must be as loud as those near the start,
        // which rules out an early fade.
        EXPECT_NEAR(kxtest::decibels(rms(out[0], 10000, 1800), rms(out[0], 1000, 1800)), 0.0, 0.5) << int(c.key);
        // Measuring from 12400 leaves 400 frames after the file's end for the sound to die away.
        EXPECT_LT(rms(out[0], 12400, 3000), 1e-4) << int(c.key);
    }

    // A preset the unit refuses.
    const auto refused = TWPresetManager::presetWithFilePaths({(folder_ / "gone.wav").string()}, true);
    std::optional<platform::Error> error;
    // With somewhere to put it, the error goes back to the caller, whose description is checked
    // below.
    EXPECT_FALSE(TWPresetManager::setPreset(refused, unit, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Set sampler preset fail");
    // Started after the first refusal, so the captured messages belong to the two that follow.
    platform::LogCapture log;
    // Without an error argument the same refusal is logged, together with its status.
    EXPECT_FALSE(TWPresetManager::setPreset(refused, unit));
    EXPECT_TRUE(log.contains("Set sampler preset fail OSStatus -10851"));
    // This route returns nothing to the test, so the log is the only sign that the preset was
    // refused.
    TWSamplerPreset::setPreset(*sampler, refused);
    EXPECT_TRUE(log.contains("\"Set sampler preset fail\""));
    // After three refusals the unit still holds the two zones of the earlier preset, so a failed
    // load must not clear what was there.
    EXPECT_EQ(TWAUPreset::zones(*TWPresetManager::samplerPreset(unit))->size(), 2U);
}

} // namespace system_sampler_preset_test
