/*
 * Lets the player pick, delete or rename stored MIDI maps in two pop-ups, with `MIDIMap` doing the
 * file work. The load pop-up reads the names once when its view loads and keeps one cell per name,
 * tied together by row index; a row press only marks a name, and the LOAD button reads that map
 * and hands it to the delegate. The save pop-up works on the name and mappings its presenter gave
 * it. Both tell the delegate first and dismiss themselves last.
 */
#include "Kestrix/UI/ViewControllers/MIDILearn/MapPopUps.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnShared.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace map_popups {

// The area outside the rounded corners is left unpainted, so whatever lies behind the pop-up
// decides how the corners look.
void paintPopUpBackground(QWidget& widget) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(widget.rect()), 12, 12);
    painter.fillPath(box, midilearn::kScreenBackground);
    painter.setPen(QPen(QColor(70, 74, 80), 1));
    painter.drawPath(box);
}

QLabel* makeTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(platform::uiFont("lcd-hd44780u-a02", 15));
    title->setStyleSheet("color: rgb(238, 238, 238);");
    return title;
}

} // namespace map_popups

// ---- MapCell ----

MapCell::MapCell(QWidget* parent) : QWidget(parent) {
    setObjectName(reuseIdentifier);
    textLabel = new QLabel(this);
    textLabel->setFont(platform::uiFont("lcd-hd44780u-a02", fontSize));
    textLabel->setStyleSheet(QString("color: %1;").arg(kText.name()));
    // Presses on the name fall through to the cell, so the row selects wherever it is hit outside
    // the delete button.
    textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    deleteButton = new midilearn::TrashButton(this);
}

void MapCell::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void MapCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    // The selection colour is translucent, so it needs the plain background painted under it
    // first.
    if (selected_) painter.fillRect(rect(), kSelectedBackground);
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(40, 40, 40));
}

void MapCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutContents();
}

void MapCell::layOutContents() {
    // In a 356 wide row the label spans 14 to 312 and the button 316 to 356.
    textLabel->setGeometry(14, 0, std::max(0, width() - 14 - 44), height());
    deleteButton->setGeometry(width() - 40, 0, 40, height());
}

void MapCell::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // `onPress` starts as an empty function, so a cell that was given no handler can still be
    // pressed.
    onPress();
}

// ---- LoadMapPopUp ----

LoadMapPopUp::LoadMapPopUp(QWidget* parent) : platform::Screen(parent) {}

// Works on its own copy of the list. The stable sort keeps names that differ only in case in their
// incoming order: "bass", "Alpha", "BASS" becomes "Alpha", "bass", "BASS".
std::vector<std::string> LoadMapPopUp::sortedMapNames(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    return names;
}

// The rows need `content_` as their parent, and `reloadTable` ends in `layOut`, which places both
// buttons, so all of these must exist before the names are loaded.
void LoadMapPopUp::viewDidLoad() {
    titleLabel_ = map_popups::makeTitle("LOAD MIDI MAP", this);
    tableView = new QScrollArea(this);
    tableView->setFrameShape(QFrame::NoFrame);
    tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled by the wheel or a drag; a bar would take width from the rows.
    tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area does not size its content; `layOut` sets that size from the number of rows.
    tableView->setWidgetResizable(false);
    content_ = new QWidget;
    // The scroll area takes ownership of the content widget here, and the content widget in turn
    // owns the cells.
    tableView->setWidget(content_);
    QPalette palette = tableView->viewport()->palette();
    palette.setColor(QPalette::Window, MapCell::kBackground);
    tableView->viewport()->setPalette(palette);
    cancelButton = midilearn::makeButton("CANCEL", this);
    loadButton = midilearn::makeButton("LOAD", this);
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButtonTapped(); });
    QObject::connect(loadButton, &QPushButton::clicked, this, [this] { loadButtonTapped(); });
    availableMaps = sortedMapNames(MIDIMap::savedMIDIMapNames());
    reloadTable();
    layOut();
}

// Makes every cell anew, because each handler captures its row index and a removal shifts the rows
// after it. The old cells are deleted at once, so this must not run inside a handler of one of
// them.
void LoadMapPopUp::reloadTable() {
    for (MapCell* cell : cells_) delete cell;
    cells_.clear();
    for (std::size_t row = 0; row < availableMaps.size(); ++row) {
        auto* cell = new MapCell(content_);
        cell->textLabel->setText(QString::fromStdString(availableMaps[row]).toUpper());
        const int index = static_cast<int>(row);
        cell->deleteButton->setProperty("tag", index);
        QObject::connect(cell->deleteButton, &QAbstractButton::clicked, this, [this, index] { deleteButtonTapped(index); });
        cell->onPress = [this, index] { didSelectRow(index); };
        // The selection is kept by name, not by index, so it stays on the right map when a row
        // above it goes.
        cell->setSelected(selectedMapName && *selectedMapName == availableMaps[row]);
        // Children added to a parent that is already visible stay hidden until shown explicitly.
        cell->show();
        cells_.push_back(cell);
    }
    layOut();
}

