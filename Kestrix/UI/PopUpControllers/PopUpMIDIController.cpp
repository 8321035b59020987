/*
 * Runs the MIDI settings pop-over and its tips page: channel, sleep and background audio, buffer
 * size, velocity curve and the list of MIDI inputs. viewDidLoad builds the widgets, fills in the
 * starting values and then attaches the callbacks; viewWillAppear, which needs those widgets,
 * refreshes what may have changed since. Each callback updates a field or a global setting and
 * passes the change to a weakly held delegate, so with the delegate gone the pop-over still works
 * on its own state. A click on an input row comes in through an event filter, flips the input and
 * rebuilds the table.
 */
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/MIDICell.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace midi_popup {

const QColor kCaption = QColor::fromRgbF(187 / 255.0, 187 / 255.0, 187 / 255.0);
// Segment i of the buffer control is the BufferLength with raw value i + 5, so the six segments
// cover raw values 5 to 10. Both directions of the conversion use this constant.
constexpr int kFirstBufferRawValue = 5;
constexpr int kBufferSegments = 6;

QLabel* caption(const QString& text, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNext-Regular", size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kCaption.name()));
    return label;
}

// Shows a message with a single button that has no action of its own. The widget may be null: the
// restore answer passes null when the pop-over has been closed in the meantime.
void alertWithOk(const std::string& title, const std::string& message, QWidget* over) {
    platform::Alert alert;
    alert.title = title;
    alert.message = message;
    alert.actions.push_back({"Ok", platform::AlertActionStyle::Default, {}});
    platform::Alerts::current().present(std::move(alert), over);
}

// The entry needs a name, because TWLog(text); would be read as the declaration of a variable
// called text.
void logInfo(const std::string& text) { TWLog entry(text); }

} // namespace midi_popup

// ---- Tips page ----

MIDITipsPage::MIDITipsPage(QWidget* parent) : platform::Screen(parent) {
    resize(kWidth, kHeight);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setFont(platform::uiFont("AvenirNext-Regular", 14));
    text_->setStyleSheet(QStringLiteral("color: rgb(220, 220, 220);"));
    text_->setText(QStringLiteral(
        "MIDI TIPS\n\n"
        "• Every MIDI source the system offers (ALSA or JACK ports, USB keyboards, paired Bluetooth "
        "devices) is listened to when it appears. Click a source in the settings to stop listening to "
        "it; click again to listen again. This choice lasts until the app quits.\n\n"
        "• MIDI Channel In picks the one channel to play from; ∞ (Omni) takes every channel.\n\n"
        "• A stuck note? The panic button turns every note off.\n\n"
        "• Map hardware knobs to controls with MIDI Learn."));
    auto* close = popoverlook::makeDoneButton(this);
    QObject::connect(close, &QPushButton::clicked, this, [this] { dismiss(); });
    popoverlook::pinDone(*close);
    close_ = close;
}

void MIDITipsPage::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    // The text starts at 20 and ends at width − 92, while Done starts at width − 80 (8 px inset
    // and 72 px width), so 12 px stay free between them.
    text_->setGeometry(20, 16, width() - 40 - popoverlook::kDoneWidth, height() - 32);
}

void MIDITipsPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    popoverlook::paintFrame(painter, QRectF(rect()));
}

// ---- Settings pop-over ----

PopUpMIDIController::PopUpMIDIController(QWidget* parent) : platform::Screen(parent) {
    resize(kWidth, kHeight);
    // The factory builds a new tips page each time the segue is performed. It is registered in the
    // constructor, so midiTipsPressed can perform it by name later.
    registerSegue(
        kTipsSegue, [] { return std::unique_ptr<platform::Screen>(new MIDITipsPage()); },
        platform::PopoverOptions{QSize(MIDITipsPage::kWidth, MIDITipsPage::kHeight), nullptr, true});
}

VelocityTaper PopUpMIDIController::nearestTaper(double t) {
    // Picks the nearest of 0.4, 1 and 4, first between soft and normal, then against hard. For t =
    // 2 the distances to 1 and 4 are 1 and 2, so it stays normal; for t = 3 they are 2 and 1, so
    // it is hard. The tie at 2.5 stays normal because the comparison is strict.
    VelocityTaper::Value taper = std::fabs(1 - t) < std::fabs(0.4 - t) ? VelocityTaper::normal : VelocityTaper::soft;
    // Comparing with 1 alone is enough: a t nearer to 4 than to 1 lies above 2.5, where 0.4 is
    // farther away still.
    if (std::fabs(4 - t) < std::fabs(1 - t)) taper = VelocityTaper::hard;
    return VelocityTaper(taper);
}

