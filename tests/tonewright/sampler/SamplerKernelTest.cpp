// The sampler kernel: parameter table, ramps, chunked rendering, MIDI notes, buffer lists and
// compressed samples.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "KernelRender.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"
#include "TempFolder.hpp"
#include "WavPackWriter.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/RenderGuard.hpp"

namespace {

using samplertest::render;

/// A constant 1.0 sample at the kernel's rate, sounding unchanged at note 69 (440 Hz), looping.
struct DCSample {
    std::vector<float> values = std::vector<float>(64, 1.0f);
    TWSampleDataDescriptor descriptor{};
    explicit DCSample(float rate) {
        descriptor.sampleDescriptor = coretest::mapping(69);
        descriptor.sampleDescriptor.noteFrequency = 440;
        descriptor.sampleRate = rate;
        descriptor.channelCount = 1;
        descriptor.sampleCount = static_cast<std::int32_t>(values.size());
        descriptor.data = values.data();
    }
};

/// The kernel at 1 kHz with the DC sample on every key and ramps of 0.1 s.
void loadDC(TWSamplerDSP& kernel) {
    kernel.init(2, 1000);
    DCSample sample(1000);
    kernel.loadSampleData(sample.descriptor);
    kernel.buildKeyMap();
    kernel.setParameter(TWSamplerParameterRampDuration, 0.1f, false);
}

TEST(SamplerKernel, RendersInChunksOfSixteenWithRampsSteppedPerChunk) {
    TWSamplerDSP kernel;
    loadDC(kernel);
    kernel.playNote(69, 127);
    render(kernel, 32);

    // The master volume glides from 1 to 0 over 100 samples; each chunk takes the value at its start.
    kernel.setParameter(TWSamplerParameterMasterVolume, 0, false);
    const auto out = render(kernel, 40, 2, 40);
    for (std::size_t i = 0; i < 40; ++i) {
        const float expected = i < 16 ? 1.0f : (i < 32 ? 0.84f : 0.68f);
        EXPECT_NEAR(out[0][i], expected, 1e-6) << "frame " << i;
        EXPECT_EQ(out[1][i], out[0][i]) << "frame " << i;
    }
    // Chunks lie on the sample time's grid of 16: the next call goes on with the chunk begun at
    // frame 64 (frame 32 of the ramp), and the chunk at frame 80 takes frame 48's value.
    const auto next = render(kernel, 9);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(next[0][i], i < 8 ? 0.68f : 0.52f, 1e-6) << "frame " << i;
}

TEST(SamplerKernel, AnIdleKernelVisitsNoVoiceWhileItsRampsAndVibratoRunOnInTime) {
    TWSamplerDSP kernel;
    loadDC(kernel);
    render(kernel, 64);

    // Both ramps start at the idle call's first chunk; the volume is read at its last chunk, the
    // vibrato's rate at every chunk (62.5 control steps per second).
    kernel.setParameter(TWSamplerParameterMasterVolume, 0, false);
    kernel.setParameter(TWSamplerParameterVibratoFrequency, 25, false);
    const float phaseBefore = kernel.data->vibratoLFO.phase;
    render(kernel, 40, 2, 40);
    EXPECT_EQ(kernel.voiceVisits(), 0u);
    EXPECT_NEAR(kernel.masterVolume.load(), 1.0f - 32.0f / 100.0f, 1e-6);
    float phase = phaseBefore;
    for (int chunk = 0; chunk < 3; ++chunk) phase += (5.0f + 20.0f * static_cast<float>(16 * chunk) / 100.0f) / 62.5f;
    EXPECT_NEAR(kernel.data->vibratoLFO.phase, phase - std::floor(phase), 1e-5);

    // A note from the next call on (frame 104, inside the grid's chunk at 96) hears the volume of
    // that chunk's control step, frame 32 of the ramp, reached over the chunk's 8 frames left.
    kernel.playNote(69, 127);
    const auto note = render(kernel, 8);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(note[0][i], 0.68f * static_cast<float>(i + 1) / 8, 1e-6) << "frame " << i;
    EXPECT_EQ(kernel.voiceVisits(), 1u);
}

TEST(SamplerKernel, RampDurationIsSetInSecondsAndReadInWholeSeconds) {
    TWSamplerDSP kernel;
    kernel.init(2, 44100);
    // Right after construction every target is reached in the first chunk.
    kernel.setParameter(TWSamplerParameterMasterVolume, 0.25f, false);
    kernel.setParameter(TWSamplerParameterFilterStrength, 35, false);
    render(kernel, 16);
    EXPECT_EQ(kernel.masterVolume, 0.25f);
    EXPECT_EQ(kernel.cutoffEnvelopeStrength, 35.0f);

    kernel.setParameter(TWSamplerParameterRampDuration, 0.5f, false);
    EXPECT_EQ(kernel.masterVolumeRamp.duration.load(), 22050);
    EXPECT_EQ(kernel.glideRateRamp.duration.load(), 22050);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterRampDuration), 0.0f);
    kernel.setParameter(TWSamplerParameterMasterVolume, 1.25f, false);
    render(kernel, 11040);
    // The last chunk started at frame 11024 of 22050.
    EXPECT_NEAR(kernel.masterVolume, 0.25f + 11024.0f / 22050.0f, 1e-5);
    render(kernel, 11024);
    EXPECT_LT(kernel.masterVolume, 1.25f);
    render(kernel, 16);
    EXPECT_EQ(kernel.masterVolume, 1.25f);

    kernel.setParameter(TWSamplerParameterRampDuration, 2.0f, false);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterRampDuration), 2.0f);
    // An immediate set jumps.
    kernel.setParameter(TWSamplerParameterMasterVolume, 0.5f, true);
    render(kernel, 16);
    EXPECT_EQ(kernel.masterVolume, 0.5f);
}

