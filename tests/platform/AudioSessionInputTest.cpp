/*
 * Exercises the input side of the shared AudioSession, the input channels an AudioEngine gives its
 * device and input node, and the layout tag an AudioFormat can carry. The session is one
 * process-wide object, so the fixture resets it around each test, and the tests play the back end
 * by handing it lists of ports. Control runs in a fixed order: a list first, then a preferred port
 * out of that list, then a data source on the preferred port. The engine tests run on the null
 * device or in offline manual rendering.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using namespace platform;

namespace {

class SessionInputs : public ::testing::Test {
protected:
    void SetUp() override { session().reset(); }
    void TearDown() override {
        // Emptied before reset(), so nothing reset() changes can reach a lambda whose captured
        // locals ended with the test body.
        session().setPreferredInputObserver({});
        session().reset();
    }
    static AudioSession& session() { return AudioSession::sharedInstance(); }

    static SessionPort builtIn() {
        return {"MicrophoneBuiltIn", "Built-In Microphone", "mic-uid", {"Front", "Back"}, std::nullopt};
    }
    static SessionPort lineIn() { return {SessionPort::LineIn, "Line In", "line-uid"}; }
};

TEST_F(SessionInputs, NoListUntilTheBackEndGivesOneAndNoPreferredInput) {
    // No list and an empty list are different states: the optional has no value after a reset, but
    // holds an empty vector once a back end reports zero inputs.
    EXPECT_FALSE(session().availableInputs().has_value());
    EXPECT_FALSE(session().preferredInput().has_value());
    session().setAvailableInputs(std::vector<SessionPort>{});
    ASSERT_TRUE(session().availableInputs().has_value());
    EXPECT_TRUE(session().availableInputs()->empty());
}

TEST_F(SessionInputs, PreferredInputAndDataSourceFollowTheListAndTellTheObserver) {
    session().setAvailableInputs(std::vector<SessionPort>{lineIn(), builtIn()});
    std::vector<std::string> told;
    // Joins the uid and the selected source, so a change of port reads "mic-uid" and a later
    // change of source "mic-uid Back".
    session().setPreferredInputObserver([&](const SessionPort& port) {
        told.push_back(port.uid + (port.selectedDataSource ? " " + *port.selectedDataSource : ""));
    });

    session().setPreferredInput(builtIn());
    ASSERT_TRUE(session().preferredInput().has_value());
    EXPECT_EQ(session().preferredInput()->uid, "mic-uid");
    EXPECT_FALSE(session().preferredInput()->selectedDataSource.has_value());

    session().setInputDataSource("Back");
    EXPECT_EQ(session().preferredInput()->selectedDataSource, std::optional<std::string>("Back"));
    // The selection shows in the list as well as in the preferred port; builtIn() was listed
    // second, hence index 1.
    EXPECT_EQ(session().availableInputs()->at(1).selectedDataSource, std::optional<std::string>("Back"));
    // The data source's change is told too, with the port that carries it.
    EXPECT_EQ(told, (std::vector<std::string>{"mic-uid", "mic-uid Back"}));

    // The back end lists its inputs again: the selection stays while the port still offers it.
    session().setAvailableInputs(std::vector<SessionPort>{builtIn(), lineIn()});
    // The new list's builtIn() arrives with nothing selected and at another index, so "Back" can
    // only have been carried over from the earlier selection.
    EXPECT_EQ(session().preferredInput()->selectedDataSource, std::optional<std::string>("Back"));
    // The same uid now offers only "Front", so "Back" has to go while the port itself stays
    // preferred.
    SessionPort fewer = builtIn();
    fewer.dataSources = {"Front"};
    session().setAvailableInputs(std::vector<SessionPort>{fewer});
    EXPECT_FALSE(session().preferredInput()->selectedDataSource.has_value());
}

TEST_F(SessionInputs, UnknownPortsAndDataSourcesAreRefusedAndChangeNothing) {
    session().setAvailableInputs(std::vector<SessionPort>{lineIn(), builtIn()});
    session().setPreferredInput(lineIn());
    // Shares its type with the listed line input but not its uid, so a matching type is not enough
    // to be accepted.
    SessionPort missing{SessionPort::LineIn, "USB", "usb-uid"};
    EXPECT_THROW(session().setPreferredInput(missing), Error);
    EXPECT_EQ(session().preferredInput()->uid, "line-uid");
    // The line input has no data sources.
    EXPECT_THROW(session().setInputDataSource("Front"), Error);
    EXPECT_FALSE(session().preferredInput()->selectedDataSource.has_value());

    // With no preferred port left, there is nothing to select a data source on.
    session().reset();
    EXPECT_THROW(session().setInputDataSource("Front"), Error);
}

TEST_F(SessionInputs, RefusalsSetByTestsAreThrownAndRecorded) {
    session().setAvailableInputs(std::vector<SessionPort>{builtIn()});
    const Error refusal("TestDomain", 7);
    // The refusal is tied to one kind of call, so setPreferredInput() below still succeeds.
    session().refuse(SessionCall::SetInputDataSource, refusal);
    session().setPreferredInput(builtIn());
    try {
        session().setInputDataSource("Front");
        FAIL() << "no refusal";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 7);
    }
    // The port stays preferred; the data source is not selected.
    EXPECT_EQ(session().preferredInput()->uid, "mic-uid");
    EXPECT_FALSE(session().preferredInput()->selectedDataSource.has_value());
    // The refused call is logged along with the accepted one, while setAvailableInputs() and
    // refuse() leave no entry: two in total.
    const auto calls = session().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call, SessionCall::SetPreferredInput);
    EXPECT_EQ(calls[0].name, "mic-uid");
    EXPECT_EQ(calls[1].call, SessionCall::SetInputDataSource);
    EXPECT_EQ(calls[1].name, "Front");
}

// The engine's default device gets two input channels once the engine has an input node; a device
// given to the engine stays as it was.
TEST_F(SessionInputs, TheEnginesDefaultDeviceTakesInputsOnceTheInputNodeExists) {
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    auto engine = AudioEngine::make();
    engine->prepare();
    ASSERT_TRUE(engine->device());
    EXPECT_EQ(engine->device()->inputChannels(), 0u);
    // Asking for the node is what creates it. The device is fetched again after start(), so the
    // check holds whether the engine alters its device or swaps it for another.
    engine->inputNode();
    engine->start();
    EXPECT_EQ(engine->device()->inputChannels(), 2u);
    EXPECT_EQ(engine->inputNode()->inputFormat(0).channelCount(), 2u);
    engine->stop();

    auto given = AudioDevice::openNull(44100, 256, 2, 0);
    auto other = AudioEngine::make();
    other->setDevice(given);
    other->inputNode();
    // Compares pointers: the engine must keep the very object it was given, even with an input
    // node present.
    EXPECT_EQ(other->device(), given);
}

TEST(AudioFormatLayout, TheLayoutFitsTheChannelsAndTakesNoPartInEquality) {
    struct Case {
        std::uint32_t channels;
        std::uint32_t tag;
    };
    // One and two channels have tags of their own; six fall back to the discrete tag with the
    // count or-ed in.
    for (const Case& c : {Case{1, ChannelLayoutTag::Mono}, Case{2, ChannelLayoutTag::Stereo},
                          Case{6, ChannelLayoutTag::DiscreteInOrder | 6}}) {
        const AudioFormat plain = AudioFormat::standard(48000, c.channels);
        const AudioFormat laid = plain.withChannelLayout();
        EXPECT_FALSE(plain.channelLayoutTag().has_value());
        EXPECT_EQ(laid.channelLayoutTag(), std::optional<std::uint32_t>(c.tag)) << c.channels;
        EXPECT_EQ(laid, plain);
    }
    // A default-constructed format has no channels to lay out, so it gets no tag.
    EXPECT_FALSE(AudioFormat().withChannelLayout().channelLayoutTag().has_value());
}

TEST(AudioFormatLayout, TheInputNodeReportsALayoutOnlyWhenThereIsInput) {
    auto engine = AudioEngine::make();
    engine->enableManualRenderingMode(ManualRenderingMode::Offline, AudioFormat::standard(48000, 2), 512);
    auto input = engine->inputNode();
    EXPECT_TRUE(input->outputFormat(0).isEmpty());
    EXPECT_FALSE(input->outputFormat(0).channelLayoutTag().has_value());

    // The block may return null because nothing is rendered here; only the declared format
    // matters.
    ASSERT_TRUE(engine->setManualRenderingInputFormat(AudioFormat::standard(48000, 1),
                                                      [](std::uint32_t) -> const AudioBufferList* { return nullptr; }));
    const AudioFormat format = input->outputFormat(0);
    EXPECT_EQ(format.channelCount(), 1u);
    EXPECT_EQ(format.channelLayoutTag(), std::optional<std::uint32_t>(ChannelLayoutTag::Mono));
}

} // namespace
