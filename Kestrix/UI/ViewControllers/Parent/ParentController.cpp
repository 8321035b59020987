/*
 * Runs the root screen: it lays out the top bar, two panel containers and the keyboard, starts the
 * audio engine, and shows parameter changes and MIDI input. Loading builds the views, then the
 * engine, then the panels, and subscribes to notifications last; the first appearance then brings
 * in settings and a preset, and tips follow. panel() makes panels on demand and switchToPanel
 * moves them between the containers. Most notification handlers post their widget work to the
 * scheduler, with a weak life_ token as its guard. isPlugIn() leaves out the engine start, the
 * start preset and the keyboard's reactions.
 */
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>

#include <any>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/NumericTextHelpers.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/LcdLabel.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentKeyboardHooks.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"

namespace parent_controller {

const platform::Log& appLog() {
    // Built at the first call and shared afterwards; the language makes this initialisation
    // thread-safe.
    static const platform::Log log("Kestrix", "ParentController");
    return log;
}

/// The preset browser and the about page until they are built: a titled empty panel.
class PlaceholderPanel : public ControlPanel {
public:
    explicit PlaceholderPanel(const QString& title) {
        auto* label = new QLabel(title, this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(platform::uiFont("AvenirNext-Regular", 18));
        label->setStyleSheet("color: rgb(200, 200, 200);");
        label_ = label;
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(38, 38, 38));
        setPalette(palette);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ControlPanel::resizeEvent(event);
        label_->setGeometry(rect());
    }

private:
    QLabel* label_;
};

/// The first-run page: what the app is and how to start playing.
class IntroPage : public platform::Screen {
public:
    IntroPage() {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(17, 17, 17));
        palette.setColor(QPalette::WindowText, Qt::white);
        setPalette(palette);
        text_ = new QLabel(this);
        text_->setWordWrap(true);
        text_->setAlignment(Qt::AlignCenter);
        text_->setFont(platform::uiFont("AvenirNext-Regular", 16));
        text_->setText("Welcome to Kestrix\n\nPlay the keys below, or any MIDI keyboard. The tabs at the top switch "
                       "panels; tap the display to browse presets.");
        close_ = new SynthUIButton(this);
        close_->setText("Let's Play");
        close_->callback = [this](double) { dismiss(); };
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        Screen::resizeEvent(event);
        // The text leaves 80 points at the bottom for the button: in the 320-high pop-up it ends
        // at 16 + 240 = 256, and the button spans 264 to 304.
        text_->setGeometry(24, 16, width() - 48, height() - 80);
        close_->setGeometry(width() / 2 - 70, height() - 56, 140, 40);
    }

private:
    QLabel* text_;
    SynthUIButton* close_;
};

/// The character display, which is also the preset browser's button: a press on it (a touch
/// going down) opens or closes the browser.
class DisplayLabel : public LcdLabel {
public:
    explicit DisplayLabel(QWidget* parent) : LcdLabel(parent) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Browse presets"));
        setAccessibleName(QStringLiteral("Preset display"));
    }
    std::function<void()> touchDown;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Other buttons keep the label's usual handling. A left press is accepted, so Qt does not
        // pass it on to the parent widget.
        if (event->button() != Qt::LeftButton) {
            QLabel::mousePressEvent(event);
            return;
        }
        event->accept();
        if (touchDown) touchDown();
    }
};

// The enumerator's value is the slot in panels_ and buttonOf_, so the order of ChildView and the
// sizes of those arrays belong together.
constexpr std::size_t index(ChildView view) { return static_cast<std::size_t>(view); }

/// The start-up walk through the top container: every panel made once, the main panel last.
constexpr std::array<ChildView, 9> kStartUpOrder{ChildView::presetsView, ChildView::lfoView, ChildView::seqView,
                                                 ChildView::aboutView,   ChildView::fxView,  ChildView::hackView,
                                                 ChildView::moreView,    ChildView::padView, ChildView::mainView};

// Expects v in 0..1; a taper above 1 gives the low end more room. With 0.01, 16 and taper 4, v =
// 0.5 gives 0.01 + 15.99 * 0.0625, about 1.01.
double mappedWithTaper(double v, double lower, double upper, double taper) {
    return lower + (upper - lower) * std::pow(v, taper);
}

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

bool isRateParameter(BaseParameter parameter) {
    using P = BaseParameter;
    // These rates share the instrument's one tempo-sync switch. The LFO rates are left out because
    // parameterText tests a separate hertz flag for each of them.
    return parameter == P::chorusRate || parameter == P::flangerRate || parameter == P::tremoloRate ||
           parameter == P::voiceVibratoRate || parameter == P::autopanRate;
}

} // namespace parent_controller

using namespace parent_controller;

ParentController::ParentController(QWidget* parent, ScreenVariant variant)
    : Screen(parent), variant_(variant), settings_(std::make_shared<ParentAppSettings>()),
      keyboardHooks_(std::make_shared<ParentKeyboardHooks>()), midiListener_(std::make_shared<MIDIListener>()),
      lastDisplayTime_(platform::Clock::now()) {
    // The hooks get their settings here; the keyboard follows in buildViews and the conductor in
    // startEngine.
    keyboardHooks_->setSettings(settings_);
}

ParentController::~ParentController() {
    // Undoes the two addListener calls of startEngine. viewDidLoad does not call startEngine in
    // the plug-in, so there is nothing to remove there.
    if (conductor_ && !isPlugIn()) {
        conductor_->midi.removeListener(*midiListener_);
        conductor_->midi.removeListener(*conductor_);
    }
}

