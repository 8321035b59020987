#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "tests/support/ChildProcess.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace {

constexpr const char* kDebianLV2 = "/usr/lib/lv2";

/// A stereo 32-bit float WAV file of these interleaved frames.
void writeFloatWav(const std::string& path, const std::vector<float>& interleaved, std::uint32_t rate) {
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3);  // IEEE float
    put16(2);
    put32(rate);
    put32(rate * 8);
    put16(8);
    put16(32);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), bytes);
}

/// The float samples of a WAV file's data chunk (other chunks skipped).
std::vector<float> readFloatWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 12;
    while (at + 8 <= all.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &all[at + 4], 4);
        if (std::memcmp(&all[at], "data", 4) == 0) {
            std::vector<float> samples(size / sizeof(float));
            std::memcpy(samples.data(), &all[at + 8], samples.size() * sizeof(float));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

const platform::AudioUnitComponent* byURI(const AudioUnitComponents& list, const std::string& uri) {
    for (const auto& component : list)
        if (component.identifier == uri) return &component;
    return nullptr;
}

/// The port blocks ([ ... ]) of the lv2:port objects in lv2info's Turtle of one plug-in; quoted
/// texts skipped, nested blocks kept inside their port's.
std::vector<std::string> turtlePorts(const std::string& turtle) {
    std::vector<std::string> ports;
    std::size_t at = turtle.find("lv2:port");
    if (at == std::string::npos) return ports;
    at += 8;
    for (;;) {
        while (at < turtle.size() && std::isspace(static_cast<unsigned char>(turtle[at]))) ++at;
        if (at >= turtle.size() || turtle[at] != '[') return ports;
        const std::size_t begin = at;
        int depth = 0;
        for (; at < turtle.size(); ++at) {
            const char c = turtle[at];
            if (c == '"') {
                const bool triple = turtle.compare(at, 3, "\"\"\"") == 0;
                const std::size_t end = turtle.find(triple ? "\"\"\"" : "\"", at + (triple ? 3 : 1));
                for (at = end; at != std::string::npos && turtle[at - 1] == '\\';) at = turtle.find('"', at + 1);
                if (at == std::string::npos) return ports;
                if (triple) at += 2;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                break;
            }
        }
        if (at >= turtle.size()) return ports;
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
    const std::string script = "n=0; for u in $(lv2ls 2>/dev/null); do n=$((n+1)); echo \"@@ $n $u\"; "
                               "lv2info -p \"$0/$n.ttl\" \"$u\" >/dev/null 2>&1; done";
    const auto run = kxtest::runProgram({"sh", "-c", script, folder.string()}, 300, {"LV2_PATH=" + path});
    EXPECT_EQ(run.exitCode, 0);
    std::map<std::string, std::string> kinds;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("@@ ", 0) != 0) continue;
        std::istringstream fields(line.substr(3));
        std::string number, uri;
        fields >> number >> uri;
        const std::string turtle = kxtest::readText(folder / (number + ".ttl"));
        EXPECT_FALSE(turtle.empty()) << uri;
        int audioIn = 0, audioOut = 0, midiIn = 0, midiOut = 0;
        for (const auto& port : turtlePorts(turtle)) {
            const bool input = port.find("lv2:InputPort") != std::string::npos;
            if (port.find("lv2:AudioPort") != std::string::npos) ++(input ? audioIn : audioOut);
            else if (port.find("atom#AtomPort") != std::string::npos && port.find("midi#MidiEvent") != std::string::npos)
                ++(input ? midiIn : midiOut);
        }
        std::string kind;
        if (turtle.find("lv2:InstrumentPlugin") != std::string::npos) kind = platform::kAudioUnitTypeMusicDevice;
        else if (audioIn > 0 && audioOut > 0) kind = platform::kAudioUnitTypeEffect;
        else if (audioIn == 0 && audioOut == 0 && midiIn > 0 && midiOut > 0) kind = platform::kAudioUnitTypeMIDIProcessor;
        kinds[uri] = kind;
    }
    std::filesystem::remove_all(folder);
    return kinds;
}

class HostedUnit : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        path_ = std::make_unique<kxtest::LV2PathScope>(kDebianLV2);
    }
    void TearDown() override {
        path_.reset();
        kxtest::ManagerTest::TearDown();
    }
    static AudioUnitComponents all() {
        return platform::AudioUnitComponentManager::shared().components(nullptr);
    }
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
    ASSERT_GT(expected.size(), 100u);
    std::map<std::string, std::set<std::string>> wanted;
    for (const auto& [uri, kind] : expected)
        if (!kind.empty()) wanted[kind].insert(uri);

    std::map<std::string, std::multiset<std::string>> listed;
    int delivered = 0;
    const auto keep = [&](const char* kind) {
        return [&, kind](const AudioUnitComponents& list) {
            for (const auto& component : list) listed[kind].insert(component.identifier);
            ++delivered;
        };
    };
    TWAudioUnitManager::effectComponents(keep(platform::kAudioUnitTypeEffect));
    TWAudioUnitManager::instrumentComponents(keep(platform::kAudioUnitTypeMusicDevice));
    TWAudioUnitManager::midiProcessorComponents(keep(platform::kAudioUnitTypeMIDIProcessor));
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delivered == 3; }, 30.0));
    for (const char* kind : {platform::kAudioUnitTypeEffect, platform::kAudioUnitTypeMusicDevice,
                             platform::kAudioUnitTypeMIDIProcessor}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(wanted[kind].empty());
        EXPECT_EQ(std::set<std::string>(listed[kind].begin(), listed[kind].end()), wanted[kind]);
        EXPECT_EQ(listed[kind].size(), wanted[kind].size());
    }
}

