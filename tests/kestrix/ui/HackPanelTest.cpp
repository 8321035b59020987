// The advanced panel over a real conductor: LFO 3's destinations and switch, the reference tuning
// (stepper wrap, drag, the two switches, the dialog once, the engine's tuning only once fully
// loaded), typed key-range notes through the dialog (the limits, hostile texts under a
// comma-decimal locale), the first-appearance tips and the phone layout.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <locale.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/LFOPanelsTestSupport.hpp"
#include "tests/support/CommaLocale.hpp"

namespace hack_panel_test {

using P = BaseParameter;
using Field = InstrumentParameter Conductor::*;

// Runs a HackController against a conductor environment that the whole suite shares, so state
// outlives each test and SetUp puts back the values the tests rely on. show() builds a fresh panel
// and takes it through one appearance. The tests then touch controls or call the panel directly,
// and read the result back from the parameter tree, the engine core, the recorded notifications
// and the recorded alerts. Queued work runs only when pumped, so a check that depends on it needs
// pump() or advance() first.
class HackPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }
    // Also called by hand from the typed-note test, once per case, so it must stay repeatable
    // within one test.
    void SetUp() override {
        // Only the first entry names std::pair: the list's element type is deduced from it, and
        // the plain braces convert to that type. Key-range notes are stored as a fraction of 127,
        // so layer 1 starts at 36 to 60 and layer 2 at the full 0 to 127.
        for (auto [field, value] : {std::pair{&Conductor::lfo3EnableControl, 0.0f}, {&Conductor::lfo3Dest1ParamControl, 4.0f},
                                    {&Conductor::lfo3Dest2ParamControl, 0.0f}, {&Conductor::layer1LowNoteControl, 36 / 127.0f},
                                    {&Conductor::layer1HighNoteControl, 60 / 127.0f}, {&Conductor::layer2LowNoteControl, 0.0f},
                                    {&Conductor::layer2HighNoteControl, 1.0f}})
            set(field, value);
        conductor().setKeyATuning(440);
        conductor().is432Tuning = false;
        conductor().isFullyLoaded = true;
        pump();
    }
    void TearDown() override {
        // The probe goes first. It may capture locals of the test body by reference, and those are
        // already gone when TearDown runs, so an apply during the later pump must not reach it.
        ConductorDispatchTestAccess::setProbe(conductor(), {});
        panel.reset();
        // Needed here as well as in the phone test, because a failed ASSERT there leaves the body
        // before its own clearInjection.
        platform::DeviceInfo::clearInjection();
        // Qt's processEvents leaves deferred deletions queued, so they are sent explicitly, before
        // the next test starts with the same application object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pump();
    }

    static Conductor& conductor() { return *env->conductor; }
    // Writes through the parameter tree rather than into the instrument; callers pump afterwards
    // so that queued consequences have run before anything is checked.
    static void set(Field field, float value) { (conductor().*field).param()->setValue(value); }
    static float treeValue(Field field) { return (conductor().*field).param()->value(); }
    static void pump() { kxtest::ConductorEnvironment::pump(); }
    static void advance(double seconds) { kxtest::ConductorEnvironment::advance(seconds); }
    static void tap(QWidget* widget) { kxtest::touches::tap(*widget, {4, 4}); }
    // The tuning the engine core really holds. It can differ from the stepper's text and from
    // is432Tuning, and the tuning tests compare the three separately.
    static double engineTuning() { return conductor().instrument->core->keyATuning(); }

    void show(double width = 1024, double height = 300) {
        panel = std::make_unique<HackController>();
        panel->setConductor(env->conductor);
        panel->resize(static_cast<int>(width), static_cast<int>(height));
        panel->loadViewIfNeeded();
        panel->didShowTips = true; // the tips have a test of their own
        panel->beginAppearance();
        panel->endAppearance();
        pump();
    }
    // Texts posted for the display since the recorder was last cleared, oldest first.
    std::vector<std::string> displayTexts() const {
        std::vector<std::string> texts;
        for (const auto& post : recorder.named(AppNotification::updateDisplay))
            texts.push_back(post.value<std::string>(AppUserInfoKey::displayText));
        return texts;
    }
    /// Taps key-range label `index`, then the dialog's "Done" with `text`.
    void typeNote(int index, const std::string& text) {
        tap(panel->stepParamLabels.at(static_cast<std::size_t>(index)));
        // A fatal assertion in this helper ends only the helper; the calling test carries on with
        // its next line.
        ASSERT_FALSE(alerts->alerts().empty());
        EXPECT_EQ(alerts->alerts().back().title, "MIDI Note:");
        EXPECT_EQ(alerts->alerts().back().message, "0 to 127");
        ASSERT_TRUE(alerts->alerts().back().textField.has_value());
        ASSERT_TRUE(alerts->tap("Done", text));
        pump();
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    // Declared after `alerts` because it is initialised from it; members are destroyed in reverse,
    // so the scope ends before the fixture lets go of the presenter.
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    kxtest::NotificationRecorder recorder;
    std::unique_ptr<HackController> panel;
};

