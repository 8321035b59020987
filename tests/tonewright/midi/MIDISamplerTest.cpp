// The MIDI sampler and the MIDI node: their destinations (names, privacy, disposal) and what the
// messages arriving there do to the system sampler or the wrapped polyphonic node.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/MIDI/TWMIDINode.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/MIDI/TWMIDISampler.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace midi_sampler_test {

using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

/// A system sampler that records what reaches it and raises an exception for note 61.
class RecordingSystemSampler : public platform::SystemSampler {
public:
    // Uses new because the constructor is private and std::make_shared could not call it.
    static std::shared_ptr<RecordingSystemSampler> make() {
        return std::shared_ptr<RecordingSystemSampler>(new RecordingSystemSampler());
    }
    void startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) override {
        // Thrown before anything is recorded, so a refused note leaves no line in the calls.
        if (note == 61) throw platform::Exception("SamplerException", std::string("note 61 refused"));
        add("on " + std::to_string(note) + " " + std::to_string(velocity) + " ch" + std::to_string(channel));
    }
    void stopNote(std::uint8_t note, std::uint8_t channel) override {
        add("off " + std::to_string(note) + " ch" + std::to_string(channel));
    }
    void sendController(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) override {
        add("cc " + std::to_string(controller) + " " + std::to_string(value) + " ch" + std::to_string(channel));
    }
    void sendPitchBend(std::uint16_t bend, std::uint8_t channel) override {
        add("bend " + std::to_string(bend) + " ch" + std::to_string(channel));
    }
    // Returns a copy made under the lock, so a test can inspect it while further messages come in.
    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    RecordingSystemSampler() = default;
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    Calls calls_;
};

/// A polyphonic node that records the notes it is asked to play and stop.
class RecordingPolyphonicNode : public TWPolyphonicNode {
public:
    static std::shared_ptr<RecordingPolyphonicNode> make() {
        return std::shared_ptr<RecordingPolyphonicNode>(new RecordingPolyphonicNode());
    }
    // The third argument is ignored, so the expected lines cover note, velocity and channel only.
    void play(std::uint8_t note, std::uint8_t velocity, double, std::uint8_t channel) override {
        add("play " + std::to_string(note) + " " + std::to_string(velocity) + " ch" + std::to_string(channel));
    }
    // Stopping takes no channel, which is why the expected stop lines have none.
    void stop(std::uint8_t note) override { add("stop " + std::to_string(note)); }
    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    RecordingPolyphonicNode() = default;
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    Calls calls_;
};

class MIDISampler : public kxtest::DestinationSendTest {
protected:
    // Starts at -1 so that a property that could not be read is distinguishable from a real 0 or
    // 1.
    static std::int32_t privateOf(platform::MIDIEndpointRef endpoint) {
        std::int32_t hidden = -1;
        platform::MIDIObjectGetIntegerProperty(endpoint, platform::kMIDIPropertyPrivate, &hidden);
        return hidden;
    }
};

TEST_F(MIDISampler, PublishesAPrivateDestinationUnderTheGivenNameAndDisposesOfItOnce) {
    const auto plain = TWMIDISampler::make();
    ASSERT_NE(plain->midiIn(), 0u);
    EXPECT_EQ(nameOf(plain->midiIn()), "MIDI Sampler");
    EXPECT_EQ(privateOf(plain->midiIn()), 1);

    const auto named = TWMIDISampler::make("Kestrix Pads");
    // The given name goes to the MIDI destination only; the node itself keeps its fixed name.
    EXPECT_EQ(named->name(), "MIDI Sampler");
    EXPECT_EQ(nameOf(named->midiIn()), "Kestrix Pads");
    EXPECT_EQ(privateOf(named->midiIn()), 1);
    // Two destinations exist, but private ones are left out of the system's count.
    EXPECT_EQ(platform::MIDIGetNumberOfDestinations(), 0u);

    // Copied first, because destroying resets midiIn() to 0 and the old reference is needed to
    // show that the endpoint no longer answers.
    const auto endpoint = named->midiIn();
    named->destroyEndpoint();
    EXPECT_EQ(named->midiIn(), 0u);
    EXPECT_NE(platform::MIDIObjectGetStringProperty(endpoint, platform::kMIDIPropertyName, nullptr), 0)
        << "the destination is gone";
    // A second call must be harmless and leave the reference at 0.
    named->destroyEndpoint();
    EXPECT_EQ(named->midiIn(), 0u);
    plain->destroyEndpoint();
    plain->detach();
    named->detach();
}

TEST_F(MIDISampler, NotesAndControllersReachTheSamplerAndAnExceptionSkipsOnlyItsEvent) {
    const auto node = TWMIDISampler::make();
    const auto sampler = RecordingSystemSampler::make();
    node->setSamplerUnit(sampler);
    platform::LogCapture log;
    // Every message in a packet counts, so the first one gives both an on and an off. Velocity 0
    // turns 0x92, 62, 0 into an off. Pitch bend and channel pressure are not forwarded, although
    // the recorder would note a bend. Note 61 throws; the failure is logged and note 64 behind it
    // still plays.
    send(node->midiIn(), {{0x91, 60, 100, 0x81, 60, 0},
                          {0x92, 62, 90},
                          {0x92, 62, 0},
                          {0xE0, 0x00, 0x40},
                          {0xB3, 7, 100},
                          {0xD0, 30},
                          {0x90, 61, 100},
                          {0x90, 64, 80}});
    EXPECT_EQ(sampler->calls(), (Calls{"on 60 100 ch1", "off 60 ch1", "on 62 90 ch2", "off 62 ch2", "cc 7 100 ch3",
                                       "on 64 80 ch0"}));
    EXPECT_TRUE(log.contains("Exception handling MIDI event: ")) << testing::PrintToString(log.messages());

    // Called directly, the sampler's exception reaches the caller, as an error; the engine need
    // not run.
    EXPECT_THROW(node->play(61, 100, 0), platform::Error);
    EXPECT_THROW(node->receivedMIDINoteOn(61, 100, 0), platform::Error);
    // Velocity 0 stops the note on this route too, while velocity 1 in the next call is already a
    // real start. The last two recorded lines are therefore an off for 65 and an on for 66.
    node->receivedMIDINoteOn(65, 0, 4);
    node->play(66, 1, 5);
    EXPECT_EQ(sampler->calls().back(), "on 66 1 ch5");
    EXPECT_EQ(sampler->calls()[sampler->calls().size() - 2], "off 65 ch4");
    node->destroyEndpoint();
    node->detach();
}

