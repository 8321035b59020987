// The root screen's plug-in variant on a plug-in conductor: loading without engine, session,
// listeners or clock (the conductor handed in before or after), appearances that count showings
// and not launches, no app-only prompts, MIDI follow-up and the link button idle, preset loads
// that leave the tempo and the keyboard, the header sizes and bottom container by size, and tempo
// writes straight into the sequencer (buttons, label, pop-over), which the host's tempo replaces;
// the sequencer's first-use pop-up shows only with its panel, never at an opening.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QLineEdit>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/PopUpControllers/TempoPopOverController.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/plugin/PluginFixture.hpp"

namespace parent_plug_in_test {

/// A plug-in conductor on the test's engine; the root made as the plug-in's view makes it.
class ParentPlugIn : public ::testing::Test {
protected:
    // The old conductor is let go and the queue pumped before the plug-in one is made, so work it
    // left pending runs out first and does not mix with the new conductor's.
    void SetUp() override {
        env->conductor.reset();
        env->pump();
        env->conductor = Conductor::make(ConductorVariant::plugIn);
    }
    // The root goes before the environment whose conductor it was handed. The device injection is
    // static and would otherwise carry over into the next test; the main loop is installed again
    // once the environment is gone.
    void TearDown() override {
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    // When the root gets its conductor: before its view loads, after it, or not at all, which
    // leaves the handover to the test.
    enum class Order { conductorFirst, viewFirst, noConductor };

    // Builds a new root and loads its view but gives it no appearance; show() does that. The new
    // root is constructed before the assignment destroys an old one, so a test that wants no
    // overlap calls root.reset() first.
    ParentController& loaded(bool tablet = true, QSize size = QSize(1024, 768), Order order = Order::conductorFirst) {
        // The idiom and size are injected first, so that the constructor and the view's loading
        // already meet the device the test asks for.
        platform::DeviceInfo::inject(tablet ? platform::InterfaceIdiom::Pad : platform::InterfaceIdiom::Phone,
                                     size.width(), size.height());
        root = std::make_unique<ParentController>(nullptr, ScreenVariant::plugIn);
        root->resize(size);
        if (order == Order::conductorFirst) root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        if (order == Order::viewFirst) {
            // The panels may already exist at this point, so the conductor is handed to the root
            // and then passed on to them in a second call.
            root->setConductor(env->conductor);
            root->setPanelConductors();
        }
        return *root;
    }
    /// One showing of the host's view.
    void show() {
        root->beginAppearance();
        root->endAppearance();
        env->pump();
    }
    void hide() {
        root->beginDisappearance();
        root->endDisappearance();
        env->pump();
    }
    // Takes the default order, conductor first. With tablet false only the idiom changes; the size
    // stays 1024 by 768.
    ParentController& shown(bool tablet = true) {
        loaded(tablet);
        show();
        return *root;
    }
    // Looks at the root's direct children only, so a bubble inside a panel is not counted, while a
    // hidden one still is.
    std::vector<TipBubbleView*> tips() const {
        std::vector<TipBubbleView*> found;
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* tip = dynamic_cast<TipBubbleView*>(child)) found.push_back(tip);
        return found;
    }
    /// A layout pass at `size`, as the host's resize of the view gives it.
    void resizeRoot(QSize size) {
        // Read before the resize, because the event has to carry the size the view is leaving.
        const QSize old = root->size();
        root->resize(size);
        // Qt holds back the resize event of a widget that is not on screen and sends none for an
        // unchanged size. Sending one by hand gives a layout pass in both cases, before the call
        // returns.
        QResizeEvent event(size, old);
        QCoreApplication::sendEvent(root.get(), &event);
        env->pump();
    }
    // Goes through the environment's conductor and not the root's, so it also works while the root
    // has none.
    PirrowSequencer& seq() { return *env->conductor->instrument->seq; }
    // The whole part only; the decimals have a label of their own, so 133.7 reads "133" here.
    std::string tempoText() const { return root->topBar().tempoLabel->text().toStdString(); }
    // Reads the settings file as raw text, which shows what was really saved and not what the root
    // holds in memory. A missing file gives an empty string, so a search in it finds nothing.
    std::string storedSettings() const {
        std::stringstream text;
        text << std::ifstream(platform::Paths::appGroupContainer() / "settings.json").rdbuf();
        return text.str();
    }

    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    // Each recorder is declared before the scope built from it, since members are initialised in
    // the order of their declaration.
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingReviewRequester> reviews = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope{reviews};
    std::unique_ptr<ParentController> root;
};

TEST_F(ParentPlugIn, LoadsWithoutEngineSessionListenersOrClockInEitherOrder) {
    for (const Order order : {Order::conductorFirst, Order::viewFirst}) {
        SCOPED_TRACE(order == Order::conductorFirst ? "conductor first" : "view first");
        // Taken anew in each round, so each order is compared with the state just before its own
        // load.
        const auto outputBefore = TWManager::output();
        const std::string categoryBefore = platform::AudioSession::sharedInstance().category();
        ParentController& r = loaded(true, QSize(1024, 768), order);
        show();
        // Leaves time for delayed work, so that something started by a timer would show in the
        // checks too.
        env->advance(5.0);

        EXPECT_EQ(TWManager::output(), outputBefore);
        EXPECT_FALSE(TWManager::engine()->isRunning());
        EXPECT_EQ(platform::AudioSession::sharedInstance().category(), categoryBefore);
        EXPECT_EQ(env->conductor->sequencerAU.load(), nullptr);
        // The conductor is cast to its listener base so that both sides compare as addresses of
        // the same type.
        for (const auto& listener : env->conductor->midi.listeners())
            EXPECT_NE(listener.get(), static_cast<TWMIDIListener*>(env->conductor.get()));
        // At most the preset browser's own listener (program changes); none of the root's.
        EXPECT_LE(env->conductor->midi.listeners().size(), 1u);
        EXPECT_FALSE(env->conductor->currentPreset) << "the host restores the sound";
        // The recorder is optional, so its delegate is looked at only where there is one.
        if (const auto& recorder = env->conductor->instrument->audioRecorder) {
            EXPECT_EQ(recorder->fileDelegate(), nullptr) << "takes are not offered for sharing";
        }

        for (QWidget* keys : {static_cast<QWidget*>(r.keyboardView()), static_cast<QWidget*>(r.topBar().pitchPad),
                              static_cast<QWidget*>(r.topBar().modWheelPad)}) {
            EXPECT_TRUE(keys->isHidden());
            EXPECT_FALSE(keys->isEnabled());
        }
        // The root is never put on screen, so isVisible() would be false throughout. isVisibleTo()
        // asks whether the button would show if the root did.
        EXPECT_TRUE(r.topBar().wheelsButton->isVisibleTo(&r));
        EXPECT_TRUE(r.hideKeyboardButton()->isHidden());
        // In the view-first round this holds through setPanelConductors(), in the other through
        // the loading itself.
        for (ChildView view : r.panelCreationOrder()) EXPECT_EQ(r.panel(view)->conductor(), env->conductor);
        EXPECT_EQ(r.topChildView(), ChildView::mainView);
        EXPECT_EQ(r.bottomChildView(), ChildView::moreView);

        // What the host's side registered stays when the view goes.
        env->conductor->midi.addListener(env->conductor);
        // The count below must be exactly 1: a 0 would mean that the root took the conductor's
        // registration away with it.
        root.reset();
        const auto listeners = env->conductor->midi.listeners();
        EXPECT_EQ(std::count_if(listeners.begin(), listeners.end(),
                                [&](const auto& l) { return l.get() == static_cast<TWMIDIListener*>(env->conductor.get()); }),
                  1);
        // Both rounds share one conductor, and the next one starts by expecting it not to be among
        // the listeners.
        env->conductor->midi.removeListener(*env->conductor);
    }
}

TEST_F(ParentPlugIn, ShowingsCountTipsButLaunchesOnlyFromNothing) {
    // A count above 0 (the app's) stays; one at 0 or below goes up by one a showing.
    struct Case {
        // The count stored before the root loads, then the counts expected after its first and
        // second showing.
        int launches, first, second;
    };
    // 5 stays at 5. 0 goes to 1 and then stays, being above 0. -2 goes to -1 and then to 0, still
    // one step a showing.
    for (const Case c : {Case{5, 5, 5}, Case{0, 1, 1}, Case{-2, -1, 0}}) {
        SCOPED_TRACE(c.launches);
        // Starts at 3 in each case, so two showings give 4 and 5 whatever the launch count does.
        platform::Defaults::standard().setInteger(ParentController::kTipsShownKey, 3);
        {
            // The settings are saved and this object is gone before the root loads, so the root
            // starts from the stored values.
            ParentAppSettings stored;
            stored.setDefaultsFromAppSettings();
            stored.appSettings()->launches = c.launches;
            stored.saveAppSettings();
        }
        loaded();
        show();
        EXPECT_EQ(root->settings()->appSettings()->launches, c.first);
        EXPECT_EQ(root->numberOfTipsShown(), 4);
        hide();
        show();
        EXPECT_EQ(root->settings()->appSettings()->launches, c.second) << "a second showing";
        EXPECT_EQ(root->numberOfTipsShown(), 5);
        EXPECT_EQ(platform::Defaults::standard().integerForKey(ParentController::kTipsShownKey), 5);
        // The file is searched as well as the settings in memory, so a showing that counted
        // without saving would fail here.
        EXPECT_NE(storedSettings().find("\"launches\":" + std::to_string(c.second)), std::string::npos);
        EXPECT_NE(storedSettings().find("\"firstRun\":false"), std::string::npos);
        // The old root is gone before the next case writes its settings, so it cannot save over
        // them.
        root.reset();
    }
}

TEST_F(ParentPlugIn, EveryShowingReloadsTheChosenMIDIMap) {
    const std::string identifier = env->conductor->cutoffControl.identifier();
    ASSERT_TRUE(MIDIMap::saveMIDIMap({{identifier, {74}, "Cutoff"}}, "Host Map"));
    platform::Defaults::standard().setString(MIDIMap::kChosenMapKey, "Host Map");
    shown();
    EXPECT_EQ(env->conductor->cutoffControl.midiControllers(), std::vector<std::uint8_t>{74});
    hide();
    // Same map name with another controller number: the stored choice does not change, so 20 can
    // only arrive by reading the map again at the next showing.
    ASSERT_TRUE(MIDIMap::saveMIDIMap({{identifier, {20}, "Cutoff"}}, "Host Map"));
    show();
    EXPECT_EQ(env->conductor->cutoffControl.midiControllers(), std::vector<std::uint8_t>{20});
}

TEST_F(ParentPlugIn, NoIntroReviewKeyboardToggleOrAppTipsOnlyThePanelTip) {
    // What makes the app show all of them: a first run at launch 1 with one tip shown.
    {
        ParentAppSettings stored;
        stored.setDefaultsFromAppSettings();
        stored.appSettings()->launches = 1;
        stored.appSettings()->firstRun = true;
        stored.saveAppSettings();
    }
    platform::Defaults::standard().setInteger(ParentController::kTipsShownKey, 1);
    ParentController& r = loaded();
    env->conductor->loadPreset(InstrumentPreset("Host Sound"));
    env->advance(1.5);
    show();
    // 0.9 s is just short of the second after which the tip comes. The 0.2 s further on make 1.1
    // s, just past it.
    env->advance(0.9);
    EXPECT_TRUE(tips().empty());
    // The app would show the current preset's name at 2.1 s: one the display was never told of.
    env->conductor->currentPreset = InstrumentPreset("Never Announced");
    env->advance(0.2);
    ASSERT_EQ(tips().size(), 1u) << "the panel tip stays, 1 s after";
    // Runs well past 2.1 s, so the check of the display at the end would catch a name shown at
    // that time.
    env->advance(10.0);
    EXPECT_EQ(r.presentedScreen(), nullptr) << "no introduction";
    EXPECT_TRUE(alerts->alerts().empty()) << "no review prompt";
    EXPECT_EQ(reviews->requests, 0);
    EXPECT_EQ(r.keyboardTopOffset(), 0.0);
    EXPECT_FALSE(r.hideKeyboardButton()->isSelected());
    // An upper limit and not an exact count, as the panel tip may have gone by now.
    EXPECT_LE(tips().size(), 1u) << "no keyboard or record tip";
    EXPECT_EQ(r.displayText().toStdString(), "Host Sound");
}

TEST_F(ParentPlugIn, MIDIFollowUpAndTheLinkButtonDoNothing) {
    ParentController& r = shown();
    // The notifications are posted with the address of the instrument's uid, not with its value.
    const void* uid = &env->conductor->instrument->uid;
    auto& center = *LocalNotificationCenter::shared().center;
    // A key held on the keyboard itself makes each message traceable: following the press would
    // add 60, and following the release or the all-notes-off would remove 64. The set must still
    // be exactly 64.
    r.keyboardView()->pressAdded(64, 127, false);
    const double mod = r.topBar().modWheelPad->verticalValue();
    const QPoint pitchMarker = r.topBar().pitchPad->touchPointView()->pos();
    center.post(AppNotification::keyPressedViaMIDI, uid, {{AppUserInfoKey::key, std::uint8_t(60)}});
    center.post(AppNotification::keyReleasedViaMIDI, uid, {{AppUserInfoKey::key, std::uint8_t(64)}});
    center.post(AppNotification::modWheelViaMIDI, uid, {{AppUserInfoKey::modwheel, std::uint8_t(127)}});
    center.post(AppNotification::pitchBendViaMIDI, uid, {{AppUserInfoKey::pitchBend, 1.0f}});
    env->pump();
    center.post(AppNotification::allNotesOff, uid, {});
    env->pump();
    EXPECT_EQ(r.keyboardView()->onKeys, std::set<std::uint8_t>{64});
    EXPECT_EQ(r.topBar().modWheelPad->verticalValue(), mod);
    EXPECT_EQ(r.topBar().pitchPad->touchPointView()->pos(), pitchMarker);

    SynthUIButton& link = *r.topBar().linkButton;
    const QColor colour = link.backgroundColor;
    // Value first, then callback, to stand for a touch on the button.
    link.setValue(1);
    link.callback(1);
    env->pump();
    EXPECT_EQ(r.presentedScreen(), nullptr);
    EXPECT_EQ(link.value(), 1) << "left as the touch left it";
    // Puts a screen up so that dismissLinkSettings() has something to close; it must close it and
    // still leave the link button's colour alone.
    r.tempoTapped();
    ASSERT_NE(r.presentedScreen(), nullptr);
    r.dismissLinkSettings();
    env->pump();
    EXPECT_EQ(r.presentedScreen(), nullptr);
    EXPECT_EQ(link.backgroundColor, colour);
}

TEST_F(ParentPlugIn, TheNextBottomPanelComesWithoutATip) {
    ParentController& r = shown();
    // Lets the tip of the first showing run out, so that one found at the end would belong to the
    // panel change.
    env->advance(5.0);
    r.hideKeyboardButton()->setSelected(true);
    const ChildView before = r.bottomChildView();
    r.replaceBottomPanelWithNext(true);
    env->advance(5.0);
    EXPECT_NE(r.bottomChildView(), before);
    // A panel is one widget with one parent, so the panel already in the top container must not be
    // picked for the bottom one.
    EXPECT_NE(r.bottomChildView(), r.topChildView());
    EXPECT_EQ(r.panel(r.bottomChildView())->parentWidget(), r.bottomContainerView());
    EXPECT_TRUE(tips().empty());
}

TEST_F(ParentPlugIn, TheSequencerPopUpComesWithItsPanelNeverAtAnOpening) {
    // The first two openings ask for it (tips count 0, then 1), as the app's first two starts do.
    const auto nothingOverTheScreens = [&](ParentController& r, SeqController& seq) {
        // The last check looks for a visible direct child as large as the root itself, which would
        // cover the panels even with no screen presented.
        EXPECT_EQ(seq.presentedScreen(), nullptr) << "the sequencer's pop-up";
        EXPECT_EQ(seq.tip(), nullptr) << "the sequencer's tip";
        EXPECT_EQ(r.presentedScreen(), nullptr);
        for (QWidget* child : r.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_FALSE(child->isVisibleTo(&r) && child->geometry() == r.rect()) << "a backdrop over the screens";
    };
    {
        ParentController& r = shown();
        // A cast to a reference throws if the panel is of another type, so the test fails here and
        // not at a later use.
        auto& seq = dynamic_cast<SeqController&>(*r.panel(ChildView::seqView));
        env->advance(6.0);
        nothingOverTheScreens(r, seq);
        // Opened, the panel shows its pop-up beside it, not over it.
        r.switchToPanel(ChildView::seqView, true);
        env->pump();
        auto* bonus = dynamic_cast<SeqInfoController*>(seq.presentedScreen());
        ASSERT_NE(bonus, nullptr);
        // The pop-up and the panel can have different parents, so both are mapped into the root's
        // coordinates before they are compared.
        const QRect bonusRect(bonus->mapTo(&r, QPoint(0, 0)), bonus->size());
        EXPECT_FALSE(bonusRect.intersects(QRect(seq.mapTo(&r, QPoint(0, 0)), seq.size())));
        bonus->closePressed();
        env->pump();
        root.reset();
    }
    // A new root on the same stored defaults, so the tips count goes on from the first opening and
    // does not start again at 0.
    ParentController& r = shown(); // the second opening
    auto& seq = dynamic_cast<SeqController&>(*r.panel(ChildView::seqView));
    env->advance(6.0);
    nothingOverTheScreens(r, seq);
    hide();
    show(); // and a third
    env->advance(6.0);
    nothingOverTheScreens(r, seq);
}

TEST_F(ParentPlugIn, PresetLoadsLeaveTheTempoAndKeyboardButSaveAndShowTheName) {
    ParentController& r = shown();
    env->advance(3.0);
    // With this setting off the tempo would stay at 120 for that reason alone, and the test would
    // prove nothing.
    ASSERT_TRUE(r.settings()->appSettings()->loadTempoWithPreset);
    seq().setTempo(120);
    const int octave = r.keyboardView()->firstOctave();
    InstrumentPreset preset("Tempo 77");
    preset.seqTempo = 77;
    // Two octaves from the shown one, so a keyboard that followed the preset would be noticed.
    preset.keyboardOctave = octave + 2;
    env->conductor->loadPreset(preset);
    env->advance(1.5);
    EXPECT_EQ(seq().tempo(), 120.0);
    EXPECT_EQ(r.keyboardView()->firstOctave(), octave);
    EXPECT_EQ(env->conductor->keyboardOctave, octave + 2) << "the conductor keeps the preset's octave";
    EXPECT_EQ(r.displayText().toStdString(), "Tempo 77");
    EXPECT_NE(storedSettings().find(preset.uid), std::string::npos);
}

TEST_F(ParentPlugIn, HeaderSizesFollowTheWidthOnEveryLayoutPass) {
    // The cases form three bands: up to 812 gives 12, 6 and 10; 813 to 1023 gives 14, 20 and 12;
    // from 1025 on it is 15, 28 and 14. Between them, 1024 sets only the titles to 14, so its
    // display size and margin are 12 and 6 after 812 but 14 and 20 after 1023. The order of the
    // cases therefore matters.
    struct Case {
        int width;
        double display;
        int margin;
        int titles;
    };
    // 1024 changes the titles only: it keeps what the width before it set.
    const std::vector<Case> cases{{1366, 15, 28, 14}, {812, 12, 6, 10},  {1024, 12, 6, 14}, {813, 14, 20, 12},
                                  {1023, 14, 20, 12}, {1024, 14, 20, 14}, {1025, 15, 28, 14}, {700, 12, 6, 10}};
    ParentController& r = loaded(true, QSize(cases.front().width, 768));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        resizeRoot(QSize(c.width, 768));
        EXPECT_EQ(r.displayFontSize(), c.display);
        EXPECT_EQ(r.headerMargin(), c.margin);
        // Starts at the full width and falls to the smallest x among the visible siblings of the
        // main view's button, which is the inset actually laid out.
        int left = c.width;
        for (QWidget* item : r.findChildren<QWidget*>())
            if (item->parentWidget() == r.navButton(ChildView::mainView)->parentWidget() && item->isVisibleTo(&r))
                left = std::min(left, item->x());
        EXPECT_EQ(left, c.margin) << "the display's left inset";
        for (TopNavButton* tab : r.topNavButtons()) EXPECT_EQ(tab->font().pixelSize(), c.titles);
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge.
        EXPECT_EQ(c.width - (r.topNavButtons().back()->geometry().right() + 1), c.margin) << "the tabs' right inset";
    }
}

TEST_F(ParentPlugIn, TheBottomContainerShowsWhereFourFifthsOfItFit) {
    struct Fit {
        double root, top, bottom;
        bool shown;
    };
    // What is left below the top part must be at least four fifths of the bottom height. 500 less
    // 300 leaves 200: 250 needs exactly 200 and fits, 260 needs 208 and does not. A top taller
    // than the root leaves nothing, and a bottom height of 0 does not count as fitting.
    for (const Fit f : {Fit{500, 300, 250, true}, Fit{500, 300, 260, false}, Fit{500, 300, 200, true},
                        Fit{300, 500, 250, false}, Fit{500, 300, 0, false}})
        EXPECT_EQ(ParentController::bottomContainerFits(f.root, f.top, f.bottom), f.shown)
            << f.root << " " << f.top << " " << f.bottom;

    // The view the host gives: the top part is the top bar, the command bar and the top panel.
    ParentController& r = loaded(true, QSize(1024, 768));
    const int top = r.plugInTopPartHeight();
    EXPECT_EQ(r.bottomContainerView()->y(), top);
    EXPECT_EQ(r.topContainerView()->geometry().bottom() + 1, top);
    // Read once, before the resizes below, so that the heights tried are all based on the same
    // panel.
    const int panel = r.bottomContainerView()->height();
    struct Height {
        int root;
        bool shown;
    };
    // Were the panel 300 high, the container would show with 240 below the top part and hide with
    // 239. The last height comes after two hidden ones, so the container must also come back.
    for (const Height h : {Height{top + panel, true}, Height{top + panel * 4 / 5, true},
                           Height{top + panel * 4 / 5 - 1, false}, Height{top, false}, Height{1200, true}}) {
        SCOPED_TRACE(h.root);
        resizeRoot(QSize(1024, h.root));
        EXPECT_EQ(r.bottomContainerView()->isVisibleTo(&r), h.shown);
    }
    root.reset();
    // 1200 leaves plenty of height, so a lack of room cannot be what hides the container here.
    loaded(false, QSize(812, 1200));
    EXPECT_FALSE(root->bottomContainerView()->isVisibleTo(root.get())) << "a phone shows one panel";
}

TEST_F(ParentPlugIn, TempoButtonsWriteTheSequencerWithRepeatsOfFiveFromTheSixth) {
    ParentController& r = shown();
    env->advance(3.0);
    struct Press {
        double start;
        bool plus;
        // The count runs on from press to press, but from the sixth repeat a step is five only
        // where the tempo stands on a multiple of five. In the second press the first repeat takes
        // 95 to 96 and the sixth 100 to 105. The third press repeats from 101 and 102, so by ones;
        // the seventh repeats from 100 and reaches 105 at once.
        int repeats;
        std::vector<double> seen; // after the touch-down, then after each repeat
    };
    // The repeat count starts at 0 with the screen and keeps running between presses.
    const std::vector<Press> presses{
        {97.6, true, 0, {99}},
        {94, true, 6, {95, 96, 97, 98, 99, 100, 105}},
        {100, true, 2, {101, 102, 103}},
        {10, false, 3, {10, 10, 10, 10}},
        {240, true, 3, {240, 240, 240, 240}},
        {100, false, 1, {99, 98}},
        {99, true, 1, {100, 105}},
        {101, false, 1, {100, 95}},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.start);
        // Each press starts from what the sequencer holds. A fraction is lost in the step: 97.6
        // plus 1 would be 98.6, and 99 is expected. Steps stop at 10 and 240.
        seq().setTempo(p.start);
        if (p.plus) {
            r.plusTouchDown();
        } else {
            r.minusTouchDown();
        }
        // The touch-down itself makes the first step, before any repeat is due.
        std::vector<double> seen{seq().tempo()};
        for (int i = 0; i < p.repeats; ++i) {
            env->advance(ParentController::kTempoRepeatInterval);
            seen.push_back(seq().tempo());
        }
        r.plusminusTouchEnded();
        // Long enough for more repeats if the timer were still running after the release.
        env->advance(1.0);
        EXPECT_EQ(seen, p.seen);
        EXPECT_EQ(seq().tempo(), p.seen.back()) << "released: no more steps";
    }
}

