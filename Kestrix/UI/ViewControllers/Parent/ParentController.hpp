#pragma once
// The app's root screen: the top bar of panel tabs with the character display, a top and a bottom
// container the synth panels are swapped into, and the on-screen keyboard. It owns the conductor
// (made when the view loads unless one is handed in first), starts the engine with the
// instrument's final DC block as output, keeps the display label in step with parameter changes
// and preset loads, and mirrors MIDI notes on the keyboard.
//
// Threads: the life-cycle calls and switching run on the main thread. Notification handlers run
// on the posting thread and only read there; every view change is a main-queue task that holds
// the screen weakly.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "Kestrix/UI/ScreenVariant.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/Parent/AppURLHandler.hpp"
#include "Platform/UI/Screen.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

class Conductor;
class ControlButton;
class MIDIKnob;
class MIDILearnController;
class MIDILearnStripController;
class DiceButton;
class ImageButton;
class ParentAppSettings;
class PresetSavePopOver;
class PresetsController;
class ParentAboutHooks;
class ParentKeyboardHooks;
class QLabel;
class SynthKeyboard;
class SynthUIButton;
class ToggleSwitchPirrow;
class TopNavButton;
// Top bar.
class RecordButton;
class StepLabel;
class TempoLabel;
class TempoSyncSettingsController;
class TWAudioFile;
class TWVerticalPad;
namespace platform {
class Timer;
}

class ParentController : public platform::Screen, public AppURLRoot {
public:
    /// The layout's design size; the panels' containers are `kPanelHeight` high.
    static constexpr int kDesignWidth = 1024;
    static constexpr int kDesignHeight = 768;
    static constexpr int kTopBarHeight = 50;
    static constexpr int kPanelHeight = 300;
    /// The fall-back check after a parameter text, and the age a text must reach to give way.
    static constexpr double kDisplayFallbackDelay = 2.6;
    static constexpr double kDisplayHoldTime = 2.5;
    /// A load's volume change is not shown within this time of the load.
    static constexpr double kVolumeQuietAfterLoad = 0.5;
    static constexpr const char* kTipsShownKey = "numberOfTipsShown";
    static constexpr const char* kIntroSegue = "SegueToIntro";
    /// The keyboard's move between its heights, and the share of the top panel a phone's
    /// partly raised keyboard covers.
    static constexpr double kKeyboardMoveDuration = 0.4;
    static constexpr double kPartialKeyboardShare = 0.41;
    /// The phone layout's width threshold.
    static constexpr int kPhoneWideWidth = 812;

    explicit ParentController(QWidget* parent = nullptr, ScreenVariant variant = ScreenVariant::app);
    ~ParentController() override;

    /// The deliverable this screen serves; fixed at creation and handed to every panel made.
    ScreenVariant variant() const { return variant_; }
    bool isPlugIn() const { return variant_ == ScreenVariant::plugIn; }

    /// Hands in the conductor (before the view loads); otherwise the app's variant makes one then.
    void setConductor(std::shared_ptr<Conductor> conductor) { conductor_ = std::move(conductor); }
    const std::shared_ptr<Conductor>& conductor() const { return conductor_; }
    /// Gives every panel made so far the root screen's conductor.
    void setPanelConductors();
    /// The settings holder; a default one is made with the screen.
    const std::shared_ptr<ParentAppSettings>& settings() const { return settings_; }
    const std::shared_ptr<ParentKeyboardHooks>& keyboardHooks() const { return keyboardHooks_; }

    // Panels.
    ChildView topChildView() const { return topChildView_; }
    ChildView bottomChildView() const { return bottomChildView_; }
    bool shouldShowBothPanels() const { return shouldShowBothPanels_; }
    bool isPresetsPanelVisible() const { return isPresetsPanelVisible_; }
    /// The panel of a case, made (and given the conductor) on first use; null for the MIDI-learn
    /// page and `empty`.
    ControlPanel* panel(ChildView view);
    /// The panels in the order they were made.
    const std::vector<ChildView>& panelCreationOrder() const { return creationOrder_; }
    void switchToPanel(ChildView view, bool onTop);
    void replaceBottomPanelWithNext(bool showTip);
    /// A touch on the display label: the preset browser on top, or back to the panel before it.
    void displayLabelButtonTouchDown();
    /// A touch on the app's name: the main panel on top.
    void appNameTapped();
    void seqLabelOnTapped();
    /// The top-bar tab of a panel; null for those without one.
    TopNavButton* navButton(ChildView view) const;
    const std::vector<TopNavButton*>& topNavButtons() const { return topNavButtons_; }

