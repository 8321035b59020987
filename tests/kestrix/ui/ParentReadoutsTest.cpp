// The root screen's readouts and strips on a real conductor: the tempo and octave displays after
// preset loads and sequencer reboots, the strips following the wheels and the keyboard's moves,
// the record tip of the third start, and the start preset when the stored one is gone.

#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace parent_readouts_test {

// Drives a real ParentController against the conductor of a test environment and reads its labels,
// strips and tips back from the widgets. Each test calls shown() first, because it fills the root
// pointer that tips() reads. Input then arrives as notifications through postFor(), as sequencer
// changes or as advanced time. The screen updates through queued work, so a result is read only
// after env->pump() or env->advance(). The environment outlives the controllers, so a test can
// destroy the root and call shown() again to act out another start on the same conductor.
class RootReadouts : public ::testing::Test {
protected:
    // The controller goes before the environment whose conductor it was given. The injected device
    // and the main loop are reset last, when neither is left to use them.
    void TearDown() override {
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    // The device is injected before the controller is built, and the conductor is set before the
    // view loads and appears. The returned reference is valid only until root is reset. Tests that
    // start again reset root first, since assigning over it would build the new controller while
    // the old one still lives.
    ParentController& shown() {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = std::make_unique<ParentController>();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        root->beginAppearance();
        root->endAppearance();
        env->pump();
        return *root;
    }
    // A null sender is replaced by the address of this instrument's uid, so a test must pass
    // another address to speak for a different instrument. The pump lets work queued by the
    // observers finish before the caller checks.
    void postFor(const char* name, platform::UserInfo info, const void* sender = nullptr) {
        LocalNotificationCenter::shared().center->post(name, sender != nullptr ? sender : &env->conductor->instrument->uid,
                                                       std::move(info));
        env->pump();
    }
    // Searches only the root's direct children, so a bubble nested deeper is not counted.
    std::vector<TipBubbleView*> tips() const {
        std::vector<TipBubbleView*> found;
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* tip = dynamic_cast<TipBubbleView*>(child)) found.push_back(tip);
        return found;
    }
    // Converting to QRectF first keeps the half pixel that QRect::center() would round away.
    static double markerY(TWVerticalPad* strip) { return QRectF(strip->touchPointView()->geometry()).center().y(); }
    /// The strip's handle in the strip's coordinates.
    static QRectF handle(TWVerticalPad* strip) {
        const TouchPoint* point = strip->touchPointView();
        // handleRect() is relative to the touch point, so adding its position gives strip
        // coordinates: a rect top of 5 in a point at y 30 becomes 35.
        return point->handleRect().translated(point->pos());
    }

    // Members are built in declaration order, so the variable is set before the environment below
    // is created.
    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::unique_ptr<ParentController> root;
};

TEST_F(RootReadouts, TempoDisplayShowsTheWholeTempoAndItsRoundedDecimal) {
    ParentController& r = shown();
    struct TempoCase {
        double tempo;
        const char* whole;
        const char* decimal; // nullptr: hidden
        double value;
    };
    // The whole part is cut off, the decimal is rounded to a tenth, and the label's value is the
    // tempo rounded to an integer. So 120.46 shows 120 and 5 with value 120, while 120.96 rounds
    // to a tenth of 0: the decimal hides and the whole stays 120, though the value is 121.
    const std::vector<TempoCase> cases = {
        {120.5, "120", "5", 121},  {120.96, "120", nullptr, 121}, {120.0, "120", nullptr, 120},
        {120.46, "120", "5", 120}, {239.6, "239", "6", 240},      {10.04, "10", nullptr, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tempo);
        const QString before = r.topBar().tempoLabel->text();
        env->conductor->instrument->seq->setTempo(c.tempo);
        r.updateTempoDisplay();
        EXPECT_EQ(r.topBar().tempoLabel->text(), before) << "not before the main queue";
        env->pump();
        EXPECT_EQ(r.topBar().tempoLabel->text().toStdString(), c.whole);
        EXPECT_DOUBLE_EQ(r.topBar().tempoLabel->value(), c.value);
        // The knob maps 10 to 240 onto 0 to 1: 239.6 has the value 240 and gives 1, 10.04 has the
        // value 10 and gives 0.
        EXPECT_NEAR(r.topBar().tempoLabel->knobValue, (c.value - 10) / 230, 1e-9);
        EXPECT_EQ(r.topBar().tempoDecimalLabel->isHidden(), c.decimal == nullptr);
        if (c.decimal != nullptr) {
            EXPECT_EQ(r.topBar().tempoDecimalLabel->text().toStdString(), c.decimal);
        }
        // After 120.5 this shows 119. Otherwise the next case, also 120, would find its text
        // already there and the check before the pump would prove nothing.
        env->conductor->instrument->seq->setTempo(std::trunc(c.tempo) - 1); // the next case must change it
        r.updateTempoDisplay();
        env->pump();
    }
    // A sequencer reboot refreshes it too.
    env->conductor->instrument->seq->setTempo(98.7);
    // updateTempoDisplay() is not called here, so the notification has to bring 98.7 to the
    // labels.
    LocalNotificationCenter::shared().center->post(AppNotification::sequencerReboot);
    env->pump();
    EXPECT_EQ(r.topBar().tempoLabel->text(), "98");
    EXPECT_EQ(r.topBar().tempoDecimalLabel->text(), "7");
}

