/*
 * Exercises the MIDI services through their C-style calls, mostly against the in-process back end,
 * where endpoints added by name act as outside devices. The fixture gives each of its tests a
 * client and one Received object whose blocks record packets and notifications. Tests that check
 * deliveries send first, then call MIDISystem::flush(), then lock the recorder's mutex to read it.
 * The ALSA test works without the fixture: it switches the back end, sends to another process and
 * switches back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MIDIServicesTestSupport.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "tests/support/ChildProcess.hpp"

using namespace platform;
using kxtest::midi::Bytes;
using kxtest::midi::Received;

namespace {

// Starts each test without outside endpoints, so that counts such as MIDIGetNumberOfSources()
// depend on what the test itself adds.
class MIDIServices : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::InProcess));
        // Clearing before the client is created keeps an earlier test's leftovers out of the
        // notifications recorded here.
        InProcessMIDI::removeAll();
        ASSERT_EQ(MIDIClientCreateWithBlock("test", &client, received.notifier()), 0);
    }
    void TearDown() override {
        // The client holds blocks that point at received, so it is disposed here, while that
        // member still exists.
        MIDIClientDispose(client);
        InProcessMIDI::removeAll();
    }

    MIDIClientRef client = 0;
    Received received;
};

} // namespace

TEST(MIDIPacketList, PacketsFollowAtFourByteBoundaries) {
    // The list starts with a 4-byte packet count; a packet is a 10-byte header (8 of time stamp, 2
    // of length) followed by its data. The buffer is aligned to the same four bytes as the
    // packets.
    alignas(4) std::uint8_t buffer[40] = {};
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    MIDIPacket* packet = MIDIPacketListInit(list);
    const Bytes note{0x90, 0x3C, 0x64};
    const Bytes sysEx{0xF0, 0x01, 0xF7};
    packet = MIDIPacketListAdd(list, sizeof buffer, packet, 5, note.size(), note.data());
    // The returned pointer is the packet now holding the data, here the first one after the count.
    // It is passed to the next call as the place to go on from.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(packet) - buffer, 4);
    // The same time stamp extends a packet, unless system exclusive is involved.
    packet = MIDIPacketListAdd(list, sizeof buffer, packet, 5, note.size(), note.data());
    EXPECT_EQ(list->numPackets, 1u);
    EXPECT_EQ(packet->length, 6);
    packet = MIDIPacketListAdd(list, sizeof buffer, packet, 5, sysEx.size(), sysEx.data());
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(list->numPackets, 2u);
    // 4 + 10 + 6 = 20: already aligned.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(packet) - buffer, 20);
    // The next one would start at 20 + 10 + 3 = 33 → 36 and needs 10 + 3 bytes: no room.
    EXPECT_EQ(MIDIPacketListAdd(list, sizeof buffer, packet, 6, note.size(), note.data()), nullptr);
    // The refused packet would have ended at byte 36 + 13 = 49 of 40; the refusal leaves the count
    // as it was.
    EXPECT_EQ(list->numPackets, 2u);
}

TEST_F(MIDIServices, RefusesWrongObjects) {
    MIDIPortRef input = 0;
    MIDIPortRef output = 0;
    MIDIEndpointRef source = 0;
    ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &input, received.reader()), 0);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), 0);
    ASSERT_EQ(MIDISourceCreate(client, "src", &source), 0);
    const MIDIEndpointRef destination = InProcessMIDI::add({.isSource = false, .name = "Synth", .uniqueID = 9});
    ASSERT_NE(destination, 0u);

    alignas(4) std::uint8_t buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Bytes note{0x90, 0x3C, 0x64};
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, note.size(), note.data());

    MIDIPortRef port = 0;
    // Each of these calls has one thing wrong while its other arguments are valid, so the status
    // returned tells which check refused it.
    EXPECT_EQ(MIDIInputPortCreateWithBlock(12345, "in", &port, received.reader()), kMIDIInvalidClient);
    EXPECT_EQ(MIDIPortConnectSource(input, destination, nullptr), kMIDIWrongEndpointType);
    EXPECT_EQ(MIDIPortConnectSource(output, source, nullptr), kMIDIInvalidPort);
    EXPECT_EQ(MIDIPortDisconnectSource(input, source), kMIDINoConnection);
    EXPECT_EQ(MIDISend(output, source, list), kMIDIWrongEndpointType);
    EXPECT_EQ(MIDISend(input, destination, list), kMIDIInvalidPort);
    EXPECT_EQ(MIDIReceived(destination, list), kMIDIWrongEndpointType);
    EXPECT_EQ(MIDIEndpointDispose(destination), kMIDIUnknownEndpoint); // not ours
    // An outside endpoint refuses property changes too, although its properties can be read, as
    // the next test shows.
    EXPECT_EQ(MIDIObjectSetIntegerProperty(destination, kMIDIPropertyUniqueID, 5), kMIDIWrongEndpointType);
    // The valid send comes last, so the count of one below also shows that the refused MIDISend()
    // to Synth delivered nothing.
    EXPECT_EQ(MIDISend(output, destination, list), 0);
    ASSERT_EQ(InProcessMIDI::sent("Synth").size(), 1u);
    EXPECT_EQ(InProcessMIDI::sent("Synth")[0].bytes, note);
}

TEST_F(MIDIServices, PropertiesAndUniqueIDs) {
    const MIDIEndpointRef device =
        InProcessMIDI::add({.isSource = true, .name = "Keys", .manufacturer = "Acme", .uniqueID = 77});
    std::string text;
    std::int32_t number = 0;
    EXPECT_EQ(MIDIObjectGetStringProperty(device, kMIDIPropertyManufacturer, &text), 0);
    EXPECT_EQ(text, "Acme");
    // Keys was added without a model, and a property that was not given is reported as unknown
    // rather than as an empty text.
    EXPECT_EQ(MIDIObjectGetStringProperty(device, kMIDIPropertyModel, &text), kMIDIUnknownProperty);
    EXPECT_EQ(MIDIObjectGetIntegerProperty(device, kMIDIPropertyUniqueID, &number), 0);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(MIDIObjectGetIntegerProperty(999999, kMIDIPropertyUniqueID, &number), kMIDIObjectNotFound);

    MIDIEndpointRef first = 0;
    MIDIEndpointRef second = 0;
    ASSERT_EQ(MIDISourceCreate(client, "A", &first), 0);
    ASSERT_EQ(MIDISourceCreate(client, "B", &second), 0);
    std::int32_t a = 0;
    std::int32_t b = 0;
    MIDIObjectGetIntegerProperty(first, kMIDIPropertyUniqueID, &a);
    MIDIObjectGetIntegerProperty(second, kMIDIPropertyUniqueID, &b);
    // Virtual sources receive a unique ID on creation, non-zero and different from one another.
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(first, kMIDIPropertyUniqueID, 2000001), 0);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(second, kMIDIPropertyUniqueID, 2000001), kMIDIIDNotUnique);
    // Uniqueness spans virtual and outside endpoints alike: 2000001 is held by A, 77 by the device
    // Keys.
    EXPECT_EQ(MIDIObjectSetIntegerProperty(second, kMIDIPropertyUniqueID, 77), kMIDIIDNotUnique);

    // Private endpoints are left out of the lists.
    EXPECT_EQ(MIDIGetNumberOfSources(), 3u);
    EXPECT_EQ(MIDIObjectSetIntegerProperty(second, kMIDIPropertyPrivate, 1), 0);
    EXPECT_EQ(MIDIGetNumberOfSources(), 2u);
    // Keys, A and B made three sources; with B private the valid indices are 0 and 1, and index 2
    // yields the null endpoint.
    EXPECT_EQ(MIDIGetSource(2), 0u);
}

TEST_F(MIDIServices, NotificationsOfAddedRemovedAndChangedEndpoints) {
    MIDIEndpointRef destination = 0;
    InProcessMIDI::add({.isSource = true, .name = "Keys", .uniqueID = 1});
    ASSERT_EQ(MIDIDestinationCreateWithBlock(client, "In", &destination, received.reader()), 0);
    MIDIObjectSetIntegerProperty(destination, kMIDIPropertyUniqueID, 42);
    MIDIEndpointDispose(destination);
    InProcessMIDI::remove("Keys");
    MIDISystem::flush();
    // Locked after the flush, because the recording blocks take the same mutex: holding it while
    // flushing could block the very delivery being waited for.
    std::lock_guard lock(received.mutex);
    // A line is the message ID, followed by the child type for an added (2) or removed (3) object
    // and by the property name for a change (4). The bare "1" after an addition or removal is a
    // separate message, which the property change does not bring. The client also hears of
    // endpoints it created itself.
    EXPECT_EQ(received.notifications,
              (std::vector<std::string>{"2 source", "1", "2 destination", "1", "4 uniqueID", "3 destination", "1",
                                        "3 source", "1"}));
}

TEST_F(MIDIServices, DeliveredPacketsAreStampedAndAtMost256Bytes) {
    MIDIEndpointRef destination = 0;
    ASSERT_EQ(MIDIDestinationCreateWithBlock(client, "In", &destination, received.reader()), 0);
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), 0);
    // 200 words give 800 bytes at the alignment the list needs; 4 + 10 + 600 = 614 of them are
    // used.
    std::vector<std::uint32_t> buffer(200);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    Bytes sysEx(600, 0x11);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    ASSERT_TRUE(MIDIPacketListAdd(list, buffer.size() * 4, MIDIPacketListInit(list), 0, sysEx.size(), sysEx.data()));
    ASSERT_EQ(MIDISend(output, destination, list), 0);
    MIDISystem::flush();
    std::lock_guard lock(received.mutex);
    // 600 bytes in packets of at most 256 need three, for example 256 + 256 + 88.
    ASSERT_EQ(received.packets.size(), 3u);
    Bytes joined;
    for (const auto& [stamp, bytes] : received.packets) {
        // The list was sent with time stamp 0, so a non-zero stamp here was filled in on the way.
        EXPECT_NE(stamp, 0u);
        EXPECT_LE(bytes.size(), 256u);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(joined, sysEx);
}

// Messages sharing a time stamp travel in one packet; cut into packets of at most 256 bytes, no
// channel message may be split (a split one would be lost).
TEST_F(MIDIServices, MessagesSharingATimeStampAreNeverSplitAcrossPackets) {
    MIDIEndpointRef destination = 0;
    ASSERT_EQ(MIDIDestinationCreateWithBlock(client, "In", &destination, received.reader()), 0);
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), 0);
    Bytes chord;
    // 100 messages of three bytes make 300, too many for one packet. 85 whole messages end at byte
    // 255, so filling a packet up to 256 would cut the 86th after its status byte. The second byte
    // counts from 0 to 99, so a lost or swapped message shows up in the joined bytes.
    for (int i = 0; i < 100; ++i) chord.insert(chord.end(), {0x90, static_cast<std::uint8_t>(i), 100});
    std::vector<std::uint32_t> buffer(200);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
    ASSERT_TRUE(MIDIPacketListAdd(list, buffer.size() * 4, MIDIPacketListInit(list), 0, chord.size(), chord.data()));
    ASSERT_EQ(MIDISend(output, destination, list), 0);
    MIDISystem::flush();
    std::lock_guard lock(received.mutex);
    Bytes joined;
    for (const auto& [stamp, bytes] : received.packets) {
        ASSERT_LE(bytes.size(), 256u);
        // Asserted before front() is called, which is undefined on an empty vector.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.front(), 0x90) << "each packet starts with a status byte";
        EXPECT_EQ(bytes.size() % 3, 0u);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(joined, chord);
}

TEST_F(MIDIServices, ABackEndThatCannotStartLeavesTheCurrentOne) {
    // With a sequencer present the ALSA back end could start, and the failure this test needs
    // would not occur.
    if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "an ALSA sequencer is present";
    InProcessMIDI::add({.isSource = true, .name = "Keys", .uniqueID = 1});
    EXPECT_FALSE(MIDISystem::useBackend(MIDIBackendKind::Alsa));
    EXPECT_EQ(MIDISystem::backend(), MIDIBackendKind::InProcess);
    // Keys, added before the attempt, is still listed, so the failed switch did not disturb the
    // in-process endpoints.
    EXPECT_EQ(MIDIGetNumberOfSources(), 1u);
}

TEST_F(MIDIServices, VirtualSourceReachesConnectedPorts) {
    MIDIEndpointRef source = 0;
    MIDIPortRef input = 0;
    ASSERT_EQ(MIDISourceCreate(client, "Out", &source), 0);
    ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &input, received.reader()), 0);
    ASSERT_EQ(MIDIPortConnectSource(input, source, nullptr), 0);
    alignas(4) std::uint8_t buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Bytes note{0x80, 0x3C, 0x00};
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 1234, note.size(), note.data());
    // MIDIReceived() passes packets on as coming from the virtual source, so they reach the
    // connected input port without any output port.
    ASSERT_EQ(MIDIReceived(source, list), 0);
    MIDISystem::flush();
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.packets.size(), 1u);
    // Unlike a zero stamp, which is replaced on delivery, a stamp that was set arrives unchanged.
    EXPECT_EQ(received.packets[0].first, 1234u);
    EXPECT_EQ(received.packets[0].second, note);
}

TEST(AlsaMIDIServices, AnOutsideSequencerClientReceivesWhatIsSent) {
    if (!std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq)";
    // The shell's command -v exits with a non-zero status when the tool is not found, which skips
    // the test instead of failing it.
    if (kxtest::runProgram({"sh", "-c", "command -v aseqdump"}).exitCode != 0) GTEST_SKIP() << "no aseqdump";
    ASSERT_TRUE(MIDISystem::useBackend(MIDIBackendKind::Alsa));
    const auto dumpPath = kxtest::temporaryPath("kx-aseqdump", ".txt");
    kxtest::RemoveOnExit removeDump(dumpPath);
    // Output going to a file is normally buffered in blocks; stdbuf -oL flushes it line by line,
    // so the note can be read while aseqdump still runs. Being declared after removeDump, this
    // object is destroyed before it.
    kxtest::ChildProcess dump({"stdbuf", "-oL", "aseqdump"}, {}, dumpPath);
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreateWithBlock("test", &client, nullptr), 0);
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), 0);
    auto findDump = [] {
        for (std::size_t i = 0; i < MIDIGetNumberOfDestinations(); ++i) {
            std::string name;
            MIDIObjectGetStringProperty(MIDIGetDestination(i), kMIDIPropertyName, &name);
            // rfind() with position 0 can match at the start alone, which makes this a prefix
            // test. When no name matches, the lambda returns 0, and the loop below searches again.
            if (name.rfind("aseqdump:", 0) == 0) return MIDIGetDestination(i);
        }
        return MIDIEndpointRef{0};
    };
    // The child process needs time to open its port, so the destinations are polled for up to ten
    // seconds. The steady clock keeps that limit free of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MIDIEndpointRef destination = 0;
    while ((destination = findDump()) == 0 && std::chrono::steady_clock::now() < deadline) MIDISystem::flush();
    ASSERT_NE(destination, 0u) << "aseqdump's port did not appear";
    alignas(4) std::uint8_t buffer[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    const Bytes note{0x90, 0x3C, 0x64};
    MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, note.size(), note.data());
    ASSERT_EQ(MIDISend(output, destination, list), 0);
    bool received = false;
    // The text is written by another process, so flush() alone cannot guarantee that it is there.
    // The file is read again until the note appears or 15 seconds have passed since the deadline
    // was set up.
    while (!received && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
        MIDISystem::flush();
        // The bytes sent, in decimal: 0x3C is note 60 and 0x64 is velocity 100.
        received = kxtest::readText(dumpPath).find("note 60, velocity 100") != std::string::npos;
    }
    EXPECT_TRUE(received) << kxtest::readText(dumpPath);
    MIDIClientDispose(client);
    // The chosen back end outlasts the test, so the in-process one is put back for those that
    // follow.
    MIDISystem::useBackend(MIDIBackendKind::InProcess);
}
