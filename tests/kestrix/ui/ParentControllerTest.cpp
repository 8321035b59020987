// The root screen on a real conductor: the start-up order (output, MIDI listeners, the panels, the
// delayed session step), the first and second appearance, panel switching in one- and two-panel
// mode, the display label's texts and fall-back, and the follow-up of MIDI notes and preset loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/NumericTextHelpers.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace parent_controller_test {

using P = BaseParameter;

// Keeps logged messages for a later look-up. The mutex is mutable so that the const contains() can
// lock it against a write from another thread.
class LineCapture : public platform::LogSink {
public:
    void write(const platform::LogEntry& entry) override {
        const std::lock_guard lock(mutex_);
        lines_.push_back(entry.message);
    }
    // Matches a whole message, not a part of one, so a test has to give the exact text.
    bool contains(const std::string& line) const {
        const std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

/// One conductor environment per test, so each start sees fresh folders and defaults.
class RootScreen : public ::testing::Test {
protected:
    // The root is taken down while its conductor still exists, then the environment, then the
    // process-wide device and main loop that the next test would inherit. Resetting a root the
    // test has already dropped does nothing.
    void TearDown() override {
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    /// The root loaded (not yet shown) as a tablet (two panels) or a phone.
    ParentController& loaded(bool tablet = true) {
        if (tablet) {
            platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        } else {
            platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, 812, 375);
        }
        // The assignment builds the new root before it destroys an old one. A test that plays a
        // second start therefore resets root first, or two root screens would share the conductor
        // for a moment.
        root = std::make_unique<ParentController>();
        root->resize(tablet ? ParentController::kDesignWidth : 812, ParentController::kDesignHeight);
        // Given before the view loads, because loading sets the engine's output, registers the
        // MIDI listeners and hands the conductor to the panels.
        root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        return *root;
    }
    // Runs both halves of the appearance and the work queued by them. Start-up steps with a delay
    // stay pending until the test moves time on with env->advance.
    ParentController& shown(bool tablet = true) {
        loaded(tablet);
        root->beginAppearance();
        root->endAppearance();
        env->pump();
        return *root;
    }
    /// The conductor ready for the display: loaded, with a current preset named "Init Pad".
    void ready() {
        // Moves past the delayed start-up steps, the clock's at 2.0 s among them, so that none of
        // them falls into the test.
        env->advance(5.0);
        InstrumentPreset preset("Init Pad");
        env->conductor->loadPreset(preset);
        // Gives the load time to finish, so that the preset's name can reach the label.
        env->advance(1.2);
        env->advance(3.0); // the name shown, and older than any fall-back
    }
    // Posts a parameter change under the parameter's key and delivers it. With no sender given it
    // uses the address of the instrument's uid, which the root accepts as its own; a null sender
    // counts as not given.
    void post(BaseParameter parameter, float value, const void* sender = nullptr) {
        platform::UserInfo info{{AppUserInfoKey::param, parameter}, {AppUserInfoKey::normalized, value}};
        LocalNotificationCenter::shared().center->post(std::string(parameter.key()),
                                                       sender != nullptr ? sender : &env->conductor->instrument->uid,
                                                       info);
        env->pump();
    }
    std::string display() const { return root->displayText().toStdString(); }

    /// The root's own tips (the panels show tips of their own inside them).
    std::vector<TipBubbleView*> tips() const {
        // The pointers stay owned by the root's widget tree. They may dangle once a tip is
        // dismissed, so the tests call tips() again after each step in time.
        std::vector<TipBubbleView*> found;
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* tip = dynamic_cast<TipBubbleView*>(child)) found.push_back(tip);
        return found;
    }

    // The null device: the device rate asked at start-up and the clock open no real output.
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    // Built after nullDevice, so the null device is already chosen. The same environment serves
    // every start within one test, which is how a second start finds what the first stored.
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingReviewRequester> reviews = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope{reviews};
    // Declared last and so destroyed first, before the conductor and the services it uses.
    std::unique_ptr<ParentController> root;
};

TEST_F(RootScreen, StartUpOrderOutputListenersPanelsAndOneClockAtTwoSeconds) {
    // A running engine is stopped, given the instrument's output and started again.
    TWManager::start();
    // Without an engine running beforehand, the check after loading could not tell a restart from
    // a first start.
    ASSERT_TRUE(TWManager::engine()->isRunning());
    ParentController& r = loaded();
    EXPECT_EQ(TWManager::output(), env->conductor->instrument->finalDCBlock);
    EXPECT_TRUE(TWManager::engine()->isRunning());

    // The root's, the conductor's and (made with the panels) the preset browser's.
    const auto listeners = env->conductor->midi.listeners();
    // An ASSERT, since the next lines index the list. Of the three listeners, the order is checked
    // only for the first two.
    ASSERT_EQ(listeners.size(), 3u);
    // The cast yields the address of the conductor's listener base, which need not be the address
    // of the conductor itself. The list holds pointers of the base type, so that is the one to
    // compare.
    EXPECT_NE(listeners[0].get(), static_cast<TWMIDIListener*>(env->conductor.get()));
    EXPECT_EQ(listeners[1].get(), static_cast<TWMIDIListener*>(env->conductor.get()));

    const std::vector<ChildView> made{ChildView::presetsView, ChildView::lfoView,  ChildView::seqView,
                                      ChildView::aboutView,   ChildView::fxView,   ChildView::hackView,
                                      ChildView::moreView,    ChildView::padView,  ChildView::mainView};
    // The order is part of the check. The main panel is made last and is the one on top
    // afterwards.
    EXPECT_EQ(r.panelCreationOrder(), made);
    EXPECT_EQ(r.topChildView(), ChildView::mainView);
    for (ChildView view : made) EXPECT_EQ(r.panel(view)->conductor(), env->conductor);
    EXPECT_TRUE(r.navButton(ChildView::mainView)->isSelected());
    // Counts the selected tabs across the top row, so a second tab left selected beside the main
    // one would fail.
    EXPECT_EQ(std::count_if(r.topNavButtons().begin(), r.topNavButtons().end(),
                            [](TopNavButton* b) { return b->isSelected(); }),
              1);
    EXPECT_FALSE(r.panel(ChildView::mainView)->isHidden());

    r.beginAppearance();
    r.endAppearance();
    env->pump();
    // The bottom panel is filled by the appearance, not by loading: before it the bottom is still
    // empty, as the test of the empty bottom shows.
    EXPECT_EQ(r.bottomChildView(), ChildView::moreView);
    EXPECT_EQ(r.panel(ChildView::moreView)->parentWidget(), r.bottomContainerView());

    // 1.9 s and then 0.2 s put the two checks on either side of the step at 2.0 s: no clock at 1.9
    // s, one at 2.1 s.
    env->advance(1.9);
    EXPECT_EQ(env->conductor->sequencerAU.load(), nullptr);
    env->advance(0.2);
    const auto clock = env->conductor->sequencerAU.load();
    ASSERT_NE(clock, nullptr);
    env->advance(5.0);
    EXPECT_EQ(env->conductor->sequencerAU.load(), clock) << "one clock, not one per step";
}

TEST_F(RootScreen, FirstAndSecondLaunchCountsAndStoredSettings) {
    auto capture = std::make_shared<LineCapture>();
    // Registered before the start because the line looked for is written during it.
    platform::Log::addSink(capture);
    shown();
    platform::Log::removeSink(capture);
    EXPECT_TRUE(capture->contains("-----------------------LETS GO-----------------------"));

    const auto file = platform::Paths::appGroupContainer() / "settings.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    // Only the first 400 characters go into the failure message, which keeps it readable.
    EXPECT_NE(text.str().find("\"firstRun\":false"), std::string::npos) << text.str().substr(0, 400);
    EXPECT_EQ(root->settings()->appSettings()->launches, 1);
    EXPECT_EQ(platform::Defaults::standard().integerForKey("numberOfTipsShown"), 1);

    // The second start reads what the first stored.
    root.reset();
    shown();
    EXPECT_EQ(root->settings()->appSettings()->launches, 2);
    EXPECT_EQ(root->numberOfTipsShown(), 2);
}

TEST_F(RootScreen, FirstLaunchIntroAndBufferNoReview) {
    for (const bool tablet : {true, false}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        // Both rounds share one environment. Without removing the stored settings the phone's
        // round would count as a second launch and show no first-run page.
        std::filesystem::remove(platform::Paths::appGroupContainer() / "settings.json");
        // 256 samples has the raw value 8, as the next test shows. The 9 on a tablet and the 10 on
        // a phone can therefore only come from the start-up.
        TWSettings::setBufferLength(TWSettings::BufferLength::samples256);
        shown(tablet);
        EXPECT_EQ(TWSettings::bufferLength().rawValue(), tablet ? 9 : 10);
        ASSERT_NE(root->presentedScreen(), nullptr) << "the first-run page";
        // Far beyond the 1.0 s or so at which the second launch asks for a review, so the empty
        // list means the question is not merely late.
        env->advance(10);
        EXPECT_TRUE(alerts->alerts().empty());
        // Dropped inside the loop, so the tablet's root is gone before the device changes to a
        // phone.
        root.reset();
    }
}

TEST_F(RootScreen, SecondLaunchReviewAndTipsThirdLaunchNone) {
    // The first launch is only there to be counted. The log is captured from the second one on.
    shown();
    root.reset();
    auto capture = std::make_shared<LineCapture>();
    platform::Log::addSink(capture);
    TWSettings::setBufferLength(TWSettings::BufferLength::samples256);
    shown();
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 8) << "the buffer is chosen on the first run only";
    EXPECT_EQ(root->presentedScreen(), nullptr);
    // The keyboard stays below the bottom panel for the tips.
    EXPECT_EQ(root->keyboardTopOffset(), ParentController::kPanelHeight);
    // 0.9 s and 1.1 s lie on either side of the step at about 1 s that brings up both the review
    // question and the first tip.
    env->advance(0.9);
    EXPECT_TRUE(alerts->alerts().empty());
    EXPECT_TRUE(tips().empty());
    env->advance(0.2);
    ASSERT_EQ(alerts->alerts().size(), 1u);
    const platform::Alert& alert = alerts->alerts().front();
    EXPECT_EQ(alert.title, "Thank you");
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].title, "No");
    EXPECT_EQ(alert.actions[1].title, "Cool 🚀");
    // Refusing only logs the line checked next. The platform's review request is left alone, as
    // the count of zero shows.
    EXPECT_TRUE(alerts->tap("No"));
    EXPECT_TRUE(capture->contains("User canceled"));
    EXPECT_EQ(reviews->requests, 0);

    ASSERT_EQ(tips().size(), 1u);
    EXPECT_EQ(tips()[0]->preferences().drawing.arrowPosition, TipBubbleView::ArrowPosition::top);
    EXPECT_EQ(tips()[0]->presentingView(), root->navButton(ChildView::mainView));
    EXPECT_EQ(tips()[0]->preferences().drawing.backgroundColor, QColor(17, 17, 17));
    env->advance(4.75); // 5.85 s: the panel tip dismissed at 5.0 s and gone after its animation
    EXPECT_TRUE(tips().empty());
    // 6.35 s after the start: the first tip has made room for the second, which points at the
    // keyboard button instead of the main tab.
    env->advance(0.5);
    ASSERT_EQ(tips().size(), 1u);
    EXPECT_EQ(tips()[0]->presentingView(), root->hideKeyboardButton());
    // 9.15 s: the tip was dismissed at 9.0 s but is still fading, so it is still found among the
    // root's children. At 10.15 s it is gone.
    env->advance(2.8);
    EXPECT_EQ(tips().size(), 1u);
    env->advance(1.0); // dismissed at 9.0 s
    EXPECT_TRUE(tips().empty());
    platform::Log::removeSink(capture);

    // The third start: no review, and the keyboard comes up over the bottom panel.
    root.reset();
    shown();
    env->advance(10);
    // The recorder is the same object as for the second start, so zero also means that the alert
    // tapped above is no longer listed.
    EXPECT_EQ(alerts->alerts().size(), 0u);
    EXPECT_EQ(root->keyboardTopOffset(), 0);
    EXPECT_TRUE(root->hideKeyboardButton()->isSelected());
}