TEST(SamplerKernel, HostileRampDurationsKeepTheDurationOrSaturate) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr std::int64_t longest = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t shortest = std::numeric_limits<std::int32_t>::min();
    struct Case {
        float seconds;
        std::int64_t samples;
    };
    // Each case follows the one before: NaN keeps what the previous case set, and so do the
    // infinities, which this kernel refuses for every parameter.
    const Case cases[] = {
        {0.25f, 11025},  {std::nanf(""), 11025}, {inf, 11025},       {1e30f, longest}, {std::nanf(""), longest},
        {3e38f, longest}, {-1e30f, shortest},    {-inf, shortest},   {-2, -88200},     {1, 44100},
    };
    TWSamplerDSP kernel;
    kernel.init(2, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        kernel.setParameter(TWSamplerParameterRampDuration, c.seconds, false);
        EXPECT_EQ(kernel.masterVolumeRamp.duration.load(), c.samples);
        EXPECT_EQ(kernel.pitchBendRamp.duration.load(), c.samples);
        EXPECT_EQ(kernel.glideRateRamp.duration.load(), c.samples);
        EXPECT_EQ(kernel.getParameter(TWSamplerParameterRampDuration), static_cast<float>(c.samples / 44100));
    }
}

TEST(SamplerKernel, ParameterTable) {
    struct Case {
        std::uint64_t address;
        float value;
        float readBack;
    };
    const std::vector<Case> cases = {
        {TWSamplerParameterFilterEnable, 0.6f, 1},    {TWSamplerParameterFilterEnable, 0.5f, 0},
        {TWSamplerParameterMonophonic, 0.51f, 1},     {TWSamplerParameterLegato, 1, 1},
        {TWSamplerParameterIsOSC, 0.2f, 0},           {TWSamplerParameterLoopThruRelease, 1, 1},
        {TWSamplerParameterIsGlideOn, 0, 0},          {TWSamplerParameterRestartVoiceLFO, 0.9f, 1},
        {TWSamplerParameterOscWidth, 12.9f, 12},      {TWSamplerParameterOscWidth, -3, 0},
        {TWSamplerParameterUserCutoff, 1000.5f, 1000}, {TWSamplerParameterKeyATuning, 432.7f, 432},
        {TWSamplerParameterNumberOfVoices, 80, 64},   {TWSamplerParameterNumberOfVoices, 3.9f, 3},
        {TWSamplerParameterKeyTrackingFraction, -1.5f, -1.5f},
        {TWSamplerParameterFilterEnvelopeVelocityScaling, 0.25f, 0.25f},
        {TWSamplerParameterAttackDuration, 0.5f, 0.5f}, {TWSamplerParameterSustainLevel, 0.3f, 0.3f},
        {TWSamplerParameterPitchReleaseDuration, 2, 2},
        {41, 5, 0},                                   {1000, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("address " + std::to_string(c.address) + " value " + std::to_string(c.value));
        TWSamplerDSP kernel;
        kernel.init(2, 44100);
        kernel.setParameter(c.address, c.value, false);
        EXPECT_EQ(kernel.getParameter(c.address), c.readBack);
    }

    TWSamplerDSP kernel;
    kernel.init(2, 44100);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterOscWidth), 10.0f);
    EXPECT_EQ(kernel.getParameter(TWSamplerParameterSustainLevel), 1.0f);
    kernel.setParameter(TWSamplerParameterMonophonic, 0.6f, false);
    EXPECT_TRUE(kernel.isMonophonic);
    kernel.setParameter(TWSamplerParameterNumberOfVoices, 7, false);
    EXPECT_EQ(kernel.polyphony, 7u);
    // Envelope settings reach the engine with the next render.
    kernel.setParameter(TWSamplerParameterReleaseDuration, 0.25f, false);
    render(kernel, 16);
    EXPECT_FLOAT_EQ(kernel.getADSRReleaseDurationSeconds(), 0.25f);
}

