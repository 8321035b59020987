// The plug-in's screens in an LV2 host in this process: the UI made for an instance works on the
// conductor that renders, refuses what it cannot serve with one log line, follows the host's ports
// and presets, writes the controls the player moves to the host's ports, shows current values
// when opened again and lets go of an instance cleaned up under it.

#include <gtest/gtest.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CategoryController.hpp"
#include "KestrixAU/LV2/UI/KestrixLV2UI.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "tests/kestrix/ui/LV2UITestSupport.hpp"

namespace lv2_ui_host_test {

using kxtest::lv2ui::UIHost;
using P = BaseParameter;

/// Every panel the root made holds `conductor`, and the root too.
void expectEveryScreenHolds(ParentController& root, const std::shared_ptr<Conductor>& conductor) {
    // Shared pointers compare by address, so another conductor with equal settings would fail
    // here. Passing null works too: it checks that the screens have let go of theirs.
    EXPECT_EQ(root.conductor(), conductor);
    // With no panels the loop below would pass without checking anything. A failed ASSERT returns
    // from this helper alone, and the calling test carries on.
    ASSERT_FALSE(root.panelCreationOrder().empty());
    for (ChildView view : root.panelCreationOrder()) {
        // Puts the panel's number into a failure message, since the expectations below read the
        // same for whichever panel is being checked.
        SCOPED_TRACE(static_cast<int>(view));
        ASSERT_NE(root.panel(view), nullptr);
        EXPECT_EQ(root.panel(view)->conductor(), conductor);
    }
}

// Opens the UI without showing it, then compares the conductor in the root and its panels with the
// one in the host's audio unit. The same test follows the UI queue from installed to gone, as a
// later UI has to be able to install its own.
TEST(LV2UIHost, TheUIMadeForAnInstanceHoldsItsRenderingConductorEverywhere) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openUI(), nullptr);
    ParentController* root = host.root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isPlugIn());
    expectEveryScreenHolds(*root, host.unit()->conductor);
    // The screens run here while the glue's thread keeps the main queue.
    EXPECT_TRUE(platform::UIQueue::isInstalled());
    // The two roles sit on different threads: this one counts as the UI thread, yet the main
    // queue's thread is another. Code that took one for the other would run screen work in the
    // wrong place.
    EXPECT_TRUE(platform::UIQueue::isUIThread());
    EXPECT_FALSE(platform::MainQueue::isMainThread());
    // The host is told the UI's size.
    ASSERT_EQ(host.askedSizes().size(), 1u);
    // One request in all, for the plug-in's own design height. The root made by hand further down
    // is sized with kDesignHeight instead.
    EXPECT_EQ(host.askedSizes()[0], std::make_pair(ParentController::kDesignWidth, ParentController::kPlugInDesignHeight));
    host.closeUI();
    EXPECT_FALSE(platform::UIQueue::isInstalled());
}

// Work for the screens posted on the glue's thread (which owns the main queue): a scheduled task,
// a timer made on the UI thread and a notice observed through Screen::observe all run on the
// host's UI thread, the notice with its sender's text kept.
TEST(LV2UIHost, TheScreensWorkRunsOnTheUIThreadOnly) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    ParentController* root = host.root();
    const std::thread::id uiThread = std::this_thread::get_id();
    // Empty until the matching callback has run, so the wait below can tell "not yet" from "ran on
    // the wrong thread".
    std::optional<std::thread::id> scheduled, noticed, timed;
    std::string noticedSender;
    root->observe(LocalNotificationCenter::shared().center, "LV2UIHostTestNotice",
                  [&](const platform::Notification& notification) {
                      noticed = std::this_thread::get_id();
                      // By the time this runs, the string that was posted is gone: it was a local
                      // of the block on the main queue, and this thread was blocked until that
                      // block ended. The text read here must therefore come from a copy carried
                      // along with the notice.
                      if (notification.sender != nullptr) noticedSender = *static_cast<const std::string*>(notification.sender);
                  });
    const auto timer = platform::Timer::scheduled(0.01, false, [&](platform::Timer&) { timed = std::this_thread::get_id(); });
    // Waits for the block to finish, which makes capturing locals by reference sound. It also
    // keeps this thread busy, so work handed over to it can't start before the pump below.
    platform::DispatchQueue::main()->sync([&] {
        // Shows that the posts really start on another thread; otherwise the thread checks below
        // would pass without any hand-over.
        EXPECT_NE(std::this_thread::get_id(), uiThread);
        platform::Scheduler::post(root, [&] { scheduled = std::this_thread::get_id(); });
        const std::string uid = "an instrument's uid";
        LocalNotificationCenter::shared().center->post("LV2UIHostTestNotice", &uid);
    });
    // Waits for the three callbacks together, as their order isn't fixed. The thread ids are
    // compared afterwards, so a callback on the wrong thread shows up as a mismatch and not as a
    // timeout.
    EXPECT_TRUE(host.pumpUntil([&] { return scheduled && noticed && timed; }));
    EXPECT_EQ(scheduled, uiThread);
    EXPECT_EQ(noticed, uiThread);
    EXPECT_EQ(timed, uiThread);
    EXPECT_EQ(noticedSender, "an instrument's uid");
}

