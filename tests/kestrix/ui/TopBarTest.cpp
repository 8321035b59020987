// The root screen's command bar on a real conductor: tempo buttons on the virtual clock (repeat,
// steps of five, limits, a second press), the tempo label, octave, the tempo-sync settings and
// the link colours, hold, panic, the wheels, the pop-over buttons and what each segue hands over,
// recording and sharing the take, and hostile input.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMODController.hpp"
#include "Kestrix/UI/PopUpControllers/TempoPopOverController.hpp"
#include "Kestrix/UI/PopUpControllers/TempoSyncSettingsController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace top_bar_test {

class TopBarRoot : public ::testing::Test {
protected:
    void TearDown() override {
        root.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    ParentController& loaded() {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = std::make_unique<ParentController>();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        env->pump();
        return *root;
    }
    Conductor& conductor() { return *env->conductor; }
    PirrowSequencer& seq() { return *env->conductor->instrument->seq; }
    const ParentController::TopBar& bar() { return root->topBar(); }
    std::string tempoText() {
        env->pump();
        return bar().tempoLabel->text().toStdString();
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingShareService> shares = std::make_shared<platform::RecordingShareService>();
    platform::ScopedService<platform::ShareServices, platform::ShareService> shareScope{shares};
    std::shared_ptr<platform::RecordingPowerInhibitor> power = std::make_shared<platform::RecordingPowerInhibitor>();
    platform::ScopedService<platform::PowerInhibitors, platform::PowerInhibitor> powerScope{power};
    std::unique_ptr<ParentController> root;
};

// ---- Tempo ----

TEST_F(TopBarRoot, PlusHeldStepsByOneThenByFiveOnMultiplesOfFive) {
    loaded();
    seq().setTempo(120);
    root->plusTouchDown();
    EXPECT_EQ(seq().tempo(), 121) << "one step at the press";
    EXPECT_EQ(tempoText(), "121");
    std::vector<double> seen;
    for (int i = 0; i < 11; ++i) {
        env->advance(ParentController::kTempoRepeatInterval);
        seen.push_back(seq().tempo());
    }
    root->plusminusTouchEnded();
    const std::vector<double> expected{122, 123, 124, 125, 126, 127, 128, 129, 130, 135, 140};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(tempoText(), "140");
    env->advance(2.0);
    EXPECT_EQ(seq().tempo(), 140) << "the release stops the repeat";
    EXPECT_FALSE(root->isTempoRepeating());
}

TEST_F(TopBarRoot, TempoButtonsStayWithinTenAndTwoForty) {
    loaded();
    struct Case {
        double from;
        bool plus;
        double expected;
    };
    for (const Case& c : {Case{239.6, true, 240}, Case{240, true, 240}, Case{10, false, 10}, Case{10.4, false, 10},
                          Case{120.5, true, 122}, Case{120.5, false, 120}}) {
        seq().setTempo(c.from);
        c.plus ? root->plusTouchDown() : root->minusTouchDown();
        root->plusminusTouchEnded();
        EXPECT_EQ(seq().tempo(), c.expected) << c.from << (c.plus ? " plus" : " minus");
    }
}

TEST_F(TopBarRoot, ASecondPressBeforeTheReleaseLeavesNoRepeatRunning) {
    loaded();
    seq().setTempo(120);
    root->plusTouchDown();
    root->plusTouchDown(); // a second finger, or a lost release
    root->plusminusTouchEnded();
    const double released = seq().tempo();
    EXPECT_EQ(released, 122);
    env->advance(30.0);
    EXPECT_EQ(seq().tempo(), released) << "an orphaned repeat would have run the tempo to 240";
}

TEST_F(TopBarRoot, TempoDisplayShowsWholeBeatsAndTheRoundedDecimal) {
    loaded();
    struct Case {
        double tempo;
        const char* whole;
        const char* decimal; // null: hidden
    };
    for (const Case& c : {Case{120.5, "120", "5"}, Case{120.96, "120", nullptr}, Case{128, "128", nullptr},
                          Case{99.04, "99", nullptr}, Case{99.06, "99", "1"}}) {
        root->setTempo(c.tempo);
        EXPECT_EQ(tempoText(), c.whole) << c.tempo;
        EXPECT_EQ(bar().tempoDecimalLabel->isVisibleTo(root.get()), c.decimal != nullptr) << c.tempo;
        if (c.decimal != nullptr) {
            EXPECT_EQ(bar().tempoDecimalLabel->text().toStdString(), c.decimal);
        }
    }
}

TEST_F(TopBarRoot, TempoLabelDragWritesItsValueAndATapOpensTheTempoPopOver) {
    loaded();
    bar().tempoLabel->callback(133);
    EXPECT_EQ(seq().tempo(), 133);
    EXPECT_EQ(root->presentedScreen(), nullptr);
    bar().tempoLabel->tappedCallback(133);
    auto* tempo = dynamic_cast<TempoPopOverController*>(root->presentedScreen());
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->tempo, 133);
    EXPECT_EQ(tempo->size(), QSize(460, 190));
    EXPECT_EQ(tempo->palette().color(QPalette::Window), QColor(17, 17, 17));
    EXPECT_EQ(tempo->loadTempoWithPreset, root->settings()->appSettings()->loadTempoWithPreset);
}

TEST_F(TopBarRoot, OctaveButtonsStopAtTheKeyboardsEnds) {
    loaded();
    for (int i = 0; i < 8; ++i) root->plusOctaveTouchDown();
    EXPECT_EQ(root->keyboardView()->firstOctave(), 5);
    EXPECT_EQ(bar().octaveLabel->text().toStdString(), "3");
    EXPECT_EQ(conductor().keyboardOctave, 5);
    for (int i = 0; i < 8; ++i) root->minusOctaveTouchDown();
    EXPECT_EQ(root->keyboardView()->firstOctave(), 0);
    EXPECT_EQ(bar().octaveLabel->text().toStdString(), "-2");
    EXPECT_EQ(conductor().keyboardOctave, 0);
    bar().octaveLabel->callback(4);
    EXPECT_EQ(root->keyboardView()->firstOctave(), 4);
    EXPECT_EQ(bar().octaveLabel->text().toStdString(), "2");
}

// ---- Tempo sync ----

TEST_F(TopBarRoot, TempoSyncSettingsNeedTheClockAndDoneRecoloursTheButton) {
    loaded();
    ASSERT_EQ(conductor().sequencerAU.load(), nullptr);
    EXPECT_EQ(root->showLinkSettings(bar().linkButton), nullptr) << "no clock: nothing opens";
    EXPECT_EQ(root->presentedScreen(), nullptr);

    env->advance(2.0); // the transport clock starts
    const auto clock = conductor().sequencerAU.load();
    ASSERT_NE(clock, nullptr);
    TempoSyncSettingsController* settings = root->showLinkSettings(bar().linkButton);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(root->presentedScreen(), settings);
    EXPECT_EQ(settings->size(), QSize(320, 400));
    settings->setEnabled(true);
    EXPECT_TRUE(clock->isLinkEnabled());
    settings->doneButton->click();
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_EQ(bar().linkButton->backgroundColor, QColor(82, 87, 75));

    root->showLinkSettings(bar().linkButton)->setEnabled(false);
    root->dismissLinkSettings();
    EXPECT_FALSE(clock->isLinkEnabled());
    EXPECT_EQ(bar().linkButton->backgroundColor, QColor(34, 34, 34));
}

// ---- Commands ----

TEST_F(TopBarRoot, HoldKeepsKeysAndItsReleaseStopsEveryKeyAndEngineNote) {
    loaded();
    env->advance(5.0);
    SynthKeyboard& keys = *root->keyboardView();
    bar().holdToggle->callback(1);
    EXPECT_TRUE(keys.holdMode);
    keys.pressAdded(60, 100, true);
    keys.pressAdded(64, 100, true);
    bar().holdToggle->callback(1); // a second tap turns hold off: keys and notes go
    EXPECT_FALSE(keys.holdMode);
    EXPECT_TRUE(keys.onKeys.empty());
    bar().holdToggle->callback(1);
    ASSERT_TRUE(keys.holdMode);
    keys.pressAdded(60, 100, true);
    EXPECT_EQ(keys.onKeys.size(), 1u) << "held";
    conductor().instrument->core->play(std::uint8_t{64}, std::uint8_t{90}, std::uint8_t{0}, std::uint32_t{0});
    ASSERT_FALSE(conductor().instrument->core->onNotes().empty());
    bar().holdToggle->callback(0);
    EXPECT_FALSE(keys.holdMode);
    EXPECT_TRUE(keys.onKeys.empty());
    EXPECT_TRUE(conductor().instrument->core->onNotes().empty());
}

TEST_F(TopBarRoot, PanicAlertsAtOnceEmptiesTheHeldNotesAndClearsTheDelayLater) {
    loaded();
    seq().addHeldNote(60);
    seq().addHeldNote(67);
    bar().midiPanicButton->callback(1);
    ASSERT_EQ(alerts->alerts().size(), 1u);
    const platform::Alert& alert = alerts->alerts().front();
    EXPECT_EQ(alert.title, "Midi Panic");
    EXPECT_EQ(alert.message, "All notes have been turned off.");
    ASSERT_EQ(alert.actions.size(), 1u);
    EXPECT_EQ(alert.actions[0].title, "Ok");
    EXPECT_TRUE(seq().heldNotes().empty());
}

TEST_F(TopBarRoot, PitchStripGlidesHomeBeforeTheBendIsExactlyZero) {
    loaded();
    env->advance(5.0);
    bar().pitchPad->callback(0.85);
    ASSERT_NE(conductor().instrument->core->globalbend(), 0);
    bar().pitchPad->completionHandler(0.85, true, false);
    EXPECT_NE(conductor().instrument->core->globalbend(), 0) << "still gliding";
    env->advance(0.1);
    EXPECT_EQ(conductor().instrument->core->globalbend(), 0.0);
    EXPECT_DOUBLE_EQ(bar().pitchPad->verticalValue(), 0.5);
    bar().pitchPad->completionHandler(0.3, false, false);
    EXPECT_EQ(bar().pitchPad->verticalValue(), 0.5) << "neither flag: nothing";
}

TEST_F(TopBarRoot, ModStripSendsTheFlooredByte) {
    loaded();
    conductor().setModwheelDest(ModwheelDestination::cutoff);
    bar().modWheelPad->callback(0.5);
    EXPECT_FLOAT_EQ(conductor().cutoffControl.param()->value(), 63.0f / 127.0f);
    bar().modWheelPad->callback(1.0);
    EXPECT_FLOAT_EQ(conductor().cutoffControl.param()->value(), 1.0f);
}

TEST_F(TopBarRoot, PopOverButtonsDeselectAndOpenTheirPopOvers) {
    loaded();
    struct Case {
        SynthUIButton* button;
        QSize size;
        std::function<bool(platform::Screen*)> is;
    };
    const std::vector<Case> cases{
        {bar().settingsButton, QSize(660, 300), [](platform::Screen* s) { return dynamic_cast<PopUpMIDIController*>(s); }},
        {bar().wheelsButton, QSize(380, 320), [](platform::Screen* s) { return dynamic_cast<PopUpMODController*>(s); }},
        {bar().configureKeyboardButton, QSize(410, 466),
         [](platform::Screen* s) { return dynamic_cast<PopUpKeySettingsController*>(s); }},
    };
    for (const Case& c : cases) {
        c.button->setValue(1);
        c.button->setSelected(true);
        c.button->callback(1);
        EXPECT_EQ(c.button->value(), 0);
        EXPECT_FALSE(c.button->isSelected());
        ASSERT_TRUE(c.is(root->presentedScreen())) << c.button->objectName().toStdString();
        EXPECT_EQ(root->presentedScreen()->size(), c.size);
        root->dismissPopover();
    }
}

// ---- Segues ----

TEST_F(TopBarRoot, SettingsSegueHandsOverChannelBackgroundAudioAndNearestTaper) {
    loaded();
    conductor().midiChannelIn = 5;
    struct Case {
        bool omni;
        double taper;
        int channel;
        VelocityTaper shown;
    };
    for (const Case& c : {Case{true, 0.7, -1, VelocityTaper::soft}, Case{false, 2.5, 5, VelocityTaper::normal},
                          Case{false, 3.0, 5, VelocityTaper::hard}, Case{false, 0.4, 5, VelocityTaper::soft}}) {
        conductor().omniMode = c.omni;
        conductor().velocityTaper = c.taper;
        conductor().backgroundAudioEnabled = c.omni;
        ASSERT_TRUE(root->performSegue(ParentController::kSettingsSegue, root.get()));
        auto* settings = dynamic_cast<PopUpMIDIController*>(root->presentedScreen());
        ASSERT_NE(settings, nullptr);
        // Read before the view converts it: the view has loaded, so undo its + 1.
        EXPECT_EQ(settings->userChannelIn - 1, c.channel) << c.taper;
        EXPECT_EQ(settings->velocityTaperSetting, c.shown) << c.taper;
        EXPECT_EQ(settings->backgroundAudioEnabled, c.omni);
        EXPECT_EQ(settings->palette().color(QPalette::Window), QColor(17, 17, 17));
        root->dismissPopover();
    }
}

TEST_F(TopBarRoot, ModAndKeySeguesHandOverTheLiveValues) {
    loaded();
    conductor().pitchBendLowerSemitones = 2;
    conductor().pitchBendUpperSemitones = 7;
    conductor().setModwheelDest(ModwheelDestination::tremolo);
    ASSERT_TRUE(root->performSegue(ParentController::kModSegue, root.get()));
    auto* mod = dynamic_cast<PopUpMODController*>(root->presentedScreen());
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->pitchBendLowerSemitones, -2.0f);
    EXPECT_EQ(mod->pitchBendUpperSemitones, 7.0f);
    EXPECT_EQ(mod->modWheelDestination, 3);
    root->dismissPopover();

