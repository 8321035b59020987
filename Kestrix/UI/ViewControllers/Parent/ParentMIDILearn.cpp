// The root screen's MIDI learn: the learn screen over the top container, learning by touch with
// the strip and hot spots, and the control changes that reach them from the MIDI thread.

#include <QPainter>

#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnStripController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace parent_midi_learn {

const QColor kButtonShown(68, 85, 101);
const QColor kButtonHidden(34, 34, 34);

/// The top bar's MIDI learn button: a tap runs its action.
class LearnBarButton : public ControlButton {
public:
    explicit LearnBarButton(QWidget* parent) : ControlButton(parent) {}
    // Starts as an empty lambda, not an empty std::function, so a tap before the action is set
    // does nothing instead of throwing.
    std::function<void()> action = [] {};

protected:
    void touchesEnded(const platform::TouchSet&) override { action(); }
};

template <class Control>
void clearLearnedNumbers(const std::vector<Control*>& controls) {
    for (Control* control : controls)
        if (const auto parameter = control->parameter()) parameter->removeAllMidiControllers();
}

// Gives the number to the parameter of each active control and then deactivates the control, with
// or without a parameter. A turned hardware knob sends its controller many times: the first 74 is
// assigned to the touched control, and later ones no longer concern it unless it is made active
// again.
template <class Control>
void assignToActive(const std::vector<Control*>& controls, std::uint8_t controller) {
    for (Control* control : controls) {
        if (!control->isActive()) continue;
        if (const auto parameter = control->parameter()) parameter->setMidiControllers({controller});
        control->setIsActive(false);
    }
}

template <class Control>
void startLearning(const std::vector<Control*>& controls) {
    for (Control* control : controls) {
        control->midiLearnMode = true;
        // Learning can be started again on the same controls, so a hot spot is added only where
        // there is none yet.
        if (!control->hasHotSpot) control->addHotspot();
    }
}

} // namespace parent_midi_learn

using namespace parent_midi_learn;

/// The learn screen's and the strip's delegate: the root's operations.
class ParentController::MIDILearnHooks : public MIDILearnControllerDelegate, public MIDILearnStripDelegate {
public:
    // The root is held by plain reference because it owns the hooks through midiLearnHooks_; a
    // shared pointer back would form a cycle.
    explicit MIDILearnHooks(ParentController& root) : root_(root) {}
    void hideMIDILearnPanel() override { root_.hideMIDILearnPanel(); }
    void startMIDILearnFromUI(bool fromAboutPage) override { root_.startMIDILearnFromUI(fromAboutPage); }
    void resetMIDIMappings() override { root_.resetMIDIMappings(); }
    void midiLearnDoneTapped() override { root_.midiLearnDoneTapped(); }

private:
    ParentController& root_;
};

void ParentController::MIDIListener::receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel,
                                                            std::optional<MIDIUniqueID>, MIDITimeStamp) {
    // The acquire load pairs with the release store in updateMIDILearnListening. Null means
    // neither the learn screen nor the strip is shown, so ordinary playing costs one atomic read
    // here.
    Conductor* conductor = learning.load(std::memory_order_acquire);
    if (conductor == nullptr) return;
    // Without omni mode only the conductor's own input channel passes: with midiChannelIn at 2, a
    // change on channel 3 is dropped.
    if (!conductor->omniMode.load() && channel != conductor->midiChannelIn.load()) return;
    RealtimeNotification post;
    post.name = kMIDILearnControllerNotification;
    // The uid's address marks the instrument the change belongs to; receivedLearnController drops
    // posts that isForThisInstrument turns down.
    post.object = &conductor->instrument->uid;
    post.channel = channel;
    post.controll = controller;
    post.value = value;
    LocalNotificationCenter::shared().postRealtime(post);
}

// Needs topBar_ to exist, as it becomes the button's parent. The hooks are made here because the
// learn screen and the strip both take them as their delegate when shown.
void ParentController::setupMIDILearn() {
    midiLearnHooks_ = std::make_shared<MIDILearnHooks>(*this);
    auto* button = new LearnBarButton(topBar_);
    button->setObjectName("midiLearnButton");
    button->setText("MIDI");
    button->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
    button->backgroundColor = kButtonHidden;
    button->cornerRadius = 4;
    button->action = [this] { midiLearnTapped(); };
    midiLearnButton_ = button;
    observe(LocalNotificationCenter::shared().center, kMIDILearnControllerNotification,
            [this](const platform::Notification& n) { receivedLearnController(n); });
}

