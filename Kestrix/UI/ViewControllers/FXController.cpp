/*
 * Builds the effects panel's controls, pairs them with the conductor's parameters and lays them
 * out as two rows of four titled sections. The constructor makes the controls and fills
 * `sections_`; `viewDidAppear` binds them before calling the base, whose handlers then keep them
 * current. A minus or plus press ends in `step`, which does not move the label itself but hands
 * the new position to the label's callback. The crusher's state, read from the instrument or taken
 * from a notice, ends in `updateCrusherControls`, which touches the views only in a main-queue
 * task.
 */
#include "Kestrix/UI/ViewControllers/FXController.hpp"

#include <any>
#include <array>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

namespace {

using namespace panelsections;

/// A stepped label between its minus and plus buttons; lays them out in its own rectangle.
class StepperCell : public QWidget {
public:
    StepperCell(QWidget* parent, StepParamLabel* label, StepTouchButton* minus, StepTouchButton* plus)
        : QWidget(parent), label_(label), minus_(minus), plus_(plus) {
        // The three arrive without a parent; from here the cell owns them and Qt deletes them with
        // it.
        label_->setParent(this);
        minus_->setParent(this);
        plus_->setParent(this);
    }

protected:
    // Centres a strip at most 30 high, with a button at each end no wider than a quarter of the
    // cell. A cell of 120 by 50 gives h 30, y 10 and buttons 30 wide, so the label starts at x 33
    // and is 54 wide.
    void resizeEvent(QResizeEvent* /*event*/) override {
        const int h = std::min(height(), 30);
        const int y = (height() - h) / 2;
        const int button = std::min(h, width() / 4);
        minus_->setGeometry(0, y, button, h);
        plus_->setGeometry(width() - button, y, button, h);
        // The 6 taken off is the 3-pixel space on both sides. In a very narrow cell the rest turns
        // negative (width 4: 4 - 2 - 6 = -4), hence the floor at 0.
        label_->setGeometry(button + 3, y, std::max(0, width() - 2 * button - 6), h);
    }

private:
    StepParamLabel* label_;
    StepTouchButton* minus_;
    StepTouchButton* plus_;
};

// The label comes back without a parent; the caller must put it into a `StepperCell`, which takes
// ownership.
StepParamLabel* makeStepLabel() {
    auto* label = new StepParamLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setFont(platform::uiFont("lcd-hd44780u-a02", 11));
    // Without this Qt does not fill a child widget with its palette's Window colour, and the dark
    // background set below would have no effect.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, QColor(24, 24, 26));
    palette.setColor(QPalette::WindowText, QColor(174, 210, 235));
    label->setPalette(palette);
    return label;
}

} // namespace

// ---- StepTouchButton --------------------------------------------------------------------------

StepTouchButton::StepTouchButton(const QString& title, QWidget* parent) : ControlButton(parent) {
    setText(title);
    cornerRadius = 4;
    titlePointSize = 15;
}

// The base button's handling is not called, so the press acts at once, when the touch begins.
// `touchDown` defaults to an empty function, so a button without a handler may still be pressed.
void StepTouchButton::touchesBegan(const platform::TouchSet& /*touches*/) {
    // Events sent to the button itself skip the window's hit test that a blocked view relies on.
    if (touchesEnabled(*this)) touchDown();
}

// ---- FXController -----------------------------------------------------------------------------