TEST_F(RootScreen, ReviewConsentAsksThePlatform) {
    shown();
    // Called directly, so the test needs neither the second launch nor the delay that would bring
    // up the question.
    root->reviewPopUp();
    ASSERT_TRUE(alerts->tap("Cool 🚀"));
    EXPECT_EQ(reviews->requests, 1);
}

TEST_F(RootScreen, TabletKeyboardTogglesBetweenCoveringAndBelowTheBottomPanel) {
    shown();
    root.reset();
    shown(); // the second start keeps the keyboard below the bottom panel
    env->advance(1.0);
    ASSERT_FALSE(root->hideKeyboardButton()->isSelected());
    // Remembered so that the second toggle can be checked to bring the keyboard back to exactly
    // this place.
    const int down = root->keyboardView()->y();
    EXPECT_EQ(down, ParentController::kTopBarHeight + 2 * ParentController::kPanelHeight);
    root->toggleKeyboardHeight();
    EXPECT_EQ(root->keyboardView()->labelMode, 0) << "no labels while it moves";
    // The move and the return of the labels are both done within this half second.
    env->advance(0.5);
    EXPECT_NE(root->keyboardView()->labelMode, 0);
    EXPECT_TRUE(root->hideKeyboardButton()->isSelected());
    // On a tablet an offset of 0 means the keyboard covers the bottom panel, and one panel height
    // means it lies below it. Its y is therefore one panel height less than before.
    EXPECT_EQ(root->keyboardTopOffset(), 0);
    EXPECT_EQ(root->keyboardView()->y(), down - ParentController::kPanelHeight);
    EXPECT_DOUBLE_EQ(root->keyboardView()->topKeyHeightRatio, 0.52);
    // A tap while it covers the bottom panel moves it down by the top panel's height.
    root->toggleKeyboardHeight();
    env->advance(0.5);
    EXPECT_EQ(root->keyboardView()->y(), down);
    EXPECT_FALSE(root->hideKeyboardButton()->isSelected());
    EXPECT_DOUBLE_EQ(root->keyboardView()->topKeyHeightRatio, 1.0);
}

