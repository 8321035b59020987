/*
 * Builds the mod-wheel pop-up and passes each change straight on to the delegate and its
 * conductor. The destination is read once, while the view loads, whereas the two bend ranges are
 * read at every appearance, so the presenter has to set the destination before loading. From then
 * on data flows outwards: a segment or stepper callback locks the weak delegate, updates the
 * conductor if there is one, then asks the delegate to store or display the result.
 */
#include "Kestrix/UI/PopUpControllers/PopUpMODController.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace mod_popup {

const QColor kTitleColour = QColor::fromRgbF(187 / 255.0, 187 / 255.0, 187 / 255.0);
const QColor kSelectedTint = QColor::fromRgbF(0.37536, 0.37447, 0.39289);
const QColor kSegmentBackground = QColor::fromRgbF(0.2, 0.2, 0.2);
// Has to match the number of segment titles, and the 6.0 in `routingValueDidChange()` is this
// count less one.
constexpr int kDestinationCount = 7;

QLabel* caption(const QString& text, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNext-Regular", size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kTitleColour.name()));
    return label;
}

} // namespace mod_popup

PopUpMODController::PopUpMODController(QWidget* parent) : platform::Screen(parent) { resize(kWidth, kHeight); }

void PopUpMODController::viewDidLoad() {
    auto* outer = new QVBoxLayout(this);
    // A margin of the root view around the frame: a click there closes the pop-over.
    outer->setContentsMargins(6, 6, 6, 6);
    popupView = new FramedView(this);
    outer->addWidget(popupView);
    popoverlook::applyFrame(*popupView);

    auto* column = new QVBoxLayout(popupView);
    column->setContentsMargins(18, 14, 18, 18);
    column->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->addWidget(mod_popup::caption(QStringLiteral("MOD WHEEL"), 16, popupView));
    // The stretch and the fixed gap keep the right end of the title row free for the done button,
    // which is not part of this layout.
    top->addStretch();
    top->addSpacing(popoverlook::kDoneWidth);
    column->addLayout(top);
    auto* close = popoverlook::makeDoneButton(popupView);
    QObject::connect(close, &QPushButton::clicked, this, [this] { closeButton(); });
    popoverlook::pinDone(*close);

    column->addWidget(mod_popup::caption(QStringLiteral("Mod wheel destination"), 13, popupView));
    // A title's position is the index sent as the destination, so reordering these changes what a
    // stored setting means.
    modWheelSegment = new SegmentedControl({"Vib", "Mix", "Cutoff", "Trem", "LFO1\nRate", "LFO1\nAmt", "LFO2\nRate"},
                                           popupView);
    modWheelSegment->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid #555558; padding: 4px 0px; }"
                       "QPushButton:checked { color: white; background: %3; }")
            .arg(mod_popup::kTitleColour.name(), mod_popup::kSegmentBackground.name(), mod_popup::kSelectedTint.name()));
    // A style sheet set on a button itself would win over the one inherited from the segment, so
    // each button's own sheet is emptied.
    for (QPushButton* button : modWheelSegment->findChildren<QPushButton*>()) {
        button->setFont(platform::uiFont("AvenirNextCondensed-Regular", 11));
        button->setStyleSheet(QString());
        button->setMinimumHeight(40);
    }
    // Selected before `onChange` is attached, so showing the current destination cannot write it
    // back to the conductor.
    modWheelSegment->setSelectedSegmentIndex(modWheelDestination);
    modWheelSegment->onChange = [this](SegmentedControl&) { routingValueDidChange(); };
    column->addWidget(modWheelSegment);
    column->addSpacing(6);

    // Takes the pointer by reference so that the member itself is filled in; the callbacks and
    // `viewWillAppear()` rely on it.
    auto addStepperRow = [&](const QString& title, Stepper*& stepper) {
        auto* row = new QHBoxLayout();
        row->addWidget(mod_popup::caption(title, 13, popupView));
        row->addStretch();
        stepper = new Stepper(popupView);
        stepper->setFixedSize(109, 37);
        row->addWidget(stepper);
        column->addLayout(row);
    };
    addStepperRow(QStringLiteral("Pitch bend up (semitones)"), bendUpperRangeStepper);
    addStepperRow(QStringLiteral("Pitch bend down (semitones)"), bendLowerRangeStepper);
    column->addStretch();

    bendUpperRangeStepper->maxValue = 12;
    bendUpperRangeStepper->minValue = 0;
    bendLowerRangeStepper->maxValue = 0;
    bendLowerRangeStepper->minValue = -12;

    // The steppers live inside the pop-up, so `this` outlives them.
    bendUpperRangeStepper->callback = [this](double value) {
        const auto target = delegate.lock();
        if (!target) return;
        // `storeAppSettings()` receives no value, so the conductor has to hold the new range
        // before it is called.
        if (const auto conductor = target->conductor()) conductor->pitchBendUpperSemitones = static_cast<float>(value);
        target->storeAppSettings();
    };
    bendLowerRangeStepper->callback = [this](double value) {
        const auto target = delegate.lock();
        if (!target) return;
        // The stepper runs from −12 to 0 but the conductor holds the distance as a positive
        // number: −5 on the stepper becomes 5.
        if (const auto conductor = target->conductor()) conductor->pitchBendLowerSemitones = -static_cast<float>(value);
        target->storeAppSettings();
    };
}

void PopUpMODController::viewWillAppear() {
    bendUpperRangeStepper->setValue(static_cast<double>(pitchBendUpperSemitones));
    bendLowerRangeStepper->setValue(static_cast<double>(pitchBendLowerSemitones));
}

void PopUpMODController::routingValueDidChange() {
    const auto target = delegate.lock();
    if (!target) return;
    const int index = modWheelSegment->selectedSegmentIndex();
    // An index outside 0–6 changes nothing, neither the parameter nor the display.
    if (index < 0 || index >= mod_popup::kDestinationCount) return;
    // The parameter takes the index scaled linearly to 0–1, so segment 3 gives 0.5 and segment 6
    // gives 1; the display below gets the plain index.
    const double value = tw::normalized(static_cast<double>(index), 0.0, 6.0, 1.0);
    if (const auto conductor = target->conductor()) {
        conductor->modwheelDestinationControl.param()->setValue(static_cast<float>(value));
    }
    target->displayParameterValue(BaseParameter::modwheelDestination, static_cast<float>(index));
}

void PopUpMODController::closeButton() { dismiss(); }

void PopUpMODController::mousePressEvent(QMouseEvent* event) {
    // Children (the frame and its controls) take their own clicks; what reaches here landed on the
    // pop-up's background.
    if (childAt(event->position().toPoint()) == nullptr) {
        dismiss();
        return;
    }
    platform::Screen::mousePressEvent(event);
}
