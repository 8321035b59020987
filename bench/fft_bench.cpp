// The module library's own FFT against KISS FFT, real and complex forward transforms; each
// iteration also copies its input, the same amount for both.
#include <benchmark/benchmark.h>
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tonewright/Native/DSP/sp_fft.h"

namespace {

// Deterministic sum of two sinusoids, so both libraries transform identical data; n counts floats,
// not complex points.
std::vector<float> signal(size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(std::sin(0.37 * double(i)) + 0.25 * std::cos(1.91 * double(i)));
    return x;
}

// Finds the smallest m with 2^m >= n by counting up: 1024 gives 10, and a size between powers
// rounds up, so 1000 also gives 10.
int orderOf(int n) {
    int m = 0;
    while ((1 << m) < n) ++m;
    return m;
}

void OwnReal(benchmark::State& state) {
    const int n = int(state.range(0));
    sp_fft fft;
    sp_fft_init(&fft, orderOf(n));
    const auto input = signal(size_t(n));
    auto buf = input;
    for (auto _ : state) {
        // The call below gets a single buffer and no separate output, so without this refill later
        // iterations would transform earlier results.
        std::copy(input.begin(), input.end(), buf.begin());
        sp_fftr(&fft, buf.data(), n);
        benchmark::DoNotOptimize(buf.data());
    }
    sp_fft_destroy(&fft);
}

void KissReal(benchmark::State& state) {
    const int n = int(state.range(0));
    kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    const auto input = signal(size_t(n));
    auto buf = input;
    // A real signal's spectrum is conjugate-symmetric, so n / 2 + 1 bins hold all of it: 513 for n
    // = 1024.
    std::vector<kiss_fft_cpx> out(static_cast<size_t>(n / 2 + 1));
    for (auto _ : state) {
        // kiss_fftr leaves its input intact; this copy only matches the cost of the one in
        // OwnReal.
        std::copy(input.begin(), input.end(), buf.begin());
        kiss_fftr(cfg, buf.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
}

void OwnComplex(benchmark::State& state) {
    const int n = int(state.range(0));
    sp_fft fft;
    sp_fft_init(&fft, orderOf(n));
    // Real and imaginary parts interleave, so 1024 points take 2048 floats.
    const auto input = signal(2 * size_t(n));
    auto buf = input;
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buf.begin());
        sp_fft_cpx(&fft, buf.data(), n);
        benchmark::DoNotOptimize(buf.data());
    }
    sp_fft_destroy(&fft);
}

void KissComplex(benchmark::State& state) {
    const int n = int(state.range(0));
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    const auto raw = signal(2 * size_t(n));
    // Input and output stay separate because kiss_fft, given the same array for both, goes through
    // a temporary buffer.
    std::vector<kiss_fft_cpx> input(static_cast<size_t>(n)), in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    // Pairs floats 2i and 2i + 1 into point i, giving the same values OwnComplex passes.
    for (int i = 0; i < n; ++i) input[size_t(i)] = {raw[2 * size_t(i)], raw[2 * size_t(i) + 1]};
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), in.begin());
        kiss_fft(cfg, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fft_free(cfg);
}

} // namespace

// Sizes must stay powers of two for orderOf to match n exactly: here 10, 11 and 12.
BENCHMARK(OwnReal)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kNanosecond);
BENCHMARK(KissReal)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kNanosecond);
BENCHMARK(OwnComplex)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kNanosecond);
BENCHMARK(KissComplex)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kNanosecond);