    // Display label.
    QString displayText() const;
    /// Sets the label's text on the main queue.
    void updateDisplay(const std::string& text);
    void showCurrentPresetName();
    /// Composes and shows "<name>: <value>" for a parameter at normalised value `value`.
    void displayParameterValue(BaseParameter parameter, float value);
    /// The text `displayParameterValue` shows; none without a conductor or a published control.
    std::optional<std::string> parameterText(BaseParameter parameter, float value) const;

    // Keyboard height: tablets toggle between covering the bottom panel (offset 0) and below it
    // (offset H, the top panel's height); phones go normal (0) → full (−H) → partial (−0.41 H).
    void toggleKeyboardHeight();
    /// The offset the keyboard rests at (the last move's end).
    double keyboardTopOffset() const { return keyboardOffset_; }
    bool isKeyboardMaxHeight() const { return isKeyboardMaxHeight_; }
    SynthUIButton* hideKeyboardButton() const { return hideKeyboardButton_; }

    // Tips and prompts. The root's tips come one at a time and never while the review prompt
    // is open: one that comes due meanwhile waits its turn.
    void showKeyboardTip(const QString& text);
    void showPanelToggleTip();
    /// Asks for a review: "No" logs "User canceled", "Cool 🚀" asks the platform.
    void reviewPopUp();
    /// How often a waiting tip looks whether the tip before it has gone.
    static constexpr double kTipTurnInterval = 0.25;

    /// The phone layout's display label size and the start size of the tab titles for a width.
    struct PhoneFontSizes {
        double displayLabel;
        double startSize;
    };
    static PhoneFontSizes phoneFontSizes(int width);
    double displayFontSize() const;

    SynthKeyboard* keyboardView() const { return keyboard_; }
    QWidget* topContainerView() const { return topContainer_; }
    QWidget* bottomContainerView() const { return bottomContainer_; }
    int numberOfTipsShown() const { return numberOfTipsShown_; }

    /// The quit path, once (a second call does nothing): the settings stored, a running take kept
    /// in `recordingsFolder()`, the engine stopped, the app's temporary folder emptied.
    void prepareForQuit();

    // MIDI learn: the learn screen over the top container, learning by touch with the strip below
    // the panels, and the control changes that reach them (ParentMIDILearn.cpp).
    static constexpr const char* kMIDILearnControllerNotification = "MIDILearnControllerReceived";
    static constexpr double kMIDILearnStripHeight = 48;
    void midiLearnTapped();
    void showMIDILearnPanel(bool fromAboutPage);
    void hideMIDILearnPanel();
    void startMIDILearnFromUI(bool fromAboutPage);
    void showMIDILearnStrip();
    void midiLearnDoneTapped();
    /// Empties the learned numbers of the learnable controls' parameters, then of every parameter.
    void resetMIDIMappings();
    /// A control change that passed the channel test, on the main queue: echoed on the learn
    /// screen, given to the active controls while the strip is shown.
    void showReceivedController(std::uint8_t controller, std::uint8_t value);
    void assignLearnedController(std::uint8_t controller);
    bool isMIDILearnPanelVisible() const { return isMIDILearnPanelVisible_; }
    bool isMIDIStripVisible() const { return isMIDIStripVisible_; }
    /// The learn screen while it lives (the root holds it weakly).
    MIDILearnController* midiLearnController() const;
    MIDILearnStripController* midiLearnStripController() const { return midiLearnStripController_.get(); }
    ControlButton* midiLearnButton() const { return midiLearnButton_; }
    /// The frame of the top bar and the panels shown, below which the strip lies.
    QRect auViewFrame() const;
    /// The panels' learnable controls, gathered once.
    const std::vector<MIDIKnob*>& midiKnobs();
    const std::vector<ToggleSwitchPirrow*>& toggleSwitches();

