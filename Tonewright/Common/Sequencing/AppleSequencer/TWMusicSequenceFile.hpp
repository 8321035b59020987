#pragma once
// Standard MIDI files into a music sequence, read with the framework's own file reader: tempo
// and time signatures go to the tempo track (with every meta event of a format-1 file's first
// track), each other track chunk becomes a sequence track; note on/off pairs become note events.

#include <cstdint>
#include <filesystem>
#include <span>

#include "Platform/Music/MusicSequence.hpp"

/// Files larger than this are refused.
inline constexpr std::uintmax_t kTWMusicSequenceFileMaximumSize = std::uintmax_t{64} << 20;

/// -43 when the file cannot be read, kAudioToolboxErr_InvalidSequenceType when it is not a
/// standard MIDI file timed in ticks per quarter note; what the reader reads of a damaged file
/// loads.
platform::OSStatus TWMusicSequenceFileLoad(platform::MusicSequence sequence, const std::filesystem::path& path);
platform::OSStatus TWMusicSequenceFileLoadData(platform::MusicSequence sequence, std::span<const std::uint8_t> bytes);
