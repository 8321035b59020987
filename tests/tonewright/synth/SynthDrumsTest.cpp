// The synthesized kick and snare: the filter set from the velocity, silence before the first
// note, note-offs that change nothing, the kick's pitch drop and both decays, retriggering, and a
// kick that sweeps from its trigger's frame and renders the same at every cycle size.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Generators/Drums/TWSynthDrums.hpp"
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace synth_drums_test {

using Channels = std::vector<std::vector<float>>;

class SynthDrums : public kxtest::ManagerTest {
protected:
    Channels play(const std::shared_ptr<TWNode>& output, std::uint32_t frames) {
        TWManager::setOutput(output);
        if (!TWManager::engine()->isRunning()) TWManager::start();
        return filternodes::renderEngine(frames, 256);
    }
    static double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(to - from));
    }
    static double peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
        double p = 0;
        for (std::size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(samples[i])));
        return p;
    }
    static std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * TWSettings::sampleRate()); }
};

} // namespace synth_drums_test

using namespace synth_drums_test;

TEST_F(SynthDrums, VelocitySetsTheFilter) {
    auto kick = TWSynthKick::make();
    auto snare = TWSynthSnare::make(0.1, 0.8);
    struct Case {
        std::uint8_t velocity;
        double kickCutoff, kickResonance, snareCutoff;
    };
    const Case cases[] = {
        {127, 666, 0, 1900},
        {1, 300 + 366.0 / 127, 1 - 1.0 / 127, 300 + 1600.0 / 127},
        {64, 300 + 366 * 64.0 / 127, 1 - 64.0 / 127, 300 + 1600 * 64.0 / 127},
        {255, 666, 0, 1900}, // beyond a MIDI velocity: as 127
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.velocity));
        kick->playWithAdjustment(36, c.velocity, 0, 0);
        snare->playWithAdjustment(38, c.velocity, 0, 0);
        EXPECT_NEAR(kick->filter->cutoffFrequency(), c.kickCutoff, 1e-3);
        EXPECT_NEAR(kick->filter->resonance(), c.kickResonance, 1e-5);
        EXPECT_NEAR(snare->filter->cutoffFrequency(), c.snareCutoff, 1e-3);
        EXPECT_NEAR(snare->cutoff, c.snareCutoff, 1e-9);
    }
    EXPECT_NEAR(kick->filter->cutoffFrequency(), 666, 1e-9);
    // Velocity 1 by the figures of the table: 302.88 Hz and 0.99213, 312.60 Hz.
    kick->playWithAdjustment(36, 1, 0, 0);
    snare->playWithAdjustment(38, 1, 0, 0);
    EXPECT_NEAR(kick->filter->cutoffFrequency(), 302.88, 0.005);
    EXPECT_NEAR(kick->filter->resonance(), 0.99213, 0.00001);
    EXPECT_NEAR(snare->filter->cutoffFrequency(), 312.60, 0.005);
    // The snare keeps its resonance argument and does not apply it.
    EXPECT_EQ(snare->resonance, 0.8);
    EXPECT_EQ(snare->filter->resonance(), 0.5);
}

TEST_F(SynthDrums, BeforeTheFirstNoteTheFiltersAreSetAndTheDrumsAreSilent) {
    auto kick = TWSynthKick::make();
    EXPECT_EQ(kick->filter->cutoffFrequency(), 666);
    EXPECT_EQ(kick->filter->resonance(), 0);
    EXPECT_EQ(kick->avAudioUnit(), kick->filter->avAudioUnit());
    Channels out = play(kick, 4096);
    EXPECT_LT(peak(out[0], 0, out[0].size()), 1e-6);

    auto snare = TWSynthSnare::make();
    EXPECT_EQ(snare->filter->cutoffFrequency(), 1666);
    EXPECT_EQ(snare->filter->resonance(), 0.5);
    EXPECT_EQ(snare->duration, 0.143);
    out = play(snare, 4096);
    EXPECT_LT(peak(out[0], 0, out[0].size()), 1e-6);
}

