// The mod-wheel pop-up against a real conductor and the settings holder, against a delegate
// without a conductor and without a delegate; the click outside its frame; the MIDI input row;
// and the schematic's scroll content.

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/MIDICell.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMODController.hpp"
#include "Kestrix/UI/PopUpControllers/SchematicPopUp.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace mod_wheel_popup_test {

/// The root controller's part: the settings holder stores, the display requests are recorded.
class Delegate : public ModWheelDelegate {
public:
    // May be null: one test leaves conductor_ unset to stand for a root without a conductor.
    std::shared_ptr<Conductor> conductor() const override { return conductor_; }
    // The request is counted first, so stores is right even when no settings holder is attached;
    // only with a holder is the file written.
    void storeAppSettings() override {
        ++stores;
        if (settings) settings->storeAppSettings();
    }
    // The value is recorded exactly as the pop-up passes it, which lets a test tell a segment
    // number from a normalised value.
    void displayParameterValue(BaseParameter parameter, float value) override { displayed.emplace_back(parameter, value); }

    std::shared_ptr<Conductor> conductor_;
    std::shared_ptr<ParentAppSettings> settings;
    int stores = 0;
    std::vector<std::pair<BaseParameter, float>> displayed;
};

// Reads the file anew on each call. If it is missing or empty the parse throws and the test fails,
// rather than comparing against defaults.
nlohmann::json storedSettings() {
    std::ifstream in(platform::Paths::appGroupContainer() / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// The minus and plus cells of a stepper laid out at 109 × 37.
const QPointF kMinus(15, 18), kPlus(88, 18);

/// The pop-up as the root controller sets it up for `conductor` (0, 2, −2 without one).
std::unique_ptr<PopUpMODController> presented(const std::shared_ptr<Delegate>& delegate) {
    // The three values are set before the view loads, so the controls start from them. The
    // conductor keeps the lower bend range as a positive count and the pop-up shows it as
    // negative: 2 becomes -2.
    auto popUp = std::make_unique<PopUpMODController>();
    popUp->delegate = delegate;
    // A null delegate and a delegate without a conductor both take the else branch.
    if (const auto conductor = delegate ? delegate->conductor() : nullptr) {
        popUp->modWheelDestination = static_cast<int>(conductor->modwheelDest().rawValue());
        popUp->pitchBendUpperSemitones = conductor->pitchBendUpperSemitones;
        popUp->pitchBendLowerSemitones = -conductor->pitchBendLowerSemitones;
    } else {
        popUp->modWheelDestination = 0;
        popUp->pitchBendUpperSemitones = 2;
        popUp->pitchBendLowerSemitones = -2;
    }
    popUp->loadViewIfNeeded();
    popUp->beginAppearance();
    popUp->endAppearance();
    return popUp;
}

// Each test gets a conductor environment of its own, so ranges and destinations changed in one
// test do not reach the next.
class ModWheelPopUp : public ::testing::Test {
protected:
    // The environment is still alive at this point; as a member it goes only when the fixture
    // itself is destroyed, after TearDown.
    void TearDown() override { platform::MainLoop::install(); }

    kxtest::ConductorEnvironment env;
};

// One press is followed all the way: the stepper goes from -2 to -3, the conductor holds 3, one
// store is requested and the settings file says 3.
TEST_F(ModWheelPopUp, BendRangesReachTheConductorAndAreStoredEvenAtTheLimits) {
    auto delegate = std::make_shared<Delegate>();
    delegate->conductor_ = env.conductor;
    delegate->settings = std::make_shared<ParentAppSettings>();
    delegate->settings->setConductor(env.conductor);
    // Set before the pop-up is presented, because presented() copies the ranges once.
    env.conductor->pitchBendLowerSemitones = 2;
    env.conductor->pitchBendUpperSemitones = 12;
    const auto popUp = presented(delegate);
    EXPECT_EQ(popUp->bendLowerRangeStepper->value(), -2);
    EXPECT_EQ(popUp->bendUpperRangeStepper->value(), 12);

    kxtest::touches::tap(*popUp->bendLowerRangeStepper, kMinus);
    EXPECT_EQ(popUp->bendLowerRangeStepper->value(), -3);
    EXPECT_EQ(env.conductor->pitchBendLowerSemitones.load(), 3);
    EXPECT_EQ(delegate->stores, 1);
    EXPECT_EQ(storedSettings().at("pitchBendLowerSemitones"), 3);

    // At a limit a press changes nothing, yet the callback runs and the settings are stored again.
    struct Case {
        Stepper* stepper;
        double start;
        QPointF cell;
    };
    // The upper range runs from 0 to 12 and the lower from -12 to 0. Each case starts at one end
    // and presses the cell that would go beyond it.
    const Case cases[] = {{popUp->bendUpperRangeStepper, 12, kPlus},
                          {popUp->bendUpperRangeStepper, 0, kMinus},
                          {popUp->bendLowerRangeStepper, -12, kMinus},
                          {popUp->bendLowerRangeStepper, 0, kPlus}};
    for (const Case& c : cases) {
        c.stepper->setValue(c.start);
        // Counted after setValue, so the difference of one belongs to the tap alone.
        const int before = delegate->stores;
        kxtest::touches::tap(*c.stepper, c.cell);
        EXPECT_EQ(c.stepper->value(), c.start);
        EXPECT_EQ(delegate->stores, before + 1);
    }
    // The last case of each stepper stands at 0, and the conductor and the file have to agree with
    // it.
    EXPECT_EQ(env.conductor->pitchBendUpperSemitones.load(), 0);
    EXPECT_EQ(env.conductor->pitchBendLowerSemitones.load(), 0);
    EXPECT_EQ(storedSettings().at("pitchBendUpperSemitones"), 0);
}

// Seven segments spread evenly over 0 to 1, so a segment's value is its index divided by 6:
// segment 3 gives 0.5 and segment 6 gives 1.
TEST_F(ModWheelPopUp, SegmentsWriteTheDestinationAndAskForItsDisplay) {
    auto delegate = std::make_shared<Delegate>();
    delegate->conductor_ = env.conductor;
    const auto popUp = presented(delegate);
    EXPECT_EQ(popUp->modWheelSegment->count(), 7);
    EXPECT_EQ(popUp->modWheelSegment->selectedSegmentIndex(), 0);
    for (const auto& [segment, value] : {std::pair{0, 0.0f}, std::pair{3, 0.5f}, std::pair{6, 1.0f}}) {
        popUp->modWheelSegment->click(segment);
        EXPECT_FLOAT_EQ(env.conductor->modwheelDestinationControl.param()->value(), value);
        // Reading the destination back turns the normalised value into the segment index again.
        EXPECT_EQ(env.conductor->modwheelDest().rawValue(), segment);
        // back() on an empty vector is undefined, so the test stops here if no display was
        // requested.
        ASSERT_FALSE(delegate->displayed.empty());
        // The display request carries the segment number, for example 3, and not the 0.5 written
        // to the parameter.
        EXPECT_EQ(delegate->displayed.back(), std::make_pair(BaseParameter(BaseParameter::modwheelDestination),
                                                             static_cast<float>(segment)));
    }
    // One request per click, including the first, which chose the segment already selected.
    EXPECT_EQ(delegate->displayed.size(), 3u);

    // The next presentation shows the conductor's destination.
    const auto again = presented(delegate);
    // The new pop-up has only the conductor to learn this from: 6 is the last segment clicked in
    // the earlier one.
    EXPECT_EQ(again->modWheelSegment->selectedSegmentIndex(), 6);
}

// The environment's conductor is attached to neither pop-up here. It serves as a witness that must
// keep its values.
TEST_F(ModWheelPopUp, WithoutConductorOrDelegateOnlyWhatThePartSaysHappens) {
    // A delegate without a conductor: stored and displayed, nothing applied.
    auto delegate = std::make_shared<Delegate>();
    // Taken before any press, for comparison after both halves of the test.
    const float destination = env.conductor->modwheelDestinationControl.param()->value();
    const auto popUp = presented(delegate);
    EXPECT_EQ(popUp->bendLowerRangeStepper->value(), -2);
    kxtest::touches::tap(*popUp->bendUpperRangeStepper, kPlus);
    kxtest::touches::tap(*popUp->bendLowerRangeStepper, kMinus);
    popUp->modWheelSegment->click(4);
    // The steppers move from the fallback values, 2 to 3 and -2 to -3, although no conductor takes
    // the change.
    EXPECT_EQ(popUp->bendUpperRangeStepper->value(), 3);
    EXPECT_EQ(popUp->bendLowerRangeStepper->value(), -3);
    // The two bend presses each ask for a store; the segment click asks only for a display.
    EXPECT_EQ(delegate->stores, 2);
    EXPECT_EQ(delegate->displayed.size(), 1u);
    EXPECT_EQ(env.conductor->pitchBendUpperSemitones.load(), 2);
    EXPECT_EQ(env.conductor->modwheelDestinationControl.param()->value(), destination);

    // No delegate: only the screen changes.
    const auto alone = presented(nullptr);
    kxtest::touches::tap(*alone->bendUpperRangeStepper, kPlus);
    alone->modWheelSegment->click(2);
    EXPECT_EQ(alone->bendUpperRangeStepper->value(), 3);
    EXPECT_EQ(alone->modWheelSegment->selectedSegmentIndex(), 2);
    // Still the two from the first half: the pop-up without a delegate has nobody to ask.
    EXPECT_EQ(delegate->stores, 2);
    EXPECT_EQ(env.conductor->modwheelDestinationControl.param()->value(), destination);
}

TEST(ModWheelPopUpPresentation, AClickInsideTheFrameKeepsItAndOneOutsideClosesIt) {
    platform::Screen presenter;
    presenter.resize(800, 600);
    presenter.loadViewIfNeeded();
    presenter.show();
    // A cast of a null pointer stays null, so the assertion below still catches a presentation
    // that failed.
    auto* popUp = static_cast<PopUpMODController*>(presenter.presentPopover(
        std::make_unique<PopUpMODController>(), {QSize(PopUpMODController::kWidth, PopUpMODController::kHeight)}));
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->size(), QSize(380, 320));
    // This click goes to the framed view itself, near its top edge, and must not count as one
    // outside.
    QTest::mouseClick(popUp->popupView, Qt::LeftButton, {}, QPoint(popUp->popupView->width() / 2, 8));
    EXPECT_EQ(presenter.presentedScreen(), popUp);
    // Sent to the pop-up at its left edge, beside the framed view. From here on only the presenter
    // is asked, because the closed pop-up may already be gone.
    QTest::mouseClick(popUp, Qt::LeftButton, {}, QPoint(2, popUp->height() / 2));
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

TEST(MIDIInputRow, ShowsTheSourceNameAndACheckmarkOnlyWhileOpen) {
    // The second argument is the open state, so the source starts closed.
    auto input = std::make_shared<MIDIInput>("Keystation 49", false);
    MIDICell cell;
    cell.configure(input);
    EXPECT_EQ(cell.cellLabel->text(), "Keystation 49");
    EXPECT_FALSE(cell.showsCheckmark());
    // Shared pointers compare by identity: the cell keeps the very source it was given, not a
    // copy.
    EXPECT_EQ(cell.currentInput, input);

    // The settings pop-up flips the source and reloads its rows.
    input->isOpen = !input->isOpen;
    // The row takes the open state when it is configured, so it is configured again after the
    // flip.
    cell.configure(input);
    EXPECT_TRUE(cell.showsCheckmark());

    // A selection never shows: the background stays fully transparent.
    cell.resize(300, MIDICell::kRowHeight);
    // The reference picture is taken after the resize and before the selection, so a difference
    // between the two could only come from selecting.
    const QImage unselected = cell.grab().toImage();
    cell.setSelected(true);
    EXPECT_EQ(cell.backgroundColour().alpha(), 0);
    EXPECT_EQ(cell.grab().toImage(), unselected);
    // A null source must clear what the open one left behind, both the name and the checkmark.
    cell.configure(nullptr);
    EXPECT_FALSE(cell.showsCheckmark());
    EXPECT_TRUE(cell.cellLabel->text().isEmpty());
}

// The 24 points are added to the height only. Checking against the constant and against the image
// view also ties the view's size to the constant.
TEST(SchematicPopUp, ContentIsThePicturePlus24AndBouncesVertically) {
    SchematicPopUp popUp;
    popUp.loadViewIfNeeded();
    EXPECT_EQ(popUp.contentSize(), QSize(SchematicPopUp::kSchematicSize.width(), SchematicPopUp::kSchematicSize.height() + 24));
    EXPECT_EQ(popUp.contentSize(), QSize(popUp.schematicImage->width(), popUp.schematicImage->height() + 24));
    EXPECT_TRUE(popUp.alwaysBounceVertical);
    EXPECT_EQ(popUp.runImage->animation(), AnimatedImage::named("foxWalk_", 12, 1.1));
    // The size checks would hold for an image view without a picture too, so this one shows that
    // the picture was really loaded.
    EXPECT_FALSE(popUp.schematicImage->image().isNull());
    EXPECT_EQ(popUp.moreView->borderWidth, 3);
    EXPECT_EQ(popUp.moreView->cornerRadius, 16);
}

} // namespace mod_wheel_popup_test