TEST_F(ParentPlugIn, TempoWritesReapplyTheSyncedRatesAndTheLabelFollowsTheSequencer) {
    ParentController& r = shown();
    env->advance(3.0);
    // With the sync on, the delay time depends on the tempo, which makes it a witness for the
    // rates being applied again.
    env->conductor->tempoSyncEnableControl.param()->setValue(1);
    env->conductor->delayTimeControl.param()->setValue(0.5f);
    seq().setTempo(119);
    // Brings the delay to its time at 119, so that the value read next is a true starting point.
    env->conductor->updateTempoSyncedRates();
    const double before = env->conductor->instrument->delay->time();
    r.plusTouchDown();
    r.plusminusTouchEnded();
    EXPECT_EQ(seq().tempo(), 120);
    // A synced time is inverse to the tempo: 0.5 s at 119 would become about 0.4958 s at 120.
    EXPECT_NEAR(env->conductor->instrument->delay->time(), before * 119.0 / 120.0, 1e-9);

    // The label follows on a timer, so the clock moves just past one interval before the text is
    // read.
    env->advance(ParentController::kTempoFollowInterval + 0.01);
    EXPECT_EQ(tempoText(), "120");
    // The label's drag writes its value as it is; a tempo set elsewhere shows too.
    r.topBar().tempoLabel->callback(133.7);
    EXPECT_DOUBLE_EQ(seq().tempo(), 133.7);
    env->advance(ParentController::kTempoFollowInterval + 0.01);
    // The whole part is cut and not rounded, or 133.7 would read 134 here.
    EXPECT_EQ(tempoText(), "133");
    EXPECT_EQ(r.topBar().tempoDecimalLabel->text(), "7");
}

