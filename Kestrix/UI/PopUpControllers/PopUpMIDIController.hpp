#pragma once
// The MIDI and audio settings pop-over: the MIDI input channel (0 omni, 1–16), the MIDI sources
// with a tick on each one listened to (a click closes or reopens it; not stored), the MIDI tips
// page, don't-sleep (keeps the screen awake through the desktop's inhibit service), background
// audio, restoring the factory presets, the audio buffer size and the velocity curve. Every change
// applies at once through the delegate.

#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/MIDISettings.hpp"
#include "Kestrix/UI/ScreenVariant.hpp"
#include "Platform/UI/Screen.hpp"

class ChannelStepper;
class Conductor;
class FramedView;
class MIDICell;
class MIDIInput;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SegmentedControl;
class SynthUIButton;
class ToggleSwitch;

/// The root controller's side of the pop-over.
class MIDISettingsPopOverDelegate {
public:
    virtual ~MIDISettingsPopOverDelegate() = default;
    /// Below 0: omni; 0–15: a zero-based channel.
    virtual void midiChannelChanged(int channel) = 0;
    virtual void storeAppSettings() = 0;
    virtual std::shared_ptr<Conductor> conductor() const = 0;
    /// Puts the factory presets back; false when that failed.
    virtual bool restoreFactoryPresets() = 0;
    /// Closes the MIDI source (or opens it again) through the MIDI services.
    virtual void setMIDISourceOpen(MIDIInput& source, bool open) = 0;
};

/// The page behind the MIDI tips button.
class MIDITipsPage : public platform::Screen {
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 360;
    explicit MIDITipsPage(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
    QWidget* close_;
};

class PopUpMIDIController : public platform::Screen {
public:
    static constexpr int kWidth = 660;
    static constexpr int kHeight = 300;
    static constexpr const char* kTipsSegue = "SegueToMIDITips";
    static constexpr const char* kDontSleepReason = "Don't Sleep Mode: playing live";

    explicit PopUpMIDIController(QWidget* parent = nullptr);

    /// The deliverable served; the root screen sets it before the pop-over loads. The plug-in
    /// has no don't-sleep mode: the toggle only says so and shows off on every opening.
    ScreenVariant screenVariant() const { return screenVariant_; }
    void setScreenVariant(ScreenVariant variant) { screenVariant_ = variant; }

    ChannelStepper* channelStepper = nullptr;
    QLabel* channelLabel = nullptr;
    QWidget* inputTable = nullptr;
    SynthUIButton* midiTipsButton = nullptr;
    ToggleSwitch* sleepToggle = nullptr;
    QLabel* energyLabel = nullptr;
    ToggleSwitch* backgroundAudioToggle = nullptr;
    SynthUIButton* restoreFactoryPresets = nullptr;
    SegmentedControl* bufferSizeSegmentedControl = nullptr;
    /// What the output in use runs at: its period, rate and name (the host's, in the plug-in).
    QLabel* deviceInUseLabel = nullptr;
    SegmentedControl* velocityTaperSegment = nullptr;
    FramedView* popupView = nullptr;
    QPushButton* doneButton = nullptr;

    std::weak_ptr<MIDISettingsPopOverDelegate> delegate;
    std::vector<std::shared_ptr<MIDIInput>> midiSources;
    /// Handed over zero-based (−1 omni); shown one-based (0 omni) once the view has loaded.
    int userChannelIn = 1;
    bool backgroundAudioEnabled = false;
    VelocityTaper velocityTaperSetting{VelocityTaper::normal};

    /// The curve nearest to a conductor's taper (ties go to the lower one).
    static VelocityTaper nearestTaper(double taper);
    static QString channelText(int userChannel);

    // Entry points of the controls (the tests drive them as the player would).
    void channelStepperChanged(double value);
    void midiTipsPressed();
    void sleepToggleChanged(double value);
    void backgroundAudioChanged(double value);
    void restorePressed();
    void bufferSizeChanged();
    /// Shows the period, rate and output the engine runs on now; selects the period's segment
    /// when it is one of them (a JACK server keeps its own, whatever is preferred).
    void showDeviceInUse();
    void midiVelocityDidChange();
    /// A click on row `row` of the input table.
    void didSelectRow(int row);
    MIDICell* cellAt(int row) const;
    int numberOfRows() const { return static_cast<int>(midiSources.size()); }
    void reloadInputTable();
    void closeButton();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateChannelLabel();
    void setBackgroundControlsShown(bool shown);

    ScreenVariant screenVariant_ = ScreenVariant::app;
    QVBoxLayout* rows_ = nullptr;
    std::vector<MIDICell*> cells_;
};
