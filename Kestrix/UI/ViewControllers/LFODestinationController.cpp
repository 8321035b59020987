/*
 * Builds the chooser that assigns a destination parameter to one of six LFO slots, with a table of
 * slots on the left and a grid of destinations on the right. Picking a slot reads its current
 * destination from the instrument and rebuilds the grid's list; picking a cell hands the choice to
 * the delegate, and nothing here writes the instrument directly. The slot index, the chosen
 * destination and the list on show are shared state, and the grid draws whatever the list holds at
 * its next reload. Highlighting follows a reload after a short delay, because the reload clears
 * the selection. A search replaces the list for a while, and closing it rebuilds the list from the
 * instrument.
 */
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/LFOPanelShared.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace lfochooser {

bool isPhone() { return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone; }

// Sets three palette roles because labels, text fields and buttons each draw their text with a
// different one, so one helper serves them all.
void chooserTextColour(QWidget* widget, const QColor& colour) {
    if (widget == nullptr) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// Mouse and touch are both accepted, so the grid and the table can share one test in their event
// filters.
bool isPress(const QEvent* event) {
    return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin;
}

const QColor kButtonTitle = popoverlook::kBarButtonTitle;

QPushButton* makeButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(platform::uiFont("AvenirNext-Regular", 13));
    button->setStyleSheet(QString("QPushButton { color: %1; background: rgb(56,60,66); border-radius: 5px; "
                                  "padding: 2px 10px; }")
                              .arg(kButtonTitle.name()));
    return button;
}

/// The slots' own LFO rate and amount, which the slot's grid leaves out.
std::optional<std::pair<BaseParameter, BaseParameter>> ownRateAndAmount(int slot) {
    // Two neighbouring slots belong to one LFO, so slot 3 gives the LFO 2 pair. A slot outside 0
    // to 5 gives nothing, and the caller then leaves its list whole.
    switch (slot) {
    case 0:
    case 1: return std::pair{BaseParameter(BaseParameter::lfo1Rate), BaseParameter(BaseParameter::lfo1Amount)};
    case 2:
    case 3: return std::pair{BaseParameter(BaseParameter::lfo2Rate), BaseParameter(BaseParameter::lfo2Amount)};
    case 4:
    case 5: return std::pair{BaseParameter(BaseParameter::lfo3Rate), BaseParameter(BaseParameter::lfo3Amount)};
    default: return std::nullopt;
    }
}

// Sorts a copy, so the instrument's own list keeps its order and callers may remove entries from
// the result.
std::vector<BaseParameter> sortedDestinations(const HalvorInstrument& instrument) {
    std::vector<BaseParameter> list = instrument.lfoDestinations;
    sortBaseParametersInPlace(list);
    return list;
}

} // namespace lfochooser

// ---- LFODestinationGrid ----