TEST_F(ParentPlugIn, BeforeTheConductorTheButtonsRunTheirTimerAndWriteNothing) {
    ParentController& r = loaded(true, QSize(1024, 768), Order::noConductor);
    show();
    // Written to the environment's conductor, which the root does not know yet, so a change from
    // 120 would have to come from the presses below.
    seq().setTempo(120);
    r.plusTouchDown();
    EXPECT_TRUE(r.isTempoRepeating());
    env->advance(1.0);
    EXPECT_TRUE(r.isTempoRepeating());
    r.plusminusTouchEnded();
    EXPECT_FALSE(r.isTempoRepeating());
    r.minusTouchDown();
    r.plusminusTouchEnded();
    env->advance(1.0);
    r.setConductor(env->conductor);
    r.setPanelConductors();
    // The earlier presses must not be made up for once the conductor arrives.
    EXPECT_EQ(seq().tempo(), 120.0);
    env->advance(ParentController::kTempoFollowInterval + 0.01);
    EXPECT_EQ(tempoText(), "120") << "shown once the conductor is there";
}

TEST_F(ParentPlugIn, ThePopOverWritesAtMostTwoFortyAndTheSwitch) {
    struct Typed {
        const char* text;
        std::optional<double> written; // none: the tempo stays
    };
    ParentController& r = shown();
    env->advance(3.0);
    // Anything above 240, infinity included, becomes 240. Small values such as 5 are written as
    // typed, while zero, negative values and not-a-number write nothing.
    for (const Typed t : {Typed{"300", 240}, Typed{"5", 5}, Typed{"97.25", 97.25}, Typed{"inf", 240},
                          Typed{"0", std::nullopt}, Typed{"nan", std::nullopt}, Typed{"-20", std::nullopt}}) {
        SCOPED_TRACE(t.text);
        // 123 is none of the expected written values, so a tempo left alone can be told from one
        // that was written.
        seq().setTempo(123);
        r.tempoTapped();
        auto* popOver = dynamic_cast<TempoPopOverController*>(r.presentedScreen());
        ASSERT_NE(popOver, nullptr);
        EXPECT_EQ(popOver->screenVariant(), ScreenVariant::plugIn);
        popOver->tempoTextField->setText(t.text);
        popOver->loadTempoWithPreset = false;
        popOver->save();
        env->advance(1.0);
        EXPECT_EQ(seq().tempo(), t.written.value_or(123));
        // Holds in the rounds without a written tempo too: the switch is saved independently of
        // the number.
        EXPECT_FALSE(r.settings()->appSettings()->loadTempoWithPreset);
        EXPECT_NE(storedSettings().find("\"loadTempoWithPreset\":false"), std::string::npos);
        // Switched on again so that the next round's false has to come from its own save.
        r.settings()->appSettings()->loadTempoWithPreset = true;
    }
    // The app's pop-over keeps its 10…240.
    EXPECT_EQ(TempoPopOverController::tempoToSet(5), 10.0);
    EXPECT_EQ(TempoPopOverController::tempoToSet(5, ScreenVariant::plugIn), 5.0);
}