TEST(SamplerKernel, ResonanceIsStoredLinearAndReadInDecibels) {
    TWSamplerDSP kernel;
    kernel.init(2, 44100);
    kernel.setParameter(TWSamplerParameterFilterResonance, 6, false);
    EXPECT_NEAR(kernel.filterResonanceRamp.target.load(), 0.501187f, 1e-6);
    // The active target follows at the next chunk.
    EXPECT_NEAR(kernel.getParameter(TWSamplerParameterFilterResonance), 0.0f, 1e-6);
    render(kernel, 16);
    EXPECT_NEAR(kernel.getParameter(TWSamplerParameterFilterResonance), 6.0f, 1e-5);
    EXPECT_NEAR(kernel.linearResonance, 0.501187f, 1e-6);
}

TEST(SamplerKernel, MidiNotes) {
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    const auto voiceNote = [&](int v) { return kernel.data->voice[v].noteNumber; };

    kernel.handleMIDIEvent(samplertest::midi(0x93, 60, 100));
    render(kernel, 64);
    EXPECT_EQ(voiceNote(0), 60);
    // A note on with velocity 0 releases it (release time 0: the voice ends at once).
    kernel.handleMIDIEvent(samplertest::midi(0x90, 60, 0));
    render(kernel, 64);
    EXPECT_EQ(voiceNote(0), -1);

    kernel.handleMIDIEvent(samplertest::midi(0x90, 62, 100));
    kernel.handleMIDIEvent(samplertest::midi(0x8F, 62, 0));
    render(kernel, 64);
    EXPECT_EQ(voiceNote(0), -1);

    // Malformed or other events are ignored.
    kernel.handleMIDIEvent(samplertest::midi(0x90, 64, 100, 2));
    kernel.handleMIDIEvent(samplertest::midi(0x90, 200, 100));
    kernel.handleMIDIEvent(samplertest::midi(0x90, 64, 128));
    kernel.handleMIDIEvent(samplertest::midi(0xB0, 64, 127));
    kernel.handleMIDIEvent(samplertest::midi(0xE0, 0, 80));
    render(kernel, 64);
    EXPECT_EQ(voiceNote(0), -1);

    // All notes off (123) releases every voice, the ones the pedal holds too, and the next note
    // plays at once; all sound off (120) ends every voice within 5 ms and the next note plays too.
    struct Case {
        std::uint8_t controller;
        float releaseSeconds;
    };
    for (const Case c : {Case{123, 0.0f}, Case{123, 0.05f}, Case{120, 10.0f}}) {
        SCOPED_TRACE(int(c.controller));
        kernel.setParameter(TWSamplerParameterReleaseDuration, c.releaseSeconds, false);
        kernel.sustainPedal(true);
        kernel.handleMIDIEvent(samplertest::midi(0x90, 64, 100));
        kernel.handleMIDIEvent(samplertest::midi(0x90, 67, 100));
        kernel.handleMIDIEvent(samplertest::midi(0x80, 67, 0));  // held by the pedal
        render(kernel, 64);
        ASSERT_EQ(voiceNote(1), 67);
        kernel.handleMIDIEvent(samplertest::midi(0xB5, c.controller, 0));
        const double ending = c.controller == 120 ? TWCoreSampler::kStopFadeSeconds : c.releaseSeconds;
        render(kernel, static_cast<std::uint32_t>(coretest::frames(ending)) + 64);
        for (int v = 0; v < 2; ++v) EXPECT_EQ(voiceNote(v), -1);
        kernel.handleMIDIEvent(samplertest::midi(0x90, 72, 100));
        render(kernel, 64);
        EXPECT_EQ(voiceNote(0), 72);
        kernel.setParameter(TWSamplerParameterReleaseDuration, 0.0f, false);
        render(kernel, 16);
        kernel.handleMIDIEvent(samplertest::midi(0x80, 72, 0));
        render(kernel, 64);
        EXPECT_EQ(voiceNote(0), -1) << "the pedal went up with the panic";
    }
}

