// The conductor's MIDI intake: learned controllers, the two hardware maps (values worked out here
// from the maps' tables), the order of the mod-wheel work, the pitch-bend closure and MIDI setup
// changes over the in-process MIDI back end. Observed through tree values, posts and MIDI delivery.

#include <gtest/gtest.h>

#include <any>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/MIDI/InProcessMIDI.hpp"
#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"
#include "Tonewright/Native/Units/TWSamplerAudioUnit.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace conductor_midi_intake_test {

using Field = InstrumentParameter Conductor::*;

/// One conductor for the suite; every test starts with no map and nothing learned.
class ConductorMIDIIntakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = std::make_unique<kxtest::ConductorEnvironment>(); }
    static void TearDownTestSuite() { env.reset(); }
    void SetUp() override {
        kxtest::ConductorEnvironment::pump();
        reset();
        // The callback captures this and fills heard, which value() reads first. GoogleTest builds
        // a new fixture object for each test, so heard starts empty and holds only what was set
        // during the current test.
        heardToken = c().parameterTree->tokenByAddingParameterObserver([this](std::uint64_t address, float v) {
            const std::lock_guard lock(heardMutex);
            heard[address] = v;
        });
    }
    void TearDown() override {
        // The observers go first because the tree callback points into this fixture, while the
        // conductor lives on in env. The empty sync then waits for closures already waiting on the
        // MIDI queue, so that they finish before the next test starts.
        c().parameterTree->removeParameterObserver(heardToken);
        for (const auto& token : tokens) LocalNotificationCenter::shared().center->removeObserver(token);
        c().midiProcessingQueue->sync([] {});
        kxtest::ConductorEnvironment::pump();
        reset();
    }

    static Conductor& c() { return *env->conductor; }
    /// The value last set on the control's parameter; the tree itself reads the engine's state.
    float value(Field field) {
        const auto& param = (c().*field).param();
        {
            // The inner scope releases the lock before the fallback below asks the parameter
            // itself, so no call into the tree is made with heardMutex held.
            const std::lock_guard lock(heardMutex);
            if (const auto found = heard.find(param->address()); found != heard.end()) return found->second;
        }
        return param->value();
    }
    void set(Field field, float v) { (c().*field).param()->setValue(v); }

    /// No map, nothing learned.
    void reset() {
        // Parameter values are not touched here. A test whose result depends on the old value,
        // such as a toggle, has to set that value itself after the reset.
        c().isNORD_A1MIDIMap.store(false);
        c().isNORDLEAD2.store(false);
        for (InstrumentParameter* control : c().allParameterControls()) control->removeAllMidiControllers();
    }

    /// Counts the change notifications of one parameter of this conductor.
    int* countPosts(BaseParameter parameter) {
        // The count is owned jointly by the counters list and the callback, so the returned raw
        // pointer stays valid for as long as the fixture object exists.
        auto count = std::make_shared<int>(0);
        counters.push_back(count);
        const std::string uid = c().instrument->uid;
        tokens.push_back(LocalNotificationCenter::shared().center->addObserver(
            std::string(parameter.key()), nullptr, [count, uid](const platform::Notification& notification) {
                // The sender arrives as an untyped pointer, and the cast relies on posts under
                // this key carrying a std::string. The comparison is by text, not by address, so a
                // post for another instrument's uid is not counted.
                const auto* object = static_cast<const std::string*>(notification.sender);
                if (object != nullptr && *object == uid) ++*count;
            }));
        return count.get();
    }

    static inline std::unique_ptr<kxtest::ConductorEnvironment> env;
    std::vector<platform::ObserverToken> tokens;
    std::vector<std::shared_ptr<int>> counters;
    platform::ParameterObserverToken heardToken = 0;
    // Guards heard, because some tests send controllers from a thread of their own while the
    // values are read on the test's thread.
    std::mutex heardMutex;
    std::map<std::uint64_t, float> heard;
};

