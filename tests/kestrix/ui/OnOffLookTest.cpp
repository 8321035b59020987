// On/off controls read at a glance, clicked as a user clicks them: a switch that is on differs
// from off by more than a shade of grey; one that is off still reads as a control that acts (its
// title at full contrast, unlike a disabled one); a momentary action (panic, the tempo arrows)
// lights only while it is held; the settings' slide switches show "on" in colour, not by the
// thumb's side alone.

#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/PixelLook.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"

namespace on_off_look_test {

namespace look = kxtest::look;

/// A button's title row: inside the border, above the lamp along the bottom edge.
QRect titleArea(const QImage& image) {
    const double ratio = image.devicePixelRatio();
    return QRect(QPoint(0, 0), image.size()).adjusted(int(3 * ratio), int(3 * ratio), -int(3 * ratio), -int(7 * ratio));
}

QImage picture(QWidget& widget) { return widget.grab().toImage(); }

class OnOffRoot : public kxtest::RootWindowAlertsTest {
protected:
    /// The root in its window, shown, the first-run page put away.
    void start() {
        openRoot();
        root->dismissPopover();
        env->pump();
    }

    platform::ScopedService<platform::PowerInhibitors, platform::PowerInhibitor> power{
        std::make_shared<platform::RecordingPowerInhibitor>()};
};

TEST_F(OnOffRoot, HoldOnAndOffDifferAtAGlanceAndBothReadAsAControl) {
    start();
    SynthUIButton& hold = *root->topBar().holdToggle;
    const QImage off = picture(hold);
    clickCentre(&hold);
    ASSERT_EQ(hold.value(), 1);
    const QImage on = picture(hold);
    EXPECT_GE(look::changedShare(off, on), 0.02) << "on differs from off by more than a shade of grey";
    EXPECT_GE(look::titleContrast(off, titleArea(off)), 4.5) << "off";
    EXPECT_GE(look::titleContrast(on, titleArea(on)), 4.5) << "on";
    clickCentre(&hold);
    ASSERT_EQ(hold.value(), 0);
    EXPECT_EQ(look::changedShare(off, picture(hold), 1), 0.0) << "off again looks as off did";
}

TEST_F(OnOffRoot, MomentaryButtonsLightOnlyWhileHeld) {
    start();
    const ParentController::TopBar& bar = root->topBar();
    for (SynthUIButton* button : {bar.midiPanicButton, bar.tempoPlusButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage rest = picture(*button);
        const QPoint at = centreInWindow(button);
        QTest::mousePress(window->viewport(), Qt::LeftButton, {}, at);
        const QImage held = picture(*button);
        QTest::mouseRelease(window->viewport(), Qt::LeftButton, {}, at);
        env->pump();
        EXPECT_GE(look::changedShare(rest, held), 0.5) << "the face lights while held";
        EXPECT_GE(look::titleContrast(held, titleArea(held)), 4.5);
        EXPECT_EQ(look::changedShare(rest, picture(*button), 1), 0.0) << "and goes out at the release";
    }
    ASSERT_EQ(alerts->alerts().size(), 1u) << "the press was the panic";
    EXPECT_EQ(alerts->alerts().front().title, "Midi Panic");
}

TEST_F(OnOffRoot, SettingsSwitchesShowOnInColour) {
    start();
    clickCentre(root->topBar().settingsButton);
    auto* settings = dynamic_cast<PopUpMIDIController*>(root->presentedScreen());
    ASSERT_NE(settings, nullptr);
    env->pump();
    int switches = 0;
    for (ToggleSwitch* toggle : {settings->sleepToggle, settings->backgroundAudioToggle}) {
        if (toggle == nullptr || !toggle->isVisibleTo(settings)) continue;
        ++switches;
        const bool wasOn = toggle->isOn;
        const QImage before = picture(*toggle);
        clickCentre(toggle);
        ASSERT_NE(toggle->isOn, wasOn) << "the click reached the switch";
        const QImage after = picture(*toggle);
        const QImage& on = wasOn ? before : after;
        const QImage& off = wasOn ? after : before;
        EXPECT_GE(look::colouredPixels(on), 40) << "on shows the accent";
        EXPECT_EQ(look::colouredPixels(off), 0) << "off stays grey";
    }
    EXPECT_GE(switches, 1);
}

class OffTextToggles : public kxtest::PanelConductorSuite {
protected:
    // A switch may tell something in an alert; here it is recorded, not laid over the panel.
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alerts{
        std::make_shared<platform::RecordingAlertPresenter>()};
};

TEST_F(OffTextToggles, OffTitlesReadAtFullContrastAndOnDiffersAtAGlance) {
    auto hack = std::make_unique<HackController>();
    auto seq = std::make_unique<SeqController>();
    auto lfo = std::make_unique<LFOController>();
    std::vector<std::pair<ControlPanel*, std::vector<ToggleSwitchPirrow*>>> panels;
    for (ControlPanel* panel : std::initializer_list<ControlPanel*>{hack.get(), seq.get(), lfo.get()}) {
        panel->setConductor(env->conductor);
        panel->resize(ParentController::kDesignWidth, ParentController::kPanelHeight);
        panel->loadViewIfNeeded();
        panel->show();
    }
    kxtest::ConductorEnvironment::pump();
    panels.push_back({hack.get(), {hack->altTuning432Toggle, hack->lfo3SnapbackToggle}});
    panels.push_back({seq.get(), {seq->lockSequenceToggle, seq->freeRunningToggle}});
    std::vector<ToggleSwitchPirrow*> lfoToggles;
    for (ToggleSwitchPirrow* toggle : lfo->findChildren<ToggleSwitchPirrow*>())
        if (toggle->text() == "SNAPBACK") lfoToggles.push_back(toggle);
    ASSERT_FALSE(lfoToggles.empty());
    panels.push_back({lfo.get(), lfoToggles});

    for (auto& [panel, toggles] : panels) {
        for (ToggleSwitchPirrow* toggle : toggles) {
            ASSERT_NE(toggle, nullptr);
            SCOPED_TRACE(toggle->text().toStdString());
            // Clicks go to the panel's window, which finds the control under them.
            QWindow* window = panel->windowHandle();
            ASSERT_NE(window, nullptr);
            const QPoint at = toggle->mapTo(panel, toggle->rect().center());
            const auto click = [&] {
                QTest::mouseClick(window, Qt::LeftButton, {}, at);
                kxtest::ConductorEnvironment::pump();
            };
            if (toggle->value() == 1) click();
            ASSERT_NE(toggle->value(), 1);
            const QImage off = picture(*toggle);
            click();
            ASSERT_EQ(toggle->value(), 1);
            const QImage on = picture(*toggle);
            EXPECT_GE(look::titleContrast(off, titleArea(off)), 4.5) << "off acts: it does not look disabled";
            EXPECT_GE(look::titleContrast(on, titleArea(on)), 4.5) << "on";
            EXPECT_GE(look::changedShare(off, on), 0.02);
            click();
        }
    }
}

} // namespace on_off_look_test
