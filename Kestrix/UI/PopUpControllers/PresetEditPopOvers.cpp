/*
 * Builds three framed pop-overs: one renames a preset, one renames a bank, and one shows an
 * animation while presets are updated. Both editors fill a text field from what the presenter set
 * before loading, and on SAVE pass the field's text through `nameToHand` to a weakly held
 * delegate, then close. The update pop-over has no delegate call; two timers started on loading
 * move it from walking picture to closing message.
 */
#include "Kestrix/UI/PopUpControllers/PresetEditPopOvers.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace preset_edit_popovers {

/// The framed panel filling the pop-over, with a title; returns the panel's column.
QVBoxLayout* framedColumn(platform::Screen& popUp, FramedView*& frame, const QString& title) {
    // Has to run first in each `viewDidLoad()`, because it sets `frame`, the parent of every
    // control made afterwards. It can run only once per pop-over, since a widget accepts a single
    // layout.
    auto* outer = new QVBoxLayout(&popUp);
    outer->setContentsMargins(6, 6, 6, 6);
    frame = new FramedView(&popUp);
    frame->setBorder(Qt::black, 4, 20);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 16, 20, 18);
    column->setSpacing(10);
    auto* heading = new QLabel(title, frame);
    heading->setFont(platform::uiFont("AvenirNextCondensed-DemiBold", 16));
    heading->setStyleSheet(QStringLiteral("color: rgb(221, 221, 221);"));
    column->addWidget(heading);
    return column;
}

QLineEdit* nameField(QWidget* parent, const std::string& text) {
    auto* field = new QLineEdit(QString::fromStdString(text), parent);
    field->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(10, 26, 18); color: rgb(150, 240, 190);"
                                        " border: 1px solid black; border-radius: 8px; padding: 2px 8px; }"));
    field->setMinimumHeight(32);
    // Return only ends the typing by dropping the focus; nothing is saved until SAVE is pressed.
    QObject::connect(field, &QLineEdit::returnPressed, field, [field] { field->clearFocus(); });
    return field;
}

// Buttons line up in the order of the calls, and a stretch added to `row` between two calls pushes
// them apart.
PresetUIButton* button(QWidget* parent, const QString& title, QHBoxLayout* row) {
    auto* made = new PresetUIButton(parent);
    made->setText(title);
    made->setFixedSize(84, 34);
    row->addWidget(made);
    return made;
}

} // namespace preset_edit_popovers

namespace pep = preset_edit_popovers;

// ---- PresetEditPopOver

PresetEditPopOver::PresetEditPopOver(QWidget* parent) : platform::Screen(parent) { resize(kWidth, kHeight); }

void PresetEditPopOver::viewDidLoad() {
    QVBoxLayout* column = pep::framedColumn(*this, popupView, QStringLiteral("RENAME PRESET"));
    // A preset without a name starts with an empty field.
    nameTextField = pep::nameField(popupView, presetName.value_or(std::string()));
    // Phones type names without the keyboard's corrections; other idioms keep the defaults.
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone)
        nameTextField->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    column->addWidget(nameTextField);
    column->addStretch();
    auto* row = new QHBoxLayout();
    row->addStretch();
    cancelButton = pep::button(popupView, QStringLiteral("CANCEL"), row);
    saveButton = pep::button(popupView, QStringLiteral("SAVE"), row);
    column->addLayout(row);
    // Closes without calling the delegate, so the typed text is simply dropped.
    cancelButton->callback = [this](double) { dismiss(); };
    saveButton->callback = [this](double) { save(); };
}

void PresetEditPopOver::save() {
    if (const auto target = delegate.lock()) {
        // Only the name comes from the field; the editing flag, bank name and category go back as
        // the presenter set them. If the delegate is gone, the edit is lost but the pop-over still
        // closes.
        target->didFinishEditing(preset_popovers::nameToHand(nameTextField->text()), isEditingPreset, bankSelectedName,
                                 selectedPresetCategory, false);
    }
    dismiss();
}

// ---- BankEditorPopOver

BankEditorPopOver::BankEditorPopOver(QWidget* parent) : platform::Screen(parent) { resize(kWidth, kHeight); }