// Every control that learned the controller takes value / 127; a learned switch goes on for any
// value but 0. A data byte above 127 counts as 127. A controller nobody learned changes nothing.
TEST_F(ConductorMIDIIntakeTest, LearnedControllersSetEveryControlThatLearnedThem) {
    c().volumeMasterControl.addMidiController(7);
    c().layer1VolumeControl.addMidiController(7);
    c().monoEnableControl.addMidiController(7);
    // Layer 2 is the control that must stay put. Its 0.25 would need a data byte of 31.75, so a
    // stray write from one of the messages below could not leave the same value by chance.
    c().layer2VolumeControl.addMidiController(8);
    set(&Conductor::layer2VolumeControl, 0.25f);
    for (const int v : {64, 0, 1, 127, 200}) {
        SCOPED_TRACE("value " + std::to_string(v));
        c().applyControlChange(7, static_cast<std::uint8_t>(v));
        // The same float division is expected of the code, so the values can be compared exactly:
        // 64 gives 64 / 127, and 200 is first cut to 127 and gives 1.
        const float expected = static_cast<float>(std::min(v, 127)) / 127.0f;
        EXPECT_EQ(value(&Conductor::volumeMasterControl), expected);
        EXPECT_EQ(value(&Conductor::layer1VolumeControl), expected);
        EXPECT_EQ(value(&Conductor::monoEnableControl), v != 0 ? 1.0f : 0.0f);
        EXPECT_EQ(value(&Conductor::layer2VolumeControl), 0.25f) << "learned another controller";
    }

    // The snapshots read the parameters directly instead of through value(), and cover the whole
    // list from allParameterControls(), so a change to a control that this test does not name
    // would show as well.
    std::vector<float> before;
    for (InstrumentParameter* control : c().allParameterControls()) before.push_back(control->param()->value());
    c().applyControlChange(99, 64);
    c().applyControlChange(30, 64); // a map's controller while no map is chosen
    std::vector<float> after;
    for (InstrumentParameter* control : c().allParameterControls()) after.push_back(control->param()->value());
    EXPECT_EQ(after, before);
}

