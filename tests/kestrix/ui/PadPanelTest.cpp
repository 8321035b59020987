// The pad panel on a real conductor: the arrows and the chooser setting a pad's destination,
// touches writing the pad's two parameters, sparks and the down flags, "Pad Off", snap and lock,
// preset loads for this and another instrument, cancelled touches, the phone layout and hostile
// destinations, sizes and touches; its gallery picture.

#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/SparkEmitter.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace pad_panel_test {

using P = BaseParameter;

float valueOf(const InstrumentParameter& parameter) { return parameter.param()->value(); }

// Made on first use and shared by later calls, so the press and the cancel in a test come from the
// same device.
QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

class PadPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment comes first because the panel is handed its conductor before it is shown
        // and told that it appears; the syncs on appearing then read real parameter values.
        env = std::make_unique<kxtest::ConductorEnvironment>();
        panel = std::make_unique<PadController>();
        panel->setConductor(env->conductor);
        panel->resize(1024, 320);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->beginAppearance();
        panel->endAppearance();
        settle(0.5); // both syncs, at once and 0.1 s later, and their animations
        // Drops what the set-up itself posted, so the tests count only the notifications they
        // cause.
        env->notifications.clear();
    }
    // The panel goes before the environment because it holds that environment's conductor.
    // Clearing the injected device keeps the phone layout test from changing the idiom and screen
    // size seen by later tests.
    void TearDown() override {
        panel.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }

    Conductor& conductor() { return *env->conductor; }
    /// Moves virtual time and runs the main queue.
    void settle(double seconds = 0) { kxtest::ConductorEnvironment::advance(seconds); }
    // Writing a destination parameter changes the conductor's pad type but leaves the panel's
    // labels and bound parameters as they were, so both pads are rebound here by hand. A failed
    // ASSERT leaves only this helper, not the calling test, which would then go on with pads that
    // were never rebound.
    void setDestinations(PadType pad1, PadType pad2) {
        conductor().pad1DestinationControl.param()->setValue(static_cast<float>(pad1.rawValue()));
        conductor().pad2DestinationControl.param()->setValue(static_cast<float>(pad2.rawValue()));
        ASSERT_EQ(conductor().pad1Type.load(), pad1);
        ASSERT_EQ(conductor().pad2Type.load(), pad2);
        panel->bindPadParameters(1);
        panel->bindPadParameters(2);
    }
    // Counts since the last clear of the recorded notifications. Display updates with other texts
    // are passed over, so parameter changes that show a value do not disturb the count.
    std::size_t padOffs() const {
        std::size_t count = 0;
        for (const auto& entry : env->notifications.named(AppNotification::updateDisplay)) {
            if (entry.value<std::string>(AppUserInfoKey::displayText) == "Pad Off") ++count;
        }
        return count;
    }
    // The uid travels as the notification's object; the panel compares it with its own
    // instrument's and ignores the post if they differ.
    void postPresetLoaded(const std::string& uid) {
        LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &uid, {});
    }

    std::unique_ptr<kxtest::ConductorEnvironment> env;
    std::unique_ptr<PadController> panel;
};