void ParentController::buildViews() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(24, 24, 24));
    setPalette(palette);

    topBar_ = new QWidget(this);
    auto* display = new DisplayLabel(topBar_);
    display->touchDown = [this] { displayLabelButtonTouchDown(); };
    displayLabel_ = display;
    displayLabel_->setObjectName("displayLabel");
    displayLabel_->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    displayLabel_->setStyleSheet("QLabel { color: rgb(150, 240, 190); background: rgb(10, 26, 18);"
                                 " border: 2px solid black; border-radius: 4px; padding-left: 8px; }");
    displayLabel_->setText("Kestrix");

    const std::array<std::pair<ChildView, const char*>, 8> tabs{{{ChildView::mainView, "MAIN"},
                                                                  {ChildView::moreView, "PCM"},
                                                                  {ChildView::lfoView, "LFO"},
                                                                  {ChildView::fxView, "FX"},
                                                                  {ChildView::seqView, "SEQ"},
                                                                  {ChildView::hackView, "HACK"},
                                                                  {ChildView::padView, "PAD"},
                                                                  {ChildView::aboutView, "ABOUT"}}};
    for (const auto& [view, title] : tabs) {
        auto* button = new TopNavButton(topBar_);
        button->setText(title);
        button->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
        buttonOf_[index(view)] = button;
        topNavButtons_.push_back(button);
        const ChildView target = view;
        button->callback = [this, target](double) { switchToPanel(target, true); };
    }
    hideKeyboardButton_ = new SynthUIButton(topBar_);
    hideKeyboardButton_->setObjectName("hideKeyboardButton");
    hideKeyboardButton_->setText("KEYS");
    hideKeyboardButton_->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
    hideKeyboardButton_->callback = [this](double) { toggleKeyboardHeight(); };
    // The group is formed once the loop has made every tab button, so each one learns of the
    // complete set, itself included.
    std::vector<NavButton*> group(topNavButtons_.begin(), topNavButtons_.end());
    for (TopNavButton* button : topNavButtons_) button->alternateButtons = group;

    topContainer_ = new QWidget(this);
    topContainer_->setObjectName("topContainerView");
    bottomContainer_ = new QWidget(this);
    bottomContainer_->setObjectName("bottomContainerView");
    keyboard_ = new SynthKeyboard(kDesignWidth, 400, 2, 4, true);
    keyboard_->setParent(this);
    keyboard_->delegate = keyboardHooks_;
    keyboardHooks_->setKeyboard(keyboard_);
    // The stored label mode, octaves, dark mode and velocities reach the keyboard at the first
    // appearance, and quitting stores them from it.
    settings_->setKeyboard(keyboard_->settings());
    keyboard_->setPolyphonicMode(true);
    keyboard_->setFirstOctave(2);
    // These builders run before layoutViews, which calls the matching layout function for each of
    // their parts.
    setupMIDILearn();
    buildTopBar();
    buildPresetButtons();
    buildSaveButton();
    layoutViews();
}

void ParentController::layoutViews() {
    // A resize can arrive before buildViews has made the widgets; this test lets resizeEvent call
    // here at any time.
    if (topBar_ == nullptr) return;
    // Before the first real size the design width stands in, so the parts get sensible places at
    // once.
    const int w = width() > 0 ? width() : kDesignWidth;
    topBar_->setGeometry(0, 0, w, kTopBarHeight);
    // The preset display's place, shared with the preset arrows, the dice and the save and MIDI
    // buttons: at least 350 points, which leaves the name about 125.
    const int labelWidth = std::max(350, w * 36 / 100);
    displayLabel_->setGeometry(8, 8, labelWidth, kTopBarHeight - 16);
    const int keysWidth = std::max(44, w * 6 / 100);
    hideKeyboardButton_->setGeometry(labelWidth + 16, 8, keysWidth, kTopBarHeight - 16);
    const int tabsLeft = labelWidth + keysWidth + 28;
    // What the display and the KEYS button leave is shared by whole-number division. For w = 1024
    // the label takes 368 and KEYS 61, tabsLeft is 457, and (1024 - 457 - 8) / 8 gives 69 per tab,
    // 4 of them gap. The tab list must not be empty.
    const int tabWidth = (w - tabsLeft - 8) / int(topNavButtons_.size());
    for (std::size_t i = 0; i < topNavButtons_.size(); ++i)
        topNavButtons_[i]->setGeometry(tabsLeft + int(i) * tabWidth, 8, tabWidth - 4, kTopBarHeight - 16);
    if (isPlugIn()) layoutPlugInHeader(w);
    topContainer_->setGeometry(0, kTopBarHeight, w, kPanelHeight);
    bottomContainer_->setGeometry(0, kTopBarHeight + kPanelHeight, w, kPanelHeight);
    bottomContainer_->setVisible(shouldShowBothPanels_);
    if (isPlugIn()) layoutPlugInContainers(w);
    // The keyboard rests below the top panel; its offset moves it down (tablet) or up (phone).
    const int keyboardTop = kTopBarHeight + kPanelHeight + int(std::lround(keyboardOffset_));
    layoutKeyboardArea(keyboardTop);
    // Hidden panels are resized too, so one that is shown later already has the container's size.
    for (QWidget* container : {topContainer_, bottomContainer_})
        for (QObject* child : container->children())
            if (auto* widget = qobject_cast<QWidget*>(child)) widget->setGeometry(container->rect());
    layoutMIDILearnButton();
    layoutTopBar();
    layoutPresetButtons();
    layoutSaveButton();
}

void ParentController::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    layoutViews();
}

void ParentController::startEngine() {
    // An engine that is already running is stopped first, so the sample rate and the output are
    // set before the new start. A failing stop is ignored and set-up goes on.
    if (auto engine = TWManager::engine(); engine && engine->isRunning()) {
        try {
            TWManager::stop();
        } catch (const std::exception&) {
        }
    }
    TWSettings::setSampleRate(TWManager::deviceSampleRate());
    // A conductor that is already there is kept and handed on again to the hooks and settings.
    if (!conductor_) conductor_ = Conductor::make();
    keyboardHooks_->setConductor(conductor_);
    settings_->setConductor(conductor_);
    TWManager::setOutput(conductor_->instrument->finalDCBlock);
    try {
        conductor_->setPlaybackAudioSessionCategory();
    } catch (const std::exception&) {
    }
    try {
        // A failed start is logged and does not end set-up: listeners are still added and the
        // screen comes up without sound.
        TWManager::start();
    } catch (const std::exception& error) {
        appLog().write(platform::LogType::Error, std::string("engine did not start: ") + error.what());
    }
    conductor_->midi.addListener(midiListener_);
    conductor_->midi.addListener(conductor_);
    // The sources present at launch are opened as at a setup change (later ones announce themselves).
    conductor_->receivedMIDISetupChange();
    // The delayed step owns its own reference, so it works on this conductor even if conductor_
    // has changed two seconds later.
    const std::shared_ptr<Conductor> conductor = conductor_;
    platform::Scheduler::after(2.0, std::weak_ptr<const void>(life_), [conductor] {
        conductor->addAudioSessionObservers();
        conductor->startSequencerAU();
    });
}

