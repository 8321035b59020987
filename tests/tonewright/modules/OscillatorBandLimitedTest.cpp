// The band-limited sawtooth, pulse and triangle: declared controls, the silent first sample,
// the frequency floor, silence at 0 Hz and width 0, and alias levels of offline renders; the
// pulse's spectrum against the Fourier series of an ideal pulse, still and with its width moving,
// and its levels between edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

using kxtest::kModuleRate;
using kxtest::SpContext;

namespace {

/// One of the three oscillators behind a common face.
struct Voice {
    std::function<void(float*)> compute;
    float* freq = nullptr;
    float* amp = nullptr;
    std::shared_ptr<void> owner;
};

Voice makeVoice(sp_data* sp, const std::string& kind) {
    Voice v;
    if (kind == "saw") {
        sp_blsaw* p = nullptr;
        sp_blsaw_create(&p);
        sp_blsaw_init(sp, p);
        v.owner.reset(p, [](void* q) { auto* r = static_cast<sp_blsaw*>(q); sp_blsaw_destroy(&r); });
        v.compute = [sp, p](float* out) { sp_blsaw_compute(sp, p, nullptr, out); };
        v.freq = p->freq;
        v.amp = p->amp;
    } else if (kind == "square") {
        sp_blsquare* p = nullptr;
        sp_blsquare_create(&p);
        sp_blsquare_init(sp, p);
        v.owner.reset(p, [](void* q) { auto* r = static_cast<sp_blsquare*>(q); sp_blsquare_destroy(&r); });
        v.compute = [sp, p](float* out) { sp_blsquare_compute(sp, p, nullptr, out); };
        v.freq = p->freq;
        v.amp = p->amp;
    } else {
        sp_bltriangle* p = nullptr;
        sp_bltriangle_create(&p);
        sp_bltriangle_init(sp, p);
        v.owner.reset(p, [](void* q) { auto* r = static_cast<sp_bltriangle*>(q); sp_bltriangle_destroy(&r); });
        v.compute = [sp, p](float* out) { sp_bltriangle_compute(sp, p, nullptr, out); };
        v.freq = p->freq;
        v.amp = p->amp;
    }
    return v;
}

std::vector<float> render(Voice& v, std::size_t frames) {
    return kxtest::renderFrames(frames, [&](std::size_t) {
        float out = 0;
        v.compute(&out);
        return out;
    });
}

const char* const kKinds[] = {"saw", "square", "triangle"};

} // namespace

TEST(OscillatorBandLimited, PulseDeclaresFrequencyAmplitudeAndWidthInOrder) {
    SpContext sp;
    auto square = KX_OWNED(blsquare);
    sp_blsquare_init(sp, square);
    ASSERT_EQ(square->arg_count, 3);
    EXPECT_EQ(square->args[0], square->freq);
    EXPECT_EQ(square->args[1], square->amp);
    EXPECT_EQ(square->args[2], square->width);
    EXPECT_EQ(*square->freq, 440);
    EXPECT_EQ(*square->amp, 1);
    EXPECT_EQ(*square->width, 0.5f);

    auto saw = KX_OWNED(blsaw);
    sp_blsaw_init(sp, saw);
    ASSERT_EQ(saw->arg_count, 2);
    EXPECT_EQ(*saw->freq, 440);
    EXPECT_EQ(*saw->amp, 1);
}