// The preset category view asks its delegate (the browser, which reloads its views) for presets
// when a load is announced; a load announced on the glue's thread reaches it on the UI thread.
TEST(LV2UIHost, ThePresetCategoryViewTakesLoadsOnTheUIThread) {
    // Notes the thread of each request for presets. The mutex is there for the failing case: a
    // request arriving on the glue's thread would otherwise race with the test reading the list.
    struct Recorder : CategoryControllerDelegate {
        std::mutex mutex;
        std::vector<std::thread::id> asked;
        void categoryControllerDidSelect(const InstrumentPreset&) override {}
        void categoryControllerDidFinish() override {}
        void categoryControllerNeedsPresets() override {
            const std::lock_guard lock(mutex);
            asked.push_back(std::this_thread::get_id());
        }
        std::vector<std::thread::id> seen() {
            const std::lock_guard lock(mutex);
            return asked;
        }
    };
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    const std::thread::id uiThread = std::this_thread::get_id();
    // Declared before the view that points to it, so it is destroyed after the view.
    Recorder recorder;
    CategoryController category;
    category.delegate = &recorder;
    category.conductor = host.unit()->conductor;
    category.beginAppearance();
    category.endAppearance();
    // Appearing asks for presets once by itself. The announced load must then bring the count from
    // one to two.
    ASSERT_EQ(recorder.seen().size(), 1u);

    platform::DispatchQueue::main()->sync([&] {
        // Not the uid of this conductor's instrument: the view asks again even when the load was
        // announced by another sender.
        const std::string other = "another instrument's uid";
        LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &other);
    });
    EXPECT_TRUE(host.pumpUntil([&] { return recorder.seen().size() == 2; }));
    const auto asked = recorder.seen();
    // Asserted again although the wait has just seen two, because a timed-out wait doesn't end the
    // test and the next line reads the second entry.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], uiThread);

    // A load announced just before the view goes is taken after it has gone: it asks for nothing.
    platform::DispatchQueue::main()->sync([&] {
        const std::string other = "another instrument's uid";
        LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &other);
    });
    // The order matters. The notice is already posted but this thread hasn't run its queue since,
    // so the view disappears first and the idle call below meets the notice afterwards.
    category.beginDisappearance();
    EXPECT_EQ(host.idle(), 0);
    EXPECT_EQ(recorder.seen().size(), 2u);
}

// Builds a root directly, without the UI's entry point, and loads its view while it has no
// conductor. Setting the conductor and then handing it to the panels must reach those that loading
// has already made.
TEST(LV2UIHost, ARootGivenItsConductorAfterLoadingHandsItToEveryPanel) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    const auto conductor = host.unit()->conductor;
    ParentController root(nullptr, ScreenVariant::plugIn);
    root.resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
    root.loadViewIfNeeded();
    root.setConductor(conductor);
    root.setPanelConductors();
    expectEveryScreenHolds(root, conductor);
}