LFODestinationGrid::LFODestinationGrid(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled by the wheel or a drag; a bar would take width from the items.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is sized by layoutIfNeeded instead, since its height decides how far the grid
    // can scroll.
    setWidgetResizable(false);
    content_ = new QWidget;
    setWidget(content_);
    // Only the cells paint: the container's colour shows between them.
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

// Keeps existing cells and only adds or removes at the end, so the cell at index i stands for item
// i. Reuse matters because a press on a cell leads back here through didSelectItem while that
// cell's event is still being handled. With 40 cells and a new count of 12, the last 28 are
// deleted and the first 12 are configured again.
void LFODestinationGrid::reloadData() {
    const int count = std::max(0, numberOfItems());
    while (static_cast<int>(cells_.size()) > count) {
        delete cells_.back();
        cells_.pop_back();
    }
    while (static_cast<int>(cells_.size()) < count) {
        auto* cell = new PresetPickerCell(content_);
        cell->installEventFilter(this);
        cell->show();
        cells_.push_back(cell);
    }
    // The old index may mean another destination in the new list, so the selection is dropped and
    // the owner must select again.
    selected_.reset();
    for (int item = 0; item < count; ++item) {
        PresetPickerCell& cell = *cells_[static_cast<std::size_t>(item)];
        cell.setSelected(false);
        configureCell(cell, item);
    }
    layoutIfNeeded();
}

QSizeF LFODestinationGrid::itemSize() const {
    return {width() / itemWidthDivisor, itemHeight};
}

// Fits as many columns as the width allows and spreads the leftover width between them. For
// example, with width 320, items 100 wide and a minimum gap of 10, floor(330 / 110) gives 3
// columns and a gap of (320 - 300) / 2 = 10; item 4 then falls in row 1, column 1, at x = 110.
QRectF LFODestinationGrid::itemFrame(int item) const {
    const double width = this->width();
    const QSizeF size = itemSize();
    // At least one column is kept, because the row and column below divide by this number.
    const int columns = std::max(1, static_cast<int>(std::floor((width + minimumInteritemSpacing) /
                                                                 (size.width() + minimumInteritemSpacing))));
    const double spacing = columns > 1 ? (width - columns * size.width()) / (columns - 1) : 0;
    const int row = item / columns;
    const int column = item % columns;
    return {column * (size.width() + spacing), row * (size.height() + minimumLineSpacing), size.width(),
            size.height()};
}

// Places the cells and then sizes the content to the lowest edge, which gives the scroll bar its
// range. With no items the content gets height 0 and there is nothing to scroll.
void LFODestinationGrid::layoutIfNeeded() {
    double bottom = 0;
    for (int item = 0; item < itemCount(); ++item) {
        const QRectF frame = itemFrame(item);
        cells_[static_cast<std::size_t>(item)]->setGeometry(frame.toRect());
        bottom = std::max(bottom, frame.bottom());
    }
    content_->resize(width(), static_cast<int>(std::ceil(bottom)));
}

PresetPickerCell* LFODestinationGrid::cell(int item) const {
    if (item < 0 || item >= itemCount()) return nullptr;
    return cells_[static_cast<std::size_t>(item)];
}

// Only moves the highlight; didSelectItem is not called, so code can select a cell without
// reporting a choice. An index out of range leaves the present selection as it is.
void LFODestinationGrid::selectItem(int item) {
    if (item < 0 || item >= itemCount()) return;
    if (selected_ && *selected_ < itemCount()) cells_[static_cast<std::size_t>(*selected_)]->setSelected(false);
    selected_ = item;
    cells_[static_cast<std::size_t>(item)]->setSelected(true);
}

void LFODestinationGrid::scrollToItem(int item) {
    if (item < 0 || item >= itemCount()) return;
    const QRectF frame = itemFrame(item);
    // Aims to bring the item's centre to the middle of the view: a centre at y = 504 in a grid 200
    // high gives 404. The clamp keeps the first and last rows at the ends of the scroll range.
    const int target = static_cast<int>(std::lround(frame.center().y() - height() / 2.0));
    verticalScrollBar()->setValue(std::clamp(target, verticalScrollBar()->minimum(), verticalScrollBar()->maximum()));
}

// The item width is a fraction of the grid's width, so each resize has to place the cells again.
void LFODestinationGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutIfNeeded();
}