TEST_F(PadPanel, ArrowsStepPastTheOtherPadAndRebindRelabelAndSync) {
    // Unison is 11 and vibrato 12, the last type. A step right from 11 meets 12, which pad 2
    // holds, passes over it and wraps to 0, the arp.
    setDestinations(PadType::unison, PadType::vibrato);
    // These two values are set before the tap so that the sync it causes has something to read:
    // they become the pad's origin and place its marker.
    conductor().seqGateControl.param()->setValue(0.25f);
    conductor().arpIntervalControl.param()->setValue(0.75f);
    panel->pad1RightTapped();
    EXPECT_EQ(valueOf(conductor().pad1DestinationControl), 0.0f);
    EXPECT_EQ(conductor().pad1Type.load(), PadType::arp) << "vibrato is pad 2's: skipped, wrapped to arp";
    EXPECT_EQ(panel->pad1XLabel->text(), QString("ARP GATE"));
    EXPECT_EQ(panel->pad1YLabel->text(), QString("ARP INTERVAL"));
    ASSERT_TRUE(panel->pad1XInstParam && panel->pad1YInstParam);
    EXPECT_EQ(panel->pad1XInstParam->baseParameter(), P::seqGate);
    EXPECT_EQ(panel->pad1YInstParam->baseParameter(), P::arpInterval);
    EXPECT_EQ(std::make_pair(panel->pad1OriginX, panel->pad1OriginY), std::make_pair(0.25, 0.75));
    settle(0.2);
    const QPointF marker = panel->touchPad1->markerCenter();
    EXPECT_NEAR(marker.x(), panel->touchPad1->width() * 0.25, 1);
    // The marker's y is measured from the top while the value grows upwards, so an interval of
    // 0.75 puts it at 0.25 of the height.
    EXPECT_NEAR(marker.y(), panel->touchPad1->height() * 0.25, 1);
    EXPECT_EQ(panel->pad1SelectionButton->text(), QString("ARP")) << "the button follows the change notification";

    // The same rule at the other end: delay is 1, the step left meets arp at 0, which pad 1 holds,
    // and wraps to 12, vibrato.
    setDestinations(PadType::arp, PadType::delay);
    panel->pad2LeftTapped();
    EXPECT_EQ(valueOf(conductor().pad2DestinationControl), 12.0f);
    EXPECT_EQ(conductor().pad2Type.load(), PadType::vibrato) << "arp is pad 1's: skipped, wrapped to vibrato";
    EXPECT_EQ(panel->pad2XLabel->text(), QString("VIBRATO RATE"));
    EXPECT_EQ(panel->pad2XInstParam->baseParameter(), P::voiceVibratoRate);

    // In the middle of the range nothing wraps: from delay (1) the step right passes over filter
    // (2) to 3, and the step left comes back to 1 over the same gap.
    setDestinations(PadType::delay, PadType::filter);
    panel->pad1RightTapped();
    EXPECT_EQ(conductor().pad1Type.load(), PadType::fmDrop) << "filter is pad 2's: skipped";
    EXPECT_EQ(panel->pad1XLabel->text(), QString("FM PITCH"));
    EXPECT_EQ(panel->pad1YLabel->text(), QString("FM TIME"));
    panel->pad1LeftTapped();
    EXPECT_EQ(conductor().pad1Type.load(), PadType::delay);
    // The axis labels are right as soon as the tap returns, but the selection button's text waits
    // for the main queue to run.
    settle();
    EXPECT_EQ(panel->pad1SelectionButton->text(), QString("DELAY"));
}