// On a phone the offset counts from the normal place at 0: minus the top panel's height is full,
// and a share of that is partial. Taps go from partial to normal, then to full, then to partial
// again.
TEST_F(RootScreen, PhoneKeyboardGoesFullPartialNormal) {
    shown(false);
    EXPECT_EQ(root->displayFontSize(), 12) << "the phone layout at 812 points";
    env->advance(1.5); // full, then partial at 1.0 s
    // Read from the laid-out container, since the phone's offsets are shares of the top panel's
    // actual height.
    const double h = root->topContainerView()->height();
    EXPECT_DOUBLE_EQ(root->keyboardTopOffset(), -ParentController::kPartialKeyboardShare * h);
    EXPECT_TRUE(root->hideKeyboardButton()->isSelected());
    EXPECT_FALSE(root->isKeyboardMaxHeight());
    root->toggleKeyboardHeight(); // partial → normal
    env->advance(0.5);
    EXPECT_EQ(root->keyboardTopOffset(), 0);
    root->toggleKeyboardHeight(); // → full
    env->advance(0.5);
    EXPECT_EQ(root->keyboardTopOffset(), -h);
    EXPECT_TRUE(root->isKeyboardMaxHeight());
    // No time passes between these two taps, so the second must go on from the state the first has
    // set, not from where the animation has got to.
    root->toggleKeyboardHeight(); // → partial
    root->toggleKeyboardHeight(); // → normal
    env->advance(0.5);
    EXPECT_EQ(root->keyboardTopOffset(), 0);
    EXPECT_FALSE(root->hideKeyboardButton()->isSelected());
    EXPECT_DOUBLE_EQ(root->keyboardView()->topKeyHeightRatio, 0.49);
}

