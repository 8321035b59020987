// The wave-stack synth's kernel: the open filter of its defaults, ramps of the six ramped
// parameters, the parameter table, notes queued for the render thread, MIDI that plays nothing,
// and hostile values and note floods.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"
#include "Tonewright/Native/Kernels/TWSynthDSP.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace {

constexpr double kWaveSynthRate = 48000;

using WaveSynthChannels = std::vector<std::vector<float>>;

/// Renders `frames` frames into fresh buffers with process calls of at most `block` frames.
WaveSynthChannels renderWaveSynth(TWSynthDSP& kernel, std::size_t frames, std::uint32_t block = 256) {
    // Successive calls continue one timeline, because kernel.now moves on by the frames of each
    // block and is not reset. The last block is cut to what is left: 28800 frames are 112 blocks
    // of 256 and one of 128.
    WaveSynthChannels out(2, std::vector<float>(frames, 0.0f));
    platform::AudioBufferList list;
    const kxtest::RenderThread rendering;
    for (std::size_t offset = 0; offset < frames; offset += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - offset));
        list.numberBuffers = 2;
        for (std::uint32_t c = 0; c < 2; ++c) {
            list.buffers[c] = {1, n * static_cast<std::uint32_t>(sizeof(float)), out[c].data() + offset};
        }
        kernel.setBuffer(&list);
        kernel.process(n, 0);
        kernel.now += n;
    }
    // The list is local to this function, so the kernel must not keep pointing at it after the
    // return.
    kernel.setBuffer(nullptr);
    return out;
}

// A voice counts as busy while its note number is 0 or more; a freed voice holds -1. The voices
// are read without any lock, so call this only between renders.
int busyWaveSynthVoices(const TWSynthDSP& kernel) {
    int busy = 0;
    for (const TonewrightCore::SynthVoice& v : kernel.data->voice) busy += v.noteNumber >= 0;
    return busy;
}

bool allFinite(const WaveSynthChannels& out) {
    for (const auto& channel : out)
        for (float x : channel)
            if (!std::isfinite(x)) return false;
    return true;
}

double peakLevel(const WaveSynthChannels& out) {
    double peak = 0;
    for (const auto& channel : out)
        for (float x : channel) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    return peak;
}

class WaveSynthKernel : public testing::Test {
protected:
    void SetUp() override { kernel.init(2, kWaveSynthRate); }

    /// One undetuned, centred sawtooth per voice, nothing else.
    void plainSawtooth() {
        // These writes go straight into the engine's voices, past the request queue, so they
        // belong before the note is played and never beside a running render.
        TonewrightCore::SynthVoiceParameters& p = kernel.data->voiceParameters;
        p.osc2.mixLevel = 0;
        p.osc3.mixLevel = 0;
        for (TonewrightCore::SynthVoice& v : kernel.data->voice) {
            v.osc1.setPhases(1);
            v.osc1.setPanSpread(0);
        }
    }

    TWSynthDSP kernel;
};

} // namespace

TEST_F(WaveSynthKernel, WithItsDefaultsTheFilterIsOpen) {
    // A sawtooth's fourth harmonic keeps its quarter of the fundamental.
    plainSawtooth();
    doTWSynthPlayNote(&kernel, 57, 127, 220.0f);
    const WaveSynthChannels out = renderWaveSynth(kernel, 28800);
    EXPECT_FLOAT_EQ(kernel.cutoffMultiple, 1000.0f);
    EXPECT_FLOAT_EQ(kernel.cutoffStrength, 0.0f);
    // The nth harmonic of a sawtooth has 1/n of the fundamental's amplitude, so 880 Hz over 220 Hz
    // gives 0.25. A filter that cut into the harmonics would pull the ratio below the tolerance.
    const double ratio = kxtest::toneAmplitude(out[0], kWaveSynthRate, 880.0, 4800) /
                         kxtest::toneAmplitude(out[0], kWaveSynthRate, 220.0, 4800);
    EXPECT_NEAR(ratio, 0.25, 0.02);
}