TEST_F(PadPanel, TouchesWriteTheFilterAndReleaseStopsSparksAndPostsPadOff) {
    setDestinations(PadType::lfo1, PadType::filter);
    TWTouchPadView& pad = *panel->touchPad2;
    const double w = pad.width(), h = pad.height();
    ASSERT_GT(w, 100);
    // With snap on, the release would put cutoff and resonance back and the check that they stay
    // could not hold.
    panel->snapToggle->setValue(0);
    env->notifications.clear();
    // A quarter of the way down counts as 1 - 0.25 = 0.75, so this point gives both parameters
    // 0.75.
    kxtest::touches::press(pad, QPointF(w * 0.75, h * 0.25));
    EXPECT_FLOAT_EQ(valueOf(conductor().cutoffControl), 0.75f);
    EXPECT_FLOAT_EQ(valueOf(conductor().rezControl), 0.75f);
    // Comparing the whole list checks the order and also that the press posts these two
    // notifications and no others.
    std::vector<std::string> written;
    for (const auto& entry : env->notifications.all()) written.push_back(entry.name);
    EXPECT_EQ(written, (std::vector<std::string>{std::string(P(P::cutoff).key()), std::string(P(P::resonance).key())}))
        << "horizontal, then vertical";
    EXPECT_TRUE(conductor().isPad2Down);
    EXPECT_FALSE(conductor().isPad1Down);
    EXPECT_EQ(panel->particleEmitter2->birthRate(), 1);
    // The sparks start from the middle of the pad, not from under the finger, which is at three
    // quarters of the width.
    EXPECT_EQ(panel->particleEmitter2->emitterPosition(), QPointF(w / 2, h / 2));
    kxtest::touches::move(pad, QPointF(w * 0.5, h * 0.9));
    EXPECT_FLOAT_EQ(valueOf(conductor().cutoffControl), 0.5f);
    // The vertical value is 1 - 0.9, which need not round to exactly 0.1, so this check allows a
    // small error.
    EXPECT_NEAR(valueOf(conductor().rezControl), 0.1f, 1e-6);
    settle(0.1);
    EXPECT_GT(panel->particleEmitter2->sparkCount(), 0u) << "sparks while held";

    kxtest::touches::release(pad, QPointF(w * 0.5, h * 0.9));
    EXPECT_EQ(panel->particleEmitter2->birthRate(), 0);
    EXPECT_FALSE(conductor().isPad2Down);
    // Runs the queue without moving time, so anything posted with no delay would show up here and
    // fail the next check.
    settle();
    EXPECT_EQ(padOffs(), 0u) << "not before 0.01 s";
    settle(0.01);
    EXPECT_EQ(padOffs(), 1u);
    // Waits well past 0.2 s, when a snap animation would have ended and posted a second \"Pad
    // Off\"; the count must still be 1.
    settle(0.5);
    EXPECT_FLOAT_EQ(valueOf(conductor().cutoffControl), 0.5f) << "snap off: the parameters stay";
    EXPECT_EQ(padOffs(), 1u);
}

TEST_F(PadPanel, SnapPutsTheReleasedPadBackToTheLastSyncAndPostsPadOffTwice) {
    setDestinations(PadType::lfo1, PadType::filter);
    conductor().cutoffControl.param()->setValue(0.6f);
    conductor().rezControl.param()->setValue(0.2f);
    // Setting the parameters does not move the origin; the sync records 0.6 and 0.2 as the place
    // the snap returns to. The 0.3 s after it let the marker's animation end before the
    // notifications are cleared.
    panel->syncPadPosition(2);
    settle(0.3);
    env->notifications.clear();
    ASSERT_EQ(panel->snapToggle->value(), 1);

    TWTouchPadView& pad = *panel->touchPad2;
    kxtest::touches::drag(pad, QPointF(10, 10), {QPointF(pad.width() - 5, pad.height() - 5)});
    EXPECT_FLOAT_EQ(valueOf(conductor().cutoffControl), 0.6f) << "back at once";
    EXPECT_FLOAT_EQ(valueOf(conductor().rezControl), 0.2f);
    // The times from the release: the first \"Pad Off\" comes at 0.01 s, the animation ends at
    // 0.20 s, and its own post follows 0.01 s later. So the count is 1 at 0.19 s and at 0.20 s,
    // and 2 at 0.21 s.
    settle(0.19);
    EXPECT_EQ(padOffs(), 1u);
    settle(0.01);
    EXPECT_EQ(padOffs(), 1u);
    EXPECT_NEAR(pad.markerCenter().x(), pad.width() * 0.6, 1) << "animated back in 0.2 s";
    EXPECT_NEAR(pad.markerCenter().y(), pad.height() * 0.8, 1);
    settle(0.01);
    EXPECT_EQ(padOffs(), 2u) << "at the release and at the end of the animation";
    // If the end of the animation snapped again, it would start another animation and another
    // post, and the count would keep growing over this second.
    settle(1);
    EXPECT_EQ(padOffs(), 2u) << "the animation's end does not snap again";
}