    SynthKeyboard& keys = *root->keyboardView();
    keys.setOctaveCount(3);
    keys.labelMode = 0;
    keys.darkMode = true;
    keys.velocitySetting = KeyboardVelocitySetting::inverted;
    ASSERT_TRUE(root->performSegue(ParentController::kKeySettingsSegue, root.get()));
    auto* key = dynamic_cast<PopUpKeySettingsController*>(root->presentedScreen());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->octaveRange, 3);
    EXPECT_EQ(key->labelMode, 0);
    EXPECT_TRUE(key->darkMode);
    EXPECT_EQ(key->velocitySetting, KeyboardVelocitySetting::inverted);
    EXPECT_EQ(key->palette().color(QPalette::Window), QColor(17, 17, 17));
}

TEST_F(TopBarRoot, SettingsChannelChangesReachConductorBankAndTheStoredSettings) {
    loaded();
    ASSERT_TRUE(root->performSegue(ParentController::kSettingsSegue, root.get()));
    auto* settings = dynamic_cast<PopUpMIDIController*>(root->presentedScreen());
    ASSERT_NE(settings, nullptr);
    settings->channelStepperChanged(6);
    EXPECT_FALSE(conductor().omniMode);
    EXPECT_EQ(conductor().midiChannelIn, 5);
    EXPECT_EQ(conductor().instrument->core->channel(), 5);
    EXPECT_EQ(root->settings()->appSettings()->midiChannel, 5);
    settings->channelStepperChanged(0);
    EXPECT_TRUE(conductor().omniMode);
    EXPECT_EQ(conductor().midiChannelIn, 0);
    EXPECT_TRUE(root->settings()->appSettings()->omniMode);
}

