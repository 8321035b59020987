/*
 * Builds the controls of the LFO and advanced panels and carries a chosen destination from the
 * chooser to the instrument. A group keeps each control with its rectangle on the design grid and
 * places them all again whenever one is added or the group is resized. For destinations, a panel
 * lists its slots as OwnedSlot entries and installs the button callbacks; a tap presents the
 * cached chooser, and chooseDestination later stores the choice and retitles the button through
 * that callback. The stored value is an index into the instrument's lfoDestinations, so that
 * list's order must stay apart from the sorted copy the chooser shows. Choosing a destination and
 * switching an LFO both end by posting the configuration change.
 */
#include "Kestrix/UI/ViewControllers/LFOPanelShared.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

LFODestinationButton::LFODestinationButton(QWidget* parent) : ParameterTextButton(parent) {
    backgroundColor = QColor(30, 33, 37);
    borderWidth = 1;
    cornerRadius = 5;
    titlePointSize = 12;
    setText("---");
}

// The tap is reported on the press, without waiting for the release; an empty touch set reports
// nothing.
void LFODestinationButton::touchesBegan(const platform::TouchSet& touches) {
    if (!touches.empty()) tapped();
}

// The radius is taken from the height at the time of the call, so call this again after the
// frame's height changes.
void LFOPanelFrame::roundToHeight() {
    cornerRadius = height() * 0.5;
    borderColour = QColor(34, 34, 34);
    borderWidth = 1.5;
    update();
}

void LFOPanelFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the shape moves in by half the border to keep the whole
    // stroke inside the widget: a border of 1.5 insets it by 0.75.
    const double inset = borderWidth / 2;
    const QRectF frame = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The radius cannot exceed half the inset frame. After roundToHeight() on a 40 high widget it
    // is 20, but the frame is only 38.5 high, so 19.25 is drawn.
    const double radius = std::min(cornerRadius, std::min(frame.width(), frame.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(frame, radius, radius);
    painter.fillPath(shape, fillColour);
    if (borderWidth > 0) {
        painter.setPen(QPen(borderColour, borderWidth));
        painter.drawPath(shape);
    }
}

LFOPanelGroup::LFOPanelGroup(const QString& text, QWidget* parent) : QWidget(parent) {
    title = new TitleLabel(text, this);
    title->setFont(platform::uiFont("lcd-hd44780u-a02", 15));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, QColor(167, 176, 185));
    title->setPalette(palette);
    track(title, {14, 8, 200, 26});
}

ToggleSwitchPirrow* LFOPanelGroup::addToggle(const QString& text, QRectF design) {
    auto* toggle = new ToggleSwitchPirrow(this);
    toggle->isTextToggle = true;
    toggle->setText(text);
    toggle->setIsOn(false);
    track(toggle, design);
    return toggle;
}

ImageKnob* LFOPanelGroup::addKnob(const QString& caption, QRectF design) {
    auto* knob = new ImageKnob(this);
    knob->setTotalFrames(knobstrips::frameCount);
    track(knob, design);
    // The caption starts 2 units below the knob and reaches 8 units past it on both sides, which
    // leaves room for text wider than the knob.
    addCaption(caption, {design.x() - 8, design.bottom() + 2, design.width() + 16, 14});
    return knob;
}

LFOPanelFrame* LFOPanelGroup::addFrame(QRectF design) {
    auto* frame = new LFOPanelFrame(this);
    frame->fillColour = QColor(30, 33, 37);
    track(frame, design);
    // Goes behind its siblings, so a frame added after the controls it surrounds does not cover
    // them.
    frame->lower();
    return frame;
}

QLabel* LFOPanelGroup::addCaption(const QString& text, QRectF design) {
    // addKnob() passes through here too, so lastCaption() gives a knob's caption right after the
    // knob is added.
    lastCaption_ = lfopanels::makeCaption(text, this);
    track(lastCaption_, design);
    return lastCaption_;
}

StepParamLabel* LFOPanelGroup::addStepper(QRectF design, PresetUIButton*& minus, PresetUIButton*& plus) {
    addStepButtons(design, minus, plus);
    // Each button takes a square of the design's height plus a gap of 4. A design 100 wide and 24
    // high gives a label that starts 28 in and is 100 - 56 = 44 wide.
    const double button = design.height() + 4;
    return addStepLabel({design.x() + button, design.y(), design.width() - 2 * button, design.height()});
}

StepParamLabel* LFOPanelGroup::addStepLabel(QRectF design) {
    auto* label = new StepParamLabel(this);
    styleValueLabel(*label);
    track(label, design);
    return label;
}

// Both pointers are overwritten with new children of the group; the caller connects their actions.
void LFOPanelGroup::addStepButtons(QRectF design, PresetUIButton*& minus, PresetUIButton*& plus) {
    const double side = design.height();
    minus = new PresetUIButton(this);
    minus->setText("−");
    plus = new PresetUIButton(this);
    plus->setText("+");
    track(minus, {design.x(), design.y(), side, side});
    track(plus, {design.right() - side, design.y(), side, side});
}