FXController::FXController(QWidget* parent) : ControlPanel(parent) {
    setFont(platform::uiFont("AvenirNext-Regular", 13)); // the panel's own family, whatever the application's
    unisonEffectToggle = makeToggle(this, "ON");
    unisonDetune = makeKnob(this);
    unisonTypeParamLabel = makeStepLabel();
    chorusToggle = makeToggle(this, "ON");
    chorusRateKnob = makeKnob(this);
    chorusDepthKnob = makeKnob(this);
    chorusMixKnob = makeKnob(this);
    tremoloRateKnob = makeKnob(this);
    tremoloDepthKnob = makeKnob(this);
    glideKnob = makeKnob(this);
    monoToggle = makeToggle(this, "MONO");
    ringModToggle = makeToggle(this, "ON");
    ringModDepthKnob = makeKnob(this);
    ringModMixKnob = makeKnob(this);
    fmModeToggle = makeToggle(this, "ON");
    fmDestinationStepper = makeStepLabel();
    fmPitchKnob = makeKnob(this);
    fmDropTimeKnob = makeKnob(this);
    crusherToggle = makeToggle(this, "ON");
    crusherAmountKnob = makeKnob(this);
    bitRateStepParamLabel = makeStepLabel();
    tempoSyncToggle = makeToggle(this, "SYNC");
    unisonStereoKnob = makeKnob(this);

    leftBitrateButton = new StepTouchButton("\u2212");
    rightBitrateButton = new StepTouchButton("+");
    leftDestinationButton = new StepTouchButton("\u2212");
    rightDestinationButton = new StepTouchButton("+");
    leftUnisonButton = new StepTouchButton("\u2212");
    rightUnisonButton = new StepTouchButton("+");
    // The handlers may hold a bare `this` because the cells below make the buttons descendants of
    // this panel.
    leftBitrateButton->touchDown = [this] { minusBitRateTouchDown(); };
    rightBitrateButton->touchDown = [this] { plusBitRateTouchDown(); };
    leftDestinationButton->touchDown = [this] { minusDestinationTouchDown(); };
    rightDestinationButton->touchDown = [this] { plusDestinationTouchDown(); };
    leftUnisonButton->touchDown = [this] { minusUnisonTouchDown(); };
    rightUnisonButton->touchDown = [this] { plusUnisonTouchDown(); };

    // Each cell stands in its section as a single view, so the section layout places label and
    // buttons together.
    auto* unisonCell = new StepperCell(this, unisonTypeParamLabel, leftUnisonButton, rightUnisonButton);
    auto* destinationCell = new StepperCell(this, fmDestinationStepper, leftDestinationButton, rightDestinationButton);
    auto* bitRateCell = new StepperCell(this, bitRateStepParamLabel, leftBitrateButton, rightBitrateButton);

    const auto section = [this](const QString& title, std::vector<Cell> cells) {
        Section s = makeSection(this, title);
        s.cells = std::move(cells);
        return s;
    };
    const auto knob = [this](QWidget* view, const QString& caption) {
        return Cell{view, makeCaption(this, caption), CellKind::knob, 1};
    };
    // The caption is left empty because the switch already carries its own text, such as "ON" or
    // "MONO".
    const auto toggle = [this](QWidget* view) { return Cell{view, makeCaption(this, ""), CellKind::toggle, 0.8}; };
    const auto stepper = [this](QWidget* view, const QString& caption) {
        return Cell{view, makeCaption(this, caption), CellKind::fill, 2.2};
    };
    // The order of these calls matters: `layOut` takes sections 0 to 3 for the first row and 4 to
    // 7 for the second, by index.
    sections_.push_back(section("UNISON", {toggle(unisonEffectToggle), knob(unisonDetune, "DETUNE"),
                                           knob(unisonStereoKnob, "STEREO"), stepper(unisonCell, "VOICES")}));
    sections_.push_back(section("CHORUS", {toggle(chorusToggle), knob(chorusRateKnob, "RATE"),
                                           knob(chorusDepthKnob, "DEPTH"), knob(chorusMixKnob, "MIX")}));
    sections_.push_back(section("TREMOLO", {knob(tremoloRateKnob, "RATE"), knob(tremoloDepthKnob, "DEPTH")}));
    sections_.push_back(section("GLIDE", {knob(glideKnob, "TIME"), toggle(monoToggle)}));
    sections_.push_back(section("RING MOD", {toggle(ringModToggle), knob(ringModDepthKnob, "FREQ"),
                                             knob(ringModMixKnob, "MIX")}));
    sections_.push_back(section("FM", {toggle(fmModeToggle), stepper(destinationCell, "DESTINATION"),
                                       knob(fmPitchKnob, "PITCH"), knob(fmDropTimeKnob, "DROP")}));
    sections_.push_back(section("CRUSHER", {toggle(crusherToggle), knob(crusherAmountKnob, "AMOUNT"),
                                            stepper(bitRateCell, "BIT RATE")}));
    sections_.push_back(section("TEMPO", {Cell{tempoSyncToggle, makeCaption(this, ""), CellKind::toggle, 1.3}}));
    // Comes last because a resize leads to `layOut`, which indexes all eight sections.
    resize(kPadWidth, kHeight);
}

// The two notification overrides belong to this class, so deliveries must have ended before its
// part of the object is destroyed; the base's destructor would run too late for that.
FXController::~FXController() { stopObserving(); }