TEST_F(HackPanel, BindsNineteenControlsAndFindsTheKeyRangeLabelsByTag) {
    show();
    const auto controls = panel->controls();
    // Fatal, since the loop below indexes `expected` by the position in `controls`; a longer list
    // would read past its end.
    ASSERT_EQ(controls.size(), 19u);
    const std::vector<P> expected{P::lfo3Enable,     P::lfo3Rate,       P::lfo3Amount,       P::lfo3Waveform,
                                  P::lfo3Mode,       P::lfo3SnapbackEnable, P::globalBend,    P::layer1Bend,
                                  P::layer2Bend,     P::flangerRate,    P::flangerDepth,     P::flangerEnable,
                                  P::voiceVibratoRate, P::voiceVibratoDepth, P::layer1LowNote, P::layer1HighNote,
                                  P::layer2LowNote,  P::layer2HighNote, P::lfo3HzEnable};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        ASSERT_NE(controls[i]->parameter(), nullptr) << i;
        EXPECT_EQ(controls[i]->parameter()->baseParameter(), expected[i]) << i;
    }
    // This order is what typeNote's index means: 0 and 1 are layer 1's low and high notes, 2 and 3
    // are layer 2's.
    EXPECT_EQ(panel->stepParamLabels,
              (std::vector<StepParamLabel*>{panel->layer1LowNote, panel->layer1HighNote, panel->layer2LowNote,
                                            panel->layer2HighNote}));
    EXPECT_EQ(panel->tuningStepper->text(), "440 Hz");
}

TEST_F(HackPanel, LFOThreeDestinationsAndItsSwitch) {
    show();
    // The second argument is the destination slot: 4 and 5 are LFO 3's first and second, 0 is LFO
    // 1's first. The panel writes only its own slots, yet the expected count of three
    // notifications equals all three calls, the one for slot 0 included.
    panel->didSelectDestination(P::verbMix, 5);
    EXPECT_FLOAT_EQ(treeValue(&Conductor::lfo3Dest2ParamControl), 69);
    EXPECT_EQ(conductor().instrument->lfo3Dest2Param.load(), P::verbMix);
    EXPECT_EQ(panel->lfo3Dest2Button->text(), "VERB MIX");
    panel->didSelectDestination(P::highPassRez, 4);
    EXPECT_FLOAT_EQ(treeValue(&Conductor::lfo3Dest1ParamControl), 4);
    panel->didSelectDestination(P::chorusRate, 0);
    EXPECT_FLOAT_EQ(treeValue(&Conductor::lfo1Dest1ParamControl), 1) << "LFO 1 belongs to the LFO panel";
    EXPECT_EQ(recorder.count(AppNotification::lfoConfigurationChanged), 3u);

    tap(panel->lfo3Dest1Button);
    ASSERT_NE(panel->destinationChooser(), nullptr);
    // The chooser carries the slot of the button that opened it, which is the number
    // didSelectDestination takes for LFO 3's first destination.
    EXPECT_EQ(panel->destinationChooser()->selectedLFO, 4);
    panel->didFinishSelectingDestination();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel->destinationChooser(), nullptr);

    set(&Conductor::lfo3Dest2ParamControl, 0);
    set(&Conductor::lfo3EnableControl, 1);
    // Pumped before the probe and the observer are installed, so the two writes above leave
    // nothing in `events`.
    pump();
    // The value to be restored when the LFO lets go of its first destination: switching off
    // applies 0.42 between the switch's own apply and the post. Switching on restores nothing, and
    // the second destination, set to 0, adds no apply.
    conductor().instrument->lfo3Dest1BaseValue = 0.42f;
    std::vector<std::string> events;
    ConductorDispatchTestAccess::setProbe(conductor(), [&](BaseParameter p, auto, float value) {
        events.push_back("apply " + std::string(p.key()) + " " + std::to_string(value));
    });
    const platform::ObserverToken token = LocalNotificationCenter::shared().center->addObserver(
        AppNotification::lfoConfigurationChanged, nullptr, [&](const platform::Notification&) { events.push_back("post"); });
    tap(panel->lfo3Toggle);
    tap(panel->lfo3Toggle);
    EXPECT_EQ(events, (std::vector<std::string>{"apply lfo3Enable 0.000000", "apply resonanceLayer1 0.420000", "post",
                                                "apply lfo3Enable 1.000000", "post"}));
    // The notification centre is shared and outlives this test, while the callback refers to the
    // local `events`.
    LocalNotificationCenter::shared().center->removeObserver(token);
}

