#pragma once
// The clock tests' shared pieces: one conductor per suite (its own folders, an offline engine,
// the main queue on the test thread) whose generator bank is swapped for one that records the
// layer notes it is sent, without allocating, and a log of the app centre's posts.

#include <gtest/gtest.h>

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace clock_fixture {

/// One layer note the bank was sent.
struct LayerNote {
    int layer = 0;
    bool on = false;
    int note = 0;
    int channel = 0;
    double beat = 0;         // the beat of the buffer being rendered, when a probe set it
    double previousBeat = 0; // and of the buffer before it
    friend bool operator==(const LayerNote& a, const LayerNote& b) {
        return a.layer == b.layer && a.on == b.on && a.note == b.note && a.channel == b.channel;
    }
};

inline std::ostream& operator<<(std::ostream& out, const LayerNote& n) {
    return out << "{layer " << n.layer << (n.on ? " on " : " off ") << n.note << " ch " << n.channel << "}";
}

/// Records each layer note once (a note-off reaches both samplers of its layer; the oscillator
/// sampler's copy is left out) and still sends it on.
class RecordingBank : public CoreGeneratorBank {
public:
    static std::shared_ptr<RecordingBank> make() {
        std::shared_ptr<RecordingBank> bank(new RecordingBank());
        bank->setUp();
        return bank;
    }

    static constexpr int capacity = 8192;
    std::array<LayerNote, capacity> notes{};
    std::atomic<int> count{0};
    std::atomic<double> beat{0};
    std::atomic<double> previousBeat{0};

    std::vector<LayerNote> list() const {
        return {notes.begin(), notes.begin() + std::min(count.load(), capacity)};
    }
    std::vector<LayerNote> takeList() {
        auto taken = list();
        count.store(0);
        return taken;
    }

protected:
    void sendSamplerEvent(int samplerIndex, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                          std::uint32_t offset) override {
        const bool on = (status & 0xF0) == 0x90;
        const bool oscSampler = samplerIndex == kOscSampler1 || samplerIndex == kOscSampler2;
        if (on || !oscSampler) {
            const int at = count.fetch_add(1);
            if (at < capacity) {
                notes[static_cast<std::size_t>(at)] = {samplerIndex == kSampler1 || samplerIndex == kOscSampler1 ? 1 : 2,
                                                       on, data1, status & 0x0F, beat.load(), previousBeat.load()};
            }
        }
        CoreGeneratorBank::sendSamplerEvent(samplerIndex, status, data1, data2, offset);
    }
};

/// Every post on the app's centre while it lives: name, sender, the "beatPosition" entry and, for
/// the clock's own notifications, the object's text (a real-time post's object lives only while
/// it is delivered).
class PostLog {
public:
    struct Post {
        std::string name;
        const void* sender = nullptr;
        std::optional<int> beatPosition;
        std::optional<std::string> object;
    };

    PostLog()
        : token_(LocalNotificationCenter::shared().center->addObserver(
              "", nullptr, [this](const platform::Notification& notification) {
                  Post post{notification.name, notification.sender, std::nullopt, std::nullopt};
                  const bool clockPost = post.name == AppNotification::sequencerBeatOn ||
                                         post.name == AppNotification::sequencerStopped ||
                                         post.name == AppNotification::recordingNoteStarted ||
                                         post.name == AppNotification::transportStarted;
                  if (clockPost && post.sender != nullptr)
                      post.object = *static_cast<const std::string*>(post.sender);
                  const auto found = notification.userInfo.find(AppUserInfoKey::beatPosition);
                  if (found != notification.userInfo.end()) {
                      if (const int* value = std::any_cast<int>(&found->second)) post.beatPosition = *value;
                  }
                  posts.push_back(std::move(post));
              })) {}
    ~PostLog() { LocalNotificationCenter::shared().center->removeObserver(token_); }
    PostLog(const PostLog&) = delete;
    PostLog& operator=(const PostLog&) = delete;

    std::vector<Post> named(const std::string& name) const {
        std::vector<Post> found;
        for (const Post& post : posts) {
            if (post.name == name) found.push_back(post);
        }
        return found;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const Post& post : posts) all.push_back(post.name);
        return all;
    }

    std::vector<Post> posts;

private:
    platform::ObserverToken token_;
};

/// Points the clock's device choice (KX_AUDIO_DEVICE) elsewhere while it lives.
class DeviceChoice : public kxtest::ScopedEnvironment {
public:
    explicit DeviceChoice(const char* choice) : ScopedEnvironment("KX_AUDIO_DEVICE", choice) {}
};

