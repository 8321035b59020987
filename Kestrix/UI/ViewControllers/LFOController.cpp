/*
 * Builds and runs a panel with two LFO groups and one arpeggiator and sequencer group. buildView
 * creates the controls and wires their callbacks, and bindParameters later pairs the 21 bound
 * controls with conductor parameters by position. A step button reads its label's current step,
 * moves it by one and writes the result back through that label as a normalized value. The four
 * destination buttons are not among the bound controls: they share one chooser, are told apart by
 * a slot number from 0 to 3, and need their titles refreshed separately. Layout starts from a few
 * stored distances, which must be set before layOut runs.
 */
#include "Kestrix/UI/ViewControllers/LFOController.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <array>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/LFOPanelSteps.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

LFOController::LFOController(QWidget* parent) : ControlPanel(parent) {
    setObjectName(identifier);
}

// Observation ends here, while the object is still a whole LFOController. Once the base destructor
// runs, virtual calls no longer reach overrides such as presetLoadedNotification.
LFOController::~LFOController() {
    stopObserving();
}

// The order is a contract with the table in bindParameters, which is matched to this list by
// index. The pointers are filled in by buildView, so the list is of use only after that.
std::vector<ParameterController*> LFOController::controls() const {
    return {lfoToggle,        lfoRateKnob,          lfoAmountKnob,   lfo1WavePicker,     lfo2Toggle,
            lfo2RateKnob,     lfo2AmountKnob,       lfo2WavePicker,  lfo1ModeStepper,    lfo1SnapbackToggle,
            lfo2ModeStepper,  lfo2SnapbackToggle,   lfo1HzToggle,    lfo2HzToggle,       arpToggle,
            arpTypeStepper,   seqDestinationStepper, seqDivisionKnob, seqGateKnob,       arpRangeOctStepper,
            arpIntervalKnob};
}

// Ties a slot number to the conductor member that stores the destination and to the button that
// shows it. The numbers must agree with those the tap handlers put in selectedLFO. The array is
// built anew on each call and so picks up the buttons as they are now; call it after buildView.
std::array<lfopanels::OwnedSlot, 4> LFOController::ownedSlots() const {
    return {lfopanels::OwnedSlot{0, &Conductor::lfo1Dest1ParamControl, lfo1Dest1Button},
            lfopanels::OwnedSlot{1, &Conductor::lfo1Dest2ParamControl, lfo1Dest2Button},
            lfopanels::OwnedSlot{2, &Conductor::lfo2Dest1ParamControl, lfo2Dest1Button},
            lfopanels::OwnedSlot{3, &Conductor::lfo2Dest2ParamControl, lfo2Dest2Button}};
}

// ---- Life cycle ----

void LFOController::viewDidLoad() {
    ControlPanel::viewDidLoad();
    buildView();
    // The steppers exist only once buildView has run. The ranges given to the labels here are the
    // same members that the stepping methods normalize with; if the two differed, a written
    // position would stand for another step.
    for (StepParamLabel* mode : {lfo1ModeStepper, lfo2ModeStepper}) {
        mode->stepRange = lfoModeRange;
        mode->isLFOModeLabel = true;
        mode->roundedCorners = true;
    }
    seqDestinationStepper->stepRange = destinationRange;
    seqDestinationStepper->isDestinationLabel = true;
    seqDestinationStepper->roundedCorners = true;
    arpTypeStepper->stepRange = arpTypeRange;
    arpTypeStepper->isArpTypeLabel = true;
    arpTypeStepper->roundedCorners = true;
    arpRangeOctStepper->roundedCorners = true;
    arpRangeOctStepper->stepRange = arpOctRange;
    installDestinationButtonCallbacks();
    installLFOToggleCallbacks();
}

void LFOController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    for (LFOPanelFrame* frame : {lfo1WaveContainer, lfo2WaveContainer, rateBackground}) frame->roundToHeight();
    // Destination titles don't come through the parameter bindings, so they are brought up to date
    // each time the panel is about to appear.
    updateDestinationButtonTitles();
}