TEST_F(HostedUnit, AnEffectRendersAsLv2applyDoesAndTakesItsParameters) {
    const std::string uri = "http://drobilla.net/plugins/mda/Overdrive";
    const std::uint32_t rate = 44100, frames = 8192;
    TWSettings::setAudioFormat(platform::AudioFormat::standard(rate, 2));
    TWManager::setEngine(offlineEngine());

    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> interleaved(std::size_t{frames} * 2);
    for (auto& sample : interleaved) sample = noise(random);
    const auto input = kxtest::temporaryPath("hosted-in", ".wav");
    const auto expected = kxtest::temporaryPath("hosted-out", ".wav");
    kxtest::RemoveOnExit removeInput(input), removeExpected(expected);
    writeFloatWav(input, interleaved, rate);
    const auto applied = kxtest::runProgram({"lv2apply", "-i", input, "-o", expected, "-c", "drive", "0.7", uri}, 60,
                                            {std::string("LV2_PATH=") + kDebianLV2});
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
    const auto reference = readFloatWav(expected);
    ASSERT_EQ(reference.size(), interleaved.size());

    auto unit = create(uri);
    ASSERT_NE(unit, nullptr);
    auto drive = unit->auAudioUnit()->parameterTree()->allParameters();
    const auto found = std::find_if(drive.begin(), drive.end(), [](auto& p) { return p->identifier() == "drive"; });
    ASSERT_NE(found, drive.end());
    (*found)->setValue(0.7f);

    std::size_t next = 0;
    auto source = platform::SourceNode::make(
        [&](bool&, const platform::AudioTimeStamp&, std::uint32_t n, platform::AudioBufferList& out) {
            for (std::uint32_t i = 0; i < n; ++i, ++next)
                for (std::uint32_t c = 0; c < 2; ++c)
                    out.channel(c)[i] = next < frames ? interleaved[next * 2 + c] : 0.0f;
            return platform::RenderStatus::NoErr;
        },
        platform::AudioFormat::standard(rate, 2));
    auto sourceNode = kxtest::SourceTWNode::make(source);
    auto effect = TWNode::make(unit, true);
    TWManager::connect(source, unit, 0, 0, TWSettings::audioFormat());
    TWManager::setOutput(effect);
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
    std::vector<float> rendered;
    for (std::uint32_t done = 0; done < frames; done += 512) {
        ASSERT_EQ(engine()->renderOffline(512, *buffer), platform::ManualRenderingStatus::Success);
        for (std::uint32_t i = 0; i < 512; ++i)
            for (std::uint32_t c = 0; c < 2; ++c) rendered.push_back(buffer->floatChannelData()[c][i]);
    }
    double largest = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        largest = std::max(largest, std::abs(double(rendered[i]) - reference[i]));
    EXPECT_LE(largest, 1e-6);
    TWManager::stop();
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
        samples.insert(samples.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + 4096);
    }
    const double frequency = kxtest::peakFrequency(samples, 4096, 16384, rate);
    EXPECT_NEAR(frequency, 440.0, 4.4);
    TWManager::stop();
}

TEST_F(HostedUnit, AMIDIFilterPassesMIDI) {
    auto filter = create("http://gareus.org/oss/lv2/midifilter#passthru");
    ASSERT_NE(filter, nullptr);
    std::vector<std::vector<std::uint8_t>> passed;
    filter->auAudioUnit()->setMIDIOutputEventBlock(
        [&](platform::AUEventSampleTime, std::uint8_t, std::size_t length, const std::uint8_t* bytes) {
            passed.emplace_back(bytes, bytes + length);
            return platform::OSStatus{0};
        });
    auto node = TWNode::make(filter, true);
    TWManager::setOutput(node);
    TWManager::start();
    EXPECT_EQ(filter->auAudioUnit()->musicDeviceMIDIEvent(0x90, 60, 100, 0), 0);
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
    {
        kxtest::RenderGuardPause pause;  // the recording block allocates
        ASSERT_EQ(engine()->renderOffline(512, *buffer), platform::ManualRenderingStatus::Success);
    }
    EXPECT_EQ(passed, (std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}}));
    TWManager::stop();
}

TEST_F(HostedUnit, HostileBundlesLeaveTheOthersListed) {
    kxtest::HostedBundles bundles;
    kxtest::LV2PathScope scope(bundles.path() + ":" + kDebianLV2);
    const auto list = all();
    EXPECT_NE(byURI(list, "http://drobilla.net/plugins/mda/Overdrive"), nullptr);
    EXPECT_NE(byURI(list, "urn:kx:test:a"), nullptr);
    platform::LogCapture log;
    EXPECT_EQ(create("urn:kx:test:a"), nullptr);        // no library
    EXPECT_EQ(create("urn:kx:test:feature"), nullptr);  // an unknown required feature
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("Cannot host urn:kx:test:") != std::string::npos; }),
              2);
}

} // namespace
