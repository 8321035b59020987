#pragma once
// A looping mono sample on every key, as the instrument's noise sampler plays it.

#include <cstdint>
#include <vector>

#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

namespace kxbench {

/// Describes `samples` (kept alive by the caller) as a loop over its whole length on keys 0…127.
inline TWSampleDataDescriptor loopingNoiseDescriptor(std::vector<float>& samples, double rate) {
    TWSampleDataDescriptor d{};
    d.sampleDescriptor.noteNumber = 60;
    d.sampleDescriptor.noteFrequency = 261.6256f;
    d.sampleDescriptor.minimumNoteNumber = 0;
    d.sampleDescriptor.maximumNoteNumber = 127;
    d.sampleDescriptor.minimumVelocity = -1;
    d.sampleDescriptor.maximumVelocity = -1;
    d.sampleDescriptor.isLooping = true;
    d.sampleDescriptor.loopStartPoint = 0;
    d.sampleDescriptor.loopEndPoint = 0; // the last frame
    d.sampleRate = static_cast<float>(rate);
    d.isInterleaved = false;
    d.channelCount = 1;
    d.sampleCount = static_cast<std::int32_t>(samples.size());
    d.data = samples.data();
    return d;
}

} // namespace kxbench
