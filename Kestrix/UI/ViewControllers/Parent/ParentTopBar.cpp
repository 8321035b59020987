// The root screen's command bar below the keyboard and the pitch and mod strips beside it: tempo
// with repeating minus and plus, octave, tempo sync, settings, wheels, hold, recording, panic and
// keyboard set-up; the pop-overs they open and what the root hands them.

#include <QLabel>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/NumericTextHelpers.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/StyleKits/StyleKit.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMODController.hpp"
#include "Kestrix/UI/PopUpControllers/TempoPopOverController.hpp"
#include "Kestrix/UI/PopUpControllers/TempoSyncSettingsController.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentKeyboardHooks.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

namespace parent_top_bar {

const QColor kLinkOn(82, 87, 75);
const QColor kLinkOff(34, 34, 34);
const QColor kPopoverGrey(17, 17, 17);
constexpr double kPanicDelayClear = 0.5;
constexpr double kRecorderStopDelay = 0.8;
constexpr double kVolumeRestoreDelay = 1.1;
// Used when the stop press found no conductor to read a volume from, but one is there by the time
// the volume is restored.
constexpr double kVolumeWithoutConductor = 0.8;

/// Nearest whole number, halves away from zero.
double nearest(double x) { return std::round(x); }

/// A button that reports its press and its release instead of flipping.
class PressButton : public SynthUIButton {
public:
    using SynthUIButton::SynthUIButton;
    // The empty defaults let a button without handlers be pressed; calling an empty std::function
    // would throw.
    std::function<void()> onDown = [] {};
    std::function<void()> onUp = [] {};

protected:
    void touchesBegan(const platform::TouchSet&) override { onDown(); }
    void touchesEnded(const platform::TouchSet&) override { onUp(); }
};

} // namespace parent_top_bar

using namespace parent_top_bar;

/// The root's side of the recorder and the settings, tempo and wheel pop-overs (they hold it weakly).
class ParentController::TopBarDelegate : public AudioRecorderFileDelegate,
                                         public TempoPopOverDelegate,
                                         public MIDISettingsPopOverDelegate,
                                         public ModWheelDelegate {
public:
    explicit TopBarDelegate(ParentController& root) : root_(root) {}

    void shareFile(const std::shared_ptr<TWAudioFile>& file) override { root_.shareFile(file); }
    std::shared_ptr<AppSetting> appSettings() const override { return root_.settings_->appSettings(); }
    // Goes through the root's setTempo, so a tempo from the pop-over gets the same limits and
    // follow-up updates as one from the command bar.
    void setTempo(double tempo) override { root_.setTempo(tempo); }
    void saveAppSettings() override { root_.settings_->saveAppSettings(); }
    void midiChannelChanged(int channel) override { root_.midiChannelChanged(channel); }
    void storeAppSettings() override { root_.settings_->storeAppSettings(); }
    std::shared_ptr<Conductor> conductor() const override { return root_.conductor_; }
    bool restoreFactoryPresets() override { return PresetsManager::shared()->restoreFactoryPresets(); }
    void setMIDISourceOpen(MIDIInput& source, bool open) override {
        if (!root_.conductor_) return;
        if (open) {
            root_.conductor_->midi.openInput(source.name);
        } else {
            root_.conductor_->midi.closeInput(source.name);
        }
    }
    void displayParameterValue(BaseParameter parameter, float value) override {
        root_.displayParameterValue(parameter, value);
    }

private:
    // A plain reference, unlike the save delegate's QPointer: the root owns this object through
    // topBarDelegate_, so nothing else may keep a lasting strong reference to it.
    ParentController& root_;
};

// ---- Building ----