TEST_F(WaveSynthKernel, ARampDurationOfOneSecondGlidesEachRampedParameterOver48000Samples) {
    struct Case {
        std::uint64_t address;
        float target;
        float TWCoreSynth::*field;
        float from, to; // in the engine's units
    };
    // Targets are in the parameter's own unit, while from and to are what the engine's field
    // holds. Only resonance differs: the field is 10^(-dB/20), so 0 dB is 1 and 20 dB is 0.1.
    const Case cases[] = {
        {TWSynthParameterMasterVolume, 0.0f, &TWCoreSynth::masterVolume, 1.0f, 0.0f},
        {TWSynthParameterPitchBend, 12.0f, &TWCoreSynth::pitchOffset, 0.0f, 12.0f},
        {TWSynthParameterVibratoDepth, 12.0f, &TWCoreSynth::vibratoDepth, 0.0f, 12.0f},
        {TWSynthParameterFilterCutoff, 2.0f, &TWCoreSynth::cutoffMultiple, 1000.0f, 2.0f},
        {TWSynthParameterFilterStrength, 500.0f, &TWCoreSynth::cutoffStrength, 0.0f, 500.0f},
        {TWSynthParameterFilterResonance, 20.0f, &TWCoreSynth::resLinear, 1.0f, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A new kernel for each case keeps the ramp and the target of one parameter out of the
        // next measurement.
        TWSynthDSP k;
        k.init(2, kWaveSynthRate);
        k.setParameter(TWSynthParameterRampDuration, 1.0f, false);
        renderWaveSynth(k, 256);
        k.setParameter(c.address, c.target, false);
        // The last chunk of 24000 frames starts 23984 frames into the ramp.
        renderWaveSynth(k, 24000);
        // The field holds the value from the start of the last 16-frame chunk, hence 23984 and not
        // 24000. For the pitch bend that is 12 * 23984 / 48000 = 5.996, and for the cutoff 1000 -
        // 998 * 0.49967 = 501.3.
        const float expectedHalf = c.from + (c.to - c.from) * 23984.0f / 48000.0f;
        EXPECT_NEAR(k.*c.field, expectedHalf, 1e-3f * std::fabs(c.to - c.from));
        // With the 24000 frames before, this makes 48016, one 16-frame chunk more than the ramp,
        // so the last chunk starts with the ramp complete.
        renderWaveSynth(k, 24016);
        EXPECT_NEAR(k.*c.field, c.to, 1e-5f * std::max(1.0f, std::fabs(c.to)));
    }
}

TEST_F(WaveSynthKernel, ParameterTableReadsBackAsSetAndIgnoresOtherAddresses) {
    kernel.setParameter(TWSynthParameterFilterResonance, -6.0f, true);
    EXPECT_NEAR(kernel.getParameter(TWSynthParameterFilterResonance), -6.0f, 1e-4f);
    // The ramp stores the linear value with the sign of the decibels turned round: -6 dB becomes
    // 10^(6/20), about 1.995. Reading the parameter converts it back, which is why the decibel
    // check needs a tolerance.
    EXPECT_NEAR(kernel.filterResonanceRamp.value.load(), std::pow(10.0f, 6.0f / 20.0f), 1e-5f);

    // Whole seconds of the pitch-bend ramp's duration at the truncated rate.
    kernel.setParameter(TWSynthParameterRampDuration, 1.5f, false);
    // 1.5 s at 48000 Hz is kept as 72000 samples. Reading divides whole numbers, so 72000 / 48000
    // comes back as 1 and the half second is lost to the reader, though not to the ramp.
    EXPECT_EQ(kernel.pitchBendRamp.duration.load(), 72000);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterRampDuration), 1.0f);
    TWSynthDSP uninitialised;
    uninitialised.setParameter(TWSynthParameterRampDuration, 1.5f, false);
    EXPECT_EQ(uninitialised.getParameter(TWSynthParameterRampDuration), 0.0f);

    // Envelope values go to the engine at the next render.
    kernel.setParameter(TWSynthParameterReleaseDuration, 0.5f, false);
    kernel.setParameter(TWSynthParameterFilterSustainLevel, 0.25f, false);
    EXPECT_FLOAT_EQ(kernel.getParameter(TWSynthParameterReleaseDuration), 0.5f);
    renderWaveSynth(kernel, 16);
    EXPECT_NEAR(kernel.getAmpReleaseDurationSeconds(), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(kernel.getFilterSustainFraction(), 0.25f);

    // The index in this list is the address. Comparing all 15 entries afterwards shows that a set
    // to an unknown address does not spill into a known one.
    std::vector<float> before;
    for (std::uint64_t a = 0; a <= 14; ++a) before.push_back(kernel.getParameter(a));
    for (std::uint64_t a : {15ull, 16ull, 40ull, 1000ull}) {
        kernel.setParameter(a, 7.0f, true);
        EXPECT_EQ(kernel.getParameter(a), 0.0f) << a;
    }
    for (std::uint64_t a = 0; a <= 14; ++a) EXPECT_EQ(kernel.getParameter(a), before[a]) << a;
}