TEST(OscillatorBandLimited, FirstSampleIsSilentThenTheWaveHasItsAmplitude) {
    SpContext sp;
    for (const char* kind : kKinds) {
        Voice v = makeVoice(sp, kind);
        *v.freq = 220;
        const auto out = render(v, kModuleRate);
        EXPECT_EQ(out[0], 0.0f) << kind;
        float peak = 0;
        for (std::size_t i = kModuleRate / 2; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
        EXPECT_GT(peak, 0.9f) << kind;
        EXPECT_LT(peak, 1.25f) << kind;
    }
}

TEST(OscillatorBandLimited, PulseAndTriangleRaiseLowFrequenciesToTheirFloor) {
    SpContext sp;
    for (const char* kind : {"square", "triangle"}) {
        Voice v = makeVoice(sp, kind);
        *v.freq = 10;
        const auto out = render(v, 4 * kModuleRate);
        const double atFloor = kxtest::toneAmplitude(out, kModuleRate, 23.4489, kModuleRate);
        const double atTen = kxtest::toneAmplitude(out, kModuleRate, 10, kModuleRate);
        EXPECT_GT(kxtest::decibels(atFloor, atTen), 30) << kind;
    }
}

TEST(OscillatorBandLimited, SilentAtZeroHertzAndZeroWidth) {
    SpContext sp;
    Voice saw = makeVoice(sp, "saw");
    *saw.freq = 0;
    for (float v : render(saw, 2000)) ASSERT_EQ(v, 0.0f);
    *saw.freq = 440; // and plays again afterwards
    float peak = 0;
    for (float v : render(saw, 2000)) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.9f);

    auto square = KX_OWNED(blsquare);
    sp_blsquare_init(sp, square);
    *square->width = 0;
    for (int n = 0; n < 2000; ++n) {
        float v = 1;
        sp_blsquare_compute(sp, square, nullptr, &v);
        ASSERT_EQ(v, 0.0f) << n;
    }
}

/// Level in dB relative to the fundamental f0 of the loudest alias (a harmonic above the Nyquist
/// frequency folded back) that lands at or below `ceiling`, from the Hann-windowed spectrum of
/// the second half of a two-second render.
double loudestAlias(const std::vector<float>& out, double f0, double ceiling) {
    constexpr std::size_t n = 32768;
    const std::vector<float> tail(out.end() - n, out.end());
    const auto spectrum = kxtest::magnitudeSpectrum(tail, n);
    const double binWidth = static_cast<double>(kModuleRate) / n;
    const auto levelAt = [&](double f) {
        const auto centre = static_cast<std::size_t>(std::lround(f / binWidth));
        double level = 0;
        for (std::size_t b = centre > 2 ? centre - 2 : 0; b <= std::min(centre + 2, spectrum.size() - 1); ++b)
            level = std::max(level, spectrum[b]);
        return level;
    };
    const double fundamental = levelAt(f0);
    double loudest = -300;
    for (int k = 2; k * f0 < 8 * kModuleRate; ++k) {
        if (k * f0 < kModuleRate / 2.0) continue;
        double f = std::fmod(k * f0, kModuleRate);
        if (f > kModuleRate / 2.0) f = kModuleRate - f;
        if (f > ceiling || f < 20) continue;
        loudest = std::max(loudest, kxtest::decibels(levelAt(f), fundamental));
    }
    return loudest;
}

TEST(OscillatorBandLimited, AliasesStayWellBelowTheFundamental) {
    // The differentiated parabolic wave suppresses aliases most where they fold below the note;
    // those folding up near the Nyquist frequency are suppressed less (the saw's loudest alias
    // at 5 kHz, from harmonic 5 at 19.1 kHz, is about 19 dB down).
    SpContext sp;
    struct Case {
        double f0;
        double ceiling;
        double atLeastDown;
    } cases[] = {{5000, 5000, 35}, {440, kModuleRate / 2.0, 35}};
    for (const Case& c : cases) {
        for (const char* kind : kKinds) {
            Voice v = makeVoice(sp, kind);
            *v.freq = static_cast<float>(c.f0);
            const auto out = render(v, 2 * kModuleRate);
            EXPECT_LT(loudestAlias(out, c.f0, c.ceiling), -c.atLeastDown) << kind << " at " << c.f0 << " Hz";
        }
    }
}