void ParentController::buildTopBar() {
    // Made first and kept in a member, since setupTopBarCallbacks hands it to the recorder and
    // prepareTopBarSegue to the pop-overs.
    topBarDelegate_ = std::make_shared<TopBarDelegate>(*this);
    commandBar_ = new QWidget(this);
    commandBar_->setObjectName("commandBar");
    commandBar_->setAutoFillBackground(true);
    QPalette palette = commandBar_->palette();
    palette.setColor(QPalette::Window, QColor(28, 28, 28));
    commandBar_->setPalette(palette);
    const QFont font = platform::uiFont("AvenirNextCondensed-Regular", 13);
    const auto button = [&](const char* title, const char* name) {
        auto* made = new SynthUIButton(commandBar_);
        made->setText(title);
        made->setObjectName(name);
        made->setFont(font);
        return made;
    };
    const auto pressButton = [&](const char* title, const char* name) {
        auto* made = new PressButton(commandBar_);
        made->setText(title);
        made->setObjectName(name);
        made->setFont(font);
        made->setStateLook(ControlButton::StateLook::momentary);
        return made;
    };
    TopBar& bar = topBarControls_;
    bar.holdToggle = button("HOLD", "holdToggle");
    bar.holdToggle->setStateLook(ControlButton::StateLook::onOff);
    bar.midiPanicButton = new PresetUIButton(commandBar_);
    bar.midiPanicButton->setText("PANIC");
    bar.midiPanicButton->setObjectName("midiPanicButton");
    bar.midiPanicButton->setFont(font);
    bar.recordButton = new RecordButton(commandBar_);
    bar.recordButton->setObjectName("recordButton");
    bar.recordButton->setFont(font);
    bar.tempoMinusButton = pressButton("−", "tempoMinusButton");
    bar.tempoLabel = new TempoLabel(commandBar_);
    bar.tempoLabel->setObjectName("tempoLabel");
    bar.tempoLabel->setAlignment(Qt::AlignCenter);
    bar.tempoLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    bar.tempoLabel->setStyleSheet("QLabel { color: rgb(150, 240, 190); background: rgb(10, 26, 18);"
                                  " border: 2px solid black; border-radius: 4px; }");
    bar.tempoDecimalLabel = new QLabel(commandBar_);
    bar.tempoDecimalLabel->setObjectName("tempoDecimalLabel");
    bar.tempoDecimalLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 10));
    bar.tempoDecimalLabel->setStyleSheet("QLabel { color: rgb(150, 240, 190); }");
    bar.tempoPlusButton = pressButton("+", "tempoPlusButton");
    bar.octaveMinusButton = pressButton("−", "octaveMinusButton");
    bar.octaveLabel = new StepLabel(commandBar_);
    bar.octaveLabel->setObjectName("octaveLabel");
    // Counted in the keyboard's octaves; with the shift made in updateOctaveLabel the label reads
    // from -2 to 3.
    bar.octaveLabel->valueRange = {0, 5};
    bar.octaveLabel->setFont(platform::uiFont("AvenirNext-Regular", 14));
    bar.octavePlusButton = pressButton("+", "octavePlusButton");
    bar.linkButton = button("SYNC", "linkButton");
    bar.settingsButton = button("SETTINGS", "settingsButton");
    bar.wheelsButton = button("WHEELS", "wheelsButton");
    bar.configureKeyboardButton = button("KEYBOARD", "configureKeyboardButton");
    bar.pitchPad = new TWVerticalPad(this);
    bar.pitchPad->setObjectName("pitchPad");
    bar.modWheelPad = new TWVerticalPad(this);
    bar.modWheelPad->setObjectName("modWheelPad");
    // Pitch rests in the middle and modulation at the bottom. No callback is attached to the
    // strips yet, so neither value reaches the conductor.
    bar.pitchPad->setVerticalValue(0.5);
    bar.modWheelPad->setVerticalValue(0);

    // These casts hold only because pressButton made all four widgets. One made with the other
    // helper would be a different type, and the cast undefined behaviour.
    static_cast<PressButton*>(bar.tempoMinusButton)->onDown = [this] { minusTouchDown(); };
    static_cast<PressButton*>(bar.tempoPlusButton)->onDown = [this] { plusTouchDown(); };
    static_cast<PressButton*>(bar.tempoMinusButton)->onUp = [this] { plusminusTouchEnded(); };
    static_cast<PressButton*>(bar.tempoPlusButton)->onUp = [this] { plusminusTouchEnded(); };
    static_cast<PressButton*>(bar.octaveMinusButton)->onDown = [this] { minusOctaveTouchDown(); };
    static_cast<PressButton*>(bar.octavePlusButton)->onDown = [this] { plusOctaveTouchDown(); };
    // SYNC opens a pop-over instead of switching anything, so its value goes straight back to 0;
    // its colours come from the clock in updateLinkButton.
    bar.linkButton->callback = [this](double) {
        if (isPlugIn()) return;
        topBarControls_.linkButton->setValue(0);
        topBarControls_.linkButton->setSelected(false);
        showLinkSettings(topBarControls_.linkButton);
    };
    // The labels have to exist before these calls, and updateOctaveLabel also reads keyboard_, so
    // the keyboard must be built before this method runs.
    updateTempoDisplay();
    updateOctaveLabel();
    updateLinkButton();
}