void LFOController::viewDidAppear() {
    bindParameters();
    ControlPanel::viewDidAppear();
    const double width = this->width();
    // A shift of -12 cancels layOut's margin of 12, so on a narrow panel the first group starts at
    // the left edge.
    if (width < phoneWidth) leftFrameConstraint = -12;
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone && width <= phoneWidth) {
        // Phones only: below phoneWidth the sizes are 8 and 13, at exactly phoneWidth they are 9
        // and 14.
        const double size = width < phoneWidth ? 8 : 9;
        setPhoneFontSizes(*this, size, size + 5);
    }
    // The left distance may just have changed, so the groups are placed again, and the frames are
    // rounded after that because their height can follow from the layout.
    layOut();
    for (LFOPanelFrame* frame : {lfo1WaveContainer, lfo2WaveContainer, rateBackground}) frame->roundToHeight();
}

// Pairs controls and parameters purely by index, so a control added to controls() needs its
// parameter at the same place here. For example, index 9 joins lfo1SnapbackToggle to
// lfoSnapbackEnableControl, whose name carries no LFO number. Swapping two entries would still
// compile and would bind the wrong parameter.
void LFOController::bindParameters() {
    // In the order of controls().
    static constexpr std::array<InstrumentParameter Conductor::*, 21> fields{
        &Conductor::lfo1EnableControl,
        &Conductor::lfo1RateControl,
        &Conductor::lfo1AmountControl,
        &Conductor::lfo1WaveControl,
        &Conductor::lfo2EnableControl,
        &Conductor::lfo2RateControl,
        &Conductor::lfo2AmountControl,
        &Conductor::lfo2WaveControl,
        &Conductor::lfo1ModeControl,
        &Conductor::lfoSnapbackEnableControl,
        &Conductor::lfo2ModeControl,
        &Conductor::lfo2SnapbackEnableControl,
        &Conductor::lfo1HzEnableControl,
        &Conductor::lfo2HzEnableControl,
        &Conductor::arpEnableControl,
        &Conductor::arpTypeControl,
        &Conductor::seqDestinationControl,
        &Conductor::seqDivisionControl,
        &Conductor::seqGateControl,
        &Conductor::arpOctaveControl,
        &Conductor::arpIntervalControl,
    };
    bindControls(controls(), fields);
}

void LFOController::installDestinationButtonCallbacks() {
    const auto slotList = ownedSlots();
    lfopanels::installDestinationButtonCallbacks(*this, slotList);
}

void LFOController::installLFOToggleCallbacks() {
    // The weak pointer turns null when the panel is destroyed, so a toggle callback that outlives
    // it does nothing. The numbers passed on, 1 and 2, are LFO numbers, not destination slots.
    QPointer<LFOController> weak(this);
    lfoToggle->secondaryCallback = [weak](bool on) {
        if (weak) weak->lfoToggleChanged(1, on);
    };
    lfo2Toggle->secondaryCallback = [weak](bool on) {
        if (weak) weak->lfoToggleChanged(2, on);
    };
}

// ---- Stepping ----

void LFOController::setLFOMode(int lfo, double value) {
    // An LFO number other than 1 or 2 finds no stepper and is ignored.
    StepParamLabel* stepper = lfo == 1 ? lfo1ModeStepper : lfo == 2 ? lfo2ModeStepper : nullptr;
    if (stepper != nullptr) setStepperValue(value, lfoModeRange, *stepper);
}

// Takes a plain step value, which may lie just outside the range after a step button, and lets
// wrappedStep settle it. Without a resulting step the label is left as it was. The label receives
// the normalized position, not the step itself.
void LFOController::setStepperValue(double value, tw::ClosedRange<double> range, StepParamLabel& stepper) {
    const auto step = lfopanels::wrappedStep(value, range);
    if (!step) return;
    lfopanels::writeThroughLabel(stepper, tw::normalized(*step, range));
}

// Kept apart from setStepperValue because wrappedStep gets an extra false here, an argument the
// other steppers leave out. Routing the destination through the shared method would change how its
// steps are settled.
void LFOController::setSeqDestination(double value) {
    const auto step = lfopanels::wrappedStep(value, destinationRange, false);
    if (!step) return;
    lfopanels::writeThroughLabel(*seqDestinationStepper, tw::normalized(*step, destinationRange));
}

