#pragma once
// A circular delay line of floats whose read position trails the write position by a fractional
// number of samples, read with linear interpolation, with its own feedback. The stereo delay and
// the chorus and flanger are built on it.
//
// Threads: init and deinit off the render thread; setDelayMs, push and clear on it (they
// allocate nothing; a kernel clears a line whose output overflowed).

#include <cmath>
#include <cstdint>
#include <memory>

namespace TonewrightCore {

struct AdjustableDelayLine {
    /// The longest line: a float read position counts every sample of it exactly.
    static constexpr std::int32_t maxCapacity = 1 << 24;

    double sampleRateHz = 0;
    double maxDelayMs = 0;
    float feedback = 0;
    std::unique_ptr<float[]> buffer;
    std::int32_t capacity = 0;
    std::int32_t writeIndex = 0;
    float readIndex = 0;
    float output = 0;

    /// A zeroed line of trunc(sampleRate · maxDelayMs / 1000) samples, read one sample behind
    /// until the first setDelayMs. A length below 1 or above maxCapacity (or not a number), or a
    /// failed allocation, leaves the line without a buffer.
    void init(double sampleRate, double maxDelayMs);
    /// Frees the buffer; the line then passes its input through.
    void deinit();
    /// Zeroes the buffer and the last output; the positions stay.
    void clear();
    /// Every sample the line holds, and its last output, is within ±level (NaN is not); an
    /// empty line is.
    bool holdsBelow(float level) const;
    /// Moves the write and read positions on by `frames` frames as pushes would, the samples
    /// left as they are (a line resting on silence keeps its place in time).
    void skip(std::uint32_t frames);

    /// Places the read position delayMs behind the write position, within 0 … maxDelayMs; 0
    /// reads the slot about to be overwritten, the longest delay. NaN keeps the position.
    void setDelayMs(double delayMs) {
        if (capacity > 0) readIndex = positionBehind(sampleRateHz, maxDelayMs, capacity, writeIndex, delayMs, readIndex);
    }

    /// Reads the delayed sample, then writes x plus feedback times it; without a buffer returns x.
    float push(float x) {
        if (!buffer) return x;
        const float y = readAt(buffer.get(), capacity, readIndex);
        buffer[static_cast<std::size_t>(writeIndex)] = x + feedback * y;
        if (++writeIndex == capacity) writeIndex = 0;
        readIndex = stepped(readIndex, capacity);
        output = y;
        return y;
    }

    /// For each frame k, setDelayMs(delaysMs[k]) then out[k] = push(in[k]); out may be in.
    void pushBlock(const float* in, const float* delaysMs, float* out, int frames);

private:
    /// For each frame, the distance behind the write position positionBehind places the read
    /// position at for delaysMs[k], or −1 for NaN (the position is kept).
    void distancesBehind(const float* delaysMs, float* distances, int n) const;

    static float positionBehind(double rateHz, double maxMs, std::int32_t size, std::int32_t write, double delayMs,
                                float current) {
        if (std::isnan(delayMs)) return current;
        return placedBehind(size, write, distanceBehind(rateHz, maxMs, size, delayMs));
    }

    /// The delay in samples, within 0 … size, of a delay in ms that is not NaN.
    static float distanceBehind(double rateHz, double maxMs, std::int32_t size, double delayMs) {
        double ms = maxMs < delayMs ? maxMs : delayMs;
        if (ms < 0) ms = 0;
        auto d = static_cast<float>(rateHz * ms / 1000);
        if (!(d >= 0)) d = 0;
        const auto length = static_cast<float>(size);
        return length < d ? length : d;
    }

    /// The position d samples (0 <= d <= size) behind the write position.
    static float placedBehind(std::int32_t size, std::int32_t write, float d) {
        const auto length = static_cast<float>(size);
        float r = static_cast<float>(write) - d;
        while (r < 0) r += length;
        while (r >= length) r -= length;
        return r;
    }

    /// 0 <= r < size <= 2^24, so i is a slot and f lies in [0, 1).
    static float readAt(const float* samples, std::int32_t size, float r) {
        const auto i = static_cast<std::int32_t>(r);
        const float f = r - static_cast<float>(i);
        const std::int32_t j = i + 1 == size ? 0 : i + 1;
        return (1 - f) * samples[i] + f * samples[j];
    }

    static float stepped(float r, std::int32_t size) {
        const float next = r + 1;
        return next >= static_cast<float>(size) ? next - static_cast<float>(size) : next;
    }
};

} // namespace TonewrightCore
