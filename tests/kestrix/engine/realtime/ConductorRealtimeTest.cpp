// The conductor's entries as a host's render block calls them on its render thread: published
// values set through the tree, notes, controllers, bends and the transport state. Under the
// render-thread guard they make no heap or blocking call; what they leave for later (real-time
// posts, console lines, main-queue steps, MIDI-queue work) arrives on the main queue's drain with
// the names, values and end state of the app's own path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/rt/RenderingConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_realtime_test {

using P = BaseParameter;

/// Runs `work` on a new thread marked as rendering and checks that it made no forbidden call.
void onRenderThread(const std::function<void()>& work) {
    kxtest::RenderGuard::expectClean();
    std::thread thread([&] {
        const kxtest::RenderThread rendering;
        work();
    });
    thread.join();
    kxtest::RenderGuard::expectClean();
}

/// A parameter-change post: name, normalised value and the parameter it names.
using ChangePost = std::tuple<std::string, float, int>;

std::string describe(const char* what, const std::vector<ChangePost>& posts) {
    std::string text;
    for (const auto& [name, value, parameter] : posts)
        text += std::string(what) + ": " + name + " " + std::to_string(value) + "\n";
    return text;
}

class ConductorRealtime : public kxtest::RenderingConductorTest {
protected:
    void SetUp() override {
        drain();
        conductor().omniMode = true;
        conductor().midiChannelIn = 0;
        conductor().isPresetLoaded = true;
        conductor().isTransportRunning = false;
        env->notifications.clear();
    }
    void TearDown() override {
        drain();
        restoreDefaults();
    }

    /// Every published control back to its default, on the main thread.
    static void restoreDefaults() {
        for (InstrumentParameter* control : conductor().allParameterControls())
            control->param()->setValue(control->defaultOverride().value_or(control->baseParameter().defaultValue()));
        drain();
    }

