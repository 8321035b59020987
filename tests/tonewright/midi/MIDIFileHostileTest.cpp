// Damaged, lying and hostile standard MIDI files: every one is read to a clear end, in bounded
// time and memory, with nothing but finite positions and tempos.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "MIDIFileBytes.hpp"
#include "MIDIFileExercise.hpp"
#include "MIDITestSupport.hpp"

using namespace kxtest::smf;

namespace {

class HostileMIDIFiles : public kxtest::InProcessMIDITest {
protected:
    // The MIDI object from TWManager is shared beyond a single test, so its ports are closed here
    // before the base fixture's own teardown.
    void TearDown() override {
        auto& midi = TWManager::midi();
        midi.closeInput(1);
        midi.closeOutput(1);
        midi.destroyVirtualPorts();
        kxtest::InProcessMIDITest::TearDown();
    }
};

// The process's highest resident size so far, in kilobytes on Linux. It never falls, so a
// difference shows only growth past the earlier peak.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reserving the full size first avoids repeated reallocation: a million 8-byte chunks take
// 8,000,000 bytes.
Bytes repeated(const Bytes& part, std::size_t count) {
    Bytes out;
    out.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Takes head by value, so appending leaves the caller's bytes as they were.
Bytes withTail(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

TEST_F(HostileMIDIFiles, EveryFileEndsClearly) {
    // The first track holds only a tempo. In the second, delta 0x60 is 96 ticks, one beat, and
    // 0x3C 0x00 has no status byte: it reuses 0x90, giving a second event with velocity 0.
    const Bytes good = join({header(1, 2, 96), track(join({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, endOfTrack()})),
                             track(join({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00}, endOfTrack()}))});
    // The numbers are the expected counts. Chunks include the header, and the tempo track of a
    // format 1 file is a chunk but not a track, so the whole file gives 3, 1 and 2. A chunk cut
    // short is dropped, and foreign chunks are not counted. A million empty tracks plus the header
    // stop at 1000000 chunks, hence 999999 tracks. Each huge delta is 0xFFFFFFFF, so 4096 of them
    // pass 17 trillion ticks, far beyond 32 bits.
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t chunks, tracks, events;
    } cases[] = {
        {"the whole file", good, 3, 1, 2},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 10), 0, 0, 0},
        {"cut inside the last track", Bytes(good.begin(), good.end() - 3), 2, 0, 0},
        {"a header length of 0xFFFFFFFF", withTail({'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}, good), 0, 0, 0},
        {"a track length of 0xFFFFFFFF",
         join({header(0, 1, 96), {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x3C}}), 1, 0, 0},
        {"a foreign length of 0xFFFFFFFF", join({header(0, 1, 96), {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF, 0}}),
         1, 0, 0},
        {"65535 tracks declared, one there", join({header(1, 0xFFFF, 96), track(endOfTrack())}), 2, 0, 0},
        {"a delta time that never ends", join({header(0, 1, 96), track(Bytes(1 << 20, 0xFF))}), 2, 1, 0},
        {"a note whose data never ends", join({header(0, 1, 96), track(withTail({0x00, 0x90}, Bytes(1 << 16, 0x81)))}),
         2, 1, 1},
        {"a bare data byte first", join({header(0, 1, 96), track({0x00, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64})}), 2, 1, 0},
        {"a bare status-less 0xF7 first", join({header(0, 1, 96), track({0x00, 0xF7, 0x01, 0x00})}), 2, 1, 0},
        {"a meta length past the data",
         join({header(0, 1, 96), track({0x00, 0xFF, 0x03, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a'})}), 2, 1, 0},
        {"a system-exclusive length past the data",
         join({header(0, 1, 96), track({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1})}), 2,
         1, 2},
        {"a zero-length tempo", join({header(1, 2, 96), track({0x00, 0xFF, 0x51, 0x00}), track(endOfTrack())}), 3, 1, 0},
        {"a cut tempo", join({header(1, 2, 96), track({0x00, 0xFF, 0x51, 0x03, 0x07}), track(endOfTrack())}), 3, 1, 0},
        {"huge delta times", join({header(0, 1, 1), track(repeated({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}, 4096))}),
         2, 1, 4096},
        {"a million empty tracks", withTail(header(0, 1, 96), repeated({'M', 'T', 'r', 'k', 0, 0, 0, 0}, 1000000)),
         1000000, 999999, 0},
        {"a million empty foreign chunks",
         withTail(header(0, 1, 96), repeated({'J', 'U', 'N', 'K', 0, 0, 0, 0}, 1000000)), 1, 0, 0},
    };
    // Taken after the table is built, so the large inputs are already in the baseline. The limit
    // below, 1L << 20 kilobytes, is 1 GiB, while filling a buffer of a declared 0xFFFFFFFF bytes
    // would take almost 4 GiB.
    const long before = peakKilobytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // At most two note maps per file; without the limit, the million-track case would build
        // one for each track.
        const auto summary = kxtest::exerciseMIDIFile(c.bytes, 2);
        EXPECT_EQ(summary.chunks, c.chunks);
        EXPECT_EQ(summary.tracks, c.tracks);
        EXPECT_EQ(summary.events, c.events);
        EXPECT_TRUE(summary.sound);
    }
    // Nothing near a declared length is ever allocated.
    EXPECT_LT(peakKilobytes() - before, 1L << 20);
}

TEST_F(HostileMIDIFiles, MetaAndSystemExclusiveLengthsPastTheData) {
    // The length bytes carry seven bits each: 0x0F and four times 0x7F make 4 + 28 one bits,
    // 0xFFFFFFFF.
    const auto file = read(join({header(0, 1, 96),
                                 track({0x00, 0xFF, 0x03, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'})}));
    const auto meta = file.tracks()[0].metaEvents();
    // Stops the test here if the event is missing, before meta[0] is indexed.
    ASSERT_EQ(meta.size(), 1u);
    // The declared length is kept as written, even though only two payload bytes follow.
    EXPECT_EQ(meta[0].length, 0xFFFFFFFF);
    // Two bytes for 0xFF and the type, five for the length, two letters: 9. The delta byte is not
    // part of the data.
    EXPECT_EQ(meta[0].data.size(), 9u);
    // Only the payload that is there, never the event's own header bytes.
    EXPECT_EQ(meta[0].name(), "ab");
    EXPECT_EQ(meta[0].description(), "Track Name 4294967295 bytes long - ab");
    EXPECT_EQ(file.tracks()[0].name(), "ab");
}
