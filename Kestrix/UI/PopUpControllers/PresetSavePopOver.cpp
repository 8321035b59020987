/*
 * Collects a name, a bank, a category and a new-copy choice and passes them to a weakly held
 * delegate. Loading builds the widgets and the category names; each appearance then refills both
 * lists from stored names, so loading has to come first. Edits of the name and clicks on the
 * toggle meet in the code that sets the new-copy flag and picks the icon, which keeps choice, icon
 * and character in step. Saving reads the stored bank and category, not the highlighted rows.
 * Timed steps bring the walking character back and close the panel after a save.
 */
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/Presets/PresetEditing.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace preset_popovers {

namespace {

// All measures are fractions of the shorter side, so the drawing scales with the requested size.
// The ring is inset by 0.08 with a pen 0.08 wide, so its stroke spans 0.04 to 0.96 of the side:
// 0.96 to 23.04 at 24 by 24.
void drawCheckmarkCircle(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(size.width(), size.height());
    QPen pen(Qt::white, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    QPainterPath tick;
    tick.moveTo(s * 0.30, s * 0.52);
    tick.lineTo(s * 0.45, s * 0.66);
    tick.lineTo(s * 0.71, s * 0.36);
    p.drawPath(tick);
}

void drawWarningTriangle(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(size.width(), size.height());
    QPainterPath triangle;
    triangle.moveTo(s * 0.5, s * 0.06);
    triangle.lineTo(s * 0.96, s * 0.90);
    triangle.lineTo(s * 0.04, s * 0.90);
    triangle.closeSubpath();
    // The outline has the fill's colour, so its round joins only soften the corners. Half the pen,
    // 0.03 of the side, lies outside the path: the left corner at 0.04 reaches 0.01.
    p.setPen(QPen(QColor(255, 204, 0), s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 204, 0));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, s * 0.09, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.5, s * 0.34), QPointF(s * 0.5, s * 0.62));
    p.drawPoint(QPointF(s * 0.5, s * 0.76));
}

void drawCopy(QPainter& p, const QSize& size) {
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(size.width(), size.height());
    p.setPen(QPen(Qt::white, s * 0.07));
    p.setBrush(QColor(44, 44, 47));
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.10, s * 0.52, s * 0.62), s * 0.08, s * 0.08);
    // Drawn second with an opaque brush, this sheet hides the overlapping part of the first and so
    // appears to lie in front.
    p.drawRoundedRect(QRectF(s * 0.36, s * 0.30, s * 0.52, s * 0.62), s * 0.08, s * 0.08);
}

} // namespace

void registerPictures() {
    // The picture checked here is the one registered last below, so finding it means that an
    // earlier call got through all three.
    if (platform::AssetStore::contains("tw_copy")) return;
    platform::AssetStore::registerImage("checkmark.circle", QSize(24, 24), drawCheckmarkCircle);
    platform::AssetStore::registerImage("exclamationmark.triangle.fill", QSize(24, 24), drawWarningTriangle);
    platform::AssetStore::registerImage("tw_copy", QSize(24, 24), drawCopy);
}

std::string nameToHand(const QString& text) {
    return text.isEmpty() ? std::string(preset_editing::kUnnamed) : text.toStdString();
}

} // namespace preset_popovers

namespace preset_save_popover {

const QColor kSelectedRow(136, 61, 57, int(0.802 * 255 + 0.5));
const QColor kSeparator(80, 80, 82);

QString listStyle(const QColor& background, const QColor& text) {
    // QColor::name() gives #rrggbb without the alpha, so the clear colour (0, 0, 0, 0) would come
    // out as solid black. It is therefore written as the word transparent.
    return QStringLiteral("QListWidget { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; }"
                          "QListWidget::item { border-bottom: 1px solid %4; }"
                          "QListWidget::item:selected { background: rgba(136, 61, 57, 204); color: %2; }")
        .arg(background.alpha() == 0 ? QStringLiteral("transparent") : background.name(), text.name(),
             QStringLiteral("black"), kSeparator.name());
}

} // namespace preset_save_popover