// The sizes come from a static function, so no root or conductor is needed.
TEST(RootScreenPhoneLayout, FontSizesByWidth) {
    struct Case {
        int width;
        double display, start;
    };
    // 812 has sizes of its own. One point less already gives the smaller pair, which 667 shares,
    // and one point more gives the larger pair.
    for (const Case& c : {Case{812, 12, 9}, Case{811, 11, 8}, Case{813, 13, 10}, Case{667, 11, 8}}) {
        const auto sizes = ParentController::phoneFontSizes(c.width);
        EXPECT_EQ(sizes.displayLabel, c.display) << c.width;
        EXPECT_EQ(sizes.startSize, c.start) << c.width;
    }
}

TEST_F(RootScreen, TwoPanelSwitching) {
    ParentController& r = shown();
    ASSERT_TRUE(r.shouldShowBothPanels());
    // Main on top, pad below: the next bottom panel is the preset browser, then the more panel.
    r.switchToPanel(ChildView::padView, false);
    EXPECT_EQ(r.bottomChildView(), ChildView::padView);
    r.replaceBottomPanelWithNext(false);
    EXPECT_EQ(r.bottomChildView(), ChildView::presetsView);
    r.replaceBottomPanelWithNext(false);
    EXPECT_EQ(r.bottomChildView(), ChildView::moreView);
    EXPECT_FALSE(r.panel(ChildView::moreView)->isHidden());
    // The pad panel was left two steps ago. Checking it shows that a panel leaving the bottom is
    // hidden, not just covered.
    EXPECT_TRUE(r.panel(ChildView::padView)->isHidden());

    // Choosing on top what the bottom shows moves the bottom on.
    r.switchToPanel(ChildView::moreView, true);
    EXPECT_EQ(r.topChildView(), ChildView::moreView);
    EXPECT_EQ(r.bottomChildView(), ChildView::lfoView);
    // A widget has one parent, so a panel cannot be at the top and the bottom at once. Moving it
    // up takes it out of the bottom container, which is why the bottom needs another panel.
    EXPECT_EQ(r.panel(ChildView::moreView)->parentWidget(), r.topContainerView());
    // Choosing for the bottom what the top shows does the same.
    r.switchToPanel(ChildView::moreView, false);
    // The top keeps its panel although the bottom asked for it. The bottom moves on from the LFO
    // panel to the effects panel.
    EXPECT_EQ(r.topChildView(), ChildView::moreView);
    EXPECT_EQ(r.bottomChildView(), ChildView::fxView);

    // The preset toggle twice returns to the panel before and reselects its tab.
    r.switchToPanel(ChildView::hackView, true);
    // The first touch remembers the panel on top and puts the preset browser in its place. While
    // that is open, the remembered panel's tab is not selected.
    r.displayLabelButtonTouchDown();
    EXPECT_EQ(r.topChildView(), ChildView::presetsView);
    EXPECT_TRUE(r.isPresetsPanelVisible());
    EXPECT_FALSE(r.navButton(ChildView::hackView)->isSelected());
    r.displayLabelButtonTouchDown();
    EXPECT_EQ(r.topChildView(), ChildView::hackView);
    EXPECT_FALSE(r.isPresetsPanelVisible());
    EXPECT_TRUE(r.navButton(ChildView::hackView)->isSelected());

    r.appNameTapped();
    EXPECT_EQ(r.topChildView(), ChildView::mainView);
    EXPECT_TRUE(r.navButton(ChildView::mainView)->isSelected());
    // The sequencer label leads to its panel as the tab would, moving the selection along with it.
    r.seqLabelOnTapped();
    EXPECT_EQ(r.topChildView(), ChildView::seqView);
    EXPECT_TRUE(r.navButton(ChildView::seqView)->isSelected());
    EXPECT_FALSE(r.navButton(ChildView::mainView)->isSelected());
}