void LFOPanelGroup::styleValueLabel(QLabel& label) {
    label.setAlignment(Qt::AlignCenter);
    label.setFont(platform::uiFont("lcd-hd44780u-a02", 13));
    label.setStyleSheet("color: rgb(167, 176, 185); background: rgb(22, 24, 27); border-radius: 3px;");
}

LFODestinationButton* LFOPanelGroup::addDestinationButton(QRectF design) {
    auto* button = new LFODestinationButton(this);
    track(button, design);
    return button;
}

// Entries are never taken out of placed_, which holds plain pointers, so a tracked widget must
// live as long as the group is laid out.
void LFOPanelGroup::track(QWidget* widget, QRectF design) {
    placed_.emplace_back(widget, design);
    layOut();
}

void LFOPanelGroup::layOut() {
    // One scale serves both directions, so proportions hold and spare room is left at the right or
    // the bottom: a group of 660 × 244 gets min(2, 1) = 1.
    const double scale = std::min(width() / designWidth, height() / designHeight);
    // A group with no size yet has nothing to scale to; the widgets keep their geometry until the
    // next resize.
    if (!(scale > 0)) return;
    for (const auto& [widget, design] : placed_) {
        QRect frame =
            QRectF(design.x() * scale, design.y() * scale, design.width() * scale, design.height() * scale).toRect();
        // A caption keeps its font when the panel shrinks: it grows about its middle to the text's height.
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            // This holds for every kind of QLabel, step labels included. With a text height of 16
            // and a frame of 11, 5 are missing: the top moves up 2 and the bottom down 3, so the
            // odd pixel goes below.
            const QMargins margins = label->contentsMargins();
            const int missing = label->fontMetrics().height() + margins.top() + margins.bottom() - frame.height();
            if (missing > 0) frame.adjust(0, -missing / 2, 0, missing - missing / 2);
        }
        widget->setGeometry(frame);
    }
}

void LFOPanelGroup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void LFOPanelGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, kGroupBackground);
    painter.setPen(QPen(kGroupBorder, 1));
    painter.drawPath(shape);
}

namespace lfopanels {

// A label without an installed callback writes nothing.
void writeThroughLabel(StepParamLabel& label, double normalized) {
    const ParameterController::Callback& write = static_cast<ParameterController&>(label).callback();
    if (write) write(normalized);
}

// Slots run through the LFOs in pairs, so slot 3 is the second destination of LFO 2. The conductor
// must already have its instrument.
BaseParameter slotDestination(const Conductor& conductor, int slot) {
    const HalvorInstrument& instrument = *conductor.instrument;
    switch (slot) {
    case 0: return instrument.lfo1Dest1Param.load();
    case 1: return instrument.lfo1Dest2Param.load();
    case 2: return instrument.lfo2Dest1Param.load();
    case 3: return instrument.lfo2Dest2Param.load();
    case 4: return instrument.lfo3Dest1Param.load();
    case 5: return instrument.lfo3Dest2Param.load();
    default: return BaseParameter::empty;
    }
}

void showDestinationTitle(const Conductor* conductor, ParameterTextButton& button, double index) {
    if (conductor == nullptr) return;
    const std::vector<BaseParameter>& list = conductor->instrument->lfoDestinations;
    // The bounds are tested before the cast, since converting a double that does not fit is
    // undefined. An index of 2.9 shows entry 2, -0.5 is refused rather than truncated to 0, and an
    // empty list accepts no index.
    if (!(index >= 0 && index < static_cast<double>(list.size()))) return; // also NaN
    const std::string_view name = list[static_cast<std::size_t>(index)].displayName();
    button.setText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper());
}

void installDestinationButtonCallbacks(ControlPanel& panel, std::span<const OwnedSlot> slotList) {
    for (const OwnedSlot& owned : slotList) {
        ParameterTextButton* button = owned.button;
        QPointer<ControlPanel> weakPanel(&panel);
        // The conductor is asked for at each call instead of being captured, so the title follows
        // a panel that is given another one. The button is the one that stores this callback, so
        // the pointer is good while the button runs it.
        button->buttonUpdateCallback = [weakPanel, button](double index) {
            if (weakPanel) showDestinationTitle(weakPanel->conductor().get(), *button, index);
        };
    }
}

void updateDestinationButtonTitles(ControlPanel& panel, std::span<const OwnedSlot> slotList) {
    if (!panel.isViewLoaded()) return;
    // The span may view storage that is gone when the queued task runs, so the task takes its own
    // copy of the entries.
    std::vector<OwnedSlot> owned(slotList.begin(), slotList.end());
    platform::Scheduler::post(&panel, [&panel, owned] {
        // Conductor and destinations are read when the task runs, so the titles show the state at
        // that moment and not at the time of posting.
        const std::shared_ptr<Conductor>& conductor = panel.conductor();
        if (conductor == nullptr) return;
        for (const OwnedSlot& slot : owned) {
            const std::string_view name = slotDestination(*conductor, slot.slot).displayName();
            slot.button->setText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper());
        }
    });
}

