#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MIDITestSupport.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/MIDI/TWMIDIPacketParser.hpp"

using Bytes = std::vector<MIDIByte>;
using kxtest::packet;

namespace {

std::vector<Bytes> parse(TWMIDIPacketParser& parser, const Bytes& bytes) {
    std::vector<Bytes> result;
    for (const auto& event : parser.events(packet(bytes))) result.push_back(event.data);
    return result;
}

} // namespace

TEST(MIDIPacketParser, OnePacket) {
    const struct {
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}},
        {{0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}}}, // no running status
        {{0xC2, 0x05}, {{0xC2, 0x05}}},
        {{0xD0, 0x40}, {{0xD0, 0x40}}},
        {{0xE1, 0x00, 0x40}, {{0xE1, 0x00, 0x40}}},
        {{0x90, 0x3C}, {}}, // cut short
        {{0xF8}, {{0xF8}}},
        {{0xFF}, {{0xFF}}},
        {{0xF4, 0xF8}, {}},
        {{0x40, 0x90, 0x3C, 0x64}, {}},
        {{0x90, 0x3C, 0x64, 0xF8}, {{0x90, 0x3C, 0x64}, {0xF8}}},
        {{0xF1, 0x05, 0xF3, 0x02, 0xF2, 0x01, 0x02}, {{0xF1, 0x05}, {0xF3, 0x02}, {0xF2, 0x01, 0x02}}},
        {{0xF0, 0x7E, 0x01, 0xF7}, {{0xF0, 0x7E, 0x01, 0xF7}}},
        {{0xF7}, {{}}},
        // A channel message takes any following byte as data, with its top bit cleared.
        {{0x90, 0x3C, 0xF8}, {{0x90, 0x3C, 0x78}}},
        // Parsing goes on after the end of a system-exclusive message.
        {{0xF0, 0x01, 0xF7, 0x80, 0x3C, 0x00}, {{0xF0, 0x01, 0xF7}, {0x80, 0x3C, 0x00}}},
    };
    for (const auto& c : cases) {
        TWMIDIPacketParser parser;
        EXPECT_EQ(parse(parser, c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_FALSE(parser.isReceivingSysEx());
    }
}

TEST(MIDIPacketParser, TimeStamps) {
    TWMIDIPacketParser parser;
    const auto events = parser.events(packet({0x90, 0x3C, 0x64, 0xF8, 0xF0, 0x01, 0xF7}, 555));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].offset, 0u); // channel messages are built with offset 0
    EXPECT_EQ(events[1].offset, 555u);
    EXPECT_EQ(events[2].offset, 555u);
}

TEST(MIDIPacketParser, SystemExclusiveAcrossPackets) {
    platform::LogCapture capture;
    TWMIDIPacketParser parser;
    EXPECT_TRUE(parser.events(packet({0xF0, 0x01, 0x02}, 1)).empty());
    EXPECT_TRUE(parser.isReceivingSysEx());
    EXPECT_TRUE(parser.events(packet({0x03, 0x04}, 2)).empty());
    const auto events = parser.events(packet({0x05, 0xF7}, 3));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (Bytes{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}));
    EXPECT_EQ(events[0].offset, 3u);
    EXPECT_FALSE(parser.isReceivingSysEx());
    EXPECT_TRUE(capture.contains("Starting to receive SysEx"));
    EXPECT_TRUE(capture.contains("Done receiving SysEx"));
    // Afterwards MIDI parses as usual.
    EXPECT_EQ(parse(parser, {0x90, 0x3C, 0x64}), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
}

// One unterminated system-exclusive message must not swallow the MIDI after it.
TEST(MIDIPacketParser, UnterminatedSystemExclusiveIsAbandonedAtTheNextStatus) {
    const struct {
        std::vector<Bytes> packets;
        std::vector<Bytes> out;
    } cases[] = {
        // The note-off that follows an unterminated message is not lost: the note does not stick.
        {{{0xF0, 0x01, 0x02}, {0x80, 0x3C, 0x00}}, {{0x80, 0x3C, 0x00}}},
        {{{0xF0, 0x01, 0x90, 0x3C, 0x64}}, {{0x90, 0x3C, 0x64}}},
        // A new start abandons the old message and collects the new one.
        {{{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}, {{0xF0, 0x02, 0xF7}}},
        // Real-time bytes inside are delivered on their own; the message stays whole.
        {{{0xF0, 0x01, 0xF8}, {0x02, 0xFE, 0xF7}}, {{0xF8}, {0xFE}, {0xF0, 0x01, 0x02, 0xF7}}},
        // An end that follows an abandoned message has nothing to end.
        {{{0xF0, 0x01}, {0x90, 0x3C, 0x64}, {0x02, 0xF7}}, {{0x90, 0x3C, 0x64}}},
    };
    for (const auto& c : cases) {
        TWMIDIPacketParser parser;
        std::vector<Bytes> out;
        for (const auto& bytes : c.packets)
            for (auto& event : parse(parser, bytes)) out.push_back(event);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.packets);
        EXPECT_FALSE(parser.isReceivingSysEx()) << testing::PrintToString(c.packets);
    }
}

TEST(MIDIPacketParser, InputsCollectIndependently) {
    TWMIDIPacketParser first;
    TWMIDIPacketParser second;
    EXPECT_TRUE(parse(first, {0xF0, 0x01}).empty());
    EXPECT_EQ(parse(second, {0x90, 0x3C, 0x64}), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
    EXPECT_EQ(TWMIDIEvent::noteOn(60, 100, 0).data, (Bytes{0x90, 60, 100})); // factories are unaffected
    EXPECT_EQ(parse(first, {0x02, 0xF7}), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
}

TEST(MIDIPacketParser, AParserGoneWhileCollectingNoLongerCounts) {
    auto collecting = std::make_shared<std::atomic<int>>(0);
    {
        TWMIDIPacketParser parser(collecting);
        parse(parser, {0xF0, 0x01});
        EXPECT_EQ(collecting->load(), 1);
    }
    EXPECT_EQ(collecting->load(), 0);
}

TEST(MIDIPacketParser, CollectionIsBounded) {
    TWMIDIPacketParser parser;
    Bytes chunk(256, 0x11);
    chunk[0] = 0xF0;
    parse(parser, chunk);
    std::fill(chunk.begin(), chunk.end(), 0x11);
    for (std::size_t collected = 256; collected < TWMIDIPacketParser::kMaxSysExBytes; collected += 256)
        EXPECT_TRUE(parse(parser, chunk).empty());
    EXPECT_TRUE(parser.isReceivingSysEx());
    EXPECT_EQ(parser.incomingSysEx().size(), TWMIDIPacketParser::kMaxSysExBytes);
    parse(parser, chunk); // one byte too many
    EXPECT_FALSE(parser.isReceivingSysEx());
    EXPECT_LE(parser.incomingSysEx().size(), TWMIDIPacketParser::kMaxSysExBytes);
    EXPECT_TRUE(parse(parser, {0x05, 0xF7}).empty());
    EXPECT_EQ(parse(parser, {0x80, 0x3C, 0x00}), (std::vector<Bytes>{{0x80, 0x3C, 0x00}}));
}