TEST_F(WaveSynthKernel, NotesWaitForTheRenderThreadAndKeepTheirOrder) {
    // One second of release is 48000 samples, so the voice is still releasing when it is inspected
    // after 16 frames, and stays taken for the rest of the test.
    kernel.setParameter(TWSynthParameterReleaseDuration, 1.0f, false);
    doTWSynthPlayNote(&kernel, 60, 100, 261.63f);
    doTWSynthStopNote(&kernel, 60, false);
    // Nothing reaches the voices from the caller's thread.
    EXPECT_EQ(busyWaveSynthVoices(kernel), 0);
    // Both requests are handled in this one render. If the stop were handled before the start, the
    // voice would be playing and not releasing.
    renderWaveSynth(kernel, 16);
    ASSERT_EQ(busyWaveSynthVoices(kernel), 1);
    EXPECT_TRUE(kernel.data->voice[0].ampEnvelope.isReleasing());

    // Pedal down, note on, note off, pedal up: the note sounds until the pedal comes up.
    doTWSynthSustainPedal(&kernel, true);
    doTWSynthPlayNote(&kernel, 64, 100, 329.63f);
    doTWSynthStopNote(&kernel, 64, false);
    renderWaveSynth(kernel, 256);
    // Voice 0 is still in its release, so note 64 lands in voice 1. The reference stays on that
    // voice for the remaining checks.
    const TonewrightCore::SynthVoice& v = kernel.data->voice[1];
    ASSERT_EQ(v.noteNumber, 64);
    EXPECT_FALSE(v.ampEnvelope.isReleasing());
    doTWSynthSustainPedal(&kernel, false);
    renderWaveSynth(kernel, 16);
    EXPECT_TRUE(v.ampEnvelope.isReleasing());

    // An immediate stop frees the voice at once.
    doTWSynthStopNote(&kernel, 64, true);
    renderWaveSynth(kernel, 16);
    EXPECT_EQ(v.noteNumber, -1);
}

// A note let go under the pedal, note-ons of it flooding the queue past its size while nothing
// renders, then the pedal up: the note is down 40 dB within its release.
TEST_F(WaveSynthKernel, PedalUpSurvivesAFloodedQueue) {
    kernel.setParameter(TWSynthParameterReleaseDuration, 0.05f, false);
    doTWSynthSustainPedal(&kernel, true);
    doTWSynthPlayNote(&kernel, 64, 100, 329.63f);
    renderWaveSynth(kernel, 2048);
    doTWSynthStopNote(&kernel, 64, false);
    // The stop is taken from the queue during this render, but the pedal holds the note, so the
    // level is that of a sounding note. It also leaves the queue empty for the flood.
    const double level = peakLevel(renderWaveSynth(kernel, 2048));
    ASSERT_GT(level, 0.05);

    // The flood is made of pedal downs. The first kCapacity of them fill the empty queue and the
    // last 64 are refused; the pedal up that follows must still get through and must not add to
    // the count.
    for (std::size_t i = 0; i < TWNoteRequestQueue::kCapacity + 64; ++i) {
        doTWSynthSustainPedal(&kernel, true);
    }
    doTWSynthSustainPedal(&kernel, false);
    EXPECT_EQ(kernel.droppedRequestCount(), 64u) << "only pedal downs are refused";
    // The release of 0.05 s is 2400 samples; the extra 256 give the envelope one more block before
    // the level is measured.
    renderWaveSynth(kernel, 2400 + 256);
    EXPECT_LT(peakLevel(renderWaveSynth(kernel, 2048)), level / 100) << "the note rings on";
}

TEST_F(WaveSynthKernel, MIDIEventsSentToTheKernelMakeNoSound) {
    // The three bytes are a note-on for note 60 at full velocity on the first channel. The same
    // note is then played through doTWSynthPlayNote, which shows that the silence comes from the
    // route and not from a kernel that cannot sound.
    platform::RenderMIDIEvent on{};
    on.length = 3;
    on.data[0] = 0x90;
    on.data[1] = 60;
    on.data[2] = 127;
    kernel.handleMIDIEvent(on);
    EXPECT_EQ(peakLevel(renderWaveSynth(kernel, 4800)), 0.0);
    doTWSynthPlayNote(&kernel, 60, 127, 261.63f);
    EXPECT_GT(peakLevel(renderWaveSynth(kernel, 4800)), 0.01);
}

