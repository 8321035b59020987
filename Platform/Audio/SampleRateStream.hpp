#pragma once
// A stream of interleaved float frames converted to another rate (libsamplerate underneath):
// what reading in a client format and writing through an asset writer resample with.
//
// Threads: one stream is used from one thread at a time; not for the render thread.

#include <cstdint>
#include <vector>

namespace platform {

/// Interleaved frames of one channel count to another, by one rule: a mono input is copied to
/// every channel, a mono output takes the mean of the input's channels, and otherwise channel c
/// is the input's channel c (silent past the input's last). `out` has room for frames × outChannels.
void mapChannelFrames(const float* in, std::uint32_t inChannels, float* out, std::uint32_t outChannels,
                      std::int64_t frames);

class SampleRateStream {
public:
    /// Output rate ÷ input rate; libsamplerate takes 1/256 … 256.
    static bool isValidRatio(double ratio);

    /// Throws platform::Error (-50) for a ratio isValidRatio refuses or no channels.
    SampleRateStream(std::uint32_t channels, double ratio);
    ~SampleRateStream();
    SampleRateStream(const SampleRateStream&) = delete;
    SampleRateStream& operator=(const SampleRateStream&) = delete;

    std::uint32_t channels() const { return channels_; }
    double ratio() const { return ratio_; }

    /// Converts `frames` frames and appends what comes out to `out`; with `endOfInput`, also
    /// what the filter still holds. After the end, reset() before feeding again. Throws
    /// platform::Error (-50) when the converter fails.
    void process(const float* in, std::int64_t frames, bool endOfInput, std::vector<float>& out);
    /// Forgets the input so far.
    void reset();

private:
    void* state_ = nullptr;
    std::uint32_t channels_;
    double ratio_;
};

} // namespace platform
