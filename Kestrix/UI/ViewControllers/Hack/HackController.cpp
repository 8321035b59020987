/*
 * Runs the panel for LFO 3, flanger, vibrato, pitch bends, the two layers' key ranges and the A4
 * tuning. `viewDidLoad` builds the views first, because nearly everything else dereferences them,
 * and installs the callbacks last. The controls listed by `controls()` are tied to conductor
 * parameters through the base, while the tuning stepper and its two switches call the conductor
 * directly. The LFO destinations go through the shared `lfopanels` functions, which get this
 * panel's two slots from `ownedSlots()`. Callbacks hold the panel weakly and do nothing once it is
 * gone.
 */
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/LFOPanelSteps.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace {

/// The first descendant of `root` that carries `tag`.
QWidget* hackViewWithTag(QWidget& root, int tag) {
    // The search is recursive by default, so labels inside the groups are found as well.
    for (QWidget* child : root.findChildren<QWidget*>()) {
        const QVariant value = child->property(HackController::tagProperty);
        // An unset property gives an invalid variant whose `toInt()` is 0; without the validity
        // test, tag 0 would match every untagged widget.
        if (value.isValid() && value.toInt() == tag) return child;
    }
    return nullptr;
}

} // namespace

HackController::HackController(QWidget* parent) : ControlPanel(parent) {
    setObjectName(identifier);
}

HackController::~HackController() {
    // Ends deliveries while this class's override of the preset handler and its members still
    // exist.
    stopObserving();
}

// The order is a contract with the field table in `bindParameters`, which matches by position; add
// or move a control in both places.
std::vector<ParameterController*> HackController::controls() const {
    return {lfo3Toggle,       lfo3RateKnob,         lfo3AmountKnob,        lfo3WavePicker,     lfo3ModeStepper,
            lfo3SnapbackToggle, globalBendKnob,     layer1BendKnob,        layer2BendKnob,     flangerRateKnob,
            flangerDepthKnob, flangerEnableToggle,  voiceVibratoRateKnob,  voiceVibratoDepthKnob, layer1LowNote,
            layer1HighNote,   layer2LowNote,        layer2HighNote,        lfo3HzToggle};
}

// The numbers 4 and 5 are the ones the two tap handlers store in `selectedLFO`, and
// `didSelectDestination` passes its slot on together with this list, so they must agree. The
// button pointers are set by `buildView`.
std::array<lfopanels::OwnedSlot, 2> HackController::ownedSlots() const {
    return {lfopanels::OwnedSlot{4, &Conductor::lfo3Dest1ParamControl, lfo3Dest1Button},
            lfopanels::OwnedSlot{5, &Conductor::lfo3Dest2ParamControl, lfo3Dest2Button}};
}

// ---- Life cycle ----

void HackController::viewDidLoad() {
    ControlPanel::viewDidLoad();
    // Creates every control that the lines below dereference.
    buildView();
    lfo3ModeStepper->stepRange = lfoModeRange;
    lfo3ModeStepper->isLFOModeLabel = true;
    lfo3ModeStepper->roundedCorners = true;
    tuningStepper->valueRange = tuningRange;
    // Runs before `installControlCallbacks`, so this starting value is only shown and does not
    // reach `setTuning` and the conductor.
    tuningStepper->setValue(440);
    for (StepParamLabel* note : {layer1LowNote, layer1HighNote, layer2LowNote, layer2HighNote}) {
        note->stepRange = {0, 127};
        note->roundedCorners = true;
        note->isKeyMapLabel = true;
    }
    // Collecting in ascending tag order makes a label's index equal to its tag minus the lower
    // bound, which the tap callback relies on. That holds only while no tag in the range lacks a
    // label, since a missing one is skipped and the later ones move up.
    for (int tag = stepLabelTags.lowerBound; tag <= stepLabelTags.upperBound; ++tag) {
        if (auto* label = dynamic_cast<StepParamLabel*>(hackViewWithTag(*this, tag))) stepParamLabels.push_back(label);
    }
    installDestinationButtonCallbacks();
    installControlCallbacks();
}

void HackController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    lfo3WaveContainer->roundToHeight();
    updateDestinationButtonTitles();
}