TEST_F(RootScreen, EmptyBottomHasNoNextAndOnePanelModeIgnoresTheBottom) {
    // Only loaded, not shown, because the appearance would already have filled the bottom.
    ParentController& r = loaded();
    ASSERT_EQ(r.bottomChildView(), ChildView::empty);
    r.replaceBottomPanelWithNext(true);
    EXPECT_EQ(r.bottomChildView(), ChildView::empty);
    // Ends the tablet's root before the phone's is built. The reference r is not valid after this.
    root.reset();

    ParentController& phone = shown(false);
    EXPECT_FALSE(phone.shouldShowBothPanels());
    EXPECT_EQ(phone.bottomChildView(), ChildView::empty);
    // With a single panel a request for the bottom is dropped; it is not turned into one for the
    // top, which changes only with the next call.
    phone.switchToPanel(ChildView::fxView, false);
    EXPECT_EQ(phone.bottomChildView(), ChildView::empty);
    phone.switchToPanel(ChildView::fxView, true);
    EXPECT_EQ(phone.topChildView(), ChildView::fxView);
    EXPECT_TRUE(phone.panel(ChildView::mainView)->isHidden());
}

TEST_F(RootScreen, DisplayTextsOfParameters) {
    shown();
    ready();
    Conductor& c = *env->conductor;
    HalvorInstrument& instrument = *c.instrument;

    // Unsynced delay: v × 1.5 seconds; synced with a delay longer than 2 s: "Max Time".
    instrument.isTempoSyncd = false;
    EXPECT_EQ(root->parameterText(P::delayTime, 0.5f), std::string(P(P::delayTime).displayName()) + ": 0.75s");
    instrument.isTempoSyncd = true;
    // Kept so that the delay can be put back once both sides of the limit are tried.
    const double time = instrument.delay->time();
    instrument.delay->setTime(2.5);
    EXPECT_EQ(root->parameterText(P::delayTime, 0.5f), std::string(P(P::delayTime).displayName()) + ": Max Time");
    // Exactly 2.0 s still shows a normal value, so the limit itself is not yet "Max Time"; the 2.5
    // s above was.
    instrument.delay->setTime(2.0);
    EXPECT_NE(root->parameterText(P::delayTime, 0.5f), std::string(P(P::delayTime).displayName()) + ": Max Time");
    instrument.delay->setTime(time);

    // Band-pass filter: the resonance is a bandwidth of 10…1000 Hz.
    c.layer1FilterTypeControl.param()->setValue(1.0f); // raw 2 of 0…2
    env->pump();
    // Read back from the core to make sure the filter type has really arrived there, since the
    // texts below depend on it.
    ASSERT_EQ(instrument.core->layer1FilterType().rawValue(), 2);
    // Halfway through the range: 10 + 0.5 × 990 = 505.
    EXPECT_EQ(root->parameterText(P::resonance, 0.5f), "BandWidth: 505.00 Hz");
    // rfind with position 0 finds the text only at the very start, so this is a test for the
    // prefix and leaves the frequency open.
    EXPECT_EQ(root->parameterText(P::cutoff, 0.5f)->rfind("BandPass Center: ", 0), 0u);

    // Unsynced rates in hertz: 0.01 + 15.99 × 0.5⁴.
    instrument.isTempoSyncd = false;
    // 0.5⁴ is 0.0625, so the rate is 0.01 + 0.999375 = 1.009375 Hz before formatting.
    EXPECT_EQ(root->parameterText(P::chorusRate, 0.5f), std::string(P(P::chorusRate).displayName()) + ": " +
                                                           kx::formatParameterValue(0.01 + 15.99 * 0.0625) + " Hz");

    // A held pad names its axes in lower case; with both held, pad 2 wins.
    c.isPad1Down = true;
    c.pad1Type = PadType::filter;
    const auto [x1, y1] = PadType(PadType::filter).axisTitles();
    const auto lower = [](std::string_view s) {
        std::string out(s);
        // The character is taken as unsigned because tolower is undefined for negative values
        // other than EOF.
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        return out;
    };
    EXPECT_EQ(root->parameterText(P::cutoff, 0.3f), "P1: " + lower(x1) + ", " + lower(y1));
    c.isPad2Down = true;
    EXPECT_EQ(root->parameterText(P::cutoff, 0.3f)->substr(0, 4), "P2: ");
    // Both pads are let go again, since a held pad would keep replacing the parameter's own text
    // below.
    c.isPad1Down = c.isPad2Down = false;

    // Every published parameter composes "<name>: <value>".
    instrument.isTempoSyncd = true;
    // Back to the first filter type, so the band-pass wording does not carry over into the last
    // check.
    c.layer1FilterTypeControl.param()->setValue(0.0f);
    env->pump();
    EXPECT_EQ(root->parameterText(P::verbMix, 0.25f),
              std::string(P(P::verbMix).displayName()) + ": " + P(P::verbMix).valueText(0.25f));
}

