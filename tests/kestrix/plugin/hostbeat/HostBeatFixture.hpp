#pragma once
// The host-synced sequencer's shared pieces: one playable plug-in unit at 44.1 kHz per suite, its
// host blocks answering from a scripted transport, its generator bank swapped for one that records
// the layer notes it is sent, and buffers played through the unit's render block or handed to
// processHostBeat on a marked render thread.

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "tests/kestrix/engine/clock/ClockFixture.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace hostbeat {

inline constexpr double kRate = 44100;
inline constexpr std::uint32_t kFrames = 512;

/// Beat at the start of buffer k of 512 frames at 44.1 kHz.
inline double beatOf(int k, double tempo = 120) { return k * double(kFrames) / kRate * tempo / 60.0; }

inline clock_fixture::LayerNote noteOn(int layer, int note, int channel = 0) { return {layer, true, note, channel}; }
inline clock_fixture::LayerNote noteOff(int layer, int note, int channel = 0) { return {layer, false, note, channel}; }

/// What the unit's musical-context and transport-state blocks answer.
struct HostTransport {
    double tempo = 120;
    double beat = 0;
    bool moving = false;
};

class HostBeatSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new kxplugin::PluginEnvironment();
        env->makePlayable(kRate);
        unit().deallocateRenderResources();
        unit().setMusicalContextBlock([](double* tempo, double*, std::int64_t*, double* beat, std::int64_t*, double*) {
            if (tempo) *tempo = host.tempo;
            if (beat) *beat = host.beat;
            return true;
        });
        unit().setTransportStateBlock([](std::uint32_t* flags, double*, double*, double*) {
            if (flags) *flags = host.moving ? platform::TransportStateFlag::Moving : 0u;
            return true;
        });
        unit().allocateRenderResources();
        originalBank = new std::shared_ptr<CoreGeneratorBank>(conductor().instrument->core);
        recordingBank = new std::shared_ptr<clock_fixture::RecordingBank>(clock_fixture::RecordingBank::make());
        conductor().instrument->core = *recordingBank;
        output = new kxplugin::HostOutput(kFrames);
    }
    static void TearDownTestSuite() {
        conductor().processHostBeatProbe = nullptr;
        conductor().instrument->core = *originalBank;
        delete output;
        delete recordingBank;
        delete originalBank;
        delete env;
        env = nullptr;
    }

    /// The transport stopped, no keys, the arpeggiator off and set to one note a beat (up, one
    /// octave, gate ½), LFOs off in Loop mode, nothing recorded.
    void SetUp() override {
        Conductor& c = conductor();
        c.processHostBeatProbe = nullptr;
        unit().setRenderingOffline(false);
        if (c.isTransportRunning.load()) hostBuffer(0, false);
        c.isAUv3RenderingOffline.store(false);
        clock_fixture::resetPattern(c);
        c.omniMode.store(true);
        c.instrument->needsToResetSeq.store(false);
        PirrowSequencer& s = seq();
        s.setCurrentStepIndex(0);
        s.setArpIndex(0);
        s.setPositions(0);
        s.setDidTransportChange(true);
        c.internalBeatPosition.store(0);
        kxplugin::PluginEnvironment::pump();
        c.drainRealtimeWork();
        bank().removeAllOnNotes();
        bank().count.store(0);
        env->notifications.clear();
    }
    void TearDown() override { conductor().processHostBeatProbe = nullptr; }

    static Drelmont_AudioUnit& unit() { return *env->unit; }
    static Conductor& conductor() { return *env->unit->conductor; }
    static PirrowSequencer& seq() { return *env->unit->conductor->instrument->seq; }
    static clock_fixture::RecordingBank& bank() { return **recordingBank; }

    /// One 512-frame buffer through the render block with the host at `beat` and `tempo`, then the
    /// real-time posts and console lines delivered.
    static void hostBuffer(double beat, bool moving, double tempo = 120, kxplugin::EventList* events = nullptr) {
        host = {tempo, beat, moving};
        EXPECT_EQ(kxplugin::callRenderBlock(unit().internalRenderBlock(), kFrames, *output,
                                            events ? events->head() : nullptr),
                  0);
        kxplugin::PluginEnvironment::pump();
    }
    /// Presses (0x90) or releases (0x80) keys through a buffer of the stopped host transport, then
    /// runs the work the render thread left for the main queue.
    static void keys(std::uint8_t status, std::initializer_list<std::uint8_t> notes, bool moving = false,
                     double beat = 0) {
        kxplugin::EventList events;
        for (const std::uint8_t note : notes) events.midi(status, note, status == 0x90 ? 100 : 0);
        hostBuffer(beat, moving, 120, &events);
        conductor().drainRealtimeWork();
    }
    /// processHostBeat on a thread marked rendering, then the real-time posts delivered.
    static void renderThreadBeat(std::uint32_t frames, double beat) {
        {
            const kxtest::RenderThread rendering;
            conductor().processHostBeat(frames, beat);
        }
        kxplugin::PluginEnvironment::pump();
    }
    /// The "beatPosition" entries of the "SequencerBeatOn" posts so far.
    static std::vector<int> beatOnSteps() {
        std::vector<int> steps;
        for (const auto& post : env->notifications.named(AppNotification::sequencerBeatOn)) {
            const auto found = post.userInfo.find(AppUserInfoKey::beatPosition);
            steps.push_back(found == post.userInfo.end() ? -1 : std::any_cast<int>(found->second));
        }
        return steps;
    }

    static inline kxplugin::PluginEnvironment* env = nullptr;
    static inline HostTransport host;
    static inline std::shared_ptr<CoreGeneratorBank>* originalBank = nullptr;
    static inline std::shared_ptr<clock_fixture::RecordingBank>* recordingBank = nullptr;
    static inline kxplugin::HostOutput* output = nullptr;
};

} // namespace hostbeat