PresetSavePopOver::PresetSavePopOver(QWidget* parent, ImageLookup lookup)
    : platform::Screen(parent), lookup_(std::move(lookup)) {
    resize(kWidth, kHeight);
    preset_popovers::registerPictures();
    character::registerPictures();
}

int PresetSavePopOver::rowHeight() {
    return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad ? 36 : 28;
}

void PresetSavePopOver::viewDidLoad() {
    namespace d = preset_save_popover;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    popupView = new FramedView(this);
    popupView->setBorder(Qt::black, 4, 12);
    outer->addWidget(popupView);

    auto* grid = new QGridLayout(popupView);
    grid->setContentsMargins(18, 16, 18, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);

    auto* title = new QLabel(QStringLiteral("SAVE PRESET"), popupView);
    title->setFont(platform::uiFont("AvenirNextCondensed-DemiBold", 16));
    title->setStyleSheet(QStringLiteral("color: rgb(221, 221, 221);"));
    grid->addWidget(title, 0, 0);

    nameTextField = new QLineEdit(popupView);
    nameTextField->setText(QString::fromStdString(presetName.value_or(std::string())));
    nameTextField->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    nameTextField->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(10, 26, 18); color: rgb(150, 240, 190);"
                                                " border: 1px solid black; border-radius: 8px; padding: 2px 8px; }"));
    nameTextField->setMinimumHeight(32);
    // textEdited is emitted for the user's edits and not for setText, so filling in the opening
    // name cannot switch the new-copy toggle on.
    QObject::connect(nameTextField, &QLineEdit::textEdited, this, [this](const QString& text) { nameWillChange(text); });
    QObject::connect(nameTextField, &QLineEdit::returnPressed, nameTextField, [this] { nameTextField->clearFocus(); });
    grid->addWidget(nameTextField, 1, 0, 1, 2);

    auto* copyRow = new QHBoxLayout();
    newCopyButton = new ToggleSwitchPirrow(popupView);
    newCopyButton->isTextToggle = true;
    newCopyButton->setText(QStringLiteral("NEW COPY"));
    {
        // Wide enough for its title at full size, with room on both sides.
        QFont titleFont = newCopyButton->font();
        titleFont.setPointSizeF(newCopyButton->titlePointSize);
        const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(newCopyButton->text());
        // The title width is rounded up and gets 14 on each side, with 96 as the minimum: 60.3
        // gives 61 + 28 = 89 and so 96, while 80.3 gives 81 + 28 = 109.
        newCopyButton->setFixedSize(std::max(96, static_cast<int>(std::ceil(titleWidth)) + 2 * 14), 32);
    }
    copyRow->addWidget(newCopyButton);
    copyIcon = new ImageView(popupView);
    copyIcon->setFixedSize(24, 24);
    copyRow->addWidget(copyIcon);
    copyRow->addStretch();
    grid->addLayout(copyRow, 1, 2);

    auto caption = [&](const QString& text) {
        auto* label = new QLabel(text, popupView);
        label->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
        label->setStyleSheet(QStringLiteral("color: rgb(170, 170, 170);"));
        return label;
    };
    grid->addWidget(caption(QStringLiteral("Bank")), 2, 0);
    grid->addWidget(caption(QStringLiteral("Category")), 2, 1);

    banksTableView = new QListWidget(popupView);
    banksTableView->setStyleSheet(d::listStyle(QColor(0, 0, 0, 0), QColor(221, 221, 221)));
    categoryTableView = new QListWidget(popupView);
    categoryTableView->setStyleSheet(d::listStyle(QColor(24, 24, 24), QColor(204, 204, 204)));
    for (QListWidget* table : {banksTableView, categoryTableView}) {
        table->setFont(platform::uiFont("lcd-hd44780u-a02", 12));
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
    grid->addWidget(banksTableView, 3, 0);
    grid->addWidget(categoryTableView, 3, 1);

    auto* stage = new QWidget(popupView);
    stage->setFixedSize(96, 96);
    // Both views cover the same stage, one on top of the other. runAnimation and showWalking swap
    // them by hiding one and showing the other, so runImage has to start hidden.
    walkImage = new AnimatedImageView(stage, lookup_);
    runImage = new AnimatedImageView(stage, lookup_);
    walkImage->setGeometry(stage->rect());
    runImage->setGeometry(stage->rect());
    walkImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, character::kWalkFrames, 1.1));
    runImage->setAnimation(AnimatedImage::named(character::kRunPrefix, character::kRunFrames, 0.4));
    runImage->hide();
    grid->addWidget(stage, 3, 2, Qt::AlignCenter);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancelButton = new PresetUIButton(popupView);
    cancelButton->setText(QStringLiteral("CANCEL"));
    saveButton = new PresetUIButton(popupView);
    saveButton->setText(QStringLiteral("SAVE"));
    for (PresetUIButton* button : {cancelButton, saveButton}) {
        button->setFixedSize(96, 34);
        buttons->addWidget(button);
    }
    grid->addLayout(buttons, 4, 0, 1, 3);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // A row's index in this list is the category number that the delegate receives, so the order
    // matters. Names are appended, so a second run would double them.
    for (const char* category : preset_editing::kCategoryTitles) categoryNames.emplace_back(category);

    // The buttons live inside the pop-over, so `this` outlives their callbacks.
    cancelButton->callback = [this](double) { dismiss(); };
    saveButton->callback = [this](double) { save(); };
    // The callback holds a weak token. A copy of life_ itself would keep the token alive inside
    // the callback, and a posted step could no longer tell that the pop-over is gone.
    const std::weak_ptr<const void> life = life_;
    newCopyButton->setCallback([this, life](double value) {
        const bool on = value > 0;
        platform::Scheduler::post(life, [this, on] { setNewCopy(on); });
    });
    // itemClicked is emitted for mouse clicks, not for setCurrentRow, so the selection made when
    // the pop-over appears does not start the running character.
    QObject::connect(banksTableView, &QListWidget::itemClicked, this,
                     [this](QListWidgetItem* item) { bankRowChosen(banksTableView->row(item)); });
    QObject::connect(categoryTableView, &QListWidget::itemClicked, this,
                     [this](QListWidgetItem* item) { categoryRowChosen(categoryTableView->row(item)); });
    updateCopyIcon();
}