TEST_F(RootScreen, DisplayShowsChangesFallsBackAndFilters) {
    shown();
    ready();
    ASSERT_EQ(display(), "Init Pad");
    const std::string mix = std::string(P(P::verbMix).displayName()) + ": " + P(P::verbMix).valueText(0.25f);

    // Another instrument's change, or one without an object, changes nothing.
    const std::string other = "OTHER-UID";
    // The string's address serves as the sender. It is not the instrument's uid, so the change is
    // ignored.
    post(P::verbMix, 0.25f, &other);
    EXPECT_EQ(display(), "Init Pad");

    // Two changes 1 s apart: the name returns 2.6 s after the second.
    post(P::verbMix, 0.25f);
    EXPECT_EQ(display(), mix);
    env->advance(1.0);
    post(P::verbMix, 0.25f);
    // 3.0 s after the first change but only 2.0 s after the second. Had the second not restarted
    // the wait of 2.6 s, the name would be back already; 0.7 s more makes 2.7 s, and it is.
    env->advance(2.0); // 3.0 after the first
    EXPECT_EQ(display(), mix);
    env->advance(0.7);
    EXPECT_EQ(display(), "Init Pad");

    // The linked second envelope stays quiet.
    env->conductor->adsrLinkEnableControl.param()->setValue(1);
    // Longer than the wait of 2.6 s, so any text shown for the link switch itself has given way to
    // the name again.
    env->advance(3.0);
    post(P::attack2, 0.5f);
    EXPECT_EQ(display(), "Init Pad");
    post(P::pad1Destination, 0.5f);
    EXPECT_EQ(display(), "Init Pad");

    // The volume a load sets is not shown; 0.6 s after the load it is.
    env->conductor->presetLoadedTime = platform::Clock::now();
    // The volume is posted 0.4 s after the load and again at 0.6 s. The first stays hidden and the
    // second is shown, so the quiet time ends between the two.
    env->advance(0.4);
    post(P::mainVolume, 0.7f);
    EXPECT_EQ(display(), "Init Pad");
    env->advance(0.2);
    post(P::mainVolume, 0.7f);
    EXPECT_EQ(display().rfind(std::string(P(P::mainVolume).displayName()) + ": ", 0), 0u) << display();
    env->advance(3.0);

    // Requests: "Pad Off" shows the preset's name; another text as it is, with no fall-back.
    auto request = [&](const std::string& text) {
        // Posted without a sender: display requests are taken from anyone, unlike parameter
        // changes.
        LocalNotificationCenter::shared().center->post(AppNotification::updateDisplay, nullptr,
                                                       {{AppUserInfoKey::displayText, text}});
        env->pump();
    };
    request("Octave Up");
    EXPECT_EQ(display(), "Octave Up");
    // Nearly four times the wait that follows a parameter change, to show that a requested text
    // does not run out.
    env->advance(10);
    EXPECT_EQ(display(), "Octave Up");
    request("Pad Off");
    EXPECT_EQ(display(), "Init Pad");

    LocalNotificationCenter::shared().center->post(AppNotification::midiKnobTouched, nullptr, {});
    env->pump();
    EXPECT_EQ(display(), "Move Physical control to assign");
}

TEST_F(RootScreen, PadOffWithoutAPresetKeepsTheLabel) {
    shown();
    // With no current preset there is no name for "Pad Off" to show. "Hold" is put on the label
    // first so that keeping the text can be told from clearing it.
    env->conductor->currentPreset.reset();
    LocalNotificationCenter::shared().center->post(AppNotification::updateDisplay, nullptr,
                                                   {{AppUserInfoKey::displayText, std::string("Hold")}});
    env->pump();
    LocalNotificationCenter::shared().center->post(AppNotification::updateDisplay, nullptr,
                                                   {{AppUserInfoKey::displayText, std::string("Pad Off")}});
    env->pump();
    EXPECT_EQ(display(), "Hold");
}