TEST(LV2UIHost, RefusalsGiveNullAndOneLogLine) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    const LV2UI_Descriptor& ui = host.descriptor();
    int notAnInstance = 0;
    // Points to a real int, so a check for null would let it through. The refusal has to come from
    // recognising that the address is no instance.
    LV2_Feature wrongAccess{LV2_INSTANCE_ACCESS_URI, &notAnInstance};
    // LV2 feature lists end with a null pointer; the list with no features is just that
    // terminator.
    const LV2_Feature* wrong[] = {&wrongAccess, nullptr};
    const LV2_Feature* none[] = {nullptr};
    struct Case {
        const char* what;
        const char* pluginURI;
        const LV2_Feature* const* features;
    };
    // Kept in a variable because the third case holds a pointer into it. That case has valid
    // access and is refused for its plug-in URI alone.
    const auto withAccess = host.features();
    for (const Case& c : {Case{"no instance-access", kestrix_plugin::pluginURI, none},
                          Case{"a handle that is no instance", kestrix_plugin::pluginURI, wrong},
                          Case{"another plug-in", "urn:example:other", withAccess.data()}}) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case, so the count below covers a single refusal.
        platform::LogCapture log;
        LV2UI_Widget widget = nullptr;
        EXPECT_EQ(ui.instantiate(&ui, c.pluginURI, "/bundles/kestrix.lv2/", nullptr, nullptr, &widget, c.features), nullptr);
        EXPECT_EQ(log.messages().size(), 1u);
        EXPECT_FALSE(platform::UIQueue::isInstalled());
    }
    // A cleaned-up instance is no instance either.
    const auto list = host.features();
    // Taken before the cleanup, so the list still carries the handle of the instance that is about
    // to go.
    host.cleanupInstance();
    platform::LogCapture log;
    LV2UI_Widget widget = nullptr;
    EXPECT_EQ(ui.instantiate(&ui, kestrix_plugin::pluginURI, "/bundles/kestrix.lv2/", nullptr, nullptr, &widget, list.data()),
              nullptr);
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST(LV2UIHost, AnotherQtMajorInTheProcessIsFound) {
    struct Case {
        std::vector<std::string> objects;
        bool other;
    };
    // The version can stand in the library's name (libQt5Core) or, as with libQtCore.so.4, just in
    // its suffix. The third and fourth cases hold no Qt 6 at all and still count as another major;
    // an empty list doesn't.
    const std::vector<Case> cases{
        {{"/lib/x86_64-linux-gnu/libQt6Core.so.6", "/lib/x86_64-linux-gnu/libc.so.6"}, false},
        {{"/lib/x86_64-linux-gnu/libQt6Core.so.6", "/lib/x86_64-linux-gnu/libQt5Core.so.5"}, true},
        {{"/usr/lib/libQt5Core.so.5.15.8"}, true},
        {{"/usr/lib/libQtCore.so.4"}, true},
        {{"/usr/lib/libQt6Gui.so.6", "/usr/lib/libQt6CoreSomething.txt"}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(kestrix_lv2_ui::holdsOtherQtMajor(c.objects, 6), c.other);
}

TEST(LV2UIHost, AKnobDragWritesTheTreeAndTheParametersPort) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    const float before = host.parameter(P::cutoff)->value();
    // Lands on the other side of the middle, at least 0.25 from the old value: 0.6 goes to 0.25
    // and 0.3 goes to 0.75. The drag is thus a real change whatever the default is.
    const double moved = before > 0.5f ? 0.25 : 0.75;
    // Writes made while the UI opened are counted here and cut off below, leaving those the drag
    // caused.
    const std::size_t earlier = host.writes().size();
    cutoff->setKnobValue(moved);  // what a drag reports
    const auto parameter = host.parameter(P::cutoff);
    // Read straight after the drag with no pumping between, so the tree and the port must both be
    // written before setKnobValue returns.
    EXPECT_FLOAT_EQ(parameter->value(), static_cast<float>(moved));
    auto writes = host.writes();
    writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(earlier));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].port, host.port(P::cutoff));
    EXPECT_EQ(writes[0].size, sizeof(float));
    // In LV2, format 0 means a plain control value, which is why the size has to be that of one
    // float.
    EXPECT_EQ(writes[0].format, 0u);
    EXPECT_FLOAT_EQ(writes[0].value, static_cast<float>(moved));
}

TEST(LV2UIHost, AHostPortMoveShowsOnTheKnobAndIsNotWrittenBack) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    // At least 0.3 from where the knob stands, so the wait below can't be met before the port
    // event has had its effect.
    const double target = cutoff->knobValue() > 0.5 ? 0.2 : 0.8;
    const std::size_t earlier = host.writes().size();
    host.portEvent(host.port(P::cutoff), static_cast<float>(target));
    // The target passes through a float on its way: 0.8 arrives as about 0.80000001, which the
    // tolerance of 1e-6 accepts where an exact comparison would fail.
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->knobValue() - target) < 1e-6; }));
    // Echoing the host's own move back to its port could set up a loop or disturb automation being
    // played.
    EXPECT_EQ(host.writes().size(), earlier);
    // Values from outside: not a number and out of range.
    host.portEvent(host.port(P::cutoff), NAN);
    host.portEvent(host.port(P::cutoff), 1e30f);
    const double most = cutoff->parameter()->param()->maxValue();
    // 1e30 must end at the parameter's maximum. A knob left holding NaN would fail too, since a
    // comparison with NaN is false and the wait would run out.
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->knobValue() - most) < 1e-6; }));
    EXPECT_EQ(host.writes().size(), earlier);
}

