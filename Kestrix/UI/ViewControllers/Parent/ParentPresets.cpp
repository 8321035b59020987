// The root screen's preset arrows and dice: they step the preset browser through the collection
// it shows, or draw a random preset, with "loading" on both arrows until the preset has loaded.

#include <QLabel>

#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace parent_presets {
constexpr const char* kLoading = "loading";
constexpr const char* kLeftArrow = "left-arrow";
constexpr const char* kRightArrow = "right-arrow";
} // namespace parent_presets

using namespace parent_presets;

// Looks the browser up at each call. The cast gives null when the panel is absent or of another
// type, so callers test the result.
PresetsController* ParentController::presetsController() {
    return dynamic_cast<PresetsController*>(panel(ChildView::presetsView));
}

void ParentController::buildPresetButtons() {
    leftButton_ = new ImageButton(topBar_);
    leftButton_->setObjectName("leftButton");
    leftButton_->setImageNamed(kLeftArrow);
    leftButton_->callback = [this](double) { leftPresetPressed(); };
    rightButton_ = new ImageButton(topBar_);
    rightButton_->setObjectName("rightButton");
    rightButton_->setImageNamed(kRightArrow);
    rightButton_->callback = [this](double) { rightPresetPressed(); };
    diceButton_ = new DiceButton(topBar_);
    diceButton_->setObjectName("diceButton");
    QObject::connect(diceButton_, &QAbstractButton::clicked, this, [this] { randomPressed(); });
    // This observer is what takes the arrows out of "loading"; the button presses only put them
    // into it. It also runs for loads that were started elsewhere.
    observe(LocalNotificationCenter::shared().center, AppNotification::presetLoaded,
            [this](const platform::Notification& n) { presetArrowsLoaded(n); });
}

void ParentController::layoutPresetButtons() {
    if (leftButton_ == nullptr) return;
    // Left arrow, the display, right arrow and dice share the display's place in the top bar.
    const QRect display = displayLabel_->geometry();
    // With a display at x 100, 300 wide and 30 high, the left arrow takes 100 to 130, the dice
    // starts at 370, the right arrow at 338, and the display keeps 204 from 132.
    const int h = display.height();
    const int arrow = h;
    leftButton_->setGeometry(display.left(), display.top(), arrow, h);
    diceButton_->setGeometry(display.right() + 1 - h, display.top(), h, h);
    // Placed after the dice, because it reads the dice's new position; the display below reads the
    // right arrow's in turn.
    rightButton_->setGeometry(diceButton_->x() - 2 - arrow, display.top(), arrow, h);
    displayLabel_->setGeometry(display.left() + arrow + 2, display.top(),
                               std::max(0, rightButton_->x() - 2 - (display.left() + arrow + 2)), h);
}

void ParentController::showPresetArrowsLoading() {
    // The life token drops the change if the root has gone by the time the block runs.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        leftButton_->setImageNamed(kLoading);
        rightButton_->setImageNamed(kLoading);
    });
}

void ParentController::rightPresetPressed() {
    showPresetArrowsLoading();
    if (PresetsController* browser = presetsController()) browser->nextPreset();
}

void ParentController::leftPresetPressed() {
    showPresetArrowsLoading();
    if (PresetsController* browser = presetsController()) browser->previousPreset();
}

void ParentController::randomPressed() {
    showPresetArrowsLoading();
    // Turned by π, then by π again, in one move.
    const double start = diceButton_->rotation();
    // Each frame is computed from the angle read at the press, so rounding does not build up:
    // halfway the dice stands at start + π, and at the end it looks as it did before.
    platform::Animator::animate(diceButton_, platform::AnimationOptions{kDiceTurnDuration},
                                [this, start](double progress) { diceButton_->setRotation(start + 2 * M_PI * progress); });
    if (PresetsController* browser = presetsController()) browser->loadRandomPreset();
}

void ParentController::presetArrowsLoaded(const platform::Notification& notification) {
    // The notification center is shared, so a load that belongs to another instrument must leave
    // these arrows alone.
    if (!isForThisInstrument(notification)) return;
    // The arrows come back after a delay, not at once: a load announced while the press is still
    // being handled would otherwise be followed by the "loading" images posted for that press, and
    // they would stay.
    platform::Scheduler::after(kArrowsBackDelay, std::weak_ptr<const void>(life_), [this] {
        leftButton_->setImageNamed(kLeftArrow);
        rightButton_->setImageNamed(kRightArrow);
    });
}
