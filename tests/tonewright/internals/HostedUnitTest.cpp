/*
 * Checks how LV2 plug-ins appear and run as audio units, using the plug-ins installed on the
 * system and the LV2 command-line tools as the reference. Plug-ins are looked up by URI in the
 * component list, created through the audio unit manager, wired into an offline engine and
 * rendered in fixed cycles. The results are then compared with what lv2info and lv2apply give, or
 * with a known pitch, delay or MIDI message. The tests share process-wide state: the LV2 search
 * path, the audio format and the manager's engine and output. So the fixture sets the path for
 * each test, and an engine or format is set before the units that use it are made.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostedBundles.hpp"
#include "ManagerTestSupport.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitInstrument.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace {

// The default search path for hosting, and the path handed to the lv2 tools, so both sides look at
// the same bundles.
constexpr const char* kDebianLV2 = "/usr/lib/lv2";

// The pointer returned points into `list`, so the caller must keep that list alive in a variable
// while using it. An unknown URI gives null, and if a URI were listed twice the first entry would
// win.
const platform::AudioUnitComponent* byURI(const AudioUnitComponents& list, const std::string& uri) {
    for (const auto& component : list)
        if (component.identifier == uri) return &component;
    return nullptr;
}

/// The port blocks ([ ... ]) of the lv2:port objects in lv2info's Turtle of one plug-in; quoted
/// texts skipped, nested blocks kept inside their port's.
std::vector<std::string> turtlePorts(const std::string& turtle) {
    // Whatever stops the scan early, such as no port list, an unterminated text or an unclosed
    // bracket, returns the ports gathered so far instead of failing.
    std::vector<std::string> ports;
    std::size_t at = turtle.find("lv2:port");
    if (at == std::string::npos) return ports;
    // Steps over the 8 characters of "lv2:port" to what follows it, which has to be the first
    // block.
    at += 8;
    // One round per port. For `lv2:port [ a [ b ] ] , [ c ] ;` the first round takes `[ a [ b ] ]`
    // and the comma leads to a second taking `[ c ]`; the semicolon then ends the list.
    for (;;) {
        while (at < turtle.size() && std::isspace(static_cast<unsigned char>(turtle[at]))) ++at;
        if (at >= turtle.size() || turtle[at] != '[') return ports;
        const std::size_t begin = at;
        int depth = 0;
        for (; at < turtle.size(); ++at) {
            const char c = turtle[at];
            if (c == '"') {
                // Turtle has long texts in three quotes, which may hold single quotes and
                // brackets. They are told apart here so that the search below looks for the
                // matching closing mark.
                const bool triple = turtle.compare(at, 3, "\"\"\"") == 0;
                const std::size_t end = turtle.find(triple ? "\"\"\"" : "\"", at + (triple ? 3 : 1));
                // A quote preceded by a backslash belongs to the text, so the search moves on to
                // the next quote until one stands unescaped.
                for (at = end; at != std::string::npos && turtle[at - 1] == '\\';) at = turtle.find('"', at + 1);
                if (at == std::string::npos) return ports;
                // `at` is on the first of the three closing quotes; two more steps put it on the
                // last, and the loop's own increment then leaves the text.
                if (triple) at += 2;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                // Depth returns to 0 only at the bracket that closes the port itself. In `[ a [ b
                // ] ]` it runs 1, 2, 1, 0, so the inner bracket does not end the block.
                break;
            }
        }
        if (at >= turtle.size()) return ports;
        // The increment moves past the closing bracket, which makes the length include it and
        // leaves `at` ready to look for a comma.
        ports.push_back(turtle.substr(begin, ++at - begin));
        while (at < turtle.size() && std::isspace(static_cast<unsigned char>(turtle[at]))) ++at;
        if (at >= turtle.size() || turtle[at] != ',') return ports;
        ++at;
    }
}

/// What lv2info says of every plug-in lv2ls lists on that path: the kind it makes, by URI
/// ("" for a plug-in listed under none), read from the Turtle lv2info writes of it: an instrument
/// by its class; otherwise audio in and out make an effect, MIDI atom ports in and out and no
/// audio a MIDI processor.
std::map<std::string, std::string> kindsByLv2info(const std::string& path) {
    const std::filesystem::path folder = kxtest::temporaryPath("lv2info", "");
    std::filesystem::create_directories(folder);
    // `$0` is the folder, because sh takes the first argument after the script as its name. The
    // Turtle files are numbered since a URI holds slashes and cannot be a file name, and the
    // echoed "@@ number uri" lines tie each number back to its URI.
    const std::string script = "n=0; for u in $(lv2ls 2>/dev/null); do n=$((n+1)); echo \"@@ $n $u\"; "
                               "lv2info -p \"$0/$n.ttl\" \"$u\" >/dev/null 2>&1; done";
    const auto run = kxtest::runProgram({"sh", "-c", script, folder.string()}, 300, {"LV2_PATH=" + path});
    EXPECT_EQ(run.exitCode, 0);
    std::map<std::string, std::string> kinds;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines without the marker are passed over, so stray output is not read as a plug-in.
        if (line.rfind("@@ ", 0) != 0) continue;
        std::istringstream fields(line.substr(3));
        std::string number, uri;
        fields >> number >> uri;
        const std::string turtle = kxtest::readText(folder / (number + ".ttl"));
        // An empty file means lv2info wrote nothing for this plug-in. That fails the test but does
        // not stop the loop, so the remaining plug-ins are still read.
        EXPECT_FALSE(turtle.empty()) << uri;
        int audioIn = 0, audioOut = 0, midiIn = 0, midiOut = 0;
        for (const auto& port : turtlePorts(turtle)) {
            const bool input = port.find("lv2:InputPort") != std::string::npos;
            // A port not marked as input counts as output. An atom port counts only if it also
            // names MIDI events, so a plug-in whose atom ports carry other messages is not taken
            // for a MIDI processor.
            if (port.find("lv2:AudioPort") != std::string::npos) ++(input ? audioIn : audioOut);
            else if (port.find("atom#AtomPort") != std::string::npos && port.find("midi#MidiEvent") != std::string::npos)
                ++(input ? midiIn : midiOut);
        }
        std::string kind;
        // The class is asked first, so an instrument that also has audio inputs stays an
        // instrument. With 2 audio inputs and 2 outputs but no instrument class it is an effect;
        // with 2 inputs and no outputs the kind stays empty.
        if (turtle.find("lv2:InstrumentPlugin") != std::string::npos) kind = platform::kAudioUnitTypeMusicDevice;
        else if (audioIn > 0 && audioOut > 0) kind = platform::kAudioUnitTypeEffect;
        else if (audioIn == 0 && audioOut == 0 && midiIn > 0 && midiOut > 0) kind = platform::kAudioUnitTypeMIDIProcessor;
        // Plug-ins of no kind are stored too, so the size of the map tells how many plug-ins were
        // seen in all.
        kinds[uri] = kind;
    }
    std::filesystem::remove_all(folder);
    return kinds;
}

/// Keeps the plug-ins' libraries loaded for the rest of the process. lilv unloads a library with
/// its last instance; some keep tables in their static data, which the leak checker no longer
/// sees once the library is gone, and would report as leaked.
void keepLibrariesLoaded(const std::vector<std::string>& uris) {
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    for (const std::string& uri : uris) {
        LilvNode* node = lilv_new_uri(world, uri.c_str());
        // The plug-in belongs to the world and is not freed here, while the node made for the
        // lookup is. A URI the world does not know gives null and is skipped.
        if (const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node)) {
            char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
            // The handle is dropped on purpose: RTLD_NODELETE keeps the library mapped even when
            // later loads of it are closed.
            if (path) dlopen(path, RTLD_NOW | RTLD_NODELETE);
            lilv_free(path);
        }
        lilv_node_free(node);
    }
    lilv_world_free(world);
}

/// Stereo noise, the same for every caller: `frames` interleaved frames in [-amplitude, amplitude].
std::vector<float> stereoNoise(std::uint32_t frames, float amplitude) {
    // The fixed seed makes each call return the same sequence, so a test can be repeated with
    // identical input.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-amplitude, amplitude);
    // Widened before doubling, so a large frame count cannot wrap around in 32 bits.
    std::vector<float> interleaved(std::size_t{frames} * 2);
    for (auto& sample : interleaved) sample = noise(random);
    return interleaved;
}

/// An offline engine at the shared format whose longest cycle is `frames`.
std::shared_ptr<platform::AudioEngine> engineWithLongestCycle(std::uint32_t frames) {
    // The limit has to be at least as large as the cycles later asked of renderOffline, so callers
    // pass the same number to both.
    auto engine = platform::AudioEngine::make();
    engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(), frames);
    return engine;
}

/// `input` (interleaved stereo) through the effect unit on the manager's offline engine, in cycles
/// of `cycle` frames; the output, interleaved, as long as the input (rounded up to whole cycles).
std::vector<float> renderThrough(const AudioUnitPtr& unit, const std::vector<float>& input, std::uint32_t cycle) {
    const std::size_t frames = input.size() / 2;
    // The source keeps its own read position across calls, so the signal stays continuous however
    // the engine splits its requests.
    std::size_t next = 0;
    auto source = platform::SourceNode::make(
        [&](bool&, const platform::AudioTimeStamp&, std::uint32_t n, platform::AudioBufferList& out) {
            // Past the end of the input the source gives silence but still counts on, which fills
            // up the last cycle.
            for (std::uint32_t i = 0; i < n; ++i, ++next)
                for (std::uint32_t c = 0; c < 2; ++c) out.channel(c)[i] = next < frames ? input[next * 2 + c] : 0.0f;
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
    auto sourceNode = kxtest::SourceTWNode::make(source);
    auto effect = TWNode::make(unit, true);
    TWManager::connect(source, unit, 0, 0, TWSettings::audioFormat());
    TWManager::setOutput(effect);
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), cycle);
    std::vector<float> rendered;
    // The step is a whole cycle: 1000 frames in cycles of 512 take two rounds and give 1024
    // frames. Empty input renders nothing.
    for (std::size_t done = 0; done < frames; done += cycle) {
        EXPECT_EQ(TWManager::engine()->renderOffline(cycle, *buffer), platform::ManualRenderingStatus::Success);
        for (std::uint32_t i = 0; i < cycle; ++i)
            for (std::uint32_t c = 0; c < 2; ++c) rendered.push_back(buffer->floatChannelData()[c][i]);
    }
    // The source's callback refers to this function's locals and to `input`, so rendering has to
    // end before they go out of scope.
    TWManager::stop();
    return rendered;
}

// Puts the system's LV2 folder on the search path for the length of a test, on top of the manager
// set-up it inherits. Tests needing another path open a further scope inside their own body.
class HostedUnit : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        path_ = std::make_unique<kxtest::LV2PathScope>(kDebianLV2);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the path scope goes first, while the base fixture
        // is still set up.
        path_.reset();
        kxtest::ManagerTest::TearDown();
    }
    static AudioUnitComponents all() {
        return platform::AudioUnitComponentManager::shared().components(nullptr);
    }
    // Looks the URI up afresh and hands its description to the manager. `made` is returned
    // straight after the call, so this relies on the completion running before
    // createEffectAudioUnit returns. An unlisted URI fails the test here; a null result without
    // that failure means the plug-in was listed but could not be hosted.
    static AudioUnitPtr create(const std::string& uri) {
        const auto list = all();
        const auto* component = byURI(list, uri);
        EXPECT_NE(component, nullptr) << uri;
        if (!component) return nullptr;
        AudioUnitPtr made;
        TWAudioUnitManager::createEffectAudioUnit(component->audioComponentDescription,
                                                  [&](AudioUnitPtr unit) { made = std::move(unit); });
        return made;
    }

    // Held by pointer so that the scope can begin in SetUp and end in TearDown rather than with
    // the fixture object.
    std::unique_ptr<kxtest::LV2PathScope> path_;
};

TEST_F(HostedUnit, KindsFollowWhatLv2infoSays) {
    struct Case {
        const char* uri;
        const char* typeName;
        std::uint32_t type;
    };
    const Case cases[] = {
        {"http://drobilla.net/plugins/mda/Piano", platform::kAudioUnitTypeMusicDevice, platform::ComponentType::MusicDevice},
        {"http://drobilla.net/plugins/mda/Overdrive", platform::kAudioUnitTypeEffect, platform::ComponentType::Effect},
        {"http://gareus.org/oss/lv2/midifilter#passthru", platform::kAudioUnitTypeMIDIProcessor,
         platform::ComponentType::MIDIProcessor},
    };
    const auto list = all();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto info = kxtest::runProgram({"lv2info", c.uri}, 30, {std::string("LV2_PATH=") + kDebianLV2});
        ASSERT_EQ(info.exitCode, 0);
        const auto* component = byURI(list, c.uri);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->typeName, c.typeName);
        EXPECT_EQ(component->audioComponentDescription.componentType, c.type);
        EXPECT_EQ(component->audioComponentDescription.componentFlags, 0x10u);
        // Ties the expected type in the table to lv2info's own words: the phrase must appear for
        // the piano and be absent for the other two.
        EXPECT_EQ(info.output.find("Instrument Plugin") != std::string::npos,
                  c.type == platform::ComponentType::MusicDevice);
    }
    // The codes come from the URI alone.
    const auto again = all();
    EXPECT_EQ(byURI(again, cases[0].uri)->audioComponentDescription, byURI(list, cases[0].uri)->audioComponentDescription);
}

// The three lists hold exactly the plug-ins of Debian's folder that lv2info describes as
// instruments, effects and MIDI processors, each under its own URI once.
TEST_F(HostedUnit, TheThreeListsAreWhatLv2infoClassifiesSo) {
    const auto expected = kindsByLv2info(kDebianLV2);
    // Guards against a run that found next to nothing, which would leave little or nothing to
    // compare.
    ASSERT_GT(expected.size(), 100u);
    std::map<std::string, std::set<std::string>> wanted;
    for (const auto& [uri, kind] : expected)
        if (!kind.empty()) wanted[kind].insert(uri);

    std::map<std::string, std::multiset<std::string>> listed;
    int delivered = 0;
    const auto keep = [&](const char* kind) {
        // `kind` is captured by value because it is a parameter of the outer lambda and would be
        // gone by the time a list is delivered.
        return [&, kind](const AudioUnitComponents& list) {
            for (const auto& component : list) listed[kind].insert(component.identifier);
            ++delivered;
        };
    };
    TWAudioUnitManager::effectComponents(keep(platform::kAudioUnitTypeEffect));
    TWAudioUnitManager::instrumentComponents(keep(platform::kAudioUnitTypeMusicDevice));
    TWAudioUnitManager::midiProcessorComponents(keep(platform::kAudioUnitTypeMIDIProcessor));
    // The lists may arrive through the main queue, so it is run until all three callbacks have
    // counted themselves, and nothing is compared before that.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delivered == 3; }, 30.0));
    for (const char* kind : {platform::kAudioUnitTypeEffect, platform::kAudioUnitTypeMusicDevice,
                             platform::kAudioUnitTypeMIDIProcessor}) {
        SCOPED_TRACE(kind);
        // Without this, two empty sets would compare equal and the kind would pass untested.
        EXPECT_FALSE(wanted[kind].empty());
        // The set comparison finds missing and extra URIs but hides repeats; the size check after
        // it finds those. A listing of A, A, B against A, B passes the first and fails the second
        // with 3 against 2.
        EXPECT_EQ(std::set<std::string>(listed[kind].begin(), listed[kind].end()), wanted[kind]);
        EXPECT_EQ(listed[kind].size(), wanted[kind].size());
    }
}

TEST_F(HostedUnit, AnEffectRendersAsLv2applyDoesAndTakesItsParameters) {
    const std::string uri = "http://drobilla.net/plugins/mda/Overdrive";
    const std::uint32_t rate = 44100, frames = 8192;
    // The rate must be the one written to the WAV file, or the two renderings would not match
    // sample for sample. It is set before the engine and the unit are made.
    TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
    TWManager::setEngine(offlineEngine());

    const std::vector<float> interleaved = stereoNoise(frames, 0.5f);
    const auto input = kxtest::temporaryPath("hosted-in", ".wav");
    const auto expected = kxtest::temporaryPath("hosted-out", ".wav");
    kxtest::RemoveOnExit removeInput(input), removeExpected(expected);
    std::vector<std::vector<float>> channels(2);
    // Splits the interleaved noise into left and right: sample 5 goes to the right channel as its
    // frame 2.
    for (std::size_t i = 0; i < interleaved.size(); ++i) channels[i % 2].push_back(interleaved[i]);
    ASSERT_TRUE(kxtest::writeWav(input, channels, rate, 32));
    const auto applied = kxtest::runProgram({"lv2apply", "-i", input, "-o", expected, "-c", "drive", "0.7", uri}, 60,
                                            {std::string("LV2_PATH=") + kDebianLV2});
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
    double appliedRate = 0;
    const auto appliedChannels = kxtest::readChannels(expected, appliedRate);
    ASSERT_EQ(appliedChannels.size(), 2u);
    std::vector<float> reference;
    for (std::size_t f = 0; f < appliedChannels[0].size(); ++f)
        for (const auto& channel : appliedChannels) reference.push_back(channel[f]);
    // 8192 stereo frames make 16384 values. Any other count would mean that the outputs do not
    // line up and comparing by index would be meaningless.
    ASSERT_EQ(reference.size(), interleaved.size());

    auto unit = create(uri);
    ASSERT_NE(unit, nullptr);
    auto drive = unit->auAudioUnit()->parameterTree()->allParameters();
    const auto found = std::find_if(drive.begin(), drive.end(), [](auto& p) { return p->identifier() == "drive"; });
    // Set before the first cycle and to the same 0.7 given to lv2apply, so both renderings use
    // that drive from the start.
    ASSERT_NE(found, drive.end());
    (*found)->setValue(0.7f);

    const std::vector<float> rendered = renderThrough(unit, interleaved, 512);
    ASSERT_GE(rendered.size(), reference.size());
    // Only the largest difference is kept, so a single stray sample is enough to fail, and one
    // number is reported rather than thousands.
    double largest = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        largest = std::max(largest, std::abs(double(rendered[i]) - reference[i]));
    EXPECT_LE(largest, 1e-6);
}

// Plug-ins with atom ports other than MIDI (a control input and a notification output), and
// plug-ins that free in their cleanup what activation made, hosted on engines whose longest cycle
// is 64, 1024 and 4096 frames: each renders finite sound and goes again without harm.
TEST_F(HostedUnit, AtomPortsAndCleanupServedAtEveryLongestCycle) {
    const std::vector<std::string> uris{
        "http://gareus.org/oss/lv2/fil4#stereo",         // atom control in, notify out
        "http://gareus.org/oss/lv2/meters#EBUr128",       // a meter that reports through atoms
        "http://gareus.org/oss/lv2/meters#SigDistHist",
        "http://plugin.org.uk/swh-plugins/buttlow_iir",   // filter state made at activation
        "http://plugin.org.uk/swh-plugins/comb_n",
    };
    // Done before any unit is made, so the libraries are already pinned when the first instance is
    // freed.
    keepLibrariesLoaded(uris);
    const std::vector<float> input = stereoNoise(8192, 0.25f);
    // The 8192 input frames make 128 cycles of 64, 8 of 1024 or 2 of 4096. The engine's limit
    // equals the cycle, so the units run at the full length they were prepared for.
    for (const std::uint32_t cycle : {64u, 1024u, 4096u}) {
        for (const auto& uri : uris) {
            SCOPED_TRACE(uri + " at " + std::to_string(cycle));
            TWManager::setEngine(engineWithLongestCycle(cycle));
            {
                AudioUnitPtr made = create(uri);
                ASSERT_NE(made, nullptr);
            }  // made and freed unrendered
            AudioUnitPtr unit = create(uri);
            ASSERT_NE(unit, nullptr);
            const std::vector<float> output = renderThrough(unit, input, cycle);
            EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); }));
            // Work left on the main queue is run now, before the next round puts another engine in
            // place.
            platform::MainQueue::runPending();
        }
    }
}

// x42's limiter reports its look-ahead on its latency port: the unit reports that delay, and an
// impulse under the threshold comes out that many frames late.
TEST_F(HostedUnit, AUnitReportsThePluginsLatency) {
    keepLibrariesLoaded({"http://gareus.org/oss/lv2/dpl#stereo"});
    AudioUnitPtr unit = create("http://gareus.org/oss/lv2/dpl#stereo");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->auAudioUnit()->latency(), 0.0) << "nothing reported before a cycle";
    std::vector<float> input(std::size_t{8192} * 2, 0.0f);
    constexpr std::size_t at = 1000;
    // Both channels get the impulse; the search for the peak below reads only the left one.
    input[at * 2] = input[at * 2 + 1] = 0.1f;
    const std::vector<float> output = renderThrough(unit, input, 512);
    const double rate = TWSettings::sampleRate();
    // The unit gives its latency in seconds; times the sample rate it becomes frames, to compare
    // with a position in the output.
    const double reported = unit->auAudioUnit()->latency() * rate;
    EXPECT_GT(reported, 0.0);
    std::size_t loudest = 0;
    // The strict comparison keeps the first of equally loud frames. With a reported delay of 48
    // frames, for example, the peak would have to be at frame 1048.
    for (std::size_t i = 0; i < output.size() / 2; ++i)
        if (std::abs(output[i * 2]) > std::abs(output[loudest * 2])) loudest = i;
    // A peak before the impulse would wrap the unsigned difference to a huge number and fail as
    // well. Half a frame of tolerance allows only rounding.
    EXPECT_NEAR(double(loudest - at), reported, 0.5);
}

// A search path holding only a bundle of instruments, without the LV2 specifications: an
// instrument is still listed as one, by its own type.
TEST_F(HostedUnit, AnInstrumentIsKnownWithoutTheSpecificationsOnThePath) {
    const std::filesystem::path folder = kxtest::temporaryPath("lv2-only-mda", "");
    std::filesystem::create_directories(folder);
    // Only a link is made, so removing the folder at the end deletes the link and leaves the
    // installed bundle alone.
    std::filesystem::create_directory_symlink(std::string(kDebianLV2) + "/mda.lv2", folder / "mda.lv2");
    {
        // The inner block ends this scope before the folder is removed, so the search path does
        // not outlive what it names.
        kxtest::LV2PathScope scope(folder.string());
        const auto list = all();
        const auto* piano = byURI(list, "http://drobilla.net/plugins/mda/Piano");
        ASSERT_NE(piano, nullptr);
        EXPECT_EQ(piano->typeName, platform::kAudioUnitTypeMusicDevice);
        // The same bundle's effect is checked too, so listing everything in it as an instrument
        // would not pass.
        const auto* overdrive = byURI(list, "http://drobilla.net/plugins/mda/Overdrive");
        ASSERT_NE(overdrive, nullptr);
        EXPECT_EQ(overdrive->typeName, platform::kAudioUnitTypeEffect);
    }
    std::filesystem::remove_all(folder);
}

// A hosted instrument goes with its node: once the node's last owner lets go, the engine holds
// the unit no more and it is freed.
TEST_F(HostedUnit, AHostedInstrumentIsFreedWithItsNode) {
    const auto list = all();
    const auto* component = byURI(list, "http://drobilla.net/plugins/mda/Piano");
    ASSERT_NE(component, nullptr);
    std::weak_ptr<platform::AudioUnitMIDIInstrument> watched;
    {
        std::shared_ptr<platform::AudioUnitMIDIInstrument> piano;
        TWAudioUnitManager::createInstrumentAudioUnit(component->audioComponentDescription,
                                                      [&](auto unit) { piano = std::move(unit); });
        ASSERT_NE(piano, nullptr);
        // Taken before the move below, which leaves `piano` empty. From then on the test watches
        // the unit without owning it.
        watched = piano;
        auto instrument = TWAudioUnitInstrument::make(std::move(piano));
        TWManager::setOutput(instrument);
        TWManager::start();
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        instrument->playWithAdjustment(69, 100, 0, 0);
        // One cycle with a note is rendered first, so the engine has really used the unit before
        // it has to let it go.
        ASSERT_EQ(engine()->renderOffline(512, *buffer), platform::ManualRenderingStatus::Success);
        TWManager::stop();
        // The manager's output is cleared so that `instrument` can be the last owner, which goes
        // at the closing brace.
        TWManager::setOutput(nullptr);
    }
    // Releases that were put off to the main queue are run before the check, since a pending one
    // could still hold the unit.
    platform::MainQueue::runPending();
    EXPECT_TRUE(watched.expired());
}

TEST_F(HostedUnit, APianoPlaysNote69At440Hz) {
    const auto list = all();
    const auto* component = byURI(list, "http://drobilla.net/plugins/mda/Piano");
    ASSERT_NE(component, nullptr);
    std::shared_ptr<platform::AudioUnitMIDIInstrument> piano;
    TWAudioUnitManager::createInstrumentAudioUnit(component->audioComponentDescription,
                                                  [&](auto unit) { piano = std::move(unit); });
    ASSERT_NE(piano, nullptr);
    auto instrument = TWAudioUnitInstrument::make(piano);
    TWManager::setOutput(instrument);
    TWManager::start();
    instrument->playWithAdjustment(69, 100, 0, 0);
    const double rate = TWSettings::sampleRate();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 4096);
    std::vector<float> samples;
    for (int block = 0; block < 8; ++block) {
        ASSERT_EQ(engine()->renderOffline(4096, *buffer), platform::ManualRenderingStatus::Success);
        // The buffer is reused by the next cycle, so the left channel is copied out each time; 8
        // blocks give 32768 samples.
        samples.insert(samples.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + 4096);
    }
    const double frequency = kxtest::peakFrequency(samples, 4096, 16384, rate);
    // MIDI note 69 is the A at 440 Hz. The tolerance is 1 percent, well inside a semitone: the
    // neighbouring notes lie near 415 and 466 Hz.
    EXPECT_NEAR(frequency, 440.0, 4.4);
    TWManager::stop();
}

TEST_F(HostedUnit, AMIDIFilterPassesMIDI) {
    auto filter = create("http://gareus.org/oss/lv2/midifilter#passthru");
    ASSERT_NE(filter, nullptr);
    std::vector<std::vector<std::uint8_t>> passed;
    filter->auAudioUnit()->setMIDIOutputEventBlock(
        [&](platform::AUEventSampleTime, std::uint8_t, std::size_t length, const std::uint8_t* bytes) {
            // The bytes are copied, as the pointer belongs to the caller of the block.
            passed.emplace_back(bytes, bytes + length);
            return platform::OSStatus{0};
        });
    auto node = TWNode::make(filter, true);
    TWManager::setOutput(node);
    TWManager::start();
    // A note-on (0x90) for key 60 at velocity 100, sent before the single cycle that is to carry
    // it through the filter.
    EXPECT_EQ(filter->auAudioUnit()->musicDeviceMIDIEvent(0x90, 60, 100, 0), 0);
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
    {
        kxtest::RenderGuardPause pause;  // the recording block allocates
        ASSERT_EQ(engine()->renderOffline(512, *buffer), platform::ManualRenderingStatus::Success);
    }
    // Comparing the whole list also fails if the message comes out twice, changed or with others
    // beside it.
    EXPECT_EQ(passed, (std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}}));
    TWManager::stop();
}

TEST_F(HostedUnit, HostileBundlesLeaveTheOthersListed) {
    kxtest::HostedBundles bundles;
    // Both folders are on the path, so the odd bundles are read in the same scan as the good ones.
    // `bundles` is declared first and therefore outlives the scope that names its folder.
    kxtest::LV2PathScope scope(bundles.path() + ":" + kDebianLV2);
    const auto list = all();
    EXPECT_NE(byURI(list, "http://drobilla.net/plugins/mda/Overdrive"), nullptr);
    // This one is listed although it has no library: a bundle's description is enough to be
    // listed, and the failure comes only on creation.
    EXPECT_NE(byURI(list, "urn:kx:test:a"), nullptr);
    // Capturing starts after the listing, so the count below covers what the two attempts to
    // create a unit log: one message for each refusal.
    platform::LogCapture log;
    EXPECT_EQ(create("urn:kx:test:a"), nullptr);        // no library
    EXPECT_EQ(create("urn:kx:test:feature"), nullptr);  // an unknown required feature
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("Cannot host urn:kx:test:") != std::string::npos; }),
              2);
}

} // namespace
