// The phase-locked vocoder kernel: silence while stopped or without a table, playback of a table,
// an engine stop and start (deinit, init) with the table kept, a second table while the first is
// played, and refused tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "DelayKernelTestSupport.hpp"
#include "Tonewright/Native/Kernels/TWPhaseLockedVocoderDSP.hpp"

namespace vocoder_kernel_test {

using namespace delay_kernel_support;

constexpr double kRate = 44100;

/// A malloc'd sine table of `frames` samples at `frequency` Hz and amplitude `level`.
float* sineTable(std::size_t frames, double frequency, float level = 0.5f) {
    auto* table = static_cast<float*>(std::malloc(frames * sizeof(float)));
    for (std::size_t i = 0; i < frames; ++i)
        table[i] = level * static_cast<float>(std::sin(2 * 3.141592653589793 * frequency * static_cast<double>(i) / kRate));
    return table;
}

float vocoderPeak(const std::vector<float>& x, std::size_t from = 0) {
    float p = 0;
    for (std::size_t i = from; i < x.size(); ++i) p = std::max(p, std::abs(x[i]));
    return p;
}

/// A kernel with a one-second 441 Hz table, playing at amplitude 1 and pitch ratio 1.
TWDSPBase* playingVocoder(float level = 0.5f) {
    TWDSPBase* dsp = createPhaseLockedVocoderDSP(2, kRate);
    dsp->setUpTable(sineTable(44100, 441, level), 44100);
    dsp->setParameter(TWPhaseLockedVocoderParameterAmplitude, 1, true);
    dsp->setParameter(TWPhaseLockedVocoderParameterPitchRatio, 1, true);
    dsp->setParameter(TWPhaseLockedVocoderParameterPosition, 0.2f, true);
    dsp->start();
    return dsp;
}

TEST(VocoderKernel, SilentWhileNotStartedWhateverTheInput) {
    KernelRig rig(createPhaseLockedVocoderDSP(2, kRate));
    rig.dsp->stop();
    rig.dsp->setUpTable(sineTable(44100, 441), 44100);
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterAmplitude, 1, true);
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterPitchRatio, 1, true);
    const auto out = rig.render({dkNoise(4096, 1), dkNoise(4096, 2)});
    for (const auto& channel : out) EXPECT_EQ(vocoderPeak(channel), 0.0f);
    // Started without a table: silence too.
    KernelRig bare(createPhaseLockedVocoderDSP(2, kRate));
    const auto none = bare.render({dkNoise(4096, 3), dkNoise(4096, 4)});
    for (const auto& channel : none) EXPECT_EQ(vocoderPeak(channel), 0.0f);
}

TEST(VocoderKernel, PlaysTheTableOnEveryChannel) {
    KernelRig rig(playingVocoder(0.5f));
    const auto out = rig.render({dkNoise(16384, 1), dkNoise(16384, 2)});
    EXPECT_EQ(out[0], out[1]);
    ASSERT_TRUE(dkAllFinite(out));
    // Held at one position the frames repeat the sine: its level, within the window's overlap gain.
    EXPECT_GT(vocoderPeak(out[0], 8192), 0.25f);
    EXPECT_LT(vocoderPeak(out[0], 8192), 1.0f);
}

TEST(VocoderKernel, HeldPositionKeepsTheTablesPitchTimesTheRatio) {
    // A 441 Hz table held at one position: the output's zero crossings count twice its frequency,
    // the table's frequency times the pitch ratio.
    for (const float ratio : {1.0f, 2.0f, 0.5f}) {
        SCOPED_TRACE(ratio);
        KernelRig rig(playingVocoder());
        rig.dsp->setParameter(TWPhaseLockedVocoderParameterPitchRatio, ratio, true);
        const auto out = rig.render({std::vector<float>(44100), std::vector<float>(44100)});
        int crossings = 0;
        for (std::size_t i = 22051; i < out[0].size(); ++i)
            if ((out[0][i - 1] < 0) != (out[0][i] < 0)) ++crossings;
        const double expected = 441.0 * ratio; // over half a second: 2 × frequency × 0.5 s
        EXPECT_NEAR(crossings, expected, expected * 0.03);
    }
}

