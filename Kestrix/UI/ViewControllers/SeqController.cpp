/*
 * Builds the sequencer panel in code, binds its controls to the conductor's parameters and marks
 * the step being played. Numeric tags tie each step's switch, label and buttons to its index, so
 * the layout has to exist before the lists are collected and the callbacks attached. Edits from
 * buttons, typed text, a reset or a locked sequence mostly go through the controls' own callbacks
 * as normalised values, which keeps parameters and display on one path. In the other direction,
 * beat and stop notifications are passed to the main queue, where they move or clear the
 * highlight. Parameters are bound again and observers added at each appearance.
 */
#include "Kestrix/UI/ViewControllers/SeqController.hpp"

#include <QEvent>
#include <QLabel>
#include <QVariant>

#include <algorithm>
#include <any>
#include <charconv>
#include <cmath>
#include <utility>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/ViewOpacity.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Platform/UI/UIQueue.hpp"

namespace seq_controller {

constexpr const char* kTagProperty = "tag";
constexpr int kStepCount = 16;
const QColor kCaption(0x9a, 0xa4, 0xae);
constexpr double kTipLifetime = 5;
constexpr double kEnableDelay = 0.1;

// The number is kept as a dynamic Qt property, so any kind of widget can carry one without a
// common base class.
void tag(QWidget* view, int value) { view->setProperty(kTagProperty, value); }

// Searches depth first and includes the root itself; the first match wins, so a tag has to be
// unique within the panel. The result is null when no widget carries it.
QWidget* findTag(QWidget* root, int value) {
    if (root == nullptr) return nullptr;
    const QVariant found = root->property(kTagProperty);
    if (found.isValid() && found.toInt() == value) return root;
    for (QObject* child : root->children()) {
        if (!child->isWidgetType()) continue;
        if (QWidget* match = findTag(static_cast<QWidget*>(child), value)) return match;
    }
    return nullptr;
}

QLabel* caption(const QString& text, QWidget* parent, const QRect& frame, int size = 11) {
    auto* label = new QLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNextCondensed-Regular", size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kCaption.name()));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(frame);
    return label;
}

PresetUIButton* button(const QString& title, QWidget* parent, const QRect& frame) {
    auto* made = new PresetUIButton(parent);
    made->setText(title);
    made->setFont(platform::uiFont("AvenirNext-Regular", 12));
    made->titlePointSize = 12;
    made->cornerRadius = 4;
    made->setGeometry(frame);
    return made;
}

ToggleSwitchPirrow* textToggle(const QString& title, QWidget* parent, const QRect& frame) {
    auto* toggle = new ToggleSwitchPirrow(parent);
    toggle->setText(title);
    toggle->setFont(platform::uiFont("AvenirNext-Regular", 12));
    toggle->isTextToggle = true;
    toggle->cornerRadius = 4;
    toggle->titlePointSize = 12;
    toggle->setIsOn(false);
    toggle->setGeometry(frame);
    return toggle;
}

/// A decimal number as typed: optional sign, digits, a point, an exponent; the whole text.
std::optional<double> parseDecimal(const std::string& text) {
    std::string_view view(text);
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
    // `from_chars` accepts a leading minus but no plus, so the plus is removed first.
    if (!view.empty() && view.front() == '+') view.remove_prefix(1);
    if (view.empty()) return std::nullopt;
    double value = 0;
    // `from_chars` ignores the locale, so the decimal sign is a point everywhere. It also stops
    // quietly at the first character it cannot use, hence the test that the end was reached:
    // "12abc" is refused rather than read as 12. The finite test refuses "inf" and "nan", which
    // this format would accept.
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value, std::chars_format::general);
    if (error != std::errc() || end != view.data() + view.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace seq_controller

namespace seqc = seq_controller;

// The locked and the free-running segue create the same pop-up class; `prepareForSegue` swaps in
// the other title and text for the locked one.
SeqController::SeqController(QWidget* parent, ImageLookup knobLookup)
    : ControlPanel(parent), knobLookup_(std::move(knobLookup)) {
    resize(kWidth, kHeight);
    registerSegue("SegueToBonus", [] { return std::make_unique<SeqInfoController>(); },
                  {QSize(SeqInfoController::kWidth, SeqInfoController::kHeight), nullptr, true});
    registerSegue("SegueToLocked", [] { return std::make_unique<SeqFreeRunningPopUp>(); },
                  {QSize(SeqFreeRunningPopUp::kWidth, SeqFreeRunningPopUp::kHeight), nullptr, true});
    registerSegue("SegueToFreeRunning", [] { return std::make_unique<SeqFreeRunningPopUp>(); },
                  {QSize(SeqFreeRunningPopUp::kWidth, SeqFreeRunningPopUp::kHeight), nullptr, true});
}

// The observers capture a bare `this`, so they have to be gone before the members are destroyed.
SeqController::~SeqController() { stopObserving(); }

// The pointers are set by `buildLayout`, so the list is meaningful once the view has loaded.
std::vector<ParameterController*> SeqController::controls() const {
    std::vector<ParameterController*> list{seqEnableToggle, seqDivisionKnob, seqGateKnob, seqStepsStepper,
                                           seqDestinationStepper};
    for (StepParamLabel* label : stepLabelOutlets) list.push_back(label);
    for (SeqToggleSwitch* toggle : stepToggleOutlets) list.push_back(toggle);
    return list;
}

QWidget* SeqController::viewWithTag(int value) const {
    return seqc::findTag(const_cast<SeqController*>(this), value);
}

// ---- Layout

void SeqController::buildLayout() {
    // Three sections as on the other panels: the sequencer's own controls on the left, the steps,
    // and under them the length and destination.
    const auto section = [this](const QString& title, const QRect& frame) {
        panelsections::Section made = panelsections::makeSection(this, title);
        made.frame->setGeometry(frame);
        made.title->setGeometry(frame.left() + 8, frame.top() + 2, frame.width() - 16, 16);
        made.title->setHidden(title.isEmpty());
        sections_.push_back(made);
    };
    // The frames keep gaps of 4: the left one ends at x 182 and the right ones start at 186. The
    // lower right one starts at 180, four below the end of the steps at 176, and ends at 266 like
    // the left one. Controls are children of the panel, so their coordinates are the panel's too.
    section(QStringLiteral("SEQUENCER"), QRect(4, 4, 178, 262));
    section(QString(), QRect(186, 4, 828, 172));
    section(QStringLiteral("PATTERN"), QRect(186, 180, 828, 86));

    seqEnableToggle = seqc::textToggle(QStringLiteral("SEQ ON"), this, QRect(14, 38, 80, 30));
    seqDivisionKnob = new ImageKnob(this, knobLookup_);
    seqDivisionKnob->setTotalFrames(knobstrips::frameCount);
    seqDivisionKnob->setGeometry(14, 80, 64, 64);
    labelDivision = seqc::caption(QStringLiteral("DIVISION"), this, QRect(8, 146, 76, 16));
    seqGateKnob = new ImageKnob(this, knobLookup_);
    seqGateKnob->setTotalFrames(knobstrips::frameCount);
    seqGateKnob->setGeometry(100, 80, 64, 64);
    seqc::caption(QStringLiteral("GATE"), this, QRect(94, 146, 76, 16));

    lockSequenceToggle = seqc::textToggle(QStringLiteral("LOCK"), this, QRect(14, 176, 74, 28));
    freeRunningToggle = seqc::textToggle(QStringLiteral("FREE RUN"), this, QRect(96, 176, 74, 28));
    auto* reset = seqc::button(QStringLiteral("RESET"), this, QRect(14, 214, 156, 28));
    reset->callback = [this](double) { resetTapped(); };

    // Sixteen columns: number, up, offset, down, switch.
    constexpr int left = 194, pitch = 51, width = 47;
    // Counting from 1 gives step 5 the tags 205 (switch), 305 (up), 405 (down) and 505 (label).
    // Other methods subtract the first tag of a group to get an index from 0, so these bases and
    // the tag ranges must change together. Columns start at 194 and the sixteenth at 194 + 15 * 51
    // = 959, ending at 1006 inside the section's edge at 1014.
    for (int n = 1; n <= seqc::kStepCount; ++n) {
        const int x = left + (n - 1) * pitch;
        stepNumbers_.push_back(seqc::caption(QString::number(n), this, QRect(x, 8, width, 16)));
        auto* up = seqc::button(QStringLiteral("▲"), this, QRect(x, 28, width, 26));
        seqc::tag(up, 300 + n);
        up->callback = [this, up](double) { plusTouchDown(up); };
        auto* label = new StepParamLabel(this);
        label->setGeometry(x, 58, width, 34);
        label->setFont(platform::uiFont("AvenirNext-Regular", 15));
        seqc::tag(label, 500 + n);
        stepLabelOutlets.push_back(label);
        auto* down = seqc::button(QStringLiteral("▼"), this, QRect(x, 96, width, 26));
        seqc::tag(down, 400 + n);
        down->callback = [this, down](double) { minusTouchDown(down); };
        auto* toggle = new SeqToggleSwitch(this);
        toggle->setGeometry(x, 128, width, 42);
        seqc::tag(toggle, 200 + n);
        stepToggleOutlets.push_back(toggle);
        // One entry per step, in step order and parallel to `stepNumbers_`; `showLength` fades a
        // whole column by its position here.
        stepColumns_.push_back({up, label, down, toggle});
    }

    // Total steps and destination, each between its minus and plus buttons.
    const int rowY = 210;
    seqc::caption(QStringLiteral("STEPS"), this, QRect(left, rowY + 6, 60, 18));
    auto* minusSteps = seqc::button(QStringLiteral("−"), this, QRect(left + 62, rowY, 36, 30));
    minusSteps->callback = [this](double) { minusTotalStepsTouchDown(); };
    seqStepsStepper = new StepParamLabel(this);
    seqStepsStepper->setGeometry(left + 102, rowY, 64, 30);
    auto* plusSteps = seqc::button(QStringLiteral("+"), this, QRect(left + 170, rowY, 36, 30));
    plusSteps->callback = [this](double) { plusTotalStepsTouchDown(); };

    // The length group ends at 194 + 170 + 36 = 400 and this one starts at 444, which leaves 44
    // between them.
    const int destinationX = left + 250;
    seqc::caption(QStringLiteral("DESTINATION"), this, QRect(destinationX, rowY + 6, 84, 18));
    auto* minusDestination = seqc::button(QStringLiteral("−"), this, QRect(destinationX + 88, rowY, 36, 30));
    minusDestination->callback = [this](double) { minusDestinationTouchDown(); };
    seqDestinationStepper = new StepParamLabel(this);
    seqDestinationStepper->setGeometry(destinationX + 128, rowY, 76, 30);
    auto* plusDestination = seqc::button(QStringLiteral("+"), this, QRect(destinationX + 208, rowY, 36, 30));
    plusDestination->callback = [this](double) { plusDestinationTouchDown(); };
    for (StepParamLabel* stepper : {seqStepsStepper, seqDestinationStepper}) {
        stepper->setFont(platform::uiFont("AvenirNext-Regular", 14));
    }
}

// ---- Life cycle

void SeqController::viewDidLoad() {
    ControlPanel::viewDidLoad();
    buildLayout();

    // Collected in ascending tag order, so a label's position in `stepParamLabels` equals its step
    // index. `writeStepOffset` relies on that when it picks a label by index.
    for (int tagValue = stepLabelTags[0]; tagValue <= stepLabelTags[1]; ++tagValue) {
        if (auto* label = dynamic_cast<StepParamLabel*>(viewWithTag(tagValue))) stepParamLabels.push_back(label);
    }
    collectSeqToggleSwitches(this, stepToggles);

    seqStepsStepper->stepRange = totalStepsRange;
    seqStepsStepper->roundedCorners = true;
    // The stepper reports its length here, which lets the columns beyond it fade however the
    // length was changed through that callback. The guarded pointer makes a late call harmless
    // once the panel is gone.
    seqStepsStepper->secondaryCallback = [self = QPointer<SeqController>(this)](double steps) {
        if (self) self->showLength(steps);
    };
    seqDestinationStepper->stepRange = destinationRange;
    seqDestinationStepper->isDestinationLabel = true;
    seqDestinationStepper->roundedCorners = true;

    for (StepParamLabel* label : stepParamLabels) {
        // The index is worked out now and captured by value, so a later tap needs no tag lookup.
        const int index = label->property(seqc::kTagProperty).toInt() - stepLabelTags[0];
        const QPointer<SeqController> self(this);
        label->tappedCallback = [self, index](double) {
            if (self) self->showStepOffsetEntry(index);
        };
    }

    // The lock itself is a flag on the conductor; the switch just writes it. The explanation opens
    // when the lock is turned on and the flag below keeps it from opening again.
    lockSequenceToggle->setCallback([self = QPointer<SeqController>(this)](double value) {
        if (!self) return;
        if (const auto& conductor = self->conductor()) conductor->lockSequence = value > 0;
        if (value > 0 && !self->shownLockPopUp) {
            self->performSegue("SegueToLocked", self);
            self->shownLockPopUp = true;
        }
    });
    freeRunningToggle->setCallback([self = QPointer<SeqController>(this)](double value) {
        if (!self) return;
        // The sense is inverted: free running on (value 1) means the sequencer is not reset when
        // no notes are held, so the comparison with 0 passes false.
        if (const auto& conductor = self->conductor()) conductor->instrument->seq->setResetSequencerIfNotHoldingNotes(value == 0);
        if (value > 0 && !self->shownFreeRunningPopUp) {
            self->performSegue("SegueToFreeRunning", self);
            self->shownFreeRunningPopUp = true;
        }
    });
}

void SeqController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    clearStepHighlights();
}

void SeqController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    if (screenVariant() == ScreenVariant::plugIn && platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone)
        setPhoneFontSizes(*this, 9, 9);
}

