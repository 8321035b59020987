// The sampler metronome: where its beats fall in the bar, tempo and beat changes that keep the
// position in beats, refusals, volumes as note-on velocities, beats that follow a new output
// rate, and the clicks it plays offline: the built-in beeps against their formula (also at a
// rate other than the one the metronome was made at), and sound files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/sampler/SamplerMetronomeSupport.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace sampler_metronome_test {

using metronometest::kRate;
using metronometest::MetronomeRenderer;
using metronometest::RecordingMetronome;
using metronometest::SentNote;

// NaN fails every ordered comparison, so a range check written as "below the minimum or above the
// maximum" would let it through. That is why NaN and infinity get cases of their own beside the
// finite out-of-range values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The tests call this again for each check, so the position and loop bounds are read after the
// change under test. Times and loop bounds are in sample frames, not beats.
const TWTimeline& timelineOf(const TWSamplerMetronome& metronome) { return *metronome.timelineTap()->timeline(); }

/// The notes the block sends over one stretch.
std::vector<SentNote> notesOver(RecordingMetronome& metronome, double time, std::uint32_t frames,
                                std::uint32_t bufferOffset = 0) {
    // The recorder appends, so without this clear the notes of an earlier stretch would lead the
    // result. The block is called directly, with no rendering, and the recorded frame is the
    // offset the block passes plus `cycleStart`, which stays 0 for metronomes that were not
    // rendered.
    metronome.clear();
    metronome.callBlock(time, frames, bufferOffset);
    return metronome.sent();
}

TEST(SamplerMetronomeBeats, FallOnTheirFramesOfTheBarAndStretch) {
    const auto metronome = RecordingMetronome::make();
    // The defaults the other tests build on: a beat is 60 × 44100 / 120 = 22050 frames, so a bar
    // of 4 beats loops over frames 0 to 88200.
    EXPECT_EQ(metronome->sampleRate(), kRate);
    EXPECT_DOUBLE_EQ(metronome->tempo(), 120);
    EXPECT_EQ(metronome->beatCount(), 4);
    EXPECT_FALSE(metronome->isPlaying());
    EXPECT_EQ(timelineOf(*metronome).loopStart, 0u);
    EXPECT_EQ(timelineOf(*metronome).loopEnd, 88200u);

    // A stretch includes its first frame and excludes its end. From 22000 the beat at 22050 is at
    // offset 50, or 150 with a buffer offset of 100. The stretch from 21538 ends at 22050 and
    // stays silent, while one starting at 22050 sends the beat at once. The last case starts one
    // frame after the fourth beat and ends at 88200, where the next bar's down beat belongs to the
    // following stretch.
    const struct {
        double time;
        std::uint32_t frames;
        std::uint32_t bufferOffset;
        std::vector<SentNote> notes;
    } cases[] = {
        {0, 88200, 0, {{1, 127, 0}, {0, 127, 22050}, {0, 127, 44100}, {0, 127, 66150}}},
        {22000, 512, 0, {{0, 127, 50}}},
        {22000, 512, 100, {{0, 127, 150}}},
        {21538, 512, 0, {}},  // ends on the beat
        {22050, 512, 7, {{0, 127, 7}}},
        {66151, 22049, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notesOver(*metronome, c.time, c.frames, c.bufferOffset), c.notes) << c.time << " + " << c.frames;
    }
}

TEST(SamplerMetronomeBeats, ATempoChangeKeepsThePositionInBeats) {
    const auto metronome = RecordingMetronome::make();
    // A position other than 0 is needed here, since beat 0 is frame 0 at any tempo and would not
    // show whether the position was converted.
    metronome->setBeatTime(1);
    EXPECT_EQ(timelineOf(*metronome).time, 22050);
    // At 60 BPM a beat lasts 44100 frames, so beat 1 moves from frame 22050 to 44100 and the bar
    // grows to 4 × 44100 = 176400.
    metronome->setTempo(60);
    EXPECT_DOUBLE_EQ(metronome->tempo(), 60);
    EXPECT_EQ(timelineOf(*metronome).time, 44100) << "still beat 1";
    EXPECT_DOUBLE_EQ(metronome->beatTime(), 1);
    EXPECT_EQ(timelineOf(*metronome).loopEnd, 176400u);
    EXPECT_EQ(notesOver(*metronome, 0, 176400),
              (std::vector<SentNote>{{1, 127, 0}, {0, 127, 44100}, {0, 127, 88200}, {0, 127, 132300}}));

    // Fewer beats at another tempo: beat 1 of 3 at 90 BPM.
    EXPECT_TRUE(metronome->setTempoAndBeats(90, 3, nullptr));
    // A beat at 90 BPM is 60 × 44100 / 90 = 29400 frames. Three of them make 88200, the same bar
    // length as 4 beats at 120 BPM, so the loop end alone could not tell the two settings apart;
    // the beat count, position and notes do.
    EXPECT_EQ(metronome->beatCount(), 3);
    EXPECT_EQ(timelineOf(*metronome).time, 29400);
    EXPECT_EQ(timelineOf(*metronome).loopEnd, 88200u);
    EXPECT_EQ(notesOver(*metronome, 0, 88200),
              (std::vector<SentNote>{{1, 127, 0}, {0, 127, 29400}, {0, 127, 58800}}));
}

