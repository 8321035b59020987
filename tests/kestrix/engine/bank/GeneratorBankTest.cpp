// The generator bank: its graph and starting settings, the MIDI events its layers send, the
// held-note record, pitch and filter pushes, the oscillator switch, sound loading and what it
// renders (the pulse wave's spectrum among it).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Kestrix/Audio/Unison.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TestPaths.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace generator_bank_test {

/// Channel 0, typed so that play(note, velocity, channel, offset) is chosen over the framework's
/// play(note, velocity, frequency, channel).
constexpr std::uint8_t ch0 = 0;

/// One MIDI message the bank sent to a sampler's unit.
struct Sent {
    int sampler;
    std::uint8_t status, data1, data2;
    std::uint32_t offset;
    friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{sampler " << s.sampler << ", " << int(s.status) << ", " << int(s.data1) << ", " << int(s.data2)
               << " @" << s.offset << "}";
}

/// Records the messages on their way to the units (and still sends them).
class RecordingBank : public CoreGeneratorBank {
public:
    static std::shared_ptr<RecordingBank> make() {
        std::shared_ptr<RecordingBank> bank(new RecordingBank());
        bank->setUp();
        return bank;
    }
    std::vector<Sent> sent;

    static constexpr int sampler1 = kSampler1, sampler2 = kSampler2, oscSampler1 = kOscSampler1,
                         oscSampler2 = kOscSampler2;

protected:
    void sendSamplerEvent(int samplerIndex, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                          std::uint32_t offset) override {
        sent.push_back({samplerIndex, status, data1, data2, offset});
        CoreGeneratorBank::sendSamplerEvent(samplerIndex, status, data1, data2, offset);
    }
};

class GeneratorBank : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess));
        platform::InProcessMIDI::removeAll();
        TWSettings::setBufferLength(TWSettings::BufferLength::fromRawValue(8).value());
    }
    void TearDown() override {
        platform::InProcessMIDI::removeAll();
        platform::MIDISystem::flush();
        kxtest::ManagerTest::TearDown();
    }

    /// Renders the engine offline (the bank as its output): left channel, under the render guard.
    static std::vector<float> render(std::uint32_t frames) {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        const auto rendering = engine();
        std::vector<float> left;
        left.reserve(frames);
        for (std::uint32_t done = 0; done < frames;) {
            const auto n = std::min<std::uint32_t>(512, frames - done);
            {
                const kxtest::RenderThread guard;
                EXPECT_EQ(rendering->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
            }
            left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + n);
            done += n;
        }
        return left;
    }

    static double rms(const std::vector<float>& samples) {
        double sum = 0;
        for (float s : samples) sum += double(s) * s;
        return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
    }

    // The manager drops its output under its own lock, and a node's destructor asks the manager
    // for the engine: a node the manager holds must outlive TearDown.
    std::shared_ptr<TWNode> output_;

    static SFZDefinition squareWave() {
        SFZDefinition definition;
        definition.id = 256;
        definition.url = kxtest::testDataDir() / "sfz" / "Square Wave (sound set).sfz";
        definition.name = "Square Wave";
        return definition;
    }
};

} // namespace generator_bank_test

using namespace generator_bank_test;