void SeqController::viewDidAppear() {
    // Done at each appearance rather than at load, so the controls pick up the conductor the panel
    // has at that time.
    bindParameters();
    ControlPanel::viewDidAppear();
    // The base renews its observers when the panel has appeared; these join them and go with
    // them when it disappears.
    addPanelObserver(AppNotification::sequencerStopped, [this](const platform::Notification& n) { receivedSeqStopNotif(n); });
    addPanelObserver(AppNotification::sequencerBeatOn, [this](const platform::Notification& n) { receivedBeatOnNotif(n); });

    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) {
        // The size at which "DIVISION" fits its label serves as the measure for the other text, so
        // a narrow phone gets one consistent size.
        const double size = fontSizeToFitWidth(*labelDivision);
        if (width() <= 812) setPhoneFontSizes(*this, size, size);
        for (StepParamLabel* stepper : {seqStepsStepper, seqDestinationStepper}) {
            QFont font = stepper->font();
            // Qt takes whole pixel sizes above 0, so the value is bounded before it is rounded: a
            // fitted size of 9.4 becomes 10.4 and then 10.
            font.setPixelSize(static_cast<int>(std::lround(std::clamp(size + 1, 1.0, 4096.0))));
            stepper->setFont(font);
        }
    }
    showFirstUseHelp();
}