TEST(SamplerMetronomeBeats, AChangeWhilePlayingTakesEffectAtItsAudioTime) {
    const auto metronome = RecordingMetronome::make();
    // The renderer keeps a reference to the unit and frees its render resources when destroyed, so
    // it is declared after the metronome and goes first.
    MetronomeRenderer renderer(*metronome->unit());
    metronome->playAt(renderer.stamp(0));
    EXPECT_TRUE(metronome->isPlaying());
    // The block reports offsets within a cycle. Storing the cycle's start before each render turns
    // them into frames counted from the start of the render.
    const auto beforeCycle = [&](double start) { metronome->cycleStart = start; };
    renderer.renderTo(11264, beforeCycle);

    // An audio time without a usable sample time is refused and changes nothing.
    platform::AudioTimeStamp broken = renderer.stamp(0);
    // With the sample time NaN and the host time not marked valid, the stamp gives nothing to
    // place the change by.
    broken.sampleTime = kNaN;
    broken.flags = platform::TimeStampFlag::SampleTimeValid;
    const platform::LogCapture capture;
    EXPECT_FALSE(metronome->setTempoAndBeats(90, 4, &broken));
    EXPECT_TRUE(capture.contains("cannot place the timeline"));
    EXPECT_DOUBLE_EQ(metronome->tempo(), 120);

    // The render stands at frame 11264, so this change is scheduled ahead. Frame 22050 is 34
    // frames into the cycle that starts at 22016, which means the tempo has to switch inside a
    // cycle.
    const platform::AudioTimeStamp beatOne = renderer.stamp(22050);
    metronome->setTempo(60, &beatOne);
    // The target counts from frame 0, not from the last call. The final expected note, at 22050 +
    // 132300 = 154350, falls before 160000 and the one after it would not. It is a down beat
    // because beat 1 was kept at the change and three more beats complete the bar.
    renderer.renderTo(160000, beforeCycle);
    EXPECT_EQ(metronome->sent(), (std::vector<SentNote>{{1, 127, 0},
                                                       {0, 127, 22050},
                                                       {0, 127, 22050 + 44100},
                                                       {0, 127, 22050 + 88200},
                                                       {1, 127, 22050 + 132300}}));
    platform::AudioTimeStamp later = renderer.stamp(22050 + 66150);
    // From beat 1 at frame 22050, 66150 frames at 44100 per beat add 1.5 beats.
    EXPECT_DOUBLE_EQ(metronome->beatTimeAtTime(&later), 2.5);

    metronome->stop();
    EXPECT_FALSE(metronome->isPlaying());
}

