#pragma once
// The plain records that carry one sample from a node through the kernel's functions into the
// sampler engine: its mapping, its decoded audio, or the compressed file it lies in.

#include <cstdint>

/// How one sample is mapped onto notes and velocities and played.
struct TWSampleDescriptor {
    /// The note at which the sample plays at its own pitch, and that note's frequency (Hz).
    std::int32_t noteNumber;
    float noteFrequency;
    /// Key range of the full key map.
    std::int32_t minimumNoteNumber;
    std::int32_t maximumNoteNumber;
    /// Velocity range; a negative value in either means any velocity.
    std::int32_t minimumVelocity;
    std::int32_t maximumVelocity;
    bool isLooping;
    /// A frame position above 1, else a fraction of the end point.
    float loopStartPoint;
    /// 0 means the last frame; a frame position above 1, else a fraction of the end point.
    float loopEndPoint;
    /// 0 or less keeps the sample's own start and end.
    float startPoint;
    float endPoint;
};

/// One sample's decoded audio.
struct TWSampleDataDescriptor {
    TWSampleDescriptor sampleDescriptor;
    float sampleRate;
    /// True: each frame holds its channel values side by side; false: all frames of one channel,
    /// then all of the next.
    bool isInterleaved;
    std::int32_t channelCount;
    /// Frames per channel.
    std::int32_t sampleCount;
    /// channelCount × sampleCount values, borrowed for the duration of the call.
    float* data;
};

/// One sample in a compressed sample file.
struct TWSampleFileDescriptor {
    TWSampleDescriptor sampleDescriptor;
    /// Zero-terminated file-system path, borrowed for the duration of the call.
    const char* path;
};