/// One conductor for a suite (its own folders, an offline engine, the main queue on the test
/// thread), its bank recording.
struct Harness {
    static void setUp() {
        // The in-process MIDI back end: no JACK client for the conductor's MIDI object.
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
        folders = new kxtest::ScopedFolders();
        platform::MainQueue::bindToCurrentThread();
        kxtest::restoreManagerState();
        auto engine = platform::AudioEngine::make();
        engine->enableManualRenderingMode(platform::ManualRenderingMode::Offline, TWSettings::audioFormat(),
                                          kxtest::kMaximumFrames);
        TWManager::setEngine(engine);
        LocalNotificationCenter::shared();
        shared = new std::shared_ptr<Conductor>(Conductor::make());
        originalBank = new std::shared_ptr<CoreGeneratorBank>(conductor().instrument->core);
        recordingBank = new std::shared_ptr<RecordingBank>(RecordingBank::make());
        conductor().instrument->core = *recordingBank;
    }
    static void tearDown() {
        conductor().sequencerAU.store(nullptr);
        conductor().renderSequencerProbe = nullptr;
        conductor().instrument->core = *originalBank;
        delete recordingBank;
        delete originalBank;
        delete shared;
        shared = nullptr;
        platform::MainQueue::runPending();
        LocalNotificationCenter::shared().deliverRealtimePosts();
        kxtest::restoreManagerState();
        delete folders;
        folders = nullptr;
    }

    static Conductor& conductor() { return **shared; }
    static PirrowSequencer& seq() { return *conductor().instrument->seq; }
    static RecordingBank& bank() { return **recordingBank; }

    static inline kxtest::ScopedFolders* folders = nullptr;
    static inline std::shared_ptr<Conductor>* shared = nullptr;
    static inline std::shared_ptr<CoreGeneratorBank>* originalBank = nullptr;
    static inline std::shared_ptr<RecordingBank>* recordingBank = nullptr;
};

/// The LFOs off in Loop mode with their flags down, MIDI channel 0, recording disarmed, and the
/// sequencer stopped with no keys or sounding notes, set to one note a beat (arpeggiator, up, one
/// octave, gate ½, 16 steps, both layers, velocity 90, 120 bpm).
inline void resetPattern(Conductor& c) {
    HalvorInstrument& in = *c.instrument;
    for (auto* enabled : {&in.lfoData->isLFO1Enabled, &in.lfoData->isLFO2Enabled, &in.lfoData->isLFO3Enabled})
        enabled->store(false);
    for (auto* mode : {&in.lfo1Mode, &in.lfo2Mode, &in.lfo3Mode}) mode->store(LFOMode::Loop);
    for (auto* flag : {&c.lfo1Retrigger, &c.lfo2Retrigger, &c.lfo3Retrigger, &c.lfoNewNote}) flag->store(false);
    c.midiChannelIn.store(0);
    c.isRecordingArmed.store(false);

    PirrowSequencer& s = *in.seq;
    s.removeAllHeldNotes();
    SequencerEventList sounding;
    s.stopSequencerNotes(sounding);
    s.setIsRunning(0);
    s.setIsArpModeOn(true);
    s.setIsSeqModeOn(false);
    s.setArpType(0);
    s.setArpOctave(0);
    s.setSteps(16);
    s.setGate(0.5);
    s.setDivision(0.5);
    s.setDestination(0);
    s.setVelocity(90);
    s.setTempo(120);
    s.setResetSequencerIfNotHoldingNotes(true);
}

/// A running step sequence on layer 1 with the chord 64 + 60 held, recording armed, LFO 1 in
/// Retrigger and LFOs 2 and 3 in ArpShot mode, every retrigger flag up.
inline void armRecordingChord(Conductor& c) {
    HalvorInstrument& in = *c.instrument;
    in.lfo1Mode.store(LFOMode::Retrigger);
    in.lfo2Mode.store(LFOMode::ArpShot);
    in.lfo3Mode.store(LFOMode::ArpShot);
    for (auto* flag : {&c.lfo1Retrigger, &c.lfo2Retrigger, &c.lfo3Retrigger}) flag->store(true);
    PirrowSequencer& s = *in.seq;
    s.setIsArpModeOn(false);
    s.setIsSeqModeOn(true);
    s.setDestination(1);
    s.addHeldNote(64);
    s.addHeldNote(60);
    s.setIsRunning(1);
    c.isRecordingArmed.store(true);
}

class ClockSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Harness::setUp(); }
    static void TearDownTestSuite() { Harness::tearDown(); }

    static Conductor& conductor() { return Harness::conductor(); }
    static PirrowSequencer& seq() { return Harness::seq(); }
    static RecordingBank& bank() { return Harness::bank(); }
};

} // namespace clock_fixture
