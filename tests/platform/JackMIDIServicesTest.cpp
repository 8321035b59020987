#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "MIDIServicesTestSupport.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackMIDIRecorder.hpp"
#include "tests/support/JackServer.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using namespace platform;
using kxtest::midi::Received;

namespace {

/// The first source whose name starts with `prefix`, with its unique ID; {0, 0} when none.
std::pair<MIDIEndpointRef, std::int32_t> sourceNamed(const std::string& prefix) {
    for (std::size_t i = 0; i < MIDIGetNumberOfSources(); ++i) {
        std::string name;
        std::int32_t uid = 0;
        MIDIObjectGetStringProperty(MIDIGetSource(i), kMIDIPropertyName, &name);
        MIDIObjectGetIntegerProperty(MIDIGetSource(i), kMIDIPropertyUniqueID, &uid);
        if (name.rfind(prefix, 0) == 0) return {MIDIGetSource(i), uid};
    }
    return {0, 0};
}

/// Waits (at most 10 s) until a source named so is there, or is not.
std::pair<MIDIEndpointRef, std::int32_t> waitForSource(const std::string& prefix, bool present) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((sourceNamed(prefix).first != 0) != present && std::chrono::steady_clock::now() < deadline)
        MIDISystem::flush();
    return sourceNamed(prefix);
}

/// Connects `input` to `endpoint` and waits (at most 10 s) for a packet from it.
bool playsThrough(MIDIPortRef input, MIDIEndpointRef endpoint, Received& received) {
    EXPECT_EQ(MIDIPortConnectSource(input, endpoint, nullptr), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        MIDISystem::flush();
        std::lock_guard lock(received.mutex);
        if (!received.packets.empty()) {
            received.packets.clear();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
}

} // namespace

TEST(JackMIDIServices, ProgramsPortsComeAndGoWithStableUniqueIDs) {
    std::unique_ptr<kxtest::JackServer> server;
    if (!kxtest::JackServer::isRunning()) server = kxtest::JackServer::start();
    ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::Jack));
    MIDIClientRef client = 0;
    Received received;
    ASSERT_EQ(MIDIClientCreateWithBlock("test", &client, received.notifier()), 0);
    const auto waitFor = [](bool present) { return waitForSource("kx-seq-uid:", present); };
    const std::vector<std::string> environment{"JACK_NO_START_SERVER=1"};
    MIDIPortRef input = 0;
    ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &input, received.reader()), 0);
    std::int32_t firstUID = 0;
    {
        kxtest::ChildProcess sequencer({"jack_midiseq", "kx-seq-uid", "24000", "0", "60", "100"}, environment);
        const auto [endpoint, uid] = waitFor(true);
        ASSERT_NE(endpoint, 0u);
        firstUID = uid;
        std::string owner;
        EXPECT_EQ(MIDIObjectGetStringProperty(endpoint, kMIDIPropertyDriverOwner, &owner), 0);
        EXPECT_EQ(owner, "JACK");
        EXPECT_TRUE(playsThrough(input, endpoint, received));
    }
    EXPECT_EQ(waitFor(false).first, 0u);
    {
        // The same program again: the same uid, and connecting its new endpoint delivers again.
        kxtest::ChildProcess sequencer({"jack_midiseq", "kx-seq-uid", "24000", "0", "60", "100"}, environment);
        const auto [endpoint, uid] = waitFor(true);
        EXPECT_EQ(uid, firstUID);
        EXPECT_TRUE(playsThrough(input, endpoint, received));
    }
    waitFor(false);
    MIDISystem::flush();
    {
        std::lock_guard lock(received.mutex);
        int added = 0;
        int removed = 0;
        for (const auto& line : received.notifications) {
            added += line == "2 source";
            removed += line == "3 source";
        }
        EXPECT_GE(added, 2);
        EXPECT_GE(removed, 2);
    }
    MIDIClientDispose(client);
    MIDISystem::useBackend(MIDIBackendKind::InProcess);
}

// A program registers its port before it activates its client, and JACK refuses to connect a port
// of a client not yet active: a connection asked for meanwhile is made once the client is active.
// Another program's port coming and going in that second makes the list show the waiting port at
// once (as other clients of a shared server do).
TEST(JackMIDIServices, ASourceConnectedBeforeItsProgramIsActivePlaysOnceItIs) {
    std::unique_ptr<kxtest::JackServer> server;
    if (!kxtest::JackServer::isRunning()) server = kxtest::JackServer::start();
    ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::Jack));
    MIDIClientRef client = 0;
    Received received;
    ASSERT_EQ(MIDIClientCreateWithBlock("test", &client, nullptr), 0);
    MIDIPortRef input = 0;
    ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &input, received.reader()), 0);
    const auto clockPath = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kx_jack_clock";
    // Timing clocks at 240 bpm from a client that activates a second after its port appears.
    // The clock prints its port's name once the port is registered.
    const auto printed = std::filesystem::temp_directory_path() / ("kx-late-clock-" + std::to_string(::getpid()));
    std::filesystem::remove(printed);
    kxtest::ChildProcess clock({clockPath.string(), "kx-late-clock", "240", "1000"}, {"JACK_NO_START_SERVER=1"}, printed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto hasPrinted = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(printed, error);
        return !error && size > 0;
    };
    while (!hasPrinted() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(hasPrinted());
    {
        kxtest::ChildProcess other({clockPath.string(), "kx-other-clock", "240"}, {"JACK_NO_START_SERVER=1"});
        EXPECT_NE(waitForSource("kx-other-clock:", true).first, 0u);
        EXPECT_EQ(other.terminate(), 0);
    }
    const MIDIEndpointRef endpoint = waitForSource("kx-late-clock:", true).first;
    ASSERT_NE(endpoint, 0u);
    EXPECT_TRUE(playsThrough(input, endpoint, received));
    EXPECT_EQ(clock.terminate(), 0);
    std::filesystem::remove(printed);
    MIDIClientDispose(client);
    MIDISystem::useBackend(MIDIBackendKind::InProcess);
}