TEST(SamplerMetronomeBeats, RefusedSettingsChangeNothing) {
    const auto metronome = RecordingMetronome::make();
    // Half a beat is frame 11025. Starting away from 0 lets the position check below notice a
    // refusal that resets the timeline.
    metronome->setBeatTime(0.5);
    const struct {
        const char* what;
        std::function<void(TWSamplerMetronome&)> change;
        const char* log;
    } cases[] = {
        {"33 beats", [](TWSamplerMetronome& m) { m.setBeatCount(33); }, "Beats must be <= 32"},
        {"40 beats with a tempo", [](TWSamplerMetronome& m) { m.setTempoAndBeats(100, 40, nullptr); },
         "Beats must be <= 32"},
        {"no beats", [](TWSamplerMetronome& m) { m.setBeatCount(0); }, "Beats must be >= 1"},
        {"negative beats", [](TWSamplerMetronome& m) { m.setBeatCount(-3); }, "Beats must be >= 1"},
        {"tempo 0", [](TWSamplerMetronome& m) { m.setTempo(0); }, "Tempo out of range"},
        {"negative tempo", [](TWSamplerMetronome& m) { m.setTempo(-60); }, "Tempo out of range"},
        {"NaN tempo", [](TWSamplerMetronome& m) { m.setTempo(kNaN); }, "Tempo out of range"},
        {"infinite tempo", [](TWSamplerMetronome& m) { m.setTempo(kInfinity); }, "Tempo out of range"},
        {"a bar past 32 bits", [](TWSamplerMetronome& m) { m.setTempo(1e-6); }, "Tempo out of range"},
        {"beats closer than a frame", [](TWSamplerMetronome& m) { m.setTempo(1e9); }, "Tempo out of range"},
        {"NaN beat time", [](TWSamplerMetronome& m) { m.setBeatTime(kNaN); }, "Beat time out of range"},
        {"negative beat time", [](TWSamplerMetronome& m) { m.setBeatTime(-1); }, "Beat time out of range"},
        {"huge beat time", [](TWSamplerMetronome& m) { m.setBeatTime(1e300); }, "Beat time out of range"},
        {"NaN volume", [](TWSamplerMetronome& m) { m.setBeatVolume(kNaN); }, "Volume must be a number"},
        {"NaN down-beat volume", [](TWSamplerMetronome& m) { m.setDownBeatVolume(kNaN); },
         "Volume must be a number"},
    };
    // One metronome goes through all the cases, so a value leaked by one refusal also fails the
    // cases after it. The capture is new in each round, so a message logged for an earlier case
    // cannot satisfy this one. In the case of 40 beats the tempo of 100 is valid by itself and
    // still must not be applied.
    for (const auto& c : cases) {
        const platform::LogCapture capture;
        c.change(*metronome);
        EXPECT_TRUE(capture.contains(c.log)) << c.what;
        EXPECT_DOUBLE_EQ(metronome->tempo(), 120) << c.what;
        EXPECT_EQ(metronome->beatCount(), 4) << c.what;
        EXPECT_EQ(timelineOf(*metronome).loopEnd, 88200u) << c.what;
        EXPECT_EQ(timelineOf(*metronome).time, 11025) << c.what;
        EXPECT_EQ(metronome->beatVolume(), 1.0) << c.what;
        EXPECT_EQ(metronome->downBeatVolume(), 1.0) << c.what;
    }
    // The limit itself is accepted. The last beat starts at 31 × 22050 = 683550, and a stretch of
    // 22050 frames from there ends exactly at the loop end of 705600, so it holds that beat and
    // not the next down beat.
    metronome->setBeatCount(32);
    EXPECT_EQ(metronome->beatCount(), 32);
    EXPECT_EQ(timelineOf(*metronome).loopEnd, 32u * 22050u);
    EXPECT_EQ(notesOver(*metronome, 31 * 22050, 22050), (std::vector<SentNote>{{0, 127, 0}}));
}

// Sets the format of the first output bus, as the constructor of MetronomeRenderer does, but
// allocates no render resources. The metronome is not told the rate in any other way, so the tests
// using this show that it follows the bus.
void setOutputRate(TWSamplerMetronome& metronome, double rate) {
    (*metronome.unit()->outputBusses())[0].setFormat(platform::AudioFormat::standard(rate, 2));
}

