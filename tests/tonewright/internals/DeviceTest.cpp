/*
 * Checks how TWManager turns the audio session's ports and route into devices, and how the choice
 * of an input device goes back to the session. A test fills the session with available inputs, a
 * route or refusals, calls TWManager, and then compares device names and IDs or the calls and
 * preferred input the session recorded. The session is a single shared instance, so whatever one
 * step sets stays in force for the following steps of the same test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWDevice.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

using platform::AudioSession;
using platform::SessionCall;
using platform::SessionPort;

namespace {

// Resets the session on both sides of each test: before, so that leftovers of other suites do not
// count, and after, so that refusals or routes set here do not reach them.
class ManagerDevices : public ::testing::Test {
protected:
    void SetUp() override { session().reset(); }
    void TearDown() override { session().reset(); }
    static AudioSession& session() { return AudioSession::sharedInstance(); }

    // A port with two data sources, one whose name ("Top") also occurs in the port's UID.
    static SessionPort builtIn() { return {"MicrophoneBuiltIn", "Built-In Mic", "Top-Mic-UID", {"Top", "Front"}}; }
    static SessionPort lineIn() { return {SessionPort::LineIn, "Line", "line-uid"}; }

    // Flattens each device to "name|deviceID", so one comparison covers number, order, names and
    // IDs, and a failure prints readable text.
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<TWDevice>>& devices) {
        std::vector<std::string> result;
        for (const auto& device : devices) result.push_back(device->name() + "|" + device->deviceID());
        return result;
    }
};

TEST_F(ManagerDevices, InputsListOneDevicePerDataSourceAndNoneWithoutAList) {
    // No list and an empty list are different answers: without a list the optional is empty, with
    // an empty one it holds a vector of no devices.
    EXPECT_FALSE(TWManager::inputDevices().has_value());
    session().setAvailableInputs(std::vector<SessionPort>{});
    ASSERT_TRUE(TWManager::inputDevices().has_value());
    EXPECT_TRUE(TWManager::inputDevices()->empty());

    session().setAvailableInputs(std::vector<SessionPort>{builtIn(), lineIn()});
    const auto devices = TWManager::inputDevices();
    ASSERT_TRUE(devices.has_value());
    // Two ports make three devices. Each data source of the built-in port gives one, its ID being
    // the UID, a space and the source's name; the line input has no sources and keeps its bare
    // UID.
    EXPECT_EQ(ids(*devices), (std::vector<std::string>{"Built-In Mic|Top-Mic-UID Top", "Built-In Mic|Top-Mic-UID Front",
                                                       "Line|line-uid"}));
    EXPECT_FALSE(devices->front()->nInputChannels().has_value());
    EXPECT_FALSE(devices->front()->nOutputChannels().has_value());
}

TEST_F(ManagerDevices, OutputsComeFromTheRouteAndNoneWithoutOutputs) {
    EXPECT_FALSE(TWManager::outputDevices().has_value());
    EXPECT_EQ(TWManager::outputDevice(), nullptr);
    // The first braces are the route's inputs, left empty here; the second hold its two outputs.
    session().setCurrentRoute({{}, {{SessionPort::LineOut, "out_1", "dev:out_1"}, {SessionPort::LineOut, "out_2", "dev:out_2"}}});
    EXPECT_EQ(ids(*TWManager::outputDevices()), (std::vector<std::string>{"out_1|dev:out_1", "out_2|dev:out_2"}));
    // Of several outputs in the route, the first is the current device.
    EXPECT_EQ(TWManager::outputDevice()->description(), "<Device: out_1 (dev:out_1)>");
    const auto callsBefore = session().calls().size();
    // Choosing an output never reaches the session: no call is added to its record and the route
    // keeps both outputs.
    TWManager::setOutputDevice(TWDevice("x", "y", ""));
    EXPECT_EQ(session().calls().size(), callsBefore);
    EXPECT_EQ(session().currentRoute().outputs.size(), 2u);
}

TEST_F(ManagerDevices, TheCurrentInputCarriesItsSelectedDataSource) {
    EXPECT_EQ(TWManager::inputDevice(), nullptr);
    // The route alone is enough for a current input; no list of available inputs has been set yet.
    session().setCurrentRoute({{lineIn()}, {}});
    EXPECT_EQ(TWManager::inputDevice()->deviceID(), "line-uid");

    session().setAvailableInputs(std::vector<SessionPort>{builtIn(), lineIn()});
    TWManager::setInputDevice(TWDevice("Built-In Mic", "Top-Mic-UID", "Front"));
    // "Top" occurs in the UID and comes first in the port's order, so it is taken over "Front".
    EXPECT_EQ(TWManager::inputDevice()->deviceID(), "Top-Mic-UID Top");
    EXPECT_EQ(TWManager::inputDevice()->name(), "Built-In Mic");
}

TEST_F(ManagerDevices, DescriptionAndEqualityIgnoreChannelCounts) {
    TWDevice a("Mic", "uid", "Back");
    // Reaches the same ID as a by another way: "uid" with source "Back" joins to "uid Back", which
    // is given whole here with no source. Equality looks at the name and the joined ID.
    TWDevice b("Mic", "uid Back", "");
    b.setNInputChannels(2);
    b.setNOutputChannels(0);
    EXPECT_EQ(a.description(), "<Device: Mic (uid Back)>");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == TWDevice("Mic", "uid", ""));
    EXPECT_FALSE(a == TWDevice("Mic 2", "uid", "Back"));
}

TEST_F(ManagerDevices, SetInputDeviceRefusesUnknownPortsAndPassesSessionErrorsOn) {
    session().setAvailableInputs(std::vector<SessionPort>{builtIn(), lineIn()});
    try {
        TWManager::setInputDevice(TWDevice("USB", "usb-uid", ""));
        FAIL() << "no error";
    } catch (const TWError& error) {
        EXPECT_EQ(error.errorCase(), std::optional<TWError::Case>(TWError::DeviceNotFound));
    }
    // The port is looked up before the session is asked for anything, so an unknown device leaves
    // no call behind.
    EXPECT_TRUE(session().calls().empty());
    EXPECT_FALSE(session().preferredInput().has_value());

    session().refuse(SessionCall::SetPreferredInput, platform::Error("PortDomain", 11));
    try {
        TWManager::setInputDevice(TWDevice("Line", "line-uid", ""));
        FAIL() << "no error";
    } catch (const platform::Error& error) {
        // The session's own error arrives with its type and code intact, not turned into a
        // TWError.
        EXPECT_EQ(error.code(), 11);
    }
    EXPECT_FALSE(session().preferredInput().has_value());

    // The earlier refusal has to go first, or setting the port would fail again and the data
    // source would never be tried.
    session().clearRefusals();
    session().refuse(SessionCall::SetInputDataSource, platform::Error("SourceDomain", 12));
    EXPECT_THROW(TWManager::setInputDevice(TWDevice("Built-In Mic", "Top-Mic-UID", "Front")), platform::Error);
    // The port is set before the data source. When only the second step is refused, the first is
    // not undone: the port stays preferred, with no source selected.
    ASSERT_TRUE(session().preferredInput().has_value());
    EXPECT_EQ(session().preferredInput()->uid, "Top-Mic-UID");
    EXPECT_FALSE(session().preferredInput()->selectedDataSource.has_value());
}

TEST_F(ManagerDevices, ADeviceWithoutADataSourceOnlySetsThePort) {
    session().setAvailableInputs(std::vector<SessionPort>{lineIn()});
    TWManager::setInputDevice(TWDevice("Line", "line-uid", ""));
    const auto calls = session().calls();
    // An empty data source skips the second step, so setting the port is the only call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, SessionCall::SetPreferredInput);
    EXPECT_EQ(TWManager::inputDevice()->deviceID(), "line-uid");
}

} // namespace
