// The reader against a peer: python3-mido reads the same made file, and every track's messages
// must agree in tick and bytes (skipped when /usr/bin/python3 has no mido).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MIDIFileBytes.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MidoReading.hpp"

using namespace kxtest::smf;

namespace {

/// Channel messages of every kind, often in running status, with meta events and system-exclusive
/// messages between them.
Bytes randomTrack(std::mt19937& random, int channel) {
    Bytes body;
    std::uint8_t running = 0;
    for (int i = 0; i < 400; ++i) {
        putVLQ(body, random() % 3 == 0 ? 0 : random() % 5000);
        const int kind = static_cast<int>(random() % 20);
        if (kind == 0) {
            body.insert(body.end(), {0xFF, 0x01, 0x03, 'a', 'b', 'c'});
            running = 0;
        } else if (kind == 1) {
            body.insert(body.end(), {0xF0, 0x04, 0x7E, std::uint8_t(random() % 128), 0x09, 0xF7});
            running = 0;
        } else {
            const std::uint8_t status = static_cast<std::uint8_t>(((8 + random() % 7) << 4) | channel);
            if (status != running || random() % 2) body.push_back(status);
            running = status;
            body.push_back(static_cast<std::uint8_t>(random() % 128));
            if ((status >> 4) != 0xC && (status >> 4) != 0xD) body.push_back(static_cast<std::uint8_t>(random() % 128));
        }
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return body;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

} // namespace

TEST(MIDIFilePeer, MidoReadsTheSameMessages) {
    if (kxtest::runProgram({"/usr/bin/python3", "-c", "import mido"}).exitCode != 0) GTEST_SKIP() << "no python3-mido";
    std::mt19937 random(97);
    const Bytes bytes = join({header(1, 4, 480), track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}),
                              track(randomTrack(random, 0)), track(randomTrack(random, 5)), track(randomTrack(random, 15))});
    const auto path = kxtest::temporaryPath("peer", ".mid");
    kxtest::RemoveOnExit remove(path);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    // One line per message: track, tick, and the bytes of a channel or system-exclusive message or
    // "meta" and the meta type byte.
    const auto peer = kxtest::midoMessages(path);
    ASSERT_EQ(peer.exitCode, 0) << peer.output;

    const TWMIDIFile file(path.string());
    std::ostringstream ours;
    const auto chunks = file.trackChunks();
    for (std::size_t n = 0; n < chunks.size(); ++n) {
        for (const auto& event : chunks[n].chunkEvents()) {
            ours << n << ' ' << event.tickPosition() << ' ';
            const auto index = event.typeByteIndex();
            if (event.eventBytes().front() == 0xFF) {
                char type[8];
                std::snprintf(type, sizeof type, "%02x", event.data[*index]);
                ours << "meta " << type << '\n';
                continue;
            }
            const auto converted = TWMIDIEvent::fromFileChunkEvent(event);
            ASSERT_TRUE(converted);
            EXPECT_EQ(converted->positionInBeats, double(event.tickPosition()) / 480);
            ours << hexOf(converted->data) << '\n';
        }
    }
    EXPECT_GT(std::count(peer.output.begin(), peer.output.end(), '\n'), 1200);
    EXPECT_EQ(ours.str(), peer.output);
}
