#pragma once
// What the LFO panel and the advanced panel share: the destination buttons, the rounded frames
// around their wave pickers, the chooser's presentation and the storing of a chosen destination,
// the destination titles, and the switching off of an LFO (its destinations back at their base
// values). Main thread.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"

class Conductor;
class ControlPanel;
class InstrumentParameter;
class LFODestinationController;
class LFODestinationDelegate;
class QLabel;

/// A destination button: shows a slot's destination and reports a tap.
class LFODestinationButton : public ParameterTextButton {
public:
    explicit LFODestinationButton(QWidget* parent = nullptr);
    std::function<void()> tapped = [] {};

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
};

/// A plain frame with a rounded border (the wave pickers' and the rate controls' frames).
class LFOPanelFrame : public QWidget {
public:
    explicit LFOPanelFrame(QWidget* parent = nullptr) : QWidget(parent) {}
    double cornerRadius = 0;
    QColor borderColour = Qt::transparent;
    double borderWidth = 0;
    QColor fillColour = Qt::transparent;
    /// Corner radius = height × 0.5, border grey 34/255 at 1.5.
    void roundToHeight();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ImageKnob;
class PresetUIButton;
class StepParamLabel;
class TitleLabel;
class ToggleSwitchPirrow;

/// A titled group of a panel's controls, laid out on a 330 × 244 design grid scaled to fit.
class LFOPanelGroup : public QWidget {
public:
    static constexpr double designWidth = 330;
    static constexpr double designHeight = 244;
    static inline const QColor kPanelBackground = QColor(30, 31, 34);
    static inline const QColor kGroupBackground = QColor(40, 43, 48);
    static inline const QColor kGroupBorder = QColor(62, 71, 80);

    LFOPanelGroup(const QString& title, QWidget* parent);

    TitleLabel* title = nullptr;

    ToggleSwitchPirrow* addToggle(const QString& text, QRectF design);
    /// A film-strip knob with its caption below.
    ImageKnob* addKnob(const QString& caption, QRectF design);
    LFOPanelFrame* addFrame(QRectF design);
    QLabel* addCaption(const QString& text, QRectF design);
    QLabel* lastCaption() const { return lastCaption_; }
    /// A step label between a minus and a plus button.
    StepParamLabel* addStepper(QRectF design, PresetUIButton*& minus, PresetUIButton*& plus);
    /// A step label alone.
    StepParamLabel* addStepLabel(QRectF design);
    /// A minus and a plus button at the two ends of `design` (square, as high as it).
    void addStepButtons(QRectF design, PresetUIButton*& minus, PresetUIButton*& plus);
    /// The look of the panels' value labels.
    static void styleValueLabel(QLabel& label);
    LFODestinationButton* addDestinationButton(QRectF design);
    /// Places `widget` (a child) at `design` whenever the group is laid out.
    void track(QWidget* widget, QRectF design);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOut();
    std::vector<std::pair<QWidget*, QRectF>> placed_;
    QLabel* lastCaption_ = nullptr;
};

namespace lfopanels {

/// Writes a normalised value through the label's parameter callback (what the base installed).
void writeThroughLabel(StepParamLabel& label, double normalized);

/// One destination slot a panel owns: the slot number (0…5), the conductor's slot control and the
/// button that shows it.
struct OwnedSlot {
    int slot;
    InstrumentParameter Conductor::*control;
    ParameterTextButton* button;
};

/// The destination the instrument holds for slot 0…5 (`empty` for another slot).
BaseParameter slotDestination(const Conductor& conductor, int slot);

/// Each button's update callback shows the title of the index it is given (holding the panel
/// weakly and the button strongly).
void installDestinationButtonCallbacks(ControlPanel& panel, std::span<const OwnedSlot> slotList);
/// On the main queue (the panel held weakly): each button titled with its slot's destination.
void updateDestinationButtonTitles(ControlPanel& panel, std::span<const OwnedSlot> slotList);
/// The button's title becomes entry `index` (truncated) of the instrument's destinations, upper
/// case; an index outside the list (or not finite) leaves it.
void showDestinationTitle(const Conductor* conductor, ParameterTextButton& button, double index);

/// The chooser in `cache` while it lives, else a new one (kept in `cache`), set up for `slot` and
/// shown as a child screen covering `panel`.
LFODestinationController* presentDestinationChooser(ControlPanel& panel, LFODestinationDelegate& delegate,
                                                    QPointer<LFODestinationController>& cache, int slot);
/// The chooser leaves the panel and is deleted once control returns to the event loop.
void dismissDestinationChooser(QPointer<LFODestinationController>& cache);
/// Keeps a shown chooser covering the panel.
void coverPanel(const QPointer<LFODestinationController>& cache, const QWidget& panel);

/// Stores `destination` for `slot` when the panel owns the slot (Hi-Pass Rez and BandPass Width
/// go to Rez; one not in the list stores nothing), titles its button, then posts
/// "LFOConfigurationChanged".
void chooseDestination(Conductor& conductor, BaseParameter destination, int slot, std::span<const OwnedSlot> slotList);
/// LFO `lfo` (1…3) switched by the player: off puts its destinations back at their base values at
/// once; on or off, "LFOConfigurationChanged" is posted.
void lfoSwitched(Conductor& conductor, int lfo, bool isOn);
void postLFOConfigurationChanged(const Conductor& conductor);

/// A caption label of the panels.
QLabel* makeCaption(const QString& text, QWidget* parent);

} // namespace lfopanels