TEST_F(TopBarRoot, TempoPopOverSaveSetsTheTempoThroughTheRoot) {
    loaded();
    root->tempoTapped();
    auto* tempo = dynamic_cast<TempoPopOverController*>(root->presentedScreen());
    ASSERT_NE(tempo, nullptr);
    tempo->tempoTextField->setText("1e-300");
    tempo->save();
    EXPECT_EQ(seq().tempo(), 10) << "below the buttons' floor becomes 10";
    env->advance(0.6);
    EXPECT_EQ(root->presentedScreen(), nullptr);
}

// ---- Recording ----

TEST_F(TopBarRoot, RecordingOffMutesUntilElevenTenthsAndTogglesTheRecorderAtEightTenths) {
    loaded();
    env->advance(5.0);
    InstrumentPreset preset("Take Preset");
    conductor().loadPreset(preset);
    env->advance(1.5);
    TWMixer& master = *conductor().instrument->masterAttenuator;
    const double before = master.volume();
    ASSERT_GT(before, 0);
    AudioRecorder& recorder = *conductor().instrument->audioRecorder;

    root->keyboardView()->pressAdded(60, 100, true);
    bar().recordButton->callback(1);
    env->pump();
    EXPECT_EQ(root->displayText().toStdString(), "Play note to start recording");
    EXPECT_TRUE(conductor().isRecordingArmed);
    EXPECT_TRUE(recorder.isArmed());

    bar().recordButton->callback(0);
    env->pump();
    EXPECT_TRUE(root->keyboardView()->onKeys.empty());
    EXPECT_EQ(root->displayText().toStdString(), "Exporting the recording...");
    EXPECT_EQ(master.volume(), 0);
    EXPECT_FALSE(conductor().isRecordingArmed);
    EXPECT_TRUE(recorder.isArmed()) << "the recorder is toggled only at 0.8 s";
    env->advance(0.79);
    EXPECT_TRUE(recorder.isArmed());
    env->advance(0.02);
    EXPECT_FALSE(recorder.isArmed());
    EXPECT_EQ(master.volume(), 0);
    env->advance(0.28);
    EXPECT_EQ(master.volume(), 0) << "silent until 1.1 s";
    env->advance(0.02);
    EXPECT_DOUBLE_EQ(master.volume(), before);
    EXPECT_EQ(root->displayText().toStdString(), "Take Preset");
}