// The step handlers start from the label's own stepValue, not from a separate counter: at 2, minus
// asks for 1 and plus for 3. None of them checks the limits, since that is left to the setter.
void LFOController::minusLFO1Mode() { setLFOMode(1, lfo1ModeStepper->stepValue - 1); }
void LFOController::plusLFO1Mode() { setLFOMode(1, lfo1ModeStepper->stepValue + 1); }
void LFOController::minusLFO2Mode() { setLFOMode(2, lfo2ModeStepper->stepValue - 1); }
void LFOController::plusLFO2Mode() { setLFOMode(2, lfo2ModeStepper->stepValue + 1); }
void LFOController::minusArpTypeTouchDown() { setStepperValue(arpTypeStepper->stepValue - 1, arpTypeRange, *arpTypeStepper); }
void LFOController::plusArpTypeTouchDown() { setStepperValue(arpTypeStepper->stepValue + 1, arpTypeRange, *arpTypeStepper); }
void LFOController::minusArpOctTouchDown() {
    setStepperValue(arpRangeOctStepper->stepValue - 1, arpOctRange, *arpRangeOctStepper);
}
void LFOController::plusArpOctTouchDown() {
    setStepperValue(arpRangeOctStepper->stepValue + 1, arpOctRange, *arpRangeOctStepper);
}
void LFOController::minusDestinationTouchDown() {
    // With no conductor the destination stays put, and the label isn't touched either.
    if (conductor() != nullptr) setSeqDestination(seqDestinationStepper->stepValue - 1);
}
void LFOController::plusDestinationTouchDown() {
    if (conductor() != nullptr) setSeqDestination(seqDestinationStepper->stepValue + 1);
}

// ---- LFO switches and destinations ----

void LFOController::lfoToggleChanged(int lfo, bool isOn) {
    if (conductor() == nullptr) return;
    lfopanels::lfoSwitched(*conductor(), lfo, isOn);
}

void LFOController::lfo1Dest1Tapped() {
    // The slot must be set before the chooser is presented, because presentDestinationChooser
    // reads selectedLFO. Despite its name it numbers destinations, two per LFO: LFO 2's second one
    // is 2 + 1 = 3.
    selectedLFO = 0;
    presentDestinationChooser();
}
void LFOController::lfo1Dest2Tapped() {
    selectedLFO = 1;
    presentDestinationChooser();
}
void LFOController::Lfo2Dest1Tapped() {
    selectedLFO = 2;
    presentDestinationChooser();
}
void LFOController::Lfo2Dest2Tapped() {
    selectedLFO = 3;
    presentDestinationChooser();
}

LFODestinationController* LFOController::destinationChooser() {
    return lfoDestinationCache.data();
}

void LFOController::presentDestinationChooser() {
    lfopanels::presentDestinationChooser(*this, *this, lfoDestinationCache, selectedLFO);
}

// The slot handed back with the choice decides which destination is written; selectedLFO isn't
// consulted here.
void LFOController::didSelectDestination(BaseParameter destination, int slot) {
    if (conductor() == nullptr) return;
    const auto slotList = ownedSlots();
    lfopanels::chooseDestination(*conductor(), destination, slot, slotList);
}

// Finishing only dismisses the chooser. The destination itself is written in didSelectDestination.
void LFOController::didFinishSelectingDestination() {
    lfopanels::dismissDestinationChooser(lfoDestinationCache);
}

void LFOController::updateDestinationButtonTitles() {
    const auto slotList = ownedSlots();
    lfopanels::updateDestinationButtonTitles(*this, slotList);
}

void LFOController::showDestinationTitle(ParameterTextButton& button, double index) {
    lfopanels::showDestinationTitle(conductor().get(), button, index);
}

void LFOController::presetLoadedNotification(const platform::Notification& notification) {
    // The base class handles the notification first. The titles then follow only if the preset was
    // loaded for this panel's instrument, so one meant for another instance doesn't trigger a
    // refresh.
    ControlPanel::presetLoadedNotification(notification);
    // The titles are set by a main-queue task.
    if (conductor() != nullptr && isAddressedToThisInstrument(notification)) updateDestinationButtonTitles();
}

// ---- View ----

