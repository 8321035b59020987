// The root screen's MIDI learn on a real conductor: the channel test and the echo on the learn
// screen, learning by touch (several controls at once, a second touch, untouched controls), the
// learn screen's place in the top container and its button, the strip's place, texts and Done, the
// reset of learned numbers, and a control change that arrives after the root is gone.

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnStripController.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "tests/kestrix/ConsoleLines.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/MIDILearnTestSupport.hpp"

namespace midi_learn_root_test {

using kxtest::midilearn::RootRig;
using Numbers = std::vector<std::uint8_t>;

// Drives a whole root screen the way a player would: open the learn screen, start learning, tap
// knobs, send control changes, press Done. The results are read from the parameters' controller
// numbers, the labels and the saved files. The steps depend on order: a tap has to come before the
// control change it is meant to receive, pumping the environment lets queued work run, and a
// closed screen is gone once the deferred deletions have run. GoogleTest builds a new fixture, and
// so a new rig, for each test.
class MIDILearnRoot : public ::testing::Test {
protected:
    // Reads through the learn screen, so that screen has to exist: after hiding and the deferred
    // deletions the root returns null for it.
    QString listenerText() const { return rig.root->midiLearnController()->midiListenerLabel->text(); }
    // Taps the exact middle of the control. Dividing by 2.0 keeps the half pixel of an odd size: a
    // width of 45 gives x = 22.5.
    static void touch(QWidget& control) { kxtest::touches::tap(control, QPointF(control.width() / 2.0, control.height() / 2.0)); }
    // Learning starts from the learn screen and not from the root directly: the panel is opened as
    // if from the top bar (false means not from the about page), then its own learn button is
    // tapped, which brings up the strip.
    void startLearning() {
        rig.root->showMIDILearnPanel(false);
        rig.root->midiLearnController()->MIDILearnTapped();
        rig.env->pump();
    }

    RootRig rig;
};

// A control change passes when omni mode is on or its channel equals the conductor's input
// channel. Both receivers, the echo label and the assignment to a touched knob, have to agree on
// that.
TEST_F(MIDILearnRoot, ChannelTestDecidesEchoAndAssignment) {
    struct Case {
        bool omni;
        std::uint8_t channel;
        bool passes;
    };
    // With the input channel at 0, channel 3 is refused without omni and accepted with it; channel
    // 0 passes either way.
    const std::vector<Case> cases{{false, 3, false}, {false, 0, true}, {true, 3, true}, {true, 0, true}};
    MIDIKnob* knob = rig.boundKnobs(1).front();
    Conductor& c = rig.conductor();
    c.midiChannelIn = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::Message() << "omni " << each.omni << ", channel " << int(each.channel));
        c.omniMode = each.omni;
        // The echo on the learn screen.
        rig.root->showMIDILearnPanel(false);
        // Pumping comes before the label gets its marker text, so that work queued by the opening
        // has already run when the control change is sent.
        rig.env->pump();
        // A refused control change has to leave this marker standing, which tells "not echoed"
        // apart from an echo of other numbers.
        rig.root->midiLearnController()->midiListenerLabel->setText("none");
        rig.controlChange(7, 64, each.channel);
        EXPECT_EQ(listenerText().toStdString(), each.passes ? "CC: 7, Value: 64" : "none");
        // The assignment while learning by touch.
        rig.root->midiLearnController()->MIDILearnTapped();
        rig.env->pump();
        // Without this the second case would leave [33] behind, and the third would find 33 even
        // if nothing had been assigned.
        knob->parameter()->setMidiControllers({});
        touch(*knob);
        ASSERT_TRUE(knob->isActive());
        rig.controlChange(33, 1, each.channel);
        EXPECT_EQ(knob->parameter()->midiControllers(), each.passes ? Numbers{33} : Numbers{});
        // A knob that took a number becomes inactive; one whose control change was refused goes on
        // waiting.
        EXPECT_EQ(knob->isActive(), !each.passes);
        // Ends learning and clears the closed widgets away, so that the next case opens a new
        // learn screen.
        rig.root->midiLearnDoneTapped();
        rig.env->pump();
        kxtest::midilearn::deleteDeferred();
    }
}