void SeqController::showFirstUseHelp() {
    // The root keeps every panel it made as a child, hidden ones too: those appear with it but
    // show nothing until they are switched in.
    if (!isOnScreen() || !isVisibleTo(window())) return;
    // `showTips` sets its own flag and the pop-up's flag is cleared below, so this method can be
    // called from several places and repeated calls do nothing more.
    if (!didShowTips) showTips();
    if (showBonusPopUp) {
        performSegue("SegueToBonus", this);
        showBonusPopUp = false;
    }
}

bool SeqController::event(QEvent* event) {
    // The base handles the event first. Two show events may each post a call; the second finds the
    // flags already settled and shows nothing.
    const bool handled = ControlPanel::event(event);
    // Switched into a container while the root is on screen: what waited for it shows now, once
    // the switch has laid the panel out.
    if (event->type() == QEvent::ShowToParent && isOnScreen() && (!didShowTips || showBonusPopUp))
        platform::Scheduler::post(this, [this] { showFirstUseHelp(); });
    return handled;
}

void SeqController::prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget*) {
    // The free-running pop-up is left with its own texts; the locked one, made from the same
    // class, needs them replaced before it is shown.
    if (identifier != "SegueToLocked") return;
    if (auto* popUp = dynamic_cast<SeqFreeRunningPopUp*>(&destination)) {
        popUp->isIntroPanel = false;
        popUp->titleText = QStringLiteral("SEQUENCE LOCKED");
        popUp->descriptionText = QStringLiteral(
            "The sequence stays when you load another preset: its steps, length, destination, "
            "division and gate carry over until you unlock it.");
    }
}