void LFOController::buildView() {
    using lfopanels::makeCaption;
    // The groups are children of the panel, so Qt deletes them with it.
    auto* lfo1 = new LFOPanelGroup("LFO 1", this);
    auto* lfo2 = new LFOPanelGroup("LFO 2", this);
    auto* rhythm = new LFOPanelGroup("ARP / SEQ", this);
    // layOut finds the groups by these exact names; if one is changed here alone, layOut returns
    // early and places nothing.
    lfo1->setObjectName("lfo1Frame");
    lfo2->setObjectName("lfo2Frame");
    rhythm->setObjectName("rateFrame");

    // One description serves both LFOs. The outlets are taken as references to pointers, so the
    // lambda fills in the panel's own members; passed by value they would stay null.
    const auto lfoGroup = [](LFOPanelGroup& group, ToggleSwitchPirrow*& toggle, ImageKnob*& rate, ImageKnob*& amount,
                             LFOPanelFrame*& waveContainer, LFOWavePicker*& wave, StepParamLabel*& mode,
                             PresetUIButton*& minus, PresetUIButton*& plus, ToggleSwitchPirrow*& snapback,
                             ToggleSwitchPirrow*& hertz, LFODestinationButton*& dest1, LFODestinationButton*& dest2) {
        toggle = group.addToggle("ON", {262, 8, 56, 26});
        rate = group.addKnob("RATE", {14, 42, 64, 64});
        amount = group.addKnob("AMOUNT", {92, 42, 64, 64});
        waveContainer = group.addFrame({172, 42, 146, 40});
        wave = new LFOWavePicker(&group);
        // The picker sits 4 units inside its frame on every side: 172 + 4 = 176 across, and 146 -
        // 8 = 138 wide.
        group.track(wave, {176, 46, 138, 32});
        group.addCaption("MODE", {172, 86, 146, 14});
        mode = group.addStepper({172, 102, 146, 28}, minus, plus);
        snapback = group.addToggle("SNAPBACK", {14, 134, 96, 26});
        hertz = group.addToggle("HZ", {118, 134, 52, 26});
        group.addCaption("DEST 1", {14, 166, 60, 30});
        dest1 = group.addDestinationButton({78, 166, 240, 30});
        group.addCaption("DEST 2", {14, 202, 60, 30});
        dest2 = group.addDestinationButton({78, 202, 240, 30});
    };
    lfoGroup(*lfo1, lfoToggle, lfoRateKnob, lfoAmountKnob, lfo1WaveContainer, lfo1WavePicker, lfo1ModeStepper,
             minusLFO1ModeButton, plusLFO1ModeButton, lfo1SnapbackToggle, lfo1HzToggle, lfo1Dest1Button, lfo1Dest2Button);
    lfoGroup(*lfo2, lfo2Toggle, lfo2RateKnob, lfo2AmountKnob, lfo2WaveContainer, lfo2WavePicker, lfo2ModeStepper,
             minusLFO2ModeButton, plusLFO2ModeButton, lfo2SnapbackToggle, lfo2HzToggle, lfo2Dest1Button, lfo2Dest2Button);

    arpToggle = rhythm->addToggle("ARP", {262, 8, 56, 26});
    // Added before the knobs so that it lies beneath them. It spans 8 to 174 across, which takes
    // in RATE and GATE but not INTERVAL, which starts at 200.
    rateBackground = rhythm->addFrame({8, 38, 166, 92});
    seqDivisionKnob = rhythm->addKnob("RATE", {14, 42, 64, 64});
    seqGateKnob = rhythm->addKnob("GATE", {96, 42, 64, 64});
    arpIntervalKnob = rhythm->addKnob("INTERVAL", {200, 42, 64, 64});
    // Must directly follow the INTERVAL knob: a caption added in between would be the one picked
    // up.
    labelInterval = rhythm->lastCaption();
    rhythm->addCaption("DEST", {8, 140, 80, 28});
    seqDestinationStepper = rhythm->addStepper({92, 140, 226, 28}, minusDestinationButton, plusDestinationButton);
    rhythm->addCaption("ARP TYPE", {8, 174, 80, 28});
    arpTypeStepper = rhythm->addStepper({92, 174, 226, 28}, minusArpTypeButton, plusArpTypeButton);
    rhythm->addCaption("RANGE", {8, 208, 80, 28});
    arpRangeOctStepper = rhythm->addStepper({92, 208, 226, 28}, minusArpOctButton, plusArpOctButton);

    // Wiring comes after the groups are filled, since the step buttons are created by addStepper.
    // The callback drops the button's value and calls the given member only while the panel still
    // exists.
    const auto action = [this](PresetUIButton* button, void (LFOController::*step)()) {
        QPointer<LFOController> weak(this);
        button->callback = [weak, step](double) {
            if (weak) (weak.data()->*step)();
        };
    };
    action(minusLFO1ModeButton, &LFOController::minusLFO1Mode);
    action(plusLFO1ModeButton, &LFOController::plusLFO1Mode);
    action(minusLFO2ModeButton, &LFOController::minusLFO2Mode);
    action(plusLFO2ModeButton, &LFOController::plusLFO2Mode);
    action(minusArpTypeButton, &LFOController::minusArpTypeTouchDown);
    action(plusArpTypeButton, &LFOController::plusArpTypeTouchDown);
    action(minusArpOctButton, &LFOController::minusArpOctTouchDown);
    action(plusArpOctButton, &LFOController::plusArpOctTouchDown);
    action(minusDestinationButton, &LFOController::minusDestinationTouchDown);
    action(plusDestinationButton, &LFOController::plusDestinationTouchDown);
    const auto tap = [this](LFODestinationButton* button, void (LFOController::*tapped)()) {
        QPointer<LFOController> weak(this);
        button->tapped = [weak, tapped] {
            if (weak) (weak.data()->*tapped)();
        };
    };
    tap(lfo1Dest1Button, &LFOController::lfo1Dest1Tapped);
    tap(lfo1Dest2Button, &LFOController::lfo1Dest2Tapped);
    tap(lfo2Dest1Button, &LFOController::Lfo2Dest1Tapped);
    tap(lfo2Dest2Button, &LFOController::Lfo2Dest2Tapped);
    layOut();
}