void HackController::viewDidAppear() {
    bindParameters();
    ControlPanel::viewDidAppear();
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone && width() < phoneWidth) {
        setPhoneFontSizes(*this, 8, 12);
        // Cancels the margin of 12 in `layOut`, so the first group starts at x 0. The three
        // constraints take effect only through the `layOut` call that follows them.
        leftFrameConstraint = -12;
        bottomRightFrameConstraint = 0;
        circuitTrailingConstraint = 0;
        layOut();
    }
    // Repeated after `viewWillAppear` because the phone branch may just have changed the
    // container's height.
    lfo3WaveContainer->roundToHeight();
    // `showTips` sets the flag itself, so coming back to the panel does not bring the tips again.
    if (!didShowTips) showTips();
}

void HackController::bindParameters() {
    // In the order of controls().
    static constexpr std::array<InstrumentParameter Conductor::*, 19> fields{
        &Conductor::lfo3EnableControl,
        &Conductor::lfo3RateControl,
        &Conductor::lfo3AmountControl,
        &Conductor::lfo3WaveControl,
        &Conductor::lfo3ModeControl,
        &Conductor::lfo3SnapbackEnableControl,
        &Conductor::globalBendTuningControl,
        &Conductor::layer1BendTuningControl,
        &Conductor::layer2BendTuningControl,
        &Conductor::flangerRateControl,
        &Conductor::flangerDepthControl,
        &Conductor::flangerEnableControl,
        &Conductor::voiceVibratoRateControl,
        &Conductor::voiceVibratoDepthControl,
        &Conductor::layer1LowNoteControl,
        &Conductor::layer1HighNoteControl,
        &Conductor::layer2LowNoteControl,
        &Conductor::layer2HighNoteControl,
        &Conductor::lfo3HzEnableControl,
    };
    // The array holds 19 entries for 19 controls, and the HZ switch is last in both. Every field
    // has the same type, so the compiler would not notice two swapped entries.
    bindControls(controls(), fields);
}

void HackController::installDestinationButtonCallbacks() {
    const auto slotList = ownedSlots();
    lfopanels::installDestinationButtonCallbacks(*this, slotList);
}

void HackController::installControlCallbacks() {
    // Becomes null when the panel is destroyed, so a callback fired later finds nothing to act on.
    QPointer<HackController> weak(this);
    for (StepParamLabel* label : stepParamLabels) {
        label->tappedCallback = [weak, label](double) {
            // The tag is turned back into an index into `stepParamLabels`; with a lower bound of
            // 200, the label tagged 202 gives 2.
            if (weak) weak->showNoteEntry(label->property(tagProperty).toInt() - weak->stepLabelTags.lowerBound);
        };
    }
    altTuning432Toggle->secondaryCallback = [weak](bool on) {
        if (weak) weak->altTuningToggled(on);
    };
    // The switch's state is ignored: turning it either way goes back to 440.
    resetTuningToggle->secondaryCallback = [weak](bool) {
        if (weak) weak->resetTuning();
    };
    tuningStepper->callback = [weak](double value) {
        if (weak) weak->setTuning(value);
    };
    // Each note of a pair becomes a limit of the other: with the low label at 48, the high label's
    // `internalRangeLow` is 48, and `setKeyRangeNote` passes that limit on when a note is typed.
    // The other label is captured as a bare pointer, which the test of `weak` covers because it
    // lives within the panel.
    const auto couple = [weak](StepParamLabel* low, StepParamLabel* high) {
        low->secondaryCallback = [weak, high](double note) {
            // Converting NaN or an infinity to `int` is undefined, so such a note leaves the limit
            // as it was.
            if (weak && std::isfinite(note)) high->internalRangeLow = static_cast<int>(std::round(note));
        };
        high->secondaryCallback = [weak, low](double note) {
            if (weak && std::isfinite(note)) low->internalRangeHigh = static_cast<int>(note);
        };
    };
    couple(layer1LowNote, layer1HighNote);
    couple(layer2LowNote, layer2HighNote);
    lfo3Toggle->secondaryCallback = [weak](bool on) {
        if (weak) weak->lfoToggleChanged(3, on);
    };
}

// ---- LFO 3 ----

