#pragma once
// The LFO panel: LFO 1 and LFO 2 (on/off, rate, amount, waveform, mode, snapback, Hz mode and two
// destinations each, chosen with the destination chooser), and the rhythm shared by the step
// sequencer and the arpeggiator (rate, gate, destination layer, arpeggiator on/off, type,
// interval and octave range). Bound controls write their parameters; the base mirrors every
// change back. The panel's own parts: the destination choice, the destinations' return to their
// base values when an LFO is switched off, and the stepping buttons beside the mode, type, octave
// and destination labels, which write only through the label's callback (the label follows the
// change when it comes back).
//
// Main thread: actions, chooser calls and switch callbacks come from the user interface; the
// destination titles are set by a main-queue task that holds the panel weakly.

#include <QPointer>

#include <array>
#include <vector>

#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Kestrix/UI/ViewControllers/LFOPanelShared.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class ImageKnob;
class LFOWavePicker;
class PresetUIButton;
class QLabel;
class StepParamLabel;
class TitleLabel;
class ToggleSwitchPirrow;

class LFOController : public ControlPanel, public LFODestinationDelegate {
public:
    static constexpr const char* layoutName = "LFOPanel";
    static constexpr const char* identifier = "LFOController";
    /// The width at or below which a phone gets the small fonts, and below which the left frame
    /// moves in.
    static constexpr double phoneWidth = 812;

    explicit LFOController(QWidget* parent = nullptr);
    ~LFOController() override;

    // Outlets.
    ToggleSwitchPirrow* lfoToggle = nullptr;
    ImageKnob* lfoRateKnob = nullptr;
    ImageKnob* lfoAmountKnob = nullptr;
    LFOWavePicker* lfo1WavePicker = nullptr;
    StepParamLabel* lfo1ModeStepper = nullptr;
    ToggleSwitchPirrow* lfo1SnapbackToggle = nullptr;
    ToggleSwitchPirrow* lfo1HzToggle = nullptr;
    ToggleSwitchPirrow* lfo2Toggle = nullptr;
    ImageKnob* lfo2RateKnob = nullptr;
    ImageKnob* lfo2AmountKnob = nullptr;
    LFOWavePicker* lfo2WavePicker = nullptr;
    StepParamLabel* lfo2ModeStepper = nullptr;
    ToggleSwitchPirrow* lfo2SnapbackToggle = nullptr;
    ToggleSwitchPirrow* lfo2HzToggle = nullptr;
    ImageKnob* seqDivisionKnob = nullptr;
    ImageKnob* seqGateKnob = nullptr;
    StepParamLabel* seqDestinationStepper = nullptr;
    ToggleSwitchPirrow* arpToggle = nullptr;
    StepParamLabel* arpTypeStepper = nullptr;
    StepParamLabel* arpRangeOctStepper = nullptr;
    ImageKnob* arpIntervalKnob = nullptr;
    LFODestinationButton* lfo1Dest1Button = nullptr;
    LFODestinationButton* lfo1Dest2Button = nullptr;
    LFODestinationButton* lfo2Dest1Button = nullptr;
    LFODestinationButton* lfo2Dest2Button = nullptr;
    LFOPanelFrame* lfo1WaveContainer = nullptr;
    LFOPanelFrame* lfo2WaveContainer = nullptr;
    LFOPanelFrame* rateBackground = nullptr;
    QLabel* labelInterval = nullptr;
    /// The left frame's offset from its place (−12 on views narrower than 812 points).
    double leftFrameConstraint = 0;
    /// The frames' distance from the top (the plug-in's layout pass changes it).
    double topConstraint = 12;

    // The stepping buttons beside the labels.
    PresetUIButton* minusLFO1ModeButton = nullptr;
    PresetUIButton* plusLFO1ModeButton = nullptr;
    PresetUIButton* minusLFO2ModeButton = nullptr;
    PresetUIButton* plusLFO2ModeButton = nullptr;
    PresetUIButton* minusArpTypeButton = nullptr;
    PresetUIButton* plusArpTypeButton = nullptr;
    PresetUIButton* minusArpOctButton = nullptr;
    PresetUIButton* plusArpOctButton = nullptr;
    PresetUIButton* minusDestinationButton = nullptr;
    PresetUIButton* plusDestinationButton = nullptr;

    const tw::ClosedRange<double> lfoModeRange{0, 3};
    const tw::ClosedRange<double> destinationRange{0, 2};
    const tw::ClosedRange<double> arpTypeRange{0, 4};
    const tw::ClosedRange<double> arpOctRange{0, 3};
    /// The slot being chosen: 0, 1 (LFO 1), 2, 3 (LFO 2).
    int selectedLFO = 0;
    QPointer<LFODestinationController> lfoDestinationCache;

    /// The 21 bound controls.
    std::vector<ParameterController*> controls() const override;

    // Actions.
    void lfo1Dest1Tapped();
    void lfo1Dest2Tapped();
    void Lfo2Dest1Tapped();
    void Lfo2Dest2Tapped();
    void minusLFO1Mode();
    void plusLFO1Mode();
    void minusLFO2Mode();
    void plusLFO2Mode();
    void minusArpTypeTouchDown();
    void plusArpTypeTouchDown();
    void minusArpOctTouchDown();
    void plusArpOctTouchDown();
    void minusDestinationTouchDown();
    void plusDestinationTouchDown();

    void presetLoadedNotification(const platform::Notification& notification) override;
    void didSelectDestination(BaseParameter destination, int selectedLFO) override;
    void didFinishSelectingDestination() override;

    void bindParameters();
    void installDestinationButtonCallbacks();
    void installLFOToggleCallbacks();
    void lfoToggleChanged(int lfo, bool isOn);
    void setLFOMode(int lfo, double value);
    void setStepperValue(double value, tw::ClosedRange<double> range, StepParamLabel& stepper);
    void setSeqDestination(double value);
    LFODestinationController* destinationChooser();
    void presentDestinationChooser();
    void updateDestinationButtonTitles();
    void showDestinationTitle(ParameterTextButton& button, double index);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildView();
    void layOut();
    /// The plug-in's pass: phone fonts, the left and top distances by the width, rounded frames.
    void compactLayoutPass();
    std::array<lfopanels::OwnedSlot, 4> ownedSlots() const;
};
