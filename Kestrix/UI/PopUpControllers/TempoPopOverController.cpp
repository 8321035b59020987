/*
 * Builds the tempo panel and turns what is typed there into a tempo for the delegate. The starting
 * tempo and switch state are read once, while the view loads, so they must be set before that.
 * Save sends the field's text through parseTempo and tempoToSet, so an unreadable entry ends as
 * "no tempo" instead of an error. Closing always goes through dismiss, at once for Cancel and
 * outside clicks, delayed after Save.
 */
#include "Kestrix/UI/PopUpControllers/TempoPopOverController.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace tempo_popover {

// Plain strtod follows the process locale, where a decimal comma would make "92.5" stop at the
// point. The locale object is made on first use and kept for the life of the process, so callers
// must not free it.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace tempo_popover

TempoPopOverController::TempoPopOverController(QWidget* parent) : platform::Screen(parent) { resize(kWidth, kHeight); }

double TempoPopOverController::parseTempo(const std::string& text) {
    // strtod_l skips leading white space by itself, so " 120" has to be refused here. The cast
    // matters because isspace is undefined for negative char values.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return 0;
    if (text.find('\0') != std::string::npos) return 0;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, tempo_popover::cLocale());
    // The number must use up the whole text: for "120 bpm" the parse stops after three characters,
    // short of the end, and the result is 0.
    if (end != text.c_str() + text.size()) return 0;
    return value;
}

std::optional<double> TempoPopOverController::tempoToSet(double number, ScreenVariant variant) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too and never reaches min or clamp. An entry of 5 becomes 10 in the app but stays 5 in the
    // plug-in; 300 and infinity become 240 in both.
    if (!(number > 0)) return std::nullopt;
    if (variant == ScreenVariant::plugIn) return std::min(number, kMaxTempo);
    return std::clamp(number, kMinTempo, kMaxTempo);
}

std::string TempoPopOverController::placeholderText(double tempo) {
    // The finite check is needed because infinity equals its own truncation, and the 1e15 bound
    // keeps the cast within long long. So 120.0 gives "120", while 92.5 falls through to the
    // general format.
    if (std::isfinite(tempo) && tempo == std::trunc(tempo) && std::fabs(tempo) < 1e15)
        return std::to_string(static_cast<long long>(tempo));
    char text[64];
    // Fifteen significant digits hide binary rounding, so 120.1 does not show a tail of stray
    // digits.
    std::snprintf(text, sizeof text, "%.15g", tempo);
    return text;
}