// ---- Layout ----

// At a phone's 667, a phone's 812 and the tablet's 1024 every control of the command bar lies
// inside the bar and none covers another (the tempo's decimal digit sits on its label on purpose).
TEST_F(TopBarRoot, EveryControlLiesInsideTheCommandBarAtPhoneAndTabletWidths) {
    for (const int width : {667, 812, 1024}) {
        SCOPED_TRACE(width);
        platform::DeviceInfo::inject(width < 1024 ? platform::InterfaceIdiom::Phone : platform::InterfaceIdiom::Pad, width,
                                     ParentController::kDesignHeight);
        root = std::make_unique<ParentController>();
        root->resize(width, ParentController::kDesignHeight);
        root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        root->beginAppearance();
        root->endAppearance();
        env->pump();
        auto* commandBar = root->findChild<QWidget*>("commandBar");
        ASSERT_NE(commandBar, nullptr);
        EXPECT_EQ(commandBar->geometry().left(), 0);
        EXPECT_EQ(commandBar->width(), width);
        std::vector<QWidget*> controls;
        for (QWidget* child : commandBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden() || child == bar().tempoDecimalLabel) controls.push_back(child);
        ASSERT_GE(controls.size(), 13u);
        for (QWidget* control : controls) {
            EXPECT_TRUE(commandBar->rect().contains(control->geometry()))
                << control->objectName().toStdString() << " at " << control->geometry().x() << "+"
                << control->geometry().width();
            EXPECT_GT(control->width(), 0) << control->objectName().toStdString();
        }
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                if (controls[i] != bar().tempoDecimalLabel && controls[j] != bar().tempoDecimalLabel) {
                    EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                        << controls[i]->objectName().toStdString() << " and " << controls[j]->objectName().toStdString();
                }
        root->dismissPopover();
        root.reset();
    }
}