// The four knobs play different parts: the first replaces its number, the second has none yet, the
// third keeps its two because it is not touched, and the fourth is touched twice and so drops out.
TEST_F(MIDILearnRoot, TouchedControlsTakeTheNextControllerAndOnlyThey) {
    const std::vector<MIDIKnob*> knobs = rig.boundKnobs(4);
    // Stops the test here, since the lines below index up to knobs[3].
    ASSERT_EQ(knobs.size(), 4u);
    knobs[0]->parameter()->setMidiControllers({7});
    knobs[2]->parameter()->setMidiControllers({5, 6});
    startLearning();
    // Learn mode reaches all the knobs the root lists, beyond the four used here, and the hotspot
    // view sits inside its knob.
    for (MIDIKnob* knob : rig.root->midiKnobs()) {
        EXPECT_TRUE(knob->midiLearnMode);
        EXPECT_TRUE(knob->hasHotSpot);
        EXPECT_EQ(knob->hotspotView->parentWidget(), knob);
    }
    for (ToggleSwitchPirrow* toggle : rig.root->toggleSwitches()) EXPECT_TRUE(toggle->hasHotSpot);
    touch(*knobs[0]);
    touch(*knobs[1]);
    touch(*knobs[3]);
    touch(*knobs[3]); // touched twice: inactive again
    rig.env->pump();
    // The first touch moves both texts on from asking for a UI control to asking for a hardware
    // control.
    EXPECT_EQ(rig.root->displayText().toStdString(), "Move Physical control to assign");
    EXPECT_EQ(rig.root->midiLearnStripController()->displayLabel->text().toStdString(),
              "MIDI Learn: Move control on your hardware/MIDI controller");
    EXPECT_FALSE(knobs[3]->isActive());

    // One control change serves both active knobs at once and makes them inactive; the value 90
    // has no part in the assignment.
    rig.controlChange(21, 90);
    EXPECT_EQ(knobs[0]->parameter()->midiControllers(), Numbers{21}); // [7] learning 21 gives [21]
    EXPECT_EQ(knobs[1]->parameter()->midiControllers(), Numbers{21});
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as a separator of macro arguments.
    EXPECT_EQ(knobs[2]->parameter()->midiControllers(), (Numbers{5, 6}));
    EXPECT_EQ(knobs[3]->parameter()->midiControllers(), Numbers{});
    EXPECT_FALSE(knobs[0]->isActive());
    EXPECT_FALSE(knobs[1]->isActive());
    // No control is active any more: the next one assigns nothing.
    rig.controlChange(22, 90);
    EXPECT_EQ(knobs[0]->parameter()->midiControllers(), Numbers{21});
    EXPECT_EQ(knobs[3]->parameter()->midiControllers(), Numbers{});
}

TEST_F(MIDILearnRoot, LearnScreenLiesOverTheTopContainerAndStartsFreshEachTime) {
    ParentController& root = *rig.root;
    ControlButton* button = root.midiLearnButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->backgroundColor, QColor(34, 34, 34));
    // The same button opens and closes the learn screen, and its background colour follows that
    // state.
    root.midiLearnTapped();
    rig.env->pump();
    ASSERT_TRUE(root.isMIDILearnPanelVisible());
    MIDILearnController* screen = root.midiLearnController();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->parentWidget(), root.topContainerView());
    EXPECT_EQ(screen->geometry(), root.topContainerView()->rect());
    EXPECT_EQ(screen->conductor.get(), &rig.conductor());
    EXPECT_FALSE(screen->fromAboutPage);
    EXPECT_EQ(root.topChildView(), ChildView::midiLearnView);
    EXPECT_EQ(button->backgroundColor, QColor(68, 85, 101));

    root.midiLearnTapped();
    EXPECT_FALSE(root.isMIDILearnPanelVisible());
    EXPECT_EQ(root.topChildView(), ChildView::midiLearnView); // hiding keeps it
    EXPECT_EQ(button->backgroundColor, QColor(34, 34, 34));
    // Hiding does not destroy the screen at once; the root's pointer is checked for null after the
    // deferred deletions have run.
    kxtest::midilearn::deleteDeferred();
    EXPECT_EQ(root.midiLearnController(), nullptr);

    // From the about page; the next opening from the top bar starts fresh.
    root.showMIDILearnPanel(true);
    EXPECT_TRUE(root.midiLearnController()->fromAboutPage);
    root.midiLearnController()->doneTapped();
    // The closed screen is removed before the next tap, so the flag read below belongs to a new
    // screen and not to the one opened from the about page.
    kxtest::midilearn::deleteDeferred();
    root.midiLearnTapped();
    EXPECT_FALSE(root.midiLearnController()->fromAboutPage);

    // A panel tab while the screen is shown puts that panel on top and closes the screen.
    root.switchToPanel(ChildView::fxView, true);
    EXPECT_FALSE(root.isMIDILearnPanelVisible());
    EXPECT_EQ(root.topChildView(), ChildView::fxView);
    // isVisibleTo asks whether the panel would show if the container did, so the check does not
    // depend on a window being on screen.
    EXPECT_TRUE(root.panel(ChildView::fxView)->isVisibleTo(root.topContainerView()));
}

// The about page is on top when learning starts. The start has to hide the learn screen, show the
// strip and swap the about panel for the main one, so that there are knobs to touch.
TEST_F(MIDILearnRoot, LearningFromTheAboutPageBringsTheMainPanelUpUnderTheStrip) {
    ParentController& root = *rig.root;
    root.switchToPanel(ChildView::aboutView, true);
    root.showMIDILearnPanel(true);
    root.midiLearnController()->MIDILearnTapped();
    EXPECT_FALSE(root.isMIDILearnPanelVisible());
    EXPECT_TRUE(root.isMIDIStripVisible());
    EXPECT_EQ(root.topChildView(), ChildView::mainView);
    EXPECT_TRUE(root.panel(ChildView::mainView)->isVisibleTo(root.topContainerView()));
    EXPECT_FALSE(root.panel(ChildView::aboutView)->isVisibleTo(root.topContainerView()));
}

