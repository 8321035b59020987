/*
 * Turns listener calls into lines of text that a test can compare with what it expects. A fixture
 * plays or sends packets, and the test then reads the recorded lines; readers and writers share
 * one mutex, so delivery may happen on another thread. The fixtures build on each other: the base
 * one selects the back end and clears its devices, the derived one adds a client and an output
 * port. Their play and send helpers end with a flush, so checks placed after them see the
 * delivered calls. Packets for parsing tests are built without a back end.
 */
#pragma once
// Listeners that record what reaches them, waited on with bounded waits, and a fixture that runs
// each test on the in-process MIDI back end with no devices left from earlier tests.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

namespace kxtest {

/// Records every listener call as one line, e.g. "noteOn 60 100 ch0 port7 @0".
class RecordingListener : public TWMIDIListener {
public:
    void receivedMIDINoteOn(MIDIByte note, MIDIByte velocity, MIDIByte channel, std::optional<MIDIUniqueID> port,
                            MIDITimeStamp offset) override {
        add("noteOn", {note, velocity}, channel, port, offset);
    }
    void receivedMIDINoteOff(MIDIByte note, MIDIByte velocity, MIDIByte channel, std::optional<MIDIUniqueID> port,
                             MIDITimeStamp offset) override {
        add("noteOff", {note, velocity}, channel, port, offset);
    }
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                std::optional<MIDIUniqueID> port, MIDITimeStamp offset) override {
        add("controller", {controller, value}, channel, port, offset);
    }
    void receivedMIDIAftertouch(MIDIByte note, MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> port,
                                MIDITimeStamp offset) override {
        add("polyPressure", {note, pressure}, channel, port, offset);
    }
    // The overload without a note gets its own label, which keeps the two kinds of aftertouch
    // apart in the recorded text.
    void receivedMIDIAftertouch(MIDIByte pressure, MIDIByte channel, std::optional<MIDIUniqueID> port,
                                MIDITimeStamp offset) override {
        add("channelPressure", {pressure}, channel, port, offset);
    }
    void receivedMIDIPitchWheel(MIDIWord value, MIDIByte channel, std::optional<MIDIUniqueID> port,
                                MIDITimeStamp offset) override {
        add("pitchWheel", {value}, channel, port, offset);
    }
    void receivedMIDIProgramChange(MIDIByte program, MIDIByte channel, std::optional<MIDIUniqueID> port,
                                   MIDITimeStamp offset) override {
        add("program", {program}, channel, port, offset);
    }
    void receivedMIDISystemCommand(const std::vector<MIDIByte>& data, std::optional<MIDIUniqueID> port,
                                   MIDITimeStamp offset) override {
        std::vector<int> values(data.begin(), data.end());
        // The channel -1 leaves out the channel part: a clock byte 0xF8 without a port is recorded
        // as "system 248 noport".
        add("system", values, -1, port, offset);
    }
    // Goes through note() into a separate list, so it neither shows up in calls() nor counts
    // towards waitFor().
    void receivedMIDISetupChange() override { note("setup"); }
    void receivedMIDINotification(const platform::MIDINotification& notification) override {
        note("notification " + std::to_string(notification.messageID));
    }
    void receivedMIDIPropertyChange(const platform::MIDIObjectPropertyChangeNotification& change) override {
        note(std::string("property ") + change.propertyName);
    }

    /// The channel and system calls.
    std::vector<std::string> calls() const {
        // The copy is made under the lock, so the caller can compare it while further calls
        // arrive.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    /// The setup-change, notification and property-change calls.
    std::vector<std::string> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    /// Time stamps of the channel and system calls, in order.
    std::vector<MIDITimeStamp> offsets() const {
        std::lock_guard lock(mutex_);
        return offsets_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        offsets_.clear();
        notifications_.clear();
    }
    /// Waits (at most `seconds`) until at least `count` calls were recorded.
    bool waitFor(std::size_t count, double seconds = 10.0) const {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first sleep and after each wake-up, so calls that
        // arrived earlier are not missed. On a timeout the result is false unless the count has
        // been reached by then.
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= count; });
    }