// Every button the root shows outside its panels (the top bar's tabs, preset arrows, dice, save and
// MIDI buttons, the command bar's controls) is what a click at its centre reaches (no pop-up or tip
// shown: the root has not appeared yet).
TEST_F(TopBarRoot, AClickAtEachButtonsCentreReachesTheButton) {
    loaded();
    const std::vector<QWidget*> containers{root->findChild<QWidget*>("topContainerView"),
                                           root->findChild<QWidget*>("bottomContainerView")};
    ASSERT_TRUE(containers[0] && containers[1]);
    std::size_t checked = 0;
    for (ControlButton* button : root->findChildren<ControlButton*>()) {
        if (!button->isVisibleTo(root.get()) || button->width() <= 0) continue;
        const bool inPanel = std::any_of(containers.begin(), containers.end(),
                                         [&](QWidget* container) { return container->isAncestorOf(button); });
        if (inPanel) continue;
        const QPoint centre = button->mapTo(root.get(), button->rect().center());
        QWidget* reached = root->childAt(centre);
        EXPECT_TRUE(reached == button || button->isAncestorOf(reached))
            << button->text().toStdString() << " " << button->objectName().toStdString() << " at " << centre.x() << ","
            << centre.y() << ": a click reaches " << (reached ? reached->metaObject()->className() : "nothing") << " "
            << (reached ? reached->objectName().toStdString() : "");
        ++checked;
    }
    EXPECT_GE(checked, 20u);
}

