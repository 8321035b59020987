#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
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
        {{0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}}, // running status
        {{0xC2, 0x05}, {{0xC2, 0x05}}},
        {{0xD0, 0x40}, {{0xD0, 0x40}}},
        {{0xE1, 0x00, 0x40}, {{0xE1, 0x00, 0x40}}},
        {{0x90, 0x3C}, {}}, // cut short
        {{0xF8}, {{0xF8}}},
        {{0xFF}, {{0xFF}}},
        {{0xF4, 0xF8}, {{0xF8}}},
        {{0x40, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}}, // data without a status is skipped
        {{0x90, 0x3C, 0x64, 0xF8}, {{0x90, 0x3C, 0x64}, {0xF8}}},
        {{0xF1, 0x05, 0xF3, 0x02, 0xF2, 0x01, 0x02}, {{0xF1, 0x05}, {0xF3, 0x02}, {0xF2, 0x01, 0x02}}},
        {{0xF0, 0x7E, 0x01, 0xF7}, {{0xF0, 0x7E, 0x01, 0xF7}}},
        {{0xF7}, {{}}},
        // A real-time byte inside a message is delivered where it falls.
        {{0x90, 0x3C, 0xF8}, {{0xF8}}},
        {{0x90, 0x3C, 0xF8, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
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

// Streams as controllers send them: running status over notes (velocity 0 as the note-off),
// controllers and program changes, continued across packets; real-time bytes anywhere; system
// common messages and system exclusive clearing the running status.
TEST(MIDIPacketParser, RunningStatusAsAMIDIStreamHasIt) {
    const struct {
        std::vector<Bytes> packets;
        std::vector<Bytes> out;
    } cases[] = {
        {{{0x90, 0x3C, 0x64, 0x3E, 0x64, 0x3C, 0x00, 0x3E, 0x00}},
         {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, {0x90, 0x3C, 0x00}, {0x90, 0x3E, 0x00}}},
        {{{0xB0, 0x07, 0x64}, {0x07, 0x50, 0x01, 0x20}}, {{0xB0, 0x07, 0x64}, {0xB0, 0x07, 0x50}, {0xB0, 0x01, 0x20}}},
        {{{0xC0, 0x01, 0x02, 0x03}}, {{0xC0, 0x01}, {0xC0, 0x02}, {0xC0, 0x03}}},
        {{{0xE0, 0x00}, {0x40}}, {{0xE0, 0x00, 0x40}}}, // completed by the next packet
        {{{0x90, 0x3C, 0xF8, 0x64, 0x3E, 0xFE, 0x64}}, {{0xF8}, {0x90, 0x3C, 0x64}, {0xFE}, {0x90, 0x3E, 0x64}}},
        {{{0x90, 0x3C, 0x64, 0xF3, 0x01, 0x3E, 0x64}}, {{0x90, 0x3C, 0x64}, {0xF3, 0x01}}},
        {{{0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x64}}, {{0x90, 0x3C, 0x64}, {0xF6}}},
        {{{0x90, 0x3C, 0x64, 0xF4, 0x3E, 0x64}}, {{0x90, 0x3C, 0x64}}},
        {{{0x90, 0x3C, 0x64, 0xF0, 0x7E, 0xF7, 0x3E, 0x64}}, {{0x90, 0x3C, 0x64}, {0xF0, 0x7E, 0xF7}}},
        {{{0xF2, 0x01, 0x02, 0x03, 0x04}}, {{0xF2, 0x01, 0x02}}},
        // A status ends the message before it unfinished.
        {{{0x90, 0x3C, 0x80, 0x3C, 0x00}}, {{0x80, 0x3C, 0x00}}},
    };
    for (const auto& c : cases) {
        TWMIDIPacketParser parser;
        std::vector<Bytes> out;
        for (const auto& bytes : c.packets)
            for (auto& event : parse(parser, bytes)) out.push_back(event);
        EXPECT_EQ(out, c.out) << testing::PrintToString(c.packets);
    }
}

// Random controller streams cut into random packets read as ALSA's MIDI event encoder reads the
// same bytes.
TEST(MIDIPacketParser, RandomStreamsReadAsALSAReadsThem) {
    std::mt19937 random(120);
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        while (stream.size() < 400) {
            const int kind = static_cast<int>(random() % 20);
            if (kind < 12) { // a channel message, half the time on the running status
                const MIDIByte status = static_cast<MIDIByte>(0x80 + (random() % 7) * 0x10 + random() % 16);
                if (random() % 2 || stream.empty()) stream.push_back(status);
                stream.push_back(static_cast<MIDIByte>(random() % 128));
                stream.push_back(static_cast<MIDIByte>(random() % 128));
            } else if (kind < 16) {
                stream.push_back(static_cast<MIDIByte>(random() % 128)); // a data byte
            } else if (kind < 18) {
                stream.push_back(std::array<MIDIByte, 4>{0xF8, 0xFA, 0xFC, 0xFE}[random() % 4]);
            } else if (kind == 18) {
                stream.insert(stream.end(), {0xF3, static_cast<MIDIByte>(random() % 128)});
            } else {
                stream.insert(stream.end(), {0xF2, static_cast<MIDIByte>(random() % 128), 0x01});
            }
        }

        snd_midi_event_t* encoder = nullptr;
        ASSERT_EQ(snd_midi_event_new(256, &encoder), 0);
        std::vector<Bytes> expected;
        for (MIDIByte byte : stream) {
            snd_seq_event_t event;
            if (snd_midi_event_encode_byte(encoder, byte, &event) != 1) continue;
            unsigned char decoded[16];
            snd_midi_event_t* decoder = nullptr;
            ASSERT_EQ(snd_midi_event_new(16, &decoder), 0);
            snd_midi_event_no_status(decoder, 1); // every message with its status
            const long length = snd_midi_event_decode(decoder, decoded, sizeof decoded, &event);
            snd_midi_event_free(decoder);
            ASSERT_GT(length, 0);
            expected.emplace_back(decoded, decoded + length);
        }
        snd_midi_event_free(encoder);

        TWMIDIPacketParser parser;
        std::vector<Bytes> out;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::min<std::size_t>(1 + random() % 12, stream.size() - at);
            for (auto& event : parse(parser, Bytes(stream.begin() + at, stream.begin() + at + size))) out.push_back(event);
            at += size;
        }
        ASSERT_EQ(out, expected) << "round " << round << ": " << testing::PrintToString(stream);
    }
}