// A press on a cell is highlighted first and reported second, since the callback may reload the
// grid and clear that highlight. Returning true keeps the press from the cell itself. Other events
// must go on to QScrollArea, which watches its content widget through this same filter.
bool LFODestinationGrid::eventFilter(QObject* watched, QEvent* event) {
    if (lfochooser::isPress(event)) {
        const auto found = std::find(cells_.begin(), cells_.end(), watched);
        if (found != cells_.end()) {
            const int item = static_cast<int>(found - cells_.begin());
            selectItem(item);
            didSelectItem(item);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

// ---- LFOSlotTable ----

LFOSlotTable::LFOSlotTable(QWidget* parent) : QWidget(parent) {}

double LFOSlotTable::rowHeight() const {
    return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad ? 48 : 36;
}

// Makes new labels in the normal text colour, even for a row that is still selected, so selectRow
// has to follow to restore its colour. The old labels are deleted at once; calling this from
// didSelectRow would destroy the label whose press is still being handled.
void LFOSlotTable::reloadData(const std::vector<std::string>& names) {
    for (QLabel* row : rows_) delete row;
    rows_.clear();
    const double fontSize = lfochooser::isPhone() ? 12 : 13;
    for (const std::string& name : names) {
        auto* row = new QLabel(QString::fromStdString(name), this);
        row->setFont(platform::uiFont("lcd-hd44780u-a02", fontSize));
        row->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        row->setContentsMargins(10, 0, 6, 0);
        row->setAutoFillBackground(false);
        lfochooser::chooserTextColour(row, kText);
        row->installEventFilter(this);
        row->show();
        rows_.push_back(row);
    }
    // The selection is kept by index across a reload and is dropped only when that row no longer
    // exists.
    if (selected_ && *selected_ >= rowCount()) selected_.reset();
    layOutRows();
}

QLabel* LFOSlotTable::rowLabel(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

// Recolours every row, so the previously selected one returns to the normal colour without being
// remembered. As in the grid, the callback is not called.
void LFOSlotTable::selectRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    selected_ = row;
    for (int i = 0; i < rowCount(); ++i) lfochooser::chooserTextColour(rows_[static_cast<std::size_t>(i)], i == row ? kSelectedText : kText);
    update();
}

void LFOSlotTable::layOutRows() {
    const double height = rowHeight();
    for (int i = 0; i < rowCount(); ++i) {
        // Each label is one pixel shorter than its row, leaving room for the separator painted
        // below it. At a row height of 36, row 2 starts at y = 72, its label is 35 high and its
        // separator is drawn at y = 107.
        rows_[static_cast<std::size_t>(i)]->setGeometry(0, static_cast<int>(i * height), width(),
                                                        static_cast<int>(height) - 1);
    }
    fitRowFonts();
    update();
}

// Starts again from the full size on each pass, so text that was shrunk for a narrow table grows
// back when the table widens. A fitted size of zero or less is ignored.
void LFOSlotTable::fitRowFonts() {
    const double size = lfochooser::isPhone() ? 12 : 13;
    for (QLabel* row : rows_) {
        row->setFont(platform::uiFont("lcd-hd44780u-a02", size));
        const double fitted = fontSizeToFitWidth(*row);
        if (fitted < size && fitted > 0) row->setFont(platform::uiFont("lcd-hd44780u-a02", fitted));
    }
}

void LFOSlotTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutRows();
}

// Paints the row backgrounds behind the labels, which do not fill their own. The rounded clip is
// set first so that the first and last rows follow the corners.
void LFOSlotTable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    const double height = rowHeight();
    for (int i = 0; i < rowCount(); ++i) {
        const QRectF row(0, i * height, width(), height);
        painter.fillRect(row, kCellBackground);
        // An empty selection equals no row index, so without a selection no row gets this fill.
        if (selected_ == i) painter.fillRect(row, kSelectedBackground);
        painter.fillRect(QRectF(0, row.bottom() - 1, width(), 1), kSeparatorColour);
    }
}

// Selects the row before reporting it, and consumes the press so that the label does not handle it
// as well.
bool LFOSlotTable::eventFilter(QObject* watched, QEvent* event) {
    if (lfochooser::isPress(event)) {
        const auto found = std::find(rows_.begin(), rows_.end(), watched);
        if (found != rows_.end()) {
            const int row = static_cast<int>(found - rows_.begin());
            selectRow(row);
            didSelectRow(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- LFODestinationController ----

LFODestinationController::LFODestinationController(QWidget* parent) : platform::Screen(parent) {
    // The search bar is made with the controller, not with the view.
    searchBar = new QWidget;
    searchField = new QLineEdit(searchBar);
    searchCancelButton = lfochooser::makeButton("Cancel", searchBar);
}

LFODestinationController::~LFODestinationController() {
    removeObservers();
    // The bar has no parent until setUpSearchBar puts it in its container. If the view was never
    // loaded it still belongs to the controller and is deleted here; otherwise its container
    // deletes it, and a second delete must not happen.
    if (searchBar != nullptr && searchBar->parent() == nullptr) delete searchBar;
}

void LFODestinationController::viewDidLoad() {
    setAutoFillBackground(false);
    headerView = new QWidget(this);
    containerView = new QWidget(this);
    titleLFODestination = new QLabel(headerView);
    titleLFODestination->setAlignment(Qt::AlignCenter);
    titleLFODestination->setFont(platform::uiFont("lcd-hd44780u-a02", lfochooser::isPhone() ? 13 : 16));
    lfochooser::chooserTextColour(titleLFODestination, QColor(238, 238, 238));
    searchButton = lfochooser::makeButton("SEARCH", headerView);
    doneButton = popoverlook::makeDoneButton(headerView);
    slotScrollArea = new QScrollArea(containerView);
    slotScrollArea->setFrameShape(QFrame::NoFrame);
    slotScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    slotScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LFOsTableView = new LFOSlotTable;
    slotScrollArea->setWidget(LFOsTableView);
    LFOsTableView->setAutoFillBackground(false);
    slotScrollArea->viewport()->setAutoFillBackground(false);
    LFODestinationCollectionView = new LFODestinationGrid(containerView);
    searchContainer = new QWidget(containerView);
    searchBarContainer = new QWidget(searchContainer);
    doneSearchingButton = lfochooser::makeButton("DONE SEARCHING", searchContainer);
    searchContainer->setHidden(true);

    // The order is the slot numbering: the row index becomes selectedLFO, which also picks the
    // title, the current destination and the rate and amount to leave out.
    LFONames = {"LFO 1 Dest 1", "LFO 1 Dest 2", "LFO 2 Dest 1", "LFO 2 Dest 2", "LFO 3 Dest 1", "LFO 3 Dest 2"};

    LFODestinationCollectionView->numberOfItems = [this] { return static_cast<int>(availableDestinations.size()); };
    LFODestinationCollectionView->configureCell = [this](PresetPickerCell& cell, int item) {
        cell.setObjectName(LFODestinationGrid::cellReuseIdentifier);
        if (item >= 0 && item < static_cast<int>(availableDestinations.size()))
            cell.soundLabel->setText(destinationTitle(availableDestinations[static_cast<std::size_t>(item)]));
    };
    // The delegate is told before the reload, so that a change it makes to the instrument's slots
    // can show in the new titles. The reload clears the highlight that the press set, and the
    // delayed highlight puts it back.
    LFODestinationCollectionView->didSelectItem = [this](int item) {
        if (item < 0 || item >= static_cast<int>(availableDestinations.size())) return;
        selectedDestination = availableDestinations[static_cast<std::size_t>(item)];
        if (delegate != nullptr) delegate->didSelectDestination(selectedDestination, selectedLFO);
        reloadDestinations();
    };
    LFOsTableView->setObjectName(cellReuseIdentifier);
    // Changes which slot is being edited and reads that slot's destination back; no destination is
    // assigned by choosing a row.
    LFOsTableView->didSelectRow = [this](int row) {
        selectedLFO = row;
        selectLFORow();
        refreshSelection();
    };

    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { donePressed(); });
    QObject::connect(searchButton, &QPushButton::clicked, this, [this] { searchPressed(); });
    QObject::connect(doneSearchingButton, &QPushButton::clicked, this, [this] { doneSearchingTapped(); });
    setUpSearchBar();
    layOut();
}

// Adds a layout to both the bar and its container, so it is meant to run once for a given pair, as
// a widget holds one layout at a time. Adding the bar to the container's layout also gives it its
// parent.
void layOutChooserSearchBar(QWidget& container, QWidget& bar, QLineEdit& field, QPushButton& cancel) {
    field.setPlaceholderText("Search");
    field.setFont(platform::uiFont("AvenirNext-Regular", platform::systemFontSize + 2));
    QPalette palette = field.palette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(187, 187, 187));
    palette.setColor(QPalette::Base, Qt::black);
    field.setPalette(palette);
    bar.setAutoFillBackground(true);
    QPalette barPalette = bar.palette();
    barPalette.setColor(QPalette::Window, Qt::black);
    bar.setPalette(barPalette);
    auto* row = new QHBoxLayout(&bar);
    row->setContentsMargins(6, 4, 6, 4);
    row->addWidget(&field, 1);
    row->addWidget(&cancel);
    auto* pin = new QHBoxLayout(&container);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(&bar);
}

void LFODestinationController::setUpSearchBar() {
    layOutChooserSearchBar(*searchBarContainer, *searchBar, *searchField, *searchCancelButton);
    searchField->setClearButtonEnabled(true);
    // textEdited is sent for the user's edits and not for setText, so text set by code does not
    // start a search.
    QObject::connect(searchField, &QLineEdit::textEdited, this, [this](const QString& text) { searchBarTextDidChange(text); });
    QObject::connect(searchField, &QLineEdit::returnPressed, this, [this] { searchBarSearchButtonClicked(); });
    QObject::connect(searchCancelButton, &QPushButton::clicked, this, [this] { searchBarCancelButtonClicked(); });
}

// Works from the outside in, each size taken from the one before. For a 600 by 400 screen the
// container is 584 by 336 and starts at y = 56; the table is 584 / 4 = 146 wide, and the grid
// starts at x = 166 with width 408.
void LFODestinationController::layOut() {
    // A resize can come before viewDidLoad has made the views, and then there is nothing to place.
    if (headerView == nullptr) return;
    const int w = width();
    const int h = height();
    const int headerHeight = 40;
    const int margin = 8;
    headerView->setGeometry(margin, margin, w - 2 * margin, headerHeight);
    const int buttonWidth = 84;
    doneButton->setGeometry(popoverlook::doneGeometry(headerView->rect()));
    searchButton->setGeometry(6, 6, buttonWidth, headerHeight - 12);
    titleLFODestination->setGeometry(buttonWidth + 12, 0, std::max(0, headerView->width() - 2 * (buttonWidth + 12)),
                                     headerHeight);
    const int top = margin + headerHeight + margin;
    containerView->setGeometry(margin, top, w - 2 * margin, std::max(0, h - top - margin));
    const int inner = 10;
    const int cw = containerView->width();
    const int ch = containerView->height();
    const int tableWidth = std::clamp(cw / 4, 120, 220);
    slotScrollArea->setGeometry(inner, inner, tableWidth, std::max(0, ch - 2 * inner));
    // The table takes its full height from its row count, so the rows must be loaded before this
    // runs; the scroll area around it shows what fits.
    LFOsTableView->resize(tableWidth, static_cast<int>(LFOsTableView->rowHeight() * LFOsTableView->rowCount()));
    const int gridX = inner + tableWidth + inner;
    const int gridWidth = std::max(0, cw - gridX - inner);
    const int searchHeight = 44;
    searchContainer->setGeometry(gridX, inner, gridWidth, searchHeight);
    const int doneSearchingWidth = 160;
    searchBarContainer->setGeometry(0, 0, std::max(0, gridWidth - doneSearchingWidth - 6), searchHeight);
    doneSearchingButton->setGeometry(gridWidth - doneSearchingWidth, 6, doneSearchingWidth, searchHeight - 12);
    // While searching, the grid starts below the search row, at 60 instead of 10. A change of
    // isSearchMode therefore needs a layOut after it.
    const int gridTop = inner + (isSearchMode ? searchHeight + 6 : 0);
    LFODestinationCollectionView->setGeometry(gridX, gridTop, gridWidth, std::max(0, ch - gridTop - inner));
}

void LFODestinationController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
}

void LFODestinationController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    popoverlook::paintChooser(painter, rect(), headerView != nullptr ? headerView->geometry() : QRect(),
                              containerView != nullptr ? containerView->geometry() : QRect());
}

// An index outside the names returns the title already on show, so the label stays unchanged.
QString LFODestinationController::slotTitle() const {
    if (selectedLFO < 0 || selectedLFO >= static_cast<int>(LFONames.size())) return titleLFODestination->text();
    return QString::fromStdString(LFONames[static_cast<std::size_t>(selectedLFO)]).toUpper();
}

// The rows are loaded before layOut, which needs their count, and selected after it. The
// destinations are read again on each appearance, so a conductor set after the view was loaded is
// picked up.
void LFODestinationController::viewWillAppear() {
    LFOsTableView->reloadData(LFONames);
    layOut();
    titleLFODestination->setText(slotTitle());
    selectLFORow();
    if (conductor != nullptr) allDestinations = lfochooser::sortedDestinations(*conductor->instrument);
    refreshSelection();
    // Removing any earlier registration first means that appearing twice without disappearing
    // leaves one observer, not two.
    removeObservers();
    presetLoadedToken_ = LocalNotificationCenter::shared().center->addObserver(
        AppNotification::presetLoaded, nullptr,
        [this](const platform::Notification& notification) { presetLoadedNotification(notification); });
}

void LFODestinationController::viewDidAppear() {
    LFODestinationCollectionView->reloadData();
}

void LFODestinationController::viewWillDisappear() {
    removeObservers();
}

void LFODestinationController::removeObservers() {
    if (presetLoadedToken_ != nullptr) {
        LocalNotificationCenter::shared().center->removeObserver(presetLoadedToken_);
        presetLoadedToken_.reset();
    }
}

// The sender must point to a string that holds an instrument's uid. A notification for another
// instrument is ignored, since only this conductor's slots are shown.
void LFODestinationController::presetLoadedNotification(const platform::Notification& notification) {
    if (notification.sender == nullptr) return;
    // Posted on any thread: the text is copied and compared on the main queue.
    std::string object = *static_cast<const std::string*>(notification.sender);
    platform::Scheduler::post(this, [this, object = std::move(object)] {
        if (conductor != nullptr && object == conductor->instrument->uid) refreshSelection();
    });
}

void LFODestinationController::donePressed() {
    if (delegate != nullptr) delegate->didFinishSelectingDestination();
}

void LFODestinationController::searchPressed() {
    isSearchMode = true;
    searchContainer->setHidden(false);
    layOut();
    searchField->setFocus();
}

void LFODestinationController::doneSearchingTapped() {
    closeSearch(false);
}

void LFODestinationController::searchBarTextDidChange(const QString& text) {
    if (!text.isEmpty()) filterDestinations(text);
}

void LFODestinationController::searchBarSearchButtonClicked() {
    filterDestinations(searchField->text());
}

void LFODestinationController::searchBarCancelButtonClicked() {
    closeSearch(true);
}

// The slot is read when the posted task runs, not when it is posted, so several calls in a row all
// settle on the latest slot. An index without a row is ignored.
void LFODestinationController::selectLFORow() {
    platform::Scheduler::post(this, [this] {
        if (selectedLFO >= 0 && selectedLFO < LFOsTableView->rowCount()) {
            LFOsTableView->selectRow(selectedLFO);
            slotScrollArea->ensureWidgetVisible(LFOsTableView->rowLabel(selectedLFO), 0, 0);
        }
    });
}

// Takes the slot's destination from the instrument, replacing any choice held here, then rebuilds
// the list for that slot. Without a conductor both stay as they were; with a slot outside 0 to 5
// only the destination does.
void LFODestinationController::refreshSelection() {
    if (conductor == nullptr) return;
    if (selectedLFO >= 0 && selectedLFO <= 5) selectedDestination = lfopanels::slotDestination(*conductor, selectedLFO);
    rebuildAvailableDestinations();
}

// Needs a conductor, which refreshSelection checks before calling. It replaces the whole list, so
// it also ends the effect of a search filter.
void LFODestinationController::rebuildAvailableDestinations() {
    std::vector<BaseParameter> list = lfochooser::sortedDestinations(*conductor->instrument);
    if (const auto own = lfochooser::ownRateAndAmount(selectedLFO)) {
        std::erase_if(list, [&](BaseParameter p) { return p == own->first || p == own->second; });
    }
    availableDestinations = std::move(list);
    reloadDestinations();
}

// The list must be in place before this call, because the grid reads its count and titles from it.
// The highlight comes later and looks up the destination as it stands at that moment.
void LFODestinationController::reloadDestinations() {
    LFODestinationCollectionView->reloadData();
    LFODestinationCollectionView->layoutIfNeeded();
    platform::Scheduler::after(highlightDelay, this, [this] { highlightSelectedDestination(); });
}

// Looks the destination up by display name in the list on show. If a filter or the slot's
// exclusions have removed it, no cell is highlighted, but the title is still brought up to date.
// Selecting here does not call didSelectItem, so nothing is assigned again.
void LFODestinationController::highlightSelectedDestination() {
    const std::string_view name = selectedDestination.displayName();
    const auto found = std::find_if(availableDestinations.begin(), availableDestinations.end(),
                                    [&](BaseParameter p) { return p.displayName() == name; });
    if (found != availableDestinations.end()) {
        const int item = static_cast<int>(found - availableDestinations.begin());
        if (item < LFODestinationCollectionView->itemCount()) {
            LFODestinationCollectionView->scrollToItem(item);
            LFODestinationCollectionView->selectItem(item);
        }
    }
    titleLFODestination->setText(slotTitle());
}

// Marks a destination with each LFO that drives it, so one used by LFO 1 and LFO 3 ends in "
// (LFO1) (LFO3)". Both slots of one LFO on the same destination still add a single mark.
QString LFODestinationController::destinationTitle(BaseParameter destination) const {
    QString title = QString::fromUtf8(destination.displayName().data(),
                                      static_cast<qsizetype>(destination.displayName().size()));
    // The empty destination gets no mark, as otherwise each LFO with an unused slot would be named
    // beside it.
    if (conductor == nullptr || destination == BaseParameter::empty) return title;
    const HalvorInstrument& instrument = *conductor->instrument;
    if (destination == instrument.lfo1Dest1Param.load() || destination == instrument.lfo1Dest2Param.load())
        title += " (LFO1)";
    if (destination == instrument.lfo2Dest1Param.load() || destination == instrument.lfo2Dest2Param.load())
        title += " (LFO2)";
    if (destination == instrument.lfo3Dest1Param.load() || destination == instrument.lfo3Dest2Param.load())
        title += " (LFO3)";
    return title;
}

// Keeps the names that contain the text anywhere, ignoring case: "RATE" becomes "rate" and is
// compared with lowercased names. Each search starts from allDestinations and not from the last
// result, so deleting a letter widens the list again. Empty text brings back the slot's full list.
void LFODestinationController::filterDestinations(const QString& text) {
    if (!text.isEmpty()) {
        const QString query = text.toLower();
        std::vector<BaseParameter> found;
        for (BaseParameter p : allDestinations) {
            const QString name =
                QString::fromUtf8(p.displayName().data(), static_cast<qsizetype>(p.displayName().size())).toLower();
            if (name.contains(query)) found.push_back(p);
        }
        availableDestinations = std::move(found);
    } else {
        refreshSelection();
    }
    sortBaseParametersInPlace(availableDestinations);
    reloadDestinations();
}

// Ends the search for both buttons; only Cancel also dismisses a presented screen.
// refreshSelection replaces the filtered list with the slot's own.
void LFODestinationController::closeSearch(bool dismissing) {
    // Nothing the chooser presented stays over it.
    if (dismissing && presentedScreen() != nullptr) dismissPopover();
    searchField->clearFocus();
    searchContainer->setHidden(true);
    refreshSelection();
    // Cleared before layOut, which reads it to move the grid back up into the space of the search
    // row.
    isSearchMode = false;
    layOut();
}