    /// The lines of `text` that start with one of `prefixes`, in order.
    static std::vector<std::string> linesStartingWith(const std::string& text, const std::vector<std::string>& prefixes) {
        std::vector<std::string> found;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            for (const auto& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0) found.push_back(line);
            start = end + 1;
        }
        return found;
    }

    /// One tick of the conductor's drain timer, the MIDI queue's jobs it handed on, then the main queue.
    static void drain() {
        kxtest::ConductorEnvironment::advance(Conductor::realtimeDrainInterval);
        conductor().midiProcessingQueue->sync([] {});
        kxtest::ConductorEnvironment::pump();
    }

    static std::vector<std::shared_ptr<platform::Parameter>> published(Conductor& c) {
        return c.parameterTree->allParameters();
    }

    /// The parameter-change posts made for the conductor `c`, sorted.
    static std::vector<ChangePost> changePosts(const Conductor& c) {
        std::vector<ChangePost> found;
        for (const auto& post : env->notifications.all()) {
            if (post.object != c.instrument->uid) continue;
            const auto parameter = post.userInfo.find(AppUserInfoKey::param);
            if (parameter == post.userInfo.end() || post.name == AppNotification::lfoValueChanged) continue;
            found.emplace_back(post.name, post.value<float>(AppUserInfoKey::normalized),
                               std::any_cast<BaseParameter>(parameter->second).rawValue());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST(ConductorRealtimeSteps, FileAndNoteStoppingStepsAreTheOnesLeftToTheMainQueue) {
    std::vector<P::Value> deferred;
    for (const BaseParameter parameter : BaseParameter::allCases())
        if (Conductor::appliesOnMainQueue(parameter)) deferred.push_back(parameter.value());
    EXPECT_EQ(deferred, (std::vector<P::Value>{P::layer1OscMode, P::layer2OscMode, P::layer1Sound, P::layer2Sound,
                                               P::monoEnable, P::glideEnable, P::arpEnable, P::layer2Waveform,
                                               P::seqEnable}));
}

// Every published parameter at its minimum, maximum and middle, set on a render thread on one
// conductor and on the main thread on another: the render side is clean, and once drained both
// report the same tree values (read back from the sound engine) and made the same change posts.
TEST_F(ConductorRealtime, EveryPublishedParameterOnARenderThreadEndsAsOnTheMainThread) {
    const std::shared_ptr<Conductor> reference = Conductor::make();
    kxtest::ConductorEnvironment::pump();
    reference->isPresetLoaded = true;
    const auto rendered = published(conductor());
    const auto expected = published(*reference);
    ASSERT_EQ(rendered.size(), 167u);
    ASSERT_EQ(expected.size(), 167u);
    env->notifications.clear();

    const auto at = [](const platform::Parameter& parameter, int pass) {
        const float lo = parameter.minValue(), hi = parameter.maxValue();
        return pass == 0 ? lo : pass == 1 ? hi : lo + (hi - lo) / 2;
    };
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        onRenderThread([&] {
            for (const auto& parameter : rendered) parameter->setValue(at(*parameter, pass));
        });
        for (const auto& parameter : expected) parameter->setValue(at(*parameter, pass));
        drain();
        ASSERT_TRUE(renderCycle());
    }
    drain();

    for (std::size_t i = 0; i < rendered.size(); ++i) {
        EXPECT_EQ(rendered[i]->value(), expected[i]->value()) << rendered[i]->identifier();
    }
    const CoreGeneratorBank& bank = *conductor().instrument->core;
    const CoreGeneratorBank& expectedBank = *reference->instrument->core;
    EXPECT_EQ(bank.isMono(), expectedBank.isMono());
    EXPECT_EQ(bank.layer1OscMode(), expectedBank.layer1OscMode());
    EXPECT_EQ(bank.layer2OscMode(), expectedBank.layer2OscMode());
    EXPECT_EQ(bank.osc2Wave(), expectedBank.osc2Wave());
    EXPECT_EQ(conductor().instrument->seq->isRunning(), reference->instrument->seq->isRunning());
    EXPECT_EQ(conductor().instrument->seq->isArpModeOn(), reference->instrument->seq->isArpModeOn());

    // The same change posts, under the render side's uid and the reference's.
    const auto renderedPosts = changePosts(conductor());
    const auto expectedPosts = changePosts(*reference);
    EXPECT_GE(renderedPosts.size(), 3 * 167u);
    std::vector<ChangePost> missing, extra;
    std::set_difference(expectedPosts.begin(), expectedPosts.end(), renderedPosts.begin(), renderedPosts.end(),
                        std::back_inserter(missing));
    std::set_difference(renderedPosts.begin(), renderedPosts.end(), expectedPosts.begin(), expectedPosts.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty()) << describe("missing", missing) << describe("extra", extra);
    EXPECT_EQ(conductor().droppedRealtimeJobs(), 0u);
}

TEST_F(ConductorRealtime, MainQueueStepsRunInTheOrderTheyWereSet) {
    ASSERT_FALSE(conductor().instrument->core->isMono());
    platform::Parameter& mono = *conductor().monoEnableControl.param();
    platform::Parameter& oscMode = *conductor().layer2OscModeControl.param();
    onRenderThread([&] {
        mono.setValue(1);
        oscMode.setValue(1);
        mono.setValue(0);
        oscMode.setValue(0);
        mono.setValue(1);
    });
    const CoreGeneratorBank& bank = *conductor().instrument->core;
    EXPECT_FALSE(bank.isMono()) << "not before the drain";
    EXPECT_TRUE(env->notifications.named(P(P::monoEnable).key()).empty());
    drain();
    EXPECT_TRUE(bank.isMono());
    EXPECT_TRUE(bank.layer2OscMode()) << "position 0 is the oscillator mode";
    std::vector<float> monoPosts;
    for (const auto& post : env->notifications.named(P(P::monoEnable).key()))
        monoPosts.push_back(post.value<float>(AppUserInfoKey::normalized));
    EXPECT_EQ(monoPosts, (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(env->notifications.count(AppNotification::allNotesOff), 3u);
}

// A change set on the main queue after one left there by a render thread stands: the older one
// does not undo it when the queue drains.
TEST_F(ConductorRealtime, AMainQueueChangeAfterARenderThreadOneStands) {
    platform::Parameter& mono = *conductor().monoEnableControl.param();
    platform::Parameter& oscMode = *conductor().layer2OscModeControl.param();
    onRenderThread([&] {
        mono.setValue(1);
        oscMode.setValue(1);
    });
    mono.setValue(0);
    drain();
    const CoreGeneratorBank& bank = *conductor().instrument->core;
    EXPECT_FALSE(bank.isMono());
    EXPECT_EQ(mono.value(), 0.0f);
    EXPECT_FALSE(bank.layer2OscMode()) << "the other parameter's change still runs";
}

TEST_F(ConductorRealtime, NotesOnARenderThreadPlayAtOnceAndPostOnTheMainQueue) {
    conductor().isRecordingArmed = true;
    onRenderThread([&] {
        conductor().receivedMIDINoteOn(60, 100, 0, std::nullopt, 0);
        conductor().receivedMIDINoteOn(64, 90, 0, std::nullopt, 0);
    });
    const auto playing = [] {
        std::vector<int> notes;
        for (const NotePair& pair : conductor().instrument->core->onNotes()) notes.push_back(pair.note);
        std::sort(notes.begin(), notes.end());
        return notes;
    };
    EXPECT_EQ(playing(), (std::vector<int>{60, 64})) << "notes sound before the drain";
    EXPECT_EQ(env->notifications.count(AppNotification::keyPressedViaMIDI), 0u);
    ASSERT_TRUE(renderCycle());
    // Velocity 0 is a note off.
    onRenderThread([&] {
        conductor().receivedMIDINoteOn(64, 0, 0, std::nullopt, 0);
        conductor().receivedMIDINoteOff(60, 0, 0, std::nullopt, 0);
    });
    EXPECT_TRUE(playing().empty());
    drain();

    std::vector<std::pair<std::string, int>> keys;
    for (const auto& post : env->notifications.all()) {
        if (post.userInfo.count(AppUserInfoKey::key) == 0) continue;
        EXPECT_EQ(post.object, conductor().instrument->uid);
        keys.emplace_back(post.name, post.value<std::uint8_t>(AppUserInfoKey::key));
    }
    const std::vector<std::pair<std::string, int>> wanted{
        {AppNotification::keyPressedViaMIDI, 60},  {AppNotification::recordingNoteStarted, 60},
        {AppNotification::keyPressedViaMIDI, 64},  {AppNotification::keyReleasedViaMIDI, 64},
        {AppNotification::keyReleasedViaMIDI, 60},
    };
    EXPECT_EQ(keys, wanted);
}

TEST_F(ConductorRealtime, ControllersAndBendsOnARenderThreadAreHandedOnInOrder) {
    conductor().omniMode = false;
    conductor().midiChannelIn = 0;
    conductor().instrument->core->setGlobalbend(0);
    conductor().setModwheelDest(ModwheelDestination::vibrato);
    kxtest::ConsoleLines console;
    onRenderThread([&] {
        conductor().receivedMIDIController(7, 100, 1, std::nullopt, 0); // channel 1 is not listened to
        conductor().receivedMIDIController(7, 100, 0, std::nullopt, 0);
        conductor().receivedMIDIController(1, 127, 0, std::nullopt, 0);
        conductor().receivedMIDIPitchWheel(16383, 0, std::nullopt, 0);
        conductor().receivedMIDIPitchWheel(0, 3, std::nullopt, 0); // ignored
        deboogPrintRealtime("non midi note event");
    });
    const std::vector<std::string> prefixes{"Recieved CC", "deboog: non midi"};
    EXPECT_TRUE(linesStartingWith(console.text(), prefixes).empty()) << "nothing before the drain";
    EXPECT_EQ(conductor().instrument->core->globalbend(), 0.0) << "the bend waits for the MIDI queue";

    console.clear();
    drain();
    EXPECT_EQ(linesStartingWith(console.text(), prefixes),
              (std::vector<std::string>{"Recieved CC: 7: 100", "Recieved CC: 1: 127", "deboog: non midi note event"}));

    // Full bend up: (16383 / 16384 − 0.5) · 2 · 2 semitones.
    EXPECT_DOUBLE_EQ(conductor().instrument->core->globalbend(), (16383.0 / 16384.0 - 0.5) * 4);
    EXPECT_EQ(conductor().modValue(), 127);
    const auto bends = env->notifications.named(AppNotification::pitchBendViaMIDI);
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].object, conductor().instrument->uid);
    EXPECT_FLOAT_EQ(bends[0].value<float>(AppUserInfoKey::pitchBend), 16383.0f / 16384.0f);
    const auto wheels = env->notifications.named(AppNotification::modWheelViaMIDI);
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(wheels[0].value<std::uint8_t>(AppUserInfoKey::modwheel), 127);
    conductor().instrument->core->setGlobalbend(0);
}

TEST_F(ConductorRealtime, TransportStatePostsFromARenderThread) {
    onRenderThread([&] {
        conductor().isTransportRunning = true;
        conductor().postTransportState();
        conductor().isTransportRunning = false;
        conductor().postTransportState();
    });
    EXPECT_EQ(env->notifications.count(AppNotification::transportStarted), 0u);
    drain();
    std::vector<std::string> names;
    for (const auto& post : env->notifications.all()) {
        if (post.name != AppNotification::transportStarted && post.name != AppNotification::transportStopped) continue;
        EXPECT_EQ(post.object, conductor().instrument->uid);
        EXPECT_TRUE(post.userInfo.empty());
        names.push_back(post.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{AppNotification::transportStarted, AppNotification::transportStopped}));
}

// Values no host should send, through the tree on a render thread: refused (the previous value is
// put back), never reaching the sound as NaN; the drained steps and a render stay finite.
TEST_F(ConductorRealtime, HostileValuesThroughTheTreeOnARenderThreadAreRefusedOrHeld) {
    const auto parameters = published(conductor());
    std::vector<float> before;
    for (const auto& parameter : parameters) before.push_back(parameter->value());
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    onRenderThread([&] {
        for (const float hostile : {kNaN, kInfinity, -kInfinity}) {
            for (const auto& parameter : parameters) parameter->setValue(hostile);
        }
    });
    drain();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        EXPECT_EQ(parameters[i]->value(), before[i]) << parameters[i]->identifier() << " keeps its value";
    }
    ASSERT_TRUE(renderCycle());

    // Huge finite values are taken and held to each step's range.
    onRenderThread([&] {
        for (const float hostile : {1e30f, -1e30f, 1e30f}) {
            for (const auto& parameter : parameters) parameter->setValue(hostile);
        }
    });
    drain();
    for (int cycle = 0; cycle < 8; ++cycle) ASSERT_TRUE(renderCycle()) << cycle;
    for (const auto& parameter : parameters) EXPECT_TRUE(std::isfinite(parameter->value())) << parameter->identifier();

}

TEST(ConductorRealtimeLifetime, WorkLeftOnARenderThreadIsDroppedWithTheConductor) {
    kxtest::ConductorEnvironment env;
    std::weak_ptr<Conductor> weak = env.conductor;
    env.conductor->isPresetLoaded = true;
    env.notifications.clear();
    onRenderThread([&] {
        env.conductor->monoEnableControl.param()->setValue(1);
        env.conductor->receivedMIDIController(64, 127, 0, std::nullopt, 0);
        env.conductor->receivedMIDIPitchWheel(0, 0, std::nullopt, 0);
    });
    const auto midiQueue = env.conductor->midiProcessingQueue;
    env.conductor.reset();
    EXPECT_TRUE(weak.expired());
    // The drain timer stopped with the conductor; nothing pending reaches it (ASan watches).
    kxtest::ConductorEnvironment::advance(1.0);
    midiQueue->sync([] {});
    EXPECT_EQ(env.notifications.count(P(P::monoEnable).key()), 0u);
    const kxtest::ConsoleLines console;
    drainRealtimeConsole(); // the controller's line, which no conductor writes now
    EXPECT_EQ(console.text(), "Recieved CC: 64: 127\n");
}

} // namespace conductor_realtime_test