// Connects each control to its parameter on the current conductor. Without a conductor the step
// controls are given a null parameter.
void SeqController::bindParameters() {
    seqEnableToggle->setParameter(parameterOf(&Conductor::seqEnableControl));
    seqDivisionKnob->setParameter(parameterOf(&Conductor::seqDivisionControl));
    seqGateKnob->setParameter(parameterOf(&Conductor::seqGateControl));
    seqStepsStepper->setParameter(parameterOf(&Conductor::seqTotalStepsControl));
    seqDestinationStepper->setParameter(parameterOf(&Conductor::seqDestinationControl));
    const auto& conductor = this->conductor();
    for (int i = 0; i < seqc::kStepCount && i < static_cast<int>(stepLabelOutlets.size()); ++i) {
        // Step parameters are found by adding the index to the first step's raw value, which
        // requires the sixteen offsets, and likewise the sixteen toggles, to be numbered
        // consecutively and in step order.
        const auto offset = BaseParameter::fromRawValue(BaseParameter::seqStep1Offset + i);
        const auto toggle = BaseParameter::fromRawValue(BaseParameter::seqStep1Toggle + i);
        const auto bound = [&](std::optional<BaseParameter> parameter) -> std::shared_ptr<InstrumentParameter> {
            if (conductor == nullptr || !parameter) return nullptr;
            InstrumentParameter* control = conductor->control(*parameter);
            // The conductor owns the control, so this pointer shares the conductor's ownership
            // while pointing at the control. A bound label or switch thus keeps the conductor
            // alive and cannot be left with a dangling parameter.
            return control != nullptr ? std::shared_ptr<InstrumentParameter>(conductor, control) : nullptr;
        };
        stepLabelOutlets[static_cast<std::size_t>(i)]->setParameter(bound(offset));
        stepToggleOutlets[static_cast<std::size_t>(i)]->setParameter(bound(toggle));
    }
}