LFODestinationController* presentDestinationChooser(ControlPanel& panel, LFODestinationDelegate& delegate,
                                                    QPointer<LFODestinationController>& cache, int slot) {
    const std::shared_ptr<Conductor>& conductor = panel.conductor();
    if (conductor == nullptr) return nullptr;
    // The QPointer turns null by itself when the chooser is destroyed, so this test also covers
    // one deleted since the last presentation.
    if (cache == nullptr) {
        auto* chooser = new LFODestinationController;
        chooser->setObjectName(LFODestinationController::layoutName);
        cache = chooser;
    }
    LFODestinationController* chooser = cache.data();
    chooser->delegate = &delegate;
    chooser->conductor = conductor;
    chooser->selectedLFO = slot;
    // This is a copy, and only the copy is sorted. Sorting the instrument's own list would change
    // what the stored indices mean.
    chooser->availableDestinations = conductor->instrument->lfoDestinations;
    sortBaseParametersInPlace(chooser->availableDestinations);
    chooser->setGeometry(panel.rect());
    // The chooser is added after its delegate, slot and list are set, so it never appears with
    // those of an earlier slot.
    panel.addChildScreen(chooser);
    chooser->raise();
    return chooser;
}

void dismissDestinationChooser(QPointer<LFODestinationController>& cache) {
    if (cache == nullptr) return;
    // Called from the chooser's own button: it goes once that call has returned.
    cache->removeFromParentScreen();
    cache->deleteLater();
}

void coverPanel(const QPointer<LFODestinationController>& cache, const QWidget& panel) {
    // The parent test leaves alone a chooser that has left this panel or sits on another one.
    if (cache != nullptr && cache->parentWidget() == &panel) cache->setGeometry(panel.rect());
}

void postLFOConfigurationChanged(const Conductor& conductor) {
    // The instrument's uid goes along as the notification's object, so observers can tell which
    // instrument changed.
    LocalNotificationCenter::shared().center->post(AppNotification::lfoConfigurationChanged,
                                                   &conductor.instrument->uid);
}

void chooseDestination(Conductor& conductor, BaseParameter destination, int slot, std::span<const OwnedSlot> slotList) {
    BaseParameter target = destination;
    // Neither has a parameter of its own: the slot goes to the resonance.
    if (target == BaseParameter::highPassRez || target == BaseParameter::bandPassWidth) target = BaseParameter::resonance;
    const std::vector<BaseParameter>& list = conductor.instrument->lfoDestinations;
    // The index is looked up in the instrument's unsorted list, the same one
    // showDestinationTitle() reads. A destination found at position 7 is stored as 7.
    const auto found = std::find(list.begin(), list.end(), target);
    if (found != list.end()) {
        const auto index = static_cast<float>(found - list.begin());
        // A slot that belongs to the other panel is not in the list: nothing is stored then, but
        // the notification below is still posted.
        const auto owned = std::find_if(slotList.begin(), slotList.end(), [slot](const OwnedSlot& s) { return s.slot == slot; });
        if (owned != slotList.end()) {
            (conductor.*(owned->control)).param()->setValue(index);
            owned->button->value = index;
            // The callback set by installDestinationButtonCallbacks() turns the index into the
            // title; setting value beforehand keeps the button in step with the parameter.
            owned->button->buttonUpdateCallback(index);
        }
    }
    postLFOConfigurationChanged(conductor);
}

void lfoSwitched(Conductor& conductor, int lfo, bool isOn) {
    if (!isOn) {
        const HalvorInstrument& instrument = *conductor.instrument;
        // Row and column follow the LFO and destination numbers less one, so LFO 2 with
        // destination 1 reads baseValues[1][0], which is lfo2Dest1BaseValue.
        const std::atomic<float>* baseValues[3][2] = {{&instrument.lfo1Dest1BaseValue, &instrument.lfo1Dest2BaseValue},
                                                      {&instrument.lfo2Dest1BaseValue, &instrument.lfo2Dest2BaseValue},
                                                      {&instrument.lfo3Dest1BaseValue, &instrument.lfo3Dest2BaseValue}};
        if (lfo >= 1 && lfo <= 3) {
            for (int destination = 1; destination <= 2; ++destination) {
                // A destination without a control is skipped, so the other one is still restored.
                if (const InstrumentParameter* control = conductor.lfoDestParameter(lfo, destination)) {
                    // Each base value is a single float used on its own, so the relaxed load needs
                    // no ordering with other data.
                    conductor.applyParameterChange(*control->param(),
                                                   baseValues[lfo - 1][destination - 1]->load(std::memory_order_relaxed));
                }
            }
        }
    }
    postLFOConfigurationChanged(conductor);
}

// The caller places the label; in an LFOPanelGroup, layOut() also makes it high enough for this
// font.
QLabel* makeCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNextCondensed-Regular", 11));
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(139, 148, 157));
    label->setPalette(palette);
    return label;
}

} // namespace lfopanels