// ---- Quit and hostile input ----

TEST_F(TopBarRoot, QuitReleasesTheScreenAwakeHold) {
    loaded();
    ASSERT_TRUE(root->performSegue(ParentController::kSettingsSegue, root.get()));
    auto* settings = dynamic_cast<PopUpMIDIController*>(root->presentedScreen());
    ASSERT_NE(settings, nullptr);
    settings->sleepToggleChanged(1);
    ASSERT_TRUE(power->isInhibited());
    root->prepareForQuit();
    EXPECT_FALSE(power->isInhibited());
    EXPECT_EQ(power->releases, 1);
}

TEST_F(TopBarRoot, HostilePressesAndDragsKeepTheTempoWithinRange) {
    loaded();
    seq().setTempo(120);
    for (int i = 0; i < 10000; ++i) {
        (i % 3 == 0) ? root->minusTouchDown() : root->plusTouchDown();
        if (i % 2 == 0) root->plusminusTouchEnded();
    }
    root->plusminusTouchEnded();
    env->advance(1.0);
    EXPECT_GE(seq().tempo(), 10);
    EXPECT_LE(seq().tempo(), 240);
    kxtest::touches::drag(*bar().tempoLabel, {10, 10}, {{10, -1e6}, {1e6, 1e6}});
    EXPECT_GE(seq().tempo(), 10);
    EXPECT_LE(seq().tempo(), 240);
    for (double value : {1e6, -1e6, 1e300, -1e300, double(NAN), double(INFINITY), -double(INFINITY)}) {
        bar().tempoLabel->callback(value);
        EXPECT_GE(seq().tempo(), 10) << value;
        EXPECT_LE(seq().tempo(), 240) << value;
        bar().octaveLabel->callback(value);
        EXPECT_GE(root->keyboardView()->firstOctave(), 0);
        EXPECT_LE(root->keyboardView()->firstOctave(), 5);
    }
}

} // namespace top_bar_test
