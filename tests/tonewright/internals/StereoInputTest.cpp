/*
 * Exercises the two live-input nodes, the stereo input and the microphone, inside an engine that
 * the test controls. Each test first prepares what a node will find when it is made: an existing
 * connection, session values or a manual rendering input block. It then makes the node and reads
 * the result back from the engine, the mixer, the settings or the log. Both nodes share one volume
 * model: a volume of 0 means stopped, and start brings back the level held before stopping. One
 * test goes further and renders a tone offline from input to output.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Tonewright/Common/Nodes/Input/TWStereoInput.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace {

class StereoInputTest : public kxtest::ManagerTest {
protected:
    // The engine's input node: connections from it, as (destination, bus).
    std::vector<platform::ConnectionPoint> inputPoints() {
        return engine()->outputConnectionPoints(engine()->inputNode(), 0);
    }
};

TEST_F(StereoInputTest, ANewInputIsStartedAndFedOnTheMixersOfferedBusKeepingOtherConnections) {
    auto other = kxtest::EffectNode::make();
    // This connection has to exist before the input is made, because the test is about whether
    // making the input keeps it.
    engine()->connect(engine()->inputNode(), other->avAudioNode(), 0, 0, std::nullopt);

    auto input = TWStereoInput::make();
    EXPECT_EQ(input->volume(), 1.0);
    EXPECT_TRUE(input->isStarted());
    EXPECT_TRUE(TWSettings::audioInputEnabled());
    const auto points = inputPoints();
    ASSERT_EQ(points.size(), 2u);
    bool feedsMixer = false, feedsOther = false;
    for (const auto& point : points) {
        // Points are matched by node, so the order in which the engine lists them does not matter.
        // Only the mixer's bus is checked.
        if (point.node == input->mixer()) feedsMixer = point.bus == 0;
        if (point.node == other->avAudioNode()) feedsOther = true;
    }
    EXPECT_TRUE(feedsMixer);
    EXPECT_TRUE(feedsOther);

    // Releasing the input turns the setting off again, but the engine still lists both connections
    // from its input node.
    input.reset();
    EXPECT_FALSE(TWSettings::audioInputEnabled());
    EXPECT_EQ(inputPoints().size(), 2u);
}

TEST_F(StereoInputTest, VolumeRulesOfStartAndStop) {
    auto input = TWStereoInput::make();
    input->setVolume(0.7);
    input->stop();
    EXPECT_FALSE(input->isStarted());
    // Neither setting 0 nor stopping again at 0 replaces the remembered level, so start returns to
    // the 0.7 held before the first stop.
    input->setVolume(0.0);
    input->stop();
    input->start();
    EXPECT_EQ(input->volume(), 0.7);
    // The second stop finds the volume already at 0. If it saved that value, the following start
    // would restore silence instead of 0.7.
    input->stop();
    input->stop();
    input->start();
    EXPECT_EQ(input->volume(), 0.7);
    // A negative volume is clamped to 0, and a node at 0 counts as not started although stop was
    // not called.
    input->setVolume(-1);
    EXPECT_EQ(input->volume(), 0.0);
    EXPECT_FALSE(input->isStarted());
    input->setVolume(0.3);
    // NaN is ignored, not clamped: the 0.3 stays in the node and in the mixer, which holds it as a
    // float.
    input->setVolume(std::nan(""));
    EXPECT_EQ(input->volume(), 0.3);
    EXPECT_FLOAT_EQ(input->mixer()->outputVolume(), 0.3f);
}

TEST_F(StereoInputTest, AToneAtTheInputComesOutAtItsFrequencyAndVolumeTimesItsLevel) {
    const double rate = TWSettings::audioFormat().sampleRate();
    const std::uint32_t frames = 4096;
    const double level = 0.8, volume = 0.5, frequency = 440;
    std::vector<float> tone(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        tone[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * frequency * i / rate));
    platform::AudioBufferList inputList;
    inputList.numberBuffers = 1;
    // One mono buffer of 4096 * 4 = 16384 bytes. It points into the tone's own storage, so the
    // vector must not be resized or destroyed while the engine can still pull input.
    inputList.buffers[0] = {1, frames * sizeof(float), tone.data()};
    ASSERT_TRUE(engine()->setManualRenderingInputFormat(platform::AudioFormat::standard(rate, 1),
                                                        [&](std::uint32_t) { return &inputList; }));

    auto input = TWStereoInput::make();
    input->setVolume(volume);
    TWManager::setOutput(input);
    TWManager::start();
    auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), frames);
    ASSERT_EQ(engine()->renderOffline(frames, *buffer), platform::ManualRenderingStatus::Success);
    // The input is mono, yet both output channels must carry it at the full volume, with no level
    // lost in the spread.
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        const float* out = buffer->floatChannelData()[ch];
        double sumSquares = 0;
        int crossings = 0;
        for (std::uint32_t i = 0; i < frames; ++i) {
            sumSquares += double(out[i]) * out[i];
            // Comparing equal indices also rules out any delay or fade-in between input and
            // output. The peak here is 0.5 * 0.8 = 0.4.
            ASSERT_NEAR(out[i], volume * tone[i], 1e-5) << i;
            if (i > 0 && out[i - 1] < 0 && out[i] >= 0) ++crossings;
        }
        // The RMS of a sine is its peak divided by the square root of 2, so about 0.283.
        EXPECT_NEAR(std::sqrt(sumSquares / frames), volume * level / std::sqrt(2.0), 0.01);
        // Only whole periods are counted, so the estimate is coarse. At a rate of 44100, for
        // example, 4096 frames hold 40.9 periods, which gives 40 crossings and 430.7 Hz; the
        // tolerance is then 16.1 Hz.
        EXPECT_NEAR(crossings * rate / frames, frequency, rate / frames * 1.5);
    }
}

} // namespace

#include "Tonewright/Common/Internals/TWDevice.hpp"
#include "Tonewright/Common/Nodes/Input/TWMicrophone.hpp"

namespace {

class MicrophoneTest : public kxtest::ManagerTest {
protected:
    // Reads the format at the mixer's first input, which shows what the microphone was really
    // connected with.
    platform::AudioFormat connectionFormat(const std::shared_ptr<TWMicrophone>& microphone) {
        return microphone->mixer()->inputFormat(0);
    }
};

TEST_F(MicrophoneTest, WithoutAFormatItTakesTheDevicesRateAndInputChannels) {
    session().setHardwareValues(48000, 0.01);
    // No input: two standard channels at the session's rate.
    auto withoutInput = TWMicrophone::make();
    ASSERT_NE(withoutInput, nullptr);
    EXPECT_EQ(connectionFormat(withoutInput), platform::AudioFormat::standard(48000, 2));
    EXPECT_TRUE(TWSettings::audioInputEnabled());
    EXPECT_EQ(withoutInput->volume(), 1.0);

    // The input offers 44100 and one channel while the session says 48000. The expected 48000 mono
    // shows that the rate comes from the session and only the channel count from the input. The
    // block can return null because nothing is rendered.
    ASSERT_TRUE(engine()->setManualRenderingInputFormat(platform::AudioFormat::standard(44100, 1),
                                                        [](std::uint32_t) -> const platform::AudioBufferList* {
                                                            return nullptr;
                                                        }));
    auto mono = TWMicrophone::make();
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(connectionFormat(mono), platform::AudioFormat::standard(48000, 1));

    // A format passed in wins over both sources: neither the session's 48000 nor the mono input
    // changes it.
    auto given = TWMicrophone::make(platform::AudioFormat::standard(44100, 2));
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(connectionFormat(given), platform::AudioFormat::standard(44100, 2));
}

TEST_F(MicrophoneTest, NoFormatGivesNoNodeAndALogLine) {
    // A NaN rate cannot form a usable format, so make returns null, logs once and leaves audio
    // input disabled.
    session().setHardwareValues(std::nan(""), 0.01);
    EXPECT_EQ(TWMicrophone::make(), nullptr);
    EXPECT_EQ(logCount("Error! Cannot unwrap format for device. Can't init the mic."), 1u);
    EXPECT_FALSE(TWSettings::audioInputEnabled());
    // With a valid rate back in place, the null result can only come from the empty format passed
    // in; it is not replaced by the device's.
    session().setHardwareValues(44100, 0.01);
    EXPECT_EQ(TWMicrophone::make(platform::AudioFormat()), nullptr);
}

TEST_F(MicrophoneTest, VolumeRulesMatchTheStereoInput) {
    auto microphone = TWMicrophone::make();
    ASSERT_NE(microphone, nullptr);
    microphone->setVolume(-0.5);
    EXPECT_EQ(microphone->volume(), 0.0);
    EXPECT_FALSE(microphone->isStarted());
    microphone->setVolume(0.6);
    // Starting a node that already sounds keeps its current 0.6.
    microphone->start();
    EXPECT_EQ(microphone->volume(), 0.6);
    microphone->stop();
    microphone->stop();
    microphone->start();
    EXPECT_EQ(microphone->volume(), 0.6);
}

TEST_F(MicrophoneTest, ARefusedDeviceIsLoggedAndThePreviousInputStays) {
    session().setAvailableInputs(std::vector<platform::SessionPort>{{platform::SessionPort::LineIn, "Line", "line-uid"},
                                                                    {platform::SessionPort::LineIn, "USB", "usb-uid"}});
    auto microphone = TWMicrophone::make();
    ASSERT_NE(microphone, nullptr);
    microphone->setDevice(TWDevice("Line", "line-uid", ""));
    EXPECT_EQ(session().preferredInput()->uid, "line-uid");

    microphone->setDevice(TWDevice("Missing", "missing-uid", ""));
    // The refusal is set only after the line input was accepted. The two failures thus differ: the
    // first device is not among the available inputs, the second is available but the session
    // rejects it. Each adds one log line.
    session().refuse(platform::SessionCall::SetPreferredInput, kxtest::kRefusal);
    microphone->setDevice(TWDevice("USB", "usb-uid", ""));
    EXPECT_EQ(logCount("Could not set input device"), 2u);
    EXPECT_EQ(session().preferredInput()->uid, "line-uid");
}

} // namespace