TEST(SamplerKernel, OneBufferListTakesTheLeftSideOnly) {
    samplertest::LoadedKernel stereo;
    samplertest::LoadedKernel mono;
    for (auto* kernel : {&stereo.kernel, &mono.kernel}) {
        kernel->setParameter(TWSamplerParameterPitchBend, 0.3f, true);
        kernel->playNote(60, 100);
    }
    const auto two = render(stereo.kernel, 512, 2);

    // Buffer 1 of a one-buffer list is not the kernel's to touch.
    std::vector<float> left(512, 0.0f);
    std::vector<float> canary(512, 7.0f);
    platform::AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0] = {1, 512 * sizeof(float), left.data()};
    list.buffers[1] = {1, 512 * sizeof(float), canary.data()};
    mono.kernel.setBuffer(&list);
    {
        const kxtest::RenderThread rendering;
        mono.kernel.process(512, 0);
    }
    EXPECT_EQ(left, two[0]);
    EXPECT_EQ(canary, std::vector<float>(512, 7.0f));
    EXPECT_GT(coretest::peak(left), 0.1f);

    // No buffers at all: the voices still run.
    list.numberBuffers = 0;
    {
        const kxtest::RenderThread rendering;
        mono.kernel.process(64, 0);
    }
    EXPECT_EQ(mono.kernel.data->voice[0].noteNumber, 60);
}

using SamplerKernelFiles = samplertest::TempFolderTest;

TEST_F(SamplerKernelFiles, CompressedFileIsDecodedAndLoadedWithItsMapping) {
    TWSamplerDSP kernel;
    kernel.init(2, 44100);
    const std::vector<std::int32_t> frames = {8388607, -8388608, 4194304, 1, -4194304, 0};
    const auto path = folder_ / "stereo 24.wv";
    ASSERT_TRUE(kxtest::writeWavPack(path, frames, 2, 24, 32000));
    TWSampleFileDescriptor file{.sampleDescriptor = coretest::mapping(64), .path = path.c_str()};
    file.sampleDescriptor.minimumNoteNumber = 60;
    doTWSamplerLoadCompressedFile(&kernel, &file);

    ASSERT_EQ(kernel.data->sampleList.size(), 1u);
    const auto& buffer = *kernel.data->sampleList[0];
    EXPECT_EQ(buffer.sampleRate, 32000.0f);
    EXPECT_EQ(buffer.channelCount, 2);
    EXPECT_EQ(buffer.sampleCount, 3);
    EXPECT_EQ(buffer.noteNumber, 64);
    EXPECT_EQ(buffer.minimumNoteNumber, 60);
    // Interleaved in the file, one channel after the other in the engine, scaled by 1/8388608.
    const std::vector<float> expected = {8388607 / 8388608.0f, 4194304 / 8388608.0f, -4194304 / 8388608.0f,
                                         -1.0f, 1 / 8388608.0f, 0.0f};
    EXPECT_EQ(std::vector<float>(buffer.samples, buffer.samples + 6), expected);

    platform::LogCapture log;
    const auto missing = folder_ / "missing.wv";
    file.path = missing.c_str();
    doTWSamplerLoadCompressedFile(&kernel, &file);
    EXPECT_TRUE(log.contains("Wavpack error loading " + missing.string() + ": "));
    EXPECT_EQ(kernel.data->sampleList.size(), 1u);
}

TEST(SamplerKernel, UnloadingStopsVoicesBeforeTheirSamplesGo) {
    // Stop, unload, load and restart with no render between them: the render that follows must
    // not find a voice on the freed sample.
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    kernel.playNote(60, 100);
    render(kernel, 64);
    ASSERT_EQ(kernel.data->voice[0].noteNumber, 60);

    kernel.stopAllVoices();
    kernel.unloadAllSamples();
    EXPECT_TRUE(kernel.data->voice[0].isFree());
    EXPECT_EQ(kernel.data->voice[0].sampleBuffer, nullptr);
    coretest::SineSample next(coretest::mapping(72));
    kernel.loadSampleData(next.descriptor);
    kernel.buildKeyMap();
    kernel.restartVoices();
    EXPECT_EQ(coretest::peak(render(kernel, 256)[0]), 0.0f);

    // Without a stop first, unloading still ends the voices.
    kernel.playNote(72, 100);
    render(kernel, 64);
    ASSERT_EQ(kernel.data->voice[0].noteNumber, 72);
    kernel.unloadAllSamples();
    EXPECT_EQ(coretest::peak(render(kernel, 256)[0]), 0.0f);
    EXPECT_EQ(kernel.data->sampleList.size(), 0u);
}