// ---- Actions

void SeqController::resetTapped() { resetSteps(); }

// The one route for changing a step's offset, used by the arrows, typed text, the reset and the
// locked sequence. The value is limited to `stepRange`, normalised and given to the label's
// callback, so callers may pass values beyond the range. An index without a label is ignored.
void SeqController::writeStepOffset(int index, double semitones) {
    if (index < 0 || index >= static_cast<int>(stepParamLabels.size())) return;
    const double value = tw::normalized(stepRange.clamp(semitones), stepRange, 1);
    stepParamLabels[static_cast<std::size_t>(index)]->callback()(value);
}

void SeqController::minusTouchDown(QWidget* sender) {
    const auto& conductor = this->conductor();
    if (conductor == nullptr || sender == nullptr) return;
    // Tag 401 becomes index 0 and 405 becomes 4. A widget without a tag reads as 0, giving -401,
    // which the range test rejects.
    const int index = sender->property(seqc::kTagProperty).toInt() - 401;
    if (index < 0 || index >= seqc::kStepCount) return;
    // The old offset is read from the sequencer rather than from the label's text. At the lower
    // limit the result is clamped back, so another press leaves the step there.
    writeStepOffset(index, conductor->instrument->seq->stepOffset(index) - 1);
}

void SeqController::plusTouchDown(QWidget* sender) {
    const auto& conductor = this->conductor();
    if (conductor == nullptr || sender == nullptr) return;
    const int index = sender->property(seqc::kTagProperty).toInt() - 301;
    if (index < 0 || index >= seqc::kStepCount) return;
    writeStepOffset(index, conductor->instrument->seq->stepOffset(index) + 1);
}