void ParentController::viewDidLoad() {
    buildViews();
    if (isPlugIn()) {
        setupPlugInViews();
    } else {
        startEngine();
    }
    // This sets the look of the tab; the panel itself comes on top at the end of the walk below.
    selectOnly(buttonOf_[index(ChildView::mainView)]);
    topBarControls_.modWheelPad->animateToPosition(0.5, 0);
    shouldShowBothPanels_ = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad;
    // Every panel is made once through the top container; the main panel ends on top.
    topChildView_ = ChildView::empty;
    for (ChildView view : kStartUpOrder) switchToPanel(view, true);
    PresetsManager::shared()->setDelegate(settings_);
    // From here notifications can arrive, and handlers that look up a panel find those of the walk
    // already made.
    setupNotificationObservers();
    registerSegue(
        kIntroSegue, [] { return std::unique_ptr<platform::Screen>(new IntroPage()); },
        platform::PopoverOptions{QSize(560, 320), nullptr, true});
    setupTopBarCallbacks();
    registerTopBarSegues();
    // buildViews laid the screen out before shouldShowBothPanels_ was known; this second pass
    // gives the bottom container its proper visibility.
    layoutViews();
}

void ParentController::loadStartPreset() {
    // Looks for the preset whose uid the settings stored and falls back to the first one when it
    // is gone. With no presets nothing is loaded. The caller skips this in the plug-in, as
    // conductor_ is used untested.
    const auto& manager = PresetsManager::shared();
    const std::string& uid = settings_->appSettings()->currentPresetUID;
    for (const InstrumentPreset& preset : manager->presets())
        if (preset.uid == uid) {
            conductor_->loadPreset(preset);
            return;
        }
    if (auto first = manager->preset(0)) conductor_->loadPreset(*first);
}

void ParentController::viewWillAppear() {
    // A screen can appear more than once; the stored settings and the start preset are brought in
    // the first time.
    if (isLoaded_) return;
    // The settings file itself tells a first start from a later one: defaults are stored right
    // away, so the next start finds a file and loads it.
    if (std::filesystem::exists(platform::Paths::appGroupContainer() / ParentAppSettings::kSettingsFileName)) {
        settings_->loadSettingsFromDevice();
    } else {
        settings_->setDefaultsFromAppSettings();
        settings_->storeAppSettings();
    }
    // Comes after the settings, because loadStartPreset reads currentPresetUID from them.
    if (!isPlugIn()) loadStartPreset();
    if (shouldShowBothPanels_ && !isPlugIn()) {
        keyboard_->topKeyHeightRatio = 1.0;
        // Lowers the keyboard by one panel height, which uncovers the bottom panel.
        keyboardOffset_ = kPanelHeight;
        layoutViews();
    }
    isLoaded_ = true;
    applyFirstRunBufferLength();
    if (shouldShowBothPanels_) switchToPanel(ChildView::moreView, false);
    numberOfTipsShown_ = int(platform::Defaults::standard().integerForKey(kTipsShownKey));
}

void ParentController::applyFirstRunBufferLength() {
    // firstRun stays set until countAppearance clears it, so a later start keeps the buffer length
    // it has.
    if (!settings_->appSettings()->firstRun) return;
    const bool phone = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone;
    // || binds tighter than ?:, so a phone or that one model gets 1024 samples and everything else
    // 512.
    const auto length = phone || modelName() == "iPad 4" ? TWSettings::BufferLength::samples1024
                                                              : TWSettings::BufferLength::samples512;
    TWSettings::setBufferLength(length);
    try {
        // The duration is a request to the audio session; when it is turned down, start-up goes on
        // with what the session has.
        platform::AudioSession::sharedInstance().setPreferredIOBufferDuration(TWSettings::bufferLength().duration());
    } catch (const std::exception&) {
    }
}

void ParentController::viewDidAppear() {
    if (isPlugIn()) {
        plugInViewDidAppear();
        return;
    }
    const std::shared_ptr<AppSetting> record = settings_->appSettings();
    const std::weak_ptr<const void> alive(life_);
    const bool phone = platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone;
    if (shouldShowBothPanels_) {
        hideKeyboardButton_->setSelected(false);
        // toggleKeyboardHeight flips the button, so with "not selected" set first the keyboard
        // rises to its rest place below the top panel. At a count of 1 it stays lowered, since the
        // tips then point at the panels.
        if (numberOfTipsShown_ != 1) platform::Scheduler::after(0.5, alive, [this] { toggleKeyboardHeight(); });
    } else if (phone) {
        platform::Scheduler::after(1.0, alive, [this] {
            // Selected together with full height is the state from which toggleKeyboardHeight goes
            // to the partial height, so the phone starts with the keyboard over part of the top
            // panel.
            hideKeyboardButton_->setSelected(true);
            isKeyboardMaxHeight_ = true;
            toggleKeyboardHeight();
        });
    }
    platform::Scheduler::after(2.1, alive, [this] { showCurrentPresetName(); });
    if (record->firstRun) {
        // No anchor: the page sits in the middle of the window, clear of the top bar.
        performSegue(kIntroSegue, nullptr);
        // The sequencer panel is told to bring its bonus pop-up at the first run.
        if (auto* seq = dynamic_cast<SeqController*>(panel(ChildView::seqView))) seq->showBonusPopUp = true;
    }
    if (phone) applyPhoneLayout();
    // launches still holds the number from before this appearance, as it is raised below; the
    // prompt therefore belongs to the appearance that finds a 1.
    if (record->launches == 1) platform::Scheduler::after(1.0, alive, [this] { reviewPopUp(); });
    // Read before the increment: after it the test would hold for a first launch counted from zero
    // too.
    const bool startedBefore = record->launches >= 1;
    record->launches += 1;
    if (startedBefore) {
        if (shouldShowBothPanels_ && numberOfTipsShown_ == 1) {
            keyboardOffset_ = kPanelHeight;
            layoutViews();
        }
        // The count is tested now, not when the timer fires, because countAppearance raises it at
        // the end of this method.
        if (numberOfTipsShown_ == 1)
            platform::Scheduler::after(6.0, alive, [this] { showKeyboardTip("Tap Here to Show and Hide Keyboard"); });
        if (numberOfTipsShown_ == 2) platform::Scheduler::after(2.0, alive, [this] { showRecordTip(); });
        if (shouldShowBothPanels_ && numberOfTipsShown_ == 6)
            platform::Scheduler::after(2.0, alive, [this] { showPanelToggleTip(); });
    }
    // Must stay last: it raises numberOfTipsShown_ and clears firstRun, and the decisions above
    // read both.
    countAppearance();
}