private:
    void add(const char* what, std::vector<int> values, int channel, std::optional<MIDIUniqueID> port,
             MIDITimeStamp offset) {
        std::string line = what;
        for (int value : values) line += " " + std::to_string(value);
        if (channel >= 0) line += " ch" + std::to_string(channel);
        // A missing port is spelled out, so it cannot be mistaken for port 0. Note 60, velocity
        // 100, channel 0, port 7 gives "noteOn 60 100 ch0 port7"; the time stamp is kept in
        // offsets_ only.
        line += port ? " port" + std::to_string(*port) : " noport";
        {
            // Stored before the line, so a test woken by waitFor() finds the offset of that call
            // already there. The inner block releases the mutex before push() locks it again;
            // std::mutex is not recursive.
            std::lock_guard lock(mutex_);
            offsets_.push_back(offset);
        }
        push(line);
    }
    void push(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
        changed_.notify_all();
    }

    void note(std::string line) {
        std::lock_guard lock(mutex_);
        notifications_.push_back(std::move(line));
    }

    // Mutable, like the condition variable, because the const readers have to lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<MIDITimeStamp> offsets_;
    std::vector<std::string> notifications_;
};

/// Each test starts on the in-process back end without devices.
class InProcessMIDITest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess));
        platform::InProcessMIDI::removeAll();
    }
    void TearDown() override {
        // Devices go first and the flush follows, so whatever the removal itself queues is waited
        // for before the next test starts.
        platform::InProcessMIDI::removeAll();
        platform::MIDISystem::flush();
    }

    static platform::MIDIEndpointRef addSource(const std::string& name, MIDIUniqueID uid) {
        // play() looks the source up by this name, not by the returned reference.
        return platform::InProcessMIDI::add({.isSource = true, .name = name, .uniqueID = uid});
    }
    static platform::MIDIEndpointRef addDestination(const std::string& name, MIDIUniqueID uid) {
        return platform::InProcessMIDI::add({.isSource = false, .name = name, .uniqueID = uid});
    }
    /// Plays a packet from the source and waits until it has been delivered.
    static void play(const std::string& source, const std::vector<std::uint8_t>& bytes,
                     platform::MIDITimeStamp time = 0) {
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_TRUE(platform::InProcessMIDI::play(source, bytes, time));
        platform::MIDISystem::flush();
    }
};

/// A client with an output port that sends packet lists to a destination.
class DestinationSendTest : public InProcessMIDITest {
protected:
    void SetUp() override {
        // The base set-up comes first, because the client has to be created on the back end it
        // selects.
        InProcessMIDITest::SetUp();
        ASSERT_EQ(platform::MIDIClientCreateWithBlock("player", &client_, nullptr), 0);
        ASSERT_EQ(platform::MIDIOutputPortCreate(client_, "out", &port_), 0);
    }
    void TearDown() override {
        // The client goes before the base class removes the devices, the reverse of the set-up
        // order.
        platform::MIDIClientDispose(client_);
        InProcessMIDITest::TearDown();
    }

    /// Sends the packets, as one list, to the destination and waits until they have arrived.
    void send(platform::MIDIEndpointRef destination, const std::vector<std::vector<std::uint8_t>>& packets) {
        // Aligned because the bytes are used as a packet list, whose packets begin at multiples of
        // 4. All packets of one call, with their headers, have to fit into these 1024 bytes.
        alignas(4) std::uint8_t buffer[1024];
        auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
        auto* packet = platform::MIDIPacketListInit(list);
        // Counts up per packet: three packets carry 100, 101 and 102, so recorded offsets tell
        // which packet a call came from.
        platform::MIDITimeStamp time = 100;
        for (const auto& bytes : packets)
            packet = platform::MIDIPacketListAdd(list, sizeof buffer, packet, time++, bytes.size(), bytes.data());
        ASSERT_EQ(platform::MIDISend(port_, destination, list), 0);
        platform::MIDISystem::flush();
    }

    static std::string nameOf(platform::MIDIEndpointRef endpoint) {
        // Stays empty if the property call does not fill it, as its status is not looked at.
        std::string name;
        platform::MIDIObjectGetStringProperty(endpoint, platform::kMIDIPropertyName, &name);
        return name;
    }

    platform::MIDIClientRef client_ = 0;
    platform::MIDIPortRef port_ = 0;
};

/// A packet for parsing tests.
inline platform::MIDIPacket packet(const std::vector<std::uint8_t>& bytes, platform::MIDITimeStamp time = 1234) {
    // Zeroed first, so the bytes past the length are defined. The copy does not check the size:
    // the bytes must fit into the packet's data array.
    platform::MIDIPacket result{};
    result.timeStamp = time;
    result.length = static_cast<std::uint16_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), result.data);
    return result;
}

} // namespace kxtest