TEST_F(HackPanel, TheStepperWrapsADragSetsTheTuningAndTheDialogComesOnce) {
    show();
    // Starts at the top of the 200 to 600 range, so a single step up wraps to 200 and a single
    // step down from there wraps back to 600.
    panel->tuningStepper->setValue(600);
    tap(panel->plusTuningButton);
    EXPECT_EQ(panel->tuningStepper->value(), 200);
    EXPECT_EQ(engineTuning(), 200);
    tap(panel->minusTuningButton);
    EXPECT_EQ(panel->tuningStepper->value(), 600);
    ASSERT_EQ(alerts->alerts().size(), 1u) << "once per panel";
    EXPECT_EQ(alerts->alerts()[0].title, "Tuning");
    EXPECT_EQ(alerts->alerts()[0].message, "Tuning will remain set globally, and is not saved with presets");
    ASSERT_EQ(alerts->alerts()[0].actions.size(), 1u);
    EXPECT_EQ(alerts->alerts()[0].actions[0].title, "Ok");

    panel->tuningStepper->setValue(440);
    // Both switches are turned on beforehand so that the drag can be seen to turn them off.
    panel->altTuning432Toggle->setIsOn(true);
    panel->resetTuningToggle->setIsOn(true);
    recorder.clear();
    // 0.5556 points at 0.0045 a point over 200…600 Hz: +1 Hz.
    kxtest::touches::drag(*panel->tuningStepper, {20, 10}, {{20.5556, 10}});
    EXPECT_EQ(panel->tuningStepper->text(), "441 Hz");
    EXPECT_EQ(engineTuning(), 441);
    EXPECT_EQ(displayTexts(), (std::vector<std::string>{"A4 Tuning: 441 Hz"}));
    EXPECT_FALSE(panel->altTuning432Toggle->isSelected());
    EXPECT_FALSE(panel->resetTuningToggle->isSelected());
    EXPECT_EQ(alerts->alerts().size(), 1u);

    // Values that are not finite never reach the engine.
    panel->setTuning(std::nan(""));
    panel->setTuning(INFINITY);
    EXPECT_EQ(engineTuning(), 441);
    // A finite value above the range wraps to the bottom, as the plus button does at 600; it is
    // not held at 600.
    panel->setTuning(1e30);
    EXPECT_EQ(engineTuning(), 200);
}

TEST_F(HackPanel, The432SwitchWaitsForTheFullLoadAndResetGoesBackTo440) {
    show();
    conductor().isFullyLoaded = false;
    tap(panel->altTuning432Toggle);
    EXPECT_TRUE(conductor().is432Tuning);
    EXPECT_EQ(engineTuning(), 440) << "not before the conductor is fully loaded";
    EXPECT_EQ(panel->tuningStepper->text(), "432 Hz");
    EXPECT_EQ(displayTexts().back(), "Alt 432 Tuning");
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts()[0].title, "Tuning");

    conductor().isFullyLoaded = true;
    // The switch is already on from the tap made before loading, so it takes two taps to switch it
    // on again and send 432 to the engine.
    tap(panel->altTuning432Toggle); // off
    tap(panel->altTuning432Toggle); // on
    EXPECT_EQ(engineTuning(), 432);
    EXPECT_FALSE(panel->resetTuningToggle->isSelected());
    EXPECT_EQ(alerts->alerts().size(), 1u);
    tap(panel->altTuning432Toggle); // off
    EXPECT_FALSE(conductor().is432Tuning);
    EXPECT_EQ(engineTuning(), 440);
    EXPECT_EQ(displayTexts().back(), "Standard 440 Tuning");
    EXPECT_EQ(panel->tuningStepper->text(), "432 Hz") << "the stepper keeps its value";

    // The 432 switch is off at the start of both passes, first from the tap above and then because
    // the reset turned it off, so the tap inside always turns it on.
    for (int taps = 0; taps < 2; ++taps) { // on, then off: either way
        tap(panel->altTuning432Toggle);
        // Drops the text posted by the 432 switch, leaving only the reset's own.
        recorder.clear();
        tap(panel->resetTuningToggle);
        EXPECT_EQ(engineTuning(), 440);
        EXPECT_FALSE(conductor().is432Tuning);
        EXPECT_FALSE(panel->altTuning432Toggle->isSelected());
        EXPECT_EQ(panel->tuningStepper->text(), "440 Hz");
        EXPECT_EQ(displayTexts(), (std::vector<std::string>{"Standard 440 Tuning"}));
    }
}

