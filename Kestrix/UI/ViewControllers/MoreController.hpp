#pragma once
// The sampler-layer panel: for each of the two sound layers the sampled sound (a button that
// opens the sound browser, with previous and next arrows), volume, semitone tune, detune and pan,
// and an oscillator switch that shows the layer's wave picker and pulse width in oscillator mode;
// the layer mix, the amplitude envelope, the sampler filter's envelope with its velocity amount,
// the switch that links that envelope to the amplitude envelope, and the filter key tracking.

#include <QPointer>

#include <cstdint>
#include <optional>
#include <vector>

#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"

#include "Kestrix/UI/Controls/WavePickers.hpp"

class ImageKnob;
class OscWavePicker;
class QLabel;
class QPushButton;
class StepParamLabel;
class TipBubbleView;
class ToggleSwitchPirrow;

/// The layer sounds the arrows step through: every row of `database` but the oscillator wave
/// sets, sorted by lower-cased name, stably.
std::vector<SFZDefinition> arrowSounds(const SFZCollectionFromDB& database);

/// The position the arrows select in a list of `count` (> 0) from the sound at `current` (none
/// for a sound not in the list, which counts as the first position).
std::size_t steppedSoundIndex(std::optional<std::size_t> current, std::size_t count, bool forward);

/// The title of a sound button for the sound-table id held by a layer's sound parameter: the
/// first row of that id in the sound table, "n/a" without a table or such a row. The parsed
/// table is kept while its file and folders stay the same.
QString soundTitle(double soundValue);

/// The key-tracking step the plus button makes from step `x`: rounded (halves away from zero),
/// below 0 → 3, above 3 → 0.
int keytrackStep(double x);

/// A layer's sound button: shows the sound's name and opens the browser when tapped.
class SoundPickerButton : public ParameterTextButton {
public:
    using ParameterTextButton::ParameterTextButton;
    std::function<void()> tapped = [] {};

protected:
    void touchesEnded(const platform::TouchSet& touches) override;
};

class MoreController : public ControlPanel, public PCMControllerDelegate {
public:
    static constexpr const char* kTipText = "Toggle between basic & extended waveforms";

    explicit MoreController(QWidget* parent = nullptr);
    ~MoreController() override;

    // Bound controls, in the order of `controls()`.
    SoundPickerButton* layer1SoundButton = nullptr;
    ImageKnob* layer1SemiTuneKnob = nullptr;
    ImageKnob* layer1DetuneKnob = nullptr;
    ImageKnob* layer1PanKnob = nullptr;
    ImageKnob* layerMixerKnob = nullptr;
    SoundPickerButton* layer2SoundButton = nullptr;
    ImageKnob* layer2SemiTuneKnob = nullptr;
    ImageKnob* layer2DetuneKnob = nullptr;
    ImageKnob* layer2PanKnob = nullptr;
    ImageKnob* layer1VolumeKnob = nullptr;
    ImageKnob* layer2VolumeKnob = nullptr;
    ToggleSwitchPirrow* adsrFilterLinkToggle = nullptr;
    ImageKnob* attackKnob = nullptr;
    ImageKnob* decayKnob = nullptr;
    ImageKnob* sustainKnob = nullptr;
    ImageKnob* releaseKnob = nullptr;
    ImageKnob* samplerFilterAttackKnob = nullptr;
    ImageKnob* samplerFilterDecayKnob = nullptr;
    ImageKnob* samplerFilterSustainKnob = nullptr;
    ImageKnob* samplerFilterReleaseKnob = nullptr;
    ToggleSwitchPirrow* layer1OscToggle = nullptr;
    ToggleSwitchPirrow* layer2OscToggle = nullptr;
    OscWavePicker* layer1OscWavePicker = nullptr;
    OscWavePicker* layer2OscWavePicker = nullptr;
    StepParamLabel* keytrackParamLabel = nullptr;
    ImageKnob* layer1PWMKnob = nullptr;
    ImageKnob* layer2PWMKnob = nullptr;
    ImageKnob* samplerFilterVelocityKnob = nullptr;

    // Other views.
    QWidget* layer1OscContainer = nullptr;
    QWidget* layer1PWMContainer = nullptr;
    QWidget* layer2OscContainer = nullptr;
    QWidget* layer2PWMContainer = nullptr;
    QLabel* labelRelease = nullptr;
    QPushButton* layer1LeftArrow = nullptr;
    QPushButton* layer1RightArrow = nullptr;
    QPushButton* layer2LeftArrow = nullptr;
    QPushButton* layer2RightArrow = nullptr;
    QPushButton* keytrackPlusButton = nullptr;
    /// The margins of the layer frames.
    double leftFrameConstraint = 16;
    double rightFrameConstraint = 16;

    // State.
    int selectedLayer = 1;
    std::optional<std::vector<SFZDefinition>> filteredSFZs;
    bool didShowTips = false;
    int tipsCount = 0;
    bool didShowPCMControllerTips = false;

    std::vector<ParameterController*> controls() const override;

    /// The sound browser while one is open; opening makes one when none is.
    PCMController* pcmController();
    PCMController* openPCMController() const { return pcmControllerCache_.data(); }

    // Actions.
    void soundPickerOneTapped();
    void soundPickerTwoTapped();
    void layer1LeftButton();
    void layer1RightButton();
    void layer2LeftButton();
    void layer2RightButton();
    void plusKeytrackingTouchDown();

    void selectNextSound(int layer);
    void selectPreviousSound(int layer);
    void setKeytrackStep(double x);
    void showPCMController();
    void setFilterEnvelopeKnobsDimmed(bool dimmed);

    // The browser's delegate.
    void didSelectSound(int layer, const SFZDefinition& sound) override;
    void hidePCMController() override;

    // Handlers.
    void receivedNotif(const platform::Notification& notification) override;
    void presetLoadedNotification(const platform::Notification& notification) override;

    /// The first-use tip while it is up.
    TipBubbleView* tipView() const;
    /// A view's alpha as the panel set it (1 when never set).
    static double alphaOf(const QWidget* view);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void bindParameters();
    void stepSound(int layer, bool forward);
    void setOscContainersHidden(int layer, bool hidden);
    void markSoundChanged();
    void applyPhoneLayout();
    /// The plug-in's pass: the sound buttons redrawn; on a phone, fonts and the frames' margins.
    void compactLayoutPass();
    void showTips();
    std::shared_ptr<const SFZDefinition> layerSound(int layer) const;
    void layOut();

    QPointer<PCMController> pcmControllerCache_;
    QPointer<TipBubbleView> tip_;
};
