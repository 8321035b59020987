// The band-limited sawtooth, pulse and triangle: declared controls, the silent first sample,
// the frequency floor, silence at 0 Hz and width 0, and alias levels of offline renders.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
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