TEST_F(HackPanel, TypedNotesStayInsideEachLayersRange) {
    struct Case {
        int label;
        std::string typed;
        Field field;
        int note;
    };
    // A note beyond a limit lands one inside it: with layer 1 at 36 to 60, 70 typed for the low
    // note gives 60 - 1 = 59, and 20 for the high note gives 36 + 1 = 37. The limit itself is
    // accepted, so 60 stays 60. A fraction is brought to a whole note, 40.4 to 40, and "abc" or a
    // leading space leaves the old 36.
    const std::vector<Case> cases{
        {0, "70", &Conductor::layer1LowNoteControl, 59},   {1, "20", &Conductor::layer1HighNoteControl, 37},
        {0, "60", &Conductor::layer1LowNoteControl, 60},   {3, "200", &Conductor::layer2HighNoteControl, 126},
        {0, "abc", &Conductor::layer1LowNoteControl, 36},  {0, " 60", &Conductor::layer1LowNoteControl, 36},
        {1, "40.4", &Conductor::layer1HighNoteControl, 40}, {2, "-5", &Conductor::layer2LowNoteControl, 1},
    };
    for (const Case& c : cases) {
        // Undoes the previous case's note. The alert presenter is not renewed, so its list keeps
        // growing and typeNote looks at the last entry.
        SetUp();
        show();
        EXPECT_EQ(panel->layer1LowNote->text(), "36");
        EXPECT_EQ(panel->layer1HighNote->internalRangeLow, 36);
        EXPECT_EQ(panel->layer1LowNote->internalRangeHigh, 60);
        typeNote(c.label, c.typed);
        EXPECT_FLOAT_EQ(treeValue(c.field) * 127, static_cast<float>(c.note)) << c.typed;
        EXPECT_EQ(panel->stepParamLabels[static_cast<std::size_t>(c.label)]->text().toStdString(), std::to_string(c.note))
            << c.typed;
        panel.reset();
    }
    // The dialog offers the label's note; a drag reaches the top note that typing cannot.
    show();
    tap(panel->layer2HighNote);
    ASSERT_FALSE(alerts->alerts().empty());
    EXPECT_EQ(alerts->alerts().back().textField->placeholder, "127");
    kxtest::touches::drag(*panel->layer2HighNote, {10, 10}, {{10, -200}});
    pump();
    EXPECT_FLOAT_EQ(treeValue(&Conductor::layer2HighNoteControl), 1.0f);
    EXPECT_EQ(panel->layer2HighNote->text(), "127");
    // Coupling: the low note is the high label's lower limit.
    typeNote(0, "50");
    EXPECT_EQ(panel->layer1HighNote->internalRangeLow, 50);
}

TEST_F(HackPanel, HostileTypedNotesUnderACommaLocaleNeverLeaveTheLimits) {
    // The process id keeps test processes running side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("kx-hack-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const locale_t comma = kxtest::commaLocale(folder);
    if (comma == static_cast<locale_t>(0)) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not make one";
    }
    // uselocale changes the calling thread only; the returned handle is kept to put the old locale
    // back.
    const locale_t previous = uselocale(comma);
    show();
    // Covers values that are not finite, overflow, a negative zero, a hexadecimal form, an empty
    // text, and "60,5", which is a decimal number under this locale.
    const std::vector<std::string> texts{"nan", "inf", "1e999", "-0", "\xd9\xa6\xd9\xa0", std::string(10000, '9'),
                                         "60,5", "-inf", "0x3C", ""};
    for (const std::string& text : texts) {
        // Nothing is reset between entries, so each text meets the notes its predecessors left,
        // and all four labels are checked after every entry.
        for (int index = 0; index < 4; ++index) {
            typeNote(index, text);
            for (StepParamLabel* label : panel->stepParamLabels) {
                const float value = label->parameter()->param()->value();
                // The message is cut to eight characters because one of the texts is 10000 long.
                ASSERT_TRUE(std::isfinite(value)) << text.substr(0, 8);
                const double note = value * 127.0;
                // The tolerance absorbs float rounding in going from a fraction of 127 back to a
                // note.
                EXPECT_GE(note, -1e-3) << text.substr(0, 8);
                EXPECT_LE(note, 127 + 1e-3) << text.substr(0, 8);
            }
            EXPECT_LE(panel->layer1LowNote->stepValue, panel->layer1HighNote->stepValue) << text.substr(0, 8);
            EXPECT_LE(panel->layer2LowNote->stepValue, panel->layer2HighNote->stepValue) << text.substr(0, 8);
        }
    }
    // The old locale must be back in use before freelocale, since freeing a locale that a thread
    // still uses is undefined.
    uselocale(previous);
    freelocale(comma);
    std::filesystem::remove_all(folder);
}

