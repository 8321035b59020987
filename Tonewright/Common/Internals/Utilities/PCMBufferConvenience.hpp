#pragma once
// Operations on PCM buffers: reversed, normalized and faded copies, the block that holds the
// peak, and copies of frame ranges between buffers. A new buffer has the receiver's format and
// capacity. Float operations address interleaved buffers by their stride.
//
// Each runs on the caller's thread and allocates; none belongs on the render thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferPeak.hpp"

namespace platform {
class PCMBuffer;
}

namespace tw {

/// Frames per block of the block peak search.
inline constexpr std::uint32_t kPeakBlockFrames = 512;

/// The frames in reverse order; samples stay 0 without float data. None when no buffer can be made.
std::shared_ptr<platform::PCMBuffer> reverse(const platform::PCMBuffer& buffer);

/// Scaled so that the peak becomes 1. The buffer itself without float data; the buffer itself
/// (logging "Failed getting peak amplitude, returning original buffer") when it is empty or its
/// peak is at most 1e-6. None when no buffer can be made.
std::shared_ptr<platform::PCMBuffer> normalize(const std::shared_ptr<platform::PCMBuffer>& buffer);

/// Faded in over the first `inTime` seconds and out over the last `outTime`. The gain steps
/// once per frame, the same on every channel: linear from 1/N to 1 (N fade-in frames) and from
/// 1 down by 1/M per frame (M fade-out frames); exponential from 0.01 to 1 and from 1 to 0.0016;
/// logarithmic and s-curve along the framework's ramp curves. Frames between the two are kept.
/// The buffer itself, logging "Error fading buffer, returning original...", without float data,
/// when neither duration is above 0, or when one is not finite. None when no buffer can be made.
std::shared_ptr<platform::PCMBuffer> fade(const std::shared_ptr<platform::PCMBuffer>& buffer, double inTime,
                                          double outTime, TWSettings::RampType inRampType = TWSettings::RampType::linear,
                                          TWSettings::RampType outRampType = TWSettings::RampType::linear);

/// The peak located by block: the start frame (and its time) of the first block of
/// kPeakBlockFrames frames that holds the largest magnitude of any channel, the last partial
/// block included; the amplitude is Peak::min() when no sample exceeds it. Shares tw::peak's
/// scan (non-finite samples skipped). None for an empty buffer or one without float data.
/// fade's gain applied to the buffer itself; false (nothing done) where fade would return the
/// buffer as it is.
bool fadeInPlace(platform::PCMBuffer& buffer, double inTime, double outTime,
                 TWSettings::RampType inRampType = TWSettings::RampType::linear,
                 TWSettings::RampType outRampType = TWSettings::RampType::linear);
/// The frames of the buffer itself put in reverse order (float data only).
void reverseInPlace(platform::PCMBuffer& buffer);
std::optional<Peak> blockPeak(const platform::PCMBuffer& buffer);
/// The block peak's time, 0 without one.
double peakTime(const platform::PCMBuffer& buffer);

/// Appends up to `frames` frames (0: all) of `source` from `readOffset` to `receiver`, as many
/// as fit; returns how many. Logs and returns 0 when the receiver is full ("AVAudioBuffer
/// copy(from) - no capacity!"), the formats differ ("… - formats must match!") or nothing is
/// left to copy, a read offset past the source's end included ("… - No frames to copy!").
std::uint32_t copy(platform::PCMBuffer& receiver, const platform::PCMBuffer& source, std::uint32_t readOffset = 0,
                   std::uint32_t frames = 0);
/// The frames from `startSample` to the end in a new buffer; none when the start is not below
/// the frame length or nothing was copied.
std::shared_ptr<platform::PCMBuffer> copyFrom(const platform::PCMBuffer& buffer, std::uint32_t startSample);
/// At most `count` frames from the start in a new buffer of capacity `count`; none when it
/// cannot be made or nothing was copied.
std::shared_ptr<platform::PCMBuffer> copyTo(const platform::PCMBuffer& buffer, std::uint32_t count);

} // namespace tw
