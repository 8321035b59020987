// The LFO panel over a real conductor: the stepping buttons (written through the label's callback,
// shown when the change comes back), destinations chosen through the chooser and stored as
// positions in the instrument's list, an LFO switched off putting only its real destinations back
// (seen at the dispatch's seam), the phone and tablet layout rules, and destination values from a
// preset that are out of the list.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/LFOPanelsTestSupport.hpp"

namespace lfo_panel_test {

using P = BaseParameter;
using Field = InstrumentParameter Conductor::*;

// The conductor's environment is shared by the suite, while the panel is built anew by show() and
// dropped after the test. Parameter values therefore outlive a test, which is why SetUp writes a
// known start state.
class LFOPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete env;
        env = nullptr;
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }
    void SetUp() override {
        // The LFO switches must start off, since a tap toggles them and a leftover "on" would
        // reverse its meaning. Destination values are positions in the instrument's list: 0 is
        // "---", 1 is Cutoff and 4 is Rez.
        for (auto [field, value] : {std::pair{&Conductor::lfo1EnableControl, 0.0f}, {&Conductor::lfo2EnableControl, 0.0f},
                                    {&Conductor::lfo1ModeControl, 0.0f}, {&Conductor::lfo2ModeControl, 0.0f},
                                    {&Conductor::arpTypeControl, 0.0f}, {&Conductor::arpOctaveControl, 1 / 3.0f},
                                    {&Conductor::seqDestinationControl, 0.0f}, {&Conductor::lfo1Dest1ParamControl, 1.0f},
                                    {&Conductor::lfo1Dest2ParamControl, 0.0f}, {&Conductor::lfo2Dest1ParamControl, 4.0f},
                                    {&Conductor::lfo2Dest2ParamControl, 0.0f}, {&Conductor::lfo3Dest1ParamControl, 4.0f},
                                    {&Conductor::lfo3Dest2ParamControl, 0.0f}})
            set(field, value);
        // Delivers the queued changes now, so they do not arrive in the middle of the test.
        pump();
    }
    void TearDown() override {
        // The probe may hold references to locals of the finished test, so it is removed before
        // anything below can set off another parameter change.
        ConductorDispatchTestAccess::setProbe(conductor(), {});
        panel.reset();
        platform::DeviceInfo::clearInjection();
        // Objects released with deleteLater are destroyed here, while the conductor they may refer
        // to still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pump();
    }

    static Conductor& conductor() { return *env->conductor; }
    // Writes to the parameter itself and goes round the panel; the panel's labels follow only
    // after a pump.
    static void set(Field field, float value) { (conductor().*field).param()->setValue(value); }
    static float treeValue(Field field) { return (conductor().*field).param()->value(); }
    static void pump() { kxtest::ConductorEnvironment::pump(); }
    static void tap(QWidget* widget) { kxtest::touches::tap(*widget, {4, 4}); }
    static std::string title(const QAbstractButton* button) { return button->text().toStdString(); }

    // Follows the order of a real appearance: the conductor and the size are given before the view
    // loads, then the panel appears, then the queued changes are delivered. Calling it again
    // replaces the previous panel.
    void show(double width = 1024, double height = 300) {
        panel = std::make_unique<LFOController>();
        panel->setConductor(env->conductor);
        panel->resize(static_cast<int>(width), static_cast<int>(height));
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        pump();
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    std::unique_ptr<LFOController> panel;
};

