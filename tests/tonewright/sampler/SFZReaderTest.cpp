// Reading SFZ sample maps: lines, headers, opcodes and the state kept from line to line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/SFZReader.hpp"

namespace {

std::vector<tw::SFZRegion> readAll(std::string_view text) {
    tw::SFZReader reader;
    std::vector<tw::SFZRegion> regions;
    for (std::string_view line : tw::sfzLines(text)) {
        if (auto region = reader.readLine(line)) regions.push_back(*region);
    }
    if (auto region = reader.finish()) regions.push_back(*region);
    return regions;
}

TEST(SFZReader, LinesEndAtCarriageReturnsAndLineFeeds) {
    EXPECT_EQ(tw::sfzLines("a\r\nb\nc\rd"), (std::vector<std::string_view>{"a", "", "b", "c", "d"}));
    EXPECT_EQ(tw::sfzLines("a\n"), (std::vector<std::string_view>{"a"}));

    const std::string lf = "<group> key=64\n<region> lovel=0 hivel=127 sample=piano C4.wav\n";
    const std::string crlf = "<group> key=64\r\n<region> lovel=0 hivel=127 sample=piano C4.wav\r\n";
    const auto fromLf = readAll(lf);
    const auto fromCrlf = readAll(crlf);
    ASSERT_EQ(fromLf.size(), 1u);
    ASSERT_EQ(fromCrlf.size(), 1u);
    EXPECT_EQ(fromCrlf[0].samplePath, "piano C4.wav");
    EXPECT_EQ(fromCrlf[0].samplePath, fromLf[0].samplePath);
    EXPECT_EQ(fromCrlf[0].rootNote, 64);
}

TEST(SFZReader, GroupKeyMapsOneNoteAtItsRootFrequency) {
    const auto regions = readAll("<group> key=64\n<region> lovel=0 hivel=127 sample=piano C4.wav");
    ASSERT_EQ(regions.size(), 1u);
    const tw::SFZRegion& r = regions[0];
    EXPECT_EQ(r.rootNote, 64);
    EXPECT_EQ(r.lowNote, 64);
    EXPECT_EQ(r.highNote, 64);
    EXPECT_EQ(r.lowVelocity, 0);
    EXPECT_EQ(r.highVelocity, 127);
    EXPECT_EQ(r.samplePath, "piano C4.wav");
    EXPECT_EQ(r.rootFrequency(), 329.62756f);
    EXPECT_FALSE(r.isLooping());
}

TEST(SFZReader, StateCarriesFromLineToLine) {
    const auto regions = readAll(
        "<group> lokey=0 hikey=59 pitch_keycenter=48\n"
        "<region> sample=a.wv\n"
        "<group> lokey=60 hikey=127 pitch_keycenter=72\n"
        "<region> lovel=100 sample=b.wv\n"
        "<region> hivel=90 loop_mode=loop_continuous loop_start=0.25\n"
        "<region> loop_mode=no_loop sample=c.wav\n");
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_EQ(regions[0].samplePath, "a.wv");
    EXPECT_EQ(regions[0].lowNote, 0);
    EXPECT_EQ(regions[0].highNote, 59);
    EXPECT_EQ(regions[0].rootNote, 48);
    EXPECT_EQ(regions[1].samplePath, "b.wv");
    EXPECT_EQ(regions[1].lowNote, 60);
    EXPECT_EQ(regions[1].rootNote, 72);
    // lovel without hivel keeps the earlier high velocity.
    EXPECT_EQ(regions[1].lowVelocity, 100);
    EXPECT_EQ(regions[1].highVelocity, 127);
    // A region without a sample plays the previous one again with the current settings.
    EXPECT_EQ(regions[2].samplePath, "b.wv");
    EXPECT_EQ(regions[2].highVelocity, 90);
    EXPECT_TRUE(regions[2].isLooping());
    EXPECT_EQ(regions[2].loopStart, 0.25f);
    EXPECT_FALSE(regions[3].isLooping());
    EXPECT_EQ(regions[3].loopStart, 0.25f);
}

TEST(SFZReader, OpcodesOnTheLinesAfterAHeaderBelongToIt) {
    // The layout converters write: one opcode (or a few) per line, unknown opcodes among them.
    const auto regions = readAll(
        "// comment sample=ignored.wav\n"
        "<control>\n"
        "default_path=elsewhere\n"
        "<group>\n"
        "loop_mode=loop_continuous\n"
        "ampeg_attack=0.001\n"
        "\n"
        "<region>\n"
        "sample=samples\\Square Wave C1.wav\n"
        "lokey=0 hikey=42\n"
        "pitch_keycenter=48\n"
        "tune=-15\n"
        "loop_start=3\n"
        "loop_end=339\n"
        "\n"
        "<region>\n"
        "sample=samples\\Square Wave C2.wav\n"
        "lokey=43 hikey=54\n");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].samplePath, "samples\\Square Wave C1.wav");
    EXPECT_EQ(regions[0].lowNote, 0);
    EXPECT_EQ(regions[0].highNote, 42);
    EXPECT_EQ(regions[0].rootNote, 48);
    EXPECT_EQ(regions[0].loopMode, "loop_continuous");
    EXPECT_EQ(regions[0].loopStart, 3.0f);
    EXPECT_EQ(regions[0].loopEnd, 339.0f);
    EXPECT_EQ(regions[1].samplePath, "samples\\Square Wave C2.wav");
    EXPECT_EQ(regions[1].lowNote, 43);
    EXPECT_EQ(regions[1].rootNote, 48);
}

TEST(SFZReader, WhatDoesNotReadIsSkipped) {
    struct Case {
        const char* text;
        std::size_t regions;
        std::uint8_t lowNote;
        std::string path;
    };
    const std::vector<Case> cases = {
        // No header: nothing loads.
        {"sample=x.wav\n", 0, 0, ""},
        // A header of another kind does not take opcodes.
        {"<global> sample=x.wav\nlokey=3\n", 0, 0, ""},
        // Values out of range, not numbers, or missing keep the earlier value.
        {"<group> lokey=256\n<region> sample=x.wav", 1, 0, "x.wav"},
        {"<group> lokey=-1\n<region> sample=x.wav", 1, 0, "x.wav"},
        {"<group> lokey=abc lokey\n<region> sample=x.wav", 1, 0, "x.wav"},
        {"<group> lokey=12 lokey=3x\n<region> sample=x.wav", 1, 12, "x.wav"},
        // Parts match by how they begin; the value ends at the next "=".
        {"<group> lokey_extra=7\n<region> sample=x.wav", 1, 7, "x.wav"},
        {"<group> lokey=9=5\n<region> sample=x.wav", 1, 9, "x.wav"},
        // The path runs to the end of the line, or to a further "sample=".
        {"<region> sample=a b.wav sample=c.wav", 1, 0, "a b.wav"},
        {"<region> lovel=1 sample= spaced name.wav  ", 1, 0, "spaced name.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto regions = readAll(c.text);
        ASSERT_EQ(regions.size(), c.regions);
        if (c.regions == 0) continue;
        EXPECT_EQ(regions[0].lowNote, c.lowNote);
        EXPECT_EQ(regions[0].samplePath, c.path);
    }
}

} // namespace
