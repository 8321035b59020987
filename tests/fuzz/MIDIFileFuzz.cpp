// A fuzz target over the standard MIDI file reader, its tracks and note maps.
//
// LLVMFuzzerTestOneInput is the entry a coverage-guided fuzzer calls. The main below drives it on
// its own: with file arguments it runs each file once (to replay a finding); otherwise it mutates
// a few well-formed files for --runs rounds from --seed. The sanitizers report what goes wrong.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/tonewright/midi/MIDIFileExercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto summary = kxtest::exerciseMIDIFile({data, size}, 2);
    // A value that is not finite is no fault to the sanitizers, so it becomes an abort here, which
    // a fuzzer records as a crash.
    if (!summary.sound) {
        std::fprintf(stderr, "a position or tempo that is not finite\n");
        std::abort();
    }
    return 0;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one chunk: four type characters, the body's length as 32 bits with the high byte first,
// then the body. A body of 6 bytes gets the length 00 00 00 06. The terminator of `type` is not
// copied.
Bytes seedChunk(const char* type, const Bytes& body) {
    Bytes out(type, type + 4);
    const auto n = static_cast<std::uint32_t>(body.size());
    out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The three files share the notes track under different time divisions. The track count in a
// header has to match the chunks appended after it, or the seed is no longer well formed.
std::vector<Bytes> seeds() {
    const Bytes tempoTrack = seedChunk("MTrk", {0x00, 0xFF, 0x03, 0x03, 'M', 'a', 'p', 0x00, 0xFF, 0x51, 0x03, 0x07,
                                                0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF,
                                                0x2F, 0x00});
    const Bytes notes = seedChunk("MTrk", {0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0x40,
                                           0x50, 0x81, 0x40, 0x80, 0x40, 0x00, 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7,
                                           0x00, 0xB0, 0x07, 0x64, 0x00, 0xE0, 0x00, 0x40, 0x83, 0x60, 0xFF, 0x2F,
                                           0x00});
    Bytes format1 = seedChunk("MThd", {0x00, 0x01, 0x00, 0x02, 0x01, 0xE0});
    format1.insert(format1.end(), tempoTrack.begin(), tempoTrack.end());
    format1.insert(format1.end(), notes.begin(), notes.end());
    Bytes format0 = seedChunk("MThd", {0x00, 0x00, 0x00, 0x01, 0x00, 0x60});
    format0.insert(format0.end(), notes.begin(), notes.end());
    // A division with its top bit set counts in frames: 0xE7 is −25 as a signed byte, for 25
    // frames a second, and 0x28 is 40 ticks a frame, so 1000 ticks a second.
    Bytes frames = seedChunk("MThd", {0x00, 0x00, 0x00, 0x01, 0xE7, 0x28});
    frames.insert(frames.end(), notes.begin(), notes.end());
    return {format1, format0, frames};
}

void mutate(Bytes& bytes, std::mt19937& random) {
    // Gives 0 to n − 1; the test for zero keeps n − 1 from wrapping round to the largest size.
    const auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(random) : 0; };
    const int steps = 1 + static_cast<int>(pick(4));
    for (int step = 0; step < steps; ++step) {
        // May equal the size, which is a valid place to insert, so the cases that overwrite or
        // erase check the bound first.
        const std::size_t at = pick(bytes.size() + 1);
        switch (pick(7)) {
        case 0: if (at < bytes.size()) bytes[at] = static_cast<std::uint8_t>(pick(256)); break;
        case 1: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(pick(256))); break;
        // Removes one to eight bytes, fewer when the end comes first.
        case 2: if (at < bytes.size()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + pick(8)))); break;
        case 3: bytes.resize(at); break;
        case 4: // a length or delta of all ones
            for (std::size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = 0xFF;
            break;
        case 5: { // a run of continued bytes
            // A set top bit means that a variable-length number goes on, so 1 to 64 such bytes can
            // make one far longer than the four the format allows.
            const Bytes run(pick(64) + 1, static_cast<std::uint8_t>(0x80 | pick(128)));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        default: // an interesting byte
            if (at < bytes.size()) {
                static constexpr std::uint8_t interesting[] = {0x00, 0x7F, 0x80, 0x90, 0xC0, 0xF0, 0xF7, 0xFF, 0x51, 0x2F, 0x03};
                bytes[at] = interesting[pick(std::size(interesting))];
            }
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
    TWSettings::setEnableLogging(false);
    long runs = 1000;
    unsigned seed = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = static_cast<unsigned>(std::atol(argv[++i]));
        else files.emplace_back(argv[i]);
    }
    // One file argument is enough to switch to replay; --runs and --seed then have no effect.
    if (!files.empty()) {
        for (const auto& path : files) {
            std::ifstream in(path, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        return 0;
    }
    // One generator serves all rounds, so a round can be repeated only by running those before it
    // from the same seed.
    std::mt19937 random(seed);
    const auto corpus = seeds();
    for (long run = 0; run < runs; ++run) {
        // Each round edits a fresh copy, so changes do not pile up; rounds 0, 3 and 6 start from
        // the first seed.
        Bytes bytes = corpus[static_cast<std::size_t>(run) % corpus.size()];
        mutate(bytes, random);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%ld runs from seed %u\n", runs, seed);
    return 0;
}