// The position in the list is part of what is checked: a control that is bound correctly but moved
// to another index fails.
TEST_F(LFOPanel, BindsTheTwentyOneControlsInOrder) {
    show();
    const std::vector<ParameterController*> controls = panel->controls();
    ASSERT_EQ(controls.size(), 21u);
    const std::vector<P> expected{P::lfo1Enable,   P::lfo1Rate,    P::lfo1Amount,      P::lfo1Waveform,
                                  P::lfo2Enable,   P::lfo2Rate,    P::lfo2Amount,      P::lfo2Waveform,
                                  P::lfo1Mode,     P::lfoSnapbackEnable, P::lfo2Mode,  P::lfo2SnapbackEnable,
                                  P::lfo1HzEnable, P::lfo2HzEnable, P::arpEnable,      P::arpType,
                                  P::seqDestination, P::seqDivision, P::seqGate,       P::arpOctave,
                                  P::arpInterval};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Stops the test on an unbound control, which the next line would otherwise dereference.
        ASSERT_NE(controls[i]->parameter(), nullptr) << i;
        EXPECT_EQ(controls[i]->parameter()->baseParameter(), expected[i]) << i;
    }
}

TEST_F(LFOPanel, SteppingButtonsWrapAndWriteOnlyThroughTheLabelsCallback) {
    // The button and the label are looked up through functions because the table is written before
    // the panel exists. `written` is the value expected in the parameter, `shown` the text
    // expected after the pump.
    struct Case {
        const char* name;
        Field field;
        float before;
        std::function<PresetUIButton*(LFOController&)> button;
        std::function<StepParamLabel*(LFOController&)> label;
        float written;
        const char* shown;
    };
    const auto mode1 = [](LFOController& p) { return p.lfo1ModeStepper; };
    const auto type = [](LFOController& p) { return p.arpTypeStepper; };
    const auto oct = [](LFOController& p) { return p.arpRangeOctStepper; };
    const auto dest = [](LFOController& p) { return p.seqDestinationStepper; };
    // Apart from the last, the cases start at one end of the range and step past it, so they must
    // wrap: minus at 0 writes 1, plus at 1 writes 0. The last is an ordinary step, from 0.5 to 1
    // among the three sequencer destinations.
    const std::vector<Case> cases{
        {"Loop minus", &Conductor::lfo1ModeControl, 0, [](LFOController& p) { return p.minusLFO1ModeButton; }, mode1, 1,
         "ArpShot"},
        {"ArpShot plus", &Conductor::lfo1ModeControl, 1, [](LFOController& p) { return p.plusLFO1ModeButton; }, mode1, 0,
         "Free"},
        {"LFO 2 Loop minus", &Conductor::lfo2ModeControl, 0, [](LFOController& p) { return p.minusLFO2ModeButton; },
         [](LFOController& p) { return p.lfo2ModeStepper; }, 1, "ArpShot"},
        {"type 4 plus", &Conductor::arpTypeControl, 1, [](LFOController& p) { return p.plusArpTypeButton; }, type, 0, "UP"},
        {"octaves 0 minus", &Conductor::arpOctaveControl, 0, [](LFOController& p) { return p.minusArpOctButton; }, oct, 1,
         "3"},
        {"BOTH minus", &Conductor::seqDestinationControl, 0, [](LFOController& p) { return p.minusDestinationButton; },
         dest, 1, "OSC 2"},
        {"OSC 2 plus", &Conductor::seqDestinationControl, 1, [](LFOController& p) { return p.plusDestinationButton; },
         dest, 0, "BOTH"},
        {"OSC 1 plus", &Conductor::seqDestinationControl, 0.5f,
         [](LFOController& p) { return p.plusDestinationButton; }, dest, 1, "OSC 2"},
    };
    show();
    for (const Case& c : cases) {
        set(c.field, c.before);
        // Brings the label to the starting value first; otherwise the text saved below would be
        // stale and the "has not moved" check would mean little.
        pump();
        StepParamLabel& label = *c.label(*panel);
        const QString before = label.text();
        tap(c.button(*panel));
        // The parameter holds the new value straight after the tap, while the label still shows
        // the old text. Only the pump brings the change back to it, which proves that the button
        // does not set the text itself.
        EXPECT_FLOAT_EQ(treeValue(c.field), c.written) << c.name;
        EXPECT_EQ(label.text(), before) << c.name << ": the label moved before the change came back";
        pump();
        EXPECT_EQ(label.text().toStdString(), c.shown) << c.name;
    }
}

