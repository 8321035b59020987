#pragma once
// The loudest point of a PCM buffer's float samples.

#include <cstdint>
#include <optional>

namespace platform {
class PCMBuffer;
}

namespace tw {

struct Peak {
    /// Seconds from the buffer's start.
    double time = 0;
    std::int64_t framePosition = 0;
    /// The absolute sample value.
    float amplitude = 1;

    /// The level a block search starts from (blockPeak); −10000 unless set. Read at the start
    /// of every search.
    static float min();
    static void setMin(float level);
};

/// The first frame holding the largest absolute sample over every channel; none without frames
/// or without float data. Non-finite samples are skipped.
std::optional<Peak> peak(const platform::PCMBuffer& buffer);

} // namespace tw
