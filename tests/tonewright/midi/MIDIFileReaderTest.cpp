// The standard MIDI file reader on files written byte by byte here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "MIDIFileBytes.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"
#include "Tonewright/Common/MIDI/TWMIDIEvent.hpp"

using namespace kxtest::smf;

namespace {

// Copies what eventBytes() gives for each event, so the leading delta time is not in the result:
// an event stored as 00 90 3C 64 comes out as 90 3C 64. A status byte that was left out by running
// status stays left out.
std::vector<Bytes> eventBytesOf(const MIDIFileTrackChunk& chunk) {
    std::vector<Bytes> out;
    for (const auto& event : chunk.chunkEvents()) out.emplace_back(event.eventBytes().begin(), event.eventBytes().end());
    return out;
}

// Wraps the body as a track chunk and parses it. The check is an EXPECT because ASSERT needs a
// function returning void; if parsing fails, the caller goes on with an empty chunk and its own
// checks fail too.
MIDIFileTrackChunk trackChunkOf(const Bytes& body) {
    auto chunk = MIDIFileTrackChunk::fromData(track(body));
    EXPECT_TRUE(chunk);
    return chunk.value_or(MIDIFileTrackChunk{});
}

} // namespace

TEST(MIDIFileReader, ChunksOfAFile) {
    // No bytes at all is a valid input and gives a file without chunks.
    EXPECT_TRUE(read({}).chunks.empty());

    const auto lone = read(header(0, 0, 480));
    ASSERT_EQ(lone.chunks.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<MIDIFileHeaderChunk>(lone.chunks[0]));
    EXPECT_TRUE(lone.trackChunks().empty());
    EXPECT_EQ(lone.format(), 0);

    // A foreign chunk between the header and the tracks is skipped by its length.
    const auto foreign = read(join({header(1, 2, 96), chunk("XFIH", Bytes(10, 0x7F)), track(endOfTrack()),
                                    track(join({{0x00, 0x90, 0x3C, 0x40}, endOfTrack(0x60)}))}));
    // The header and two tracks remain. The foreign chunk is left out of chunks altogether, not
    // only out of trackChunks().
    ASSERT_EQ(foreign.chunks.size(), 3u);
    ASSERT_EQ(foreign.trackChunks().size(), 2u);
    EXPECT_EQ(foreign.numberOfTracks(), 2);

    // A length past the end stops reading and keeps what came before.
    const auto stopped = read(join({header(0, 2, 96), track(endOfTrack()), {'M', 'T', 'r', 'k', 0, 0, 0x10, 0},
                                    endOfTrack(), track(endOfTrack())}));
    // The third chunk declares 0x1000 = 4096 bytes, far more than follow. Only the header and the
    // first track survive; the well-formed track after the broken chunk is lost as well, because
    // the bad length hides where it begins.
    EXPECT_EQ(stopped.chunks.size(), 2u);

    // A second header after the tracks leaves no track chunks at all.
    const auto twoHeaders = read(join({header(1, 1, 480), track(endOfTrack()), header(1, 1, 480)}));
    // All three chunks are still listed, so the emptiness below comes from how the tracks are
    // selected and not from a parse that stopped early.
    EXPECT_EQ(twoHeaders.chunks.size(), 3u);
    EXPECT_TRUE(twoHeaders.trackChunks().empty());
    EXPECT_TRUE(twoHeaders.tracks().empty());

    // An "MThd" with a short body is no header; skipped like a foreign chunk.
    const auto shortHeader = read(join({chunk("MThd", {0, 0, 0, 1}), track(endOfTrack())}));
    // A header body needs six bytes for format, track count and division, and here it has four.
    // The track after it is still found, but with no header there is no time format.
    ASSERT_EQ(shortHeader.chunks.size(), 1u);
    EXPECT_FALSE(shortHeader.timeFormat());
    EXPECT_EQ(shortHeader.trackChunks().size(), 1u);
}