TEST_F(RootReadouts, APresetLoadShowsItsOctaveAndTempo) {
    ParentController& r = shown();
    EXPECT_EQ(r.topBar().octaveLabel->text(), "0") << "first octave 2 at start";
    // The label shows the octave less 2, so 4 reads 2 and 0 reads -2.
    for (const auto& [octave, shownText] : std::vector<std::pair<double, const char*>>{{4, "2"}, {0, "-2"}, {5, "3"}}) {
        InstrumentPreset preset("Octave");
        preset.keyboardOctave = octave;
        env->conductor->instrument->seq->setTempo(133.3);
        postFor(AppNotification::presetLoaded, {{AppUserInfoKey::preset, preset}});
        EXPECT_EQ(r.keyboardView()->firstOctave(), int(octave));
        EXPECT_EQ(r.topBar().octaveLabel->text().toStdString(), shownText);
        EXPECT_EQ(env->conductor->keyboardOctave, int(octave));
        EXPECT_EQ(r.topBar().tempoLabel->text(), "133");
        EXPECT_EQ(r.topBar().tempoDecimalLabel->text(), "3");
    }
}

TEST_F(RootReadouts, TheStripsFollowTheWheelsOfThisInstrumentOnly) {
    ParentController& r = shown();
    TWVerticalPad* mod = r.topBar().modWheelPad;
    TWVerticalPad* pitch = r.topBar().pitchPad;
    // The positions below are measured against the height, so the strip must have been laid out.
    ASSERT_GT(mod->height(), 40);
    const double h = mod->height();

    postFor(AppNotification::modWheelViaMIDI, {{AppUserInfoKey::modwheel, std::uint8_t(127)}});
    EXPECT_DOUBLE_EQ(mod->verticalValue(), 1.0);
    // At the ends the handle rests whole against the strip's edge.
    EXPECT_NEAR(handle(mod).top(), 1, 0.5) << "top";
    postFor(AppNotification::modWheelViaMIDI, {{AppUserInfoKey::modwheel, std::uint8_t(0)}});
    EXPECT_DOUBLE_EQ(mod->verticalValue(), 0.0);
    EXPECT_NEAR(handle(mod).bottom(), h - 1, 0.5) << "bottom";
    // Its address serves as a foreign sender. Had the 64 been accepted, the value would leave 0
    // for about a half.
    const std::string other = "another instrument";
    postFor(AppNotification::modWheelViaMIDI, {{AppUserInfoKey::modwheel, std::uint8_t(64)}}, &other);
    EXPECT_DOUBLE_EQ(mod->verticalValue(), 0.0);

    const double pitchValue = pitch->verticalValue();
    for (const float p : {0.25f, 0.75f}) {
        postFor(AppNotification::pitchBendViaMIDI, {{AppUserInfoKey::pitchBend, p}});
        // Widget y grows downwards, so a bend of 0.25 on a strip 200 high puts the marker at 150,
        // plus the visual adjustment.
        EXPECT_NEAR(markerY(pitch), h - h * p + pitch->yVisualAdjust, 0.5) << p;
    }
    postFor(AppNotification::pitchBendViaMIDI, {{AppUserInfoKey::pitchBend, 1.0f}});
    // The centre formula would give y 0 here and cut the handle in half, so at the ends the
    // handle's edge is checked instead.
    EXPECT_NEAR(handle(pitch).top(), 1, 0.5) << "full up";
    postFor(AppNotification::pitchBendViaMIDI, {{AppUserInfoKey::pitchBend, 0.0f}});
    EXPECT_NEAR(handle(pitch).bottom(), h - 1, 0.5) << "full down";
    EXPECT_DOUBLE_EQ(pitch->verticalValue(), pitchValue) << "only the touch point moves";
    // NaN compares false with every bound. It goes first, so the value after it must still bring
    // the handle to the top.
    postFor(AppNotification::pitchBendViaMIDI, {{AppUserInfoKey::pitchBend, std::nanf("")}});
    postFor(AppNotification::pitchBendViaMIDI, {{AppUserInfoKey::pitchBend, 1e30f}});
    EXPECT_NEAR(handle(pitch).top(), 1, 0.5) << "outside values kept within the strip";
}

