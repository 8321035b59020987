// The amplitude envelope kernel against a one-pole ADSR model written here: closed when built,
// opened by start and released by stop, one envelope for every channel, parameters taken up by
// the running envelope, and hostile values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Tonewright/Native/Kernels/TWAmplitudeEnvelopeDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace envelope_kernel_test {

constexpr double kRate = 44100;

/// The gated one-pole ADSR: the attack aims at the gate with time constant 0.6 × attack and
/// hands over to the decay above 0.99; the decay aims at gate × sustain; the release at 0.
struct Model {
    double attack, decay, sustain, release;
    double y = 0, a = 0, b = 0, previousGate = 0;
    int mode = 0;
    double next(double gate) {
        if (previousGate < gate && mode != 2) {
            mode = 1;
            a = std::exp(-1.0 / (kRate * attack * 0.6));
            b = 1 - a;
        } else if (previousGate > gate) {
            mode = 4;
            a = std::exp(-1.0 / (release * kRate));
            b = 1 - a;
        }
        previousGate = gate;
        if (mode == 0) return 0;
        if (mode == 1) {
            y = b * gate + a * y;
            if (y > 0.99) {
                mode = 2;
                a = std::exp(-1.0 / (decay * kRate));
                b = 1 - a;
            }
            return y;
        }
        y = b * gate * sustain + a * y;
        return y;
    }
};

std::unique_ptr<TWAmplitudeEnvelopeDSP> kernel(int channels) {
    return std::unique_ptr<TWAmplitudeEnvelopeDSP>(
        static_cast<TWAmplitudeEnvelopeDSP*>(createAmplitudeEnvelopeDSP(channels, kRate)));
}

/// Renders `frames` frames of constant inputs (one level per channel) from sample time `start`.
std::vector<std::vector<float>> render(TWAmplitudeEnvelopeDSP& k, const std::vector<float>& levels,
                                       std::uint32_t frames, std::int64_t start = 0) {
    kxtest::Channels io(static_cast<std::uint32_t>(levels.size()), frames);
    for (std::size_t c = 0; c < levels.size(); ++c) std::fill(io.samples[c].begin(), io.samples[c].end(), levels[c]);
    {
    const kxtest::RenderThread rendering;
    for (std::uint32_t done = 0; done < frames; done += 512) {
        const std::uint32_t n = std::min<std::uint32_t>(512, frames - done);
        platform::AudioBufferList list;
        list.numberBuffers = io.list.numberBuffers;
        for (std::uint32_t c = 0; c < list.numberBuffers; ++c) list.buffers[c] = {1, n * 4, io.samples[c].data() + done};
        k.setBuffers(&list, &list);
        const auto stamp = kxtest::stampAt(double(start + done));
        k.processWithEvents(&stamp, n, nullptr);
    }
    }
    return io.samples;
}


TEST(EnvelopeKernel, ClosedWhenBuiltThenOpenedAndReleasedAsTheModelOnEveryChannel) {
    struct Case {
        float attack, decay, sustain, release;
    };
    const Case cases[] = {{0.1F, 0.1F, 1.0F, 0.1F}, {0.01F, 0.05F, 0.5F, 0.02F}, {0.002F, 0.3F, 0.25F, 0.2F},
                          {0.0F, 0.0F, 0.7F, 0.0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.attack << " " << c.decay << " " << c.sustain << " " << c.release);
        auto k = kernel(3);
        k->setParameter(0, c.attack, true);
        k->setParameter(1, c.decay, true);
        k->setParameter(2, c.sustain, true);
        k->setParameter(3, c.release, true);
        const std::vector<float> levels{1.0F, -0.5F, 0.25F};
        EXPECT_TRUE(k->isPlaying());
        EXPECT_EQ(k->gate(), 0.0F);
        for (const auto& channel : render(*k, levels, 1000)) {
            for (const float y : channel) ASSERT_EQ(y, 0.0F) << "silent before start";
        }

        Model model{c.attack, c.decay, c.sustain, c.release};
        k->start();
        constexpr std::uint32_t half = 88200;
        const auto on = render(*k, levels, half, 1000);
        k->stop();
        EXPECT_FALSE(k->isPlaying());
        const auto off = render(*k, levels, half, 1000 + half);
        double worst = 0;
        for (std::size_t i = 0; i < 2 * half; ++i) {
            const double e = model.next(i < half ? 1.0 : 0.0);
            for (std::size_t ch = 0; ch < levels.size(); ++ch) {
                const float y = i < half ? on[ch][i] : off[ch][i - half];
                worst = std::max(worst, std::abs(y - e * levels[ch]));
            }
        }
        EXPECT_LT(worst, 2e-4);
        EXPECT_NEAR(on[0].back(), c.sustain, 0.01) << "settled at the sustain";
        EXPECT_LT(std::abs(off[0].back()), 1e-3) << "released to silence";
    }
}

