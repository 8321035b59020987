#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MIDIServicesTestSupport.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/JackServer.hpp"

using namespace platform;
using kxtest::midi::Received;

TEST(JackMIDIServices, ProgramsPortsComeAndGoWithStableUniqueIDs) {
    std::unique_ptr<kxtest::JackServer> server;
    if (!kxtest::JackServer::isRunning()) server = kxtest::JackServer::start();
    ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::Jack));
    MIDIClientRef client = 0;
    Received received;
    ASSERT_EQ(MIDIClientCreateWithBlock("test", &client, received.notifier()), 0);
    auto find = [](const std::string& prefix) -> std::pair<MIDIEndpointRef, std::int32_t> {
        for (std::size_t i = 0; i < MIDIGetNumberOfSources(); ++i) {
            std::string name;
            std::int32_t uid = 0;
            MIDIObjectGetStringProperty(MIDIGetSource(i), kMIDIPropertyName, &name);
            MIDIObjectGetIntegerProperty(MIDIGetSource(i), kMIDIPropertyUniqueID, &uid);
            if (name.rfind(prefix, 0) == 0) return {MIDIGetSource(i), uid};
        }
        return {0, 0};
    };
    auto waitFor = [&](bool present) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((find("kx-seq-uid:").first != 0) != present && std::chrono::steady_clock::now() < deadline)
            MIDISystem::flush();
        return find("kx-seq-uid:");
    };
    const std::vector<std::string> environment{"JACK_NO_START_SERVER=1"};
    MIDIPortRef input = 0;
    ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &input, received.reader()), 0);
    auto playsThrough = [&](MIDIEndpointRef endpoint) {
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
    };
    std::int32_t firstUID = 0;
    {
        kxtest::ChildProcess sequencer({"jack_midiseq", "kx-seq-uid", "24000", "0", "60", "100"}, environment);
        const auto [endpoint, uid] = waitFor(true);
        ASSERT_NE(endpoint, 0u);
        firstUID = uid;
        std::string owner;
        EXPECT_EQ(MIDIObjectGetStringProperty(endpoint, kMIDIPropertyDriverOwner, &owner), 0);
        EXPECT_EQ(owner, "JACK");
        EXPECT_TRUE(playsThrough(endpoint));
    }
    EXPECT_EQ(waitFor(false).first, 0u);
    {
        // The same program again: the same uid, and connecting its new endpoint delivers again.
        kxtest::ChildProcess sequencer({"jack_midiseq", "kx-seq-uid", "24000", "0", "60", "100"}, environment);
        const auto [endpoint, uid] = waitFor(true);
        EXPECT_EQ(uid, firstUID);
        EXPECT_TRUE(playsThrough(endpoint));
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