void PresetSavePopOver::viewWillAppear() {
    const int height = rowHeight();
    auto fill = [height](QListWidget* table, const std::vector<std::string>& rows, const QColor& background) {
        // Clearing first lets the pop-over appear again without doubled rows. It deletes the old
        // items; each new item is added to, and owned by, the table passed to its constructor.
        table->clear();
        for (const std::string& text : rows) {
            auto* item = new QListWidgetItem(QString::fromStdString(text), table);
            item->setSizeHint(QSize(0, height));
            item->setBackground(background);
        }
    };
    fill(banksTableView, pickerBankNames, QColor(17, 17, 17));
    fill(categoryTableView, categoryNames, QColor(24, 24, 24));
    const std::weak_ptr<const void> life = life_;
    const int category = selectedPresetCategory;
    platform::Scheduler::post(life, [this, category] { selectRow(categoryTableView, category); });
    // A bank name missing from the list gets no row selected here, yet bankSelectedName keeps it
    // and save still hands it over. Of duplicate names, the first row is selected.
    const auto found = std::find(pickerBankNames.begin(), pickerBankNames.end(), bankSelectedName);
    if (found != pickerBankNames.end()) {
        const int row = static_cast<int>(found - pickerBankNames.begin());
        platform::Scheduler::post(life, [this, row] { selectRow(banksTableView, row); });
    }
}

void PresetSavePopOver::selectRow(QListWidget* table, int row) {
    // With 5 rows, 0 to 4 pass; -1 and 5 return and leave the selection as it was.
    if (row < 0 || row >= table->count()) return;
    table->setCurrentRow(row);
    table->scrollToItem(table->item(row), QAbstractItemView::PositionAtCenter);
}