TEST(VocoderKernel, EngineStopAndStartKeepsTheTable) {
    // deinit then init (render resources released and allocated again): a started kernel plays
    // its table again from the start, as a fresh one does.
    KernelRig restarted(playingVocoder());
    restarted.render({std::vector<float>(4096), std::vector<float>(4096)});
    restarted.dsp->deinit();
    restarted.dsp->init(2, kRate);
    KernelRig fresh(playingVocoder());
    const auto a = restarted.render({std::vector<float>(8192), std::vector<float>(8192)});
    const auto b = fresh.render({std::vector<float>(8192), std::vector<float>(8192)});
    EXPECT_EQ(a[0], b[0]);
    EXPECT_GT(vocoderPeak(a[0]), 0.1f);
}

TEST(VocoderKernel, SecondTableWaitsForTheNextStartAndFreesNothingInUse) {
    KernelRig rig(playingVocoder());
    KernelRig twin(playingVocoder());
    rig.render({std::vector<float>(2048), std::vector<float>(2048)});
    twin.render({std::vector<float>(2048), std::vector<float>(2048)});
    // A silent table set up while the first is played: the player keeps the first.
    auto* quiet = static_cast<float*>(std::calloc(44100, sizeof(float)));
    rig.dsp->setUpTable(quiet, 44100);
    EXPECT_EQ(rig.render({std::vector<float>(4096), std::vector<float>(4096)})[0],
              twin.render({std::vector<float>(4096), std::vector<float>(4096)})[0]);
    // start() hands over a player of the new table: silence from the next cycle on.
    rig.dsp->start();
    const auto after = rig.render({std::vector<float>(4096), std::vector<float>(4096)});
    EXPECT_EQ(vocoderPeak(after[0]), 0.0f);
    // Further starts and tables in a row are taken one at a time, and freed.
    for (int i = 0; i < 3; ++i) {
        rig.dsp->setUpTable(sineTable(8192, 441), 8192);
        rig.dsp->start();
        rig.dsp->start();
        rig.render({std::vector<float>(512), std::vector<float>(512)});
    }
    EXPECT_GT(vocoderPeak(rig.render({std::vector<float>(8192), std::vector<float>(8192)})[0]), 0.1f);
}

TEST(VocoderKernel, RefusedTablesChangeNothing) {
    KernelRig rig(playingVocoder());
    KernelRig twin(playingVocoder());
    rig.dsp->setUpTable(nullptr, 100);
    rig.dsp->setUpTable(static_cast<float*>(std::malloc(16)), 0);
    rig.dsp->start();
    twin.dsp->start();
    EXPECT_EQ(rig.render({std::vector<float>(4096), std::vector<float>(4096)})[0],
              twin.render({std::vector<float>(4096), std::vector<float>(4096)})[0]);
}

TEST(VocoderKernel, NonFiniteSamplesInTheTableAreSilentAndTheRestStillPlays) {
    // A table with a NaN and infinities near its start (a broken file): played there, then half a
    // second on, the output stays finite and the clean part is heard as from a clean table.
    float* table = sineTable(44100, 441);
    table[100] = std::numeric_limits<float>::quiet_NaN();
    table[200] = std::numeric_limits<float>::infinity();
    table[300] = -std::numeric_limits<float>::infinity();
    KernelRig rig(createPhaseLockedVocoderDSP(2, kRate));
    rig.dsp->setUpTable(table, 44100);
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterAmplitude, 1, true);
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterPitchRatio, 1, true);
    rig.dsp->start();
    EXPECT_TRUE(dkAllFinite(rig.render({std::vector<float>(4096), std::vector<float>(4096)})));
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterPosition, 0.5f, true);
    const auto later = rig.render({std::vector<float>(16384), std::vector<float>(16384)});
    ASSERT_TRUE(dkAllFinite(later));
    EXPECT_GT(vocoderPeak(later[0], 8192), 0.25f);
}

TEST(VocoderKernel, HostileParametersKeepTheOutputFinite) {
    KernelRig rig(playingVocoder());
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterPosition, 1e30f, true);
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterPitchRatio, std::numeric_limits<float>::infinity(), true);
    rig.dsp->setParameter(TWPhaseLockedVocoderParameterAmplitude, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ(rig.dsp->getParameter(TWPhaseLockedVocoderParameterPosition), 1000.0f);
    EXPECT_EQ(rig.dsp->getParameter(TWPhaseLockedVocoderParameterPitchRatio), 1000.0f);
    EXPECT_EQ(rig.dsp->getParameter(TWPhaseLockedVocoderParameterAmplitude), 1.0f);
    EXPECT_TRUE(dkAllFinite(rig.render({std::vector<float>(8192), std::vector<float>(8192)})));
}

} // namespace vocoder_kernel_test