std::vector<ParameterController*> FXController::controls() const {
    return {unisonEffectToggle, unisonDetune,     unisonTypeParamLabel, chorusToggle,     chorusRateKnob,
            chorusDepthKnob,    chorusMixKnob,    tremoloRateKnob,      tremoloDepthKnob, glideKnob,
            monoToggle,         ringModToggle,    ringModDepthKnob,     ringModMixKnob,   fmModeToggle,
            fmDestinationStepper, fmPitchKnob,    fmDropTimeKnob,       crusherToggle,    crusherAmountKnob,
            bitRateStepParamLabel, tempoSyncToggle, unisonStereoKnob};
}

// Controls and fields are matched by position alone: entry 2 joins the voices label to
// `unisonTypeControl`, entry 22 the stereo knob to `unisonStereoControl`. All fields have the same
// type, so a swapped pair would still compile; change both lists together.
void FXController::bindParameters() {
    using C = Conductor;
    static const std::array<InstrumentParameter C::*, 23> fields{
        &C::unisonEnableControl, &C::unisonDetuneControl,   &C::unisonTypeControl,      &C::chorusEnableControl,
        &C::chorusRateControl,   &C::chorusDepthControl,    &C::chorusMixControl,       &C::tremoloRateControl,
        &C::tremoloDepthControl, &C::glideTimeControl,      &C::monoEnableControl,      &C::ringModEnableControl,
        &C::ringModDepthControl, &C::ringModMixControl,     &C::fmModeEnableControl,    &C::fmDestinationControl,
        &C::fmPitchControl,      &C::fmDropTimeControl,     &C::crushEnableControl,     &C::crushAmountControl,
        &C::crushBitRateControl, &C::tempoSyncEnableControl, &C::unisonStereoControl,
    };
    bindControls(controls(), fields);
}

// ---- Appearance -------------------------------------------------------------------------------

void FXController::viewDidLoad() {
    ControlPanel::viewDidLoad();
    // `mode` is a pointer to member, so one lambda can set whichever flag tells the label what
    // kind of value it shows.
    const auto configure = [](StepParamLabel& label, tw::ClosedRange<double> range, bool StepParamLabel::*mode) {
        label.stepRange = range;
        label.*mode = true;
        label.roundedCorners = true;
    };
    configure(*fmDestinationStepper, destinationRange, &StepParamLabel::isDestinationLabel);
    configure(*bitRateStepParamLabel, bitRateRange, &StepParamLabel::isBitRateLabel);
    configure(*unisonTypeParamLabel, unisonTypeRange, &StepParamLabel::isUnisonLabel);
}

void FXController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    // The panel observes only while it is shown, so the crusher may have been switched meanwhile;
    // its state is read afresh from the instrument.
    if (conductor() != nullptr) updateCrusherControls(static_cast<float>(conductor()->instrument->crusher->mix()));
}

void FXController::viewDidAppear() {
    bindParameters();
    ControlPanel::viewDidAppear();
    if (platform::DeviceInfo::idiom() != platform::InterfaceIdiom::Phone) return;
    const double w = width();
    if (w > 812) return;
    // On a phone a width of exactly 812 gets labels at 9 and titles at 13, a narrower one 8 and
    // 12; wider panels have already returned and keep their fonts.
    const double s = w < 812 ? 8 : 9;
    setPhoneFontSizes(*this, s, s + 4);
}

// ---- Notifications ----------------------------------------------------------------------------

void FXController::receivedNotif(const platform::Notification& notification) {
    ControlPanel::receivedNotif(notification);
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto value = info->find(AppUserInfoKey::normalized);
    const auto parameter = info->find(AppUserInfoKey::param);
    if (value == info->end() || parameter == info->end()) return;
    // The pointer form of `any_cast` gives null on another type instead of throwing. The type must
    // match exactly: a value stored as a double would be ignored.
    const float* v = std::any_cast<float>(&value->second);
    const BaseParameter* p = std::any_cast<BaseParameter>(&parameter->second);
    if (v != nullptr && p != nullptr && *p == BaseParameter::crushEnable) updateCrusherControls(*v);
}