// The two hardware maps, message by message: each row starts from the given values and checks
// the controls after each message. Selector values are position / steps limited to 0…1.
TEST_F(ConductorMIDIIntakeTest, HardwareMapsConvertTheirControllers) {
    enum Map { none, a1, lead2, both };
    struct Step {
        int value;
        // Only the controls listed here are checked after the message; others may have moved
        // without a failure.
        std::vector<std::pair<Field, float>> expected;
    };
    struct Row {
        const char* name;
        Map map;
        int controller;
        // Set in this order before the first message. Toggle rows need it: the first A1 row leaves
        // mono at 1, and the Lead 2 row after it expects to begin from 0.
        std::vector<std::pair<Field, float>> start;
        std::vector<Step> steps;
    };
    using C = Conductor;
    // Pointers to members let a row name a control without holding a conductor; value() and set()
    // apply them to the shared one.
    const Field mono = &C::monoEnableControl, unison = &C::unisonEnableControl, lfo1Wave = &C::lfo1WaveControl,
                lfo2Wave = &C::lfo2WaveControl, arp = &C::arpEnableControl, wave1 = &C::layer1OscWaveControl,
                wave2 = &C::layer2OscWaveControl, mode1 = &C::layer1OscModeControl, mode2 = &C::layer2OscModeControl,
                sound1 = &C::layer1SoundControl, sound2 = &C::layer2SoundControl, ring = &C::ringModEnableControl,
                tracking = &C::filterTrackingControl;
    // Steps in a row build on each other. In "A1 30", value 10 switches the mode on and picks
    // sound 10 - 3 = 7; value 2 then switches the mode off and sets the wave, while the sound is
    // still 7. In "A1 33" the same sum gives 20 - 3 = 17, and 100 - 3 = 97 is held at 50. In the
    // last row value 10 would give mode 1 and sound 7 under A1, so mode 0 and sound 1 show that
    // Lead 2 took the message alone.
    const std::vector<Row> rows{
        {"A1 15 toggles mono on every message", a1, 15, {{mono, 0}}, {{0, {{mono, 1}}}, {0, {{mono, 0}}}, {90, {{mono, 1}}}}},
        {"Lead 2 15: mono for 0 and 1", lead2, 15, {{mono, 0}}, {{0, {{mono, 1}}}, {2, {{mono, 0}}}, {1, {{mono, 1}}}}},
        {"A1 16 toggles unison", a1, 16, {{unison, 1}}, {{5, {{unison, 0}}}, {5, {{unison, 1}}}}},
        {"Lead 2 16: unison for any non-zero", lead2, 16, {{unison, 0}}, {{3, {{unison, 1}}}, {0, {{unison, 0}}}}},
        {"Lead 2 20: LFO wave v / 4", lead2, 20, {}, {{2, {{lfo1Wave, 0.5f}}}, {127, {{lfo1Wave, 1.0f}}}}},
        {"Lead 2 24: arpeggiator on for 0", lead2, 24, {}, {{0, {{arp, 1}}}, {5, {{arp, 0}}}}},
        {"Lead 2 30: layer 1 wave", lead2, 30, {},
         {{0, {{wave1, 1.0f}}}, {1, {{wave1, 0.75f}}}, {2, {{wave1, 0.25f}}}, {3, {{wave1, 0.0f}}},
          {4, {{wave1, 1.0f}}}, {127, {{wave1, 1.0f}}}}},
        {"Lead 2 31: layer 2 wave", lead2, 31, {},
         {{0, {{wave2, 0.5f}}}, {1, {{wave2, 0.75f}}}, {2, {{wave2, 0.25f}}}, {3, {{wave2, 1.0f}}}, {9, {{wave2, 1.0f}}}}},
        {"A1 30: sound from 4, wave below", a1, 30, {{mode1, 0}, {sound1, 1}, {wave1, 0}},
         {{10, {{mode1, 1}, {sound1, 7}, {wave1, 0}}},
          {2, {{mode1, 0}, {wave1, 0.75f}, {sound1, 7}}},
          {3, {{mode1, 0}, {wave1, 1.0f}}},
          {1, {{wave1, 0.25f}}},
          {0, {{wave1, 0.0f}}},
          {127, {{mode1, 1}, {sound1, 124}}}}},
        {"A1 33: layer 2 sound at most 50", a1, 33, {{mode2, 0}},
         {{100, {{mode2, 1}, {sound2, 50}}}, {20, {{sound2, 17}}}, {1, {{mode2, 0}, {wave2, 0.25f}}}}},
        {"A1 35: LFO 2 wave bands", a1, 35, {}, {{0, {{lfo2Wave, 0.5f}}}, {127, {{lfo2Wave, 1.0f}}}}},
        {"Lead 2 35 toggles the ring modulator", lead2, 35, {{ring, 0}}, {{64, {{ring, 1}}}, {0, {{ring, 0}}}}},
        {"Lead 2 46: tracking v / 3", lead2, 46, {},
         {{2, {{tracking, 2.0f / 3.0f}}}, {127, {{tracking, 1.0f}}}, {0, {{tracking, 0.0f}}}}},
        {"both maps, 15: A1 first", both, 15, {{mono, 0}}, {{5, {{mono, 1}}}, {5, {{mono, 0}}}}},
        {"both maps, 30: Lead 2 first", both, 30, {{mode1, 0}, {sound1, 1}}, {{10, {{wave1, 1.0f}, {mode1, 0}, {sound1, 1}}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        c().isNORD_A1MIDIMap.store(row.map == a1 || row.map == both);
        c().isNORDLEAD2.store(row.map == lead2 || row.map == both);
        for (const auto& [field, v] : row.start) set(field, v);
        for (const Step& step : row.steps) {
            SCOPED_TRACE("value " + std::to_string(step.value));
            c().applyControlChange(static_cast<std::uint8_t>(row.controller), static_cast<std::uint8_t>(step.value));
            // Compared with a small tolerance, because fractions such as 2 / 3 have no exact float
            // form and may be rounded differently on the way.
            for (const auto& [field, expected] : step.expected) EXPECT_FLOAT_EQ(value(field), expected);
        }
    }

    // A1 20: five bands of the range give waves 2, 1, 0, 3, 4.
    reset();
    c().isNORD_A1MIDIMap.store(true);
    // Pairs of data byte and expected wave. The first four bands are probed at both ends, the
    // fifth is 127 alone, and 200 must land there too because it counts as 127.
    const std::array<std::pair<int, int>, 10> bands{{{0, 2}, {31, 2}, {32, 1}, {63, 1}, {64, 0}, {95, 0}, {96, 3},
                                                     {126, 3}, {127, 4}, {200, 4}}};
    for (const auto& [v, wave] : bands) {
        c().applyControlChange(20, static_cast<std::uint8_t>(v));
        // The wave number is stored as a quarter step, so 96 gives wave 3 and the value 0.75.
        // Quarters are exact in a float, which allows the strict comparison.
        EXPECT_EQ(value(lfo1Wave), static_cast<float>(wave) / 4.0f) << "value " << v;
    }
}

// A control set by the map is not set again by what it learned; without a map the map's
// controllers are plain learned controllers.
TEST_F(ConductorMIDIIntakeTest, MapsTakePrecedenceOverLearningOnlyWhileChosen) {
    // Both controls learn controller 24, but the Lead 2 map drives only the arpeggiator with it.
    // For value 5 the map says off while a learned switch would say on, so the result tells which
    // rule won; the volume still follows what it learned.
    c().arpEnableControl.addMidiController(24);
    c().layer1VolumeControl.addMidiController(24);
    c().isNORDLEAD2.store(true);
    int* arpPosts = countPosts(BaseParameter::arpEnable);
    c().applyControlChange(24, 5);
    EXPECT_EQ(value(&Conductor::arpEnableControl), 0.0f) << "the map's value, not the learned switch's 1";
    // A single post shows that the learned path did not write the switch a second time after the
    // map had set it.
    EXPECT_EQ(*arpPosts, 1);
    EXPECT_EQ(value(&Conductor::layer1VolumeControl), 5.0f / 127.0f);

    reset();
    c().monoEnableControl.addMidiController(15);
    c().lfo1WaveControl.addMidiController(20);
    // The repeated 0 exposes a toggle whatever mono held before: toggling would give two different
    // results for the two messages, and one of them would not be 0.
    for (const int v : {0, 0, 64}) {
        c().applyControlChange(15, static_cast<std::uint8_t>(v));
        EXPECT_EQ(value(&Conductor::monoEnableControl), v != 0 ? 1.0f : 0.0f) << "no toggling without a map";
    }
    // 64 tells the three rules apart: the A1 bands would give wave 0, the Lead 2 rule 64 / 4
    // limited to 1, and plain learning gives 64 / 127.
    c().applyControlChange(20, 64);
    EXPECT_EQ(value(&Conductor::lfo1WaveControl), 64.0f / 127.0f);
}

// Controller 1 from the MIDI thread: the control change, then the mod-wheel closure on the MIDI
// queue, then "ModWheelViaMIDI" {"modwheel"} on the main queue.
TEST_F(ConductorMIDIIntakeTest, ModWheelWorkRunsInOrderOnItsQueues) {
    // Gives the wheel a known starting value on the shared conductor; the first recorded entry
    // must still show this 0.
    c().applyModWheelFromMIDI(0);
    c().volumeMasterControl.addMidiController(1);
    struct Seen {
        std::string what;
        int modValue;
        bool onMain;
        // Stays -1 in entries made by the control's observer, which has no wheel value to report.
        int modwheel = -1;
    };
    // The list has no lock. It relies on the order of the steps below: the control's entry is
    // added off the main thread before the join and the sync, the notice's entry afterwards while
    // this thread runs the main queue.
    auto seen = std::make_shared<std::vector<Seen>>();
    const std::string uid = c().instrument->uid;
    Conductor* raw = &c();
    const auto mainThread = std::this_thread::get_id();
    tokens.push_back(LocalNotificationCenter::shared().center->addObserver(
        std::string(BaseParameter(BaseParameter::mainVolume).key()), nullptr,
        [seen, raw, mainThread](const platform::Notification&) {
            seen->push_back({"control", raw->modValue(), std::this_thread::get_id() == mainThread});
        }));
    tokens.push_back(LocalNotificationCenter::shared().center->addObserver(
        AppNotification::modWheelViaMIDI, nullptr, [seen, raw, mainThread, uid](const platform::Notification& n) {
            const auto* object = static_cast<const std::string*>(n.sender);
            // The any_cast needs exactly std::uint8_t: a payload posted as int would throw, and so
            // would a missing key in at().
            seen->push_back({object != nullptr && *object == uid ? "notice" : "notice of another object",
                             raw->modValue(), std::this_thread::get_id() == mainThread,
                             std::any_cast<std::uint8_t>(n.userInfo.at(AppUserInfoKey::modwheel))});
        }));

    std::thread midiThread([&] { c().receivedMIDIController(1, 90, 0, std::nullopt, 0); });
    midiThread.join();
    // The join alone is not enough, since the wheel closure runs on the MIDI queue. Once this
    // returns, modValue() is 90 while the notice still waits for runPending() on this thread.
    c().midiProcessingQueue->sync([] {});
    EXPECT_EQ(c().modValue(), 90);
    platform::MainQueue::runPending();

    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ((*seen)[0].what, "control");
    // The observer read modValue() during its callback, so 0 here and 90 in the next entry prove
    // the order of the work, not just the order of the posts.
    EXPECT_EQ((*seen)[0].modValue, 0) << "before the mod-wheel closure";
    EXPECT_FALSE((*seen)[0].onMain);
    EXPECT_EQ((*seen)[1].what, "notice");
    EXPECT_EQ((*seen)[1].modValue, 90);
    EXPECT_TRUE((*seen)[1].onMain);
    EXPECT_EQ((*seen)[1].modwheel, 90);
    EXPECT_EQ(value(&Conductor::volumeMasterControl), 90.0f / 127.0f);
}

// The pitch wheel's top value is 16383 / 16384 of the range, two semitones up by default; a
// position that is not a number leaves the bend as it was.
TEST_F(ConductorMIDIIntakeTest, PitchBendClosureBendsByThePositionAndRefusesNaN) {
    c().receivedMIDIPitchWheel(16383, 0, std::nullopt, 0);
    c().midiProcessingQueue->sync([] {});
    // The position 16383 / 16384 is moved to -1…1 around the centre 0.5 and multiplied by the two
    // semitones: 0.49993896484375 * 4 = 1.999755859375, just short of 2.
    const double top = (0.99993896484375 - 0.5) * 2.0 * 2.0;
    EXPECT_NEAR(c().instrument->core->globalbend(), top, 1e-6);

    c().applyPitchBendFromMIDI(std::numeric_limits<float>::quiet_NaN());
    // Infinity has to be refused like NaN; both must leave the bend from the wheel message
    // standing.
    c().applyPitchBendFromMIDI(std::numeric_limits<float>::infinity());
    EXPECT_NEAR(c().instrument->core->globalbend(), top, 1e-6);
    // The centre position gives exactly 0, and it also leaves the shared conductor without a bend
    // for the tests that follow.
    c().applyPitchBendFromMIDI(0.5f);
    EXPECT_EQ(c().instrument->core->globalbend(), 0.0);
}

/// The damper state in a sampler's kernel.
bool pedalDown(const std::shared_ptr<TWSampler>& sampler) {
    // The cast is unchecked and relies on the unit's DSP being a TWSamplerDSP.
    auto& kernel = *static_cast<TWSamplerDSP*>(sampler->internalAU()->dsp());
    bool down = false;
    // The flag is read inside withEngine. If that reports false, the expectation fails, so the
    // initial false of down cannot pass unnoticed for a raised pedal.
    EXPECT_TRUE(kernel.withEngine([&] { down = kernel.data->pedalLogic.pedalIsDown; }));
    return down;
}

// Controller 64 from the MIDI thread: the controls that learned it take v / 127 first, then the
// sustain closure puts the layer samplers' pedal down from 64 on and up below.
TEST_F(ConductorMIDIIntakeTest, SustainClosureFollowsTheControlChangeAndIsDownFromSixtyFour) {
    const auto samplers = c().instrument->core->samplers();
    ASSERT_FALSE(samplers.empty());
    // Matches previous = false below; without it the first row would depend on where an earlier
    // test left the pedal.
    c().setSustainPedal(false);
    set(&Conductor::layer1VolumeControl, 0.5f);
    c().layer1VolumeControl.addMidiController(64);
    const std::shared_ptr<TWSampler> first = samplers.front();
    // Holds the pedal state as it was at the moment the volume control posted its change, which is
    // how the order of control change and sustain closure becomes visible.
    auto pedalAtControl = std::make_shared<std::vector<bool>>();
    tokens.push_back(LocalNotificationCenter::shared().center->addObserver(
        std::string(BaseParameter(BaseParameter::layer1Volume).key()), nullptr,
        [pedalAtControl, first](const platform::Notification&) { pedalAtControl->push_back(pedalDown(first)); }));

    struct Row {
        int value;
        bool down;
    };
    bool previous = false;
    // 64 and 63 lie on either side of the threshold. From the second row on each value flips the
    // pedal, so the state before and after differ and a closure that ran too early would be
    // caught; the first row has the pedal up both times and cannot show that.
    for (const Row row : {Row{0, false}, Row{64, true}, Row{63, false}, Row{127, true}, Row{1, false}}) {
        SCOPED_TRACE("value " + std::to_string(row.value));
        pedalAtControl->clear();
        std::thread midiThread([&] { c().receivedMIDIController(64, static_cast<MIDIByte>(row.value), 0, std::nullopt, 0); });
        midiThread.join();
        // The sustain closure is queued work, so the pedal may be read only after the queue has
        // run it.
        c().midiProcessingQueue->sync([] {});
        ASSERT_EQ(pedalAtControl->size(), 1u);
        EXPECT_EQ(pedalAtControl->front(), previous) << "the pedal moved before the control change";
        for (const auto& sampler : samplers) EXPECT_EQ(pedalDown(sampler), row.down);
        EXPECT_EQ(value(&Conductor::layer1VolumeControl), static_cast<float>(row.value) / 127.0f);
        previous = row.down;
    }
    c().setSustainPedal(false);
}

/// Counts note-ons from the MIDI object.
struct NoteCounter : TWMIDIListener {
    // Atomic so that a note delivered on another thread can be counted while the test's thread
    // resets and reads the number.
    std::atomic<int> notes{0};
    void receivedMIDINoteOn(MIDIByte, MIDIByte, MIDIByte, std::optional<MIDIUniqueID>, MIDITimeStamp) override {
        ++notes;
    }
};

// A setup change adds and opens each source name it has not seen; a known one is not opened
// again (here: it stays closed), and one that vanished keeps its record.
TEST_F(ConductorMIDIIntakeTest, SetupChangeOpensEachNewSourceOnceAndKeepsVanishedOnes) {
    using platform::InProcessMIDI;
    ASSERT_TRUE(platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess));
    InProcessMIDI::removeAll();
    platform::MIDISystem::flush();
    auto counter = std::make_shared<NoteCounter>();
    c().midi.addListener(counter);
    // Forgets sources recorded on the shared conductor before this test, since a name that is
    // already recorded would not be opened.
    c().midiInputs.clear();
    // Lists name and open flag in record order. Comparing whole lists therefore also checks that
    // new sources are appended and that no name appears twice.
    const auto names = [&] {
        std::vector<std::pair<std::string, bool>> list;
        for (const auto& input : c().midiInputs) list.emplace_back(input->name, input->isOpen);
        return list;
    };
    // Sends one note-on (note 60, velocity 100) from the named source and returns how many the
    // listener got. The flush must come before the read so that the delivery is finished. play()
    // must return true, so a result of 0 means that the source is not connected, not that it is
    // missing.
    const auto notesFrom = [&](const std::string& source) {
        counter->notes = 0;
        EXPECT_TRUE(InProcessMIDI::play(source, {0x90, 60, 100}));
        platform::MIDISystem::flush();
        return counter->notes.load();
    };

    // Run once before the test adds its own sources, to learn which entries are there anyway; the
    // later lists are built on top of these.
    c().receivedMIDISetupChange();
    const auto builtIn = names(); // this process's own endpoints, if any
    InProcessMIDI::add({.isSource = true, .name = "Intake Keys", .uniqueID = 4101});
    InProcessMIDI::add({.isSource = true, .name = "Intake Pads", .uniqueID = 4102});
    platform::MIDISystem::flush();
    c().receivedMIDISetupChange();
    auto expected = builtIn;
    expected.emplace_back("Intake Keys", true);
    expected.emplace_back("Intake Pads", true);
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(notesFrom("Intake Keys"), 1);
    EXPECT_EQ(notesFrom("Intake Pads"), 1);

    // Closes the connection without clearing the flag in the record: the list expected below still
    // has Keys as open. That is why the closed state is checked by playing a note instead of by
    // the flag.
    c().midi.closeInput(std::string("Intake Keys"));
    InProcessMIDI::remove("Intake Pads");
    InProcessMIDI::add({.isSource = true, .name = "Intake Drums", .uniqueID = 4103});
    platform::MIDISystem::flush();
    c().receivedMIDISetupChange();
    // Only Drums is added to the expected list. Pads stays in it although its source has just been
    // removed.
    expected.emplace_back("Intake Drums", true);
    EXPECT_EQ(names(), expected) << "Pads kept, Drums added once";
    EXPECT_EQ(notesFrom("Intake Keys"), 0) << "a known source is not opened again";
    EXPECT_EQ(notesFrom("Intake Drums"), 1);

    // The conductor outlives this test, so the listener, the open inputs and the added endpoints
    // are taken away again. The records in midiInputs remain.
    c().midi.removeListener(*counter);
    c().midi.closeAllInputs();
    InProcessMIDI::removeAll();
    platform::MIDISystem::flush();
}

} // namespace conductor_midi_intake_test
