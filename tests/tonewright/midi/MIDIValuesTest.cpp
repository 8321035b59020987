/*
 * Checks the small value types that MIDI input and output are made of, mostly with tables of input
 * bytes and expected results. A status byte splits into a type and a channel, and an event wraps a
 * status with its data. Events come from three directions with different rules: the general
 * constructor masks channel data bytes, packet reading keeps bytes as they are, and Bluetooth
 * reading removes the framing around the messages. The tables need no back end, and each row
 * builds its own event, so rows do not affect each other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"
#include "Tonewright/Common/MIDI/TWMIDIStatus.hpp"

using Bytes = std::vector<MIDIByte>;
using kxtest::packet;

TEST(MIDIStatus, FromBytesCommandsAndTypes) {
    // 0x7F lacks the top bit and 0xF8 has the high half 15, which belongs to system messages, so
    // neither is a channel status. 0xEF splits into 14, the pitch wheel, and channel 15; its
    // length of 3 counts the status byte too.
    EXPECT_FALSE(TWMIDIStatus::fromByte(0x7F));
    EXPECT_FALSE(TWMIDIStatus::fromByte(0xF8));
    const auto bend = TWMIDIStatus::fromByte(0xEF);
    ASSERT_TRUE(bend);
    EXPECT_EQ(bend->type(), TWMIDIStatusType::pitchWheel);
    EXPECT_EQ(bend->channel(), 15);
    EXPECT_EQ(bend->length(), 3);

    // A system command has no type and length 0, yet channel() still returns the low half of the
    // byte, 8 for 0xF8. Look at type() before using the channel.
    const TWMIDIStatus clock(TWMIDISystemCommand::clock);
    EXPECT_FALSE(clock.type());
    EXPECT_EQ(clock.length(), 0);
    EXPECT_EQ(clock.channel(), 8);
    EXPECT_EQ(clock.description(), "Command: Timing Clock");
    TWMIDIStatus undefined(TWMIDISystemCommand::clock);
    // The byte can be overwritten with a value that has neither a type nor a command; the
    // description must cope with that.
    undefined.byte = 0xF4;
    EXPECT_EQ(undefined.description(), "Invalid message");

    const TWMIDIStatus program(TWMIDIStatusType::programChange, 2);
    EXPECT_EQ(program.byte, 0xC2);
    EXPECT_EQ(program.length(), 2);
    EXPECT_EQ(program.description(), "Program Change channel 2");
    EXPECT_EQ(program.messageData(), Bytes{0xC2});

    // 7 and 15 are the neighbours just outside the valid types 8 to 14. fromRawValue() takes that
    // half byte, while from() takes the whole status byte.
    EXPECT_FALSE(TWMIDIStatusType::fromRawValue(7));
    EXPECT_FALSE(TWMIDIStatusType::fromRawValue(15));
    EXPECT_FALSE(TWMIDIStatusType::from(0xF0));
    EXPECT_FALSE(TWMIDIStatusType::from(0x40));
    EXPECT_FALSE(TWMIDISystemCommand::fromRawValue(0xF9));
    EXPECT_EQ(TWMIDISystemCommand::fromRawValue(0xFF), TWMIDISystemCommand::sysReset);
    EXPECT_EQ(TWMIDISystemCommand(TWMIDISystemCommand::sysEx).description(), "SysEx Begin");
    EXPECT_EQ(TWMIDIStatusType(TWMIDIStatusType::polyphonicAftertouch).description(),
              "Polyphonic Aftertouch / Pressure");

    EXPECT_EQ(tw::midiControl(36), TWMIDIControl::footControlLsb);
    EXPECT_FALSE(tw::midiControl(35));
    EXPECT_FALSE(tw::midiControl(128));
    EXPECT_EQ(static_cast<int>(TWMIDIControl::cc0), 0);
    EXPECT_EQ(static_cast<int>(TWMIDIControl::polyOperation), 127);
    // Counts the numbers that have a named controller. Going on past 127 also shows that no larger
    // number is accepted; adding or removing a named controller changes the expected 81.
    int named = 0;
    for (int number = 0; number < 256; ++number) named += tw::midiControl(number).has_value();
    EXPECT_EQ(named, 81);
}

TEST(MIDIEvent, GeneralConstructorKeepsOnlyUsableBytes) {
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x93, 0xC0, 0x7F}, {0x93, 0x40, 0x7F}},       // data bytes lose their top bit
        {{0x90}, {0x90}},                                // the count is not checked
        {{0x90, 1, 2, 3, 4}, {0x90, 1, 2, 3, 4}},        // nor is it cut
        {{0xF0, 0x01, 0xF7, 0x05}, {0xF0, 0x01, 0xF7, 0x05}}, // system bytes stay as they are
        {{0x40, 0x7F}, {}},
        {{0xF4}, {}},
        {{0x51, 0x03}, {}},
        {{}, {}},
    };
    // The offset 7 plays no part in the bytes. The input is printed on failure, which identifies
    // the row.
    for (const auto& c : cases) EXPECT_EQ(TWMIDIEvent(c.in, 7).data, c.out) << testing::PrintToString(c.in);

    const TWMIDIEvent note({0x93, 0xC0, 0x7F}, 0);
    EXPECT_EQ(note.channel(), 3);
    EXPECT_EQ(note.noteNumber(), 0x40);
    EXPECT_EQ(note.status()->type(), TWMIDIStatusType::noteOn);
    // Since the constructor does not check the count, the accessors must: a missing data byte
    // gives an empty result instead of a read past the end.
    EXPECT_FALSE(TWMIDIEvent({0x90}, 0).noteNumber());
    // The low seven bits come first: 0x00 + 0x40 * 128 = 8192, the centre of the wheel.
    EXPECT_EQ(TWMIDIEvent({0xE0, 0x00, 0x40}, 0).pitchbendAmount(), 8192);
    EXPECT_FALSE(TWMIDIEvent({0xE0, 0x00}, 0).pitchbendAmount());
    // An event gives no command for 0xFF, although TWMIDISystemCommand itself knows that value as
    // sysReset.
    EXPECT_FALSE(TWMIDIEvent({0xFF}, 0).command());
    EXPECT_EQ(TWMIDIEvent({0xF8}, 0).command(), TWMIDISystemCommand::clock);

    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(TWMIDIEvent::noteOn(60, 100, 1).data, (Bytes{0x91, 60, 100}));
    // Velocity 0x80 loses its top bit like any data byte of a channel message and becomes 0.
    EXPECT_EQ(TWMIDIEvent::noteOff(60, 0x80, 2).data, (Bytes{0x82, 60, 0}));
    EXPECT_EQ(TWMIDIEvent::controllerChange(7, 127, 15).data, (Bytes{0xBF, 7, 127}));
    EXPECT_EQ(TWMIDIEvent::programChange(5, 0).data, (Bytes{0xC0, 5}));
}

TEST(MIDIEvent, Descriptions) {
    EXPECT_EQ(TWMIDIEvent({0x90, 60, 100}, 0).description(), "Note On channel 0 - [144, 60, 100]");
    EXPECT_EQ(TWMIDIEvent({0xF8}, 0).description(), "Timing Clock - [248]");
    EXPECT_EQ(TWMIDIEvent().description(), "Unhandled event []");
    // 0xFF has no command here: the bytes read as a meta event when they form one.
    EXPECT_EQ(TWMIDIEvent({0xFF, 0x2F, 0x00}, 0).description(), "End of Track 0 bytes long  - [255, 47, 0]");
    // 0x60 is not a known meta event type, so the text falls back to the plain byte list.
    EXPECT_EQ(TWMIDIEvent({0xFF, 0x60, 0x00}, 0).description(), "Unhandled event [255, 96, 0]");
    EXPECT_EQ((TWMIDINoteData{60, 100, 1, TWDuration(0.5), TWDuration(2.0)}).description(),
              "note: 60\nvelocity: 100\nchannel: 1\nduration: 0.5\nposition: 2.0");
}

// A part is closed as soon as it holds 256 bytes, so an exact multiple ends with an empty part and
// an empty event still gives one. The number of parts is bytes / 256 + 1: 513 bytes give 513 / 256
// + 1 = 3.
TEST(MIDIEvent, InternalPacketsCutAtEvery256Bytes) {
    const struct {
        std::size_t bytes;
        std::vector<std::size_t> sizes;
    } cases[] = {{300, {256, 44}}, {256, {256, 0}}, {0, {0}}, {513, {256, 256, 1}}};
    for (const auto& c : cases) {
        TWMIDIEvent event;
        for (std::size_t i = 0; i < c.bytes; ++i) event.data.push_back(static_cast<MIDIByte>(i));
        std::vector<std::size_t> sizes;
        Bytes joined;
        for (const auto& part : event.internalPackets()) {
            sizes.push_back(part.size());
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.bytes;
        // The sizes alone would not show bytes that were swapped or repeated; the joined parts
        // must equal the original data.
        EXPECT_EQ(joined, event.data);
    }
}

// Only one message is taken: 0xF8 is complete by itself, so the 0x90 after it is left out, and
// system exclusive runs up to and including 0xF7. A channel message that is cut short keeps the
// bytes there are.
TEST(MIDIEvent, FromPacketReadsTheFirstMessageAsItIs) {
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0x90, 0xBC, 0x64}, {0x90, 0xBC, 0x64}}, // top bits kept
        {{0xF3, 0x05}, {0xF3, 0x05}},
        {{0xF2, 0x01, 0x02}, {0xF2, 0x01, 0x02}},
        {{0xF8, 0x90}, {0xF8}},
        {{0xF7}, {}},
        {{0xF0, 0x01, 0xF7, 0x09}, {0xF0, 0x01, 0xF7}},
        {{0xF0, 0x7E, 0x01}, {}}, // no end in this packet
        {{0xC0, 0x05}, {0xC0, 0x05}}, // never past the packet's length
        {{0x90}, {0x90}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto event = TWMIDIEvent::fromPacket(packet(c.in, 99));
        EXPECT_EQ(event.data, c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(event.offset, 99u);
    }
}

// In these rows the first 0x80 is the packet header and the second a time stamp. After a complete
// note, 0x81 is the next time stamp; a data byte behind it (0x3E) reuses the status 0x90, while a
// byte with the top bit set (0x80) is a new status.
TEST(MIDIEvent, BluetoothPackets) {
    const struct {
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {{0x80, 0x80, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
        {{0x80, 0x00, 0x90, 0x3C, 0x64}, {}},                                 // no time-stamp byte
        {{0x80, 0x80, 0x90, 0x3C}, {}},                                       // cut off
        {{0x80, 0x80, 0x90, 0x3C, 0x64, 0x81, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}}, // running status
        {{0x80, 0x80, 0x90, 0x3C, 0x64, 0x81, 0x80, 0x3C, 0x00}, {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}},
        {{0x80, 0x80, 0xF0, 0x01, 0x02, 0x81, 0xF7}, {{0xF0, 0x01, 0x02, 0x81, 0xF7}}},
        {{0x80}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> out;
        for (const auto& event : TWMIDIEvent::generateFrom(c.in)) out.push_back(event.data);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.in);
    }
}

TEST(MIDIEvent, ListsAreWalkedAtFourByteBoundaries) {
    alignas(4) std::uint8_t buffer[64] = {};
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(buffer);
    auto* current = platform::MIDIPacketListInit(list);
    const Bytes first{0xC1, 0x05};
    const Bytes second{0xF0, 0x01, 0xF7};
    current = platform::MIDIPacketListAdd(list, sizeof buffer, current, 10, first.size(), first.data());
    current = platform::MIDIPacketListAdd(list, sizeof buffer, current, 20, second.size(), second.data());
    // Each add returns the packet it wrote and needs the previous one as its starting point; a
    // null result means the packet did not fit.
    ASSERT_TRUE(current);
    // The second packet begins at 4 + 10 + 2 = 16 bytes, already a multiple of 4.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(current) - buffer, 16);
    const auto events = TWMIDIEvent::midiEventsFrom(list);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, first) << "never more bytes than the packet holds";
    EXPECT_EQ(events[0].offset, 10u);
    EXPECT_EQ(events[1].data, second);
    EXPECT_EQ(events[1].offset, 20u);
}

TEST(MIDIBytes, Utilities) {
    EXPECT_EQ(tw::hexString({0x07, 0xA1, 0x20}), "07A120");
    EXPECT_EQ(tw::hexString({}), "");
    EXPECT_EQ(tw::hex(10), "0x0A");
    EXPECT_EQ(tw::highBit(0x93), 9);
    EXPECT_EQ(tw::lowBit(0x93), 3);
    // The most significant byte comes first: 7 * 65536 + 161 * 256 + 32 = 500000.
    EXPECT_EQ(tw::integerValue({0x07, 0xA1, 0x20}), 500000);
    EXPECT_FALSE(tw::integerValue({}));
    // The result is a signed 64-bit number, so nine bytes are too many and eight bytes of 0xFF are
    // too large. The greatest accepted value begins with 0x7F.
    EXPECT_FALSE(tw::integerValue(Bytes(9, 0xFF)));
    EXPECT_FALSE(tw::integerValue(Bytes(8, 0xFF)));
    EXPECT_EQ(tw::integerValue({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), INT64_MAX);
    EXPECT_EQ(MIDIHelper::convertTo16Bit(0x12, 0x34), 0x1234);
    EXPECT_EQ(MIDIHelper::convertTo32Bit(0x12, 0x34, 0x56, 0x78), 0x12345678u);
    EXPECT_EQ(MIDIHelper::convertToString({1, 23, 4}), "1234");
    // A lead byte without its continuation byte is refused: the input is checked as UTF-8, and
    // two-byte characters such as 0xC3 0xA9 pass.
    EXPECT_FALSE(MIDIHelper::convertToASCII({0xC3}));
    EXPECT_FALSE(MIDIHelper::convertToASCII({0xC0, 0x80})); // overlong
    // The literal is split because "A" is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    EXPECT_EQ(MIDIHelper::convertToASCII({0xC3, 0xA9, 0x41}), "\xC3\xA9" "A");
}