// The host's state store: a map of the properties saved.
struct SavedState {
    // Maps a property's key to its type and its bytes. The string serves as a byte buffer.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> values;

    static LV2_State_Status store(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                                  std::uint32_t type, std::uint32_t) {
        // Copies the bytes with their explicit size, so zeros inside the value survive and nothing
        // depends on the caller's buffer afterwards. Saving a key twice keeps the later value.
        static_cast<SavedState*>(handle)->values[key] = {type, std::string(static_cast<const char*>(value), size)};
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                std::uint32_t* flags) {
        auto& self = *static_cast<SavedState*>(handle);
        const auto found = self.values.find(key);
        // A null return is how LV2 says that a property isn't in the store; size, type and flags
        // stay untouched.
        if (found == self.values.end()) return nullptr;
        *size = found->second.second.size();
        *type = found->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into the map, so the store must stay alive and unchanged while restore reads from
        // it.
        return found->second.second.data();
    }
};

TEST(LV2UIHost, AHostPresetShowsOnTheKnobs) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    const auto* state =
        static_cast<const LV2_State_Interface*>(kestrixLV2Descriptor(0)->extension_data(LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    const auto parameter = host.parameter(P::cutoff);
    const float saved = parameter->value() > 0.5f ? 0.3f : 0.7f;
    UIHost::flushMainQueue();
    // Set on the main queue's thread and waited for, so the save that follows sees the new value.
    platform::DispatchQueue::main()->sync([&] { parameter->setValue(saved); });
    SavedState preset;
    ASSERT_EQ(state->save(host.instance(), &SavedState::store, &preset, 0, nullptr), LV2_STATE_SUCCESS);

    ASSERT_NE(host.openShownUI(), nullptr);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    // Moves the knob away from the saved value first: with 0.3 saved it goes to 0.7. Only then
    // does its return to 0.3 show that the restore reached the screen.
    host.portEvent(host.port(P::cutoff), 1.0f - saved);
    ASSERT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->knobValue() - (1.0 - saved)) < 1e-6; }));
    ASSERT_EQ(state->restore(host.instance(), &SavedState::retrieve, &preset, 0, nullptr), LV2_STATE_SUCCESS);
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->knobValue() - saved) < 1e-6; }));
}

TEST(LV2UIHost, ClosedAndReopenedTheScreensShowCurrentValues) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    ASSERT_NE(host.knob(P::cutoff), nullptr);
    // Keeps the number and not the knob, which belongs to the UI closed on the next line. The
    // reopened UI is asked for its own knob further down.
    const double first = host.knob(P::cutoff)->knobValue();
    host.closeUI();
    // Changed while no UI exists, by the host's instance (its main-queue thread).
    const auto parameter = host.parameter(P::cutoff);
    // At least 0.4 from the value first shown, so a screen reopened with the old value can't pass.
    const float changed = first > 0.5 ? 0.1f : 0.9f;
    platform::DispatchQueue::main()->sync([&] { parameter->setValue(changed); });
    UIHost::flushMainQueue();

    ASSERT_NE(host.openShownUI(), nullptr);
    expectEveryScreenHolds(*host.root(), host.unit()->conductor);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    EXPECT_TRUE(host.pumpUntil([&] { return std::abs(cutoff->knobValue() - changed) < 1e-6; }));
}

