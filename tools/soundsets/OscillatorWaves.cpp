/*
 * Builds the waves by additive synthesis. A search first settles one table length and cycle count
 * that all the waves share; a loop over the partials then adds each to running sums in double
 * precision, and a last pass scales these to float. The tables come out in the order of the Wave
 * enumerators.
 */
#include "tools/soundsets/OscillatorWaves.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace soundsets {

const char* waveName(Wave wave) {
    switch (wave) {
    case Wave::sine: return "sine";
    case Wave::triangle: return "triangle";
    case Wave::square: return "square";
    case Wave::saw: return "saw";
    case Wave::pulse: return "pulse";
    }
    return "wave";
}

std::array<Samples, kWaveCount> makeWaveTables(double frequency, double rate, double partialLimit) {
    // k cycles in N frames: the N and k whose pitch lies nearest the frequency.
    std::size_t frames = 2048, cycles = 1;
    double bestError = 1e9;
    // The first length within 1e-5 octave (0.012 cent) ends the search; if none up to 8192 comes
    // that near, the closest one stands.
    for (std::size_t n = 2048; n <= 8192 && bestError > 1e-5; ++n) {
        // At least one cycle: 10 Hz at 44100 gives 2048 · 10 / 44100 = 0.46, which would round to
        // zero and make the logarithm infinite.
        const double k = std::max(1.0, std::round(double(n) * frequency / rate));
        const double error = std::fabs(std::log2(k * rate / (double(n) * frequency)));
        if (error < bestError) {
            bestError = error;
            frames = n;
            cycles = static_cast<std::size_t>(k);
        }
    }
    const auto partials = static_cast<std::size_t>(std::max(1.0, std::floor(partialLimit)));
    constexpr double pi = std::numbers::pi;
    std::vector<double> sine(frames), cosine(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        sine[i] = std::sin(2 * pi * double(i) / double(frames));
        cosine[i] = std::cos(2 * pi * double(i) / double(frames));
    }
    std::array<std::vector<double>, kWaveCount> sums;
    for (auto& sum : sums) sum.assign(frames, 0.0);
    // Partials stay under half the sample rate whatever the limit: 20 cycles in 2048 frames end at
    // partial 51, as 51 · 20 = 1020 < 1024.
    for (std::size_t n = 1; n <= partials && n * cycles < frames / 2; ++n) {
        const double h = double(n);
        const bool odd = n % 2 == 1;
        // Rising saw (2/π) Σ (−1)^(n+1) sin(nφ)/n; square (4/π) Σ odd sin(nφ)/n; triangle
        // (8/π²) Σ odd (−1)^((n−1)/2) sin(nφ)/n²; pulse of duty d = 1/4 (high 3/4, low −1/4)
        // Σ (2/(nπ)) sin(nπd) cos(n(φ − πd)).
        const double saw = (odd ? 2.0 : -2.0) / (pi * h);
        const double square = odd ? 4.0 / (pi * h) : 0.0;
        const double triangle = odd ? ((n / 2) % 2 == 0 ? 8.0 : -8.0) / (pi * pi * h * h) : 0.0;
        const double pulse = 2.0 / (pi * h) * std::sin(h * pi / 4);
        // The shifted cosine split by the angle-difference formula, so the shared sine and cosine
        // tables serve it too.
        const double pulseCos = pulse * std::cos(h * pi / 4), pulseSin = pulse * std::sin(h * pi / 4);
        // Stepping by whole table entries adds up no phase error; index and step are both below
        // `frames`, so one subtraction wraps.
        const std::size_t step = (n * cycles) % frames;
        std::size_t at = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double s = sine[at], c = cosine[at];
            if (n == 1) sums[0][i] += s;
            sums[1][i] += triangle * s;
            sums[2][i] += square * s;
            sums[3][i] += saw * s;
            sums[4][i] += pulseCos * c + pulseSin * s;
            at += step;
            if (at >= frames) at -= frames;
        }
    }
    // The ideal peaks: 1 for all but the pulse (3/4).
    constexpr double scale[kWaveCount] = {0.5, 0.5, 0.5, 0.5, 0.5 / 0.75};
    std::array<Samples, kWaveCount> tables;
    for (std::size_t w = 0; w < kWaveCount; ++w) {
        tables[w].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) tables[w][i] = static_cast<float>(scale[w] * sums[w][i]);
    }
    return tables;
}

} // namespace soundsets