void PresetSavePopOver::bankRowChosen(int row) {
    if (row < 0 || row >= static_cast<int>(pickerBankNames.size())) return;
    bankSelectedName = pickerBankNames[static_cast<std::size_t>(row)];
    runAnimation(character::kRunPrefix);
    platform::Scheduler::after(kChoiceRunTime, std::weak_ptr<const void>(life_), [this] { showWalking(); });
}

void PresetSavePopOver::categoryRowChosen(int row) {
    if (row < 0 || row >= static_cast<int>(categoryNames.size())) return;
    runAnimation(character::kRunPrefix);
    selectedPresetCategory = row;
    platform::Scheduler::after(kChoiceRunTime, std::weak_ptr<const void>(life_), [this] { showWalking(); });
}

// With the opening name Pad, typing Pads sets the warning flag and, this first time, switches the
// toggle on. Going back to Pad clears the flag but leaves the toggle alone. A second change to
// Pads finds checkedNewCopyBox set and only refreshes the icon, so a toggle the player has
// switched off stays off. Without an opening name, the first edit already counts as a change.
bool PresetSavePopOver::nameWillChange(const QString& newText) {
    if (presetName && newText.toStdString() == *presetName) {
        if (shouldShowWarning) {
            shouldShowWarning = false;
            updateCopyIcon();
        }
        return true;
    }
    if (shouldShowWarning) return true;
    shouldShowWarning = true;
    if (checkedNewCopyBox) {
        updateCopyIcon();
        return true;
    }
    checkedNewCopyBox = true;
    // setIsOn moves the switch. The direct setNewCopy call updates the flag, icon and character
    // before this edit returns, without waiting for the switch's posted callback.
    newCopyButton->setIsOn(true);
    setNewCopy(true);
    return true;
}

void PresetSavePopOver::setNewCopy(bool on) {
    shouldMakeNewCopy = on;
    updateCopyIcon();
    runAnimation(on ? character::kRunPrefix : character::kWinPrefix);
    platform::Scheduler::after(kToggleRunTime, std::weak_ptr<const void>(life_), [this] { showWalking(); });
}

void PresetSavePopOver::updateCopyIcon() {
    double alpha = 0.5;
    // The new-copy choice wins over the warning: with both flags set the tick is shown. The
    // warning alone gets the stronger alpha of 0.8.
    if (shouldMakeNewCopy) {
        copyIconName = "checkmark.circle";
    } else if (shouldShowWarning) {
        alpha = 0.8;
        copyIconName = "exclamationmark.triangle.fill";
    } else {
        copyIconName = "tw_copy";
    }
    copyIcon->setAlpha(alpha);
    copyIcon->setImage(platform::AssetStore::image(copyIconName, devicePixelRatioF()));
}

void PresetSavePopOver::runAnimation(const std::string& prefix) {
    // Only the win prefix brings its own frame count. Any other prefix is played with the run
    // count, so a third animation needs its own case here.
    const int frames = prefix == character::kWinPrefix ? character::kWinFrames : character::kRunFrames;
    runImage->setAnimation(AnimatedImage::named(prefix, frames, 0.4));
    walkImage->hide();
    runImage->show();
}

void PresetSavePopOver::showWalking() {
    walkImage->show();
    runImage->hide();
}

void PresetSavePopOver::save() {
    runAnimation(character::kRunPrefix);
    // The choices are handed over at once, before the delayed dismissal. If the delegate is gone,
    // nothing is handed over but the pop-over still closes.
    if (const auto target = delegate.lock()) {
        target->didFinishEditing(preset_popovers::nameToHand(nameTextField->text()), isEditingPreset, bankSelectedName,
                                 selectedPresetCategory, shouldMakeNewCopy);
    }
    platform::Scheduler::after(kDismissDelay, std::weak_ptr<const void>(life_), [this] { dismiss(); });
}

void PresetSavePopOver::mousePressEvent(QMouseEvent* event) {
    // popupView is a direct child, so its geometry and the event position share the same
    // coordinates. With the layout margin of 10, a press at x = 5 is outside and one at x = 10 is
    // at the panel's edge and inside.
    if (!popupView->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    platform::Screen::mousePressEvent(event);
}