TEST_F(LFOPanel, AChosenDestinationIsStoredAsItsPositionTitledAndAnnounced) {
    show();
    // Starts recording before the tap, so a post made while the chooser opens would be counted as
    // well.
    kxtest::NotificationRecorder recorder;
    tap(panel->lfo2Dest1Button);
    LFODestinationController* chooser = panel->destinationChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->parentScreen(), panel.get());
    EXPECT_EQ(chooser->geometry(), panel->rect()) << "the chooser covers the panel";
    EXPECT_EQ(chooser->selectedLFO, 2);
    EXPECT_EQ(chooser->titleLFODestination->text(), "LFO 2 DEST 1");

    // The cell is found by its visible name, so the test does not depend on the item's place in
    // the chooser. A missing name leaves -1 and stops at the assertion.
    int item = -1;
    for (int i = 0; i < chooser->LFODestinationCollectionView->itemCount(); ++i)
        if (chooser->LFODestinationCollectionView->cell(i)->soundLabel->text() == "Chorus Rate") item = i;
    ASSERT_GE(item, 0);
    tap(chooser->LFODestinationCollectionView->cell(item));
    // The parameter stores the position in the list, 13, while the instrument holds the parameter
    // found there. Both are in place before any pump, as is the button's title.
    EXPECT_FLOAT_EQ(treeValue(&Conductor::lfo2Dest1ParamControl), 13);
    EXPECT_EQ(conductor().instrument->lfo2Dest1Param.load(), P::chorusRate);
    EXPECT_EQ(title(panel->lfo2Dest1Button), "CHORUS RATE");
    const auto posts = recorder.named(AppNotification::lfoConfigurationChanged);
    // One choice makes exactly one post, and it carries the instrument's uid.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].object, conductor().instrument->uid);
    pump();
    // After the pump the chosen cell also names the LFO that now drives it, so the text is
    // searched for the mark and not compared whole.
    EXPECT_NE(chooser->LFODestinationCollectionView->cell(item)->soundLabel->text().indexOf("(LFO2)"), -1);

    tap(chooser->doneButton);
    // The chooser leaves the panel at once, but the object goes only when the deferred deletes are
    // sent, so the panel is asked about it after that.
    EXPECT_EQ(chooser->parentScreen(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel->destinationChooser(), nullptr) << "a chooser lives only while shown";
    EXPECT_TRUE(panel->childScreens().empty());
}

TEST_F(LFOPanel, HiPassRezGoesToRezEmptyToZeroAndLFOThreesSlotsOnlyPost) {
    struct Case {
        int slot;
        P chosen;
        Field field;
        float stored;
        std::function<ParameterTextButton*(LFOController&)> button;
        const char* title;
        P instrument;
    };
    // Slots 0 and 1 are LFO 1's destinations, 2 and 3 those of LFO 2. The high-pass resonance and
    // the band-pass width are both replaced by plain resonance, so they store 4 and read "REZ".
    const std::vector<Case> cases{
        {1, P::highPassRez, &Conductor::lfo1Dest2ParamControl, 4, [](LFOController& p) { return p.lfo1Dest2Button; }, "REZ",
         P::resonance},
        {3, P::bandPassWidth, &Conductor::lfo2Dest2ParamControl, 4, [](LFOController& p) { return p.lfo2Dest2Button; },
         "REZ", P::resonance},
        {0, P::empty, &Conductor::lfo1Dest1ParamControl, 0, [](LFOController& p) { return p.lfo1Dest1Button; }, "---",
         P::empty},
        {2, P::verbMix, &Conductor::lfo2Dest1ParamControl, 69, [](LFOController& p) { return p.lfo2Dest1Button; },
         "VERB MIX", P::verbMix},
    };
    show();
    kxtest::NotificationRecorder recorder;
    for (const Case& c : cases) {
        panel->didSelectDestination(c.chosen, c.slot);
        EXPECT_FLOAT_EQ(treeValue(c.field), c.stored) << c.slot;
        EXPECT_EQ(title(c.button(*panel)), c.title) << c.slot;
    }
    EXPECT_EQ(conductor().instrument->lfo1Dest2Param.load(), P::resonance);
    EXPECT_EQ(conductor().instrument->lfo1Dest1Param.load(), P::empty);
    EXPECT_EQ(conductor().instrument->lfo2Dest1Param.load(), P::verbMix);

    // Slot 4 addresses LFO 3. SetUp left 4 there, whereas Chorus Rate would have stored 13, so an
    // unchanged 4 shows that nothing was written.
    panel->didSelectDestination(P::chorusRate, 4);
    EXPECT_FLOAT_EQ(treeValue(&Conductor::lfo3Dest1ParamControl), 4) << "LFO 3 belongs to the advanced panel";
    panel->didSelectDestination(P::cutoff2, 0); // not in the list
    // Still the 0 stored by the table's third case: a parameter that is not in the list leaves the
    // slot as it was.
    EXPECT_FLOAT_EQ(treeValue(&Conductor::lfo1Dest1ParamControl), 0);
    // The two calls that wrote nothing post as well: four from the table and two from here make
    // six.
    EXPECT_EQ(recorder.count(AppNotification::lfoConfigurationChanged), cases.size() + 2);
}