void ParentController::layoutTopBar() {
    if (commandBar_ == nullptr) return;
    // Left to right: performance, tempo, octave, then the pop-overs; the groups' gaps (null
    // cells) narrow from 24 points down to none where the bar is too narrow for them, and where
    // it is too narrow for the controls too (a phone's 667) every control gives up the same share
    // of its width.
    struct Slot {
        QWidget* widget;
        int width;
    };
    const TopBar& bar = topBarControls_;
    const std::array<Slot, 16> cells{{{bar.holdToggle, 64},
                                      {bar.midiPanicButton, 64},
                                      {bar.recordButton, 56},
                                      {nullptr, 0},
                                      {bar.tempoMinusButton, 34},
                                      {bar.tempoLabel, 64},
                                      {bar.tempoPlusButton, 34},
                                      {nullptr, 0},
                                      {bar.octaveMinusButton, 34},
                                      {bar.octaveLabel, 44},
                                      {bar.octavePlusButton, 34},
                                      {nullptr, 0},
                                      {bar.linkButton, 60},
                                      {bar.settingsButton, 80},
                                      {bar.wheelsButton, 70},
                                      {bar.configureKeyboardButton, 84}}};
    constexpr int kMargin = 8;
    constexpr int kSpacing = 4;
    // The control widths add up to 722 and there are three gaps. The count of gaps is the divisor
    // below, so the table needs at least one null cell.
    int widths = 0;
    int gaps = 0;
    for (const Slot& slot : cells) {
        widths += slot.width;
        if (slot.widget == nullptr) ++gaps;
    }
    const int barWidth = commandBar_->width() > 0 ? commandBar_->width() : kDesignWidth;
    const int room = std::max(0, barWidth - 2 * kMargin - kSpacing * int(cells.size() - 1));
    // A bar of 1024 leaves room for 948, so each gap would get 75 and is held to 24. A bar of 812
    // leaves 736, and each gap gets 4.
    const int gap = std::clamp((room - widths) / gaps, 0, 24);
    // A bar of 667 leaves 591 for 722, a share of about 0.82 with no gaps, so a control of 64
    // becomes 52. Widths are cut to whole pixels, so the row may end slightly short.
    const double share = room < widths ? double(room) / widths : 1.0;
    int x = kMargin;
    for (const Slot& slot : cells) {
        const int width = slot.widget != nullptr ? int(slot.width * share) : gap;
        if (slot.widget != nullptr) slot.widget->setGeometry(x, 5, width, kCommandBarHeight - 10);
        x += width + kSpacing;
    }
    // Placed from the tempo label's new geometry, so it has to follow the loop. It lies over the
    // label's right end and is raised to stay visible there.
    bar.tempoDecimalLabel->setGeometry(bar.tempoLabel->geometry().right() - 14, 7, 12, 14);
    bar.tempoDecimalLabel->raise();
}

void ParentController::layoutKeyboardArea(int keyboardTop) {
    const int w = width() > 0 ? width() : kDesignWidth;
    // In a host the command bar sits elsewhere and the keyboard and strips are hidden, so none of
    // the geometry below applies.
    if (isPlugIn()) {
        layoutPlugInCommandBar(w);
        return;
    }
    // Before the window has a size the design height stands in. In a very low window the keys
    // still get at least 20 pixels.
    const int h = height() > 0 ? height() : kDesignHeight;
    // The keys keep their top and give up the command bar's height below and the strips' width left.
    const int keysHeight = std::max(20, std::max(40, h - keyboardTop) - kCommandBarHeight);
    const int left = 2 * kStripWidth;
    const TopBar& bar = topBarControls_;
    bar.pitchPad->setGeometry(0, keyboardTop, kStripWidth, keysHeight);
    bar.modWheelPad->setGeometry(kStripWidth, keyboardTop, kStripWidth, keysHeight);
    keyboard_->setGeometry(left, keyboardTop, std::max(40, w - left), keysHeight);
    commandBar_->setGeometry(0, keyboardTop + keysHeight, w, kCommandBarHeight);
    // Called after the strips have their new geometry, since the touch points are placed within
    // it.
    placeStripMarkers();
    // The last widget raised ends on top, so the command bar and both strips come to lie above the
    // keyboard, and the tips raised below lie above them all.
    keyboard_->raise();
    commandBar_->raise();
    bar.pitchPad->raise();
    bar.modWheelPad->raise();
    // A tip over the keys or the command bar stays above them.
    for (QObject* child : children())
        if (auto* tip = dynamic_cast<TipBubbleView*>(child)) tip->raise();
}