TEST_F(PadPanel, SnapOnSyncsBothPadsAndLockSetsTheConductorsLock) {
    setDestinations(PadType::reverb, PadType::filter);
    kxtest::touches::tap(*panel->snapToggle, QPointF(5, 5));
    EXPECT_EQ(panel->snapToggle->value(), 0);
    EXPECT_EQ(panel->snapToggle->backgroundColor, QColor(40, 40, 40));
    // Written while snap is off, these values leave the origins where the last sync put them, so
    // the change seen below can only come from switching snap on.
    conductor().reverbMixControl.param()->setValue(0.9f);
    conductor().cutoffControl.param()->setValue(0.3f);
    kxtest::touches::tap(*panel->snapToggle, QPointF(5, 5));
    // Pad 2's origin still holds the old cutoff of 1.0 straight after the tap, although the
    // parameter is already 0.3; code that needs the new origin must let the queue run first.
    EXPECT_EQ(panel->pad2OriginX, 1.0) << "the sync runs on a later turn";
    settle();
    EXPECT_FLOAT_EQ(static_cast<float>(panel->pad1OriginX), 0.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(panel->pad2OriginX), 0.3f);
    EXPECT_EQ(panel->snapToggle->backgroundColor, QColor(56, 56, 56));

    EXPECT_FALSE(conductor().lockPadTypes);
    kxtest::touches::tap(*panel->lockToggle, QPointF(5, 5));
    EXPECT_TRUE(conductor().lockPadTypes);
    EXPECT_EQ(panel->lockToggle->tintColor, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    kxtest::touches::tap(*panel->lockToggle, QPointF(5, 5));
    EXPECT_FALSE(conductor().lockPadTypes);
    EXPECT_EQ(panel->lockToggle->tintColor, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
}

TEST_F(PadPanel, PresetLoadedForThisInstrumentRefreshesBothPadsOnALaterTurn) {
    setDestinations(PadType::lfo1, PadType::filter);
    // The destinations change as a preset would set them; the pads still show the old ones.
    conductor().pad1DestinationControl.param()->setValue(7);
    conductor().pad2DestinationControl.param()->setValue(8);
    conductor().reverbMixControl.param()->setValue(0.35f);
    // Running the queue here shows that the changed destinations alone do not rebind the pads; the
    // labels wait for the preset notification.
    settle();
    EXPECT_EQ(panel->pad1XLabel->text(), QString("LFO 1 RATE"));

    postPresetLoaded("another instrument");
    // The wait is longer than a refresh needs, so a late reaction to the foreign uid would be
    // caught too.
    settle(0.3);
    EXPECT_EQ(panel->pad1XLabel->text(), QString("LFO 1 RATE")) << "another uid: untouched";
    EXPECT_EQ(panel->pad1XInstParam->baseParameter(), P::lfo1Rate);

    postPresetLoaded(conductor().instrument->uid);
    EXPECT_EQ(panel->pad1XLabel->text(), QString("LFO 1 RATE")) << "not during the post";
    settle();
    EXPECT_EQ(panel->pad1XLabel->text(), QString("VERB MIX"));
    EXPECT_EQ(panel->pad2YLabel->text(), QString("RINGMOD MIX"));
    EXPECT_EQ(panel->pad2XInstParam->baseParameter(), P::ringModDepth);
    // The refresh also syncs: the reverb mix of 0.35, written before the post, is now the origin
    // that snap goes back to.
    EXPECT_FLOAT_EQ(static_cast<float>(panel->pad1OriginX), 0.35f);
}

TEST_F(PadPanel, HostileDestinationsFromAPresetShowTheFallbackOrTheTruncatedType) {
    // The types run from 0 to 12. A value of 13, -1 or 1e6 is outside them, and each pad takes its
    // own fallback: LFO 2 for pad 1, filter for pad 2. A fraction within the range is cut off, not
    // rounded, so 4.7 is 4 (LFO 1) and 11.9 is 11 (unison).
    const struct {
        float pad1, pad2;
        PadType shown1, shown2;
    } cases[] = {
        {13, 13, PadType::lfo2, PadType::filter},
        {-1, -1, PadType::lfo2, PadType::filter},
        {1e6f, 1e6f, PadType::lfo2, PadType::filter},
        {4.7f, 11.9f, PadType::lfo1, PadType::unison},
    };
    for (const auto& c : cases) {
        InstrumentPreset preset("Hostile pads");
        // Preset values are keyed by the identifier prefix followed by the parameter's key, so
        // both parts are needed for the conductor to find the destinations.
        const std::string prefix = InstrumentParameter::identifierPrefix;
        preset.parameterValues = {{prefix + std::string(P(P::pad1Destination).key()), c.pad1},
                                  {prefix + std::string(P(P::pad2Destination).key()), c.pad2}};
        conductor().loadPreset(preset);
        settle(0.3);
        EXPECT_EQ(conductor().pad1Type.load(), c.shown1) << c.pad1;
        // The expected texts come from the PadType itself in capitals, so a renamed axis needs no
        // change here; only the choice of type is under test.
        EXPECT_EQ(panel->pad1XLabel->text(), QString::fromLatin1(std::string(c.shown1.axisTitles().first).c_str()).toUpper());
        EXPECT_EQ(panel->pad2XLabel->text(), QString::fromLatin1(std::string(c.shown2.axisTitles().first).c_str()).toUpper());
        EXPECT_EQ(panel->pad1SelectionButton->text(), QString::fromLatin1(std::string(c.shown1.displayName()).c_str()).toUpper());
        EXPECT_EQ(panel->pad2SelectionButton->text(), QString::fromLatin1(std::string(c.shown2.displayName()).c_str()).toUpper());
        EXPECT_EQ(panel->pad2XInstParam->baseParameter(), c.shown2.axisParameters().first);
        settle(1.2);
    }
}

TEST_F(PadPanel, ACancelledTouchIsNoRelease) {
    setDestinations(PadType::lfo1, PadType::filter);
    TWTouchPadView& pad = *panel->touchPad1;
    QTest::touchEvent(&pad, touchScreen()).press(3, QPoint(20, 20));
    EXPECT_TRUE(conductor().isPad1Down);
    // The cancel carries no touch points, so the pad cannot learn from it which finger ended or
    // where.
    QTouchEvent cancel(QEvent::TouchCancel, touchScreen(), Qt::NoModifier, QList<QEventPoint>{});
    QCoreApplication::sendEvent(&pad, &cancel);
    settle(0.5);
    EXPECT_TRUE(conductor().isPad1Down) << "sparks and the down flag stay";
    EXPECT_EQ(panel->particleEmitter1->birthRate(), 1);
    EXPECT_EQ(padOffs(), 0u);
    // A sync puts the pad into its resting state, clearing the down flag and stopping the sparks
    // that the cancel left running.
    panel->syncPadPosition(1);
    settle(0.2);
    EXPECT_FALSE(conductor().isPad1Down) << "until the next sync";
    EXPECT_EQ(panel->particleEmitter1->birthRate(), 0);
}

TEST_F(PadPanel, TheChooserCoversThePanelAndAChoiceReachesItAtOnce) {
    setDestinations(PadType::lfo1, PadType::filter);
    kxtest::touches::tap(*panel->pad2SelectionButton, QPointF(5, 5));
    PadDestinationController* chooser = panel->padDestinationControllerCache;
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->parentScreen(), panel.get());
    EXPECT_EQ(chooser->geometry(), panel->rect());
    EXPECT_EQ(chooser->padNumber, 2);
    EXPECT_EQ(chooser->selectedPadType, PadType::filter);
    EXPECT_EQ(chooser->headerLabel->text(), QString("PAD 2 DESTINATION"));
    panel->resize(900, 300);
    EXPECT_EQ(chooser->geometry(), panel->rect()) << "it follows the panel's size";

    // The arrows pass over the other pad's type, but the chooser does not, so this is a way for
    // both pads to end up on the same destination.
    chooser->didSelectItem(4); // LFO 1, pad 1's type: allowed
    EXPECT_EQ(conductor().pad2Type.load(), PadType::lfo1);
    EXPECT_EQ(valueOf(conductor().pad2DestinationControl), 4.0f);
    EXPECT_EQ(panel->pad2XLabel->text(), QString("LFO 1 RATE"));
    // Both pads point at the conductor's one LFO 1 rate parameter, so the pointers are equal and a
    // touch on either pad writes the same value.
    EXPECT_EQ(panel->pad2XInstParam, panel->pad1XInstParam) << "both pads drive the same pair";

    // Closing takes the chooser out of the panel and clears the cached pointer at once; the local
    // pointer must not be used from here on.
    chooser->donePressed();
    EXPECT_EQ(panel->padDestinationControllerCache, nullptr);
    EXPECT_TRUE(panel->childScreens().empty());
    settle();
    // Deferred deletes normally wait for an event loop to take them up, so they are sent by type
    // here. Whatever the closing put off is gone before the second chooser is opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    panel->pad1TypeButtonTapped();
    ASSERT_NE(panel->padDestinationControllerCache, nullptr);
    EXPECT_EQ(panel->padDestinationControllerCache->padNumber, 1);
}

TEST_F(PadPanel, PhoneLayoutAt812And811PointsWide) {
    // The two widths lie on either side of the step between the phone layouts. The pad widths come
    // out as 812 * 0.37 = 300.44, rounded to 300, and 811 * 0.36 = 291.96, rounded to 292.
    const struct {
        int width;
        double labelSize, constant, multiplier;
    } cases[] = {{812, 9, 42, 0.37}, {811, 8, 8, 0.36}};
    for (const auto& c : cases) {
        // The device is injected before the controller is made, so the controller sees the phone
        // from its construction on.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, c.width, 375);
        PadController phone;
        phone.setConductor(env->conductor);
        phone.resize(c.width, 300);
        phone.beginAppearance();
        phone.endAppearance();
        EXPECT_EQ(phone.layoutRule.pad1LeftConstant, c.constant) << c.width;
        EXPECT_EQ(phone.layoutRule.pad2RightConstant, c.constant);
        EXPECT_EQ(phone.layoutRule.pad1WidthMultiplier, c.multiplier);
        EXPECT_EQ(phone.touchPad1->geometry().x(), c.constant);
        EXPECT_EQ(phone.touchPad1->width(), static_cast<int>(std::lround(c.width * c.multiplier)));
        EXPECT_EQ(phone.pad1YLabel->font().pixelSize(), c.labelSize);
        std::vector<TitleLabel*> titles;
        collectTitleLabels(&phone, titles);
        ASSERT_FALSE(titles.empty());
        // The vertical title runs along its height; its size fits it there.
        const int fitted = titles.front()->font().pixelSize();
        EXPECT_LE(fitted, c.labelSize);
        EXPECT_GT(fitted, 0);
        phone.stopObserving();
    }
    // The same 812 points with the tablet idiom: the idiom, not the width alone, decides whether
    // the phone rule applies, and the layout keeps the defaults of PadLayoutRule.
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 812, 375);
    PadController tablet;
    tablet.setConductor(env->conductor);
    tablet.resize(812, 300);
    tablet.beginAppearance();
    tablet.endAppearance();
    EXPECT_EQ(tablet.layoutRule.pad1LeftConstant, PadLayoutRule{}.pad1LeftConstant) << "tablets keep the layout";
}