TEST_F(SynthDrums, TheKickFallsFrom120To40HzAndEndsAtPointThreeSeconds) {
    auto kick = TWSynthKick::make();
    play(kick, 256);
    kick->playWithAdjustment(36, 127, 0, 0);
    kick->stop(36); // changes nothing
    const double rate = TWSettings::sampleRate();
    const Channels out = play(kick, static_cast<std::uint32_t>(0.5 * rate));
    const std::size_t start = 0; // the trigger takes hold at the next render's first frame
    const auto at = [&](double seconds) { return start + frames(seconds); };
    const std::vector<float> tail(out[0].begin() + long(at(0.05)), out[0].begin() + long(at(0.25)));
    EXPECT_NEAR(kxtest::measureSine(tail, rate).frequency, 40, 1.0);
    // The first half cycle is shorter than one at 40 Hz: the sweep starts higher.
    std::size_t crossing = start + 2;
    while (crossing < out[0].size() && !(out[0][crossing - 1] > 0 && out[0][crossing] <= 0)) ++crossing;
    EXPECT_LT(double(crossing - start) / rate, 0.5 / 40 * 0.8);
    EXPECT_GT(rms(out[0], at(0.1), at(0.2)), 0.05);
    EXPECT_LT(rms(out[0], at(0.32), at(0.45)), 1e-3);
}

TEST_F(SynthDrums, TheSnareEndsAtItsDurationAndANoteOffChangesNothing) {
    auto snare = TWSynthSnare::make(0.1, 0.5);
    play(snare, 256);
    snare->playWithAdjustment(38, 127, 0, 0);
    snare->stop(38);
    const Channels out = play(snare, frames(0.3));
    const std::size_t start = 256;
    EXPECT_GT(rms(out[0], start + frames(0.01), start + frames(0.05)), 0.02);
    EXPECT_LT(rms(out[0], start + frames(0.12), start + frames(0.25)), 1e-3);
}

TEST_F(SynthDrums, TwoQuickNotesRestartTheDecayFromFullWithoutOverlap) {
    auto kick = TWSynthKick::make();
    // Long enough for the filter's own smoothing to settle on the values set at construction.
    play(kick, frames(0.5));
    kick->playWithAdjustment(36, 127, 0, 0);
    const Channels first = play(kick, frames(0.2));
    kick->playWithAdjustment(36, 127, 0, 0);
    const Channels second = play(kick, frames(0.45));
    // Right after each trigger the level is back at full (the 40 Hz part, from 0.05 s on).
    const double firstLevel = peak(first[0], 256 + frames(0.05), 256 + frames(0.08));
    const double secondLevel = peak(second[0], 256 + frames(0.05), 256 + frames(0.08));
    EXPECT_NEAR(secondLevel, firstLevel, 0.1 * firstLevel);
    // One voice: silent 0.3 s after the second trigger.
    EXPECT_LT(rms(second[0], 256 + frames(0.32), 256 + frames(0.44)), 1e-3);
}

TEST_F(SynthDrums, TheFirstKickOfANewDrumIsAsLoudAsTheTenth) {
    // The filter is built at 1000 Hz with resonance 0.5 and set to 666 Hz without resonance before
    // it renders anything: it plays at once on those values. It glided from the first pair over
    // its ramps instead, and a ladder with resonance 0.5 passes a third of the level, so the
    // first kick came out at about a third of the later ones. Notes 0.35 s apart, at velocity 127
    // (the filter values the drum is built with), after `lead` frames of silence.
    for (const std::uint32_t lead : {0u, 256u}) {
        SCOPED_TRACE("lead " + std::to_string(lead));
        auto kick = TWSynthKick::make();
        if (lead > 0) play(kick, lead);
        std::vector<double> levels;
        for (int note = 0; note < 10; ++note) {
            kick->playWithAdjustment(36, 127, 0, 0);
            const Channels out = play(kick, frames(0.35));
            levels.push_back(rms(out[0], 0, frames(0.1)));
        }
        // The sine runs on between notes, so each starts at another phase: within half a dB.
        ASSERT_GT(levels.back(), 0.05);
        EXPECT_NEAR(20 * std::log10(levels.front() / levels.back()), 0.0, 0.5)
            << "first " << levels.front() << ", tenth " << levels.back();
        EXPECT_EQ(kick->filter->cutoffFrequency(), 666);
    }
}