void ParentController::setupTopBarCallbacks() {
    // The recorder can be given its delegate only once a conductor is there, and in a host it gets
    // none from here.
    if (!isPlugIn() && conductor_ && conductor_->instrument->audioRecorder)
        conductor_->instrument->audioRecorder->setFileDelegate(topBarDelegate_);
    // The controls are child widgets, which Qt deletes only after the root's own members are gone.
    // A callback that comes in between finds the token expired and touches nothing.
    const std::weak_ptr<const void> alive(life_);
    TopBar& bar = topBarControls_;
    bar.settingsButton->callback = [this, alive](double) {
        if (alive.expired()) return;
        performSegue(kSettingsSegue, this);
        // The button only opens a pop-over, so it is put back to 0 and does not stay lit as a
        // switch would.
        topBarControls_.settingsButton->setValue(0);
        topBarControls_.settingsButton->setSelected(false);
    };
    bar.wheelsButton->callback = [this, alive](double) {
        if (alive.expired()) return;
        topBarControls_.wheelsButton->setValue(0);
        topBarControls_.wheelsButton->setSelected(false);
        performSegue(kModSegue, this);
    };
    bar.configureKeyboardButton->callback = [this, alive](double) {
        if (alive.expired()) return;
        topBarControls_.configureKeyboardButton->setValue(0);
        topBarControls_.configureKeyboardButton->setSelected(false);
        performSegue(kKeySettingsSegue, this);
    };
    bar.holdToggle->callback = [this, alive](double value) {
        if (!alive.expired()) hold(value);
    };
    bar.recordButton->callback = [this, alive](double value) {
        if (!alive.expired()) recording(value);
    };
    bar.midiPanicButton->callback = [this, alive](double) {
        if (!alive.expired()) midiPanic();
    };
    bar.modWheelPad->callback = [this, alive](double value) {
        // NaN has to be stopped here: it passes through std::clamp, and converting it to a byte is
        // undefined.
        if (alive.expired() || !conductor_ || !std::isfinite(value)) return;
        // Rounds down, so 0.5 gives 63 and only the very top of the strip gives 127.
        conductor_->applyModWheel(static_cast<MIDIByte>(std::floor(std::clamp(value, 0.0, 1.0) * 127)));
    };
    bar.pitchPad->callback = [this, alive](double value) {
        if (alive.expired() || !conductor_ || !std::isfinite(value)) return;
        // The conductor gets the bend as 0 to 1 with the middle at 0.5, not as a signed value.
        conductor_->applyPitchBend(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    };
    bar.pitchPad->completionHandler = [this, alive](double value, bool ended, bool reset) {
        if (!alive.expired()) pitchWheelReleased(value, ended, reset);
    };
    bar.tempoLabel->callback = [this, alive](double tempo) {
        if (!alive.expired()) setTempo(tempo);
    };
    bar.tempoLabel->tappedCallback = [this, alive](double) {
        if (!alive.expired()) performSegue(kTempoSegue);
    };
    bar.octaveLabel->callback = [this, alive](double value) {
        if (alive.expired() || !std::isfinite(value)) return;
        // The wide limits only keep the conversion to int defined; they are not the octave range.
        // The label is refreshed afterwards from what the keyboard holds.
        keyboard_->setFirstOctave(static_cast<int>(std::clamp(value, -1e6, 1e6)));
        updateOctaveLabel();
    };
}

// ---- Tempo ----

void ParentController::setTempo(double tempo) {
    // In a host the tempo is not held to kMinTempo and kMaxTempo, and the display is not refreshed
    // here: followSequencerTempo picks the change up from the sequencer.
    if (isPlugIn()) {
        writeSequencerTempo(tempo);
        return;
    }
    if (!std::isfinite(tempo)) return;
    tempo = std::clamp(tempo, kMinTempo, kMaxTempo);
    // The sequencer is written first because updateTempoDisplay reads the tempo back from it, not
    // from this argument.
    if (conductor_) conductor_->instrument->seq->setTempo(tempo);
    updateTempoDisplay();
    if (!conductor_) return;
    // Loaded once into a local, so the test and the call use the same clock. The synced rates are
    // worked out last, when sequencer and clock both have the new tempo.
    if (const auto clock = conductor_->sequencerAU.load()) clock->setBpm(tempo);
    conductor_->updateTempoSyncedRates();
}

void ParentController::tempoButtonDown(double step) {
    const double tempo = conductor_ ? conductor_->instrument->seq->tempo() : 0;
    // The first step is taken at once, from the nearest whole tempo: at 120.4 plus gives 121 and
    // minus gives 119. Only further steps wait for the timer.
    setTempo(std::clamp(nearest(tempo) + step, kMinTempo, kMaxTempo));
    // A second press before the release replaces the running repeat rather than orphaning it.
    if (tempoChangeTimer_) tempoChangeTimer_->invalidate();
    const std::weak_ptr<const void> alive(life_);
    tempoChangeTimer_ = platform::Timer::scheduled(kTempoRepeatInterval, true, [this, alive, step](platform::Timer& timer) {
        if (alive.expired()) {
            timer.invalidate();
            return;
        }
        tempoRepeatStep(step);
    });
}

void ParentController::minusTouchDown() { tempoButtonDown(-1); }
void ParentController::plusTouchDown() { tempoButtonDown(1); }
void ParentController::decreaseTempo() { tempoRepeatStep(-1); }
void ParentController::increaseTempo() { tempoRepeatStep(1); }

// One step of a held button. From the sixth counted repeat on, a tempo that is a multiple of 5
// moves by 5, any other by 1. With the count at 0 and the tempo at 118, plus gives 119 to 123 in
// five repeats, then 124 and 125, then 130 and 135.
void ParentController::tempoRepeatStep(double direction) {
    tempoChangeCount_ += 1;
    const double tempo = conductor_ ? conductor_->instrument->seq->tempo() : 0;
    const double step = tempoChangeCount_ >= 6 && std::fmod(tempo, 5.0) == 0 ? 5 : 1;
    setTempo(std::clamp(nearest(nearest(tempo) + direction * step), kMinTempo, kMaxTempo));
}

void ParentController::plusminusTouchEnded() {
    // Invalidated before the pointer is dropped; the other way round, nothing would be left here
    // to stop the repeat with.
    if (tempoChangeTimer_) tempoChangeTimer_->invalidate();
    tempoChangeTimer_.reset();
}

// Both tests count, because a timer that has invalidated itself can still be held by the pointer.
bool ParentController::isTempoRepeating() const { return tempoChangeTimer_ && tempoChangeTimer_->isValid(); }

void ParentController::tempoTapped() { performSegue(kTempoSegue); }

// ---- Octave ----

void ParentController::minusOctaveTouchDown() {
    keyboard_->setFirstOctave(keyboard_->firstOctave() - 1);
    updateOctaveLabel();
}

void ParentController::plusOctaveTouchDown() {
    keyboard_->setFirstOctave(keyboard_->firstOctave() + 1);
    updateOctaveLabel();
}

// ---- Tempo sync ----

TempoSyncSettingsController* ParentController::showLinkSettings(QWidget* sender) {
    // Returns null, with nothing shown, when there is no conductor, no clock or no link reference,
    // so callers must be ready for null.
    if (!conductor_) return nullptr;
    const auto clock = conductor_->sequencerAU.load();
    if (!clock || clock->linkRef() == nullptr) return nullptr;
    auto settings = std::make_unique<TempoSyncSettingsController>(clock->linkRef());
    // Done closes the pop-over and repaints the SYNC button, since the link may have been switched
    // while it was open.
    settings->doneAction = [this] { dismissLinkSettings(); };
    platform::PopoverOptions options{QSize(TempoSyncSettingsController::kWidth, TempoSyncSettingsController::kHeight),
                                     sender, false};
    // Ownership passes to presentPopover. The pointer returned is only a view of the screen, and
    // the cast relies on its being the one just handed over.
    return static_cast<TempoSyncSettingsController*>(presentPopover(std::move(settings), options));
}

void ParentController::dismissLinkSettings() {
    dismissPopover();
    if (!isPlugIn()) updateLinkButton();
}

void ParentController::updateLinkButton() {
    if (!conductor_) return;
    const auto clock = conductor_->sequencerAU.load();
    if (!clock) return;
    // The clock is asked for the state, because the button's own value is put back to 0 at each
    // press. Without a clock the colours stay as they are.
    topBarControls_.linkButton->backgroundColor = clock->isLinkEnabled() ? kLinkOn : kLinkOff;
    topBarControls_.linkButton->titleColor = clock->isLinkEnabled() ? stylekit::kBrightTitle : QColor(167, 176, 185);
    topBarControls_.linkButton->update();
}

// ---- Hold, recording, panic, wheels ----

void ParentController::releaseAllNotes() {
    // The keyboard is released first and needs no conductor, so its keys go up even when there is
    // no engine to silence.
    keyboard_->allNotesOff();
    if (!conductor_) return;
    CoreGeneratorBank& bank = *conductor_->instrument->core;
    // Each note is stopped in both layers and in the noise oscillator, which may be null. The two
    // calls after the loop then sweep whatever the bank still lists.
    for (int note = 0; note <= 127; ++note) {
        const auto n = static_cast<std::uint8_t>(note);
        bank.stopLayer1Note(n, 0, 0);
        bank.stopLayer2Note(n, 0, 0);
        bank.removeOnNotes(n);
        if (bank.noiseOsc()) bank.noiseOsc()->stop(n);
    }
    bank.removeAllOnNotes();
    bank.stopAllNotes();
}

void ParentController::hold(double value) {
    // The flag is flipped, not set from the button's value, so button and keyboard have to start
    // in the same state.
    keyboard_->holdMode = !keyboard_->holdMode;
    if (!keyboard_->holdMode) keyboard_->allNotesOff();
    // A value of 0 is the button going off: the engine's notes are stopped too, not just the keys
    // on screen.
    if (value == 0) releaseAllNotes();
}

// A positive value arms the recorder and returns at once. Zero runs the stop in three steps:
// silence and disarm, stop the recorder, then restore the volume.
void ParentController::recording(double value) {
    if (value > 0) {
        updateDisplay("Play note to start recording");
        if (conductor_ && conductor_->instrument->audioRecorder) conductor_->instrument->audioRecorder->toggleRecord(value);
        if (conductor_) conductor_->isRecordingArmed = true;
        return;
    }
    const bool noConductor = !conductor_;
    // Read now, before the block posted below sets the volume to 0. Read any later it would be 0,
    // and the instrument would stay silent after the export.
    const double volume = noConductor ? 0 : conductor_->instrument->masterAttenuator->volume();
    const std::weak_ptr<const void> alive(life_);
    platform::Scheduler::post(alive, [this] {
        releaseAllNotes();
        updateDisplay("Exporting the recording...");
        if (!conductor_) return;
        conductor_->instrument->masterAttenuator->setVolume(0);
        conductor_->isRecordingArmed = false;
    });
    // The recorder hears of the stop only here, when the notes have been released and the output
    // muted.
    platform::Scheduler::after(kRecorderStopDelay, alive, [this, value] {
        if (conductor_ && conductor_->instrument->audioRecorder) conductor_->instrument->audioRecorder->toggleRecord(value);
    });
    // Whether a conductor existed is remembered from the press, because the 0 stored in its
    // absence is not a volume to restore.
    platform::Scheduler::after(kVolumeRestoreDelay, alive, [this, volume, noConductor] {
        if (!conductor_) return;
        conductor_->instrument->masterAttenuator->setVolume(noConductor ? kVolumeWithoutConductor : volume);
        showCurrentPresetName();
    });
}

void ParentController::midiPanic() {
    releaseAllNotes();
    // Notes the sequencer still holds are kept apart from the engine's, so they are removed
    // separately.
    if (conductor_) conductor_->instrument->seq->removeAllHeldNotes();
    // The delay is cleared late, so that what fading notes fed into it in the meantime goes as
    // well.
    platform::Scheduler::after(kPanicDelayClear, std::weak_ptr<const void>(life_), [this] {
        if (conductor_) conductor_->instrument->delay->clear();
    });
    platform::Alert alert;
    alert.title = "Midi Panic";
    alert.message = "All notes have been turned off.";
    alert.actions.push_back({"Ok", platform::AlertActionStyle::Default, {}});
    platform::Alerts::current().present(std::move(alert), this);
}

void ParentController::pitchWheelReleased(double /*value*/, bool touchEnded, bool reset) {
    // Plain movement reaches the conductor through the pad's callback; only a release or a reset
    // matters here.
    if (!touchEnded && !reset) return;
    // A reset wins over a release: the engine's bend is set to 0 and then applied, and the strip
    // is not animated.
    if (reset) {
        if (!conductor_) return;
        conductor_->instrument->core->setGlobalbend(0);
        conductor_->instrument->core->updatePitchBend();
        return;
    }
    // Sends the strip back to the middle, the position buildTopBar starts it at.
    topBarControls_.pitchPad->animateToPosition(0.5, 0.5);
}

void ParentController::midiChannelChanged(int channel) {
    if (conductor_) {
        // A negative channel means omni: -1 gives channel 0 with omniMode on, 3 gives channel 3,
        // and 20 is held to 15.
        const bool omni = channel < 0;
        const auto zeroBased = static_cast<std::uint8_t>(omni ? 0 : std::min(channel, 15));
        conductor_->midiChannelIn = zeroBased;
        conductor_->omniMode = omni;
        conductor_->instrument->core->setChannel(zeroBased);
    }
    // Stored even without a conductor, so a choice made before one arrives is still written.
    settings_->storeAppSettings();
}

// ---- Sharing ----

std::filesystem::path ParentController::recordingsFolder() {
    try {
        return platform::Paths::documents() / kRecordingsFolderName;
    } catch (const std::exception&) {
        // An empty path stands for "no folder"; keepTake tests for it and leaves the take where it
        // was exported.
        return {};
    }
}

void ParentController::shareFile(const std::shared_ptr<TWAudioFile>& file) {
    if (!file) return;
    const std::filesystem::path exported = file->directoryPath() / file->fileNamePlusExtension();
    offerTake(keepTake(exported));
}

// Returns the place where the take really is after the call: the recordings folder, or the
// exported path if it could not be kept. Callers must go on with the result, not with the path
// they passed in.
std::filesystem::path ParentController::keepTake(const std::filesystem::path& exported) {
    // The temporary folder is emptied at the next arming and at quit: the take leaves it first.
    const std::filesystem::path folder = recordingsFolder();
    std::error_code error;
    // create_directories returns false for a folder that is already there, so its result is
    // ignored and the error code after the comma decides.
    if (folder.empty() || (std::filesystem::create_directories(folder, error), error)) {
        deboogPrint("no recordings folder: the take stays at " + exported.string(), platform::LogType::Error);
        return exported;
    }
    std::filesystem::path kept = folder / exported.filename();
    // Looks for a free name by adding a number before the extension: if take.wav exists, take
    // 2.wav is tried, then take 3.wav.
    for (int n = 2; std::filesystem::exists(kept, error) && n < 1000; ++n)
        kept = folder / (exported.stem().string() + " " + std::to_string(n) + exported.extension().string());
    std::filesystem::rename(exported, kept, error);
    if (error) {
        // Another file system: copied, and the temporary one left to the next clean-up.
        error.clear();
        std::filesystem::copy_file(exported, kept, error);
    }
    // The code is clear after a rename or a copy that worked, so this tests whichever attempt came
    // last.
    if (error) {
        deboogPrint("the take could not be kept at " + kept.string() + ": " + error.message() + "; it stays at " +
                        exported.string(),
                    platform::LogType::Error);
        return exported;
    }
    return kept;
}

void ParentController::offerTake(const std::filesystem::path& take) {
    const std::weak_ptr<const void> alive(life_);
    // The answer comes later, so the path is captured by value. If nothing was saved,
    // askAboutUnsavedTake follows, and its first button leads back here until the take is saved,
    // discarded or left.
    platform::ShareServices::current().share({take.string()}, this, [this, alive, take](bool saved) {
        if (!alive.lock() || saved) return;
        askAboutUnsavedTake(take);
    });
}

void ParentController::askAboutUnsavedTake(const std::filesystem::path& take) {
    std::error_code error;
    // The file may have gone while the share panel was open; then there is nothing left to ask
    // about.
    if (!std::filesystem::exists(take, error)) return;
    // Tells a take that keepTake moved from one still at its exported place, which decides both
    // the message and the name of the cancel button.
    const bool kept = take.parent_path() == recordingsFolder();
    platform::Alert alert;
    alert.title = "Recording Not Saved";
    alert.message = "\u201C" + take.filename().string() + "\u201D " +
                    (kept ? "is kept in " + take.parent_path().string() + " until you discard it."
                          : "is lost when Kestrix quits or records again unless you save a copy.");
    const std::weak_ptr<const void> alive(life_);
    const auto saveACopy = [this, alive, take](const std::string&) {
        if (alive.lock()) offerTake(take);
    };
    // Captures only the path, so it works without the root and needs no life token. The error code
    // keeps a file that is already gone from throwing.
    const auto discard = [take](const std::string&) {
        std::error_code removal;
        std::filesystem::remove(take, removal);
    };
    alert.actions.push_back({"Save a Copy\u2026", platform::AlertActionStyle::Default, saveACopy});
    alert.actions.push_back({"Discard", platform::AlertActionStyle::Destructive, discard});
    // Escape answers the cancel button: the take stays.
    alert.actions.push_back({kept ? "Keep" : "Not Now", platform::AlertActionStyle::Cancel, {}});
    platform::Alerts::current().present(std::move(alert), this);
}

// ---- Segues ----

void ParentController::registerTopBarSegues() {
    // Registers a factory that makes the screen and fills it in one go, so its fields are read
    // when it runs. The anchor widgets are read right now, so buildTopBar has to come first.
    const auto segue = [this](const char* identifier, auto make, QSize size, QWidget* anchor, bool outside) {
        registerSegue(
            identifier,
            [this, identifier, make] {
                std::unique_ptr<platform::Screen> destination = make();
                prepareTopBarSegue(identifier, *destination);
                return destination;
            },
            platform::PopoverOptions{size, anchor, outside});
    };
    segue(kTempoSegue, [] { return std::unique_ptr<platform::Screen>(new TempoPopOverController()); },
          QSize(TempoPopOverController::kWidth, TempoPopOverController::kHeight), topBarControls_.tempoLabel, false);
    segue(kKeySettingsSegue, [] { return std::unique_ptr<platform::Screen>(new PopUpKeySettingsController()); },
          QSize(PopUpKeySettingsController::kWidth, PopUpKeySettingsController::kHeight),
          topBarControls_.configureKeyboardButton, true);
    segue(kSettingsSegue, [] { return std::unique_ptr<platform::Screen>(new PopUpMIDIController()); },
          QSize(PopUpMIDIController::kWidth, PopUpMIDIController::kHeight), topBarControls_.settingsButton, true);
    segue(kModSegue, [] { return std::unique_ptr<platform::Screen>(new PopUpMODController()); },
          QSize(PopUpMODController::kWidth, PopUpMODController::kHeight), nullptr, false);
}

// Each branch casts to the class registered under its identifier in registerTopBarSegues. The
// casts are unchecked, so a change of class there has to be made here too.
void ParentController::prepareTopBarSegue(const std::string& identifier, platform::Screen& destination) {
    const auto grey = [&destination] {
        // Without auto-fill a child widget does not paint its palette's Window colour, and the
        // grey would not show.
        destination.setAutoFillBackground(true);
        QPalette palette = destination.palette();
        palette.setColor(QPalette::Window, kPopoverGrey);
        destination.setPalette(palette);
    };
    if (identifier == kTempoSegue) {
        auto& tempo = static_cast<TempoPopOverController&>(destination);
        tempo.delegate = topBarDelegate_;
        tempo.setScreenVariant(variant_);
        tempo.loadTempoWithPreset = settings_->appSettings()->loadTempoWithPreset;
        tempo.tempo = conductor_ ? conductor_->instrument->seq->tempo() : 0;
        grey();
    } else if (identifier == kKeySettingsSegue) {
        auto& keys = static_cast<PopUpKeySettingsController&>(destination);
        // The pop-over gets copies of the keyboard's settings; the hooks are its way back to the
        // root.
        keys.delegate = keyboardHooks_;
        keys.octaveRange = keyboard_->octaveCount();
        keys.labelMode = static_cast<int>(keyboard_->labelMode);
        keys.darkMode = keyboard_->darkMode;
        keys.velocitySetting = keyboard_->velocitySetting;
        grey();
    } else if (identifier == kSettingsSegue) {
        auto& settings = static_cast<PopUpMIDIController&>(destination);
        settings.setScreenVariant(variant_);
        settings.delegate = topBarDelegate_;
        grey();
        // The return comes after the variant, the delegate and the colour are set, so without a
        // conductor the pop-over still opens, with its own defaults for the rest.
        if (!conductor_) return;
        // Omni travels as -1, the form midiChannelChanged takes back.
        settings.userChannelIn = conductor_->omniMode ? -1 : int(conductor_->midiChannelIn.load());
        settings.backgroundAudioEnabled = conductor_->backgroundAudioEnabled;
        settings.velocityTaperSetting = PopUpMIDIController::nearestTaper(conductor_->velocityTaper);
        settings.midiSources = conductor_->midiInputsSnapshot();
    } else if (identifier == kModSegue) {
        auto& mod = static_cast<PopUpMODController&>(destination);
        mod.delegate = topBarDelegate_;
        if (conductor_) {
            mod.modWheelDestination = conductor_->modwheelDest().rawValue();
            mod.pitchBendUpperSemitones = conductor_->pitchBendUpperSemitones;
            // The conductor holds the lower range with the opposite sign: a stored 2 is shown as
            // -2, which agrees with the defaults used when there is no conductor.
            mod.pitchBendLowerSemitones = -conductor_->pitchBendLowerSemitones;
        } else {
            mod.modWheelDestination = 0;
            mod.pitchBendUpperSemitones = 2.0f;
            mod.pitchBendLowerSemitones = -2.0f;
        }
    }
}