TEST_F(MIDILearnRoot, StripLiesBelowThePanelsOnceWithItsTextsAndDoneSavesEverything) {
    ParentController& root = *rig.root;
    startLearning();
    MIDILearnStripController* strip = root.midiLearnStripController();
    ASSERT_NE(strip, nullptr);
    const QRect au = root.auViewFrame();
    // The strip takes its left edge and width from the panel area and begins right under it: an
    // area at y 100 and 400 high puts it at y 500. The sum is used because QRect::bottom() is one
    // pixel less.
    EXPECT_EQ(strip->geometry(), QRect(au.x(), au.y() + au.height(), au.width(), 48));
    // Unlike the learn screen, the strip is a child of the root itself and not of the top
    // container.
    EXPECT_EQ(strip->parentWidget(), &root);
    EXPECT_EQ(root.displayText().toStdString(), "MIDI Learn: Touch a UI control");
    EXPECT_EQ(strip->displayLabel->text().toStdString(), "MIDI Learn: Touch a knob, slider, or button to assign");
    root.startMIDILearnFromUI(false); // started twice: added once
    EXPECT_EQ(std::count(root.childScreens().begin(), root.childScreens().end(), strip), 1);

    // Done with nothing learned: the map file holds an empty array.
    const std::string mapName = rig.conductor().midiMapName;
    const kxtest::ConsoleLines captured;
    strip->doneButton->click();
    // The text is taken before the pump, so the line has to be written during the click itself.
    const std::string console = captured.text();
    rig.env->pump();
    EXPECT_NE(console.find("Done button tapped!\n"), std::string::npos);
    EXPECT_FALSE(root.isMIDIStripVisible());
    EXPECT_EQ(strip->parentScreen(), nullptr);
    EXPECT_EQ(root.displayText().toStdString(), "MIDI Learn Off");
    EXPECT_EQ(kxtest::midilearn::readFile(kxtest::midilearn::containerMapFile(mapName)), "[]");
    for (MIDIKnob* knob : root.midiKnobs()) {
        EXPECT_FALSE(knob->midiLearnMode);
        EXPECT_FALSE(knob->hasHotSpot);
        // The hotspot views still exist after Done; they are just detached from their controls.
        EXPECT_EQ(knob->hotspotView->parent(), nullptr);
    }
    for (ToggleSwitchPirrow* toggle : root.toggleSwitches()) EXPECT_EQ(toggle->hotspotView->parent(), nullptr);

    // Done after learning: the settings and the map hold the numbers, the map only the mapped records.
    MIDIKnob* knob = rig.boundKnobs(1).front();
    startLearning();
    touch(*knob);
    rig.controlChange(74, 127);
    root.midiLearnDoneTapped();
    rig.env->pump();
    const auto map = MIDIMap::loadMIDIMap(mapName);
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->front().identifier, knob->parameter()->identifier());
    EXPECT_EQ(map->front().ccs, Numbers{74});
    const std::string settings =
        kxtest::midilearn::readFile(platform::Paths::appGroupContainer() / ParentAppSettings::kSettingsFileName);
    // The searched text stops after the numbers, so further fields of the record do not matter.
    // The identifier is inserted as it is, which works as long as it holds nothing that JSON
    // escapes.
    EXPECT_NE(settings.find("{\"identifier\":\"" + knob->parameter()->identifier() + "\",\"ccs\":[74]"),
              std::string::npos);
}

TEST_F(MIDILearnRoot, ResetEmptiesTheControlsParametersAndEveryOther) {
    MIDIKnob* knob = rig.boundKnobs(1).front();
    knob->parameter()->setMidiControllers({9});
    // Runs after the knob got its 9. If the knob's parameter is in this list it now holds 3,
    // otherwise it still holds 9; the last check covers both.
    for (InstrumentParameter* parameter : rig.conductor().allParameterControls()) parameter->setMidiControllers({3});
    rig.root->resetMIDIMappings();
    for (InstrumentParameter* parameter : rig.conductor().allParameterControls())
        EXPECT_TRUE(parameter->midiControllers().empty()) << parameter->identifier();
    EXPECT_TRUE(knob->parameter()->midiControllers().empty());
}

TEST_F(MIDILearnRoot, AControllerThatArrivesAfterTheRootIsGoneDoesNothing) {
    MIDIKnob* knob = rig.boundKnobs(1).front();
    // Fetched before the root goes, because the knob that hands it out goes with the root.
    const auto parameter = knob->parameter();
    startLearning();
    touch(*knob);
    rig.send(40, 1); // on its way to the main queue
    // The order is the point: the message is queued, then the root is destroyed, and the pump
    // delivers it with no root left to take it.
    rig.root.reset();
    rig.env->pump();
    EXPECT_TRUE(parameter->midiControllers().empty());
}

} // namespace midi_learn_root_test
