// Band-limited wave tables: the additive builders (one sine or cosine per harmonic and value)
// against the same table made in one KISS FFT inverse real transform of its spectrum. The FFT
// benchmarks report how far their table lies from the additive one ("max_difference").
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Tonewright/Common/Internals/Table/TWTable.hpp"

namespace {

constexpr int kPoints = 4096;
constexpr int kHarmonics = 512;
constexpr float kDuty = 0.3f;

// The spectrum's bins, zeroed.
std::vector<kiss_fft_cpx> emptySpectrum() { return std::vector<kiss_fft_cpx>(kPoints / 2 + 1, kiss_fft_cpx{0, 0}); }

// Σ sin(2πni/N)/n: bin n holds −j/(2n), so that the unscaled inverse transform gives the sine.
void sawtoothFFT(kiss_fftr_cfg cfg, std::vector<kiss_fft_cpx>& spectrum, std::vector<float>& out) {
    std::fill(spectrum.begin(), spectrum.end(), kiss_fft_cpx{0, 0});
    for (int n = 1; n <= kHarmonics; ++n) spectrum[static_cast<std::size_t>(n)].i = static_cast<float>(-0.5 / n);
    kiss_fftri(cfg, spectrum.data(), out.data());
}

// p + Σ a_n cos(2πn(j − shift)/N), mapped to −1…1: bin n holds a_n/2 turned by the shift.
void pulseFFT(kiss_fftr_cfg cfg, std::vector<kiss_fft_cpx>& spectrum, std::vector<float>& out) {
    std::fill(spectrum.begin(), spectrum.end(), kiss_fft_cpx{0, 0});
    const double shift = std::trunc(kPoints * static_cast<double>(kDuty) * 0.5);
    spectrum[0].r = kDuty;
    for (int n = 1; n <= kHarmonics; ++n) {
        const double a = 2.0 / (n * std::numbers::pi) * std::sin(n * std::numbers::pi * kDuty);
        const double phi = -2 * std::numbers::pi * n * shift / kPoints;
        spectrum[static_cast<std::size_t>(n)] = {static_cast<float>(0.5 * a * std::cos(phi)),
                                                 static_cast<float>(0.5 * a * std::sin(phi))};
    }
    kiss_fftri(cfg, spectrum.data(), out.data());
    for (auto& v : out) v = (v + v) - 1.0f;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

TWTable additiveSawtooth() {
    TWTable table(TWTableType::zero, 0, kPoints);
    table.sawtooth(kHarmonics, true);
    return table;
}

TWTable additivePulse() {
    TWTable table(TWTableType::zero, 0, kPoints);
    table.pwm(kHarmonics, kDuty);
    return table;
}

void SawtoothAdditive(benchmark::State& state) {
    TWTable table(TWTableType::zero, 0, kPoints);
    for (auto _ : state) {
        table.sawtooth(kHarmonics, true);
        benchmark::DoNotOptimize(table.content().data());
    }
}

void SawtoothKissFFT(benchmark::State& state) {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(kPoints, 1, nullptr, nullptr);
    auto spectrum = emptySpectrum();
    std::vector<float> out(kPoints);
    for (auto _ : state) {
        sawtoothFFT(cfg, spectrum, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["max_difference"] = maxDifference(out, additiveSawtooth().content());
    kiss_fftr_free(cfg);
}

void PulseAdditive(benchmark::State& state) {
    TWTable table(TWTableType::zero, 0, kPoints);
    for (auto _ : state) {
        table.pwm(kHarmonics, kDuty);
        benchmark::DoNotOptimize(table.content().data());
    }
}

void PulseKissFFT(benchmark::State& state) {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(kPoints, 1, nullptr, nullptr);
    auto spectrum = emptySpectrum();
    std::vector<float> out(kPoints);
    for (auto _ : state) {
        pulseFFT(cfg, spectrum, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["max_difference"] = maxDifference(out, additivePulse().content());
    kiss_fftr_free(cfg);
}

} // namespace

BENCHMARK(SawtoothAdditive)->Unit(benchmark::kMillisecond);
BENCHMARK(SawtoothKissFFT)->Unit(benchmark::kMicrosecond);
BENCHMARK(PulseAdditive)->Unit(benchmark::kMillisecond);
BENCHMARK(PulseKissFFT)->Unit(benchmark::kMicrosecond);