void ParentController::countAppearance() {
    const std::shared_ptr<AppSetting> record = settings_->appSettings();
    // Still the old count. viewDidAppear tests the next tip numbers before calling here, so the
    // same number means the same appearance in both methods.
    if (shouldShowBothPanels_ && numberOfTipsShown_ == 1)
        platform::Scheduler::after(1.0, std::weak_ptr<const void>(life_), [this] { showPanelToggleTip(); });
    numberOfTipsShown_ += 1;
    platform::Defaults::standard().setInteger(kTipsShownKey, numberOfTipsShown_);
    appLog().write(platform::LogType::Default, "-----------------------LETS GO-----------------------");
    // Copies the built-in maps before loadChosenMIDIMap runs at the end of this method.
    MIDIMap::copyBuiltInMIDIMaps();
    auto* more = dynamic_cast<MoreController*>(panel(ChildView::moreView));
    auto* seq = dynamic_cast<SeqController*>(panel(ChildView::seqView));
    auto* hack = dynamic_cast<HackController*>(panel(ChildView::hackView));
    // This is the raised count: a stored 1 has become 2 and still brings the bonus pop-up, a
    // stored 2 has become 3 and tells the panels their tips are done.
    if (numberOfTipsShown_ > 2) {
        if (more) more->didShowTips = true;
        if (seq) seq->didShowTips = true;
        if (hack) hack->didShowTips = true;
    } else if (seq) {
        seq->showBonusPopUp = true;
    }
    if (numberOfTipsShown_ > 5 && more) more->didShowPCMControllerTips = true;
    record->firstRun = false;
    // Saves the raised launches value along with the cleared firstRun.
    settings_->saveAppSettings();
    if (conductor_) MIDIMap::loadChosenMIDIMap(*conductor_);
}

// ---- Keyboard height, tips, prompts ----

void ParentController::toggleKeyboardHeight() {
    // Offsets count from the keyboard's rest place below the top panel: h moves it down by a panel
    // and uncovers the bottom one, 0 is the rest place, and a negative value slides it up over the
    // top panel.
    const double h = topContainer_->height();
    const bool selected = hideKeyboardButton_->isSelected();
    // Other devices have two states: selected means the keyboard is at rest, not selected means it
    // is lowered by h. The button is flipped before the move, and animateKeyboardTop reads the new
    // state at its end.
    if (platform::DeviceInfo::idiom() != platform::InterfaceIdiom::Phone) {
        double offset = h;
        if (!selected) {
            keyboard_->topKeyHeightRatio = 0.52;
            offset = 0;
        }
        hideKeyboardButton_->setSelected(!selected);
        animateKeyboardTop(offset);
        return;
    }
    // The phone steps through three places: from full height (-h) to the partial one, then to
    // rest, then back to full. isKeyboardMaxHeight_ tells the first two apart, since the button is
    // selected in both.
    if (selected && isKeyboardMaxHeight_) {
        isKeyboardMaxHeight_ = false;
        animateKeyboardTop(-kPartialKeyboardShare * h);
    } else if (selected) {
        keyboard_->topKeyHeightRatio = 0.49;
        hideKeyboardButton_->setSelected(false);
        animateKeyboardTop(0);
    } else {
        isKeyboardMaxHeight_ = true;
        keyboard_->topKeyHeightRatio = 0.49;
        hideKeyboardButton_->setSelected(true);
        animateKeyboardTop(-h);
    }
}

void ParentController::animateKeyboardTop(double offset) {
    // The key labels are switched off while the keyboard moves and put back when the animation
    // ends.
    const std::int64_t labelMode = keyboard_->labelMode;
    keyboard_->labelMode = 0;
    keyboard_->update();
    const double from = keyboardOffset_;
    // The target is stored at once, so a layoutViews during the move works with the final place,
    // while the steps below go from the old one.
    keyboardOffset_ = offset;
    platform::Animator::animate(
        keyboard_, platform::AnimationOptions{kKeyboardMoveDuration},
        [this, from, offset](double progress) {
            // With from = 0, offset = -300 and progress 0.5 the keyboard is drawn at -150.
            const double shown = from + (offset - from) * progress;
            const int top = kTopBarHeight + kPanelHeight + int(std::lround(shown));
            layoutKeyboardArea(top);
        },
        [this, labelMode](bool) {
            keyboard_->labelMode = labelMode;
            layoutViews();
            keyboard_->update();
            topBarControls_.pitchPad->animateToPosition(0.5, 0.5);
            // On the two-panel layout "not selected" means lowered, and there the top keys take
            // their full height ratio; toggleKeyboardHeight sets the smaller one before the
            // keyboard comes up.
            if (shouldShowBothPanels_ && !hideKeyboardButton_->isSelected()) keyboard_->topKeyHeightRatio = 1.0;
        });
}

bool ParentController::isRootTipShown() const {
    // Looks at direct children, so a tip placed inside a panel does not hold back the root's tips.
    for (QObject* child : children())
        if (dynamic_cast<TipBubbleView*>(child) != nullptr) return true;
    return false;
}

bool ParentController::waitForTipTurn(std::function<void()> show) {
    // A tip waits while the review prompt is open, while another tip is up, or while earlier ones
    // are queued, which keeps them in order. True tells the caller to return, as the stored
    // closure will repeat its call.
    const bool blocked = reviewPromptOpen_ || isRootTipShown() || (!showingPendingTip_ && !pendingTips_.empty());
    if (!blocked) return false;
    pendingTips_.push_back(std::move(show));
    // The prompt's answer shows the next tip; a tip that is up is looked at again shortly.
    if (!reviewPromptOpen_) scheduleTipTurn();
    return true;
}

void ParentController::scheduleTipTurn() {
    // At most one timer is under way, however many tips ask; the flag is cleared before the turn
    // so that the turn can plan the next one.
    if (tipTurnScheduled_) return;
    tipTurnScheduled_ = true;
    platform::Scheduler::after(kTipTurnInterval, std::weak_ptr<const void>(life_), [this] {
        tipTurnScheduled_ = false;
        showPendingTip();
    });
}

