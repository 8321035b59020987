/*
 * Drives the audio unit manager from listing components to wiring a row of effect slots between an
 * input and an output node. The fixture points the LV2 search path at test bundles, and a
 * recording delegate turns each notice into a line of text, so tests compare content and order
 * together. Lists and many new units arrive through the main queue, so a test has to run that
 * queue before it looks at the results. Links are read back from the engine, at the receiving
 * node, and not from the manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "HostedBundles.hpp"
#include "ManagerTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"

namespace {

using ManagerNoticeKind = TWAudioUnitManager::Notification::Kind;

/// Records what the manager tells it, in order.
class RecordingDelegate : public TWAudioUnitManagerDelegate {
public:
    // A line is the kind of notice followed by a space and the name of each component, for example
    // "effects A Needs More a b". For a crash it records only whether a unit came with the notice.
    void handleAudioUnitManagerNotification(const Notification& notification, TWAudioUnitManager&) override {
        std::string line;
        switch (notification.kind) {
        case ManagerNoticeKind::effectsAvailable: line = "effects"; break;
        case ManagerNoticeKind::instrumentsAvailable: line = "instruments"; break;
        case ManagerNoticeKind::midiProcessorsAvailable: line = "midiProcessors"; break;
        case ManagerNoticeKind::crashed: line = notification.audioUnit ? "crashed unit" : "crashed none"; break;
        case ManagerNoticeKind::changed: line = "changed"; break;
        }
        for (const auto& component : notification.components) line += " " + component.name;
        events.push_back(line);
    }
    void audioUnitManagerDidAddEffect(TWAudioUnitManager&, int index) override {
        events.push_back("added " + std::to_string(index));
    }
    void audioUnitManagerDidRemoveEffect(TWAudioUnitManager&, int index) override {
        events.push_back("removed " + std::to_string(index));
    }
    std::vector<std::string> events;
};

std::string componentNames(const AudioUnitComponents& components) {
    std::string text;
    for (const auto& component : components) text += (text.empty() ? "" : ",") + component.name;
    return text;
}

void postRegistrationChange() {
    platform::NotificationCenter::defaultCenter()->post(platform::kAudioComponentRegistrationsChangedNotification);
}

class AudioUnitManager : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the search path is changed and
        // restored while the base is still in place.
        kxtest::ManagerTest::SetUp();
        path_ = std::make_unique<kxtest::LV2PathScope>(bundles_.path());
    }
    void TearDown() override {
        path_.reset();
        kxtest::ManagerTest::TearDown();
    }

    /// Requests the effects and waits for the handler.
    static void requestEffects(TWAudioUnitManager& manager) {
        // The handler sets a local flag, and the main queue is run until it does or 10 seconds
        // pass. A failed ASSERT leaves only this helper, not the test that called it.
        bool arrived = false;
        manager.requestEffects([&](const AudioUnitComponents&) { arrived = true; });
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return arrived; }, 10.0));
    }

    // The order of these two members matters: path_ uses the directory of bundles_, and members
    // are destroyed in reverse, so the directory outlives the path scope.
    kxtest::HostedBundles bundles_;
    std::unique_ptr<kxtest::LV2PathScope> path_;
};

TEST_F(AudioUnitManager, SlotsAndTheSortedNameList) {
    // Without an argument the manager has six slots. They exist from the start and are empty, and
    // a count of 0 is allowed.
    EXPECT_EQ(TWAudioUnitManager::make()->effectsChain().size(), 6u);
    EXPECT_EQ(TWAudioUnitManager::make(0)->effectsChain().size(), 0u);
    EXPECT_EQ(TWAudioUnitManager::make(3)->effectsChain().size(), 3u);
    const auto& list = TWAudioUnitManager::internalAudioUnits();
    EXPECT_EQ(list.size(), 53u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // The fourth field is the one that varies. 0x10 and 0x13 share the bit 0x10 and are accepted,
    // while 0x0F sets all four lower bits without it and is refused.
    EXPECT_TRUE(TWAudioUnitManager::canLoadInProcess({0, 0, 0, 0x10, 0}));
    EXPECT_TRUE(TWAudioUnitManager::canLoadInProcess({0, 0, 0, 0x13, 0}));
    EXPECT_FALSE(TWAudioUnitManager::canLoadInProcess({0, 0, 0, 0x0F, 0}));
}

TEST_F(AudioUnitManager, ListeningFollowsTheDelegate) {
    auto manager = TWAudioUnitManager::make();
    auto delegate = std::make_shared<RecordingDelegate>();
    postRegistrationChange();  // no delegate: nothing is registered
    EXPECT_EQ(logCount("* Audio Units available changed *"), 0u);

    manager->setDelegate(delegate);
    manager->setDelegate(delegate);  // registering again does not double the handlers
    postRegistrationChange();
    // The object posted here is not an audio unit, so the crash is still reported, but without a
    // unit.
    platform::NotificationCenter::defaultCenter()->post(platform::kAudioComponentInstanceInvalidationNotification,
                                                        &bundles_);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"changed", "crashed none"}));
    EXPECT_EQ(logCount("* Audio Units available changed *"), 1u);
    EXPECT_EQ(logCount("* Audio Unit Crashed: "), 1u);

    // Unsetting the delegate also ends the listening: neither the events nor the log count grows
    // after the next post.
    manager->setDelegate(nullptr);
    postRegistrationChange();
    EXPECT_EQ(delegate->events.size(), 2u);
    EXPECT_EQ(logCount("* Audio Units available changed *"), 1u);

    // A delegate that goes away without being unset: still listening, telling nobody.
    auto fleeting = std::make_shared<RecordingDelegate>();
    manager->setDelegate(fleeting);
    // The manager does not keep its delegate alive. Dropping the last owner here leaves the
    // registration in place, so the change is still logged although nobody is told.
    fleeting.reset();
    postRegistrationChange();
    EXPECT_EQ(logCount("* Audio Units available changed *"), 2u);

    // A manager that is gone hears nothing more (the sanitizer sees any use after free).
    manager->setDelegate(delegate);
    manager.reset();
    postRegistrationChange();
    EXPECT_EQ(logCount("* Audio Units available changed *"), 2u);
}

TEST_F(AudioUnitManager, RequestsDeliverSortedListsToTheDelegateBeforeTheHandler) {
    auto manager = TWAudioUnitManager::make();
    auto delegate = std::make_shared<RecordingDelegate>();
    manager->setDelegate(delegate);
    std::vector<std::string> order;
    bool done = false;
    // The handler copies the events that the delegate has at that moment and adds its own line
    // after them. If the handler ran first, the copy would lack the "effects" line.
    manager->requestEffects([&](const AudioUnitComponents& list) {
        EXPECT_TRUE(platform::MainQueue::isMainThread());
        order = delegate->events;
        order.push_back("handler " + componentNames(list));
        done = true;
    });
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return done; }, 10.0));
    // The broken bundle and the generator are not listed; the feature-hungry one is.
    EXPECT_EQ(order, (std::vector<std::string>{"effects A Needs More a b", "handler A,Needs More,a,b"}));
    // The sort compares characters by code, so capitals come before small letters: A, Needs More,
    // a, b.
    EXPECT_EQ(componentNames(manager->availableEffects()), "A,Needs More,a,b");

    bool none = false;
    // The bundles hold no instruments. The handler must still be called, with an empty list, or
    // the wait below would run out.
    manager->requestInstruments([&](const AudioUnitComponents& list) { none = list.empty(); });
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return none; }, 10.0));
}

TEST_F(AudioUnitManager, CreatingByName) {
    auto manager = TWAudioUnitManager::make();
    std::vector<AudioUnitPtr> got;
    // Null results are stored too, so the size of the list counts the calls of the handler and not
    // just the successes.
    const auto keep = [&](AudioUnitPtr unit) { got.push_back(std::move(unit)); };

    manager->createEffect("TWStereoDelay", keep);  // before any request: not even built-ins
    EXPECT_EQ(logCount("You must call requestEffects before using this function. availableEffects is empty"), 1u);
    requestEffects(*manager);
    manager->createEffect("TWStereoDelay", keep);   // built in: before createEffect returns
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    manager->createEffect("Nothing Like It", keep);
    EXPECT_EQ(logCount("Error: Unable to find Nothing Like It in availableEffects."), 1u);
    // Listed, but its library is missing / it requires an unknown feature.
    manager->createEffect("a", keep);
    manager->createEffect("Needs More", keep);
    EXPECT_EQ(logCount("Unable to create audioUnit"), 2u);
    // Every request answers exactly once: one before the listing, one success, one unknown name
    // and two units that could not be created.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_EQ(got[3], nullptr);
    EXPECT_EQ(got[4], nullptr);

    int instrumentCalls = 0, processorCalls = 0;
    // The sums tell the outcomes apart: 1 is a single call with null, 10 a single call with a
    // unit, and 2 would be two null calls.
    manager->createInstrument("Piano", [&](auto unit) { instrumentCalls += unit ? 10 : 1; });
    manager->createMIDIProcessor("Filter", [&](auto unit) { processorCalls += unit ? 10 : 1; });
    EXPECT_EQ(instrumentCalls, 1);
    EXPECT_EQ(processorCalls, 1);
    EXPECT_EQ(logCount("Error: Unable to find Piano in availableInstruments."), 1u);
    EXPECT_EQ(logCount("Error: Unable to find Filter in availableMIDIProcessors."), 1u);
}

TEST_F(AudioUnitManager, TheChainWiresFilledSlotsInOrder) {
    auto manager = TWAudioUnitManager::make();
    auto delegate = std::make_shared<RecordingDelegate>();
    manager->setDelegate(delegate);
    requestEffects(*manager);
    // The listing has already told the delegate about the effects. Clearing that leaves only the
    // events of the chain.
    delegate->events.clear();

    auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    auto destination = kxtest::EffectNode::make();
    // With all slots empty the source is connected straight to the destination, and the log speaks
    // of 0 units to connect.
    manager->connectEffects(source, destination);
    EXPECT_EQ(logCount("0 to connect... chain source format: "), 1u);
    ASSERT_TRUE(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0));
    EXPECT_EQ(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0)->node, source->avAudioUnitOrNode());

    manager->insertAudioUnit("TWBooster", 0);
    manager->insertAudioUnit("TWPanner", 2);
    manager->insertAudioUnit("TWDCBlock", 5);
    // Valid slots run from 0 to 5, so 6 is the first index past the end. Neither this call nor the
    // one with -1 may fill a slot or tell the delegate.
    manager->insertAudioUnit("TWClipper", 6);
    manager->insertAudioUnit("TWClipper", -1);
    EXPECT_EQ(logCount("6 index is invalid."), 1u);
    EXPECT_EQ(logCount("-1 index is invalid."), 1u);
    platform::MainQueue::runPending();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"added 0", "added 2", "added 5"}));
    EXPECT_EQ(manager->effectsCount(), 3);

    const auto& chain = manager->effectsChain();
    const auto format = source->avAudioUnitOrNode()->outputFormat(0);
    // The expected links skip the empty slots 1, 3 and 4, giving source, slot 0, slot 2, slot 5,
    // destination.
    const std::vector<std::pair<std::shared_ptr<platform::AudioNode>, std::shared_ptr<platform::AudioNode>>> links{
        {source->avAudioUnitOrNode(), chain[0]}, {chain[0], chain[2]}, {chain[2], chain[5]},
        {chain[5], destination->avAudioUnitOrNode()}};
    for (const auto& [from, to] : links) {
        const auto point = engine()->inputConnectionPoint(to, 0);
        ASSERT_TRUE(point);
        EXPECT_EQ(point->node, from);
        EXPECT_EQ(point->bus, 0u);
        // The format is checked at every input, because one link with another format would change
        // the signal on its way.
        EXPECT_EQ(to->inputFormat(0), format);
    }

    // Removing: an empty slot is still reported; out of range does nothing.
    delegate->events.clear();
    manager->removeEffect(1, false);
    manager->removeEffect(9, true);
    manager->removeEffect(-1, true);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"removed 1"}));
    EXPECT_EQ(logCount("removeEffect: "), 0u);

    // A row of another length changes nothing; the current row wires once.
    const auto before = logCount(" to connect... chain source format: ");
    manager->setEffectsChain({chain[0]});
    EXPECT_EQ(logCount("number of newValues doesn't match number of inserts"), 1u);
    manager->setEffectsChain(std::vector<AudioUnitPtr>(chain));
    EXPECT_EQ(logCount(" to connect... chain source format: "), before + 1);

    // Emptying the last slot detaches its unit; the one before feeds the destination.
    auto last = chain[5];
    auto row = chain;
    // Only slot 5 differs from the current row. Slots 0 and 2 keep their units, and slot 2 becomes
    // the last filled one.
    row[5] = nullptr;
    manager->setEffectsChain(row);
    EXPECT_EQ(last->engine(), nullptr);
    EXPECT_EQ(delegate->events.back(), "removed 5");
    EXPECT_EQ(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0)->node, manager->effectsChain()[2]);

    manager->dispose();
    EXPECT_TRUE(manager->effectsChain().empty());
    EXPECT_TRUE(manager->availableEffects().empty());
    EXPECT_EQ(manager->input, nullptr);
    EXPECT_EQ(manager->output, nullptr);
    EXPECT_EQ(manager->delegate(), nullptr);
    // After dispose() the row has no slots at all, so even index 0 is out of range.
    manager->insertAudioUnit("TWBooster", 0);
    EXPECT_EQ(logCount("0 index is invalid."), 1u);
}

TEST_F(AudioUnitManager, ARescanOfAnotherSetIsToldAndAMonoEffectIsInsertedAllTheSame) {
    auto manager = TWAudioUnitManager::make();
    auto delegate = std::make_shared<RecordingDelegate>();
    manager->setDelegate(delegate);
    // The delegate is already set when the path changes, so it hears of the new set. This scope
    // lies inside the fixture's own and ends with the test body, so the two are undone in reverse
    // order.
    kxtest::LV2PathScope installed("/usr/lib/lv2");
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(logCount("* Audio Units available changed *"), 1u);
    platform::AudioUnitComponentManager::shared().rescan();  // the same set: nothing
    EXPECT_EQ(delegate->events.size(), 1u);

    requestEffects(*manager);
    delegate->events.clear();
    // Storing both ends directly is enough: the insertion below wires the row without a call to
    // connectEffects().
    manager->input = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    manager->output = kxtest::EffectNode::make();
    manager->insertAudioUnit("Simple amplifier", 1);
    // The second run takes care of anything the first one put on the queue, so the insertion is
    // complete before the events are compared.
    platform::MainQueue::runPending();
    platform::MainQueue::runPending();
    EXPECT_EQ(logCount("Simple amplifier is a Mono effect. Please select a stereo version of it."), 1u);
    // Being mono leads to a message only. The unit still takes slot 1 and feeds the output.
    ASSERT_NE(manager->effectsChain()[1], nullptr);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"added 1"}));
    EXPECT_EQ(engine()->inputConnectionPoint(manager->output->avAudioUnitOrNode(), 0)->node, manager->effectsChain()[1]);
    manager->dispose();
}

/// A registered unit with a given tail.
template <int TailTenths>
class TailUnit : public platform::RecordingUnit {
public:
    TailUnit(const platform::ComponentDescription& description, std::uint32_t options)
        : RecordingUnit(description, options, {.inputChannels = 2, .outputChannels = 2}) {}
    // The tail is given in tenths because the template takes an integer: 5 means 0.5 s and 20
    // means 2.0 s. Dividing by 10.0 and not by 10 keeps the fraction.
    double tailTime() const override { return TailTenths / 10.0; }
};

TEST_F(AudioUnitManager, TheSetterMakesFreshUnitsAndTheTailIsTheLongest) {
    const platform::ComponentDescription shortTail{platform::ComponentType::Effect, platform::fourCC("tl05"),
                                                   platform::fourCC("Kxts"), 0, 0};
    const platform::ComponentDescription longTail{platform::ComponentType::Effect, platform::fourCC("tl20"),
                                                  platform::fourCC("Kxts"), 0, 0};
    auto& registry = platform::ComponentRegistry::shared();
    registry.registerSubclass<TailUnit<5>>(shortTail, "Short Tail", 1);
    registry.registerSubclass<TailUnit<20>>(longTail, "Long Tail", 1);
    // A template carries the registered description but is a plain recording unit. The name and
    // the tail checked below can therefore come only from a new instance of the registered class.
    const auto templateOf = [](const platform::ComponentDescription& description) {
        return platform::AudioUnitNode::make(platform::AudioUnit::make<platform::RecordingUnit>(description, 0));
    };

    auto manager = TWAudioUnitManager::make(3);
    EXPECT_EQ(manager->tailTime(), 0.0);
    auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    auto destination = kxtest::EffectNode::make();
    manager->input = source;
    manager->output = destination;
    const auto templates = std::vector<AudioUnitPtr>{templateOf(shortTail), nullptr, templateOf(longTail)};
    manager->setEffectsChain(templates);
    // The new units are created through the main queue, so the slots can be relied on only after
    // it has run.
    platform::MainQueue::runPending();
    const auto& chain = manager->effectsChain();
    ASSERT_NE(chain[0], nullptr);
    ASSERT_NE(chain[2], nullptr);
    EXPECT_NE(chain[0], templates[0]);  // a fresh instance
    EXPECT_EQ(chain[0]->auAudioUnit()->audioUnitName(), "Short Tail");
    // The tails are 0.5 s and 2.0 s. The longest one counts; adding them would give 2.5.
    EXPECT_DOUBLE_EQ(manager->tailTime(), 2.0);
    // The late completion that settled the last slot wired the row.
    EXPECT_EQ(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0)->node, chain[2]);

    // A creation that lands after dispose() stores nothing.
    manager->setEffectsChain({templateOf(longTail), nullptr, nullptr});
    manager->dispose();
    platform::MainQueue::runPending();
    EXPECT_TRUE(manager->effectsChain().empty());
}

/// A registered unit that counts its resets.
class CountingResetUnit : public platform::RecordingUnit {
public:
    CountingResetUnit(const platform::ComponentDescription& description, std::uint32_t options)
        : RecordingUnit(description, options, {.inputChannels = 2, .outputChannels = 2}) {}
    void reset() override { ++resets; }
    // The count is shared by all instances, so a reset of the template would show up as well. It
    // has to be set to 0 before use.
    static inline int resets = 0;
};

// connectEffects keeps the stored end it is not given; reset() resets every inserted unit and only
// those; resetEffects() changes nothing.
TEST_F(AudioUnitManager, ConnectingKeepsTheStoredEndAndResetReachesEveryInsertedUnit) {
    const platform::ComponentDescription counting{platform::ComponentType::Effect, platform::fourCC("rstc"),
                                                  platform::fourCC("Kxts"), 0, 0};
    platform::ComponentRegistry::shared().registerSubclass<CountingResetUnit>(counting, "Counting Reset", 1);
    CountingResetUnit::resets = 0;
    // Unlike a plain recording unit, this template counts its own resets, so a manager that
    // reached it would push the total above 2.
    const auto templateUnit =
        platform::AudioUnitNode::make(platform::AudioUnit::make<CountingResetUnit>(counting, 0));

    auto manager = TWAudioUnitManager::make(3);
    auto firstSource = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    auto destination = kxtest::EffectNode::make();
    manager->connectEffects(firstSource, destination);
    auto secondSource = kxtest::SourceTWNode::make(kxtest::sine(220, 0.5));
    // A null destination means "keep the stored one". The source is replaced, and the
    // destination's input must now come from the second source.
    manager->connectEffects(secondSource, nullptr);
    EXPECT_EQ(manager->input, secondSource);
    EXPECT_EQ(manager->output, destination);
    ASSERT_TRUE(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0));
    EXPECT_EQ(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0)->node,
              secondSource->avAudioUnitOrNode());

    manager->setEffectsChain({templateUnit, nullptr, templateUnit});
    platform::MainQueue::runPending();
    // This is a copy of the row, so it can be compared with the manager's row after
    // resetEffects().
    const auto chain = manager->effectsChain();
    ASSERT_NE(chain[0], nullptr);
    ASSERT_NE(chain[2], nullptr);
    EXPECT_EQ(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0)->node, chain[2]);
    manager->reset();
    EXPECT_EQ(CountingResetUnit::resets, 2);  // not the template

    // An unchanged count after resetEffects() shows that the row was not even wired again, which
    // comparing the links alone could not tell.
    const auto connects = logCount(" to connect... chain source format: ");
    manager->resetEffects();
    EXPECT_EQ(manager->effectsChain(), chain);
    EXPECT_EQ(logCount(" to connect... chain source format: "), connects);
    EXPECT_EQ(engine()->inputConnectionPoint(destination->avAudioUnitOrNode(), 0)->node, chain[2]);
    EXPECT_EQ(CountingResetUnit::resets, 2);
    manager->dispose();
}

// An installed effect is created by its listed name: the handler gets the plug-in's unit, stereo,
// with no failure logged.
TEST_F(AudioUnitManager, AnInstalledEffectIsCreatedByName) {
    kxtest::LV2PathScope installed("/usr/lib/lv2");
    auto manager = TWAudioUnitManager::make();
    requestEffects(*manager);
    // The flag is kept apart from the unit, so a null result ends the wait at once and fails the
    // check below instead of using up the 10 seconds.
    AudioUnitPtr made;
    bool called = false;
    manager->createEffect("MDA Overdrive", [&](AudioUnitPtr unit) {
        made = std::move(unit);
        called = true;
    });
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return called; }, 10.0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "MDA Overdrive");
    EXPECT_EQ(made->inputFormat(0).channelCount(), 2u);
    EXPECT_EQ(logCount("Unable to create audioUnit"), 0u);
    // This is the end of the message for an unknown name, so a count of 0 means that the listed
    // name was found.
    EXPECT_EQ(logCount("in availableEffects."), 0u);
    manager->dispose();
}

// The chain's one format: the source's own output format (a mono sine), or the framework's
// stereo format with useSystemAVFormat, on every link of the row.
TEST_F(AudioUnitManager, TheChainCarriesTheSystemFormatWhenAskedTo) {
    auto manager = TWAudioUnitManager::make(3);
    requestEffects(*manager);
    auto source = kxtest::SourceTWNode::make(kxtest::sine(440, 0.5));
    auto destination = kxtest::EffectNode::make();
    const auto sourceFormat = source->avAudioUnitOrNode()->outputFormat(0);
    const auto systemFormat = TWSettings::audioFormat();
    // The test can tell the two modes apart only if the formats differ, so it stops here if they
    // are equal.
    ASSERT_NE(sourceFormat, systemFormat);
    manager->input = source;
    manager->output = destination;
    manager->insertAudioUnit("TWBooster", 0);
    manager->insertAudioUnit("TWPanner", 2);

    // Both passes use the same units. The second one also shows that links made in the source's
    // format are replaced, not left as they were.
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system format" : "source format");
        manager->useSystemAVFormat = system;
        // The flag has to be set before connecting. Called without arguments, connectEffects()
        // uses the stored input and output.
        manager->connectEffects();
        const auto& chain = manager->effectsChain();
        const auto expected = system ? systemFormat : sourceFormat;
        // Slot 1 is empty, so the receiving ends are slot 0, slot 2 and the destination.
        const std::vector<std::shared_ptr<platform::AudioNode>> linked{chain[0], chain[2],
                                                                      destination->avAudioUnitOrNode()};
        for (const auto& to : linked) {
            ASSERT_TRUE(engine()->inputConnectionPoint(to, 0));
            EXPECT_EQ(to->inputFormat(0), expected);
        }
    }
    manager->dispose();
}

} // namespace