TEST(MIDIFileReader, ReadsFromAPathAndRefusesWhatCannotBeRead) {
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("kx-smf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "song.mid";
    const Bytes bytes = join({header(0, 1, 0x01E0), track(join({{0x00, 0x90, 0x3C, 0x64}, endOfTrack(0x60)}))});
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the reader opens it below; a named stream would have to be closed first.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const TWMIDIFile file(path.string());
    EXPECT_EQ(file.filename, "song.mid");
    EXPECT_EQ(file.chunks.size(), 2u);
    EXPECT_EQ(file.ticksPerBeat(), 480);

    // The second path is the folder itself, which exists but has no bytes to read as a file. Both
    // paths must end in the same empty state: counts of 0 and optionals without a value.
    for (const auto& missing : {folder / "none.mid", folder}) {
        const TWMIDIFile none(missing.string());
        EXPECT_TRUE(none.chunks.empty()) << missing;
        EXPECT_EQ(none.format(), 0);
        EXPECT_EQ(none.numberOfTracks(), 0);
        EXPECT_EQ(none.timeDivision(), 0);
        EXPECT_FALSE(none.timeFormat());
        EXPECT_FALSE(none.ticksPerBeat());
        EXPECT_FALSE(none.framesPerSecond());
    }
    // The checks above are all EXPECTs, so a failed one does not return early and leave the folder
    // behind.
    std::filesystem::remove_all(folder);
}

TEST(MIDIFileReader, TimeDivisions) {
    // With the top bit clear, the division is ticks per beat. With it set, the high byte is a
    // negative frame rate and the low byte the ticks per frame: 0xE728 gives 0xE7 = -25, so 25
    // frames, and 0x28 = 40 ticks. Zero ticks per frame is reported as 0, while zero ticks per
    // beat is reported as no value.
    const struct {
        int division;
        std::optional<MIDITimeFormat> format;
        std::optional<int> ticksPerBeat, framesPerSecond, ticksPerFrame;
    } cases[] = {
        {0x01E0, MIDITimeFormat::ticksPerBeat, 480, std::nullopt, std::nullopt},
        {0xE728, MIDITimeFormat::framesPerSecond, std::nullopt, 25, 40},
        {0xE250, MIDITimeFormat::framesPerSecond, std::nullopt, 30, 80},
        {0xE300, MIDITimeFormat::framesPerSecond, std::nullopt, 29, 0},
        // 0 ticks per beat places nothing.
        {0x0000, MIDITimeFormat::ticksPerBeat, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The note comes after 0x60 = 96 ticks, which at 480 ticks per beat is beat 0.2.
        const auto file = read(join({header(0, 1, c.division), track(join({{0x60, 0x90, 0x3C, 0x64}, endOfTrack()}))}));
        SCOPED_TRACE(c.division);
        EXPECT_EQ(file.timeDivision(), c.division);
        EXPECT_EQ(file.timeFormat(), c.format);
        EXPECT_EQ(file.ticksPerBeat(), c.ticksPerBeat);
        EXPECT_EQ(file.framesPerSecond(), c.framesPerSecond);
        EXPECT_EQ(file.ticksPerFrame(), c.ticksPerFrame);
        const auto tracks = file.tracks();
        ASSERT_EQ(tracks.size(), 1u);
        const auto events = tracks[0].events();
        // The End of Track event is not counted among events(); only the note is.
        ASSERT_EQ(events.size(), 1u);
        // Only a known number of ticks per beat places events; never a division by zero.
        if (c.ticksPerBeat)
            EXPECT_EQ(events[0].positionInBeats, 96.0 / *c.ticksPerBeat);
        else
            EXPECT_FALSE(events[0].positionInBeats);
        // End of Track follows the note with no delta, so the length equals the note's position.
        // Where nothing can be placed, the length is 0 and not an absent value.
        EXPECT_EQ(tracks[0].length(), c.ticksPerBeat ? 96.0 / *c.ticksPerBeat : 0.0);
    }
}

TEST(MIDIFileReader, VariableLengthQuantities) {
    // Each byte adds seven bits, highest first, and a set top bit means another byte follows: 81
    // 00 is 1 * 128 + 0 = 128. In 00 40 the first byte already ends the quantity, so 40 is not
    // read. In the six-byte case the only set bit lands at position 35, outside the 32 bits kept,
    // which leaves 0.
    const struct {
        Bytes bytes;
        std::int64_t count;
        std::uint32_t value;
    } cases[] = {
        {{0x81, 0x00}, 2, 128},
        {{0x7F}, 1, 127},
        {{0x00, 0x40}, 1, 0},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 4, 0x0FFFFFFF},
        // Five bytes keep the low 32 bits of the 35-bit value.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 0xFFFFFFFF},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 0xFFFFFFFF},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, 6, 0},
        // A run that never ends stops at the end of the bytes.
        {{0x81, 0x81}, 2, 129},
    };
    for (const auto& c : cases) {
        const auto quantity = MIDIVariableLengthQuantity::fromBytes(c.bytes);
        ASSERT_TRUE(quantity);
        EXPECT_EQ(quantity->length(), c.count);
        EXPECT_EQ(quantity->quantity(), c.value);
        // Only the bytes that were used are kept, so the length tells a parser how far to move on.
        EXPECT_EQ(quantity->data, Bytes(c.bytes.begin(), c.bytes.begin() + c.count));
    }
    EXPECT_FALSE(MIDIVariableLengthQuantity::fromBytes(Bytes{}));
}

TEST(MIDIFileReader, TrackBodiesWithRunningStatus) {
    const auto notes = trackChunkOf({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00}).chunkEvents();
    ASSERT_EQ(notes.size(), 2u);
    // timeOffset is the tick before the event's own delta time and tickPosition() the tick after
    // it. The second note below has offset 0 and delta 0x60, hence position 96.
    EXPECT_EQ(notes[0].timeOffset, 0);
    EXPECT_EQ(notes[0].tickPosition(), 0);
    EXPECT_FALSE(notes[0].runningStatus);
    EXPECT_EQ(notes[0].data, (Bytes{0x00, 0x90, 0x3C, 0x64}));
    EXPECT_EQ(notes[1].runningStatus, 0x90);
    // The running status is held beside the event and is not inserted into its bytes.
    EXPECT_EQ(Bytes(notes[1].eventBytes().begin(), notes[1].eventBytes().end()), (Bytes{0x3C, 0x00}));
    EXPECT_EQ(notes[1].timeOffset, 0);
    EXPECT_EQ(notes[1].tickPosition(), 96);
    EXPECT_EQ(notes[1].typeByteIndex(), std::nullopt);

    // A program change takes one data byte, so the running event after it is a single byte, where
    // a note would need two.
    const auto program = trackChunkOf({0x00, 0xC0, 0x05, 0x00, 0x07});
    EXPECT_EQ(eventBytesOf(program), (std::vector<Bytes>{{0xC0, 0x05}, {0x07}}));
    EXPECT_EQ(program.chunkEvents()[1].runningStatus, 0xC0);

    // A delta time at the end makes no event.
    EXPECT_EQ(trackChunkOf({0x00, 0x90, 0x3C, 0x64, 0x81}).chunkEvents().size(), 1u);
    // A message cut by the end holds the bytes there are.
    EXPECT_EQ(eventBytesOf(trackChunkOf({0x00, 0x90, 0x3C})), (std::vector<Bytes>{{0x90, 0x3C}}));

    // 0xFF 0x60 is no meta event: with a running status its bytes are taken as data bytes.
    EXPECT_FALSE(TWMIDIMetaEvent::fromData(Bytes{0xFF, 0x60, 0x00}));
    // The status 0x90 asks for two data bytes, so FF 60 fills one event. The next 00 is then read
    // as a delta time and 3C 00 as another event, which keeps the parser in step.
    EXPECT_EQ(eventBytesOf(trackChunkOf({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x60, 0x00, 0x3C, 0x00})),
              (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xFF, 0x60}, {0x3C, 0x00}}));
}