void HackController::setLFOMode(int lfo, double value) {
    if (lfo != 3) return;
    // When no step comes back, nothing is written and the label keeps its mode. Otherwise the
    // value goes out through the label in normalized form, the same way for a button press as for
    // any other caller.
    if (const auto step = lfopanels::wrappedStep(value, lfoModeRange))
        lfopanels::writeThroughLabel(*lfo3ModeStepper, tw::normalized(*step, lfoModeRange));
}

// One below or above the current step may lie outside `lfoModeRange`; `setLFOMode` sends it
// through `wrappedStep` before it is written.
void HackController::minusLFO3Mode() { setLFOMode(3, lfo3ModeStepper->stepValue - 1); }
void HackController::plusLFO3Mode() { setLFOMode(3, lfo3ModeStepper->stepValue + 1); }

void HackController::lfoToggleChanged(int lfo, bool isOn) {
    if (conductor() == nullptr) return;
    lfopanels::lfoSwitched(*conductor(), lfo, isOn);
}

void HackController::lfo3Dest1Tapped() {
    // Must be set before the chooser is presented, since `presentDestinationChooser` passes it on
    // as the slot being chosen for.
    selectedLFO = 4;
    presentDestinationChooser();
}

void HackController::lfo3Dest2Tapped() {
    selectedLFO = 5;
    presentDestinationChooser();
}

LFODestinationController* HackController::destinationChooser() {
    return lfoDestinationCache.data();
}

void HackController::presentDestinationChooser() {
    lfopanels::presentDestinationChooser(*this, *this, lfoDestinationCache, selectedLFO);
}

void HackController::didSelectDestination(BaseParameter destination, int slot) {
    // Without a conductor there is no parameter to take the choice, so it is dropped.
    if (conductor() == nullptr) return;
    const auto slotList = ownedSlots();
    lfopanels::chooseDestination(*conductor(), destination, slot, slotList);
}

void HackController::didFinishSelectingDestination() {
    lfopanels::dismissDestinationChooser(lfoDestinationCache);
}

void HackController::updateDestinationButtonTitles() {
    const auto slotList = ownedSlots();
    lfopanels::updateDestinationButtonTitles(*this, slotList);
}

void HackController::showDestinationTitle(ParameterTextButton& button, double index) {
    lfopanels::showDestinationTitle(conductor().get(), button, index);
}

void HackController::presetLoadedNotification(const platform::Notification& notification) {
    ControlPanel::presetLoadedNotification(notification);
    // Whatever instrument it names.
    updateDestinationButtonTitles();
}

// ---- Tuning ----

void HackController::minusTuning() { setTuning(tuningStepper->value() - 1); }
void HackController::plusTuning() { setTuning(tuningStepper->value() + 1); }

void HackController::setTuning(double value) {
    // A value for which no tuning comes back changes nothing at all: neither stepper, conductor,
    // switches nor display.
    const auto tuning = lfopanels::wrappedTuning(value);
    if (!tuning) return;
    const double f = *tuning;
    tuningStepper->setValue(f);
    if (conductor() != nullptr) conductor()->setKeyATuning(f);
    // Each switch stands for one exact frequency and is cleared once the tuning leaves it: 441
    // clears both, 432 clears only the reset switch. Reaching 440 or 432 by stepping does not turn
    // the matching switch on.
    if (f != 440 && resetTuningToggle->isSelected()) resetTuningToggle->setIsOn(false);
    if (f != 432 && altTuning432Toggle->isSelected()) altTuning432Toggle->setIsOn(false);
    // The cast cuts off any fraction for the text, so 441.7 would read 441, while the conductor
    // receives `f` unchanged.
    const std::string text = "A4 Tuning: " + std::to_string(static_cast<int>(f)) + " Hz";
    showTuningMessageOnce();
    postDisplayText(text);
}

void HackController::altTuningToggled(bool isOn) {
    if (conductor() != nullptr) {
        // The choice is recorded even while the conductor is still loading; the tuning itself is
        // applied here only when it is fully loaded.
        conductor()->is432Tuning = isOn;
        if (conductor()->isFullyLoaded.load()) conductor()->setKeyATuning(isOn ? 432 : 440);
    }
    if (!isOn) {
        postDisplayText("Standard 440 Tuning");
        return;
    }
    showTuningMessageOnce();
    // The two switches exclude each other, so choosing 432 clears the reset switch, just as
    // `resetTuning` clears this one.
    resetTuningToggle->setIsOn(false);
    tuningStepper->setValue(432);
    postDisplayText("Alt 432 Tuning");
}