TEST(SamplerMetronomeBeats, FollowANewOutputRateKeepingTempoAndPosition) {
    // Frames per beat at 120 BPM are half the rate, since a beat lasts half a second.
    const struct {
        double rate;
        double framesPerBeat;
    } cases[] = {{48000, 24000}, {96000, 48000}, {22050, 11025}};
    for (const auto& c : cases) {
        const auto metronome = RecordingMetronome::make();
        metronome->setBeatTime(1);
        setOutputRate(*metronome, c.rate);
        EXPECT_EQ(metronome->sampleRate(), c.rate);
        EXPECT_DOUBLE_EQ(metronome->tempo(), 120) << c.rate;
        EXPECT_EQ(metronome->beatCount(), 4) << c.rate;
        EXPECT_EQ(timelineOf(*metronome).format.sampleRate, c.rate) << "host times convert at the new rate";
        EXPECT_EQ(timelineOf(*metronome).loopEnd, 4 * c.framesPerBeat) << c.rate;
        EXPECT_EQ(timelineOf(*metronome).time, c.framesPerBeat) << "still beat 1 at " << c.rate;
        EXPECT_DOUBLE_EQ(metronome->beatTime(), 1) << c.rate;
        const double f = c.framesPerBeat;
        EXPECT_EQ(notesOver(*metronome, 0, static_cast<std::uint32_t>(4 * f)),
                  (std::vector<SentNote>{{1, 127, 0}, {0, 127, f}, {0, 127, 2 * f}, {0, 127, 3 * f}}))
            << c.rate;
        // Later changes count in frames of the new rate.
        metronome->setTempoAndBeats(60, 3, nullptr);
        // A beat at 60 BPM is twice as long as at 120, so three beats span six of the old ones and
        // beat 1 sits at two. At 48000 Hz that is a loop end of 144000 and a position of 48000.
        EXPECT_EQ(timelineOf(*metronome).loopEnd, 6 * c.framesPerBeat) << c.rate;
        EXPECT_EQ(timelineOf(*metronome).time, 2 * c.framesPerBeat) << c.rate;
    }
}

TEST(SamplerMetronomeBeats, ATempoTheNewRateCannotHoldIsClampedAndLogged) {
    constexpr double kLongestBar = 4294967295.0;
    // Both settings fit at 44.1 kHz and stop fitting at the new rate. One beat at 0.001 BPM is
    // 2.646 billion frames at 44100 but 5.76 billion at 96000, past the longest bar, so the bar is
    // cut to 4294967295 frames and the tempo rises to match. At 60 × 44100 BPM a beat is exactly
    // one frame; at half the rate it is held at one frame, which halves the tempo.
    const struct {
        double bpm;
        int beats;
        double rate;
        double loopEnd;
        double tempo;
    } cases[] = {
        {0.001, 1, 96000, kLongestBar, 60 * 96000 / kLongestBar},  // the bar would pass 32 bits
        {60 * 44100, 2, 22050, 2, 60 * 22050},                       // a beat would be half a frame
    };
    for (const auto& c : cases) {
        const auto metronome = RecordingMetronome::make();
        ASSERT_TRUE(metronome->setTempoAndBeats(c.bpm, c.beats, nullptr)) << c.bpm;
        // Capturing starts after the tempo was accepted, so the message has to come from the rate
        // change.
        const platform::LogCapture capture;
        setOutputRate(*metronome, c.rate);
        EXPECT_TRUE(capture.contains("Tempo out of range at")) << c.bpm;
        EXPECT_EQ(timelineOf(*metronome).loopEnd, c.loopEnd) << c.bpm;
        // The tolerance is relative because the two expected tempos are about 0.0013 and 1.3
        // million BPM.
        EXPECT_NEAR(metronome->tempo(), c.tempo, c.tempo * 1e-12) << c.bpm;
    }
}

TEST(SamplerMetronomeBeats, APlayingMetronomePlaysOnAtTheNewRate) {
    const auto metronome = RecordingMetronome::make();
    const auto beforeCycle = [&](double start) { metronome->cycleStart = start; };
    {
        // This renderer must be gone before the next one is made, because both set the format and
        // allocate the resources of the same unit. The metronome is not stopped in between.
        MetronomeRenderer renderer(*metronome->unit());
        metronome->playAt(renderer.stamp(0));
        renderer.renderTo(4096, beforeCycle);
    }
    // Drops the notes of the first render, whose frames were counted on another time line. The
    // second renderer starts at sample time 0 again.
    metronome->clear();
    MetronomeRenderer renderer(*metronome->unit(), 48000);
    EXPECT_TRUE(metronome->isPlaying());
    renderer.renderTo(150000, beforeCycle);
    const std::vector<SentNote> notes = metronome->sent();
    // 150000 frames leave room for six beats of 24000. Five are needed for one comparison with the
    // note four beats earlier, and the count below reads the first four without a bounds check.
    ASSERT_GE(notes.size(), 5u);
    // Where the first beat falls after the switch is left open. Spacing, a pattern that repeats
    // every four notes and one down beat among the first four together prove that the bar goes on
    // intact.
    for (std::size_t i = 1; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].frame - notes[i - 1].frame, 24000) << i;
        if (i >= 4) {
            EXPECT_EQ(notes[i].note, notes[i - 4].note) << i;
        }
    }
    EXPECT_EQ(std::count_if(notes.begin(), notes.begin() + 4, [](const SentNote& n) { return n.note == 1; }), 1);
}