void ParentController::layoutMIDILearnButton() {
    if (midiLearnButton_ == nullptr) return;
    // The button takes the right end of the display label's place.
    const QRect display = displayLabel_->geometry();
    const int buttonWidth = 52;
    // Narrows the label by 58, the button's 52 plus a gap of 6. A label at x 100 and 300 wide
    // becomes 242 wide, and the button starts at 348. The label must have its full width again
    // before each call, or another 58 would be cut off.
    displayLabel_->setGeometry(display.x(), display.y(), std::max(0, display.width() - buttonWidth - 6),
                               display.height());
    midiLearnButton_->setGeometry(display.right() + 1 - buttonWidth, display.y(), buttonWidth, display.height());
    // The strip is placed only while it is a child of the root; after Done it still exists but has
    // no place in the layout.
    if (midiLearnStripController_ && midiLearnStripController_->parentScreen() == this) {
        const QRect frame = auViewFrame();
        midiLearnStripController_->setGeometry(frame.x(), frame.y() + frame.height(), frame.width(),
                                               int(kMIDILearnStripHeight));
        midiLearnStripController_->raise();
    }
}

QRect ParentController::auViewFrame() const {
    QRect frame = topBar_->geometry().united(topContainer_->geometry());
    // isHidden is true only for an explicitly hidden widget, so the frame is also right before the
    // root itself is on screen, when isVisible would be false. With a 50 high top bar and two 300
    // high containers stacked below it, the height is 650, or 350 with the bottom one hidden.
    if (!bottomContainer_->isHidden()) frame = frame.united(bottomContainer_->geometry());
    return frame;
}

MIDILearnController* ParentController::midiLearnController() const {
    // The cast holds because showMIDILearnPanel puts nothing but a MIDILearnController into the
    // cache. The QPointer gives null once that screen is destroyed.
    return static_cast<MIDILearnController*>(midiLearnControllerCache_.data());
}

const std::vector<MIDIKnob*>& ParentController::midiKnobs() {
    if (!learnableControlsGathered_) {
        // Both lists are filled in one pass over the panels that exist at the first call; entries
        // for panels not made yet are null and skipped.
        learnableControlsGathered_ = true;
        for (const auto& shown : panels_) {
            if (!shown) continue;
            collectMIDIKnobs(shown, midiKnobs_);
            collectToggleSwitches(shown, toggleSwitches_);
        }
    }
    return midiKnobs_;
}

const std::vector<ToggleSwitchPirrow*>& ParentController::toggleSwitches() {
    // Called for its side effect: the first call fills the toggle list along with the knobs.
    midiKnobs();
    return toggleSwitches_;
}

// Must run after every change of the two visibility flags, since the MIDI thread sees neither of
// them, only this pointer. Listening goes on while at least one of the two is shown.
void ParentController::updateMIDILearnListening() {
    const bool listening = conductor_ && (isMIDILearnPanelVisible_ || isMIDIStripVisible_);
    midiListener_->learning.store(listening ? conductor_.get() : nullptr, std::memory_order_release);
}

void ParentController::midiLearnTapped() {
    if (isMIDILearnPanelVisible_) {
        hideMIDILearnPanel();
    } else {
        showMIDILearnPanel(false);
    }
}

void ParentController::showMIDILearnPanel(bool fromAboutPage) {
    if (!conductor_) return;
    auto* screen = midiLearnController();
    // hideMIDILearnPanel deletes the screen, so a later showing usually makes a new one; a cached
    // screen that still lives is used again.
    if (screen == nullptr) {
        screen = new MIDILearnController;
        screen->setScreenVariant(variant_);
        midiLearnControllerCache_ = screen;
    }
    screen->delegate = midiLearnHooks_.get();
    screen->conductor = conductor_;
    if (fromAboutPage) screen->fromAboutPage = true;
    topChildView_ = ChildView::midiLearnView;
    // The screen is laid over the container's panel and raised, not swapped in through
    // switchToPanel, so the panel stays beneath it and reappears when the screen is removed.
    addChildScreen(screen, topContainer_);
    screen->setGeometry(topContainer_->rect());
    screen->raise();
    isMIDILearnPanelVisible_ = true;
    midiLearnButton_->backgroundColor = kButtonShown;
    midiLearnButton_->update();
    updateMIDILearnListening();
}

void ParentController::hideMIDILearnPanel() {
    // Also called when no screen is up, as on starting to learn; then only the flag, the button
    // and the listening are brought in line.
    if (auto* screen = midiLearnController(); screen != nullptr && screen->parentScreen() != nullptr) {
        screen->removeFromParentScreen();
        // Often called from the screen's own button: it goes once that handler has returned.
        screen->deleteLater();
    }
    isMIDILearnPanelVisible_ = false;
    midiLearnButton_->backgroundColor = kButtonHidden;
    midiLearnButton_->update();
    updateMIDILearnListening();
}