void SeqController::minusTotalStepsTouchDown() {
    if (conductor() == nullptr) return;
    // The length stops at the ends of its range, unlike the destination, which wraps around.
    const double steps = totalStepsRange.clamp(seqStepsStepper->stepValue - 1);
    seqStepsStepper->callback()(tw::normalized(steps, totalStepsRange, 1));
}

void SeqController::plusTotalStepsTouchDown() {
    if (conductor() == nullptr) return;
    const double steps = totalStepsRange.clamp(seqStepsStepper->stepValue + 1);
    seqStepsStepper->callback()(tw::normalized(steps, totalStepsRange, 1));
}

void SeqController::minusDestinationTouchDown() {
    if (conductor() == nullptr) return;
    // The value is passed on unclamped on purpose: stepping past an end is what makes
    // `setDestination` wrap.
    setDestination(seqDestinationStepper->stepValue - 1);
}

void SeqController::plusDestinationTouchDown() {
    if (conductor() == nullptr) return;
    setDestination(seqDestinationStepper->stepValue + 1);
}

void SeqController::setDestination(double value) {
    // Wraps: below BOTH comes OSC 2, above OSC 2 comes BOTH.
    double rounded = std::isfinite(value) ? std::round(value) : 0;
    // Minus from 0 gives -1 and so 2; plus from 2 gives 3 and so 0. A value that is not finite was
    // already turned into 0 above.
    if (rounded < 0) rounded = 2;
    if (rounded > 2) rounded = 0;
    seqDestinationStepper->callback()(tw::normalized(rounded, destinationRange, 1));
}

void SeqController::stepLabelTappedWithNotePosition(int step) { showStepOffsetEntry(step); }

// Opens a text entry for one step, reached by a tap on its label. The step is counted from 0 here
// and shown from 1, so index 4 reads "Step 5".
void SeqController::showStepOffsetEntry(int step) {
    if (step < 0 || step >= seqc::kStepCount) return;
    const auto& conductor = this->conductor();
    const double offset = conductor != nullptr ? conductor->instrument->seq->stepOffset(step) : 0;
    platform::Alert alert;
    alert.title = "Step " + std::to_string(step + 1) + " (semi-tone):";
    alert.message = "-24 to 24";
    // The entry starts with the current offset cut to a whole number. The finite test comes first
    // because converting NaN or infinity to `int` is undefined.
    alert.textField = platform::AlertTextField{std::to_string(static_cast<int>(std::isfinite(offset) ? offset : 0)), {}};
    // The dialog may still be open when the panel is destroyed, so its action holds a guarded
    // pointer.
    const QPointer<SeqController> self(this);
    alert.actions.push_back({"Done", platform::AlertActionStyle::Default, [self, step](const std::string& text) {
                                 if (self) self->applyTypedOffset(step, text);
                             }});
    platform::Alerts::current().present(std::move(alert), this);
}

void SeqController::applyTypedOffset(int step, const std::string& text) {
    const auto value = seqc::parseDecimal(text);
    // Text that is not a complete number leaves the step as it was. A number outside the range is
    // accepted and limited by `writeStepOffset`.
    if (!value) return;
    writeStepOffset(step, *value);
}