TEST(SamplerMetronomeBeats, VolumesAreKeptAsBytesAndSentAsVelocities) {
    // The volume is clamped to 0 to 1, scaled to a byte by cutting off the fraction, then rounded
    // to a velocity. For 0.5, 127.5 becomes 127, and 127 × 127 / 255 = 63.25 gives 63. For 0.004
    // the byte is 1 but the velocity 0.498 rounds to 0, so the volume reads back above zero while
    // no note is sent.
    const struct {
        double volume;
        double stored;  // byte / 255
        std::uint8_t velocity;  // round(byte × 127 / 255); 0: no note
    } cases[] = {
        {0.5, 127, 63},    {1.0, 255, 127}, {0.75, 191, 95},  {0.0, 0, 0},      {1.5, 255, 127},
        {-0.2, 0, 0},      {1e30, 255, 127}, {-kInfinity, 0, 0}, {0.004, 1, 0}, {0.01, 2, 1},
    };
    for (const auto& c : cases) {
        const auto metronome = RecordingMetronome::make();
        metronome->setBeatVolume(c.volume);
        // The down beat gets the complement of the beat's volume, so swapping the two volumes
        // would show in every case but 0.5.
        metronome->setDownBeatVolume(1 - std::clamp(c.volume, 0.0, 1.0));
        EXPECT_EQ(metronome->beatVolume(), c.stored / 255) << c.volume;
        std::vector<SentNote> expected;
        const auto downBeatByte = static_cast<int>((1 - std::clamp(c.volume, 0.0, 1.0)) * 255);
        const auto downBeatVelocity = static_cast<std::uint8_t>(std::lround(downBeatByte * 127.0 / 255.0));
        if (downBeatVelocity > 0) expected.push_back({1, downBeatVelocity, 0});
        if (c.velocity > 0) expected.push_back({0, c.velocity, 22050});
        // 22051 frames is the shortest stretch from 0 that holds both the down beat and the beat
        // at 22050.
        EXPECT_EQ(notesOver(*metronome, 0, 22051), expected) << c.volume;
    }
}

// MARK: - Offline renders through the system sampler

/// The built-in beep at frequency f (a sine of f / 2) and amplitude a, as the formula gives it:
/// 1719 frames at 44.1 kHz, heard at `rate`.
std::vector<double> beepFormula(double frequency, double amplitude, double rate = kRate) {
    std::vector<double> beep;
    for (std::size_t n = 0;; ++n) {
        // Steps through the beep in its own 44.1 kHz frames whatever the output rate. At 48000 Hz
        // one output frame advances 0.91875 beep frames, so the result has 1872 values instead of
        // 1719.
        const double i = static_cast<double>(n) * 44100 / rate;  // in frames of the beep
        if (i >= 1719) break;
        double value = amplitude * std::sin(std::numbers::pi * i / (44100 / frequency));
        // The envelope rises linearly over 176 frames, holds until 396 and then falls with the
        // square of the remaining part over 1323 frames. Halfway down, at 1057.5, the factor is
        // 0.25, and it reaches 0 at 1719, so the beep ends without a step.
        if (i < 176) value *= i / 176;
        if (i >= 396) {
            const double x = (i - 396) / 1323;
            value *= (1 - x) * (1 - x);
        }
        beep.push_back(value);
    }
    return beep;
}

// The gain is the factor from the formula to the render, and the residual is divided by it, so one
// limit on the residual serves at any playback level.
struct BeepFit {
    std::size_t onset;
    double gain;
    double residual;  // of the fitted beep, relative to its RMS
};