// Puts presses and releases into one list without telling them apart, which is enough for a test
// that expects neither.
class RecordingDelegate : public SynthKeyboardDelegate {
public:
    void noteOn(std::uint8_t note, std::uint8_t) override { notes.push_back(note); }
    void noteOff(std::uint8_t note) override { notes.push_back(note); }
    void allKeysReleased() override {}
    std::vector<std::uint8_t> notes;
};

TEST_F(RootScreen, MIDINotesLightKeysWithoutReachingTheDelegate) {
    shown();
    auto recorder = std::make_shared<RecordingDelegate>();
    root->keyboardView()->delegate = recorder;
    const auto note = [&](const char* name, std::uint8_t key, const void* sender) {
        LocalNotificationCenter::shared().center->post(name, sender, {{AppUserInfoKey::key, key}});
        env->pump();
    };
    const std::string other = "OTHER-UID";
    // Same note, foreign sender: the key must stay dark, which shows that the sender is checked
    // and not just the note.
    note(AppNotification::keyPressedViaMIDI, 60, &other);
    EXPECT_TRUE(root->keyboardView()->onKeys.empty());
    note(AppNotification::keyPressedViaMIDI, 60, &env->conductor->instrument->uid);
    EXPECT_EQ(root->keyboardView()->onKeys, std::set<std::uint8_t>{60});
    note(AppNotification::keyReleasedViaMIDI, 60, &env->conductor->instrument->uid);
    EXPECT_TRUE(root->keyboardView()->onKeys.empty());
    // Covers the press and the release. Notes that arrived by MIDI only light the keys and are not
    // reported again as if played on the screen.
    EXPECT_TRUE(recorder->notes.empty());
}

TEST_F(RootScreen, PresetLoadStoresItsUidMovesTheOctaveAndShowsTheName) {
    shown();
    ready();
    InstrumentPreset preset("Bright Lead");
    preset.keyboardOctave = 3;
    env->conductor->loadPreset(preset);
    env->advance(1.2);
    EXPECT_EQ(root->settings()->appSettings()->currentPresetUID, preset.uid);
    EXPECT_EQ(root->keyboardView()->firstOctave(), 3);
    EXPECT_EQ(display(), "Bright Lead");

    // A locked pattern and pad types survive a load; with loadTempoWithPreset off the tempo stays.
    Conductor& c = *env->conductor;
    PirrowSequencer& seq = *c.instrument->seq;
    // The pattern is written before the lock is set, so it is the one that the lock has to carry
    // through the load.
    seq.setIsStepOn(3, 1);
    seq.setIsStepOn(4, 0);
    seq.setSteps(7);
    c.pad1Type = PadType::reverb;
    c.lockSequence = true;
    c.lockPadTypes = true;
    root->settings()->appSettings()->loadTempoWithPreset = false;
    const double tempo = seq.tempo();
    InstrumentPreset other("Other");
    // Always differs from the present tempo, so a tempo taken over from the preset could not go
    // unnoticed.
    other.seqTempo = tempo + 30;
    c.loadPreset(other);
    env->advance(1.2);
    EXPECT_EQ(seq.isStepOn(3), 1);
    EXPECT_EQ(seq.isStepOn(4), 0);
    EXPECT_EQ(seq.steps(), 7);
    // Read from the pad's parameter, not from pad1Type, so the check covers the value that the
    // rest of the instrument sees.
    EXPECT_EQ(c.pad1DestinationControl.param()->value(), float(PadType(PadType::reverb).rawValue()));
    EXPECT_EQ(seq.tempo(), tempo);
    c.lockSequence = c.lockPadTypes = false;

    // A load notice while the conductor has no current preset stores "".
    env->conductor->currentPreset.reset();
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &env->conductor->instrument->uid,
                                                   {{AppUserInfoKey::preset, preset}});
    env->pump();
    // The notice carries a preset with a uid of its own, yet the stored uid follows the
    // conductor's current preset and not the notice.
    EXPECT_EQ(root->settings()->appSettings()->currentPresetUID, "");
}