void SeqController::resetSteps() {
    // Each switch through its callback, so the parameters (and with them the sequencer, the next
    // appearance and a saved preset) hold the reset too.
    for (SeqToggleSwitch* toggle : stepToggles) {
        toggle->callback()(1);
        // The callback above carries the value to the parameter; these calls bring the switch's
        // own state and picture in line with it.
        toggle->setValue(1);
        toggle->setSelected(true);
        toggle->update();
    }
    for (StepParamLabel* label : stepParamLabels) {
        const int index = label->property(seqc::kTagProperty).toInt() - stepLabelTags[0];
        writeStepOffset(index, 0);
    }
    seqStepsStepper->callback()(tw::normalized(16, totalStepsRange, 1));
    setDestination(0);
    // Gate and division are set on the conductor's parameters directly, not through the knobs'
    // callbacks, so this part needs a conductor.
    if (const auto& conductor = this->conductor()) {
        conductor->seqGateControl.param()->setValue(1.0f);
        conductor->seqDivisionControl.param()->setValue(0.7f);
    }
}

// ---- Highlight

void SeqController::receivedBeatOnNotif(const platform::Notification& notification) {
    const auto& conductor = this->conductor();
    // Beats are ignored while sequencer mode is off, so another mode that posts them does not
    // light up the steps.
    if (conductor == nullptr || !conductor->instrument->seq->isSeqModeOn()) return;
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto found = info->find(AppUserInfoKey::beatPosition);
    if (found == info->end()) return;
    // The pointer form of `any_cast` returns null for a value of another type instead of throwing,
    // so an unexpected payload is dropped.
    const int* position = std::any_cast<int>(&found->second);
    if (position == nullptr) return;
    // Widgets may be touched on the main thread alone, so the highlight is handed over. The
    // position is copied because the notification may be gone by the time the work runs.
    postToMain([this, p = *position] { highlightStep(p); });
}

void SeqController::receivedSeqStopNotif(const platform::Notification& notification) {
    const auto& conductor = this->conductor();
    // The sender is read as a string holding the instrument's uid, so whoever posts this
    // notification must pass exactly that type. The comparison below keeps another instrument's
    // stop from clearing this panel.
    const auto* object = static_cast<const std::string*>(notification.sender);
    if (conductor == nullptr || object == nullptr || *object != conductor->instrument->uid) return;
    postToMain([this] { clearStepHighlights(); });
}

void SeqController::receivedNotif(const platform::Notification& notification) {
    ControlPanel::receivedNotif(notification);
    const auto& conductor = this->conductor();
    // Turning the sequencer off may arrive as a parameter change, so the highlight is cleared here
    // as well, provided the sequencer no longer runs.
    if (notification.name == BaseParameter(BaseParameter::seqEnable).key() && conductor != nullptr &&
        conductor->instrument->seq->isRunning() == 0) {
        postToMain([this] { clearStepHighlights(); });
    }
}

// The position is one ahead of the switch's index: position 5 lights index 4. Position 0 stands
// for the wrap to the start and lights the last step, which is index 7 with a length of 8.
void SeqController::highlightStep(int position) {
    clearStepHighlights();
    int step = position - 1;
    if (position == 0) {
        const auto& conductor = this->conductor();
        const double steps = conductor != nullptr ? conductor->instrument->seq->steps() : 0;
        step = std::isfinite(steps) ? std::max(0, static_cast<int>(steps) - 1) : 0;
    }
    // Positions outside the pattern name no step (and no tag's view).
    if (step < 0 || step >= seqc::kStepCount) return;
    if (auto* toggle = dynamic_cast<SeqToggleSwitch*>(viewWithTag(stepToggleTags[0] + step))) {
        toggle->borderWidth = 2;
        toggle->borderColor = kHighlightColour;
        toggle->update();
    }
}

void SeqController::clearStepHighlights() {
    // Width 1 in black is the resting look, and the test below recognises it by exactly these
    // values; changing the resting border means changing both places.
    for (SeqToggleSwitch* toggle : stepToggles) {
        // Only a switch whose border changes is repainted: a beat repaints two switches, not sixteen.
        if (toggle->borderWidth == 1 && toggle->borderColor == QColor(Qt::black)) continue;
        toggle->borderWidth = 1;
        toggle->borderColor = Qt::black;
        toggle->update();
    }
}