/// The onset within [from, from + 64] at which the formula fits the render best (least squares),
/// past the sampler's own attack of about a millisecond.
BeepFit fitBeep(const std::vector<float>& render, std::size_t from, const std::vector<double>& beep) {
    constexpr std::size_t kAttack = 64;
    // The infinite residual loses to the first finite one. A silent render gives a gain of 0 and a
    // residual of 0 / 0, which is NaN and compares false, so the infinity is returned and fails
    // the caller's limit.
    BeepFit best{from, 0, kInfinity};
    // The render must reach 64 frames plus the beep's length past `from`, as the indices are not
    // checked. Of equally good onsets the earliest wins.
    for (std::size_t onset = from; onset <= from + 64; ++onset) {
        double cross = 0;
        double energy = 0;
        for (std::size_t i = kAttack; i < beep.size(); ++i) {
            cross += render[onset + i] * beep[i];
            energy += beep[i] * beep[i];
        }
        // This gain makes the sum of squared differences smallest. A render of exactly 0.3 times
        // the beep yields 0.3 and an error of 0. Both loops skip the same leading frames, so the
        // error is measured over the range the gain was fitted to.
        const double gain = cross / energy;
        double error = 0;
        for (std::size_t i = kAttack; i < beep.size(); ++i) {
            const double d = render[onset + i] - gain * beep[i];
            error += d * d;
        }
        const double residual = std::sqrt(error / energy) / std::fabs(gain);
        if (residual < best.residual) best = {onset, gain, residual};
    }
    return best;
}

// The range is half-open and must lie within the samples. An empty range gives 0.
double peakIn(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
    return peak;
}

/// The high beep on the down beat and the low one on the other three of a bar at 120 BPM, each
/// fitting the formula within `residual`, silent before and after, both at one level.
void expectBeepsOnTheBeats(const std::vector<float>& render, double rate, double residual) {
    const auto high = beepFormula(2093, 1.0, rate);
    const auto low = beepFormula(1046.5, 0.75, rate);
    const auto framesPerBeat = static_cast<std::size_t>(rate / 2);
    std::vector<double> gains;
    for (std::size_t beat = 0; beat < 4; ++beat) {
        const std::size_t trigger = beat * framesPerBeat;
        // The first beat has nothing before it, and 0 - 2000 would wrap around in an unsigned
        // index.
        if (beat > 0) {
            EXPECT_LT(peakIn(render, trigger - 2000, trigger), 1e-6) << beat;
        }
        const BeepFit fit = fitBeep(render, trigger, beat == 0 ? high : low);
        EXPECT_LE(fit.onset, trigger + 64) << beat;
        EXPECT_LT(fit.residual, residual) << beat;
        // The length of the high beep serves for the low one too, because the formula's length
        // depends on the rate and not on the frequency.
        const std::size_t end = fit.onset + high.size();
        EXPECT_LT(peakIn(render, end + 64, end + 2000), 1e-4) << "ends with the beep " << beat;
        gains.push_back(fit.gain);
    }
    // Both beeps play at the same velocity: their own amplitudes set their levels.
    EXPECT_GT(gains[0], 0.05);
    // Gains are relative to each formula's own amplitude. If the high beep peaks at 0.4 and the
    // low one at 0.3, both gains are 0.4 and the ratio is 1.
    for (double gain : gains) EXPECT_NEAR(gain / gains[0], 1.0, 0.02);
}

class SamplerMetronomeRender : public samplertest::TempFolderTest {
protected:
    /// A mono sine file of 8000 frames at 44.1 kHz.
    std::filesystem::path sineFile(const std::string& name, double frequency) {
        // 8000 frames end well before the next beat at 22050, yet cover the 4096 frames that the
        // frequency checks read from 200 frames after a beat.
        std::vector<float> samples(8000);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / kRate));
        }
        const auto path = folder_ / name;
        EXPECT_TRUE(kxtest::writeWav(path, {samples}, kRate, 32));
        return path;
    }

    /// One bar from sample time 0 and a little more.
    static std::vector<float> renderBar(TWSamplerMetronome& metronome) {
        // The constructor sets the format and allocates before playback starts. The destructor
        // frees the resources on return, which lets a test render another bar from the same
        // metronome.
        MetronomeRenderer renderer(*metronome.unit());
        metronome.playAt(renderer.stamp(0));
        renderer.renderTo(88200 + 9000);
        return renderer.left;
    }
};

// Looks at any depth, since the beep files may sit in a folder of their own. The iterator throws
// if the folder cannot be opened.
bool anyBeepFileIn(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto name = entry.path().filename();
        if (name == "highBeep.caf" || name == "lowBeep.caf") return true;
    }
    return false;
}

// Looks at direct children by name, so it also finds a folder that was emptied but left behind,
// which the file search would miss.
bool anyBeepFolderIn(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("metronome-")) return true;
    }
    return false;
}

