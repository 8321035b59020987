// The root screen's readouts and strips: the tempo and octave displays of the command bar, the
// record button's tip, and the pitch and modulation strips beside the keyboard, which follow the
// wheels of a MIDI controller.

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/NumericTextHelpers.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace parent_readouts {

/// Centres a strip's touch point where a touch at `normalised` height (1 at the top) puts it.
void placeTouchPoint(TWVerticalPad& strip, double normalised) { strip.showPosition(normalised); }

} // namespace parent_readouts

using namespace parent_readouts;

void ParentController::updateTempoDisplay() {
    // The tempo is read when the block runs, not when it is posted, so after several quick changes
    // each block shows what the sequencer holds by then.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        const TopBar& bar = topBarControls_;
        if (!conductor_) {
            bar.tempoLabel->setText("0");
            bar.tempoLabel->setValue(kMinTempo);
            bar.tempoDecimalLabel->setText("0");
            bar.tempoDecimalLabel->show();
            return;
        }
        const double tempo = conductor_->instrument->seq->tempo();
        if (!std::isfinite(tempo)) return;
        // The text is cut and the value rounded: 120.6 prints as 120, since the fraction has its
        // own small label, while the label's value becomes 121.
        bar.tempoLabel->setText(QString::number(static_cast<long long>(std::trunc(tempo))));
        bar.tempoLabel->setValue(std::round(tempo));
        const int digit = kx::tempoDecimalDigit(tempo);
        // A whole tempo hides the small label instead of showing a 0 in it.
        bar.tempoDecimalLabel->setVisible(digit != 0);
        if (digit != 0) bar.tempoDecimalLabel->setText(QString::number(digit));
    });
}

void ParentController::updateOctaveLabel() {
    // Read back from the keyboard, so callers set the octave there first and the label shows what
    // the keyboard accepted.
    const int octave = keyboard_->firstOctave();
    topBarControls_.octaveLabel->setValue(octave);
    // The value stays in the keyboard's own count and only the text is shifted: first octave 2
    // reads as 0, and 0 reads as -2.
    topBarControls_.octaveLabel->setText(QString::number(octave - 2));
    if (conductor_) conductor_->keyboardOctave = octave;
}

void ParentController::showRecordTip() {
    // A true answer ends this call; the closure handed over is what shows the tip later.
    if (waitForTipTurn([this] { showRecordTip(); })) return;
    auto* tip = TipBubbleView::show(true, topBarControls_.recordButton, this, "Tap Here to Record\n(Tap again to stop)",
                                    TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::bottom));
    // The tip itself is the guard here, in the place life_ has elsewhere, because the closure
    // holds only a raw pointer to it.
    if (tip != nullptr) platform::Scheduler::after(4.0, tip, [tip] { tip->dismiss(); });
}

void ParentController::placeStripMarkers() {
    // Puts the touch points back from each strip's stored position, needed after the strips change
    // size.
    for (TWVerticalPad* strip : {topBarControls_.pitchPad, topBarControls_.modWheelPad}) placeTouchPoint(*strip, strip->y);
}

void ParentController::receivedModWheel(const platform::Notification& notification) {
    if (isPlugIn()) return;
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto value = platform::userInfoValue<std::uint8_t>(*info, AppUserInfoKey::modwheel);
    if (!value) return;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, m = *value] {
        TWVerticalPad& strip = *topBarControls_.modWheelPad;
        // Maps 0 to 127 onto 0 to 1, so 64 gives about 0.504; a larger byte counts as 127. The
        // position is read from the strip only after the value is set.
        strip.setVerticalValue(std::min<double>(m, 127) / 127.0);
        placeTouchPoint(strip, strip.y);
    });
}

void ParentController::receivedPitchBend(const platform::Notification& notification) {
    if (isPlugIn()) return;
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto value = platform::userInfoValue<float>(*info, AppUserInfoKey::pitchBend);
    // The finite test has to come before the clamp below, because std::clamp lets NaN through.
    if (!value || !std::isfinite(*value)) return;
    // Only the touch point moves: the strip's value stays where the screen left it.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, p = std::clamp(double(*value), 0.0, 1.0)] {
        placeTouchPoint(*topBarControls_.pitchPad, p);
    });
}