void ParentController::showPendingTip() {
    if (reviewPromptOpen_ || pendingTips_.empty()) return;
    // The queue is left as it is while a tip is still up, so the next one keeps its place until
    // the following look.
    if (isRootTipShown()) {
        scheduleTipTurn();
        return;
    }
    // Taken out of the queue before it is called, since the closure may itself add to pendingTips_
    // through waitForTipTurn.
    std::function<void()> next = std::move(pendingTips_.front());
    pendingTips_.pop_front();
    // Without this flag a tip with others behind it would find the queue filled in waitForTipTurn
    // and be put at the back again.
    showingPendingTip_ = true;
    next();
    showingPendingTip_ = false;
    if (!pendingTips_.empty()) scheduleTipTurn();
}

void ParentController::showKeyboardTip(const QString& text) {
    if (waitForTipTurn([this, text] { showKeyboardTip(text); })) return;
    auto* tip = TipBubbleView::show(true, hideKeyboardButton_, this, text,
                                    TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::bottom));
    // The timer is bound to the tip itself, not to the screen, because the closure touches nothing
    // but the tip.
    if (tip != nullptr) platform::Scheduler::after(3.0, tip, [tip] { tip->dismiss(); });
}

void ParentController::showPanelToggleTip() {
    if (waitForTipTurn([this] { showPanelToggleTip(); })) return;
    auto* tip = TipBubbleView::show(true, navButton(ChildView::mainView), this,
                                    "Tap current panel button to toggle bottom panel",
                                    TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::top));
    if (tip == nullptr) return;
    // The flag is set after the tip has been up for its four seconds, not when it is first shown.
    platform::Scheduler::after(4.0, tip, [this, tip] {
        tip->dismiss();
        didShowNavigationTip_ = true;
    });
}

void ParentController::reviewPopUp() {
    platform::Alert alert;
    alert.title = "Thank you";
    alert.message = "You are amazing! If you like the sounds in this app, please give the app a nice review. \n\nIt "
                    "helps other musicians find the app! \nThanks for being awesome";
    // Tips that come due while the prompt is open wait for its answer.
    const std::weak_ptr<const void> alive(life_);
    // The alert can be answered after this screen is gone; life_ is tested before this is touched.
    // Both buttons end here, so waiting tips move on whatever the answer.
    const auto answered = [this, alive] {
        if (alive.expired()) return;
        reviewPromptOpen_ = false;
        showPendingTip();
    };
    alert.actions.push_back({"No", platform::AlertActionStyle::Default, [answered](const std::string&) {
                                 appLog().write(platform::LogType::Default, "User canceled");
                                 answered();
                             }});
    alert.actions.push_back({"Cool 🚀", platform::AlertActionStyle::Default, [answered](const std::string&) {
                                 platform::ReviewRequesters::current().requestReview();
                                 answered();
                             }});
    // Set before the alert goes up, so a tip that comes due meanwhile goes into the queue;
    // showPendingTip takes it from there after the answer.
    reviewPromptOpen_ = true;
    platform::Alerts::current().present(std::move(alert), this);
}

ParentController::PhoneFontSizes ParentController::phoneFontSizes(int width) {
    // Three bands: exactly the wide phone's width, anything narrower, anything wider.
    if (width == kPhoneWideWidth) return {12, 9};
    if (width < kPhoneWideWidth) return {11, 8};
    return {13, 10};
}

double ParentController::displayFontSize() const { return displayLabel_->font().pixelSize(); }

void ParentController::applyPhoneLayout() {
    const PhoneFontSizes sizes = phoneFontSizes(width());
    QFont display = displayLabel_->font();
    display.setPixelSize(int(sizes.displayLabel));
    displayLabel_->setFont(display);
    // The tabs share one size, the smallest that fits them all, so they look alike. The start size
    // is the upper bound.
    double start = sizes.startSize;
    for (TopNavButton* button : topNavButtons_) {
        const QFontMetricsF metrics(button->font());
        const double textWidth = metrics.horizontalAdvance(button->text());
        double fitting = button->font().pixelSize();
        // Text width grows about in step with the font size: 60 wide at 13 pixels in a 45-wide
        // button gives 13 * 45 / 60 = 9.75, used as 9 after rounding down.
        if (textWidth > button->width() && textWidth > 0) fitting *= button->width() / textWidth;
        start = std::min(start, fitting);
    }
    for (TopNavButton* button : topNavButtons_) {
        QFont font = button->font();
        // Qt rejects a pixel size of zero or less, so very narrow buttons end at 1.
        font.setPixelSize(std::max(1, int(std::floor(start))));
        button->setFont(font);
    }
}

void ParentController::prepareForQuit() {
    // Quitting may reach this more than once; the flag makes the second call do nothing.
    if (settingsStored_) return;
    settingsStored_ = true;
    settings_->storeAppSettings();
    platform::PowerInhibitors::current().release();
    // A take still running is kept with the others before the temporary folder goes.
    if (conductor_ && conductor_->instrument->audioRecorder)
        if (const auto folder = recordingsFolder(); !folder.empty())
            conductor_->instrument->audioRecorder->keepRunningTake(folder);
    // The engine stops after the running take has been kept; a failure here must not prevent the
    // clean-up below.
    try {
        TWManager::stop();
    } catch (const std::exception&) {
    }
    clearTmpDirectory();
}

// ---- Panels ----

ControlPanel* ParentController::panel(ChildView view) {
    const std::size_t i = index(view);
    // These two views have no ControlPanel in panels_, so callers must expect null.
    if (view == ChildView::midiLearnView || view == ChildView::empty) return nullptr;
    if (panels_[i]) return panels_[i];
    ControlPanel* made = nullptr;
    switch (view) {
    case ChildView::mainView: made = new MainController(); break;
    case ChildView::moreView: made = new MoreController(); break;
    case ChildView::lfoView: made = new LFOController(); break;
    case ChildView::fxView: made = new FXController(); break;
    case ChildView::seqView: made = new SeqController(); break;
    case ChildView::hackView: made = new HackController(); break;
    case ChildView::padView: made = new PadController(); break;
    case ChildView::presetsView: made = new PresetsController(); break;
    case ChildView::aboutView: made = makeAboutPanel(); break;
    default: break;
    }
    made->setScreenVariant(variant_);
    // conductor_ may still be null at this point; setPanelConductors hands it to the panels
    // already made once it is there.
    made->setConductor(conductor_);
    panels_[i] = made;
    // Keeps the order in which the panels were made, which panels_ cannot tell as it is indexed by
    // view.
    creationOrder_.push_back(view);
    return made;
}