// The instrument plays on while its screens close: note 69 on layer 2's pulse oscillator, chosen
// through the control ports, sounds with the UI shown and goes on after the UI is closed.
TEST(LV2UIHost, ClosingTheUIKeepsTheSound) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    host.setControl(P::layer2OscMode, 0);
    host.setControl(P::layer2Waveform, 1);
    host.setControl(P::layerMix, 1);
    host.activate();
    ASSERT_NE(host.openShownUI(), nullptr);
    kxtest::lv2::SequenceBuilder noteOn(host.map());
    // A note-on for channel 1 at velocity 100. No note-off is ever sent, so the note is still held
    // when the UI closes.
    noteOn.midi({0x90, 69, 100});
    // Blocks rendered on a thread of their own, as a host's audio thread renders them.
    const auto render = [&](auto blocks) { std::thread(blocks).join(); };
    // The instrument takes notes once it has started up on the glue's thread.
    bool heard = false;
    // Startup takes an unknown time, so the note is sent again on each turn until a block is loud
    // enough, with this limit to keep a silent instrument from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!heard && std::chrono::steady_clock::now() < deadline) {
        render([&] {
            host.run(&noteOn);
            // The run call stands first on purpose: with heard in front, the short circuit would
            // stop rendering after the first loud block. Joining the thread makes the flag
            // readable here.
            for (int i = 0; i < 8; ++i) heard = host.run() > 0.01 || heard;
        });
        host.idle();
    }
    ASSERT_TRUE(heard) << "note 69 was not heard within 30 s";

    host.closeUI();
    double quietest = 1;
    render([&] {
        // Keeps the lowest level of the 200 blocks, so even one silent block fails the check,
        // where an average would hide a short gap.
        for (int i = 0; i < 200; ++i) quietest = std::min(quietest, host.run()); // about a second
    });
    EXPECT_GT(quietest, 0.01);
}

TEST(LV2UIHost, AnInstanceCleanedUpUnderItsUILeavesItInert) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openShownUI(), nullptr);
    MIDIKnob* cutoff = host.knob(P::cutoff);
    ASSERT_NE(cutoff, nullptr);
    const std::size_t earlier = host.writes().size();
    // The instance goes first and the UI second, the reverse of the usual order. The UI must get
    // through the idle calls in between without its instance.
    host.cleanupInstance();
    // Zero means the UI isn't asking to be closed: it stays open, disabled, until the host closes
    // it.
    EXPECT_EQ(host.idle(), 0);
    EXPECT_TRUE(kestrix_lv2_ui::isInert(host.handle()));
    ParentController* root = host.root();
    ASSERT_NE(root, nullptr);
    // The panels still exist but hold no conductor, so they no longer keep the instance's
    // conductor alive.
    expectEveryScreenHolds(*root, nullptr);
    EXPECT_FALSE(kestrix_lv2_ui::window(host.handle())->isEnabled());
    // Nothing the host or the player does reaches anything now.
    host.portEvent(host.port(P::cutoff), 0.5f);
    EXPECT_EQ(host.idle(), 0);
    EXPECT_EQ(host.writes().size(), earlier);
    host.closeUI();
}

TEST(LV2UIHost, TheHostSizesTheUIFromTinyToHuge) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openUI(), nullptr);
    const auto* resize = static_cast<const LV2UI_Resize*>(host.descriptor().extension_data(LV2_UI__resize));
    ASSERT_NE(resize, nullptr);
    for (const auto& [width, height] : {std::pair{100, 100}, std::pair{4000, 3000}, std::pair{1024, 768}}) {
        EXPECT_EQ(resize->ui_resize(host.handle(), width, height), 0);
        EXPECT_EQ(host.idle(), 0);
        // The root takes the exact size asked for, even one far below its design size, with no
        // minimum getting in the way.
        EXPECT_EQ(host.root()->size(), QSize(width, height));
    }
    // A zero or negative side is refused with a nonzero result, and so is a handle that points to
    // something other than a UI.
    EXPECT_NE(resize->ui_resize(host.handle(), 0, 300), 0);
    EXPECT_NE(resize->ui_resize(host.handle(), -5, -5), 0);
    int notAUI = 0;
    EXPECT_NE(resize->ui_resize(&notAUI, 300, 300), 0);
}

TEST(LV2UIHost, ShownWithoutAParentAndClosedByThePlayer) {
    UIHost host;
    ASSERT_NE(host.instance(), nullptr);
    ASSERT_NE(host.openUI(), nullptr);
    const auto* show = static_cast<const LV2UI_Show_Interface*>(host.descriptor().extension_data(LV2_UI__showInterface));
    ASSERT_NE(show, nullptr);
    QWidget* window = kestrix_lv2_ui::window(host.handle());
    // Opening makes the window but leaves it hidden until the host calls show.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(show->show(host.handle()), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(host.idle(), 0);
    window->close();
    // A nonzero result tells an LV2 host that the player has closed the UI. Showing it again below
    // has to clear that, or the host would take the reopened window for closed.
    EXPECT_EQ(host.idle(), 1);
    EXPECT_EQ(show->hide(host.handle()), 0);
    EXPECT_EQ(show->show(host.handle()), 0);
    EXPECT_EQ(host.idle(), 0);
}

} // namespace lv2_ui_host_test