// Brings flag, conductor, 432 switch, stepper and display back to standard together, so that none
// of them still shows the alternative tuning. Unlike `altTuningToggled` it does not raise the
// tuning alert.
void HackController::resetTuning() {
    if (conductor() != nullptr) {
        conductor()->is432Tuning = false;
        if (conductor()->isFullyLoaded.load()) conductor()->setKeyATuning(440);
    }
    altTuning432Toggle->setIsOn(false);
    tuningStepper->setValue(440);
    postDisplayText("Standard 440 Tuning");
}

void HackController::showTuningMessageOnce() {
    // `setTuning` and `altTuningToggled` share this flag, so whichever runs first shows the alert
    // and the other stays quiet.
    if (hasShownTuningMessage) return;
    platform::Alert alert;
    alert.title = "Tuning";
    alert.message = "Tuning will remain set globally, and is not saved with presets";
    alert.actions.push_back({"Ok", platform::AlertActionStyle::Default, {}});
    platform::Alerts::current().present(std::move(alert), this);
    hasShownTuningMessage = true;
}

void HackController::postDisplayText(const std::string& text) {
    // Posted without an object, so the notice names no instrument. The text travels as a
    // `std::string`, the type a receiver has to ask for.
    LocalNotificationCenter::shared().center->post(AppNotification::updateDisplay, nullptr,
                                                   {{AppUserInfoKey::displayText, text}});
}

// ---- Key ranges ----

void HackController::stepLabelTappedWithLabelPosition(int index) {
    showNoteEntry(index);
}

void HackController::showNoteEntry(int index) {
    // `index` is a position in `stepParamLabels`, not a tag; one outside the list opens no alert.
    if (index < 0 || index >= static_cast<int>(stepParamLabels.size())) return;
    const StepParamLabel& label = *stepParamLabels[static_cast<std::size_t>(index)];
    platform::Alert alert;
    alert.title = "MIDI Note:";
    alert.message = "0 to 127";
    // The field starts with the nearest whole note: a step of 59.6 is offered as 60.
    alert.textField = platform::AlertTextField{std::to_string(static_cast<long long>(std::lround(label.stepValue))), ""};
    QPointer<HackController> weak(this);
    // The alert may still be open when the panel goes, hence the weak pointer. The index is
    // captured rather than the label, and `setKeyRangeNote` checks it again.
    alert.actions.push_back({"Done", platform::AlertActionStyle::Default, [weak, index](const std::string& text) {
                                 if (!weak) return;
                                 // Text that yields no number leaves the note as it was.
                                 if (const auto value = lfopanels::parseTypedNumber(text))
                                     weak->setKeyRangeNote(index, *value);
                             }});
    platform::Alerts::current().present(std::move(alert), this);
}

void HackController::setKeyRangeNote(int index, double value) {
    if (index < 0 || index >= static_cast<int>(stepParamLabels.size())) return;
    StepParamLabel& label = *stepParamLabels[static_cast<std::size_t>(index)];
    // The limits are those the partner label last set through the coupling in
    // `installControlCallbacks`. If no note comes back, nothing is written.
    const auto note = lfopanels::keyRangeNote(value, label.internalRangeLow, label.internalRangeHigh);
    if (!note) return;
    // The four note labels all have the range 0…127, so the first one's serves to normalize any of
    // them.
    lfopanels::writeThroughLabel(label, tw::normalized(*note, layer1LowNote->stepRange));
}

// ---- Tips ----

void HackController::showTips() {
    const TipBubbleView::Preferences preferences = TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::top);
    TipBubbleView* first = TipBubbleView::show(true, tuningStepper, this, "Drag Left/Right or Up/Down to quickly change",
                                               preferences, nullptr, screenVariant());
    TipBubbleView* second = TipBubbleView::show(true, layer2LowNote, this,
                                                QString::fromUtf8("Drag inside any box like this one to quickly change 👍"),
                                                preferences, nullptr, screenVariant());
    // A tip may be deleted before the delay ends; its pointer is then null and `dismissTips` skips
    // it.
    QPointer<TipBubbleView> weakFirst(first);
    QPointer<TipBubbleView> weakSecond(second);
    QPointer<HackController> weak(this);
    platform::Scheduler::after(tipsDuration, this, [weak, weakFirst, weakSecond] {
        if (weak) weak->dismissTips(weakFirst.data(), weakSecond.data());
    });
    didShowTips = true;
}