void ParentController::startMIDILearnFromUI(bool fromAboutPage) {
    hideMIDILearnPanel();
    if (fromAboutPage) {
        switchToPanel(ChildView::mainView, true);
        selectOnly(navButton(ChildView::mainView));
    }
    // The strip comes before the text at the end, because this call creates the controller whose
    // label that line writes to. It also turns listening back on, which hiding the learn screen
    // may just have turned off.
    showMIDILearnStrip();
    startLearning(midiKnobs());
    startLearning(toggleSwitches());
    updateDisplay("MIDI Learn: Touch a UI control");
    midiLearnStripController_->displayLabel->setText("MIDI Learn: Touch a knob, slider, or button to assign");
}

void ParentController::showMIDILearnStrip() {
    if (!midiLearnStripController_) {
        midiLearnStripController_ = std::make_shared<MIDILearnStripController>();
        midiLearnStripController_->loadViewIfNeeded();
    }
    midiLearnStripController_->delegate = midiLearnHooks_;
    isMIDIStripVisible_ = true;
    updateMIDILearnListening();
    // When the strip is already up, a repeated call has by now renewed the delegate and the
    // listening, and must not add the child a second time.
    if (midiLearnStripController_->parentScreen() != nullptr) return;
    addChildScreen(midiLearnStripController_.get(), this);
    const QRect frame = auViewFrame();
    midiLearnStripController_->setGeometry(frame.x(), frame.y() + frame.height(), frame.width(),
                                           int(kMIDILearnStripHeight));
    midiLearnStripController_->raise();
}

void ParentController::showMIDILearnTouchedText() {
    // The flag is tested when the task runs, not when it is posted, as Done may be tapped in
    // between.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        if (isMIDIStripVisible_ && midiLearnStripController_)
            midiLearnStripController_->displayLabel->setText("MIDI Learn: Move control on your hardware/MIDI controller");
    });
}

void ParentController::midiLearnDoneTapped() {
    consolePrint("Done button tapped!");
    isMIDIStripVisible_ = false;
    if (midiLearnStripController_ && midiLearnStripController_->parentScreen() != nullptr)
        midiLearnStripController_->removeFromParentScreen();
    for (MIDIKnob* knob : midiKnobs()) knob->endMIDILearn();
    for (ToggleSwitchPirrow* toggle : toggleSwitches()) toggle->endMIDILearn();
    midiLearnButton_->setSelected(false);
    updateDisplay("MIDI Learn Off");
    settings_->storeAppSettings();
    isMIDILearnPanelVisible_ = false;
    midiLearnButton_->backgroundColor = kButtonHidden;
    midiLearnButton_->update();
    // Both flags are false by now, so this stores null and the MIDI thread stops posting. The map
    // is saved after that, when every gathered control has left learning.
    updateMIDILearnListening();
    if (conductor_) MIDIMap::saveCurrentMIDIMap(*conductor_);
}

void ParentController::resetMIDIMappings() {
    if (!conductor_) return;
    clearLearnedNumbers(midiKnobs());
    clearLearnedNumbers(toggleSwitches());
    MIDIMap::resetMIDIMappings(*conductor_);
}

void ParentController::receivedLearnController(const platform::Notification& notification) {
    if (!isForThisInstrument(notification)) return;
    const auto& info = notification.userInfo;
    const auto controller = info.find(AppUserInfoKey::controll);
    const auto value = info.find(AppUserInfoKey::value);
    if (controller == info.end() || value == info.end()) return;
    // The pointer form of any_cast gives null for another type instead of throwing. The match is
    // exact: a value posted as int would be dropped, not converted.
    const auto* cc = std::any_cast<std::uint8_t>(&controller->second);
    const auto* v = std::any_cast<std::uint8_t>(&value->second);
    if (cc == nullptr || v == nullptr) return;
    // Both bytes are copied into the task, because the notification they point into may be gone
    // when it runs.
    platform::Scheduler::post(std::weak_ptr<const void>(life_),
                              [this, cc = *cc, v = *v] { showReceivedController(cc, v); });
}

void ParentController::showReceivedController(std::uint8_t controller, std::uint8_t value) {
    // The flags are read again here because the change was posted earlier: one still queued when
    // Done is tapped assigns nothing. The two tests are independent, so a change can be both
    // echoed, as "CC: 74, Value: 127", and assigned.
    if (isMIDILearnPanelVisible_) {
        if (auto* screen = midiLearnController(); screen != nullptr && screen->midiListenerLabel != nullptr)
            screen->midiListenerLabel->setText(
                QString("CC: %1, Value: %2").arg(unsigned(controller)).arg(unsigned(value)));
    }
    if (isMIDIStripVisible_) assignLearnedController(controller);
}

void ParentController::assignLearnedController(std::uint8_t controller) {
    // Both lists are walked, so an active knob and an active toggle take the same number from one
    // change.
    assignToActive(midiKnobs(), controller);
    assignToActive(toggleSwitches(), controller);
}