TEST_F(MIDISampler, TheMIDINodePlaysTheWrappedNodeFromAVisibleDestination) {
    const auto wrapped = RecordingPolyphonicNode::make();
    const auto node = TWMIDINode::make(wrapped);
    EXPECT_EQ(node->name(), "TWMIDINode");
    EXPECT_EQ(node->internalNode(), wrapped);
    // The wrapper adds no audio node of its own; it exposes the one of the node it wraps.
    EXPECT_EQ(node->avAudioNode(), wrapped->avAudioNode());
    ASSERT_NE(node->midiIn(), 0u);
    EXPECT_EQ(nameOf(node->midiIn()), "Unnamed");
    // Compared against 1 rather than with 0, because the property may never have been set, in
    // which case the helper gives -1.
    EXPECT_NE(privateOf(node->midiIn()), 1);
    EXPECT_EQ(platform::MIDIGetNumberOfDestinations(), 1u);

    // A list of packets and the calls they must cause. Velocity 0 and a real note-off both become
    // a stop. Controller and pitch bend messages are ignored without holding up the packet that
    // follows.
    const struct {
        std::vector<Bytes> packets;
        Calls calls;
    } cases[] = {
        // Only each packet's first message counts.
        {{{0x90, 60, 100, 0x80, 60, 0}}, {"play 60 100 ch0"}},
        {{{0x93, 60, 0}}, {"stop 60"}},
        {{{0x85, 61, 0}}, {"stop 61"}},
        {{{0xB0, 1, 64}, {0x91, 63, 90}}, {"play 63 90 ch1"}},
        {{{0xE0, 0, 64}}, {}},
    };
    for (const auto& c : cases) {
        // The wrapped node keeps recording across rows, so only the calls added after this point
        // are compared.
        const auto before = wrapped->calls().size();
        send(node->midiIn(), c.packets);
        const auto calls = wrapped->calls();
        EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.calls)
            << testing::PrintToString(c.packets);
    }
    // A first message shorter than three bytes ends the list (the in-process back end delivers
    // each packet as a list of its own, so the list is handed over here as one).
    alignas(4) std::uint8_t buffer[256];
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
    auto* packet = platform::MIDIPacketListInit(list);
    const Bytes program{0xC0, 5};
    const Bytes noteOn{0x90, 62, 100};
    // The returned pointer is where the next packet goes and has to be handed to the second add,
    // or the two would not line up in the list.
    packet = platform::MIDIPacketListAdd(list, sizeof buffer, packet, 1, program.size(), program.data());
    platform::MIDIPacketListAdd(list, sizeof buffer, packet, 2, noteOn.size(), noteOn.data());
    const auto before = wrapped->calls().size();
    node->receive(*list);
    // The note-on for 62 stands behind the two-byte program change. If short messages were merely
    // skipped, it would have been played and the count would have grown.
    EXPECT_EQ(wrapped->calls().size(), before);

    EXPECT_EQ(TWMIDINode::make(wrapped, "Kestrix Keys")->name(), "TWMIDINode");
    // The second node was a temporary, yet its destination is still counted: dropping the handle
    // does not withdraw the endpoint.
    EXPECT_EQ(platform::MIDIGetNumberOfDestinations(), 2u);
}

TEST_F(MIDISampler, AnAudioFilesMIDISamplerIsANewPrivateSamplerHoldingTheFile) {
    const auto path = std::filesystem::temp_directory_path() / "kx-midi-sampler-file.wav";
    // 4410 samples at 44100 Hz, a tenth of a second of constant level; the content does not
    // matter, only that the file can be opened.
    ASSERT_TRUE(kxtest::writeWav(path, {std::vector<float>(4410, 0.25F)}, 44100, 16));
    const auto file = std::make_shared<TWAudioFile>(path);
    const auto first = file->midiSampler();
    const auto second = file->midiSampler();
    // Each request builds a new sampler, so two callers never share a MIDI destination.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->name(), "MIDI Sampler");
    EXPECT_EQ(nameOf(first->midiIn()), "MIDI Sampler");
    EXPECT_EQ(privateOf(first->midiIn()), 1);
    ASSERT_EQ(first->audioFiles().size(), 1u);
    // Compares pointers: the sampler holds this very file object and not a copy of it.
    EXPECT_EQ(first->audioFiles()[0], file);
    const auto plain = file->sampler();
    ASSERT_EQ(plain->audioFiles().size(), 1u);
    EXPECT_EQ(plain->audioFiles()[0], file);
    // The MIDI samplers need their destinations withdrawn as well as being detached; the plain
    // sampler is only detached.
    for (const auto& node : {first, second}) {
        node->destroyEndpoint();
        node->detach();
    }
    plain->detach();
    std::filesystem::remove(path);
}

} // namespace midi_sampler_test