void HackController::dismissTips(TipBubbleView* first, TipBubbleView* second) {
    for (TipBubbleView* tip : {first, second}) {
        if (tip != nullptr) tip->dismiss();
    }
}

// ---- View ----

void HackController::buildView() {
    auto* lfo3 = new LFOPanelGroup("LFO 3", this);
    auto* effects = new LFOPanelGroup("FLANGER / VIBRATO", this);
    auto* keys = new LFOPanelGroup("KEYS / TUNING", this);
    // `layOut` finds the groups by these names, so a change here must be made there too.
    lfo3->setObjectName("lfo3Frame");
    effects->setObjectName("effectsFrame");
    keys->setObjectName("keysFrame");

    lfo3Toggle = lfo3->addToggle("ON", {262, 8, 56, 26});
    lfo3RateKnob = lfo3->addKnob("RATE", {14, 42, 64, 64});
    lfo3AmountKnob = lfo3->addKnob("AMOUNT", {92, 42, 64, 64});
    lfo3WaveContainer = lfo3->addFrame({172, 42, 146, 40});
    lfo3WavePicker = new LFOWavePicker(lfo3);
    // Sits 4 units inside the frame on every side: the frame spans 172 to 318 across and 42 to 82
    // down, the picker 176 to 314 and 46 to 78.
    lfo3->track(lfo3WavePicker, {176, 46, 138, 32});
    lfo3->addCaption("MODE", {172, 86, 146, 14});
    // The call also sets the two button pointers, which are given their actions further down.
    lfo3ModeStepper = lfo3->addStepper({172, 102, 146, 28}, minusLFO3ModeButton, plusLFO3ModeButton);
    lfo3SnapbackToggle = lfo3->addToggle("SNAPBACK", {14, 134, 96, 26});
    lfo3HzToggle = lfo3->addToggle("HZ", {118, 134, 52, 26});
    lfo3->addCaption("DEST 1", {14, 166, 60, 30});
    lfo3Dest1Button = lfo3->addDestinationButton({78, 166, 240, 30});
    lfo3->addCaption("DEST 2", {14, 202, 60, 30});
    lfo3Dest2Button = lfo3->addDestinationButton({78, 202, 240, 30});

    flangerEnableToggle = effects->addToggle("ON", {262, 8, 56, 26});
    flangerRateKnob = effects->addKnob("FLANGE RATE", {30, 42, 64, 64});
    flangerDepthKnob = effects->addKnob("FLANGE DEPTH", {130, 42, 64, 64});
    voiceVibratoRateKnob = effects->addKnob("VIBRATO RATE", {30, 134, 64, 64});
    voiceVibratoDepthKnob = effects->addKnob("VIBRATO DEPTH", {130, 134, 64, 64});
    globalBendKnob = effects->addKnob("BEND", {244, 38, 46, 46});
    layer1BendKnob = effects->addKnob("OSC 1 BEND", {244, 104, 46, 46});
    layer2BendKnob = effects->addKnob("OSC 2 BEND", {244, 170, 46, 46});

    keys->addCaption("OSC 1 LOW", {8, 40, 76, 14});
    keys->addCaption("OSC 1 HIGH", {88, 40, 76, 14});
    keys->addCaption("OSC 2 LOW", {168, 40, 76, 14});
    keys->addCaption("OSC 2 HIGH", {248, 40, 76, 14});
    // The tags run 200 to 203 as layer 1 low, layer 1 high, layer 2 low, layer 2 high, and so fix
    // the labels' order in `stepParamLabels`.
    const auto noteLabel = [&](QRectF design, int tag) {
        StepParamLabel* label = keys->addStepLabel(design);
        label->setProperty(tagProperty, tag);
        return label;
    };
    layer1LowNote = noteLabel({12, 56, 68, 30}, 200);
    layer1HighNote = noteLabel({92, 56, 68, 30}, 201);
    layer2LowNote = noteLabel({172, 56, 68, 30}, 202);
    layer2HighNote = noteLabel({252, 56, 68, 30}, 203);
    keys->addCaption("A4 TUNING", {8, 100, 310, 14});
    keys->addStepButtons({12, 118, 306, 32}, minusTuningButton, plusTuningButton);
    tuningStepper = new StepLabel(keys);
    LFOPanelGroup::styleValueLabel(*tuningStepper);
    // The button strip spans 12 to 318 and the stepper 48 to 282, which leaves 36 at each end for
    // the buttons.
    keys->track(tuningStepper, {48, 118, 234, 32});
    altTuning432Toggle = keys->addToggle("432 HZ", {12, 162, 146, 28});
    resetTuningToggle = keys->addToggle("RESET 440", {172, 162, 146, 28});

    QPointer<HackController> weak(this);
    // Takes the method as a pointer to member, so one lambda serves all four buttons; the value
    // the button sends is not used.
    const auto action = [weak](PresetUIButton* button, void (HackController::*step)()) {
        button->callback = [weak, step](double) {
            if (weak) (weak.data()->*step)();
        };
    };
    action(minusLFO3ModeButton, &HackController::minusLFO3Mode);
    action(plusLFO3ModeButton, &HackController::plusLFO3Mode);
    action(minusTuningButton, &HackController::minusTuning);
    action(plusTuningButton, &HackController::plusTuning);
    lfo3Dest1Button->tapped = [weak] {
        if (weak) weak->lfo3Dest1Tapped();
    };
    lfo3Dest2Button->tapped = [weak] {
        if (weak) weak->lfo3Dest2Tapped();
    };
    layOut();
}