QString PopUpMIDIController::channelText(int userChannel) {
    // Counts as the player does: 0 is Omni and 1 to 16 are the channels. The delegate's numbers
    // are one lower.
    return userChannel == 0 ? QStringLiteral("MIDI Channel In: Omni")
                            : QStringLiteral("MIDI Channel In: %1").arg(userChannel);
}

void PopUpMIDIController::viewDidLoad() {
    using midi_popup::caption;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    popupView = new FramedView(this);
    popoverlook::applyFrame(*popupView);
    outer->addWidget(popupView);

    auto* columns = new QHBoxLayout(popupView);
    columns->setContentsMargins(16, 12, 16, 12);
    columns->setSpacing(18);

    // Left: channel, don't-sleep, background audio, the two buttons.
    auto* left = new QVBoxLayout();
    left->setSpacing(8);
    channelLabel = caption(QString(), 14, popupView);
    left->addWidget(channelLabel);
    channelStepper = new ChannelStepper(popupView);
    channelStepper->setFixedSize(109, 37);
    left->addWidget(channelStepper);
    // Builds one row of toggle and text and writes the new toggle into the member passed by
    // reference. The text is handed back only where a pointer is given, as for background audio,
    // whose label is later hidden with its toggle.
    auto toggleRow = [&](ToggleSwitch*& toggle, const QString& title, QLabel** label) {
        auto* row = new QHBoxLayout();
        toggle = new ToggleSwitch(popupView);
        toggle->setFixedSize(51, 31);
        row->addWidget(toggle);
        QLabel* text = caption(title, 13, popupView);
        row->addWidget(text);
        row->addStretch();
        if (label != nullptr) *label = text;
        left->addLayout(row);
    };
    toggleRow(sleepToggle, QStringLiteral("Don't Sleep"), nullptr);
    toggleRow(backgroundAudioToggle, QStringLiteral("Background Audio"), &energyLabel);
    restoreFactoryPresets = new SynthUIButton(popupView);
    restoreFactoryPresets->setText(QStringLiteral("RESTORE PRESETS"));
    restoreFactoryPresets->setFixedSize(180, 30);
    left->addWidget(restoreFactoryPresets);
    midiTipsButton = new SynthUIButton(popupView);
    midiTipsButton->setText(QStringLiteral("MIDI TIPS"));
    midiTipsButton->setFixedSize(180, 30);
    left->addWidget(midiTipsButton);
    left->addStretch();
    columns->addLayout(left);

    // Middle: buffer size and velocity curve.
    auto* middle = new QVBoxLayout();
    middle->setSpacing(8);
    middle->addWidget(caption(QStringLiteral("Buffer Size (samples)"), 13, popupView));
    // The titles must stay in the order of the raw values from kFirstBufferRawValue on, and their
    // number must equal kBufferSegments, because the handlers convert by position alone.
    bufferSizeSegmentedControl = new SegmentedControl({"32", "64", "128", "256", "512", "1024"}, popupView);
    middle->addWidget(bufferSizeSegmentedControl);
    deviceInUseLabel = caption(QString(), 11, popupView);
    deviceInUseLabel->setWordWrap(true);
    middle->addWidget(deviceInUseLabel);
    middle->addSpacing(10);
    middle->addWidget(caption(QStringLiteral("MIDI Velocity Curve"), 13, popupView));
    // Here a segment's position is the taper's raw value itself, with no offset.
    velocityTaperSegment = new SegmentedControl({"Soft", "Normal", "Hard"}, popupView);
    middle->addWidget(velocityTaperSegment);
    middle->addStretch();
    columns->addLayout(middle, 1);

    // Right: the MIDI sources, under Done.
    auto* right = new QVBoxLayout();
    // Done is pinned from 8 to 38 px below the panel's top. This spacing is 8 + 30 − 12 = 26 px,
    // and with the layout's top margin of 12 it starts the column at 38, just under Done.
    right->addSpacing(popoverlook::kDoneInset + popoverlook::kDoneHeight - 12);
    right->addWidget(caption(QStringLiteral("MIDI Inputs"), 13, popupView));
    auto* scroll = new QScrollArea(popupView);
    scroll->setFixedWidth(220);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: rgb(28, 28, 30); border: 1px solid rgb(94, 94, 99); }"));
    inputTable = new QWidget();
    inputTable->setStyleSheet(QStringLiteral("background: rgb(28, 28, 30);"));
    rows_ = new QVBoxLayout(inputTable);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // The stretch stays the last item: reloadInputTable inserts the rows ahead of it, so a short
    // list is packed at the top instead of spread over the height.
    rows_->addStretch();
    // The table is made without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(inputTable);
    right->addWidget(scroll, 1);
    columns->addLayout(right);

    // The field comes in as the delegate counts, −1 for Omni and 0 to 15 for the channels, and
    // from here on holds 0 and 1 to 16. This must run once per pop-over, as a second pass would
    // move the channel up by one.
    userChannelIn += 1;
    channelStepper->maxValue = 16;
    channelStepper->setValue(userChannelIn);
    updateChannelLabel();
    velocityTaperSegment->setSelectedSegmentIndex(velocityTaperSetting.rawValue());
    doneButton = popoverlook::makeDoneButton(popupView);
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { closeButton(); });
    popoverlook::pinDone(*doneButton);

    // The controls live inside the pop-over, so `this` outlives them.
    channelStepper->callback = [this](double value) { channelStepperChanged(value); };
    midiTipsButton->callback = [this](double) { midiTipsPressed(); };
    sleepToggle->callback = [this](double value) { sleepToggleChanged(value); };
    backgroundAudioToggle->callback = [this](double value) { backgroundAudioChanged(value); };
    restoreFactoryPresets->callback = [this](double) { restorePressed(); };
    bufferSizeSegmentedControl->onChange = [this](SegmentedControl&) { bufferSizeChanged(); };
    velocityTaperSegment->onChange = [this](SegmentedControl&) { midiVelocityDidChange(); };
    reloadInputTable();
}