    // Top bar: tempo, octave and tempo sync, hold, recording, MIDI panic and the pop-overs.
    struct TopBar {
        TempoLabel* tempoLabel = nullptr;
        QLabel* tempoDecimalLabel = nullptr;
        SynthUIButton* tempoMinusButton = nullptr;
        SynthUIButton* tempoPlusButton = nullptr;
        StepLabel* octaveLabel = nullptr;
        SynthUIButton* octaveMinusButton = nullptr;
        SynthUIButton* octavePlusButton = nullptr;
        SynthUIButton* linkButton = nullptr;
        SynthUIButton* settingsButton = nullptr;
        SynthUIButton* wheelsButton = nullptr;
        SynthUIButton* holdToggle = nullptr;
        RecordButton* recordButton = nullptr;
        SynthUIButton* configureKeyboardButton = nullptr;
        SynthUIButton* midiPanicButton = nullptr;
        TWVerticalPad* pitchPad = nullptr;
        TWVerticalPad* modWheelPad = nullptr;
    };
    static constexpr double kMinTempo = 10;
    static constexpr double kMaxTempo = 240;
    static constexpr double kTempoRepeatInterval = 0.2;
    static constexpr const char* kTempoSegue = "SegueToTempo";
    static constexpr const char* kKeySettingsSegue = "SegueToKeySettingsPopOver";
    static constexpr const char* kSettingsSegue = "SegueToSettingsPopOver";
    static constexpr const char* kModSegue = "SegueToMod";
    const TopBar& topBar() const { return topBarControls_; }
    void setTempo(double tempo);
    void minusTouchDown();
    void plusTouchDown();
    void plusminusTouchEnded();
    void decreaseTempo();
    void increaseTempo();
    bool isTempoRepeating() const;
    int tempoChangeCount() const { return tempoChangeCount_; }
    void tempoTapped();
    void minusOctaveTouchDown();
    void plusOctaveTouchDown();
    /// The tempo-sync settings at `sender`; null without a transport clock or its session.
    TempoSyncSettingsController* showLinkSettings(QWidget* sender);
    void dismissLinkSettings();
    void updateLinkButton();
    void hold(double value);
    void recording(double value);
    void midiPanic();
    /// Every key, every engine note and the noise sampler released.
    void releaseAllNotes();
    void pitchWheelReleased(double value, bool touchEnded, bool reset);
    /// Below 0: omni; else a zero-based channel.
    void midiChannelChanged(int channel);
    /// Moves the exported take out of the temporary folder into `recordingsFolder()` (under a
    /// free name) and offers it through the share service. A take is removed only when the user
    /// discards it: a cancelled save asks again (save a copy, discard, keep; Escape keeps).
    void shareFile(const std::shared_ptr<TWAudioFile>& file);
    static constexpr const char* kRecordingsFolderName = "Recordings";
    /// <documents>/Recordings; empty when the documents folder cannot be made.
    static std::filesystem::path recordingsFolder();

    // Preset arrows and dice (ParentPresets.cpp).
    /// The preset browser, made on first use.
    PresetsController* presetsController();
    ImageButton* leftButton() const { return leftButton_; }
    ImageButton* rightButton() const { return rightButton_; }
    DiceButton* diceButton() const { return diceButton_; }
    static constexpr double kDiceTurnDuration = 0.4;
    static constexpr double kArrowsBackDelay = 0.2;
    void leftPresetPressed();
    void rightPresetPressed();
    void randomPressed();
    /// Both arrows show "loading" until the next "PresetLoaded" of this instrument.
    void showPresetArrowsLoading();

    // Saving presets (ParentPresetSaving.cpp).
    static constexpr const char* kSaveSegue = "SegueToSave";
    static constexpr double kSavedNameDelay = 0.1;
    SynthUIButton* saveButton() const { return saveButton_; }
    /// Fills the save pop-over from the current preset and the browser's visible collection.
    void prepareSavePopOver(PresetSavePopOver& popOver);
    /// The save pop-over's answer: rename, new copy or overwrite; the result becomes the current
    /// preset and is announced ("PresetLoaded" without object), its name shown 0.1 s later.
    void didFinishEditing(const std::string& name, bool isEditingPreset, const std::string& bankName, int category,
                          bool shouldMakeNewCopy);

    // About panel: its delegate, the sign-up's alerts, the sign-in pop-up ("SegueToEmail").
    const std::shared_ptr<ParentAboutHooks>& aboutHooks();

    // App links: the about panel on top, and its about-me page over it.
    void showAboutPanelOnTop() override;
    void showAboutMePage() override;