namespace {

/// Frequency of a MIDI note (A4 = 440 Hz).
double noteFrequency(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

/// Amplitude of harmonic k of the ideal pulse the module plays: low (2w − 2) for a share w of the
/// period, high (2w) for the rest, so a peak-to-peak of 2 and no DC.
double idealHarmonic(int k, double width) {
    return 4.0 / (std::numbers::pi * k) * std::abs(std::sin(std::numbers::pi * k * width));
}

/// `frames` samples of a pulse at `rate`, in 256-frame blocks (a render cycle of the app), the
/// width of each block given by `widthAt` its first frame; under the render guard.
std::vector<float> renderPulse(int rate, double frequency, const std::function<float(std::size_t)>& widthAt,
                               std::size_t frames, float amp = 1.0f) {
    SpContext sp(rate);
    auto pulse = KX_OWNED(blsquare);
    sp_blsquare_init(sp, pulse);
    *pulse->freq = static_cast<float>(frequency);
    *pulse->amp = amp;
    std::vector<float> out(frames);
    const kxtest::RenderThread rendering;
    for (std::size_t at = 0; at < frames; at += 256) {
        *pulse->width = widthAt(at);
        sp_blsquare_compute_block(sp, pulse, nullptr, &out[at], static_cast<int>(std::min<std::size_t>(256, frames - at)));
    }
    return out;
}

constexpr std::size_t kSpectrumSize = 131072;

/// The loudest component of the Hann-windowed spectrum of the last kSpectrumSize samples that is
/// more than `spread(k)` Hz from every harmonic k·f0, in dB against the loudest component within
/// spread(1) of the fundamental; from 20 Hz up to half the rate.
double loudestBetweenHarmonics(const std::vector<float>& out, int rate, double f0,
                               const std::function<double(int)>& spread) {
    const std::vector<float> tail(out.end() - kSpectrumSize, out.end());
    const auto spectrum = kxtest::magnitudeSpectrum(tail, kSpectrumSize);
    const double binWidth = static_cast<double>(rate) / kSpectrumSize;
    double fundamental = 0, loudest = 0;
    for (std::size_t b = 0; b < spectrum.size(); ++b) {
        const double f = static_cast<double>(b) * binWidth;
        const int k = std::max(1, static_cast<int>(std::lround(f / f0)));
        if (std::abs(f - f0) <= spread(1)) fundamental = std::max(fundamental, spectrum[b]);
        if (f < 20 || std::abs(f - k * f0) <= spread(k)) continue;
        loudest = std::max(loudest, spectrum[b]);
    }
    return kxtest::decibels(loudest, fundamental);
}

const int kRates[] = {44100, 48000};

} // namespace

TEST(OscillatorBandLimited, PulseIsBandLimitedAndKeepsTheIdealPulsesHarmonics) {
    // Every component between the harmonics (aliases folded back from above half the rate) at
    // least 50 dB under the fundamental; every harmonic below 0.4 of the rate within 0.5 dB of
    // the ideal pulse's (harmonics the ideal pulse lacks: at least 50 dB under its fundamental).
    // Widths 0.5 … 0.99 are the app's range.
    const int notes[] = {84, 96, 100, 104, 108};
    const double widths[] = {0.1, 0.25, 0.5, 0.75, 0.9, 0.99};
    for (const int rate : kRates) {
        const double binWidth = static_cast<double>(rate) / kSpectrumSize;
        for (const int note : notes) {
            for (const double width : widths) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, note " << note << ", width " << width);
                const double f0 = noteFrequency(note);
                const auto out = renderPulse(rate, f0, [&](std::size_t) { return static_cast<float>(width); },
                                             kSpectrumSize + 4096);
                EXPECT_LT(loudestBetweenHarmonics(out, rate, f0, [&](int) { return 12 * binWidth; }), -50);

                const std::size_t begin = out.size() - 16384;
                const double first = idealHarmonic(1, width);
                for (int k = 1; k * f0 < 0.4 * rate; ++k) {
                    const double ideal = idealHarmonic(k, width);
                    const double got = kxtest::toneAmplitude(out, rate, k * f0, begin);
                    if (ideal < 0.01 * first) {
                        EXPECT_LT(kxtest::decibels(std::abs(got - ideal), first), -50) << "harmonic " << k;
                    } else {
                        EXPECT_NEAR(kxtest::decibels(got, ideal), 0.0, 0.5) << "harmonic " << k;
                    }
                }
            }
        }
    }
}

