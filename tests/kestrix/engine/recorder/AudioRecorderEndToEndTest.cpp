// The whole instrument recording itself: with the conductor's recording arming set and the
// instrument's recorder armed, a note from an in-process MIDI source starts the take, and
// disarming exports a WAV of the instrument's output that is not silent.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/recorder/AudioRecorderFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace audio_recorder_end_to_end_test {

namespace fs = std::filesystem;
using P = BaseParameter;
using kxtest::recorder::kTapFrames;
using kxtest::recorder::waitFor;

// The ID selects the source for openInput and closeInput, while play finds it by the name below,
// so both have to match what is registered in the test.
constexpr MIDIUniqueID kSourceID = 4747;
const char* const kSource = "Recorder Keys";

// Builds the identifier as the shared prefix followed by the parameter's key.
ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

TEST(AudioRecorderEndToEnd, ANoteStartsTheTakeAndTheExportHoldsTheInstrumentsOutput) {
    kxtest::ConductorEnvironment env;
    Conductor& conductor = *env.conductor;
    const kxtest::SoundTable table; // before the initial sound sets load
    TWManager::setOutput(conductor.instrument->finalDCBlock);
    TWManager::start();
    env.advance(5.0);
    // The in-process sources are shared by the whole process, so the list is emptied before this
    // one is added, and again at the end.
    platform::InProcessMIDI::removeAll();
    platform::InProcessMIDI::add({.isSource = true, .name = kSource, .uniqueID = kSourceID});
    platform::MIDISystem::flush();
    TWManager::midi().addListener(env.conductor);
    TWManager::midi().openInput(kSourceID);

    InstrumentPreset preset("Recorded");
    // With the sequencer and arpeggiator off, the one MIDI note sent below is what has to start
    // both the sound and the take.
    preset.parameterValues = {pair(P::layer1Sound, static_cast<float>(kxtest::SoundTable::kSineID)),
                              pair(P::layer1OscMode, 1), pair(P::layerMix, 0), pair(P::layer1Volume, 0.5f),
                              pair(P::mainVolume, 0.5f), pair(P::seqEnable, 0), pair(P::arpEnable, 0)};
    conductor.loadPreset(preset);
    env.advance(1.2);
    ASSERT_TRUE(conductor.isPresetLoaded.load());

    AudioRecorder& recorder = *conductor.instrument->audioRecorder;
    ASSERT_TRUE(recorder.nodeRecorder());
    auto delegate = std::make_shared<kxtest::recorder::SharingDelegate>();
    recorder.setFileDelegate(delegate);
    // Two separate armings are needed: the recorder waits for a recordingNoteStarted post, and the
    // conductor makes that post for a note only while its own flag is set.
    recorder.toggleRecord(1);
    conductor.isRecordingArmed = true;

    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    // Rounds up to whole cycles of 256 frames. A failed ASSERT leaves only this lambda, not the
    // test.
    const auto render = [&](std::uint32_t frames) {
        for (std::uint32_t done = 0; done < frames; done += 256)
            ASSERT_EQ(TWManager::engine()->renderOffline(256, *buffer), platform::ManualRenderingStatus::Success);
    };
    // 1024 frames are four cycles, one full tap buffer, so audio passing through the tap is shown
    // not to start a take by itself.
    render(1024);
    EXPECT_FALSE(recorder.nodeRecorder()->isRecording()) << "armed, but no note yet";

    // Note on, first channel, key 69, velocity 100. The flush comes before the pump because the
    // take starts from work the note leaves on the main queue.
    ASSERT_TRUE(platform::InProcessMIDI::play(kSource, {0x90, 69, 100}));
    platform::MIDISystem::flush();
    env.pump();
    // The first note uses up both armings, so a second one would not start another take.
    EXPECT_FALSE(conductor.isRecordingArmed.load());
    EXPECT_FALSE(recorder.isArmed());
    ASSERT_TRUE(recorder.nodeRecorder()->isRecording());

    constexpr std::uint32_t kBuffers = 14; // about 0.3 s
    render(kBuffers * kTapFrames);
    const double taken = kBuffers * kTapFrames / TWSettings::sampleRate();
    // The tap thread writes behind the render. Disarming before all 14 * 1024 = 14336 frames are
    // in the file could cut the take short and break the exact length check below.
    ASSERT_TRUE(waitFor([&] { return recorder.nodeRecorder()->recordedDuration() >= taken; }));
    recorder.toggleRecord(0);
    // The export finishes later, so the delegate is polled while waitFor keeps the main queue
    // running.
    ASSERT_TRUE(waitFor([&] { return !delegate->paths().empty(); }));

    const fs::path exported = delegate->paths().front();
    EXPECT_EQ(exported.parent_path(), platform::Paths::temporary());
    EXPECT_EQ(exported.filename().string().rfind("ZindleSynth_", 0), 0u) << exported;
    double fileRate = 0;
    const auto channels = kxtest::readChannels(exported, fileRate);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(fileRate, TWSettings::sampleRate());
    EXPECT_EQ(channels[0].size(), std::size_t{kBuffers} * kTapFrames);
    double energy = 0;
    std::size_t notFinite = 0;
    for (const auto& channel : channels)
        for (const float x : channel) {
            // Counted apart from the sum, since a single NaN would make the energy NaN and the
            // level check would then wrongly report silence.
            if (!std::isfinite(x)) ++notFinite;
            else energy += double(x) * x;
        }
    EXPECT_EQ(notFinite, 0u);
    // Root mean square over both channels, 2 * 14336 = 28672 samples, against a floor of 0.001 of
    // full scale.
    EXPECT_GT(std::sqrt(energy / (2.0 * double(channels[0].size()))), 1e-3) << "silent";

    // The note off has to go out while the source is still registered and the conductor still
    // listens, or the note would stay held.
    ASSERT_TRUE(platform::InProcessMIDI::play(kSource, {0x80, 69, 0}));
    platform::MIDISystem::flush();
    TWManager::midi().removeListener(conductor);
    TWManager::midi().closeInput(kSourceID);
    platform::InProcessMIDI::removeAll();
    platform::MIDISystem::flush();
    env.pump();
}

} // namespace audio_recorder_end_to_end_test