void ParentController::setPanelConductors() {
    // Covers the hooks, the settings and the panels made so far; a panel made later gets the
    // conductor in panel().
    keyboardHooks_->setConductor(conductor_);
    settings_->setConductor(conductor_);
    for (ControlPanel* made : panels_)
        if (made) made->setConductor(conductor_);
}

void ParentController::clearContainer(QWidget* container) {
    // Panels are hidden and not destroyed, so they keep their state and can come back in either
    // container.
    for (const auto& shown : panels_)
        if (shown && shown->parentWidget() == container) shown->hide();
}

void ParentController::showPanel(ChildView view, bool onTop) {
    ControlPanel* shown = panel(view);
    if (shown == nullptr) return;
    QWidget* container = onTop ? topContainer_ : bottomContainer_;
    // The first showing makes the panel a child screen of the root; a later one in the other
    // container changes just the parent widget.
    if (shown->parentScreen() != this) {
        addChildScreen(shown, container);
    } else if (shown->parentWidget() != container) {
        shown->setParent(container);
    }
    shown->setGeometry(container->rect());
    // Needed after a move as well, because QWidget::setParent leaves the widget hidden.
    shown->show();
    if (view == ChildView::presetsView && onTop) isPresetsPanelVisible_ = true;
}

void ParentController::switchToPanel(ChildView view, bool onTop) {
    // Comes before the early returns, so the display goes back to the preset's name even when the
    // panel does not change.
    showCurrentPresetName();
    if (onTop) {
        // The MIDI-learn page does not change topChildView_ in this method's terms, so it is
        // closed before the "already on top" test, which would otherwise leave it open.
        if (isMIDILearnPanelVisible_) hideMIDILearnPanel();
        if (topChildView_ == view) return;
        clearContainer(topContainer_);
        showPanel(view, true);
        topChildView_ = view;
        // A panel that was at the bottom has just moved up and left that container empty, so
        // another takes its place. topChildView_ is set before this, as the replacement excludes
        // it.
        if (shouldShowBothPanels_ && view == bottomChildView_) replaceBottomPanelWithNext(false);
        isPresetsPanelVisible_ = view == ChildView::presetsView;
        return;
    }
    if (!shouldShowBothPanels_) return;
    // One panel cannot sit in both containers, so a request for the one on top brings the next
    // free panel instead.
    if (view == topChildView_) {
        replaceBottomPanelWithNext(true);
        return;
    }
    clearContainer(bottomContainer_);
    showPanel(view, false);
    bottomChildView_ = view;
}

void ParentController::replaceBottomPanelWithNext(bool /*showTip*/) {
    if (!shouldShowBothPanels_) return;
    // Excluding the current bottom view makes the choice move on to a different panel. The about
    // panel is not offered at the bottom.
    const std::array<ChildView, 3> excluding{topChildView_, bottomChildView_, ChildView::aboutView};
    const auto next = nextAvailableChildView(bottomChildView_, excluding);
    // With no candidate left the bottom container stays as it is.
    if (!next) return;
    clearContainer(bottomContainer_);
    showPanel(*next, false);
    bottomChildView_ = *next;
}

TopNavButton* ParentController::navButton(ChildView view) const {
    // The bounds test covers a view whose value lies past the end of buttonOf_.
    return index(view) < buttonOf_.size() ? buttonOf_[index(view)] : nullptr;
}

void ParentController::selectOnly(TopNavButton* button) {
    for (TopNavButton* each : topNavButtons_) {
        each->setValue(0);
        each->setSelected(false);
    }
    // Null leaves all tabs off, which the display uses while the preset browser, which has no tab,
    // is on top.
    if (button != nullptr) {
        button->setValue(1);
        button->setSelected(true);
    }
}

void ParentController::displayLabelButtonTouchDown() {
    selectOnly(nullptr);
    if (isPresetsPanelVisible_) {
        // A second press returns to the panel remembered at the first. If none is remembered, the
        // browser stays open.
        if (prevTopChildView_) {
            switchToPanel(*prevTopChildView_, true);
            if (TopNavButton* button = navButton(*prevTopChildView_)) selectOnly(button);
        }
        return;
    }
    // Stored before the switch, which overwrites topChildView_.
    prevTopChildView_ = topChildView_;
    switchToPanel(ChildView::presetsView, true);
}

void ParentController::appNameTapped() {
    selectOnly(navButton(ChildView::mainView));
    switchToPanel(ChildView::mainView, true);
}

void ParentController::seqLabelOnTapped() {
    switchToPanel(ChildView::seqView, true);
    selectOnly(navButton(ChildView::seqView));
}

// ---- Display label ----

QString ParentController::displayText() const { return displayLabel_ != nullptr ? displayLabel_->text() : QString(); }

void ParentController::updateDisplay(const std::string& text) {
    // The text is copied into the post, so the caller's string need not last. Posts carry whole
    // texts, and a later one replaces an earlier one.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, text] {
        displayLabel_->setText(QString::fromStdString(text));
        displayLabel_->update();
    });
}

void ParentController::showCurrentPresetName() {
    if (conductor_ && conductor_->currentPreset) updateDisplay(conductor_->currentPreset->name);
}

