/*
 * Checks how TWManager makes and replaces its engine, starts and stops it together with the audio
 * session, and wires an output through a final mixer to the engine's output node. The fixture
 * resets manager, settings and session around each test and supplies an offline engine; tests that
 * count or refuse device starts install an engine on a FakeDevice before calling start(). A start
 * sets up the session first and the engine after it, and several tests refuse one of these steps
 * to see which state is left behind. Results are read from the session's recorded calls, the log,
 * notifications and the graph's connection points.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ManagerTestSupport.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"
#include "tests/support/ScopedEnvironment.hpp"

using kxtest::FakeDevice;
using kxtest::ManagerTest;
using platform::SessionCall;

using kxtest::PostCounter;

namespace {

using kxtest::kRefusal;

// Reduces the session's recorded calls to their kinds, in the order they were made, so a test can
// ask whether a call happened at all without regard to its arguments.
std::vector<SessionCall> callKinds() {
    std::vector<SessionCall> kinds;
    for (const auto& record : platform::AudioSession::sharedInstance().calls()) kinds.push_back(record.call);
    return kinds;
}

bool contains(const std::vector<SessionCall>& calls, SessionCall call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

/// Calls back into the manager while it is released, as a polyphonic node detaching itself does.
class CallingBackNode : public TWNode {
public:
    // Uses new because the constructor is private and out of reach for std::make_shared. The
    // counter is held by reference and must outlive the node.
    static std::shared_ptr<CallingBackNode> make(int& released) {
        return std::shared_ptr<CallingBackNode>(new CallingBackNode(released));
    }
    ~CallingBackNode() override {
        (void)TWManager::engine();
        (void)TWManager::output();
        // Counted after both calls, so the count rises only if the manager answered them.
        ++released_;
    }

private:
    // The node is not attached to an engine here, and neither is the EffectNode that lends it its
    // platform node.
    explicit CallingBackNode(int& released)
        : TWNode(kxtest::EffectNode::make(false)->avAudioNode(), false), released_(released) {}
    int& released_;
};

} // namespace

// MARK: - Engine, start and stop

// Replaced and reset values are released outside the manager's lock: a node whose destructor
// calls back into the manager would otherwise deadlock.
TEST_F(ManagerTest, ReleasedNodesMayCallBackIntoTheManager) {
    int released = 0;
    // The test keeps no reference of its own, so replacing the output releases the node inside the
    // next setOutput(). A deadlock would show as a hang there, not as a failed expectation.
    TWManager::setOutput(CallingBackNode::make(released));
    TWManager::setOutput(kxtest::EffectNode::make());
    EXPECT_EQ(released, 1);

    TWManager::setOutput(CallingBackNode::make(released));
    // Reset is the second way a node is released, and it has to drop the node outside the lock as
    // well.
    tw::manager::resetState();
    EXPECT_EQ(released, 2);
}

TEST_F(ManagerTest, EngineIsMadeOnceAndKeptUntilReplaced) {
    const auto first = TWManager::engine();
    EXPECT_EQ(TWManager::engine(), first);
    const auto other = platform::AudioEngine::make();
    TWManager::setEngine(other);
    EXPECT_EQ(TWManager::engine(), other);
    EXPECT_EQ(TWManager::format(), TWSettings::audioFormat());
    // Compares addresses: both calls must return the same object, not equal copies.
    EXPECT_EQ(&TWManager::midi(), &TWManager::midi());
    EXPECT_EQ(TWManager::midi().clientName, "MIDI Client");
    EXPECT_EQ(TWManager::midi().inputPortName, "MIDI In Port");
    EXPECT_EQ(TWManager::midi().outputPortName, "MIDI Out Port");
    EXPECT_EQ(TWManager::deviceSampleRate(), TWManager::deviceSampleRate());
}

// The rate of the device the engine renders to or would open; the JACK server's is in
// JackManagerSampleRateTest.
TEST_F(ManagerTest, DeviceSampleRateIsTheRateOfTheEnginesDevice) {
    // The process id makes it unlikely that a JACK server of this name exists, so the result does
    // not depend on a server running on the machine.
    const std::string absent = "kx-absent-rate-" + std::to_string(::getpid());
    const kxtest::ScopedEnvironment server("JACK_DEFAULT_SERVER", absent.c_str());

    // No server answers: the null device, at the preferred rate; an offline engine opens no device.
    EXPECT_EQ(TWManager::deviceSampleRate(), 44100);
    EXPECT_EQ(session().sampleRate(), 44100);
    // With no device to ask, the rate follows the setting, and the session reports the same value:
    // 44100 first, then 22050.
    TWSettings::setSampleRate(22050);
    EXPECT_EQ(TWManager::deviceSampleRate(), 22050);
    EXPECT_EQ(session().sampleRate(), 22050);

    auto engine = platform::AudioEngine::make();
    engine->setDevice(std::make_shared<FakeDevice>(96000, 256, 2, 0));
    TWManager::setEngine(engine);
    // The setting is still 22050, so 96000 can only come from the device. Asking for the rate must
    // not leave the engine running.
    EXPECT_EQ(TWManager::deviceSampleRate(), 96000);
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(ManagerTest, EngineHasItsInputNodeWhenAudioInputIsEnabled) {
    // Drops the fixture's engine so that the next engine() call makes a new one. The input setting
    // has to be on before that call to have an effect on it.
    TWManager::setEngine(nullptr);
    TWSettings::setAudioInputEnabled(true);
    const auto engine = TWManager::engine();
    const auto nodes = engine->attachedNodes();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const auto& node) {
        return std::dynamic_pointer_cast<platform::InputNode>(node) != nullptr;
    }));
}

TEST_F(ManagerTest, StartWithoutOutputLogsAndStartsWithTheSession) {
    TWManager::start();

    EXPECT_EQ(logCount("No output node has been set yet, no processing will happen."), 1u);
    EXPECT_TRUE(engine()->isRunning());
    EXPECT_TRUE(TWManager::shouldBeRunning());
    EXPECT_TRUE(session().isActive());
    EXPECT_EQ(session().category(), platform::SessionCategory::Ambient);
    // Activation is the last session call, so the category was set before it.
    EXPECT_EQ(session().calls().back().call, SessionCall::SetActive);
}

TEST_F(ManagerTest, StartPostsEngineStartedOnlyWhileNotificationsAreEnabled) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        TWSettings::setNotificationsEnabled(enabled);
        // Made anew in each pass and before start(), so it hears this start alone. The stop() at
        // the end lets the next pass begin from a stopped engine.
        PostCounter started(TWEngineStarted());
        TWManager::start();
        EXPECT_EQ(started.count, enabled ? 1 : 0);
        EXPECT_EQ(started.last.sender, nullptr);
        TWManager::stop();
    }
    EXPECT_EQ(TWEngineStarted(), "io.kestrix.engineStarted");
}

// In all three cases start() throws, the engine stays stopped and shouldBeRunning reads false
// afterwards.
TEST_F(ManagerTest, StartErrorsEndTheStartAndKeepShouldBeRunning) {
    struct Case {
        const char* name;
        SessionCall refused;
        bool raise;
    };
    for (const Case& c : {Case{"category refused", SessionCall::SetCategory, false},
                          Case{"activation refused", SessionCall::SetActive, false},
                          Case{"activation raises", SessionCall::SetActive, true}}) {
        SCOPED_TRACE(c.name);
        session().reset();
        // Whether the session refuses with an error or raises a platform::Exception, the caller of
        // start() sees a platform::Error.
        if (c.raise) session().raiseOn(c.refused, platform::Exception("TestException", "raised"));
        else session().refuse(c.refused, kRefusal);
        EXPECT_THROW(TWManager::start(), platform::Error);
        EXPECT_FALSE(engine()->isRunning());
        EXPECT_FALSE(TWManager::shouldBeRunning());
    }
}

TEST_F(ManagerTest, RefusedEngineStartIsThrownWithObservationsInPlace) {
    auto device = std::make_shared<FakeDevice>(44100, 256, 2, 0);
    device->refuseStart = true;
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);

    EXPECT_THROW(TWManager::start(), platform::Error);
    EXPECT_FALSE(TWManager::shouldBeRunning());
    // The session was activated before the engine was tried, and the failed engine start does not
    // deactivate it again.
    EXPECT_TRUE(session().isActive());

    // The observations are registered: a configuration change reaches the handler, which does
    // nothing while the engine is not meant to run.
    platform::NotificationCenter::defaultCenter()->post(platform::kEngineConfigurationChangeNotification, engine.get());
    EXPECT_EQ(device->starts, 0);
}

TEST_F(ManagerTest, RepeatedStartsObserveEachChangeOnce) {
    auto device = std::make_shared<FakeDevice>(44100, 256, 2, 0);
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);
    TWManager::start();
    TWManager::start();
    // Runs whatever the two starts queued while the device still accepts, so that only the two
    // changes posted below can log a failure.
    platform::MainQueue::runPending();

    // With the engine stopped under it and the device refusing, every observation that hears a
    // change logs one failed restart.
    engine->stop();
    device->refuseStart = true;
    auto center = platform::NotificationCenter::defaultCenter();
    center->post(platform::kSessionRouteChangeNotification);
    center->post(platform::kEngineConfigurationChangeNotification, engine.get());

    // A second start that added observations beside the first ones would give 2 here.
    EXPECT_EQ(logCount("error restarting engine after route change"), 1u);
    EXPECT_EQ(logCount("error restarting engine after configuration change"), 1u);
    EXPECT_TRUE(TWManager::shouldBeRunning());
}

// Stopping the engine and clearing shouldBeRunning happen in each case, even when the session
// refuses and stop() throws. With deactivation disabled the session is not asked, so in the last
// case the refusal goes unnoticed and the session stays active.
TEST_F(ManagerTest, StopDeactivatesTheSessionUnlessDisabled) {
    struct Case {
        bool deactivationDisabled;
        bool refuseDeactivation;
        bool throws;
        bool activeAfter;
    };
    for (const Case& c : {Case{false, false, false, false}, Case{false, true, true, true},
                          Case{true, false, false, true}, Case{true, true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "disabled " << c.deactivationDisabled << " refused " << c.refuseDeactivation);
        session().reset();
        capture.clear();
        TWSettings::setDisableAudioSessionDeactivationOnStop(c.deactivationDisabled);
        TWManager::start();
        // Set only after start(), because activation goes through the same SetActive call and
        // would be refused too.
        if (c.refuseDeactivation) session().refuse(SessionCall::SetActive, kRefusal);

        if (c.throws) EXPECT_THROW(TWManager::stop(), platform::Error);
        else EXPECT_NO_THROW(TWManager::stop());

        EXPECT_FALSE(engine()->isRunning());
        EXPECT_FALSE(TWManager::shouldBeRunning());
        EXPECT_EQ(session().isActive(), c.activeAfter);
        EXPECT_EQ(logCount("couldn't stop session "), c.throws ? 1u : 0u);
    }
}

TEST_F(ManagerTest, StopRemovesTheObservations) {
    auto device = std::make_shared<FakeDevice>(44100, 256, 2, 0);
    auto engine = platform::AudioEngine::make();
    engine->setDevice(device);
    TWManager::setEngine(engine);
    TWManager::start();
    TWManager::stop();
    TWManager::setShouldBeRunning(true); // a handler still registered would restart

    platform::NotificationCenter::defaultCenter()->post(platform::kSessionRouteChangeNotification);
    platform::NotificationCenter::defaultCenter()->post(platform::kEngineConfigurationChangeNotification, engine.get());
    EXPECT_FALSE(engine->isRunning());
    // The one start is the test's own; neither change added another.
    EXPECT_EQ(device->starts, 1);
}

// Setting an output, starting and updating explicitly can each touch the session, so all three run
// before the recorded calls are examined. The engine must still start.
TEST_F(ManagerTest, SessionManagementDisabledLeavesTheSessionAlone) {
    TWSettings::setDisableAVAudioSessionCategoryManagement(true);
    TWManager::setOutput(kxtest::EffectNode::make());
    TWManager::start();
    TWManager::updateSessionCategoryAndOptions();
    const auto calls = callKinds();
    EXPECT_FALSE(contains(calls, SessionCall::SetCategory));
    EXPECT_FALSE(contains(calls, SessionCall::SetActive));
    EXPECT_TRUE(engine()->isRunning());
}

// The explicit update hands the refusal to its caller, whereas setOutput() logs the same refusal
// and goes on.
TEST_F(ManagerTest, UpdateSessionCategoryAndOptionsThrowsTheRefusal) {
    session().refuse(SessionCall::SetCategory, kRefusal);
    EXPECT_THROW(TWManager::updateSessionCategoryAndOptions(), platform::Error);
}

// MARK: - Output and final mixer

TEST_F(ManagerTest, MixerOutputBecomesTheFinalMixer) {
    const auto mixer = TWMixer::make();
    TWManager::setOutput(mixer);

    EXPECT_EQ(TWManager::output(), mixer);
    EXPECT_EQ(TWManager::finalMixer(), mixer);
    const auto points = engine()->outputConnectionPoints(mixer->avAudioNode(), 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].node, engine()->outputNode());
    EXPECT_EQ(mixer->avAudioNode()->outputFormat(0), TWSettings::audioFormat());
}

// Even setting the same node again builds a new mixer, and a null output gets one too, so the
// engine's output node stays fed. Holding the earlier mixers keeps them alive, so a new one cannot
// reuse an address and compare equal.
TEST_F(ManagerTest, OtherOutputsGetANewFinalMixerEachTime) {
    const auto node = kxtest::EffectNode::make();
    TWManager::setOutput(node);
    const auto first = TWManager::finalMixer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(node->connectionPoints(), (TWOutput::Points{{first->avAudioNode(), 0}}));

    TWManager::setOutput(node);
    const auto second = TWManager::finalMixer();
    EXPECT_NE(second, first);
    EXPECT_EQ(engine()->inputConnectionPoint(engine()->outputNode(), 0)->node, second->avAudioNode());

    TWManager::setOutput(nullptr);
    const auto third = TWManager::finalMixer();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    EXPECT_EQ(TWManager::output(), nullptr);
    EXPECT_EQ(engine()->inputConnectionPoint(engine()->outputNode(), 0)->node, third->avAudioNode());
}

TEST_F(ManagerTest, RefusedSessionCategoryOnOutputIsLoggedAndTheRewiringGoesOn) {
    session().refuse(SessionCall::SetCategory, kRefusal);
    EXPECT_NO_THROW(TWManager::setOutput(kxtest::EffectNode::make()));
    EXPECT_EQ(logCount("Could not set session category: "), 1u);
    // The refusal must not leave the graph half built: the final mixer is there all the same.
    EXPECT_NE(TWManager::finalMixer(), nullptr);
}

TEST_F(ManagerTest, WaitingInternalConnectionsAreJoinedAndEmptied) {
    const auto a = kxtest::EffectNode::make();
    const auto b = kxtest::EffectNode::make();
    // These nodes wait in the manager until the next setOutput() connects them to the new final
    // mixer.
    TWManager::addInternalConnection(a);
    TWManager::addInternalConnection(b);
    const auto out = kxtest::EffectNode::make();
    TWManager::setOutput(out);

    const auto mixer = TWManager::finalMixer()->avAudioNode();
    EXPECT_TRUE(TWManager::internalConnections().empty());
    // The output takes bus 0, and the waiting nodes follow in the order they were added: a on bus
    // 1, b on bus 2.
    EXPECT_EQ(engine()->inputConnectionPoint(mixer, 0)->node, out->avAudioNode());
    EXPECT_EQ(engine()->inputConnectionPoint(mixer, 1)->node, a->avAudioNode());
    EXPECT_EQ(engine()->inputConnectionPoint(mixer, 2)->node, b->avAudioNode());
}

TEST_F(ManagerTest, ShutdownYieldsAFreshEngineWithOnlyAFinalMixer) {
    // Keeping the old engine alive makes the comparison with its successor meaningful, and lets
    // the test stop it at the end.
    const auto old = engine();
    TWManager::setOutput(kxtest::EffectNode::make());
    TWManager::start();

    TWManager::shutdown();

    EXPECT_NE(engine(), old);
    EXPECT_EQ(TWManager::output(), nullptr);
    ASSERT_NE(TWManager::finalMixer(), nullptr);
    EXPECT_EQ(TWManager::finalMixer()->avAudioNode()->engine(), engine());
    EXPECT_EQ(engine()->inputConnectionPoint(engine()->outputNode(), 0)->node, TWManager::finalMixer()->avAudioNode());
    EXPECT_FALSE(TWManager::shouldBeRunning());
    old->stop();
}

// Without a final mixer the start is abandoned with a log message and no exception, leaving the
// function unconnected. The same function can therefore be passed again once an output is set.
TEST_F(ManagerTest, StartWithPeriodicFunctionsNeedsAFinalMixer) {
    const auto function = TWPeriodicFunction::make(1, [] {});
    TWManager::start({function});
    EXPECT_EQ(logCount("No output has been assigned yet."), 1u);
    EXPECT_FALSE(engine()->isRunning());
    EXPECT_TRUE(function->connectionPoints().empty());

    TWManager::setOutput(TWMixer::make());
    const auto other = TWPeriodicFunction::make(1, [] {});
    TWManager::start({function, other});
    EXPECT_TRUE(engine()->isRunning());
    const auto mixer = TWManager::finalMixer()->avAudioNode();
    // Functions take the mixer's free inputs in list order, here buses 0 and 1, as nothing else
    // feeds this mixer.
    EXPECT_EQ(function->connectionPoints(), (TWOutput::Points{{mixer, 0}}));
    EXPECT_EQ(other->connectionPoints(), (TWOutput::Points{{mixer, 1}}));
}

// Only the inputs of the final mixer are cut, which is seen from the other end: the output node
// has no connection points left.
TEST_F(ManagerTest, DisconnectAllInputsEmptiesTheFinalMixer) {
    TWManager::disconnectAllInputs(); // no final mixer: nothing
    const auto a = kxtest::EffectNode::make();
    TWManager::setOutput(a);
    TWManager::disconnectAllInputs();
    EXPECT_TRUE(a->connectionPoints().empty());
}