TEST_F(GeneratorBank, BuildsItsGraphWithTheStartingSettings) {
    const auto bank = CoreGeneratorBank::make();

    EXPECT_EQ(bank->name(), "Kestrix");
    ASSERT_NE(bank->midiIn(), 0u);
    std::int32_t hidden = 0;
    ASSERT_EQ(platform::MIDIObjectGetIntegerProperty(bank->midiIn(), platform::kMIDIPropertyPrivate, &hidden), 0);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(platform::MIDIGetNumberOfDestinations(), 0u);
    EXPECT_EQ(platform::MIDIGetNumberOfSources(), 0u);

    const std::vector<std::shared_ptr<TWSampler>> samplers{bank->sampler1(), bank->sampler2(), bank->oscSampler1(),
                                                           bank->oscSampler2()};
    EXPECT_EQ(bank->samplers(), samplers);
    for (const auto& sampler : samplers) EXPECT_NE(sampler, bank->noiseOsc());
    for (const auto& sampler : {bank->sampler1(), bank->noiseOsc()}) {
        EXPECT_EQ(sampler->masterVolume(), 1);
        EXPECT_NE(sampler->internalAU(), nullptr);
    }
    EXPECT_EQ(bank->osc1Booster()->gain(), 0.5);
    EXPECT_EQ(bank->osc2Booster()->gain(), 0.5);
    EXPECT_EQ(bank->oscBalancer()->balance(), 0);
    EXPECT_EQ(bank->moogFilterMixer()->volume(), 1);
    EXPECT_EQ(bank->highPassMixer()->volume(), 0);
    EXPECT_EQ(bank->bandPassMixer()->volume(), 0);
    EXPECT_FALSE(bank->highPassFilter()->isStarted());
    EXPECT_FALSE(bank->bandPassFilter()->isStarted());
    EXPECT_EQ(bank->highPassFilter()->cutoffFrequency(), 6900);
    EXPECT_EQ(bank->highPassFilter()->resonance(), 0);
    EXPECT_EQ(bank->bandPassFilter()->centerFrequency(), 2000);
    EXPECT_EQ(bank->bandPassFilter()->bandwidth(), 100);

    const auto& ring = *bank->ringModulator();
    EXPECT_FALSE(ring.isStarted());
    EXPECT_FALSE(ring.isOn.load());
    EXPECT_EQ(ring.knobPosition.load(), 0.5f);
    EXPECT_EQ(ring.frequency1(), 0.5);
    EXPECT_EQ(ring.frequency2(), 100);
    EXPECT_EQ(ring.balance(), 1);

    EXPECT_EQ(bank->tremolo()->frequency(), 10);
    EXPECT_EQ(bank->tremolo()->depth(), 1);
    EXPECT_EQ(bank->tremolo()->knobPosition.load(), 0);
    EXPECT_EQ(bank->outputNode(), bank->tremolo()->outputNode()) << "the tremolo is the bank's output";
    EXPECT_EQ(bank->unisonEffect()->numberOfStreams, 2);

    EXPECT_TRUE(bank->onNotes().empty());
    EXPECT_FALSE(bank->isPresetLoaded());
    EXPECT_EQ(bank->sampler1Range(), (NoteRange{0, 127}));
    EXPECT_EQ(bank->keyATuning(), 440);
    EXPECT_EQ(bank->layer1FilterType(), FilterWaveforms::lowpass);
    EXPECT_EQ(bank->osc1Wave(), OSCWaveforms::sine);
    EXPECT_TRUE(bank->isSamplerFilterOn());
    EXPECT_TRUE(bank->isVintageFilterADSR());
    EXPECT_EQ(bank->layer1TempRelease(), 0.2);
    EXPECT_EQ(bank->fmPitchKnobPosition(), 0.3f);
}

