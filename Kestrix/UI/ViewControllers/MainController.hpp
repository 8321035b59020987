#pragma once
// The main synth panel: master volume and limiter, reverb, delay, auto-pan, distortion, noise,
// the layer-1 filter (cutoff, resonance, type, envelope strength), a live waveform of the
// instrument's output and the current preset's info text. The base does the binding; this panel
// adds the filter captions, the info text, the plot and the phone layout.

#include <QString>

#include <string_view>
#include <vector>

#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"

class FilterWavePicker;
class ImageKnob;
class ImageView;
class QLabel;
class TWNodeOutputPlot;
class ToggleSwitchPirrow;

class MainController : public ControlPanel {
public:
    explicit MainController(QWidget* parent = nullptr);
    ~MainController() override;

    /// The 19 bound controls in table order.
    std::vector<ParameterController*> controls() const override;
    /// Each control's parameter from the conductor (none without one).
    void bindParameters();

    void receivedNotif(const platform::Notification& notification) override;
    void presetLoadedNotification(const platform::Notification& notification) override;

    void scheduleInfoTextUpdate();
    void updateInfoText();
    void updateFilterLabels();
    void setupOutputPlot();
    /// The plot's tap: filled or outline drawing.
    void audioPlotToggled();
    void startFFTDisplay();
    void resumeFFTPlot();
    void pauseFFTPlot();

    /// The shown part of an info text: up to its first blank line; a text of more than 40
    /// characters without one up to its first line feed at or after the 41st character.
    static QString infoTextShown(std::string_view text);
    /// Whether an info text is the preset's own (the logo gives way to it).
    static bool isOwnInfoText(std::string_view text);

    // Bound controls.
    ImageKnob* mainVolumeKnob;
    ImageKnob* limiterKnob;
    ToggleSwitchPirrow* verbToggle;
    ImageKnob* verbSizeKnob;
    ImageKnob* verbLoCutKnob;
    ImageKnob* verbMixKnob;
    ToggleSwitchPirrow* delayToggle;
    ImageKnob* delayTimeKnob;
    ImageKnob* delayFeedbackKnob;
    ImageKnob* delayMixKnob;
    ImageKnob* autoPanRateKnob;
    ImageKnob* autoPanDepthKnob;
    ImageKnob* cutoffKnob;
    ImageKnob* rezKnob;
    FilterWavePicker* filterTypePicker;
    ToggleSwitchPirrow* distortionToggle;
    ImageKnob* distortionAmountKnob;
    ImageKnob* filterEGStrengthKnob;
    ImageKnob* noiseLevelKnob;

    // Other views.
    QWidget* fftContainer;
    QWidget* fftLinePlaceHolder;
    RoundedFrameView* freqBackgroundView;
    RoundedFrameView* filterPickerContainer;
    QLabel* cutoffLabel;
    QLabel* rezLabel;
    ImageView* triangleIndicator;
    QLabel* labelInfoTextDisplay;
    ImageView* logoImageInfoText;

    // Layout constants (the phone layout changes them).
    double leftFrameConstraint = 16;
    double rightFrameConstraint = 16;
    double hudTextHeightConstraint = 40;

    TWNodeOutputPlot* outputPlot = nullptr;
    bool didCreatePlot = false;
    bool isAudioPlotFilled = true;

    /// The panel's size on a tablet; phones keep the height at their own widths.
    static constexpr int kPadWidth = 1024;
    static constexpr int kHeight = 300;

protected:
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// Resumes or pauses the first spectrum plot in the plot container, on the main queue.
    void withFFTPlot(bool resume);
    void layOut();
    /// The plug-in's pass once loaded: margins, info-text height and fonts by the width, and the
    /// container's first output plot sized to it 0.05 s later.
    void compactLayoutPass();

    std::vector<panelsections::Section> sections_;
    panelsections::Section infoSection_;
};