TEST_F(RootReadouts, TheStripsMoveWithTheKeyboardAndComeBackToRest) {
    ParentController& r = shown();
    // Lets the start-up moves finish, so that the toggle below is the only one measured.
    env->advance(1.0);
    postFor(AppNotification::modWheelViaMIDI, {{AppUserInfoKey::modwheel, std::uint8_t(127)}});
    postFor(AppNotification::pitchBendViaMIDI, {{AppUserInfoKey::pitchBend, 0.9f}});
    const bool up = r.hideKeyboardButton()->isSelected();
    r.toggleKeyboardHeight();
    env->advance(0.6);
    ASSERT_NE(r.hideKeyboardButton()->isSelected(), up);
    for (TWVerticalPad* strip : {r.topBar().pitchPad, r.topBar().modWheelPad}) {
        const QWidget* keys = r.keyboardView();
        EXPECT_EQ(strip->pos().y(), keys->y());
        // Both bottoms come from QWidget's geometry, so they follow the same QRect convention.
        EXPECT_EQ(static_cast<const QWidget*>(strip)->geometry().bottom(), keys->geometry().bottom());
    }
    EXPECT_EQ(r.keyboardView()->x(), 2 * ParentController::kStripWidth);
    const double h = r.topBar().pitchPad->height();
    // The bend of 0.9 is dropped for the centre, while the mod strip keeps its 127.
    EXPECT_NEAR(markerY(r.topBar().pitchPad), h / 2 + r.topBar().pitchPad->yVisualAdjust, 0.5) << "the pitch strip at its centre";
    EXPECT_NEAR(handle(r.topBar().modWheelPad).top(), 1, 0.5) << "the mod strip placed for its value, at the top";
}

TEST_F(RootReadouts, TheThirdStartShowsTheRecordTipAtTwoSecondsForFour) {
    shown();
    root.reset();
    shown();
    root.reset();
    ParentController& r = shown();
    // The count carries over from one controller to the next, which is why two roots were shown
    // and destroyed first.
    ASSERT_EQ(r.numberOfTipsShown(), 3);
    env->advance(1.9);
    EXPECT_TRUE(tips().empty());
    env->advance(0.2);
    ASSERT_EQ(tips().size(), 1u);
    TipBubbleView* tip = tips()[0];
    EXPECT_EQ(tip->presentingView(), r.topBar().recordButton);
    EXPECT_EQ(tip->content().text, "Tap Here to Record\n(Tap again to stop)");
    EXPECT_EQ(tip->preferences().drawing.foregroundColor, QColor(Qt::white));
    EXPECT_EQ(tip->preferences().drawing.backgroundColor, QColor(17, 17, 17));
    // The times add up: nothing at 1.9 s, the tip at 2.1 s, still there at 5.8 s, gone at 6.8 s.
    env->advance(3.7);
    EXPECT_EQ(tips().size(), 1u);
    env->advance(1.0);
    EXPECT_TRUE(tips().empty());
}

TEST_F(RootReadouts, AStoredPresetThatIsGoneStartsTheFirstPreset) {
    const auto& manager = PresetsManager::shared();
    InstrumentPreset first("Readouts First");
    InstrumentPreset second("Readouts Second");
    const PresetBank bank(std::nullopt, "Readouts Bank", {first, second}, std::nullopt, true);
    ASSERT_TRUE(manager->addOrReplace(bank, true));
    // Read after the bank is added, because the fallback is whichever preset the manager now lists
    // at 0, not necessarily the bank's first.
    const auto atZero = manager->preset(0);
    ASSERT_TRUE(atZero.has_value());

    struct StartCase {
        std::string stored;
        std::string loaded;
    };
    for (const StartCase& c : std::vector<StartCase>{{second.uid, second.uid},
                                                     {"00000000-0000-0000-0000-00000000DEAD", atZero->uid},
                                                     {"", atZero->uid}}) {
        SCOPED_TRACE(c.stored);
        // This start only serves to store the uid. The settings are saved before the root goes,
        // and the second start reads them.
        shown();
        root->settings()->appSettings()->currentPresetUID = c.stored;
        root->settings()->saveAppSettings();
        root.reset();
        shown();
        env->advance(1.2);
        ASSERT_TRUE(env->conductor->currentPreset.has_value());
        EXPECT_EQ(env->conductor->currentPreset->uid, c.loaded);
        root.reset();
    }
    // The manager is shared beyond this fixture, so the bank is found by its uuid and removed to
    // keep it out of later tests.
    for (const PresetBank& held : manager->banksLoaded())
        if (held.uuid() == bank.uuid()) manager->deleteBank(held);
}

} // namespace parent_readouts_test
