#pragma once
// Writing sample lists into an audio file, shared by the files made by name and by whole-file
// processing.

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"

/// The settings of a file of the framework's format with one channel per list. Refuses no lists,
/// a list shorter than the first and a first list of 2^32 samples or more with the file error.
platform::AudioFormatSettings twAudioFileFloatsSettings(const TWAudioFile::ChannelData& data);
/// Writes the lists (cut to the first list's length) into `file`, opened for writing with
/// twAudioFileFloatsSettings(data) and a 32-bit float non-interleaved processing format.
void twAudioFileWriteFloats(platform::AudioFile& file, const TWAudioFile::ChannelData& data);