TEST_F(SynthDrums, TheKickSweepsFromItsTriggerFrameTheSameAtEveryCycleSize) {
    const double rate = TWSettings::sampleRate();
    // The trigger comes between two cycles at frame 4096, a multiple of every cycle size.
    const std::uint32_t lead = 4096;
    const auto length = static_cast<std::uint32_t>(frames(0.4));
    // The kernel's segments: the pitch falls from 120 to 40 Hz in trunc(0.03 sr) frames, the
    // volume from 1 to 0 in trunc(0.3 sr), both from the trigger's frame c = 0; the sine's phase
    // (0 until then) sums f / sr frame by frame.
    const auto pitchFrames = static_cast<std::size_t>(0.03 * rate);
    const auto volumeFrames = static_cast<std::size_t>(0.3 * rate);
    std::vector<double> expected(length);
    double phase = 0;
    for (std::size_t c = 0; c < length; ++c) {
        const double f = c < pitchFrames ? 120 - 80 * double(c) / (0.03 * rate) : 40;
        const double volume = c < volumeFrames ? 1 - double(c) / (0.3 * rate) : 0;
        expected[c] = volume * std::sin(2 * std::numbers::pi * phase);
        phase += f / rate;
    }

    std::vector<float> firstKick;
    std::vector<float> firstSweep;
    for (const std::uint32_t cycle : {2048u, 512u, 64u, 1u}) {
        SCOPED_TRACE("cycles of " + std::to_string(cycle));
        auto kick = TWSynthKick::make();
        // The generator's own output, before the filter.
        std::mutex mutex;
        std::vector<float> sweep;
        const auto generatorOutput = kick->generator->avAudioUnitOrNode();
        generatorOutput->installTap(0, 512, {}, [&](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
            std::lock_guard lock(mutex);
            sweep.insert(sweep.end(), buffer.floatChannelData()[0], buffer.floatChannelData()[0] + buffer.frameLength());
        });
        TWManager::setOutput(kick);
        if (!TWManager::engine()->isRunning()) TWManager::start();
        const Channels before = filternodes::renderEngine(lead, cycle);
        EXPECT_LT(peak(before[0], 0, lead), 1e-6) << "silent before the note";
        kick->playWithAdjustment(36, 127, 0, 0);
        const Channels out = filternodes::renderEngine(length, cycle);
        EXPECT_EQ(generatorOutput->finishTap(0), 0u);
        std::lock_guard lock(mutex);
        ASSERT_EQ(sweep.size(), std::size_t{lead} + length);

        // The sweep starts at the trigger's frame: silent before it, then the kernel's formula.
        EXPECT_EQ(peak(sweep, 0, lead), 0.0);
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t c = 0; c < length; ++c) {
            const double error = std::fabs(double(sweep[lead + c]) - expected[c]);
            if (error > worst) {
                worst = error;
                worstAt = c;
            }
        }
        EXPECT_LT(worst, 2e-3) << "the generator's sine departs from the sweep at " << worstAt << " frames";
        // A sweep one frame late would be 2π · 120 / sr (about 0.017) off at the start.
        EXPECT_GT(std::fabs(sweep[lead + 1]), 0.01);

        // The same pitch track and the same kick through the filter at every cycle size (the
        // filter's ramps step on the sample time).
        if (cycle == 2048) {
            firstKick = out[0];
            firstSweep = sweep;
        } else {
            EXPECT_EQ(sweep, firstSweep) << "the generator's output differs from the one in 2048-frame cycles";
            EXPECT_EQ(out[0], firstKick) << "the kick differs from the one in 2048-frame cycles";
        }
    }
}
