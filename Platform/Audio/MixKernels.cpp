#include "Platform/Audio/MixKernels.hpp"

namespace platform::mixing {

namespace {

// Four floats, loaded and stored without an alignment requirement. GCC and Clang lower these
// to SSE on x86-64 and NEON on AArch64 whatever the optimisation level's vectoriser does.
using Lanes = float __attribute__((vector_size(16), aligned(4), may_alias));

inline Lanes load(const float* at) noexcept { return *reinterpret_cast<const Lanes*>(at); }
inline void store(float* at, Lanes value) noexcept { *reinterpret_cast<Lanes*>(at) = value; }

} // namespace

// Aligned to a cache line, so that where the linker puts them does not change their speed.
[[gnu::aligned(64)]] void scaleInto(float* __restrict out, const float* __restrict in, float gain, std::uint32_t frames) noexcept {
    const Lanes g = {gain, gain, gain, gain};
    const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const Lanes a = zero + g * load(in + i);
        const Lanes b = zero + g * load(in + i + 4);
        store(out + i, a);
        store(out + i + 4, b);
    }
    for (; i + 4 <= frames; i += 4) store(out + i, zero + g * load(in + i));
    for (; i < frames; ++i) out[i] = 0.0f + gain * in[i];
}

[[gnu::aligned(64)]] void addScaled(float* __restrict out, const float* __restrict in, float gain, std::uint32_t frames) noexcept {
    const Lanes g = {gain, gain, gain, gain};
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const Lanes a = load(out + i) + g * load(in + i);
        const Lanes b = load(out + i + 4) + g * load(in + i + 4);
        store(out + i, a);
        store(out + i + 4, b);
    }
    for (; i + 4 <= frames; i += 4) store(out + i, load(out + i) + g * load(in + i));
    for (; i < frames; ++i) out[i] += gain * in[i];
}

} // namespace platform::mixing