/// The unit the plug-in glue makes, its root screen, and a host that stands at 98 BPM.
TEST(ParentPlugInHost, TheHostsTempoReplacesAWrittenOneAtItsNextRenderCall) {
    kxplugin::PluginEnvironment env;
    env.makePlayable(48000);
    Drelmont_AudioUnit& unit = *env.unit;
    // The host's blocks are put in between releasing and allocating the render resources, so the
    // new allocation finds them in place.
    unit.deallocateRenderResources();
    // A caller may pass null for a value it does not want, so each pointer is checked before it is
    // written.
    unit.setMusicalContextBlock([](double* tempo, double*, std::int64_t*, double* beat, std::int64_t*, double*) {
        if (tempo) *tempo = 98;
        if (beat) *beat = 0;
        return true;
    });
    unit.setTransportStateBlock([](std::uint32_t* flags, double*, double*, double*) {
        if (flags) *flags = 0;
        return true;
    });
    unit.allocateRenderResources();
    ASSERT_TRUE(unit.renderResourcesAllocated());
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    {
        // The inner scope destroys the root before the device injection is cleared and before the
        // unit, whose conductor it uses, goes.
        ParentController root(nullptr, ScreenVariant::plugIn);
        root.resize(1024, 768);
        root.loadViewIfNeeded();
        root.setConductor(unit.conductor);
        root.setPanelConductors();
        root.beginAppearance();
        root.endAppearance();
        env.pump();

        PirrowSequencer& seq = *unit.conductor->instrument->seq;
        // 120 and the stepped 121 both differ from the host's 98, so it is clear which writer came
        // last.
        seq.setTempo(120);
        root.plusTouchDown();
        root.plusminusTouchEnded();
        EXPECT_EQ(seq.tempo(), 121);
        kxplugin::HostOutput output(256);
        // One call of 256 frames, as large as the output made for it, is enough for the host's
        // tempo to reach the sequencer; 0 means the call succeeded.
        ASSERT_EQ(kxplugin::callRenderBlock(unit.internalRenderBlock(), 256, output, nullptr), 0);
        EXPECT_EQ(seq.tempo(), 98);
        env.advance(ParentController::kTempoFollowInterval + 0.01);
        EXPECT_EQ(root.topBar().tempoLabel->text().toStdString(), "98") << "the display follows the host";
    }
    // This test does not use the fixture above, so it undoes the injection and installs the main
    // loop again itself.
    platform::DeviceInfo::clearInjection();
    platform::MainLoop::install();
}

} // namespace parent_plug_in_test