TEST_F(GeneratorBank, LayerNotesReachTheSamplerUnitsAsMIDIEvents) {
    const auto bank = RecordingBank::make();
    constexpr int s1 = RecordingBank::sampler1, s2 = RecordingBank::sampler2, o1 = RecordingBank::oscSampler1,
                  o2 = RecordingBank::oscSampler2;
    const std::uint8_t ch = 3, note = 60;
    const std::uint32_t offset = 1000;  // 1000 mod 256 = 232 at buffer length raw value 8

    // Sample mode: note-on to sampler1, velocity unchanged by the 0…127 scaling.
    bank->startLayer1Note(note, 100, ch, offset);
    EXPECT_EQ(bank->sent, (std::vector<Sent>{{s1, 0x93, 60, 100, 232}}));

    // Oscillator mode sends to oscSampler2; the note-off goes to both samplers of the layer,
    // oscillator sampler first, whatever the mode and with velocity 0.
    bank->sent.clear();
    bank->setLayer2OscMode(true);
    bank->startLayer2Note(note, 1, 0, 255);
    bank->stopLayer2Note(note, ch, offset);
    bank->setLayer2OscMode(false);
    bank->stopLayer2Note(note, 15, 256);
    EXPECT_EQ(bank->sent, (std::vector<Sent>{{o2, 0x90, 60, 1, 255},
                                             {o2, 0x83, 60, 0, 232},
                                             {s2, 0x83, 60, 0, 232},
                                             {o2, 0x8F, 60, 0, 0},
                                             {s2, 0x8F, 60, 0, 0}}));

    // Key ranges: a note above layer 1's range but inside layer 2's starts layer 2 only, is
    // still recorded, and its note-off needs no range.
    bank->sent.clear();
    bank->setSampler1Range({0, 64});
    bank->setSampler2Range({60, 100});
    bank->play(72, 90, ch0, 0);
    EXPECT_EQ(bank->sent, (std::vector<Sent>{{s2, 0x90, 72, 90, 0}}));
    EXPECT_EQ(bank->onNotes(), (std::vector<NotePair>{{72, 90}}));
    bank->sent.clear();
    bank->stopLayer1Note(72, 0, 0);
    EXPECT_EQ(bank->sent, (std::vector<Sent>{{o1, 0x80, 72, 0, 0}, {s1, 0x80, 72, 0, 0}}));

    // Other buffer lengths: the offset wraps at 2^raw value.
    TWSettings::setBufferLength(TWSettings::BufferLength::fromRawValue(5).value());
    bank->sent.clear();
    bank->startLayer1Note(10, 127, 0, 100);
    EXPECT_EQ(bank->sent, (std::vector<Sent>{{s1, 0x90, 10, 127, 4}}));

    // A velocity above 127 is sent as 127 (a data byte stays below 0x80), and recorded as played;
    // channels above 15 keep their low four bits.
    bank->sent.clear();
    bank->play(20, 200, static_cast<std::uint8_t>(17), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(bank->sent, (std::vector<Sent>{{s1, 0x91, 20, 127, 31}}));
    EXPECT_EQ(bank->onNoteVelocity(20), 200);

    // Notes outside MIDI's range start nothing and are not recorded.
    bank->sent.clear();
    bank->play(200, 100, ch0, 0);
    EXPECT_TRUE(bank->sent.empty());
    EXPECT_EQ(bank->onNoteVelocity(200), -1);

    // Nor with ranges reaching past them, and their note-offs stop nothing: seven bits of 200
    // would be note 72.
    bank->setSampler1Range({0, 255});
    bank->setSampler2Range({100, 255});
    for (const bool oscMode : {false, true}) {
        bank->setLayer1OscMode(oscMode);
        bank->play(200, 100, ch0, 0);
        bank->stopLayer1Note(200, 0, 0);
        bank->stopLayer2Note(200, 0, 0);
    }
    EXPECT_TRUE(bank->sent.empty());
}

TEST_F(GeneratorBank, HeldNotesKeepOnePairPerNoteAndThePanicsEmptyThemAndTheMonoHelpers) {
    const auto bank = CoreGeneratorBank::make();
    bank->play(60, 100, ch0, 0);
    bank->play(60, 80, ch0, 0);
    bank->play(0, 0, ch0, 0);
    EXPECT_EQ(bank->onNotes(), (std::vector<NotePair>{{0, 0}, {60, 80}}));
    bank->removeOnNotes(0);
    EXPECT_EQ(bank->onNotes(), (std::vector<NotePair>{{60, 80}}));

    using Panic = void (CoreGeneratorBank::*)();
    for (const Panic panic : {&CoreGeneratorBank::stopAllNotes, &CoreGeneratorBank::silenceAllVoices}) {
        // Both layers in mono pulse-width mode: the notes go through the helpers.
        bank->setLayer1OscMode(true);
        bank->setOsc1Wave(OSCWaveforms::pwm);
        bank->setLayer2OscMode(true);
        bank->setLayer2PWMMode(true);
        bank->setIsMono(true);
        for (const std::uint8_t note : {64, 60, 67}) bank->play(note, 90, ch0, 0);
        EXPECT_EQ(bank->monoSynth1Helper()->heldNotes(), (std::vector<std::uint8_t>{60, 64, 67}));
        EXPECT_EQ(bank->monoSynth2Helper()->heldNotes(), (std::vector<std::uint8_t>{60, 64, 67}));
        EXPECT_EQ(bank->onNotes().size(), 3u);

        ((*bank).*panic)();
        EXPECT_TRUE(bank->onNotes().empty());
        EXPECT_TRUE(bank->monoSynth1Helper()->heldNotes().empty());
        EXPECT_TRUE(bank->monoSynth2Helper()->heldNotes().empty());
    }
}

TEST_F(GeneratorBank, PitchSumsAndThePitchEnvelopeReachTheirLayersOnly) {
    const auto bank = CoreGeneratorBank::make();
    bank->setGlobalbend(2);
    bank->setGlobalBendTuning(-0.5);
    bank->setLayer1BendTuning(1.25);
    bank->setSampler1SemitoneOffset(-12);
    bank->setSampler1Detune(0.125);
    bank->setLayer2BendTuning(3);
    bank->updateLayer1PitchBend();
    const double layer1 = 2 - 0.5 + 1.25 - 12 + 0.125;
    EXPECT_EQ(bank->sampler1()->pitchBend(), layer1);
    EXPECT_EQ(bank->twPWMOsc1()->pitchBend(), layer1);
    EXPECT_EQ(bank->oscSampler1()->pitchBend(), layer1);
    EXPECT_EQ(bank->monoSynth1Helper()->basePitchBend(), layer1);
    EXPECT_EQ(bank->sampler2()->pitchBend(), 0);
    EXPECT_EQ(bank->twPWMOsc2()->pitchBend(), 0);
    EXPECT_EQ(bank->oscSampler2()->pitchBend(), 0);
    EXPECT_EQ(bank->monoSynth2Helper()->basePitchBend(), 0);
    bank->updatePitchBend();
    EXPECT_EQ(bank->oscSampler2()->pitchBend(), 2 - 0.5 + 3);
    EXPECT_EQ(bank->monoSynth2Helper()->basePitchBend(), 2 - 0.5 + 3);

    // A value that is not a number keeps the previous one.
    bank->setGlobalbend(std::numeric_limits<double>::quiet_NaN());
    bank->setSampler1Detune(std::numeric_limits<double>::infinity());
    EXPECT_EQ(bank->layer1PitchSum(), layer1);

    // Layer 2 only: 1.1 s on its samplers, 1.1 / 5.5 = 0.2 s on its synth.
    const double synthDecay = bank->twPWMOsc1()->pitchDecayDuration();
    bank->setFmDestination(2);
    bank->setPitchDecayDuration(1.1);
    EXPECT_EQ(bank->sampler2()->pitchDecayDuration(), 1.1);
    EXPECT_EQ(bank->oscSampler2()->pitchDecayDuration(), 1.1);
    EXPECT_NEAR(bank->twPWMOsc2()->pitchDecayDuration(), 0.2, 1e-12);
    EXPECT_EQ(bank->sampler1()->pitchDecayDuration(), 0);
    EXPECT_EQ(bank->oscSampler1()->pitchDecayDuration(), 0);
    EXPECT_EQ(bank->twPWMOsc1()->pitchDecayDuration(), synthDecay);

    // No layer for 3; both for 0 (semitones unscaled on the synths).
    bank->setFmDestination(3);
    bank->setPitchADSRSemitones(7);
    bank->setPitchReleaseDuration(2.2);
    EXPECT_EQ(bank->sampler2()->pitchADSRSemitones(), 0);
    EXPECT_EQ(bank->sampler2()->pitchReleaseDuration(), 0);
    bank->setFmDestination(0);
    bank->setPitchADSRSemitones(7);
    bank->setPitchReleaseDuration(std::numeric_limits<double>::quiet_NaN());
    for (const auto& sampler : bank->samplers()) {
        EXPECT_EQ(sampler->pitchADSRSemitones(), 7);
        EXPECT_EQ(sampler->pitchReleaseDuration(), 0);
    }
    EXPECT_EQ(bank->twPWMOsc1()->pitchADSRSemitones(), 7);
    EXPECT_EQ(bank->twPWMOsc2()->pitchADSRSemitones(), 7);

    bank->resetPitchEnvelope();
    for (const auto& sampler : bank->samplers()) {
        EXPECT_EQ(sampler->pitchAttackDuration(), 0.001);
        EXPECT_EQ(sampler->pitchADSRSemitones(), 0);
        EXPECT_EQ(sampler->pitchDecayDuration(), 0);
    }
    EXPECT_EQ(bank->twPWMOsc2()->pitchDecayDuration(), 0);
}

TEST_F(GeneratorBank, FilterTypesSwitchTheFilterSectionsPaths) {
    struct Case {
        FilterWaveforms type;
        double moog, highPass, bandPass;
        bool samplerFilter, highPassStarted, bandPassStarted;
    };
    const Case cases[] = {{FilterWaveforms::highpass, 0, 1, 0, false, true, false},
                          {FilterWaveforms::bandpass, 0, 0, 1, false, false, true},
                          {FilterWaveforms::lowpass, 1, 0, 0, true, false, false}};
    const auto bank = CoreGeneratorBank::make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.rawValue());
        bank->setLayer1FilterType(c.type);
        bank->applyLayer1FilterType();
        EXPECT_EQ(bank->moogFilterMixer()->volume(), c.moog);
        EXPECT_EQ(bank->highPassMixer()->volume(), c.highPass);
        EXPECT_EQ(bank->bandPassMixer()->volume(), c.bandPass);
        EXPECT_EQ(bank->isSamplerFilterOn(), c.samplerFilter);
        EXPECT_EQ(bank->highPassFilter()->isStarted(), c.highPassStarted);
        EXPECT_EQ(bank->bandPassFilter()->isStarted(), c.bandPassStarted);
    }
}