TEST_F(RootScreen, QuitStoresTheSettingsOnceAndStopsTheEngine) {
    shown();
    const auto file = platform::Paths::appGroupContainer() / "settings.json";
    const auto take = platform::Paths::temporary() / "take.wav";
    std::ofstream(take) << "RIFF";
    root->prepareForQuit();
    EXPECT_FALSE(TWManager::engine()->isRunning());
    EXPECT_FALSE(std::filesystem::exists(take));
    // With the file gone, only a second write could bring it back. Its absence after the second
    // call proves that quitting stores once.
    std::filesystem::remove(file);
    root->prepareForQuit();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// One value for each picture in the gallery. The plain phone is the 812-point one, and its two
// neighbours use the smaller fonts.
enum class RootPicture { keyboardUp, keyboardDown, intro, panelTip, keyboardTip, recordTip, phone, phone811, phone667 };

/// The root screen as the gallery shows it, on its first start with a preset loaded and a key held.
class RootGalleryHost : public QWidget {
public:
    explicit RootGalleryHost(RootPicture picture) {
        const bool phone =
            picture == RootPicture::phone || picture == RootPicture::phone811 || picture == RootPicture::phone667;
        // The host takes its size first, because the injected device and the root's geometry below
        // are both read from it.
        resize(picture == RootPicture::phone811   ? 811
               : picture == RootPicture::phone667 ? 667
               : phone                            ? 812
                                                  : ParentController::kDesignWidth,
               ParentController::kDesignHeight);
        env_ = std::make_unique<kxtest::ConductorEnvironment>();
        platform::DeviceInfo::inject(phone ? platform::InterfaceIdiom::Phone : platform::InterfaceIdiom::Pad, width(),
                                     height());
        root_ = new ParentController(this);
        root_->setGeometry(rect());
        root_->setConductor(env_->conductor);
        root_->loadViewIfNeeded();
        root_->beginAppearance();
        root_->endAppearance();
        // The first start opens the first-run page over the root, so it is closed for every
        // picture except the one that shows it.
        if (picture != RootPicture::intro) root_->dismissPopover();
        // Lets the delayed start-up steps pass before the preset is loaded, so they cannot change
        // the picture later.
        env_->advance(5.0);
        env_->conductor->loadPreset(InstrumentPreset("Glass Bells"));
        env_->advance(1.5);
        root_->keyboardView()->pressAdded(48, 100, false);
        if (picture == RootPicture::keyboardDown) root_->toggleKeyboardHeight();
        if (picture == RootPicture::panelTip) root_->showPanelToggleTip();
        if (picture == RootPicture::keyboardTip) root_->showKeyboardTip("Tap Here to Show and Hide Keyboard");
        if (picture == RootPicture::recordTip) root_->showRecordTip();
        // Gives the keyboard's move or the tip's entrance time to finish, so the picture shows a
        // screen at rest.
        env_->advance(1.0);
    }
    ~RootGalleryHost() override {
        // Deleted here although it is a child of the host. QWidget's destructor would delete it
        // only after the members are gone, and so after the environment whose conductor it uses.
        delete root_;
        env_.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

private:
    // Declared before env_ so that it is destroyed after it, and in force by the time the
    // constructor's body builds the environment.
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    ParentController* root_ = nullptr;
};

// Returned as a plain QWidget. Its destructor is virtual, so the host's own clean-up still runs
// when the picture is dropped.
std::unique_ptr<QWidget> rootPicture(RootPicture picture) { return std::make_unique<RootGalleryHost>(picture); }

// Each entry passes a lambda, so the host and its engine are built when the picture is asked for
// and not when the entry is declared.
KX_GALLERY_WIDGET(rootKeyboardUp, "root-two-panels-keyboard-up", QSize(1024, 768),
                  [] { return rootPicture(RootPicture::keyboardUp); });
KX_GALLERY_WIDGET(rootKeyboardDown, "root-two-panels-keyboard-down", QSize(1024, 768),
                  [] { return rootPicture(RootPicture::keyboardDown); });
KX_GALLERY_WIDGET(rootIntro, "root-first-run-page", QSize(1024, 768), [] { return rootPicture(RootPicture::intro); });
KX_GALLERY_WIDGET(rootPanelTip, "root-panel-tip", QSize(1024, 768), [] { return rootPicture(RootPicture::panelTip); });
KX_GALLERY_WIDGET(rootKeyboardTip, "root-keyboard-tip", QSize(1024, 768),
                  [] { return rootPicture(RootPicture::keyboardTip); });
KX_GALLERY_WIDGET(rootRecordTip, "root-record-tip", QSize(1024, 768), [] { return rootPicture(RootPicture::recordTip); });
KX_GALLERY_WIDGET(rootPhone812, "root-phone-812", QSize(812, 768), [] { return rootPicture(RootPicture::phone); });
// The widths of 811 and 667 repeat the cases of the font-size test, so both smaller phones can be
// looked at beside the 812-point one.
KX_GALLERY_WIDGET(rootPhone811, "root-phone-811", QSize(811, 768), [] { return rootPicture(RootPicture::phone811); });
KX_GALLERY_WIDGET(rootPhone667, "root-phone-667", QSize(667, 768), [] { return rootPicture(RootPicture::phone667); });

} // namespace parent_controller_test
