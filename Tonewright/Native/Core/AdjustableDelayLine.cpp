/*
 * Runs a circular buffer in which a fractional read position trails an integer write position,
 * both moving one slot per frame and wrapping at the capacity. The block path first turns a span
 * of delay times into distances, which depend on nothing in the line, then walks the frames one by
 * one, because with feedback a write can depend on a sample written just before. The positions and
 * last output carry over between calls, and a line without a buffer passes its input through.
 */
#include "Tonewright/Native/Core/AdjustableDelayLine.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TonewrightCore {

// All state is cleared before the length is judged, so a refused length or failed allocation
// leaves capacity 0, which the other methods test for. 44100 Hz and 10 ms give 441 slots, with the
// read position at 440.
void AdjustableDelayLine::init(double sampleRate, double maxMs) {
    sampleRateHz = sampleRate;
    maxDelayMs = maxMs;
    buffer.reset();
    capacity = 0;
    writeIndex = 0;
    readIndex = 0;
    feedback = 0;
    output = 0;
    const double length = std::trunc(sampleRate * maxMs / 1000);
    // Written as a negated range test so that NaN fails it too, before the cast to an integer.
    if (!(length >= 1 && length <= maxCapacity)) return;
    const auto count = static_cast<std::int32_t>(length);
    buffer.reset(new (std::nothrow) float[static_cast<std::size_t>(count)]());
    if (!buffer) return;
    capacity = count;
    readIndex = static_cast<float>(capacity - 1);
}

void AdjustableDelayLine::deinit() {
    buffer.reset();
    capacity = 0;
    writeIndex = 0;
    readIndex = 0;
}

void AdjustableDelayLine::clear() {
    if (buffer) std::fill_n(buffer.get(), capacity, 0.0F);
    // The last output feeds the ping-pong loop: it goes with the samples.
    output = 0;
}

bool AdjustableDelayLine::holdsBelow(float level) const {
    bool below = std::fabs(output) < level;
    for (std::int32_t k = 0; buffer && k < capacity; ++k) below &= std::fabs(buffer[static_cast<std::size_t>(k)]) < level;
    return below;
}

void AdjustableDelayLine::skip(std::uint32_t frames) {
    if (capacity <= 0) return;
    // Reducing the count first keeps the sums small: with 441 slots, 1000 frames become a step of
    // 118, and a write index of 400 moves to 518, then 77.
    const auto step = static_cast<std::int32_t>(frames % static_cast<std::uint32_t>(capacity));
    writeIndex = (writeIndex + step) % capacity;
    float read = readIndex + static_cast<float>(step);
    if (read >= static_cast<float>(capacity)) read -= static_cast<float>(capacity);
    // A position outside the line, NaN included, falls back to 0, since readAt indexes with it
    // unchecked.
    readIndex = read >= 0 && read < static_cast<float>(capacity) ? read : 0.0F;
}

void AdjustableDelayLine::distancesBehind(const float* delaysMs, float* distances, int n) const {
    int k = 0;
#if defined(__SSE2__)
    const __m128d maxMs = _mm_set1_pd(maxDelayMs), rateHz = _mm_set1_pd(sampleRateHz);
    const __m128d thousand = _mm_set1_pd(1000), zero = _mm_setzero_pd();
    const __m128 length = _mm_set1_ps(static_cast<float>(capacity)), zeroF = _mm_setzero_ps();
    const __m128 nanMark = _mm_set1_ps(-1);
    for (; k + 2 <= n; k += 2) {
        const __m128d delay =
            _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(delaysMs + k))));
        // distanceBehind's steps; min and max as its comparisons: maxMs < delay ? maxMs : delay,
        // then 0 > ms ? 0 : ms.
        const __m128d ms = _mm_max_pd(zero, _mm_min_pd(maxMs, delay));
        __m128 d = _mm_cvtpd_ps(_mm_div_pd(_mm_mul_pd(rateHz, ms), thousand));
        // The mask turns lanes that are negative or NaN into 0; NaN delays get their −1 mark
        // further down.
        d = _mm_and_ps(_mm_cmpge_ps(d, zeroF), d);
        d = _mm_min_ps(length, d);
        const __m128 nan = _mm_castpd_ps(_mm_cmpunord_pd(delay, delay));
        // Each double's mask fills two float lanes, so lanes 0 and 2 are gathered to line up with
        // the two floats of d.
        const __m128 nanLanes = _mm_shuffle_ps(nan, nan, _MM_SHUFFLE(3, 3, 2, 0));
        d = _mm_or_ps(_mm_and_ps(nanLanes, nanMark), _mm_andnot_ps(nanLanes, d));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(distances + k), _mm_castps_si128(d));
    }
#endif
    // Takes the odd last frame, or the whole span where SSE2 is absent.
    for (; k < n; ++k) {
        const double delayMs = delaysMs[k];
        distances[k] = std::isnan(delayMs) ? -1 : distanceBehind(sampleRateHz, maxDelayMs, capacity, delayMs);
    }
}

void AdjustableDelayLine::pushBlock(const float* in, const float* delaysMs, float* out, int frames) {
    if (!buffer) {
        for (int k = 0; k < frames; ++k) out[k] = in[k];
        return;
    }
    // The state in locals: stores into the line cannot alias it.
    float* const samples = buffer.get();
    const std::int32_t size = capacity;
    const float gain = feedback;
    std::int32_t write = writeIndex;
    float read = readIndex;
    float y = output;
    // Each span's distances behind the write position first, as positionBehind works them out
    // (−1 for a NaN delay, which keeps the position), two frames to a vector; then the line.
    constexpr int span = 64;
    float distances[span];
    for (int start = 0; start < frames; start += span) {
        const int n = std::min(span, frames - start);
        distancesBehind(delaysMs + start, distances, n);
        for (int k = 0; k < n; ++k) {
            // With 441 slots, a write index of 10 and a distance of 20.5 give −10.5, wrapped to
            // 430.5: the mean of slots 430 and 431.
            if (distances[k] >= 0) read = placedBehind(size, write, distances[k]);
            y = readAt(samples, size, read);
            // Read before out is stored, so the block can be processed in place.
            const float x = in[start + k];
            samples[write] = x + gain * y;
            if (++write == size) write = 0;
            read = stepped(read, size);
            out[start + k] = y;
        }
    }
    writeIndex = write;
    readIndex = read;
    output = y;
}

} // namespace TonewrightCore