std::optional<std::string> ParentController::parameterText(BaseParameter parameter, float value) const {
    using P = BaseParameter;
    // Without a published control for the parameter there is no text, and displayParameterValue
    // leaves the display alone.
    if (!conductor_ || conductor_->publishedControl(parameter) == nullptr) return std::nullopt;
    const HalvorInstrument& instrument = *conductor_->instrument;
    // A value that is not finite counts as 0, the rest is held within 0..1, so the mappings below
    // stay in their ranges.
    const double v = std::isfinite(value) ? std::clamp(double(value), 0.0, 1.0) : 0.0;
    std::string title(parameter.displayName());
    // This is the starting text; the tests below replace title or text one after the other, so
    // where several match the last one wins. Their order is part of the result.
    std::string text = parameter.valueText(float(v));
    const int filterType = instrument.core->layer1FilterType().rawValue();
    const auto hertz = [v] { return kx::formatParameterValue(mappedWithTaper(v, 0.01, 16, 4)) + " Hz"; };

    // Shows for a synced delay: without sync the later delayTime test writes the seconds over it.
    if (parameter == P::delayTime && instrument.delay->time() > 2.0) text = "Max Time";
    if (parameter == P::resonance && filterType == 2) {
        title = "BandWidth";
        // Linear from 10 to 1000: v = 0.5 gives 10 + 990 * 0.5, shown as "505.00 Hz".
        text = twoDecimals(mappedWithTaper(v, 10, 1000, 1)) + " Hz";
    }
    if (parameter == P::cutoff && filterType == 2) title = "BandPass Center";
    if (parameter == P::cutoff && filterType == 1) title = "High Pass";
    const bool synced = instrument.isTempoSyncd.load();
    if (isRateParameter(parameter) && !synced) text = hertz();
    // The full range is 1.5 seconds, so v = 0.5 shows "0.75s".
    if (parameter == P::delayTime && !synced) text = twoDecimals(v * 1.5) + "s";
    if ((parameter == P::lfo1Rate && instrument.isLFO1HertzEnabled.load()) ||
        (parameter == P::lfo2Rate && instrument.isLFO2HertzEnabled.load()) ||
        (parameter == P::lfo3Rate && instrument.isLFO3HertzEnabled.load()))
        text = hertz();
    if (parameter.key().starts_with("seqStep") && parameter.key().ends_with("Toggle"))
        for (auto at = title.find(" On"); at != std::string::npos; at = title.find(" On")) title.erase(at, 3);
    // While the layer's pulse mode is off its width is not shown; the display tells the user what
    // to tap instead.
    if (parameter == P::layer1PWM && !instrument.core->layer1PWMMode()) {
        title = "NOTE";
        text = "PWM! Tap Pulse Icon";
    }
    if (parameter == P::layer2PWM && !instrument.core->layer2PWMMode()) {
        title = "NOTE";
        text = "PWM! Tap Pulse Icon";
    }
    const auto padText = [](PadType type) {
        const auto [x, y] = type.axisTitles();
        return kx::unicodeLowercased(x) + ", " + kx::unicodeLowercased(y);
    };
    // A held pad goes before whatever the tests above chose. With both pads down the second one is
    // shown, as it is tested last.
    if (conductor_->isPad1Down) {
        title = "P1";
        text = padText(conductor_->pad1Type.load());
    }
    if (conductor_->isPad2Down) {
        title = "P2";
        text = padText(conductor_->pad2Type.load());
    }
    return title + ": " + text;
}

void ParentController::displayParameterValue(BaseParameter parameter, float value) {
    const auto text = parameterText(parameter, value);
    if (!text) return;
    updateDisplay(*text);
    const std::shared_ptr<Conductor> conductor = conductor_;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, conductor] {
        // Stamped inside the post, so the time and the timer start when the scheduler runs this,
        // after the text posted just before it.
        lastDisplayTime_ = platform::Clock::now();
        platform::Scheduler::after(kDisplayFallbackDelay, std::weak_ptr<const void>(life_), [this, conductor] {
            // A newer value or a receivedUpdateDisplay text has moved lastDisplayTime_ on, and
            // then this timer leaves the display alone. Otherwise the preset's name comes back.
            if (lastDisplayTime_ + kDisplayHoldTime >= platform::Clock::now()) return;
            displayLabel_->setText(conductor->currentPreset ? QString::fromStdString(conductor->currentPreset->name)
                                                            : QStringLiteral("Kestrix"));
        });
    });
}

// ---- Notifications ----

void ParentController::setupNotificationObservers() {
    const auto& center = LocalNotificationCenter::shared().center;
    // One observer per parameter, under the parameter's key as the notification name; the handler
    // finds out which parameter it was from the user info.
    for (BaseParameter parameter : BaseParameter::allCases())
        observe(center, std::string(parameter.key()), [this](const platform::Notification& n) { receivedNotif(n); });
    observe(center, AppNotification::keyPressedViaMIDI, [this](const platform::Notification& n) { receivedNoteOn(n, true); });
    observe(center, AppNotification::keyReleasedViaMIDI,
            [this](const platform::Notification& n) { receivedNoteOn(n, false); });
    observe(center, AppNotification::modWheelViaMIDI, [this](const platform::Notification& n) { receivedModWheel(n); });
    observe(center, AppNotification::pitchBendViaMIDI,
            [this](const platform::Notification& n) { receivedPitchBend(n); });
    observe(center, AppNotification::allNotesOff, [this](const platform::Notification& n) { receivedAllNotesOff(n); });
    observe(center, AppNotification::presetLoaded,
            [this](const platform::Notification& n) { presetLoadedNotification(n); });
    observe(center, AppNotification::sequencerReboot,
            [this](const platform::Notification& n) { receivedSequencerReboot(n); });
    observe(center, AppNotification::midiKnobTouched, [this](const platform::Notification& n) { midiKnobTouched(n); });
    observe(center, AppNotification::updateDisplay,
            [this](const platform::Notification& n) { receivedUpdateDisplay(n); });
}

bool ParentController::isForThisInstrument(const platform::Notification& notification) const {
    // The notification centre is shared, so the sender's uid picks out this instrument. sender is
    // an untyped pointer: whoever posts must pass the address of a std::string, as the cast cannot
    // check it.
    return conductor_ && notification.sender != nullptr &&
           *static_cast<const std::string*>(notification.sender) == conductor_->instrument->uid;
}

std::optional<platform::UserInfo> ParentController::userInfoForThisInstrument(
    const platform::Notification& notification) const {
    // Empty user info counts as nothing, so callers need a single test before reading their keys.
    if (!isForThisInstrument(notification) || notification.userInfo.empty()) return std::nullopt;
    return notification.userInfo;
}