// At the preferred 380 by 320 the buttons start at 274 and the table is 356 by 222, ending 8 above
// them. Five rows of 44 fit; seven make the content 308 high, and it scrolls. Each button is 172
// wide, at 12 and at 196.
void LoadMapPopUp::layOut() {
    // The title is made first in `viewDidLoad`, so a null title means the view has not loaded and
    // no other widget exists either.
    if (titleLabel_ == nullptr) return;
    const int w = width();
    const int h = height();
    titleLabel_->setGeometry(0, 8, w, 30);
    const int buttonsTop = h - 46;
    tableView->setGeometry(12, 44, std::max(0, w - 24), std::max(0, buttonsTop - 52));
    const int tableWidth = tableView->width();
    for (std::size_t row = 0; row < cells_.size(); ++row) {
        cells_[row]->setGeometry(0, static_cast<int>(row * rowHeight), tableWidth, static_cast<int>(rowHeight));
        // Qt holds back the resize event of a widget that is not visible yet, so the cell's
        // contents are placed directly.
        cells_[row]->layOutContents();
    }
    content_->resize(tableWidth, static_cast<int>(cells_.size() * rowHeight));
    cancelButton->setGeometry(12, buttonsTop, (w - 36) / 2, 34);
    loadButton->setGeometry(24 + (w - 36) / 2, buttonsTop, (w - 36) / 2, 34);
}

void LoadMapPopUp::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
}

void LoadMapPopUp::paintEvent(QPaintEvent*) { map_popups::paintPopUpBackground(*this); }

void LoadMapPopUp::didSelectRow(int row) {
    if (row < 0 || row >= static_cast<int>(availableMaps.size())) return;
    selectedMapName = availableMaps[static_cast<std::size_t>(row)];
    // Every cell is set, which clears the earlier selection and leaves one row marked.
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i]->setSelected(static_cast<int>(i) == row);
}

void LoadMapPopUp::deleteButtonTapped(int row) {
    if (row < 0 || row >= static_cast<int>(availableMaps.size())) {
        consolePrint("Index out of range: " + std::to_string(row));
        return;
    }
    // The name is copied first, since erasing the entry would leave a reference to it dangling.
    const std::string name = availableMaps[static_cast<std::size_t>(row)];
    availableMaps.erase(availableMaps.begin() + row);
    MIDIMap::deleteMIDIMap(name);
    // The row's own button is being clicked: the rows are rebuilt once its handler has returned.
    platform::Scheduler::post(this, [this] { reloadTable(); });
}

void LoadMapPopUp::cancelButtonTapped() { dismiss(); }

void LoadMapPopUp::loadButtonTapped() {
    if (!selectedMapName) {
        consolePrint("Please select a map to load.");
        return;
    }
    const std::string name = *selectedMapName;
    const auto map = MIDIMap::loadMIDIMap(name);
    // When the map can't be read, the delegate hears nothing and the pop-up stays open for another
    // choice.
    if (!map) return;
    consolePrint("Loaded MIDI CCs for map: " + name);
    if (delegate != nullptr) delegate->didLoadMap(name, *map);
    dismiss();
}

// ---- SaveMapPopUp ----

SaveMapPopUp::SaveMapPopUp(QWidget* parent) : platform::Screen(parent) {}

// The field is filled once, here, so the presenter must set `currentMapPresetName` before the view
// loads. The mappings are read only when saving.
void SaveMapPopUp::viewDidLoad() {
    titleLabel_ = map_popups::makeTitle("SAVE MIDI MAP", this);
    mapNameTextField = new QLineEdit(this);
    mapNameTextField->setFont(platform::uiFont("AvenirNext-Regular", 15));
    mapNameTextField->setStyleSheet("QLineEdit { color: white; background: rgb(17,17,17); border: 1px solid "
                                    "rgb(70,74,80); border-radius: 4px; padding: 2px 6px; }");
    mapNameTextField->setText(QString::fromStdString(currentMapPresetName));
    cancelButton = midilearn::makeButton("CANCEL", this);
    saveButton = midilearn::makeButton("SAVE", this);
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButtonTapped(); });
    QObject::connect(saveButton, &QPushButton::clicked, this, [this] { saveButtonTapped(); });
    QObject::connect(mapNameTextField, &QLineEdit::returnPressed, this, [this] { saveButtonTapped(); });
    layOut();
}

// At the preferred 380 by 180 the field spans 52 to 88 from the top and the buttons 134 to 168.
void SaveMapPopUp::layOut() {
    if (titleLabel_ == nullptr) return;
    const int w = width();
    const int h = height();
    titleLabel_->setGeometry(0, 8, w, 30);
    mapNameTextField->setGeometry(16, 52, std::max(0, w - 32), 36);
    cancelButton->setGeometry(12, h - 46, (w - 36) / 2, 34);
    saveButton->setGeometry(24 + (w - 36) / 2, h - 46, (w - 36) / 2, 34);
}

void SaveMapPopUp::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
}

void SaveMapPopUp::paintEvent(QPaintEvent*) { map_popups::paintPopUpBackground(*this); }

void SaveMapPopUp::cancelButtonTapped() { dismiss(); }

// An empty name keeps the pop-up open. A new name is written, the old file deleted and the
// delegate told, in that order.
void SaveMapPopUp::saveButtonTapped() {
    const std::string name = mapNameTextField->text().toStdString();
    if (name.empty()) {
        consolePrint("Please enter a map name.");
        return;
    }
    // An unchanged name just closes the pop-up: nothing is written or deleted, and the delegate is
    // not called.
    if (name == currentMapPresetName) {
        dismiss();
        return;
    }
    // A rename: the old file goes only once the new one is written, so a failed write loses nothing.
    if (!MIDIMap::saveMIDIMap(myMidiCCs, name)) {
        consolePrint("MIDI map not renamed: \"" + currentMapPresetName + "\" stays the current map.");
        return;
    }
    MIDIMap::deleteMIDIMap(currentMapPresetName);
    if (delegate != nullptr) delegate->didSaveMap(name);
    dismiss();
}
