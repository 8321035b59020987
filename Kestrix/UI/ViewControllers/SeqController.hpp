#pragma once
// The 16-step sequencer panel: on/off, division, gate, total steps, destination layer, and per step
// a switch and a transposition in semitones (buttons, drags or typed). It lights the sounding step
// while the sequencer plays, resets the pattern, locks a sequence across presets, switches free
// running, shows a first-use tip and three explanatory pop-ups ("SegueToBonus": the info pop-up
// that waits for the transport; "SegueToLocked": the switch pop-up explaining the lock;
// "SegueToFreeRunning": the free-running pop-up).
//
// Steps are found by view tag (the "tag" property): switches 201…216, up buttons 301…316, down
// buttons 401…416, offset labels 501…516.
//
// Threads: the beat and stop notifications arrive on the main queue (the real-time delivery) or on
// the posting thread; their handlers only read and queue the highlight on the main queue.

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class PresetUIButton;
class QLabel;
class SeqToggleSwitch;
class StepParamLabel;
class TipBubbleView;
class ToggleSwitchPirrow;

class SeqController : public ControlPanel {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 270;
    static constexpr const char* kTipText = "Drag Left/Right or Up/Down to quickly change 👍";
    /// The highlight of the sounding step.
    static inline const QColor kHighlightColour = QColor::fromRgbF(0.5680, 0.6977, 0.8239, 1);

    /// The knobs' pictures come from `knobLookup` (the asset store when empty).
    explicit SeqController(QWidget* parent = nullptr, ImageLookup knobLookup = {});
    ~SeqController() override;

    ToggleSwitchPirrow* seqEnableToggle = nullptr;
    ImageKnob* seqDivisionKnob = nullptr;
    ImageKnob* seqGateKnob = nullptr;
    StepParamLabel* seqStepsStepper = nullptr;
    StepParamLabel* seqDestinationStepper = nullptr;
    std::vector<StepParamLabel*> stepLabelOutlets; // step1ParamLabel … step16ParamLabel
    std::vector<SeqToggleSwitch*> stepToggleOutlets; // step1ToggleSwitch … step16ToggleSwitch
    ToggleSwitchPirrow* lockSequenceToggle = nullptr;
    ToggleSwitchPirrow* freeRunningToggle = nullptr;
    QLabel* labelDivision = nullptr;

    static constexpr int stepToggleTags[2] = {201, 216};
    static constexpr int stepUpTags[2] = {301, 316};
    static constexpr int stepDownTags[2] = {401, 416};
    static constexpr int stepLabelTags[2] = {501, 516};
    /// Every step switch of the view tree, and the offset labels in tag order (index = tag − 501).
    std::vector<SeqToggleSwitch*> stepToggles;
    std::vector<StepParamLabel*> stepParamLabels;
    tw::ClosedRange<double> destinationRange{0, 2};
    const tw::ClosedRange<double> totalStepsRange{1, 16};
    const tw::ClosedRange<double> stepRange{-24, 24};
    bool shownFreeRunningPopUp = false;
    bool shownLockPopUp = false;
    bool didShowTips = false;
    bool showBonusPopUp = false;

    std::vector<ParameterController*> controls() const override;

    // Actions of the layout's buttons (the sender's tag picks the step).
    void resetTapped();
    void minusTouchDown(QWidget* sender);
    void plusTouchDown(QWidget* sender);
    void minusTotalStepsTouchDown();
    void plusTotalStepsTouchDown();
    void minusDestinationTouchDown();
    void plusDestinationTouchDown();
    void stepLabelTappedWithNotePosition(int step);

    void receivedNotif(const platform::Notification& notification) override;
    void receivedSeqStopNotif(const platform::Notification& notification);
    void receivedBeatOnNotif(const platform::Notification& notification);
    /// After a preset load while the sequence is locked: the locked copy shown and applied again.
    void updateStepsFromSequencer();

    void bindParameters();
    void setDestination(double value);
    void showStepOffsetEntry(int step);
    /// The typed entry's "Done": a number is clamped to −24…24 and written; anything else (also
    /// a number that is not finite) is ignored.
    void applyTypedOffset(int step, const std::string& text);
    void resetSteps();
    void clearStepHighlights();
    void highlightStep(int position);
    void showTips();
    /// Steps past `steps` (the sequence's length) are drawn dimmed; they keep working.
    void showLength(double steps);
    /// The opacity the columns past the length are drawn with.
    static constexpr double kPastLengthOpacity = 0.35;
    /// The tip (unless shown) and the requested bonus pop-up, once the panel is on screen and
    /// shown in its window; a hidden panel keeps both for when it is switched in.
    void showFirstUseHelp();

    /// The view with `tag` in this panel's tree, or null.
    QWidget* viewWithTag(int tag) const;
    /// The tip shown at the first appearance while it is up.
    TipBubbleView* tip() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    /// The plug-in's layout pass: on a phone, every label and title at 9 points.
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget* sender) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildLayout();
    void writeStepOffset(int index, double semitones);

    QPointer<TipBubbleView> tip_;
    ImageLookup knobLookup_;
    /// The panel's sections: the sequencer's own controls, the steps, the length and destination.
    std::vector<panelsections::Section> sections_;
    /// Per step, its number and the views of its column.
    std::vector<QLabel*> stepNumbers_;
    std::vector<std::vector<QWidget*>> stepColumns_;
    int shownLength_ = 16;
};