void PopUpMIDIController::viewWillAppear() {
    reloadInputTable();
    // Selects the length asked for in the settings first; showDeviceInUse then moves the selection
    // if the device runs at another listed length. With 256 asked for and 512 in use, the control
    // ends on 512. The reverse order would hide the real size.
    bufferSizeSegmentedControl->setSelectedSegmentIndex(TWSettings::bufferLength().rawValue() -
                                                        midi_popup::kFirstBufferRawValue);
    showDeviceInUse();
    // The plug-in has no don't-sleep mode: its toggle always shows off.
    sleepToggle->isOn = screenVariant_ == ScreenVariant::app && platform::PowerInhibitors::current().isInhibited();
    sleepToggle->update();
    backgroundAudioToggle->isOn = backgroundAudioEnabled;
    backgroundAudioToggle->update();
    // While the screen is kept awake, background audio is not offered as a separate choice, the
    // same state that sleepToggleChanged leaves after a successful switch.
    if (sleepToggle->isOn) setBackgroundControlsShown(false);
}

void PopUpMIDIController::updateChannelLabel() { channelLabel->setText(channelText(userChannelIn)); }

void PopUpMIDIController::setBackgroundControlsShown(bool shown) {
    // The toggle and its label are hidden together, or a caption without a control would remain.
    backgroundAudioToggle->setVisible(shown);
    energyLabel->setVisible(shown);
}

void PopUpMIDIController::channelStepperChanged(double value) {
    // Converting a NaN or an infinity to int is undefined, so such a value is dropped before the
    // cast.
    if (!std::isfinite(value)) return;
    // Truncated and held to 0 to 16 before the cast: 3.7 becomes 3 and 20 becomes 16.
    userChannelIn = static_cast<int>(std::clamp(std::trunc(value), 0.0, 16.0));
    updateChannelLabel();
    // Back to the delegate's counting: channel 3 is sent as 2 and Omni as −1.
    if (const auto target = delegate.lock()) target->midiChannelChanged(userChannelIn - 1);
}

void PopUpMIDIController::midiTipsPressed() {
    // Puts the button back to its unpressed state before the tips page opens, so it doesn't stay
    // lit behind it.
    midiTipsButton->setValue(0);
    midiTipsButton->setSelected(false);
    performSegue(kTipsSegue, this);
}

void PopUpMIDIController::sleepToggleChanged(double value) {
    // The plug-in gets an explanation and returns before the power inhibitor is touched.
    if (screenVariant_ == ScreenVariant::plugIn) {
        midi_popup::alertWithOk("Don't Sleep Mode", "This mode is only available in stand alone mode.", this);
        return;
    }
    platform::PowerInhibitor& inhibitor = platform::PowerInhibitors::current();
    if (value == 1) {
        // When the inhibitor refuses, the toggle goes back to off so that it doesn't claim a mode
        // that isn't active, and the background audio controls stay as they were.
        if (!inhibitor.inhibit(kDontSleepReason)) {
            sleepToggle->isOn = false;
            sleepToggle->update();
            midi_popup::alertWithOk("Don't Sleep Mode",
                                    "The desktop's screen saver service could not be reached, so the screen may "
                                    "still go to sleep.",
                                    this);
            return;
        }
        midi_popup::alertWithOk("Don't Sleep Mode",
                                "This mode is great for playing live. Background audio will also stay on. Note: It "
                                "will use more power and could drain your battery faster",
                                this);
        setBackgroundControlsShown(false);
        return;
    }
    // Any value other than 1 counts as off: the hold on the screen is given up and the background
    // audio controls come back.
    inhibitor.release();
    setBackgroundControlsShown(true);
}