TEST(MIDIFileReader, ABareDataByteEndsOnlyItsTrack) {
    // Must exist before the file is parsed, or the message checked below would be missed.
    platform::LogCapture capture;
    // After a meta event (and after a system-exclusive message) no running status is in force.
    const Bytes afterMeta{0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x06, 0x01, 0x41, 0x00, 0x3C, 0x00};
    const Bytes afterSysEx{0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0x3C, 0x00};
    const auto file = read(join({header(1, 3, 96), track(afterMeta), track(afterSysEx),
                                 track(join({{0x00, 0x90, 0x40, 0x64}, endOfTrack()}))}));
    const auto chunks = file.trackChunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].chunkEvents().size(), 2u);
    // The note takes 4 bytes, the meta event with its delta 5, and the next delta 1, which makes
    // 10. The byte at that place is 0x3C = 60, a data byte with no status to complete it.
    EXPECT_TRUE(capture.contains("error parsing midi file - byte is 60, processed 10 of 12"));
    EXPECT_EQ(chunks[1].chunkEvents().size(), 2u);
    EXPECT_EQ(chunks[2].chunkEvents().size(), 2u);
    const auto tracks = file.tracks();
    // Three track chunks give two tracks because format 1 leaves out the first, so tracks[0] here
    // belongs to chunks[1].
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].events().size(), 2u); // the note and the system-exclusive message
    EXPECT_EQ(tracks[1].events().size(), 1u);
}