TEST_F(WaveSynthKernel, HostileValuesAndNotesNeverReachTheAudioAsNaN) {
    // A note is already sounding, so a bad value that slipped through would reach a live voice and
    // show up in the rendered audio.
    doTWSynthPlayNote(&kernel, 60, 127, 261.63f);
    renderWaveSynth(kernel, 256);
    std::vector<float> before;
    for (std::uint64_t a = 0; a <= 14; ++a) before.push_back(kernel.getParameter(a));
    const float infinity = std::numeric_limits<float>::infinity();
    for (std::uint64_t a = 0; a <= 14; ++a) {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), infinity, -infinity}) {
            kernel.setParameter(a, bad, true);
            kernel.setParameter(a, bad, false);
        }
        EXPECT_EQ(kernel.getParameter(a), before[a]) << a;
    }
    // Huge finite values are held to the unit's ranges.
    for (std::uint64_t a = 0; a <= 13; ++a) kernel.setParameter(a, 1e30f, true);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterMasterVolume), 1.0f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterPitchBend), 1000.0f);
    EXPECT_NEAR(kernel.getParameter(TWSynthParameterFilterResonance), 20.0f, 1e-4f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterAttackDuration), 1000.0f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterSustainLevel), 1.0f);
    // This loop and the one before stop at address 13, the last one in the unit's parameter tree,
    // so the huge values are not sent to address 14.
    for (std::uint64_t a = 0; a <= 13; ++a) kernel.setParameter(a, -1e30f, true);
    EXPECT_NEAR(kernel.getParameter(TWSynthParameterFilterResonance), -20.0f, 1e-4f);
    EXPECT_EQ(kernel.getParameter(TWSynthParameterDecayDuration), 0.0f);
    EXPECT_TRUE(allFinite(renderWaveSynth(kernel, 4800)));

    // Notes and velocities 128–255 and bad frequencies.
    kernel.setParameter(TWSynthParameterMasterVolume, 1.0f, true);
    // These 128 starts would be enough to take over all the voices if they were accepted, and note
    // 60 would be lost.
    for (unsigned n = 128; n < 256; ++n) doTWSynthPlayNote(&kernel, n, 100, 440.0f);
    doTWSynthPlayNote(&kernel, 70, 255, 466.16f);
    doTWSynthPlayNote(&kernel, 71, 100, std::numeric_limits<float>::quiet_NaN());
    doTWSynthPlayNote(&kernel, 72, 100, -infinity);
    renderWaveSynth(kernel, 256);
    EXPECT_EQ(busyWaveSynthVoices(kernel), 2); // note 60 and note 70
    EXPECT_EQ(kernel.data->voice[1].noteNumber, 70);
    EXPECT_FLOAT_EQ(kernel.data->voice[1].noteVolume, 1.0f); // velocity 255 plays as 127
}

TEST_F(WaveSynthKernel, ThousandsOfNotesASecondStayBoundedAndFinite) {
    kernel.setParameter(TWSynthParameterReleaseDuration, 0.05f, false);
    WaveSynthChannels all;
    // 188 blocks of 256 are 48128 frames. Each block queues 40 starts and 20 stops, 60 requests in
    // all, and the render at its end drains them.
    for (int block = 0; block < 188; ++block) { // about 1 s
        for (int i = 0; i < 40; ++i) {
            const unsigned note = static_cast<unsigned>((block * 40 + i) % 128);
            doTWSynthPlayNote(&kernel, note, 1 + note % 127, 440.0f * std::exp2((static_cast<float>(note) - 69) / 12));
            // Note and i leave the same remainder modulo 4, since 40, 64 and 128 are multiples of
            // 4. So only odd notes are ever stopped, those with remainder 1 immediately and those
            // with remainder 3 through their release. Even notes are never stopped, and the voices
            // have to be reused to make room for new ones.
            if (i % 2) doTWSynthStopNote(&kernel, (note + 64) % 128, i % 4 == 1);
        }
        const WaveSynthChannels out = renderWaveSynth(kernel, 256);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LT(peakLevel(out), 32.0);
    }
    EXPECT_LE(busyWaveSynthVoices(kernel), 32);
    EXPECT_EQ(kernel.droppedRequestCount(), 0u);
}