void PopUpMIDIController::backgroundAudioChanged(double value) {
    // The battery warning comes with switching on; switching off is applied without a message.
    if (value == 1)
        midi_popup::alertWithOk("Important",
                                "Background audio will drain the battery faster. Please turn off when not in use.",
                                this);
    const auto target = delegate.lock();
    if (!target) return;
    // The conductor gets the new value before the settings are stored, so the store call already
    // finds it in place. Without a conductor the settings are stored all the same.
    if (const auto conductor = target->conductor()) conductor->backgroundAudioEnabled = value == 1;
    target->storeAppSettings();
}

void PopUpMIDIController::restorePressed() {
    platform::Alert alert;
    alert.title = "Restore Presets";
    alert.message =
        "Are you sure you want to restore the Factory Presets? Note: This will not overwrite your custom "
        "created/named presets";
    alert.actions.push_back(
        {"Cancel", platform::AlertActionStyle::Default, [](const std::string&) { midi_popup::logInfo("User canceled"); }});
    // The answer may come after the pop-over has closed, so the action captures a QPointer, which
    // turns null with the widget, and a weak pointer to the delegate instead of this.
    const QPointer<PopUpMIDIController> self(this);
    const std::weak_ptr<MIDISettingsPopOverDelegate> owner = delegate;
    alert.actions.push_back({"Okay! 👍🏼", platform::AlertActionStyle::Default, [self, owner](const std::string&) {
                                 midi_popup::logInfo("reset presets");
                                 const auto target = owner.lock();
                                 // A delegate that is gone counts as a failed restore, and the
                                 // player then gets the second message. The restore itself doesn't
                                 // need the pop-over to be still open.
                                 const bool restored = target && target->restoreFactoryPresets();
                                 QWidget* over = self ? static_cast<QWidget*>(self.data()) : nullptr;
                                 if (restored) {
                                     midi_popup::alertWithOk(
                                         "Presets Restored",
                                         "The factory presets have been restored to their original settings.", over);
                                 } else {
                                     midi_popup::alertWithOk("Presets Not Restored",
                                                             "The factory presets could not be restored. Your "
                                                             "presets are unchanged.",
                                                             over);
                                 }
                             }});
    platform::Alerts::current().present(std::move(alert), this);
    // The button is reset here and not in the alert's actions, so it is released whichever answer
    // is given.
    restoreFactoryPresets->setValue(0);
    restoreFactoryPresets->setSelected(false);
}

void PopUpMIDIController::bufferSizeChanged() {
    const int index = bufferSizeSegmentedControl->selectedSegmentIndex();
    // With no segment selected the index is −1 and the stored length stays as it is; the steps
    // below then apply that length again. Segment 3, for example, stands for raw value 8.
    if (index >= 0 && index < midi_popup::kBufferSegments) {
        if (const auto length = TWSettings::BufferLength::fromRawValue(index + midi_popup::kFirstBufferRawValue))
            TWSettings::setBufferLength(*length);
    }
    // Read back from the settings rather than taken from the index, so the duration asked for
    // below always belongs to the length that is really set.
    const TWSettings::BufferLength length = TWSettings::bufferLength();
    try {
        TWTry([&] { platform::AudioSession::sharedInstance().setPreferredIOBufferDuration(length.duration()); });
    } catch (const platform::Error& error) {
        midi_popup::logInfo("TWSettings Error: Cannot set Preferred IOBufferDuration to " +
                            platform::numberText(length.duration()) + " ( = " + std::to_string(length.samplesCount()) +
                            " samples)");
        midi_popup::logInfo("TWSettings Error: " + error.localizedDescription() + ")");
    }
    if (const auto target = delegate.lock()) target->storeAppSettings();
    // Runs last, so that the label and the selected segment reflect the state after the request.
    showDeviceInUse();
}

