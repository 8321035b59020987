#pragma once
// Rendering on the sample time's grid: the chunks of a kernel whose control step comes every
// Size frames of sample time, whatever the buffers, so a chunk a buffer or an event cuts goes on
// in the next call with the values it began with.

#include <algorithm>
#include <cstdint>

/// Calls part(offset, frames, into) for each stretch of frames now … now + frameCount − 1 that
/// one chunk of the grid holds: `offset` from the first frame, `into` the stretch's place in its
/// chunk (0: the stretch starts the chunk). Size is a power of two; negative times are on the
/// same grid.
template <std::uint32_t Size, class Part>
void twForEachGridPart(std::int64_t now, std::uint32_t frameCount, Part&& part) {
    static_assert(Size != 0 && (Size & (Size - 1)) == 0);
    for (std::uint32_t c = 0, n = 0; c < frameCount; c += n) {
        const auto into = static_cast<std::uint32_t>((now + c) & std::int64_t{Size - 1});
        n = std::min<std::uint32_t>(Size - into, frameCount - c);
        part(c, n, into);
    }
}

/// Where a chunk part renders one side: the host's buffer at `at`, or, for a side the host's list
/// lacks, `scratch` (Size frames) cleared, so the voices still run into a discarded chunk.
template <std::uint32_t Size>
float* twGridPartOutput(float* buffer, std::uint32_t at, float* scratch) noexcept {
    if (buffer != nullptr) return buffer + at;
    std::fill_n(scratch, Size, 0.0f);
    return scratch;
}