void HackController::layOut() {
    auto* lfo3 = findChild<LFOPanelGroup*>("lfo3Frame", Qt::FindDirectChildrenOnly);
    auto* effects = findChild<LFOPanelGroup*>("effectsFrame", Qt::FindDirectChildrenOnly);
    auto* keys = findChild<LFOPanelGroup*>("keysFrame", Qt::FindDirectChildrenOnly);
    // A resize can arrive before `buildView` has made the groups; there is nothing to place then.
    if (lfo3 == nullptr || effects == nullptr || keys == nullptr) return;
    const double margin = 12;
    const double gap = 10;
    const double left = margin + leftFrameConstraint;
    const double top = topConstraint;
    // A negative constraint counts as 0, so at least 4 stays free on the right.
    const double right = std::max(0.0, bottomRightFrameConstraint) + 4;
    // With left 0, right 4 and a width of 804, each group is (804 - 4 - 20) / 3 = 260 wide. The
    // second then starts at 270 and the third, with `circuitTrailingConstraint` 0, at 540 - 8 =
    // 532. The floor at 0 keeps a tiny panel from producing negative sizes.
    const double groupWidth = std::max(0.0, (width() - left - right - 2 * gap) / 3);
    const double groupHeight = std::max(0.0, height() - top - margin);
    lfo3->setGeometry(QRectF(left, top, groupWidth, groupHeight).toRect());
    effects->setGeometry(QRectF(left + groupWidth + gap, top, groupWidth, groupHeight).toRect());
    keys->setGeometry(
        QRectF(left + 2 * (groupWidth + gap) - (8 - circuitTrailingConstraint), top, groupWidth, groupHeight).toRect());
    lfopanels::coverPanel(lfoDestinationCache, *this);
}

void HackController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    if (screenVariant() == ScreenVariant::plugIn) {
        // This pass calls `layOut` itself, so either branch lays the groups out exactly once.
        compactLayoutPass();
    } else {
        layOut();
    }
}

void HackController::compactLayoutPass() {
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) setPhoneFontSizes(*this, 9, 15);
    // Set before `layOut`, which takes the groups' top and height from it.
    topConstraint = width() <= phoneWidth ? 12 : 16;
    layOut();
    // Null when the resize comes before `buildView`.
    if (lfo3WaveContainer == nullptr) return;
    // Taken after `layOut`, which may have changed the height; half of it gives fully round ends,
    // such as 20 for a height of 40.
    lfo3WaveContainer->cornerRadius = lfo3WaveContainer->height() * 0.5;
    lfo3WaveContainer->update();
}

// Fills only the background; the groups are child widgets, and Qt paints them afterwards on top.
void HackController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LFOPanelGroup::kPanelBackground);
}