// ---- Locked sequence

void SeqController::updateStepsFromSequencer() {
    // A copy rather than a reference, because the delayed block at the end captures it and must
    // keep the conductor alive until it has run.
    const std::shared_ptr<Conductor> conductor = this->conductor();
    // No locked copy before the first preset load.
    if (conductor == nullptr || conductor->oldSeq == nullptr) return;
    const PirrowSequencer& locked = *conductor->oldSeq;
    for (SeqToggleSwitch* toggle : stepToggles) {
        const int index = toggle->property(seqc::kTagProperty).toInt() - stepToggleTags[0];
        // Each stored step goes through the switch's callback, so the new preset's parameters take
        // the locked values and not just the display.
        toggle->callback()(locked.isStepOn(index));
    }
    for (StepParamLabel* label : stepParamLabels) {
        const int index = label->property(seqc::kTagProperty).toInt() - stepLabelTags[0];
        writeStepOffset(index, locked.stepOffset(index));
    }
    seqStepsStepper->callback()(tw::normalized(totalStepsRange.clamp(locked.steps()), totalStepsRange, 1));
    setDestination(locked.destination());

    // The restart waits briefly so that it follows the values written above. The panel may vanish
    // in the meantime, in which case the switch is skipped but the sequencer still starts.
    platform::UIQueue::queue()->asyncAfter(seqc::kEnableDelay, [self = QPointer<SeqController>(this), conductor] {
        if (self) self->seqEnableToggle->setIsOn(true);
        conductor->instrument->seq->setIsRunning(1.0);
    });
}

// ---- Length

void SeqController::showLength(double steps) {
    // A length that is not finite counts as all sixteen steps.
    const int length = std::isfinite(steps) ? static_cast<int>(std::lround(totalStepsRange.clamp(steps))) : seqc::kStepCount;
    // Repeated reports of the same length end here, which avoids restyling every column for
    // nothing.
    if (length == shownLength_) return;
    shownLength_ = length;
    for (std::size_t i = 0; i < stepColumns_.size(); ++i) {
        // With a length of 8, columns 0 to 7 get full opacity and 8 to 15 are faded. Faded steps
        // are not disabled here, so they can still be prepared before the pattern is lengthened.
        const bool played = static_cast<int>(i) < length;
        for (QWidget* view : stepColumns_[i]) viewopacity::set(*view, played ? 1.0 : kPastLengthOpacity);
        QColor number = seqc::kCaption;
        if (!played) number.setAlphaF(static_cast<float>(kPastLengthOpacity));
        // The number captions are not part of the columns and are faded through their text colour.
        // The `HexArgb` form is needed because the default colour name leaves out the alpha value.
        stepNumbers_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(number.name(QColor::HexArgb)));
    }
}

void SeqController::paintEvent(QPaintEvent*) {
    std::vector<const panelsections::Section*> sections;
    // The painter takes pointers, which refer to the elements of `sections_` and are used within
    // this one paint call.
    for (const panelsections::Section& section : sections_) sections.push_back(&section);
    panelsections::paintSections(*this, sections);
}

// ---- Tip

void SeqController::showTips() {
    TipBubbleView::Preferences preferences = TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::top);
    // The bubble points at the fourth step's label, or gets no target if fewer labels exist.
    tip_ = TipBubbleView::show(true, stepLabelOutlets.size() > 3 ? stepLabelOutlets[3] : nullptr, this,
                               QString::fromUtf8(kTipText), preferences, nullptr, screenVariant());
    platform::Scheduler::after(seqc::kTipLifetime, this, [this] {
        // The tip may already have been closed by the time this runs, so the pointer is tested
        // before use.
        if (tip_) tip_->dismiss();
    });
    // Set as soon as the tip is up rather than when it closes, so a second appearance in between
    // does not open another.
    didShowTips = true;
}

TipBubbleView* SeqController::tip() const { return tip_.data(); }