TEST_F(SamplerMetronomeRender, WithoutFilesTheBeepsOfTheFormulaSoundOnTheBeats) {
    // Capturing begins before the metronome is made, so that messages from its construction are
    // seen.
    const platform::LogCapture capture;
    const auto metronome = TWSamplerMetronome::make();
    EXPECT_FALSE(capture.contains("File doesn't exist")) << "no file was given";
    EXPECT_FALSE(anyBeepFileIn(platform::Paths::temporary())) << "the beeps are deleted once loaded";
    const std::vector<float> render = renderBar(*metronome);

    expectBeepsOnTheBeats(render, kRate, 0.025);
}

TEST_F(SamplerMetronomeRender, MadeAt44100TheBeepsSoundOnTheBeatsOf48000) {
    constexpr double kOtherRate = 48000;
    const platform::LogCapture capture;
    std::vector<float> render;
    {
        const auto metronome = TWSamplerMetronome::make();
        // Making the renderer switches the bus from 44100 to 48000, so the beeps are expected to
        // be gone again right after this line.
        MetronomeRenderer renderer(*metronome->unit(), kOtherRate);
        EXPECT_FALSE(anyBeepFileIn(platform::Paths::temporary())) << "made again for the new rate and deleted";
        metronome->playAt(renderer.stamp(0));
        renderer.renderTo(96000 + 9000);
        // The samples are moved out because the renderer ends with this scope. The metronome ends
        // after it, and the checks below then look for what both left behind.
        render = std::move(renderer.left);
    }
    EXPECT_FALSE(capture.contains("instrument lost"));
    EXPECT_FALSE(anyBeepFileIn(platform::Paths::temporary())) << "nothing left once the metronome is gone";
    EXPECT_FALSE(anyBeepFolderIn(platform::Paths::temporary()));

    // Heard through the sampler's conversion from 44.1 kHz, fitted to whole frames.
    expectBeepsOnTheBeats(render, kOtherRate, 0.04);
}

TEST_F(SamplerMetronomeRender, OneExistingFilePlaysForBothNotes) {
    const auto beatSound = sineFile("beat.wav", 1320);
    const auto downBeatSound = sineFile("down.wav", 440);
    const auto missing = folder_ / "missing.wav";
    const platform::LogCapture capture;
    const auto metronome = TWSamplerMetronome::make(missing, downBeatSound);
    EXPECT_TRUE(capture.contains("File doesn't exist at " + missing.string()));
    // The path is reported as it was given, although the down beat's file plays in its place.
    EXPECT_EQ(metronome->sound(), missing);
    EXPECT_EQ(metronome->downBeatSound(), downBeatSound);

    auto render = renderBar(*metronome);
    for (std::size_t beat = 0; beat < 4; ++beat) {
        EXPECT_NEAR(kxtest::peakFrequency(render, beat * 22050 + 200, 4096, kRate), 440, 5) << beat;
    }

    // Once the beat has an existing file the two notes part: the beats change to 1320 Hz and the
    // down beat stays at 440, without making a new metronome.
    metronome->setSound(beatSound);
    render = renderBar(*metronome);
    EXPECT_NEAR(kxtest::peakFrequency(render, 200, 4096, kRate), 440, 5);
    for (std::size_t beat = 1; beat < 4; ++beat) {
        EXPECT_NEAR(kxtest::peakFrequency(render, beat * 22050 + 200, 4096, kRate), 1320, 5) << beat;
    }
}

TEST_F(SamplerMetronomeRender, TheVolumeSetsTheBeatsVelocity) {
    const auto sound = sineFile("click.wav", 660);
    // One file sounds for both notes and the down beat keeps its default volume of 1, so velocity
    // is what sets the two levels apart.
    const auto metronome = TWSamplerMetronome::make(sound);
    metronome->setBeatVolume(0.75);
    const auto render = renderBar(*metronome);
    // The sampler's velocity curve: amplitude (velocity / 127)²; the byte 191 is velocity 95.
    const double downBeat = peakIn(render, 1000, 7000);
    // The window skips the click's start and ends before its 8000 frames are over, as the one for
    // the down beat does.
    const double beat = peakIn(render, 22050 + 1000, 22050 + 7000);
    // Stops here if the down beat is nearly silent, since the ratio below divides by it. The
    // expected ratio is (95 / 127)², about 0.56.
    ASSERT_GT(downBeat, 0.05);
    EXPECT_NEAR(beat / downBeat, std::pow(95.0 / 127.0, 2), 0.02);
}

} // namespace sampler_metronome_test