TEST(EnvelopeKernel, StartedAgainItRisesFromWhereItWasAndASecondStartChangesNothing) {
    // Open, closed before the attack is done, open again (then started once more while open),
    // closed: every segment as the model gives it for the same gate, so nothing starts over.
    auto k = kernel(2);
    k->setParameter(0, 0.05F, true);
    k->setParameter(1, 0.2F, true);
    k->setParameter(2, 0.6F, true);
    k->setParameter(3, 0.1F, true);
    Model model{0.05, 0.2, 0.6, 0.1};
    struct Segment {
        bool open;
        std::uint32_t frames;
    };
    const Segment segments[] = {{true, 1024}, {false, 1536}, {true, 4608}, {true, 22016}, {false, 8192}, {true, 2048}};
    std::int64_t time = 0;
    double worst = 0;
    float lastOfRelease = 0;
    for (const Segment& s : segments) {
        if (s.open) {
            k->start();
        } else {
            k->stop();
        }
        EXPECT_EQ(k->isPlaying(), s.open);
        const auto out = render(*k, {1.0F, -0.5F}, s.frames, time);
        for (std::uint32_t i = 0; i < s.frames; ++i) {
            const double e = model.next(s.open ? 1.0 : 0.0);
            worst = std::max({worst, std::abs(out[0][i] - e), std::abs(out[1][i] + 0.5 * e)});
        }
        if (!s.open) lastOfRelease = out[0].back();
        time += s.frames;
    }
    EXPECT_LT(worst, 2e-4);
    EXPECT_GT(lastOfRelease, 0.0F) << "the last release had not reached silence when it was opened again";
}

TEST(EnvelopeKernel, StopFadesOverTheReleaseInsteadOfCutting) {
    auto k = kernel(2);
    k->setParameter(3, 0.1F, true);
    k->start();
    render(*k, {1, 1}, 22050);
    k->stop();
    const auto out = render(*k, {1, 1}, 22050, 22050);
    // One time constant (0.1 s) after the stop the level is about e^-1 of the sustain.
    EXPECT_GT(out[0][100], 0.9F);
    EXPECT_NEAR(out[0][4410], std::exp(-1.0), 0.01);
    EXPECT_LT(out[1][22049], 0.01F);
}

TEST(EnvelopeKernel, DurationsAreNotClampedAndHostileValuesKeepTheOutputFinite) {
    auto k = kernel(2);
    k->setParameter(2, 2.0F, true);
    EXPECT_EQ(k->getParameter(2), 2.0F) << "a sustain within 0 … 99 is taken as given";
    k->setParameter(0, 120.0F, true);
    EXPECT_EQ(k->getParameter(0), 120.0F);
    k->setParameter(0, std::numeric_limits<float>::quiet_NaN(), true);
    k->setParameter(1, std::numeric_limits<float>::infinity(), true);
    EXPECT_EQ(k->getParameter(0), 120.0F) << "NaN keeps the value in force";
    EXPECT_EQ(k->getParameter(1), 0.1F) << "infinity keeps the value in force";

    const float hostile[] = {-1.0F, -1e30F, 1e30F, 0.0F, 1e-30F};
    for (const float v : hostile) {
        SCOPED_TRACE(v);
        auto h = kernel(2);
        for (std::uint64_t a = 0; a < 4; ++a) h->setParameter(a, v, true);
        h->start();
        const auto out = render(*h, {1e30F, 1}, 4096);
        h->stop();
        const auto released = render(*h, {1, 1}, 4096, 4096);
        for (const std::vector<std::vector<float>>* block : {&out, &released}) {
            for (const auto& channel : *block) {
                for (const float y : channel) ASSERT_TRUE(std::isfinite(y));
            }
        }
    }
}

TEST(EnvelopeKernel, AHugeSustainSetAndRestoredLeavesNoTraceOneSecondLater) {
    // Open at sustain 1, the level set to a hostile value for half a second (at once or ramped),
    // then 1 again: in the last tenth of the following second the envelope is back at 1, as the
    // decay (0.05 s) brings it there from at most the top of the range, 99 (98 e^-17 off). A level
    // that had reached ±1e30 would still be about 1e22 off.
    struct Case {
        float sustain;
        bool immediate;
        float readBack;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{1e30F, true, 99},  {-1e30F, true, 0}, {1e30F, false, 99}, {-1e30F, false, 0},
                          {inf, true, 99},    {-inf, false, 0},  {99, true, 99},     {1e5F, false, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sustain << (c.immediate ? " at once" : " ramped"));
        auto k = kernel(2);
        k->setParameter(1, 0.05F, true);
        k->setParameter(4, 0.05F, true); // ramp duration, seconds
        k->start();
        std::int64_t time = 0;
        render(*k, {1, 1}, 22050, time);
        time += 22050;
        k->setParameter(2, c.sustain, c.immediate);
        render(*k, {1, 1}, 22050, time);
        time += 22050;
        EXPECT_EQ(k->getParameter(2), c.readBack);
        k->setParameter(2, 1.0F, c.immediate);
        const auto out = render(*k, {1, -1}, 44100, time);
        double worst = 0;
        for (std::size_t i = 44100 - 4410; i < 44100; ++i) {
            worst = std::max({worst, std::abs(out[0][i] - 1.0), std::abs(out[1][i] + 1.0)});
        }
        EXPECT_LT(worst, 1e-3);
    }
}

} // namespace envelope_kernel_test