void ParentController::receivedNotif(const platform::Notification& notification) {
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto value = platform::userInfoValue<float>(*info, AppUserInfoKey::normalized);
    const auto parameter = platform::userInfoValue<BaseParameter>(*info, AppUserInfoKey::param);
    if (!value || !parameter || !std::isfinite(*value)) return;
    // Values that change while a preset is loading are not shown, so they do not cover its name.
    if (!conductor_->isFullyLoaded.load() || !conductor_->isPresetLoaded.load()) return;
    using P = BaseParameter;
    const HalvorInstrument& instrument = *conductor_->instrument;
    const P p = *parameter;
    // The volume change that follows a preset load stays off the display for a short while, for
    // the same reason.
    if (p == P::mainVolume && platform::Clock::now() - conductor_->presetLoadedTime < kVolumeQuietAfterLoad) return;
    // With a link on, the second layer's envelope or filter values are skipped, so the display
    // keeps to the first layer's parameter.
    if ((p == P::attack2 || p == P::decay2 || p == P::sustain2 || p == P::release2) &&
        instrument.isADSRLinkEnabled.load() > 0)
        return;
    if ((p == P::filterAttack || p == P::filterDecay || p == P::filterSustain || p == P::filterRelease) &&
        instrument.isADSRFilterLinkEnabled.load() > 0)
        return;
    if ((p == P::cutoff2 || p == P::resonance2) && instrument.isFilterLinkEnabled.load() > 0) return;
    if (p == P::pad1Destination || p == P::pad2Destination) return;
    displayParameterValue(p, *value);
}

void ParentController::receivedUpdateDisplay(const platform::Notification& notification) {
    // Unlike the parameter handler this one does not compare the sender, so text from another
    // instrument is shown too.
    const auto text = platform::userInfoValue<std::string>(notification.userInfo, AppUserInfoKey::displayText);
    if (!text) return;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, text = *text] {
        if (text == "Pad Off") {
            showCurrentPresetName();
        } else {
            updateDisplay(text);
        }
        // Moves the display time on, so a fall-back timer started by an earlier parameter does not
        // wipe this text early.
        lastDisplayTime_ = platform::Clock::now();
    });
}

void ParentController::receivedNoteOn(const platform::Notification& notification, bool on) {
    if (isPlugIn()) return;
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto key = platform::userInfoValue<std::uint8_t>(*info, AppUserInfoKey::key);
    // MIDI notes run from 0 to 127; a larger byte would name no key.
    if (!key || *key > 127) return;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, note = *key, on] {
        if (on) {
            keyboard_->pressAdded(note, 127, false);
        } else {
            keyboard_->pressRemoved(note, nullptr, false);
        }
    });
}

void ParentController::receivedAllNotesOff(const platform::Notification& notification) {
    if (isPlugIn()) return;
    if (!isForThisInstrument(notification)) return;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] { keyboard_->allNotesOff(); });
}

void ParentController::presetLoadedNotification(const platform::Notification& notification) {
    if (!isForThisInstrument(notification)) return;
    const auto preset = platform::userInfoValue<InstrumentPreset>(notification.userInfo, AppUserInfoKey::preset);
    if (!preset) return;
    // conductor_ is known to be set here, as isForThisInstrument has already tested it.
    Conductor& conductor = *conductor_;
    settings_->appSettings()->currentPresetUID = conductor.currentPreset ? conductor.currentPreset->uid : "";
    conductor.keyboardOctave = int(preset->keyboardOctave);
    PirrowSequencer& seq = *conductor.instrument->seq;
    // With the sequence locked the steps kept in oldSeq are written over those the new preset
    // brought. Without a kept sequence the preset's own stay.
    const bool keepSequence = conductor.lockSequence && conductor.oldSeq;
    if (keepSequence) {
        const PirrowSequencer& saved = *conductor.oldSeq;
        // Enable, division and gate go through their controls' parameters; the steps and the
        // destination have no control here and are set on the sequencer itself.
        conductor.seqEnableControl.param()->setValue(float(saved.isRunning()));
        conductor.seqDivisionControl.param()->setValue(float(saved.division()));
        conductor.seqGateControl.param()->setValue(float(saved.gate()));
        for (int i = 0; i < PirrowSequencer::stepCount; ++i) {
            seq.setIsStepOn(i, saved.isStepOn(i));
            seq.setStepOffset(i, saved.stepOffset(i));
        }
        seq.setSteps(saved.steps());
        seq.setDestination(saved.destination());
    }
    if (conductor.lockPadTypes) {
        conductor.pad1DestinationControl.param()->setValue(float(conductor.oldPad1Type.rawValue()));
        conductor.pad2DestinationControl.param()->setValue(float(conductor.oldPad2Type.rawValue()));
    }
    const auto clock = conductor.sequencerAU.load();
    // The preset's tempo is taken if the setting asks for it, the clock exists and the number is
    // finite. Sequencer and clock get the same value to stay in step; in the plug-in the tempo is
    // left alone.
    if (!isPlugIn() && settings_->appSettings()->loadTempoWithPreset && clock && std::isfinite(preset->seqTempo)) {
        seq.setTempo(preset->seqTempo);
        clock->setBpm(preset->seqTempo);
    }
    const std::weak_ptr<const void> alive(life_);
    // The sequencer's steps were changed behind the panel's back, so its step controls are read
    // again a little later.
    if (keepSequence)
        platform::Scheduler::after(0.2, alive, [this] {
            if (auto* seqPanel = dynamic_cast<SeqController*>(panel(ChildView::seqView)))
                seqPanel->updateStepsFromSequencer();
        });
    // The two preset fields are copied, because the local preset is gone when the post runs.
    platform::Scheduler::post(alive, [this, octave = preset->keyboardOctave, name = preset->name] {
        if (!isPlugIn()) {
            // Held keys are let go before the octave moves, since the keys then stand for other
            // notes.
            keyboard_->allNotesOff();
            keyboard_->setFirstOctave(octave);
            updateOctaveLabel();
            updateTempoDisplay();
        }
        conductor_->updateTempoSyncedRates();
        // Stores the uid set above, so the next start finds this preset in loadStartPreset.
        settings_->saveAppSettings();
        updateDisplay(name);
    });
}

void ParentController::receivedSequencerReboot(const platform::Notification& /*notification*/) {
    updateTempoDisplay();
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        if (!conductor_) return;
        conductor_->updateTempoSyncedRates();
        auto* seqPanel = dynamic_cast<SeqController*>(panel(ChildView::seqView));
        // The toggle is set from the sequencer's own state; the panel may exist while its toggle
        // does not, so both are tested.
        if (seqPanel != nullptr && seqPanel->seqEnableToggle != nullptr)
            seqPanel->seqEnableToggle->setIsOn(conductor_->instrument->seq->isRunning() > 0);
    });
}

void ParentController::midiKnobTouched(const platform::Notification& /*notification*/) {
    // The sender is not compared, so a touch reported by another instrument brings up this prompt
    // too.
    updateDisplay("Move Physical control to assign");
    showMIDILearnTouchedText();
}