TEST_F(PadPanel, HostileSizesAndTouchesWriteOnlyFiniteValues) {
    // Both pads on the filter write the same two parameters, so the touches below compete for one
    // cutoff and one resonance.
    setDestinations(PadType::filter, PadType::filter);
    // The points lie far outside the pad in both directions, where the plain share of the width
    // would be far above 1 or below 0.
    kxtest::touches::drag(*panel->touchPad1, QPointF(5, 5), {QPointF(1e7, -1e7), QPointF(-1e9, 1e9)});
    EXPECT_FLOAT_EQ(valueOf(conductor().cutoffControl), static_cast<float>(panel->pad1OriginX))
        << "snap: back to the origin of the last sync";
    kxtest::touches::tenFingers(*panel->touchPad1);
    kxtest::touches::tenFingers(*panel->touchPad2);
    panel->resize(0, 0);
    // On a pad without width or height a position taken as a share would divide by zero: 0 / 0 is
    // not a number and 3 / 0 is infinite. Neither may reach a parameter.
    kxtest::touches::drag(*panel->touchPad1, QPointF(0, 0), {QPointF(3, 3)});
    panel->syncPadPosition(1);
    settle(1);
    // Looks through the conductor's whole list of controls, not only the two the pads are bound
    // to, so a stray write elsewhere is found as well.
    for (const InstrumentParameter* control : conductor().allParameterControls()) {
        ASSERT_TRUE(std::isfinite(valueOf(*control))) << control->identifier();
    }
    EXPECT_GE(valueOf(conductor().cutoffControl), 0);
    EXPECT_LE(valueOf(conductor().cutoffControl), 1);
}

