#pragma once
// The effects panel: unison, chorus, tremolo, glide and mono mode, ring modulation, the FM mode
// with pitch, drop time and destination, the bit crusher with amount and bit-rate step, and
// tempo sync. The base does the binding; this panel adds three stepped labels with minus and
// plus buttons, the dimming of the bit-rate controls while the crusher is off, and the phone
// fonts.

#include <functional>
#include <vector>

#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

class ImageKnob;
class StepParamLabel;
class ToggleSwitchPirrow;

/// A minus or plus button that acts when a touch begins.
class StepTouchButton : public ControlButton {
public:
    explicit StepTouchButton(const QString& title, QWidget* parent = nullptr);

    std::function<void()> touchDown = [] {};

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
};

class FXController : public ControlPanel {
public:
    explicit FXController(QWidget* parent = nullptr);
    ~FXController() override;

    /// The 23 bound controls in table order.
    std::vector<ParameterController*> controls() const override;
    void bindParameters();

    void receivedNotif(const platform::Notification& notification) override;
    void presetLoadedNotification(const platform::Notification& notification) override;

    /// One main-queue task: the bit-rate label and its buttons at full strength and touchable
    /// while `mix` is above 0, else at half strength and blocked.
    void updateCrusherControls(float mix);

    void minusDestinationTouchDown();
    void plusDestinationTouchDown();
    void minusBitRateTouchDown();
    void plusBitRateTouchDown();
    void minusUnisonTouchDown();
    void plusUnisonTouchDown();

    // Bound controls.
    ToggleSwitchPirrow* unisonEffectToggle;
    ImageKnob* unisonDetune;
    StepParamLabel* unisonTypeParamLabel;
    ToggleSwitchPirrow* chorusToggle;
    ImageKnob* chorusRateKnob;
    ImageKnob* chorusDepthKnob;
    ImageKnob* chorusMixKnob;
    ImageKnob* tremoloRateKnob;
    ImageKnob* tremoloDepthKnob;
    ImageKnob* glideKnob;
    ToggleSwitchPirrow* monoToggle;
    ToggleSwitchPirrow* ringModToggle;
    ImageKnob* ringModDepthKnob;
    ImageKnob* ringModMixKnob;
    ToggleSwitchPirrow* fmModeToggle;
    StepParamLabel* fmDestinationStepper;
    ImageKnob* fmPitchKnob;
    ImageKnob* fmDropTimeKnob;
    ToggleSwitchPirrow* crusherToggle;
    ImageKnob* crusherAmountKnob;
    StepParamLabel* bitRateStepParamLabel;
    ToggleSwitchPirrow* tempoSyncToggle;
    ImageKnob* unisonStereoKnob;

    // The stepped labels' buttons.
    StepTouchButton* leftBitrateButton;
    StepTouchButton* rightBitrateButton;
    StepTouchButton* leftDestinationButton;
    StepTouchButton* rightDestinationButton;
    StepTouchButton* leftUnisonButton;
    StepTouchButton* rightUnisonButton;

    const tw::ClosedRange<double> destinationRange{0, 2};
    const tw::ClosedRange<double> bitRateRange{0, 5};
    const tw::ClosedRange<double> unisonTypeRange{0, 4};

    /// The first row's distance from the top (the plug-in's layout pass changes it).
    double topConstraint = 6;

    static constexpr int kPadWidth = 1024;
    static constexpr int kHeight = 300;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// Steps `label` by `delta` within 0…`steps`, wrapping round, and hands the new position to
    /// the label's callback; `rounded` rounds the current step first.
    static void step(StepParamLabel& label, int delta, double steps, bool rounded);
    void layOut();
    /// The plug-in's pass: phone fonts, and the top distance by the width.
    void compactLayoutPass();

    std::vector<panelsections::Section> sections_;
};