TEST(OscillatorBandLimited, PulseWidthMovingEveryRenderCycleAddsNoAliasesOrSteps) {
    // The app's LFOs and knob move the width once per render cycle (here 256 frames): a sine
    // between 0.5 and 0.99 at 3 Hz, and a square jumping between them at 2 Hz. Away from each
    // harmonic and the sidebands of its modulation (harmonic k's coefficient turns with
    // exp(−2πi·k·width): a phase swing of 2πk·0.245 for the sine; the square's own spectrum taken
    // as its first 300 Hz) nothing is within 50 dB of the fundamental: steps from block to block
    // would put their spectrum (multiples of rate / 256) there.
    struct Modulation {
        const char* name;
        double rate;
        bool square;
    } modulations[] = {{"sine", 3, false}, {"square", 2, true}};
    for (const int rate : kRates) {
        const double binWidth = static_cast<double>(rate) / kSpectrumSize;
        for (const int note : {96, 108}) {
            for (const Modulation& m : modulations) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, note " << note << ", " << m.name);
                const double f0 = noteFrequency(note);
                const auto widthAt = [&](std::size_t frame) {
                    const double t = static_cast<double>(frame) / rate;
                    if (m.square) return std::fmod(t * m.rate, 1.0) < 0.5 ? 0.5f : 0.99f;
                    return static_cast<float>(0.745 + 0.245 * std::sin(2 * std::numbers::pi * m.rate * t));
                };
                const auto spread = [&](int k) {
                    return m.square ? 300.0 : (2 * std::numbers::pi * k * 0.245 + 6) * m.rate + 12 * binWidth;
                };
                const auto out = renderPulse(rate, f0, widthAt, kSpectrumSize + 8192);
                EXPECT_LT(loudestBetweenHarmonics(out, rate, f0, spread), -50);
            }
        }
    }
}

TEST(OscillatorBandLimited, PulseHoldsTheIdealLevelsBetweenItsEdges) {
    // A 400-sample period: between its edges the pulse is the ideal pulse times the amplitude,
    // (2w − 2)·amp for a share w of the period and 2w·amp for the rest, with no DC; a new width
    // is reached in full. Samples near an edge (the band-limited step's ripple) are neither.
    const float amp = 0.8f;
    for (const int rate : kRates) {
        for (const double width : {0.25, 0.5, 0.75, 0.9}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, width " << width);
            const double other = 1.25 - width; // then this width, from frame 8192 on
            const auto out = renderPulse(
                rate, rate / 400.0, [&](std::size_t frame) { return static_cast<float>(frame < 8192 ? width : other); },
                16384, amp);
            for (const auto& [w, from] : {std::pair{width, std::size_t{4000}}, std::pair{other, std::size_t{12000}}}) {
                std::size_t low = 0, high = 0;
                double sum = 0;
                for (std::size_t i = from; i < from + 4000; ++i) {
                    if (std::abs(out[i] - amp * (2 * w - 2)) < 1e-4) ++low;
                    if (std::abs(out[i] - amp * 2 * w) < 1e-4) ++high;
                    sum += out[i];
                }
                // Ten periods: at most 50 samples around each of their twenty edges are ripple.
                EXPECT_LE(low, static_cast<std::size_t>(std::lround(4000 * w)));
                EXPECT_GE(low + 1000, static_cast<std::size_t>(std::lround(4000 * w)));
                EXPECT_LE(high, static_cast<std::size_t>(std::lround(4000 * (1 - w))));
                EXPECT_GE(high + 1000, static_cast<std::size_t>(std::lround(4000 * (1 - w))));
                EXPECT_NEAR(sum / 4000, 0.0, 1e-3) << "width " << w;
            }
        }
    }
}