TEST(SamplerKernel, EndingAllVoicesKeepsTheSamples) {
    // Stop, end and restart with no render between them: the held note is gone as after an
    // unload, and the next note plays the samples still held.
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    const std::size_t samples = kernel.data->sampleList.size();
    ASSERT_GT(samples, 0u);
    kernel.playNote(60, 100);
    render(kernel, 64);
    ASSERT_EQ(kernel.data->voice[0].noteNumber, 60);

    kernel.stopAllVoices();
    kernel.endAllVoices();
    kernel.buildKeyMap();
    kernel.restartVoices();
    EXPECT_TRUE(kernel.data->voice[0].isFree());
    EXPECT_EQ(kernel.data->voice[0].sampleBuffer, nullptr);
    EXPECT_EQ(coretest::peak(render(kernel, 256)[0]), 0.0f);
    EXPECT_EQ(kernel.data->sampleList.size(), samples);

    kernel.playNote(60, 100);
    EXPECT_GT(coretest::peak(render(kernel, 256)[0]), 0.0f);
}

TEST(SamplerKernel, AnEditThatThrowsGivesTheEngineBack) {
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    EXPECT_THROW(kernel.withEngine([] { throw std::bad_alloc(); }), std::bad_alloc);
    bool edited = false;
    EXPECT_TRUE(kernel.withEngine([&] { edited = true; }));
    EXPECT_TRUE(edited);
    kernel.playNote(69, 100);
    EXPECT_GT(coretest::peak(render(kernel, 512)[0]), 0.1f);
    EXPECT_EQ(kernel.skippedRenderCount(), 0u);
}

TEST(SamplerKernel, QueuedOperationsKeepTheirOrderWhenNothingRenders) {
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    // More notes than the queue holds, with no render to take them: none is lost.
    for (std::size_t i = 0; i < TWSamplerDSP::kCommandCapacity + 10; ++i) {
        kernel.playNote(static_cast<unsigned>(i % 2 == 0 ? 60 : 61), 100);
        kernel.stopNote(static_cast<unsigned>(i % 2 == 0 ? 60 : 61), true);
    }
    kernel.playNote(62, 100);
    kernel.stopAllVoices();
    kernel.playNote(63, 100);
    render(kernel, coretest::frames(TWCoreSampler::kStopFadeSeconds) + 16);
    EXPECT_EQ(kernel.droppedCommandCount(), 0u);
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(kernel.data->voice[v].isFree()) << "voice " << v;
    kernel.restartVoices();
    kernel.playNote(64, 100);
    render(kernel, 16);
    EXPECT_EQ(kernel.data->voice[0].noteNumber, 64);
}

// A render thread (a host's block with a burst of notes) fills the queue: it empties it itself
// while the engine is free, and drops rather than waits while another thread holds it.
TEST(SamplerKernel, ARenderThreadWithAFullQueueNeverWaits) {
    samplertest::LoadedKernel loaded;
    TWSamplerDSP& kernel = loaded.kernel;
    {
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < TWSamplerDSP::kCommandCapacity + 10; ++i) kernel.stopNote(60, true);
        kernel.playNote(64, 100);
    }
    render(kernel, 16);
    EXPECT_EQ(kernel.droppedCommandCount(), 0u);
    EXPECT_EQ(kernel.data->voice[0].noteNumber, 64);

    bool dropped = false;
    kernel.withEngine([&] {
        const kxtest::RenderThread rendering;
        for (std::size_t i = 0; i < TWSamplerDSP::kCommandCapacity + 3; ++i) kernel.playNote(61, 100);
        dropped = kernel.droppedCommandCount() == 3;
    });
    EXPECT_TRUE(dropped);
}