TEST(MIDIFileReader, MetaEvents) {
    const std::string text(200, 'x');
    // The length 81 48 is 1 * 128 + 72 = 200. It takes two bytes, so the whole event is 2 + 2 +
    // 200 = 204 bytes.
    Bytes body{0x00, 0xFF, 0x03, 0x81, 0x48};
    body.insert(body.end(), text.begin(), text.end());
    body.insert(body.end(), {0x10, 0x90, 0x3C, 0x64});
    const auto events = trackChunkOf(body).chunkEvents();
    ASSERT_EQ(events.size(), 2u);
    const auto meta = TWMIDIMetaEvent::fromData(events[0].eventBytes());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->data.size(), 204u);
    EXPECT_EQ(meta->length, 200);
    EXPECT_EQ(meta->name(), text);
    // The index counts from the start of the stored data, delta time included: 00, FF, then the
    // type.
    EXPECT_EQ(events[0].typeByteIndex(), 2u);
    // The next delta time is read right after the text.
    EXPECT_EQ(events[1].tickPosition(), 16);

    // A name type appends its text after " - ", while the tempo and text events show only type and
    // size. The bytes C3 28 are not valid UTF-8, so the separator stays with no text behind it.
    const struct {
        Bytes bytes;
        std::string description;
    } texts[] = {
        {{0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'}, "Track Name 5 bytes long - Piano"},
        {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, "Set Tempo 3 bytes long "},
        {{0xFF, 0x01, 0x02, 'h', 'i'}, "Text Event 2 bytes long "},
        {{0xFF, 0x09, 0x02, 0xC3, 0x28}, "Device (Port) Name 2 bytes long - "},
        {{0xFF, 0x7F, 0x00}, "Sequence Specific 0 bytes long "},
    };
    for (const auto& t : texts) {
        const auto event = TWMIDIMetaEvent::fromData(t.bytes);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->description(), t.description);
    }

    // A meta event cut short keeps its declared length and reads only the payload that is there.
    const auto cut = TWMIDIMetaEvent::fromData(Bytes{0xFF, 0x03, 0x0A, 'a', 'b'});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->length, 10);
    EXPECT_EQ(cut->data.size(), 5u);
    EXPECT_EQ(cut->name(), "ab");
    // Refused here are a type the reader does not know, 0x0B, and below it a known type with no
    // length byte.
    EXPECT_FALSE(TWMIDIMetaEvent::fromData(Bytes{0xFF, 0x0B, 0x00}));
    EXPECT_FALSE(TWMIDIMetaEvent::fromData(Bytes{0xFF, 0x03}));
}

TEST(MIDIFileReader, SystemExclusiveMessagesAndEventConversion) {
    // The declared length counts what follows the length field, the closing F7 included. The 00
    // after it belongs to the next event and is left alone.
    const auto sysEx = MIDISysExMessage::fromBytes(Bytes{0xF0, 0x03, 0x01, 0x02, 0xF7, 0x00});
    ASSERT_TRUE(sysEx);
    EXPECT_EQ(sysEx->data, (Bytes{0xF0, 0x03, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(sysEx->length, 3);
    EXPECT_EQ(sysEx->description(), "MIDI SysEx message 3 bytes long");
    Bytes longer{0xF0, 0x81, 0x00};
    longer.resize(3 + 200, 0x01);
    // 81 00 declares 128 bytes, so the message takes 1 + 2 + 128 = 131 of the 203 given.
    EXPECT_EQ(MIDISysExMessage::fromBytes(longer)->data.size(), 131u);
    EXPECT_FALSE(MIDISysExMessage::fromBytes(Bytes{0xF0, 0x01}));

    // A meta event has no form as a playable event, so the conversion gives nothing.
    TWMIDIFileChunkEvent end;
    end.data = {0x00, 0xFF, 0x2F, 0x00};
    EXPECT_FALSE(TWMIDIEvent::fromFileChunkEvent(end));
    TWMIDIFileChunkEvent running;
    running.data = {0x00, 0x3C, 0x40};
    running.runningStatus = 0x90;
    running.timeOffset = 960;
    // The conversion puts the running status back in front of the data bytes. Tick 960 becoming
    // beat 2 shows that a chunk event starts out with 480 ticks per beat.
    const auto note = TWMIDIEvent::fromFileChunkEvent(running);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->data, (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_EQ(note->positionInBeats, 2.0);
    running.timeFormat = MIDITimeFormat::framesPerSecond;
    // With a frame-based time format the event is still made, but without a position.
    EXPECT_FALSE(TWMIDIEvent::fromFileChunkEvent(running)->positionInBeats);

    platform::LogCapture capture;
    // These bytes begin with a meta type and not with 0xFF. The constructor recognises the type,
    // logs it and leaves the event without data.
    EXPECT_TRUE(TWMIDIEvent(Bytes{0x51, 0x03}, 0).data.empty());
    EXPECT_TRUE(capture.contains("is meta event Set Tempo"));
}