void FXController::presetLoadedNotification(const platform::Notification& notification) {
    ControlPanel::presetLoadedNotification(notification);
    // With a conductor present, a notice without an object does not pass the address check either.
    if (!isAddressedToThisInstrument(notification) || conductor() == nullptr) return;
    // The notice is not searched for a crusher value; the mix is read from the instrument when the
    // task runs. `updateCrusherControls` then queues a second task, so the views change a turn
    // later.
    postToMain([this] { updateCrusherControls(static_cast<float>(conductor()->instrument->crusher->mix())); });
}

void FXController::updateCrusherControls(float mix) {
    postToMain([this, mix] {
        // Any positive mix counts as on: 0.3 gives full strength, 0 gives half strength and
        // blocked. The amount knob is not in the list and stays usable while the crusher is off.
        const bool on = mix > 0;
        for (QWidget* view : {static_cast<QWidget*>(bitRateStepParamLabel), static_cast<QWidget*>(leftBitrateButton),
                              static_cast<QWidget*>(rightBitrateButton)}) {
            setAlpha(*view, on ? 1.0 : 0.5);
            setTouchesEnabled(*view, on);
        }
    });
}

// ---- Stepping ---------------------------------------------------------------------------------

void FXController::step(StepParamLabel& label, int delta, double steps, bool rounded) {
    // Wraps at both ends. With `steps` 5, 5 + 1 = 6 becomes 0 and 0 - 1 = -1 becomes 5. Unrounded
    // with `steps` 2, 1.5 + 1 = 2.5 also becomes 0.
    double s = label.stepValue;
    if (rounded) s = std::round(s);
    s += delta;
    // NaN would fail both comparisons below and reach the callback unchanged, so it restarts at 0.
    if (!std::isfinite(s)) s = 0;
    if (s < 0) s = steps;
    if (s > steps) s = 0;
    // The callback writes the parameter, and the label's own step follows from the change notice
    // that comes back.
    label.callback()(tw::normalized(s, 0, steps, 1));
}

void FXController::minusDestinationTouchDown() {
    if (conductor() != nullptr) step(*fmDestinationStepper, -1, destinationRange.upperBound, false);
}

void FXController::plusDestinationTouchDown() {
    if (conductor() != nullptr) step(*fmDestinationStepper, 1, destinationRange.upperBound, false);
}

// Rounding first brings a label standing between two steps onto a whole one: 2.4 goes to 1, not
// 1.4.
void FXController::minusBitRateTouchDown() { step(*bitRateStepParamLabel, -1, bitRateRange.upperBound, true); }

void FXController::plusBitRateTouchDown() { step(*bitRateStepParamLabel, 1, bitRateRange.upperBound, true); }

void FXController::minusUnisonTouchDown() { step(*unisonTypeParamLabel, -1, unisonTypeRange.upperBound, true); }

void FXController::plusUnisonTouchDown() { step(*unisonTypeParamLabel, 1, unisonTypeRange.upperBound, true); }

// ---- Layout -----------------------------------------------------------------------------------

void FXController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    // Must come before `layOut`, which reads the `topConstraint` set by this pass.
    if (screenVariant() == ScreenVariant::plugIn) compactLayoutPass();
    layOut();
}

void FXController::compactLayoutPass() {
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) setPhoneFontSizes(*this, 9, 15);
    topConstraint = width() <= 812 ? 12 : 16;
}

void FXController::layOut() {
    const double gap = 6;
    const double margin = width() < 812 ? 8 : 16;
    const double rowGap = 6;
    // At the initial size of 1024 by 300 with `topConstraint` 6, each row is (300 - 6 - 12) / 2 =
    // 141 high. The rows start at 6 and 153, and the second `rowGap` remains as 6 below the last
    // row.
    const double rowHeight = (height() - topConstraint - rowGap * 2) / 2;
    const QRectF first(margin, topConstraint, width() - 2 * margin, rowHeight);
    const QRectF second(margin, topConstraint + rowGap + rowHeight, first.width(), rowHeight);
    layOutRow(first, {&sections_[0], &sections_[1], &sections_[2], &sections_[3]}, gap);
    layOutRow(second, {&sections_[4], &sections_[5], &sections_[6], &sections_[7]}, gap);
}

// The controls are child widgets, which Qt paints after this and on top of it.
void FXController::paintEvent(QPaintEvent* /*event*/) {
    std::vector<const Section*> all;
    for (const auto& section : sections_) all.push_back(&section);
    paintSections(*this, all);
}