    // Readouts and strips (ParentReadouts.cpp): the tempo and octave displays of the command bar,
    // the record button's tip, the wheels' strips beside the keyboard.
    static constexpr int kStripWidth = 44;
    static constexpr int kCommandBarHeight = 40;
    /// The plug-in's layout without the keyboard: top bar, command bar and the two panels.
    static constexpr int kPlugInDesignHeight = kTopBarHeight + kCommandBarHeight + 2 * kPanelHeight;
    /// The tempo's whole part and its rounded first decimal, on the main queue.
    void updateTempoDisplay();
    /// The keyboard's first octave on the octave label and in the conductor.
    void updateOctaveLabel();
    void showRecordTip();

    // Plug-in variant (ParentPlugIn.cpp): the root inside a host, which owns the engine and the conductor.
    /// The header sizes the plug-in's layout pass sets for a root `width` wide; an empty one stays.
    struct PlugInHeader {
        std::optional<double> displayFontSize;
        std::optional<int> headerMargin;
        double titleFontSize;
    };
    static PlugInHeader plugInHeader(double width);
    /// Whether the bottom container shows below a top part `topPartHeight` high in a root
    /// `rootHeight` high: at least 0.8 of its height must fit.
    static bool bottomContainerFits(double rootHeight, double topPartHeight, double bottomHeight);
    static constexpr double kBottomShownShare = 0.8;
    /// How often the plug-in's tempo display looks at the sequencer's tempo (the host writes it).
    static constexpr double kTempoFollowInterval = 0.25;
    /// The display label's left and the tabs' right inset in the top bar.
    int headerMargin() const { return headerMargin_; }
    /// The plug-in's view above the bottom container: top bar, command bar and top panel.
    int plugInTopPartHeight() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class MIDIListener;

    void buildViews();
    void layoutViews();
    void startEngine();
    void setupNotificationObservers();
    void showPanel(ChildView view, bool onTop);
    void clearContainer(QWidget* container);
    void selectOnly(TopNavButton* button);
    void loadStartPreset();
    void animateKeyboardTop(double offset);
    void applyPhoneLayout();
    void applyFirstRunBufferLength();
    /// Whether a tip of the root's own is up.
    bool isRootTipShown() const;
    /// True when `show` was kept for later: the prompt is open, a tip is up or others wait.
    bool waitForTipTurn(std::function<void()> show);
    void scheduleTipTurn();
    void showPendingTip();
    // A finished take (ParentTopBar.cpp): kept out of the temporary folder, offered, asked about.
    std::filesystem::path keepTake(const std::filesystem::path& exported);
    void offerTake(const std::filesystem::path& take);
    void askAboutUnsavedTake(const std::filesystem::path& take);

    // Handlers (posting thread).
    std::optional<platform::UserInfo> userInfoForThisInstrument(const platform::Notification& notification) const;
    bool isForThisInstrument(const platform::Notification& notification) const;
    void receivedNotif(const platform::Notification& notification);
    void receivedUpdateDisplay(const platform::Notification& notification);
    void receivedNoteOn(const platform::Notification& notification, bool on);
    void receivedAllNotesOff(const platform::Notification& notification);
    void presetLoadedNotification(const platform::Notification& notification);
    void midiKnobTouched(const platform::Notification& notification);
    void receivedSequencerReboot(const platform::Notification& notification);

    const ScreenVariant variant_;
    std::shared_ptr<Conductor> conductor_;
    std::shared_ptr<ParentAppSettings> settings_;
    std::shared_ptr<ParentKeyboardHooks> keyboardHooks_;
    std::shared_ptr<MIDIListener> midiListener_;
    /// Held by the queued tasks weakly: a task whose screen is gone does nothing.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    QWidget* topBar_ = nullptr;
    QLabel* displayLabel_ = nullptr;
    QWidget* topContainer_ = nullptr;
    QWidget* bottomContainer_ = nullptr;
    SynthKeyboard* keyboard_ = nullptr;
    SynthUIButton* hideKeyboardButton_ = nullptr;
    std::vector<TopNavButton*> topNavButtons_;
    std::array<TopNavButton*, 11> buttonOf_{};
    std::array<QPointer<ControlPanel>, 11> panels_{};
    std::vector<ChildView> creationOrder_;

