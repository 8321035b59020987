#pragma once
// Standard MIDI files written byte by byte for the reader's tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFile.hpp"

namespace kxtest::smf {

using Bytes = std::vector<std::uint8_t>;

inline Bytes be32(std::uint32_t value) {
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

/// A variable-length quantity.
inline void putVLQ(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n > 1) out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

/// A chunk: the four type letters, the body length, the body.
inline Bytes chunk(const std::string& type, const Bytes& body) {
    return join({Bytes(type.begin(), type.end()), be32(static_cast<std::uint32_t>(body.size())), body});
}

inline Bytes header(int format, int tracks, int division) {
    return chunk("MThd", {std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8),
                          std::uint8_t(tracks), std::uint8_t(division >> 8), std::uint8_t(division)});
}

inline Bytes track(const Bytes& body) { return chunk("MTrk", body); }

/// Delta 0, End of Track.
inline Bytes endOfTrack(std::uint8_t delta = 0) { return {delta, 0xFF, 0x2F, 0x00}; }

inline TWMIDIFile read(const Bytes& bytes) { return TWMIDIFile("made.mid", bytes); }

} // namespace kxtest::smf