void LFOController::layOut() {
    auto* lfo1 = findChild<LFOPanelGroup*>("lfo1Frame", Qt::FindDirectChildrenOnly);
    auto* lfo2 = findChild<LFOPanelGroup*>("lfo2Frame", Qt::FindDirectChildrenOnly);
    auto* rhythm = findChild<LFOPanelGroup*>("rateFrame", Qt::FindDirectChildrenOnly);
    // A resize can arrive before buildView has made the groups; there is nothing to place then.
    if (lfo1 == nullptr || lfo2 == nullptr || rhythm == nullptr) return;
    const double margin = 12;
    const double gap = 10;
    const double left = margin + leftFrameConstraint;
    const double top = topConstraint;
    // Three equal columns share what is left after the margins and two gaps. With width 800 and a
    // left distance of -12, left is 0 and a column is (800 - 0 - 12 - 20) / 3 = 256 wide, so the
    // columns start at 0, 266 and 532 and the last ends at 788. The lower bound of zero keeps a
    // tiny panel from producing negative sizes.
    const double groupWidth = std::max(0.0, (width() - left - margin - 2 * gap) / 3);
    const double groupHeight = std::max(0.0, height() - top - margin);
    lfo1->setGeometry(QRectF(left, top, groupWidth, groupHeight).toRect());
    lfo2->setGeometry(QRectF(left + groupWidth + gap, top, groupWidth, groupHeight).toRect());
    rhythm->setGeometry(QRectF(left + 2 * (groupWidth + gap), top, groupWidth, groupHeight).toRect());
    lfopanels::coverPanel(lfoDestinationCache, *this);
}

void LFOController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    // The plug-in recomputes its distances from the new width on every resize and calls layOut
    // itself. Other variants reuse the distances already stored.
    if (screenVariant() == ScreenVariant::plugIn) {
        compactLayoutPass();
    } else {
        layOut();
    }
}

void LFOController::compactLayoutPass() {
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) setPhoneFontSizes(*this, 9, 15);
    // Here a width of exactly phoneWidth counts as narrow. With layOut's margin of 12 the first
    // group then starts at 12 - 8 = 4, otherwise at 12 + 8 = 20. Both distances must be set before
    // layOut reads them.
    const bool narrow = width() <= phoneWidth;
    leftFrameConstraint = narrow ? -8 : 8;
    topConstraint = narrow ? 12 : 16;
    layOut();
    for (LFOPanelFrame* frame : {lfo1WaveContainer, lfo2WaveContainer, rateBackground}) {
        if (frame == nullptr) continue;
        // Half the height gives fully rounded ends, so a frame 40 high gets a radius of 20. This
        // has to come after layOut, which can change the height.
        frame->cornerRadius = frame->height() * 0.5;
        frame->update();
    }
}

void LFOController::paintEvent(QPaintEvent*) {
    // Qt paints child widgets after their parent, so this fill ends up behind the groups.
    QPainter painter(this);
    painter.fillRect(rect(), LFOPanelGroup::kPanelBackground);
}