    ChildView topChildView_ = ChildView::mainView;
    ChildView bottomChildView_ = ChildView::empty;
    std::optional<ChildView> prevTopChildView_;
    bool shouldShowBothPanels_ = false;
    bool isPresetsPanelVisible_ = false;
    bool isLoaded_ = false;
    double keyboardOffset_ = 0;
    bool isKeyboardMaxHeight_ = false;
    bool didShowNavigationTip_ = false;
    bool settingsStored_ = false;
    int numberOfTipsShown_ = 0;
    double lastDisplayTime_ = 0;
    bool reviewPromptOpen_ = false;
    std::deque<std::function<void()>> pendingTips_;
    bool showingPendingTip_ = false;
    bool tipTurnScheduled_ = false;

    // MIDI learn (ParentMIDILearn.cpp).
    class MIDILearnHooks;
    /// The root's MIDI listener: a control change that passes the channel test while learning goes
    /// to the main queue as a real-time post (nothing allocated or locked on the MIDI thread).
    class MIDIListener : public TWMIDIListener {
    public:
        void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                    std::optional<MIDIUniqueID> portID, MIDITimeStamp offset) override;
        /// The conductor while the learn screen or the strip is shown, else null.
        std::atomic<Conductor*> learning{nullptr};
    };
    void setupMIDILearn();
    void layoutMIDILearnButton();
    void updateMIDILearnListening();
    void showMIDILearnTouchedText();
    void receivedLearnController(const platform::Notification& notification);
    std::shared_ptr<MIDILearnHooks> midiLearnHooks_;
    QPointer<platform::Screen> midiLearnControllerCache_;
    std::shared_ptr<MIDILearnStripController> midiLearnStripController_;
    ControlButton* midiLearnButton_ = nullptr;
    std::vector<MIDIKnob*> midiKnobs_;
    std::vector<ToggleSwitchPirrow*> toggleSwitches_;
    bool learnableControlsGathered_ = false;
    bool isMIDILearnPanelVisible_ = false;
    bool isMIDIStripVisible_ = false;

    // Top bar.
    class TopBarDelegate;
    void buildTopBar();
    void layoutTopBar();
    void setupTopBarCallbacks();
    void registerTopBarSegues();
    void prepareTopBarSegue(const std::string& identifier, platform::Screen& destination);
    void tempoButtonDown(double step);
    void tempoRepeatStep(double direction);
    /// Strips, keyboard and command bar in the keyboard's area from `keyboardTop` down.
    void layoutKeyboardArea(int keyboardTop);
    TopBar topBarControls_;
    QWidget* commandBar_ = nullptr;
    std::shared_ptr<TopBarDelegate> topBarDelegate_;
    std::shared_ptr<platform::Timer> tempoChangeTimer_;
    int tempoChangeCount_ = 0;

    // Preset arrows and dice (ParentPresets.cpp).
    void buildPresetButtons();
    void layoutPresetButtons();
    void presetArrowsLoaded(const platform::Notification& notification);
    ImageButton* leftButton_ = nullptr;
    ImageButton* rightButton_ = nullptr;
    DiceButton* diceButton_ = nullptr;

    // Saving presets (ParentPresetSaving.cpp).
    class SaveDelegate;
    void buildSaveButton();
    void layoutSaveButton();
    SynthUIButton* saveButton_ = nullptr;
    std::shared_ptr<SaveDelegate> saveDelegate_;

    // About panel.
    ControlPanel* makeAboutPanel();
    std::shared_ptr<ParentAboutHooks> aboutHooks_;

    // Readouts and strips (ParentReadouts.cpp).
    /// Each strip's marker at its value.
    void placeStripMarkers();
    void receivedModWheel(const platform::Notification& notification);
    void receivedPitchBend(const platform::Notification& notification);

    // Plug-in variant (ParentPlugIn.cpp).
    void setupPlugInViews();
    void plugInViewDidAppear();
    /// What every appearance ends with in both variants: the tips count, MIDI maps, the panels'
    /// tip flags, the stored settings.
    void countAppearance();
    void layoutPlugInHeader(int width);
    void layoutPlugInContainers(int width);
    void layoutPlugInCommandBar(int width);
    /// The plug-in's tempo write: the sequencer's tempo, then the tempo-synced rates.
    void writeSequencerTempo(double tempo);
    void followSequencerTempo();
    std::shared_ptr<platform::Timer> tempoFollowTimer_;
    double followedTempo_ = 0;
    int headerMargin_ = 8;
};