void BankEditorPopOver::viewDidLoad() {
    QVBoxLayout* column = pep::framedColumn(*this, popupView, QStringLiteral("RENAME BANK"));
    // Without a bank the field shows a fixed text instead of a name, and `save()` then refuses to
    // hand it over.
    nameTextField = pep::nameField(popupView, bank ? bank->name() : std::string(kNoBankText));
    column->addWidget(nameTextField);
    column->addStretch();
    auto* row = new QHBoxLayout();
    deleteButton = pep::button(popupView, QStringLiteral("DELETE"), row);
    row->addStretch();
    cancelButton = pep::button(popupView, QStringLiteral("CANCEL"), row);
    saveButton = pep::button(popupView, QStringLiteral("SAVE"), row);
    column->addLayout(row);
    cancelButton->callback = [this](double) { dismiss(); };
    saveButton->callback = [this](double) { save(); };
}

void BankEditorPopOver::save() {
    // With no bank there is nothing to rename, so SAVE leaves the pop-over open and CANCEL closes
    // it. A missing delegate is treated differently: the pop-over closes with nothing handed over.
    if (!bank) return;
    if (const auto target = delegate.lock())
        target->didFinishEditing(*bank, preset_popovers::nameToHand(nameTextField->text()));
    dismiss();
}

// ---- PresetUpgradeController

PresetUpgradeController::PresetUpgradeController(QWidget* parent, ImageLookup lookup)
    : platform::Screen(parent), lookup_(std::move(lookup)) {
    resize(kWidth, kHeight);
    // Done in the constructor so that the pictures are registered before `viewDidLoad()` asks for
    // the frames by name.
    character::registerPictures();
}

void PresetUpgradeController::viewDidLoad() {
    QVBoxLayout* column = pep::framedColumn(*this, popupView, QStringLiteral("UPDATING PRESETS"));
    // Replaces the margins set by `framedColumn`; only the top one differs, 40 instead of 16.
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) column->setContentsMargins(20, 40, 20, 18);
    // Both pictures fill the same square and lie on top of each other, so exactly one is shown at
    // a time. The stage has no layout, which is why their geometry is set by hand, after the stage
    // has its fixed size.
    auto* stage = new QWidget(popupView);
    stage->setFixedSize(110, 110);
    walkImage = new AnimatedImageView(stage, lookup_);
    runImage = new AnimatedImageView(stage, lookup_);
    walkImage->setGeometry(stage->rect());
    runImage->setGeometry(stage->rect());
    walkImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, 12, 1.1));
    // The app ships run frames 0 … 7 only.
    runImage->setAnimation(AnimatedImage::named(character::kRunPrefix, character::kRunFrames, 0.3));
    runImage->hide();
    column->addWidget(stage, 0, Qt::AlignHCenter);
    statusLabel = new QLabel(popupView);
    statusLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    statusLabel->setStyleSheet(QStringLiteral("color: rgb(221, 221, 221);"));
    statusLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(statusLabel);
    column->addStretch();
    auto* row = new QHBoxLayout();
    row->addStretch();
    saveButton = pep::button(popupView, QStringLiteral("CLOSE"), row);
    row->addStretch();
    column->addLayout(row);
    // Stays hidden until the second timer fires, so the player is not offered CLOSE before the
    // closing message.
    saveButton->hide();
    saveButton->callback = [this](double) { dismiss(); };

    // Both timer callbacks use `this`, so they are scheduled with a weak handle on `life_`, which
    // does not itself keep the controller's token alive.
    const std::weak_ptr<const void> life = life_;
    platform::Scheduler::after(kFirstTextDelay, life,
                               [this] { statusLabel->setText(QStringLiteral("Less than 5-10 seconds...")); });
    // Both delays count from loading, not from each other, so `kDoneDelay` has to stay the longer
    // one; otherwise the waiting text would replace the closing message. Elapsed time alone
    // triggers this step: no result of the update is consulted here.
    platform::Scheduler::after(kDoneDelay, life, [this] {
        statusLabel->setText(QStringLiteral("DONE, ENJOY! :)"));
        walkImage->hide();
        runImage->show();
        saveButton->show();
    });
}