TEST_F(GeneratorBank, Osc1WaveReplaysLayerOnesHeldNotesOnlyOnceLoadedAndWithTheSequencerStopped) {
    const auto bank = RecordingBank::make();
    constexpr int o1 = RecordingBank::oscSampler1;
    bank->setSampler1Range({0, 80});
    bank->setChannel(5);

    // Sample mode: only the wave is stored.
    bank->setOsc1Wave(OSCWaveforms::pwm);
    EXPECT_EQ(bank->osc1Wave(), OSCWaveforms::pwm);
    EXPECT_FALSE(bank->layer1PWMMode());

    // Oscillator mode, mono pulse-width notes held: 60 inside layer 1's range, 100 outside.
    bank->setLayer1OscMode(true);
    bank->setOsc1Wave(OSCWaveforms::pwm);
    EXPECT_TRUE(bank->layer1PWMMode());
    bank->setIsMono(true);
    bank->play(60, 70, ch0, 0);
    bank->play(100, 90, ch0, 0);
    EXPECT_EQ(bank->monoSynth1Helper()->heldNotes(), (std::vector<std::uint8_t>{60}));

    struct Case {
        bool loaded, sequencerRunning;
        std::vector<Sent> replayed;
    };
    const Case cases[] = {{false, false, {}}, {true, true, {}}, {true, false, {{o1, 0x95, 60, 70, 0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loaded " << c.loaded << ", sequencer " << c.sequencerRunning);
        bank->setIsPresetLoaded(c.loaded);
        bank->setIsSeqRunning(c.sequencerRunning);
        bank->setOsc1Wave(OSCWaveforms::pwm);
        bank->sent.clear();
        // pwm → saw: the synth's notes stop (the helper forgets its keys), then the replay.
        bank->setOsc1Wave(OSCWaveforms::saw);
        EXPECT_FALSE(bank->layer1PWMMode());
        EXPECT_TRUE(bank->monoSynth1Helper()->heldNotes().empty());
        EXPECT_EQ(bank->sent, c.replayed);
    }

    // saw → pwm replays on the synth: through the mono helper here.
    bank->setOsc1Wave(OSCWaveforms::pwm);
    EXPECT_EQ(bank->monoSynth1Helper()->heldNotes(), (std::vector<std::uint8_t>{60}));
}

TEST_F(GeneratorBank, LoadedSoundSetsSoundAndMarkTheBankLoadedHalfASecondLaterWhileItLives) {
    const platform::VirtualTimeScope virtualTime;
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    EXPECT_EQ(rms(render(4096)), 0.0) << "no sound before a note";

    bank->loadLayer1Sound(squareWave());
    ASSERT_NE(bank->layer1SFZ(), nullptr);
    EXPECT_EQ(bank->layer1SFZ()->id, 256);
    EXPECT_EQ(bank->layer1SFZ()->url, squareWave().url);
    EXPECT_EQ(bank->layer2SFZ(), nullptr);
    platform::Clock::advance(0.49);
    EXPECT_FALSE(bank->isPresetLoaded());
    platform::Clock::advance(0.01);
    EXPECT_TRUE(bank->isPresetLoaded());

    bank->play(60, 100, ch0, 1000);
    const auto note = render(8192);
    EXPECT_GT(rms(note), 0.01);
    for (float sample : note) ASSERT_TRUE(std::isfinite(sample));
    bank->stopAllNotes();
    render(4410);
    EXPECT_LT(rms(render(4096)), 1e-4) << "the panic silences the note";

    // A missing sound set: the definition is still kept and the bank still marked loaded.
    bank->setIsPresetLoaded(false);
    SFZDefinition missing = squareWave();
    missing.url = kxtest::testDataDir() / "sfz" / "no such sound set.sfz";
    bank->loadLayer2Sound(missing);
    ASSERT_NE(bank->layer2SFZ(), nullptr);
    EXPECT_EQ(bank->layer2SFZ()->url, missing.url);
    platform::Clock::advance(0.5);
    EXPECT_TRUE(bank->isPresetLoaded());

    // A bank that goes before its delayed step: the step finds no bank and does nothing.
    std::weak_ptr<CoreGeneratorBank> gone;
    {
        const auto other = CoreGeneratorBank::make();
        other->loadLayer2Sound(squareWave());
        gone = other;
    }
    EXPECT_TRUE(gone.expired()) << "nothing keeps a bank alive, its MIDI input included";
    platform::Clock::advance(0.5);
    TWManager::stop();
}

TEST_F(GeneratorBank, ALayerSoundAlreadyLoadedIsNotReadAgainAndSoundsAsAFullReload) {
    const platform::VirtualTimeScope virtualTime;
    SFZDefinition piano = squareWave();
    piano.id = 1;
    piano.url = kxtest::testDataDir() / "sfz" / "Piano 1 (sound set).sfz";
    piano.name = "Piano 1";
    SFZDefinition renamed = squareWave();
    renamed.name = "Square Wave, renamed";
    SFZDefinition moved = squareWave();
    moved.url = piano.url;

    // Which loads read the map again: only a definition that differs from the one loaded.
    struct Step {
        const char* what;
        int layer;
        SFZDefinition definition;
        std::uint64_t loadsAfter;
    };
    const auto bank = CoreGeneratorBank::make();
    const std::vector<Step> steps{
        {"first load", 1, squareWave(), 1},     {"the same again", 1, squareWave(), 1},
        {"layer 2's first", 2, squareWave(), 2}, {"layer 2 again", 2, squareWave(), 2},
        {"another sound", 1, piano, 3},         {"back to the first", 1, squareWave(), 4},
        {"another name", 1, renamed, 5},        {"same id, another map", 1, moved, 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        bank->setIsPresetLoaded(false);
        if (step.layer == 1) bank->loadLayer1Sound(step.definition);
        else bank->loadLayer2Sound(step.definition);
        EXPECT_EQ(bank->layerSoundLoads(), step.loadsAfter);
        const auto kept = step.layer == 1 ? bank->layer1SFZ() : bank->layer2SFZ();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(*kept, step.definition);
        EXPECT_EQ(step.layer == 1 ? bank->layer1SoundID() : bank->layer2SoundID(), step.definition.id);
        platform::Clock::advance(0.5);
        EXPECT_TRUE(bank->isPresetLoaded()) << "a kept sound still marks the bank loaded";
    }

    // Two banks with one history: a note, then the same sound asked for again. The first keeps
    // its samples, the second reads the map afresh (another sound first); the next note is the
    // same to the sample, and a note held across the request stops as a reload stops it.
    const auto play = [&](const std::shared_ptr<CoreGeneratorBank>& played, bool reload) {
        output_ = played;
        TWManager::setOutput(played);
        TWManager::start();
        played->loadLayer1Sound(piano);
        played->setIsPresetLoaded(true);
        played->play(60, 100, ch0, 0);
        std::vector<float> heard = render(4096);
        if (reload) played->loadLayer1Sound(squareWave());
        played->loadLayer1Sound(piano);
        const std::vector<float> across = render(4096);
        played->stopAllNotes();
        render(8192);
        played->play(64, 90, ch0, 0);
        const std::vector<float> after = render(8192);
        TWManager::stop();
        heard.insert(heard.end(), across.begin(), across.end());
        heard.insert(heard.end(), after.begin(), after.end());
        return heard;
    };
    const auto kept = CoreGeneratorBank::make();
    const std::vector<float> keptSound = play(kept, false);
    const auto reloaded = CoreGeneratorBank::make();
    const std::vector<float> reloadedSound = play(reloaded, true);
    EXPECT_EQ(kept->layerSoundLoads(), 1u);
    EXPECT_EQ(reloaded->layerSoundLoads(), 3u);
    EXPECT_GT(rms(std::vector<float>(keptSound.end() - 8192, keptSound.end())), 0.01) << "the last note sounds";
    ASSERT_EQ(keptSound.size(), reloadedSound.size());
    for (std::size_t i = 0; i < keptSound.size(); ++i) {
        ASSERT_TRUE(std::isfinite(keptSound[i])) << i;
        ASSERT_EQ(keptSound[i], reloadedSound[i]) << "frame " << i;
    }
    platform::Clock::advance(0.5);
}

TEST_F(GeneratorBank, PulseWidthNotesSoundAtTheirKeyATuningFrequency) {
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    bank->setKeyATuning(432);
    bank->setKeyATuning(std::numeric_limits<double>::quiet_NaN());
    bank->setKeyATuning(-1);
    EXPECT_EQ(bank->keyATuning(), 432);
    bank->setLayer1OscMode(true);
    bank->setOsc1Wave(OSCWaveforms::pwm);
    bank->play(69, 127, ch0, 0);
    render(4410);
    const auto note = render(22050);
    EXPECT_NEAR(kxtest::measureSine(note, TWSettings::sampleRate()).frequency, 432.0, 1.0);
    EXPECT_GT(rms(note), 0.01);

    // An octave lower on layer 1 with the same tuning, through the mono helper.
    bank->stopAllNotes();
    bank->setIsMono(true);
    bank->play(57, 127, ch0, 0);
    render(4410);
    EXPECT_NEAR(kxtest::measureSine(render(22050), TWSettings::sampleRate()).frequency, 216.0, 0.5);

    // Settings far outside their controls' ranges: finite samples on every layer path.
    {
        bank->stopAllNotes();
        bank->setIsMono(false);
        bank->setFmDestination(0);
        bank->setGlobalbend(1e30);
        bank->setSampler2Detune(-1e30);
        bank->updatePitchBend();
        bank->setVibratoDepth(1e30f);
        bank->setVibratoRate(1e30);
        bank->setPitchADSRSemitones(1e30);
        bank->setPitchDecayDuration(1e30);
        bank->setPitchReleaseDuration(-1e30);
        loadSFZAndFixBackslash(*bank->sampler2(), squareWave().url);
        bank->play(60, 127, ch0, 0);
        for (const float sample : render(4096)) ASSERT_TRUE(std::isfinite(sample));
        bank->stopAllNotes();
        bank->setGlobalbend(0);
        bank->setSampler2Detune(0);
        bank->updatePitchBend();
        bank->setVibratoDepth(0);
        bank->resetPitchEnvelope();
    }

    // Finite settings whose layer sums overflow to infinity, sampler and pulse-width paths.
    bank->setGlobalbend(1e308);
    bank->setGlobalBendTuning(1e308);
    bank->setLayer2BendTuning(-1e308);
    bank->setSampler2Detune(-1e308);
    bank->updatePitchBend();
    ASSERT_TRUE(std::isinf(bank->layer1PitchSum()) && std::isinf(bank->layer2PitchSum()));
    for (const bool pulseWidth : {false, true}) {
        bank->stopAllNotes();
        bank->setOsc1Wave(pulseWidth ? OSCWaveforms::pwm : OSCWaveforms::saw);
        bank->play(60, 127, ch0, 0);
        for (const float sample : render(4096)) ASSERT_TRUE(std::isfinite(sample)) << "pulse width " << pulseWidth;
    }
    bank->stopAllNotes();
    bank->setGlobalbend(0);
    bank->setGlobalBendTuning(0);
    bank->setLayer2BendTuning(0);
    bank->setSampler2Detune(0);
    bank->updatePitchBend();
    bank->setOsc1Wave(OSCWaveforms::pwm);

    // A reference far above hearing, polyphonic and mono: finite samples.
    bank->setKeyATuning(1e300);
    for (const bool mono : {false, true}) {
        bank->stopAllNotes();
        bank->setIsMono(mono);
        bank->play(127, 127, ch0, 0);
        for (const float sample : render(4096)) ASSERT_TRUE(std::isfinite(sample)) << "mono " << mono;
    }
    TWManager::stop();
}

TEST_F(GeneratorBank, PulseWaveInOscillatorModeIsBandLimitedAtTheTopKey) {
    // C8 on layer 1's pulse at the widths of the PWM knob's ends and middle: every component of
    // the bank's output away from the note's harmonics (an alias folded back from above half the
    // rate) at least 50 dB under the fundamental, from the Hann-windowed spectrum of 2^17 frames.
    // No vibrato, no tremolo (as the instrument starts it) and the unison off (its shifted copies
    // are a voice of their own): each harmonic is one line.
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    bank->setLayer1OscMode(true);
    bank->setOsc1Wave(OSCWaveforms::pwm);
    bank->setVibratoDepth(0);
    bank->tremolo()->setDepth(0);
    bank->unisonEffect()->isOn = false;
    bank->unisonEffect()->updateStreams();
    const double rate = TWSettings::sampleRate();
    const double f0 = 440.0 * std::exp2((108 - 69) / 12.0);
    constexpr std::size_t n = 131072;
    const double binWidth = rate / n;
    for (const double width : {0.5, 0.745, 0.99}) {
        SCOPED_TRACE(width);
        bank->twPWMOsc1()->setPulseWidth(width);
        bank->play(108, 127, ch0, 0);
        render(8192);
        const auto spectrum = kxtest::magnitudeSpectrum(render(n), n);
        double fundamental = 0, loudest = 0;
        for (std::size_t b = 0; b < spectrum.size(); ++b) {
            const double f = static_cast<double>(b) * binWidth;
            const double k = std::max(1.0, std::round(f / f0));
            if (std::abs(f - f0) <= 12 * binWidth) fundamental = std::max(fundamental, spectrum[b]);
            if (f >= 20 && std::abs(f - k * f0) > 12 * binWidth) loudest = std::max(loudest, spectrum[b]);
        }
        EXPECT_GT(fundamental, 0.001);
        EXPECT_LT(kxtest::decibels(loudest, fundamental), -50);
        bank->stopAllNotes();
        render(44100);
    }
    TWManager::stop();
}

TEST_F(GeneratorBank, Osc1WaveSilencesLayerOnesOscillatorsOnlyWhenPulseWidthIsOldOrNew) {
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    loadSFZAndFixBackslash(*bank->oscSampler1(), squareWave().url);
    bank->twPWMOsc1()->setReleaseDuration(0.01);  // its release falls exponentially
    bank->setLayer1OscMode(true);

    // Not loaded, so nothing is replayed: what still sounds after the switch was not stopped.
    struct Case {
        OSCWaveforms from, to;
        bool stillSounds;
    };
    const Case cases[] = {{OSCWaveforms::saw, OSCWaveforms::pwm, false},
                          {OSCWaveforms::pwm, OSCWaveforms::saw, false},
                          {OSCWaveforms::sine, OSCWaveforms::saw, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.rawValue() << " to " << c.to.rawValue());
        bank->setOsc1Wave(c.from);
        bank->play(60, 100, ch0, 0);
        render(2048);
        EXPECT_GT(rms(render(2048)), 0.01) << "the note sounds before the switch";
        bank->setOsc1Wave(c.to);
        render(4410);
        EXPECT_EQ(rms(render(4096)) > 1e-4, c.stillSounds);
        bank->stopAllNotes();
        render(8820);
    }
    TWManager::stop();
}

namespace generator_bank_test {

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace generator_bank_test

// A burst the engine does not render in time fills the layer samplers' event queues (1024
// events): 510 short notes, a chord played and released, then the panic. The note-ons that fit
// play, every release and the panic's note-offs still arrive after them, in order, and nothing
// sounds once the release has run (−120 dBFS).
TEST_F(GeneratorBank, NoteOffsAndThePanicSurviveAFullEventQueue) {
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    for (const auto& sampler : {bank->sampler1(), bank->sampler2()}) {
        loadSFZAndFixBackslash(*sampler, squareWave().url);
        sampler->setReleaseDuration(0.2);
    }
    render(512);

    for (int i = 0; i < 510; ++i) {
        const auto note = static_cast<std::uint8_t>(36 + i % 48);
        bank->play(note, 100, ch0, 0);
        bank->stopLayer1Note(note, 0, 0);
        bank->stopLayer2Note(note, 0, 0);
        bank->noiseOsc()->stop(note);
    }
    for (const std::uint8_t note : {60, 64, 67}) bank->play(note, 100, ch0, 0);
    for (const std::uint8_t note : {60, 64, 67}) {
        bank->stopLayer1Note(note, 0, 0);
        bank->stopLayer2Note(note, 0, 0);
    }
    bank->stopAllNotes();

    for (const auto& sampler : {bank->sampler1(), bank->sampler2()}) {
        EXPECT_EQ(sampler->internalAU()->droppedEventCount(), 0u) << "every note-on fitted; no release is dropped";
    }
    render(44100 / 2);
    EXPECT_LT(peakOf(render(44100)), 1e-6f) << "a note rings after its note-off and the panic";

    // The samplers still play.
    bank->play(60, 100, ch0, 0);
    EXPECT_GT(rms(render(4096)), 0.01);
    bank->stopAllNotes();
    render(44100 / 2);
    TWManager::stop();
}

// All notes off releases every note, the ones the sustain pedal holds too (their releases run);
// all sound off ends every voice within a few milliseconds (the unison's short tail aside).
// Sound-set samplers on layer 1, the pulse-width synth on layer 2; a note played after either
// sounds.
TEST_F(GeneratorBank, AllNotesOffReleasesAndAllSoundOffSilencesEveryLayer) {
    const auto bank = CoreGeneratorBank::make();
    output_ = bank;
    TWManager::setOutput(bank);
    TWManager::start();
    loadSFZAndFixBackslash(*bank->sampler1(), squareWave().url);
    bank->setLayer2OscMode(true);
    bank->setOsc2Wave(OSCWaveforms::pwm);
    bank->setLayer2PWMMode(true);
    render(512);

    struct Case {
        const char* name;
        void (CoreGeneratorBank::*panic)();
        double release;
        bool soundsOnForABlock;
        std::uint32_t silentAfter;
    };
    const Case cases[] = {
        {"all notes off, release 0.3 s", &CoreGeneratorBank::releaseAllNotes, 0.3, true, 44100},
        {"all sound off, release 10 s", &CoreGeneratorBank::silenceAllSound, 10.0, false, 4410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bank->sampler1()->setReleaseDuration(c.release);
        bank->twPWMOsc2()->setReleaseDuration(c.release);
        bank->sampler1()->sustainPedal(true);
        for (const std::uint8_t note : {60, 64}) bank->play(note, 100, ch0, 0);
        bank->stopLayer1Note(64, 0, 0);  // held by the pedal
        render(4096);
        ASSERT_GT(rms(render(4096)), 0.01);

        ((*bank).*c.panic)();
        EXPECT_TRUE(bank->onNotes().empty());
        const double firstBlock = rms(render(512));
        if (c.soundsOnForABlock) {
            EXPECT_GT(firstBlock, 1e-3) << "the release runs";
        }
        render(c.silentAfter);
        EXPECT_LT(peakOf(render(4096)), 1e-6f) << "a held, pedalled or releasing note still sounds";

        bank->sampler1()->setReleaseDuration(0);
        bank->twPWMOsc2()->setReleaseDuration(0.01);
        bank->play(67, 100, ch0, 0);
        render(1024);
        EXPECT_GT(rms(render(4096)), 0.01) << "a note after the panic plays";
        bank->stopAllNotes();
        render(8820);
    }
    TWManager::stop();
}