TEST_F(HackPanel, TipsAtTheFirstAppearanceGoFiveSecondsLater) {
    // Built by hand because the fixture's show() marks the tips as already shown.
    panel = std::make_unique<HackController>();
    panel->setConductor(env->conductor);
    panel->resize(1024, 300);
    // A child widget counts as visible only when its ancestors are shown, and visibleTips relies
    // on isVisible.
    panel->show();
    panel->loadViewIfNeeded();
    panel->beginAppearance();
    panel->endAppearance();
    pump();
    EXPECT_TRUE(panel->didShowTips);
    const auto allTips = [&] { // TipBubbleView has no meta-object of its own: findChildren<> cannot tell it
        std::vector<TipBubbleView*> found;
        for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* tip = dynamic_cast<TipBubbleView*>(child)) found.push_back(tip);
        return found;
    };
    const auto visibleTips = [&] {
        std::vector<std::string> texts;
        for (TipBubbleView* tip : allTips())
            if (tip->isVisible()) texts.push_back(tip->content().text.toStdString());
        return texts;
    };
    EXPECT_EQ(visibleTips(), (std::vector<std::string>{"Drag Left/Right or Up/Down to quickly change",
                                                       "Drag inside any box like this one to quickly change 👍"}));
    const auto tips = allTips();
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_EQ(tips[0]->presentingView(), panel->tuningStepper);
    EXPECT_EQ(tips[1]->presentingView(), panel->layer2LowNote);
    EXPECT_EQ(tips[0]->preferences().drawing.arrowPosition, TipBubbleView::ArrowPosition::top);
    // 4.9 seconds keeps both tips, and 0.1 more completes the five. The further second and the
    // deferred deletions let the closing finish before the check.
    advance(4.9);
    EXPECT_EQ(visibleTips().size(), 2u);
    advance(0.1);
    advance(1.0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleTips().empty());

    // Not again for this panel.
    panel->beginDisappearance();
    panel->endDisappearance();
    panel->beginAppearance();
    panel->endAppearance();
    pump();
    EXPECT_TRUE(visibleTips().empty());
}

TEST_F(HackPanel, APhoneBelow812GetsSmallFontsAndTighterFrames) {
    struct Case {
        platform::InterfaceIdiom idiom;
        double width;
        bool small;
    };
    // The limit is exclusive and holds for phones only: 800 on a phone is small, exactly 812 is
    // not, and a pad at 800 keeps the large layout.
    for (const Case& c : {Case{platform::InterfaceIdiom::Phone, 800, true}, Case{platform::InterfaceIdiom::Phone, 812, false},
                          Case{platform::InterfaceIdiom::Pad, 800, false}}) {
        // Injected before show(), because the panel's fonts and frames are checked right after it
        // is built and has appeared.
        platform::DeviceInfo::inject(c.idiom, c.width, 375);
        show(c.width, 280);
        const auto* title = panel->findChild<TitleLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->font().pixelSize(), c.small ? 12 : 15) << c.width;
        EXPECT_EQ(panel->layer1LowNote->font().pixelSize(), c.small ? 8 : 13) << c.width;
        EXPECT_EQ(panel->leftFrameConstraint, c.small ? -12 : 0) << c.width;
        EXPECT_EQ(panel->bottomRightFrameConstraint, c.small ? 0 : 8) << c.width;
        EXPECT_EQ(panel->circuitTrailingConstraint, c.small ? 0 : 8) << c.width;
        panel.reset();
        platform::DeviceInfo::clearInjection();
    }
}

} // namespace hack_panel_test