namespace {

/// A private synchronous dummy server (a client that a loaded machine runs late delays the cycle
/// rather than missing it), with the MIDI services on it.
class JackMIDIDestination : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            server_ = kxtest::JackServer::start(name_, 48000, 256, true);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::Jack));
    }
    void TearDown() override { MIDISystem::useBackend(MIDIBackendKind::InProcess); }

    /// The destination named `name`, waited for (at most 10 s).
    static MIDIEndpointRef destinationNamed(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            for (std::size_t i = 0; i < MIDIGetNumberOfDestinations(); ++i) {
                std::string found;
                if (MIDIObjectGetStringProperty(MIDIGetDestination(i), kMIDIPropertyName, &found) == 0 && found == name)
                    return MIDIGetDestination(i);
            }
            MIDISystem::flush();
        }
        return 0;
    }

    const std::string name_ = kxtest::JackServer::privateName("midi-destination");
    kxtest::ScopedEnvironment server{"JACK_DEFAULT_SERVER", name_.c_str()};
    std::unique_ptr<kxtest::JackServer> server_;
};

/// Sends one note on (note n, velocity 100) at `time`.
MIDIStatus sendNote(MIDIPortRef port, MIDIEndpointRef destination, int n, MIDITimeStamp time) {
    alignas(4) std::uint8_t buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const std::uint8_t note[] = {0x90, static_cast<std::uint8_t>(n), 100};
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), time, sizeof note, note);
    return MIDISend(port, destination, list);
}

// The back end's port to a destination is connected, then someone takes the connection away and
// makes it again some cycles later. What was sent meanwhile, stamped "now" or in the past, waits:
// once the connection is back it goes out at once (in the first cycle that carries it, on one
// frame), in the order sent, followed by what is sent after.
TEST_F(JackMIDIDestination, WhatIsSentWhileItsPortIsNotConnectedArrivesOnceItIs) {
    auto recorder = kxtest::JackMIDIRecorder::open("kx-midi-destination", 1024);
    ASSERT_TRUE(recorder) << "no JACK client";
    const MIDIEndpointRef destination = destinationNamed(recorder->portName());
    ASSERT_NE(destination, 0u) << "the reader's port did not appear";
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreateWithBlock("destination", &client, nullptr), 0);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &port), 0);
    const MIDIPacketList empty{};
    ASSERT_EQ(MIDISend(port, destination, &empty), 0); // the route is made and carries messages
    const auto sources = recorder->sources();
    ASSERT_EQ(sources.size(), 1u);
    const std::string ours = sources[0];
    ASSERT_TRUE(recorder->disconnect(ours));

    constexpr int kHeld = 60;
    constexpr int kLive = 20;
    const auto milliseconds = [](double ms) { return HostTime::secondsToTicks(ms / 1000); };
    const std::uint64_t sentAt = HostTime::now();
    for (int i = 0; i < kHeld; ++i) {
        // "Now", or up to 59 ms ago (out of order: they leave in the order sent).
        const MIDITimeStamp time = i % 2 == 0 ? 0 : sentAt - milliseconds(kHeld - i);
        ASSERT_EQ(sendNote(port, destination, i, time), 0);
    }
    // Some cycles with no connection.
    const std::uint64_t cycles = recorder->cycles();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder->cycles() < cycles + 8 && std::chrono::steady_clock::now() < deadline) MIDISystem::flush();
    ASSERT_GE(recorder->cycles(), cycles + 8);
    EXPECT_EQ(recorder->count(), 0u);

    ASSERT_TRUE(recorder->connect(ours));
    const std::uint64_t connectedAt = HostTime::now();
    for (int i = 0; i < kLive; ++i) ASSERT_EQ(sendNote(port, destination, kHeld + i, connectedAt + milliseconds(30 + i)), 0);
    const auto arrival = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder->count() < kHeld + kLive && std::chrono::steady_clock::now() < arrival) MIDISystem::flush();
    // A few cycles more: nothing comes twice.
    const std::uint64_t after = recorder->cycles();
    while (recorder->cycles() < after + 4 && std::chrono::steady_clock::now() < arrival) MIDISystem::flush();
    recorder->stop();
    MIDIClientDispose(client);

    const auto events = recorder->events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kHeld + kLive));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].size, 3u) << i;
        EXPECT_EQ(events[i].bytes[0], 0x90) << i;
        EXPECT_EQ(events[i].bytes[1], i) << "out of order at " << i;
        if (i < static_cast<std::size_t>(kHeld)) {
            EXPECT_EQ(events[i].hostTime, events[0].hostTime) << "held event " << i << " left in a later cycle";
        } else {
            EXPECT_GT(events[i].hostTime, events[0].hostTime) << i;
        }
    }
    EXPECT_EQ(recorder->lostByServer(), 0u);
}

} // namespace