TEST_F(LFOPanel, SwitchingAnLFOOffPutsOnlyItsRealDestinationsBackThenPosts) {
    show();
    set(&Conductor::lfo1EnableControl, 1);
    // Delivered before the probe is set, so that switching LFO 1 on does not show up among the
    // recorded events.
    pump();
    // An unusual number, so that the value put back on Cutoff can be recognised among the events
    // as the stored base value.
    conductor().instrument->lfo1Dest1BaseValue = 0.37f;
    std::vector<std::string> events;
    // The probe and the observer below write to the same list, which is what lets the test check
    // the order of applied changes and posts.
    ConductorDispatchTestAccess::setProbe(conductor(), [&](BaseParameter p, auto, float value) {
        events.push_back("apply " + std::string(p.key()) + " " + std::to_string(value));
    });
    const platform::ObserverToken token = LocalNotificationCenter::shared().center->addObserver(
        AppNotification::lfoConfigurationChanged, nullptr, [&](const platform::Notification& n) {
            // Compares addresses, not text: the sender must be the instrument's own uid and not an
            // equal copy.
            events.push_back(std::string("post ") + (n.sender == &conductor().instrument->uid ? "uid" : "other"));
        });

    tap(panel->lfoToggle); // on → off: Cutoff and "---"
    // The switch is applied first, then Cutoff gets its base value, and the post comes last. The
    // empty second destination adds no event.
    EXPECT_EQ(events, (std::vector<std::string>{"apply lfo1Enable 0.000000", "apply cutoffLayer1 0.370000", "post uid"}));
    events.clear();
    tap(panel->lfoToggle); // off → on
    // Switching on restores nothing; it only applies the switch and posts.
    EXPECT_EQ(events, (std::vector<std::string>{"apply lfo1Enable 1.000000", "post uid"}));
    events.clear();
    tap(panel->lfo2Toggle); // off → on
    tap(panel->lfo2Toggle); // on → off: Rez and "---"
    // LFO 2's base value is read from the instrument, as the test does not set it. Both sides go
    // through std::to_string, so they agree to six decimals.
    EXPECT_EQ(events, (std::vector<std::string>{"apply lfo2Enable 1.000000", "post uid", "apply lfo2Enable 0.000000",
                                                "apply resonanceLayer1 " + std::to_string(conductor().instrument->lfo2Dest1BaseValue.load()),
                                                "post uid"}));
    // The observer refers to the local list, so it has to go before the function returns.
    LocalNotificationCenter::shared().center->removeObserver(token);
}