TEST_F(PadPanel, WithoutAConductorTouchesMoveOnlyTheMarker) {
    PadController bare;
    bare.resize(800, 300);
    bare.beginAppearance();
    bare.endAppearance();
    // The fixture's conductor is alive beside the bare panel, so an unchanged cutoff shows that
    // the touches did not find their way to it.
    const float cutoff = valueOf(conductor().cutoffControl);
    kxtest::touches::drag(*bare.touchPad2, QPointF(20, 20), {QPointF(40, 40)});
    bare.pad1RightTapped();
    bare.didSelectPadType(PadType::arp, 1);
    EXPECT_EQ(valueOf(conductor().cutoffControl), cutoff);
    bare.pad2TypeButtonTapped();
    ASSERT_NE(bare.padDestinationControllerCache, nullptr) << "the chooser opens with its own defaults";
    // The chooser's own default for pad 1 is LFO 2, the same type that a destination out of range
    // falls back to.
    EXPECT_EQ(bare.padDestinationControllerCache->pad1Type, PadType::lfo2);
}

/// Both pads held, sparks flying, as the panel shows LFO 1 and Filter.
std::unique_ptr<QWidget> galleryPadPanel() {
    // This panel has no conductor, so the texts that binding the pads would fill in are written by
    // hand below.
    auto panel = std::make_unique<PadController>();
    panel->resize(1024, 320);
    panel->beginAppearance();
    panel->endAppearance();
    panel->pad1SelectionButton->setText("LFO 1");
    panel->pad2SelectionButton->setText("FILTER");
    panel->pad1XLabel->setText("LFO 1 RATE");
    panel->pad1YLabel->setText("LFO 1 AMT");
    panel->pad2XLabel->setText("FILTER CUTOFF");
    panel->pad2YLabel->setText("FILTER REZ");
    const auto hold = [](TWTouchPadView& pad, SparkEmitter& emitter, QPointF share) {
        kxtest::touches::press(pad, QPointF(pad.width() * share.x(), pad.height() * share.y()));
        emitter.setEmitterPosition({pad.width() / 2.0, pad.height() / 2.0});
        emitter.setBirthRate(1);
        // The emitter is stepped directly, 60 times, so the sparks have spread by the time of the
        // picture without any clock running.
        for (int i = 0; i < 60; ++i) emitter.advance(SparkEmitter::kStep);
    };
    hold(*panel->touchPad1, *panel->particleEmitter1, {0.3, 0.35});
    hold(*panel->touchPad2, *panel->particleEmitter2, {0.7, 0.6});
    // The panel lives on in the gallery; once it has stopped observing, later notifications do not
    // reach it and cannot replace the texts set above.
    panel->stopObserving();
    return panel;
}

KX_GALLERY_WIDGET(padPanelSpraying, "pad-panel-both-pads-pressed", QSize(1024, 320), [] { return galleryPadPanel(); });

} // namespace pad_panel_test