void PopUpMIDIController::showDeviceInUse() {
    // In the plug-in the host decides on buffer and rate, so neither the engine nor a device is
    // asked.
    if (screenVariant_ == ScreenVariant::plugIn) {
        deviceInUseLabel->setText(QStringLiteral("In use: the host's buffer and rate"));
        return;
    }
    const auto engine = TWManager::engine();
    // An engine in manual rendering mode is treated as having no output device, so the label says
    // so instead of naming one.
    const auto device = engine->isInManualRenderingMode() ? nullptr : engine->device();
    if (!device) {
        deviceInUseLabel->setText(QStringLiteral("In use: no output device"));
        return;
    }
    const std::uint32_t frames = device->bufferFrames();
    deviceInUseLabel->setText(QStringLiteral("In use: %1 samples at %2 Hz on %3")
                                  .arg(frames)
                                  .arg(device->sampleRate(), 0, 'f', 0)
                                  .arg(QString::fromStdString(device->name())));
    // Looks for the segment whose sample count equals the device's. A size outside the list, such
    // as 480, matches none and leaves the selection alone. Selecting in code doesn't run onChange,
    // so this can't lead back into bufferSizeChanged.
    for (int index = 0; index < midi_popup::kBufferSegments; ++index) {
        const auto length = TWSettings::BufferLength::fromRawValue(index + midi_popup::kFirstBufferRawValue);
        if (length && length->samplesCount() == frames) bufferSizeSegmentedControl->setSelectedSegmentIndex(index);
    }
}

void PopUpMIDIController::midiVelocityDidChange() {
    const int index = velocityTaperSegment->selectedSegmentIndex();
    // The segment index is the raw value; an index without a taper, such as −1 for no selection,
    // gives normal.
    velocityTaperSetting = VelocityTaper::fromRawValue(index).value_or(VelocityTaper(VelocityTaper::normal));
    const auto target = delegate.lock();
    if (!target) return;
    // The conductor takes the curve's exponent, while the pop-over keeps the taper itself for its
    // segments.
    if (const auto conductor = target->conductor()) conductor->velocityTaper = velocityTaperSetting.exponent();
    target->storeAppSettings();
}

void PopUpMIDIController::reloadInputTable() {
    // Before viewDidLoad there is no table; the sources are then picked up by the call at its end.
    if (rows_ == nullptr) return;
    for (MIDICell* cell : cells_) {
        // Gone from the table at once; deleted later, as a click on it may be under way.
        rows_->removeWidget(cell);
        cell->hide();
        // A cell waiting for its deletion must not report further clicks, since its row may by
        // then belong to another input.
        cell->removeEventFilter(this);
        cell->deleteLater();
    }
    cells_.clear();
    for (const auto& source : midiSources) {
        auto* cell = new MIDICell(inputTable);
        cell->configure(source);
        cell->installEventFilter(this);
        // The number of cells made so far is the next row's position, which keeps the layout in
        // the order of midiSources and ahead of the closing stretch. It also makes an index into
        // cells_ the row number.
        rows_->insertWidget(static_cast<int>(cells_.size()), cell);
        cells_.push_back(cell);
    }
}

MIDICell* PopUpMIDIController::cellAt(int row) const {
    // Null for a row outside the table, which didSelectRow takes as nothing to do.
    return row >= 0 && row < static_cast<int>(cells_.size()) ? cells_[static_cast<std::size_t>(row)] : nullptr;
}

void PopUpMIDIController::didSelectRow(int row) {
    MIDICell* cell = cellAt(row);
    if (cell == nullptr) return;
    cell->setSelected(false);
    // A shared copy keeps the input alive to the end of the method, even if the cell or the source
    // list is replaced during the delegate call.
    const std::shared_ptr<MIDIInput> input = cell->currentInput;
    if (!input) return;
    // Flipped before the delegate is told, so it receives the new state: a click on an open source
    // sends false.
    input->isOpen = !input->isOpen;
    if (const auto target = delegate.lock()) target->setMIDISourceOpen(*input, input->isOpen);
    // The cell copied the open state when it was configured, so the table is rebuilt to bring the
    // checkmark in line.
    reloadInputTable();
}

bool PopUpMIDIController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (std::size_t i = 0; i < cells_.size(); ++i)
            if (cells_[i] == watched) {
                // didSelectRow replaces the contents of cells_, so the loop must end here; going
                // on would compare against the new cells. Returning true also keeps the release
                // from the old cell, which is already waiting to be deleted.
                didSelectRow(static_cast<int>(i));
                return true;
            }
    }
    return platform::Screen::eventFilter(watched, event);
}

// There is nothing to save on closing, as each change was passed on when it was made.
void PopUpMIDIController::closeButton() { dismiss(); }