TEST_F(LFOPanel, PhoneAndTabletWidthsSetFontsAndTheLeftFrame) {
    struct Case {
        platform::InterfaceIdiom idiom;
        double width;
        int label;  // 0: unchanged
        int title;
        double constraint;
    };
    // On the phone both the fonts and the left frame change between 800 and 812 points: 8 and 13
    // pixels with -12, against 9 and 14 with 0. On the tablet the fonts stay at 11 and 15, and
    // only the frame follows the width.
    for (const Case& c : {Case{platform::InterfaceIdiom::Phone, 812, 9, 14, 0}, Case{platform::InterfaceIdiom::Phone, 800, 8, 13, -12},
                          Case{platform::InterfaceIdiom::Pad, 800, 0, 0, -12}, Case{platform::InterfaceIdiom::Pad, 1024, 0, 0, 0}}) {
        // Injected before the panel is built, so that its layout sees this device.
        platform::DeviceInfo::inject(c.idiom, c.width, 375);
        show(c.width, 280);
        const auto* title = panel->findChild<TitleLabel*>();
        ASSERT_NE(title, nullptr);
        const QLabel* caption = panel->labelInterval;
        if (c.label != 0) {
            EXPECT_EQ(caption->font().pixelSize(), c.label) << c.width;
            EXPECT_EQ(title->font().pixelSize(), c.title) << c.width;
            EXPECT_EQ(panel->lfo1ModeStepper->font().pixelSize(), c.label) << "every label, value labels too";
        } else {
            EXPECT_EQ(caption->font().pixelSize(), 11) << c.width;
            EXPECT_EQ(title->font().pixelSize(), 15) << c.width;
        }
        EXPECT_EQ(panel->leftFrameConstraint, c.constraint) << c.width;
        // Drops the panel while its device is still injected, so it never sees the real one.
        panel.reset();
        platform::DeviceInfo::clearInjection();
    }
}

TEST_F(LFOPanel, DestinationValuesOutOfTheListTitleWhatTheInstrumentHolds) {
    show();
    // Apart from 36.5 these lie past the last whole position, 71, or below 0. The test fixes no
    // name for them; it requires only that the button agrees with what the instrument holds.
    for (float stored : {71.9f, -1.0f, 1e6f, 36.5f}) {
        set(&Conductor::lfo1Dest1ParamControl, stored);
        // A copy, so the post carries the instrument's uid as text but from another address.
        const std::string uid = conductor().instrument->uid;
        LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &uid);
        pump();
        const std::string_view held = conductor().instrument->lfo1Dest1Param.load().displayName();
        // The name is a string view, which need not end in a null, so its length is passed along.
        // The upper-casing matches the button's style.
        EXPECT_EQ(title(panel->lfo1Dest1Button), QString::fromUtf8(held.data(), static_cast<qsizetype>(held.size())).toUpper().toStdString())
            << stored;
    }
    // The buttons' update callback takes only indices inside the list.
    panel->lfo1Dest2Button->setText("KEPT");
    // 72 is the first index past the end. -0.5 is refused although cutting off its fraction would
    // give 0, and NaN and infinity are refused too.
    for (double index : {72.0, -0.5, 1e6, std::nan(""), -double(INFINITY)}) {
        panel->lfo1Dest2Button->buttonUpdateCallback(index);
        EXPECT_EQ(title(panel->lfo1Dest2Button), "KEPT") << index;
    }
    // Still inside the list: the fraction is dropped, which gives 71, the last entry.
    panel->lfo1Dest2Button->buttonUpdateCallback(71.9);
    EXPECT_EQ(title(panel->lfo1Dest2Button), "VIBRATO RATE");

    // A preset of another instrument retitles nothing.
    set(&Conductor::lfo1Dest1ParamControl, 13);
    const std::string other = "ANOTHER";
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &other);
    pump();
    // The parameter now holds 13, the position of Chorus Rate, and the queue has been pumped, yet
    // the title has not followed: a post with a foreign uid is ignored, and the new value alone
    // does not retitle the button.
    EXPECT_NE(title(panel->lfo1Dest1Button), "CHORUS RATE");
}

} // namespace lfo_panel_test
