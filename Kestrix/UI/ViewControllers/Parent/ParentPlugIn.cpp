// The root screen inside a host. The host's unit owns the engine and the conductor and hands the
// conductor in, before or after the view loads; the root starts nothing, listens to no MIDI
// source and has no transport clock. The keyboard and its wheel strips are hidden (the wheels
// button stays), the command bar sits under the top bar, the header shrinks with the width and
// the bottom panel shows only where most of it fits. Tempo writes go straight into the
// sequencer, where the host's tempo replaces them at its next render call; the tempo display
// follows whatever the sequencer holds.

#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"

#include <QLabel>

#include <algorithm>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentKeyboardHooks.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/DeviceInfo.hpp"

namespace parent_plug_in {

/// The narrowest width of the middle header sizes, and the width that changes only the titles.
constexpr double kNarrowHeaderWidth = 812;
constexpr double kDesignHeaderWidth = 1024;

void setPixelSize(QWidget& widget, double size) {
    QFont font = widget.font();
    font.setPixelSize(std::max(1, int(std::lround(size))));
    widget.setFont(font);
}

} // namespace parent_plug_in

using namespace parent_plug_in;

ParentController::PlugInHeader ParentController::plugInHeader(double width) {
    if (width <= kNarrowHeaderWidth) return {12, 6, 10};
    if (width < kDesignHeaderWidth) return {14, 20, 12};
    if (width == kDesignHeaderWidth) return {std::nullopt, std::nullopt, 14};
    return {15, 28, 14};
}

bool ParentController::bottomContainerFits(double rootHeight, double topPartHeight, double bottomHeight) {
    if (!(bottomHeight > 0)) return false;
    const double visible = std::min(rootHeight - topPartHeight, bottomHeight);
    return std::max(visible, 0.0) / bottomHeight >= kBottomShownShare;
}

int ParentController::plugInTopPartHeight() const { return kTopBarHeight + kCommandBarHeight + kPanelHeight; }

void ParentController::setupPlugInViews() {
    // This layout has no circuit picture. The keyboard and its strips take no input; the wheels
    // button (shown in both variants) reaches the wheels' settings, and the keys button has
    // nothing left to move.
    for (QWidget* keys : {static_cast<QWidget*>(keyboard_), static_cast<QWidget*>(topBarControls_.pitchPad),
                          static_cast<QWidget*>(topBarControls_.modWheelPad)}) {
        keys->hide();
        keys->setEnabled(false);
    }
    topBarControls_.wheelsButton->show();
    hideKeyboardButton_->hide();
    if (conductor_) setPanelConductors();
    const std::weak_ptr<const void> alive(life_);
    tempoFollowTimer_ = platform::Timer::scheduled(kTempoFollowInterval, true, [this, alive](platform::Timer& timer) {
        if (alive.expired()) {
            timer.invalidate();
            return;
        }
        followSequencerTempo();
    });
}

void ParentController::plugInViewDidAppear() {
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) applyPhoneLayout();
    // The main panel's delayed plot start of an iOS app running on a Mac has no case here: this
    // process never is one.
    const std::shared_ptr<AppSetting> record = settings_->appSettings();
    // The app counts its launches; a host's showings do not.
    if (record->launches <= 0) record->launches += 1;
    countAppearance();
}

// ---- Layout ----

void ParentController::layoutPlugInHeader(int width) {
    // Header margins: the display's left inset and the tabs' right inset in the top bar.
    const PlugInHeader header = plugInHeader(width);
    if (header.displayFontSize) setPixelSize(*displayLabel_, *header.displayFontSize);
    if (header.headerMargin) headerMargin_ = *header.headerMargin;
    for (TopNavButton* button : topNavButtons_) setPixelSize(*button, header.titleFontSize);

    const QRect display = displayLabel_->geometry();
    displayLabel_->setGeometry(headerMargin_, display.y(), display.width(), display.height());
    const int tabsLeft = headerMargin_ + display.width() + 8;
    const int count = int(topNavButtons_.size());
    const int pitch = (width - headerMargin_ - tabsLeft + 4) / count;
    for (int i = 0; i < count; ++i) {
        const int left = tabsLeft + i * pitch;
        const int right = i + 1 < count ? left + pitch - 4 : width - headerMargin_;
        topNavButtons_[i]->setGeometry(left, display.y(), std::max(1, right - left), display.height());
    }
}

void ParentController::layoutPlugInContainers(int width) {
    const int top = kTopBarHeight + kCommandBarHeight;
    topContainer_->setGeometry(0, top, width, kPanelHeight);
    bottomContainer_->setGeometry(0, top + kPanelHeight, width, kPanelHeight);
    const int rootHeight = height() > 0 ? height() : kDesignHeight;
    bottomContainer_->setVisible(shouldShowBothPanels_ &&
                                 bottomContainerFits(rootHeight, plugInTopPartHeight(), kPanelHeight));
}

void ParentController::layoutPlugInCommandBar(int width) {
    commandBar_->setGeometry(0, kTopBarHeight, width, kCommandBarHeight);
    commandBar_->raise();
    for (QObject* child : children())
        if (auto* tip = dynamic_cast<TipBubbleView*>(child)) tip->raise();
}

// ---- Tempo ----

void ParentController::writeSequencerTempo(double tempo) {
    if (!conductor_ || !std::isfinite(tempo)) return;
    conductor_->instrument->seq->setTempo(tempo);
    conductor_->updateTempoSyncedRates();
}

void ParentController::followSequencerTempo() {
    if (!conductor_) return;
    const double tempo = conductor_->instrument->seq->tempo();
    if (tempo == followedTempo_) return;
    followedTempo_ = tempo;
    updateTempoDisplay();
}
