#pragma once
// The advanced panel: LFO 3 (on/off, rate, amount, waveform, mode, snapback, Hz mode, its two
// destinations through the destination chooser), the flanger, the voice vibrato, the bend amounts,
// each layer's key range and the reference tuning of A4. Everything but the tuning is a bound
// parameter. The tuning goes straight to the conductor, holds for the whole run whatever preset
// loads and is stored nowhere; the panel says so once, in a dialog.
//
// Key ranges: each layer's low label's note is its high label's lower limit and the high label's
// note the low label's upper limit, so a layer's lowest note never passes its highest. A tap on a
// key-range label asks for a note in a dialog; the text is read as a C-locale number and brought
// inside the label's limits.
//
// Main thread: actions, dialog handlers and control callbacks come from the user interface; the
// destination titles and the tips' dismissal are main-queue tasks holding the panel weakly.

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
class StepLabel;
class StepParamLabel;
class TipBubbleView;
class ToggleSwitchPirrow;

class HackController : public ControlPanel, public LFODestinationDelegate {
public:
    static constexpr const char* layoutName = "HackPanel";
    static constexpr const char* identifier = "HackController";
    static constexpr double phoneWidth = 812;
    static constexpr double tipsDuration = 5;
    /// The view property that stands for a view's tag.
    static constexpr const char* tagProperty = "tag";

    explicit HackController(QWidget* parent = nullptr);
    ~HackController() override;

    // Outlets.
    ToggleSwitchPirrow* lfo3Toggle = nullptr;
    ImageKnob* lfo3RateKnob = nullptr;
    ImageKnob* lfo3AmountKnob = nullptr;
    LFOWavePicker* lfo3WavePicker = nullptr;
    StepParamLabel* lfo3ModeStepper = nullptr;
    ToggleSwitchPirrow* lfo3SnapbackToggle = nullptr;
    ToggleSwitchPirrow* lfo3HzToggle = nullptr;
    ImageKnob* globalBendKnob = nullptr;
    ImageKnob* layer1BendKnob = nullptr;
    ImageKnob* layer2BendKnob = nullptr;
    ToggleSwitchPirrow* flangerEnableToggle = nullptr;
    ImageKnob* flangerRateKnob = nullptr;
    ImageKnob* flangerDepthKnob = nullptr;
    ImageKnob* voiceVibratoRateKnob = nullptr;
    ImageKnob* voiceVibratoDepthKnob = nullptr;
    StepParamLabel* layer1LowNote = nullptr;
    StepParamLabel* layer1HighNote = nullptr;
    StepParamLabel* layer2LowNote = nullptr;
    StepParamLabel* layer2HighNote = nullptr;
    LFODestinationButton* lfo3Dest1Button = nullptr;
    LFODestinationButton* lfo3Dest2Button = nullptr;
    StepLabel* tuningStepper = nullptr;
    ToggleSwitchPirrow* altTuning432Toggle = nullptr;
    ToggleSwitchPirrow* resetTuningToggle = nullptr;
    LFOPanelFrame* lfo3WaveContainer = nullptr;
    double leftFrameConstraint = 0;
    /// The frames' distance from the top (the plug-in's layout pass changes it).
    double topConstraint = 12;
    double bottomRightFrameConstraint = 8;
    double circuitTrailingConstraint = 8;

    PresetUIButton* minusLFO3ModeButton = nullptr;
    PresetUIButton* plusLFO3ModeButton = nullptr;
    PresetUIButton* minusTuningButton = nullptr;
    PresetUIButton* plusTuningButton = nullptr;

    const tw::ClosedRange<double> lfoModeRange{0, 3};
    const tw::ClosedRange<double> tuningRange{200, 600};
    /// The slot being chosen: 4 or 5 (LFO 3).
    int selectedLFO = 4;
    const tw::ClosedRange<int> stepLabelTags{200, 203};
    /// The key-range labels in tag order (index = tag − 200).
    std::vector<StepParamLabel*> stepParamLabels;
    bool hasShownTuningMessage = false;
    bool didShowTips = false;
    QPointer<LFODestinationController> lfoDestinationCache;

    /// The 19 bound controls.
    std::vector<ParameterController*> controls() const override;

    // Actions.
    void lfo3Dest1Tapped();
    void lfo3Dest2Tapped();
    void minusLFO3Mode();
    void plusLFO3Mode();
    void minusTuning();
    void plusTuning();
    void stepLabelTappedWithLabelPosition(int index);

    void presetLoadedNotification(const platform::Notification& notification) override;
    void didSelectDestination(BaseParameter destination, int selectedLFO) override;
    void didFinishSelectingDestination() override;

    void bindParameters();
    void installDestinationButtonCallbacks();
    void installControlCallbacks();
    void lfoToggleChanged(int lfo, bool isOn);
    void setLFOMode(int lfo, double value);
    LFODestinationController* destinationChooser();
    void presentDestinationChooser();
    void updateDestinationButtonTitles();
    void showDestinationTitle(ParameterTextButton& button, double index);
    void setTuning(double value);
    void altTuningToggled(bool isOn);
    void resetTuning();
    void showNoteEntry(int index);
    void setKeyRangeNote(int index, double value);
    void showTips();
    void dismissTips(TipBubbleView* first, TipBubbleView* second);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildView();
    void layOut();
    /// The plug-in's pass: phone fonts, the top distance by the width, LFO 3's rounded frame.
    void compactLayoutPass();
    void showTuningMessageOnce();
    void postDisplayText(const std::string& text);
    std::array<lfopanels::OwnedSlot, 2> ownedSlots() const;
};