void TempoPopOverController::viewDidLoad() {
    auto* outer = new QVBoxLayout(this);
    // A margin of the root view around the frame: a click there closes the pop-over.
    outer->setContentsMargins(6, 6, 6, 6);
    popupView = new FramedView(this);
    popoverlook::applyFrame(*popupView);
    outer->addWidget(popupView);

    auto* row = new QHBoxLayout(popupView);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(14);

    character::registerPictures();
    auto* stage = new QWidget(popupView);
    stage->setFixedSize(110, 110);
    walkImage = new AnimatedImageView(stage);
    runImage = new AnimatedImageView(stage);
    // Both pictures fill the same stage and only one is visible at a time, so save() can swap them
    // without the layout moving.
    walkImage->setGeometry(stage->rect());
    runImage->setGeometry(stage->rect());
    walkImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, character::kWalkFrames, 1.1));
    runImage->setAnimation(AnimatedImage::named(character::kRunPrefix, character::kRunFrames, 0.4));
    runImage->hide();
    row->addWidget(stage);

    auto* column = new QVBoxLayout();
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("TEMPO (BPM)"), popupView);
    title->setFont(platform::uiFont("AvenirNext-DemiBold", 14));
    title->setStyleSheet(QStringLiteral("color: rgb(187, 187, 187);"));
    column->addWidget(title);

    tempoTextField = new QLineEdit(popupView);
    tempoTextField->setFont(platform::uiFont("AvenirNext-Regular", 18));
    // The current tempo appears only as the placeholder and the field itself starts empty. Saving
    // without typing therefore leaves the tempo as it is.
    tempoTextField->setPlaceholderText(QString::fromStdString(placeholderText(tempo)));
    tempoTextField->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: rgb(20, 20, 22);"
                                                 " border: 1px solid rgb(90, 90, 95); border-radius: 6px;"
                                                 " padding: 4px 8px; }"));
    QPalette fieldPalette = tempoTextField->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, QColor(142, 142, 147));
    tempoTextField->setPalette(fieldPalette);
    tempoTextField->setMaxLength(64);
    // Return only ends editing; nothing is stored until Save is pressed.
    QObject::connect(tempoTextField, &QLineEdit::returnPressed, this, [this] { tempoTextField->clearFocus(); });
    column->addWidget(tempoTextField);

    auto* toggleRow = new QHBoxLayout();
    loadTempoFromPresetToggle = new ToggleSwitch(popupView);
    loadTempoFromPresetToggle->setFixedSize(51, 31);
    // The state is written straight into the switch, so a repaint has to be requested by hand.
    loadTempoFromPresetToggle->isOn = loadTempoWithPreset;
    loadTempoFromPresetToggle->update();
    toggleRow->addWidget(loadTempoFromPresetToggle);
    auto* caption = new QLabel(QStringLiteral("Load tempo with presets"), popupView);
    caption->setFont(platform::uiFont("AvenirNext-Regular", 13));
    caption->setStyleSheet(QStringLiteral("color: rgb(187, 187, 187);"));
    toggleRow->addWidget(caption);
    toggleRow->addStretch();
    column->addLayout(toggleRow);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancelButton = new PresetUIButton(popupView);
    cancelButton->setText(QStringLiteral("Cancel"));
    cancelButton->setFixedSize(90, 34);
    saveButton = new PresetUIButton(popupView);
    saveButton->setText(QStringLiteral("Save"));
    saveButton->setFixedSize(90, 34);
    buttons->addWidget(cancelButton);
    buttons->addWidget(saveButton);
    column->addLayout(buttons);
    row->addLayout(column, 1);

    // The controls live inside the pop-over, so `this` outlives them.
    loadTempoFromPresetToggle->callback = [this](double value) { loadTempoWithPreset = value > 0; };
    cancelButton->callback = [this](double) { cancel(); };
    saveButton->callback = [this](double) { save(); };
}

// Swaps the pictures first, so the running character is visible during the closing delay. If the
// delegate is gone, nothing is stored but the pop-over still closes.
void TempoPopOverController::save() {
    walkImage->hide();
    runImage->show();
    if (const auto target = delegate.lock()) {
        const QString text = tempoTextField->text();
        // An empty field is read as 0, which tempoToSet turns into no tempo, so setTempo is
        // skipped while the switch is still stored.
        const double number = parseTempo(text.isEmpty() ? std::string("0.0") : text.toStdString());
        // Must come before saveAppSettings, or the save would miss the new switch state.
        if (const auto settings = target->appSettings()) settings->loadTempoWithPreset = loadTempoWithPreset;
        if (const auto chosen = tempoToSet(number, variant_)) target->setTempo(*chosen);
        target->saveAppSettings();
    }
    platform::Scheduler::after(kCloseDelay, this, [this] { dismiss(); });
}

void TempoPopOverController::cancel() { dismiss(); }

void TempoPopOverController::mousePressEvent(QMouseEvent* event) {
    // The field does not exist until the view has loaded.
    if (tempoTextField != nullptr) tempoTextField->clearFocus();
    // The frame and its controls take their own clicks; what reaches here landed outside it.
    if (childAt(event->position().toPoint()) == nullptr) {
        dismiss();
        return;
    }
    // A press that a child widget ignored also travels up to here. childAt finds that child, so
    // the press goes to the base class and the pop-over stays open.
    platform::Screen::mousePressEvent(event);
}