// An edit holds the engine, so nothing renders, while a thread floods the queue with note-ons and
// controller changes: a control thread fills it, a render thread (a host's block) overruns it.
// Then what ends the note: once the edit is over, the note is down 40 dB within its release.
TEST(SamplerKernel, WhatEndsANoteSurvivesAFloodedQueue) {
    constexpr float kRelease = 0.1f;
    struct Case {
        const char* name;
        bool pedal;  // the note was let go under the pedal before the flood
        void (*end)(TWSamplerDSP&);
        double endingSeconds;
    };
    const Case cases[] = {
        {"note off", false, [](TWSamplerDSP& k) { k.stopNote(60, false); }, kRelease},
        {"pedal up", true, [](TWSamplerDSP& k) { k.sustainPedal(false); }, kRelease},
        {"all notes off", false, [](TWSamplerDSP& k) { k.releaseAllVoices(); }, kRelease},
        {"all sound off", false, [](TWSamplerDSP& k) { k.fadeOutAllVoices(); }, TWCoreSampler::kStopFadeSeconds},
        {"stop all voices", false, [](TWSamplerDSP& k) { k.stopAllVoices(); }, TWCoreSampler::kStopFadeSeconds},
        {"MIDI all notes off", false,
         [](TWSamplerDSP& k) {
             const kxtest::RenderThread rendering;
             k.handleMIDIEvent(samplertest::midi(0xB0, 123, 0));
         },
         kRelease},
        {"MIDI all sound off", false,
         [](TWSamplerDSP& k) {
             const kxtest::RenderThread rendering;
             k.handleMIDIEvent(samplertest::midi(0xB0, 120, 0));
         },
         TWCoreSampler::kStopFadeSeconds},
    };
    for (const bool fromRender : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromRender ? ", render thread" : ", control thread"));
            samplertest::LoadedKernel loaded;
            TWSamplerDSP& kernel = loaded.kernel;
            kernel.setParameter(TWSamplerParameterReleaseDuration, kRelease, false);
            if (c.pedal) kernel.sustainPedal(true);
            kernel.playNote(60, 100);
            render(kernel, 2048);
            if (c.pedal) kernel.stopNote(60, false);
            const float level = coretest::peak(render(kernel, 1024)[0]);
            ASSERT_GT(level, 0.1f);

            std::promise<void> entered;
            std::promise<void> finish;
            std::thread edit([&] {
                kernel.withEngine([&] {
                    entered.set_value();
                    finish.get_future().wait();
                });
            });
            entered.get_future().wait();
            {
                // The control thread fills the queue (one more would wait for the edit); the
                // render thread overruns it.
                std::optional<kxtest::RenderThread> rendering;
                if (fromRender) rendering.emplace();
                const std::size_t flood = TWSamplerDSP::kCommandCapacity + (fromRender ? 64 : 0);
                for (std::size_t i = 0; i < flood; ++i) {
                    if (c.pedal || i % 2 == 1) {
                        kernel.setParameter(TWSamplerParameterAttackDuration, 0.0f, false);
                    } else {
                        kernel.playNote(60, 100);
                    }
                }
                c.end(kernel);
            }
            finish.set_value();
            edit.join();
            EXPECT_EQ(kernel.droppedCommandCount(), fromRender ? 64u : 0u);

            render(kernel, coretest::frames(c.endingSeconds) + 256);
            EXPECT_LT(coretest::peak(render(kernel, 1024)[0]), level / 100) << "the note rings on";
            kxtest::RenderGuard::expectClean();
        }
    }
}

// Stops and restarts of every voice kept by a full queue take effect in the order of the calls.
TEST(SamplerKernel, KeptStopsAndRestartsKeepTheirOrder) {
    for (const bool restartLast : {false, true}) {
        SCOPED_TRACE(restartLast ? "stop, restart" : "restart, stop");
        samplertest::LoadedKernel loaded;
        TWSamplerDSP& kernel = loaded.kernel;
        kernel.withEngine([&] {
            const kxtest::RenderThread rendering;
            for (std::size_t i = 0; i < TWSamplerDSP::kCommandCapacity; ++i) {
                kernel.setParameter(TWSamplerParameterAttackDuration, 0.0f, false);
            }
            if (restartLast) {
                kernel.stopAllVoices();
                kernel.restartVoices();
            } else {
                kernel.restartVoices();
                kernel.stopAllVoices();
            }
        });
        EXPECT_EQ(kernel.keptCommandCount(), 2u);
        kernel.playNote(60, 100);
        const float level = coretest::peak(render(kernel, 1024)[0]);
        if (restartLast) {
            EXPECT_GT(level, 0.1f) << "the restart came last: notes play";
        } else {
            EXPECT_EQ(level, 0.0f) << "the stop came last: notes wait for a restart";
        }
    }
}

} // namespace
